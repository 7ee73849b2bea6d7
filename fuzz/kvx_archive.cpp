// A kVX archive (records with their attachment files in one file): its reader,
// then the kVX file it holds through the import.
#include "ExchangeFuzzDatabase.h"
#include "core/KVXArchive.h"
#include "core/KevrolinExport.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    kv::KVXArchive archive;
    if (kv::ReadKVXArchive(bytes, archive) != 0)
        return 0;
    // Every name the reader let through is one an attachment file may have.
    for (const auto& [id, file] : archive.attachments)
        if (!kv::IsValidAttachmentId(id) || file.data() < bytes.data() ||
            file.data() + file.size() > bytes.data() + bytes.size())
            __builtin_trap();
    kv::AttachmentIdMap ids;
    std::vector<std::string> names;
    kv::DoImport(kvfuzz::EmptyDatabase(), archive.kvx, kv::kFileTypeKVX4, "fuzz", &ids, &names);
    return 0;
}
