// Loads arbitrary bytes as a record file, with and without a password, and
// works the loaded records: reading, lookups, a change and a save. Older
// versions go through the upgrades; mode bit 64 also walks the bytes as a
// version-5 image for the old-database import.
// The first input byte picks the mode; the rest is the file.
#include "core/CKevrolinDatabase.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace kv;

namespace {

std::string FuzzFolder() {
    static std::string folder = [] {
        std::string pattern = "/tmp/kvfuzzXXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        return pattern;
    }();
    return folder;
}

void Touch(const std::uint8_t* p, std::size_t n) {
    volatile std::uint8_t sink = 0;
    for (std::size_t i = 0; i < n; ++i)
        sink = static_cast<std::uint8_t>(sink ^ p[i]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const std::uint8_t mode = data[0];
    const std::string path = FuzzFolder() + "/db.kvd";
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0)
            std::abort();
        if (size > 1 && ::write(fd, data + 1, size - 1) != static_cast<ssize_t>(size - 1))
            std::abort();
        ::close(fd);
    }

    if (mode & 64) {
        std::vector<std::uint8_t> image(data + 1, data + size);
        const DBRecord5* old = nullptr;
        for (std::size_t n = 0; CKevrolinDatabase::UpgradeRecords5To6(image, n, &old) == 0; ++n) {
            Touch(old->Data(), old->DataSize());
            std::uint16_t length = 0;
            const std::uint8_t* labels =
                CKevrolinDatabase::GetOldRecordCustomFieldLabels(old->Data(), old->DataSize(), &length);
            Touch(labels, length);
        }
    }

    CKevrolinDatabase db(path, CKevrolinDatabase::OpenMode::ReadWriteExisting);
    if (db.LoadDatabase((mode & 4) == 0) != 0)
        return 0;
    if (mode & 1)
        db.CheckPassword("fuzz", true);
    std::uint8_t crib[40];
    CKevrolinDatabase::ReadCrib(path, crib);
    CKevrolinDatabase::DoesPasswordMatch(path, (mode & 1) ? "fuzz" : nullptr);

    DBRecord* record = nullptr;
    for (std::uint16_t i = 0; db.GetNextRecord(i, &record); ++i) {
        ReadableRecord readable(db, record);
        std::uint16_t length = 0;
        const std::uint8_t* labels = CKevrolinDatabase::GetCustomFieldLabels(record, &length);
        Touch(labels, length);
        if (const std::uint8_t* attachment = CKevrolinDatabase::GetattachmentTable(record))
            Touch(attachment, 1);
    }
    const UID nil{};
    for (std::uint16_t i = 0; db.GetNextRecordInTypeAndCategory(i, nil, kAllCategories, &record); ++i) {
    }
    DBRecord* type = nullptr;
    db.GetTypeByName("Logins", &type);
    db.GetCategoryByName("Home", &record);
    std::uint16_t t = 0;
    if (db.GetNextType(t, &type)) {
        auto copy = db.CopyReadableRecord(type);
        if (copy && copy->size() > 54) {
            (*copy)[54] ^= 1;
            BlockRecord(*copy)->SetIconID(static_cast<std::uint16_t>(type->IconID() + 1));
            bool icon = false;
            std::uint16_t mask = 0, names = 0;
            db.DetermineChanges(*copy, type, &icon, &mask, &names);
            auto old = db.CopyReadableRecord(type);
            if (DBRecord* stored = db.StoreRecord(type, std::move(copy), true))
                db.PropagateTypeData(stored, icon, mask, names, old.get());
        }
    }
    if (mode & 2) {
        std::uint16_t i = 0;
        if (db.GetNextRecord(i, &record))
            db.DeleteRecord(record);
        auto block = CKevrolinDatabase::NewEmptyRecord(kDBKindData);
        (*block)[54] = 'x';
        db.StoreRecord(nullptr, std::move(block), true);
        if (mode & 8)
            db.PurgeRecords();
        if (mode & 16)
            db.SetPassword((mode & 32) ? "" : "other");
        const std::uint16_t count = db.GetRecordCount();
        // While a version-6 conversion waits for the password, the file on
        // disk stays version 6 and nothing is written.
        if (db.SaveDatabase() == 0 && db.PendingUpgrade() == 0) {
            CKevrolinDatabase again(path, CKevrolinDatabase::OpenMode::ReadOnly);
            if (again.LoadDatabase(false) != 0)
                std::abort();
            if (!(mode & 8) && again.GetRecordCount() != count)
                std::abort();
        }
    }
    return 0;
}
