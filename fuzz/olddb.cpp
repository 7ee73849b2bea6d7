// Walks arbitrary bytes as a version-5 record file image, the way the
// old-database import reads it: every record header, its bounds, its string
// table and custom labels. The first byte picks a receiving record file
// without (even) or with (odd) a password; the rest is the image.
#include "core/CKevrolinDatabase.h"
#include "service/KVOldDatabaseReader.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using namespace kv;

namespace {

CKevrolinDatabase& Target(bool withPassword) {
    static const std::string folder = [] {
        std::string pattern = "/tmp/kvfuzzolddbXXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        return pattern;
    }();
    static std::unique_ptr<CKevrolinDatabase> plain, locked;
    std::unique_ptr<CKevrolinDatabase>& db = withPassword ? locked : plain;
    if (!db) {
        db = std::make_unique<CKevrolinDatabase>(folder + (withPassword ? "/pw.kvd" : "/plain.kvd"));
        if (db->LoadDatabase(false) != kDBNoError)
            std::abort();
        if (withPassword && !db->SetPassword("fuzz"))
            std::abort();
    }
    return *db;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const std::vector<std::uint8_t> image(data + 1, data + size);
    std::vector<OldDatabaseEntry> entries;
    if (KVOldDatabaseReader::Read(Target(data[0] & 1), image, entries) == kDBNoError) {
        std::size_t total = 0;
        for (const OldDatabaseEntry& e : entries) {
            for (const std::string& s : e.strings)
                total += s.size();
            total += e.labels.size();
        }
        if (total > image.size() * 2 + 64)
            std::abort(); // strings come from the image only
    }
    return 0;
}
