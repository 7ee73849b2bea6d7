// Older record file versions: 6, 7 and 8 are converted to version 9 on load;
// version 5 is only walked, for the old-database import.
#include "core/AtomicFile.h"
#include "core/CIconResourceList.h"
#include "core/CKevrolinDatabase.h"
#include "core/CharTranslation.h"
#include "core/DateText.h"
#include "core/SecureRandom.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

namespace {

double NowSince1970() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The head of a version-9 file from the head of an older one: tag 3 in the
// machine's order, version 9, bytes 2 and 3 cleared, everything else (the
// creation time in the old file's order among it) carried over.
void ConvertHead(const std::uint8_t* oldHead, std::uint8_t* head) {
    std::memcpy(head, oldHead, kDBHeadSize);
    const std::uint16_t tag = kDBCurrentTag;
    std::memcpy(head, &tag, sizeof tag);
    auto* info = reinterpret_cast<DBAppInfoRecord*>(head + kDBTagSize);
    info->version = kDBCurrentVersion;
    info->zero2[0] = info->zero2[1] = 0;
}

// Reads a whole regular file, refusing links, folders and devices.
int ReadRegularFile(const std::string& path, std::vector<std::uint8_t>& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return DBErrorFromErrno(errno);
    int err = kDBNoError;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        err = DBErrorFromErrno(errno);
    } else if (!S_ISREG(st.st_mode)) {
        err = kDBErrDamaged;
    } else {
        try {
            out.assign(static_cast<std::size_t>(st.st_size), 0);
            std::size_t done = 0;
            while (done < out.size()) {
                const ssize_t got =
                    ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(done));
                if (got < 0 && errno == EINTR)
                    continue;
                if (got < 0) {
                    err = DBErrorFromErrno(errno);
                    break;
                }
                if (got == 0) {
                    out.resize(done);
                    break;
                }
                done += static_cast<std::size_t>(got);
            }
        } catch (const std::bad_alloc&) {
            err = kDBErrMemory;
        }
    }
    ::close(fd);
    return err;
}

// The position of string n in a text area, or none when it holds fewer.
const std::uint8_t* StringStart(const std::uint8_t* text, std::size_t size, std::uint16_t n) {
    std::size_t pos = 0;
    for (std::uint16_t i = 0; i < n; ++i) {
        const void* nul = pos < size ? std::memchr(text + pos, 0, size - pos) : nullptr;
        if (nul == nullptr)
            return nullptr;
        pos = static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - text) + 1;
    }
    return text + pos;
}

// Version-6 data in the current string layout: field 10 (string 9) becomes
// the converted date, and empty strings 11 and 12 (attachment name and pass
// key) go before the old string 11, so old labels become strings 13 on. A
// record with fewer than 11 strings gets the missing ones empty; the filler
// moves with the rest. False when the result would not fit a record.
bool ConvertVersion6Data(const std::uint8_t* data, std::size_t size,
                         const CKevrolinDatabase::DateFieldConverter& convert, RecordBlock& out) {
    const std::size_t text = size >= kDBFillerSize ? size - kDBFillerSize : 0;
    std::string_view strings[11];
    std::size_t pos = 0;
    for (auto& s : strings) {
        if (pos >= text)
            continue;
        const void* nul = std::memchr(data + pos, 0, text - pos);
        const std::size_t end =
            nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - data) : text;
        s = std::string_view(reinterpret_cast<const char*>(data + pos), end - pos);
        pos = nul ? end + 1 : text;
    }
    std::string date = convert(strings[9]);
    date.resize(std::strlen(date.c_str())); // a date text holds no NUL
    strings[9] = date;

    try {
        out.clear();
        out.reserve(size + date.size() + 16);
        for (const auto& s : strings) {
            out.insert(out.end(), s.begin(), s.end());
            out.push_back(0);
        }
        out.push_back(0); // attachment name
        out.push_back(0); // attachment pass key
        out.insert(out.end(), data + pos, data + text);
        if (size >= kDBFillerSize) {
            out.insert(out.end(), data + text, data + size);
        } else {
            // Data too short for its filler: what is there is kept as the
            // start of a new one.
            out.insert(out.end(), data, data + size);
            const std::size_t start = out.size();
            out.resize(start + kDBFillerSize - size);
            SecureRandomBytes(out.data() + start, kDBFillerSize - size);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return out.size() <= kDBMaxDataSize;
}

} // namespace

std::string CKevrolinDatabase::DefaultDateField(std::string_view text) {
    if (auto date = convertToLongFormatFromMediumtyle(text))
        return *std::move(date);
    return createTodaysDate();
}

int CKevrolinDatabase::AutoUpgradeDB(DBImage& image, std::uint8_t* fromVersion) const {
    *fromVersion = 0;
    const std::uint16_t tag = DBReadTag(image.data(), true);
    if (tag != 2 && tag != 3)
        return kDBErrVersion;
    const auto* info = reinterpret_cast<const DBAppInfoRecord*>(image.data() + kDBTagSize);
    const std::uint8_t version = info->version;
    if (version == kDBCurrentVersion)
        return kDBNoError;
    if (version < 6 || version > 8)
        return kDBErrVersion;
    const std::size_t oldHeader = version == 6 ? kDBRecordHeaderSizeV6 : kDBRecordHeaderSizeV7;
    // Only version-6 data lacks the attachment strings; versions 7 and 8
    // already have them and keep their data as it is. Without a password
    // the conversion runs here, otherwise once the password is known.
    const bool convertData = version == 6 && MemIsZero(info->crib, kDBCribSize);
    if (convertData && !mDateConverter)
        return kDBErrVersion;
    const double now = NowSince1970();

    DBImage out;
    RecordBlock converted;
    try {
        out.reserve(image.size() + image.size() / 2);
        out.resize(kDBHeadSize, 0);
        ConvertHead(image.data(), out.data());
        const std::size_t end = image.size();
        std::size_t p = kDBHeadSize;
        while (p < end) {
            if (end - p < oldHeader)
                return kDBErrDamaged;
            const std::uint8_t* old = image.data() + p;
            const auto size = dbdetail::Load<std::uint16_t>(old + 6);
            if (size > end - p - oldHeader)
                return kDBErrDamaged;
            const std::uint8_t* data = old + oldHeader;
            p += oldHeader + size;
            const std::uint8_t kind = old[4];
            const std::uint8_t flags = old[5];
            if (flags & kDBFlagDeleted)
                continue;
            if (kind > kDBKindCategory)
                return kDBErrDamaged;

            const std::uint8_t* newData = data;
            std::size_t newSize = size;
            if (convertData && kind == kDBKindData) {
                if (!ConvertVersion6Data(data, size, mDateConverter, converted))
                    return kDBErrDamaged;
                newData = converted.data();
                newSize = converted.size();
            }

            const std::size_t at = out.size();
            out.resize(at + kDBRecordHeaderSize + newSize, 0);
            auto* record = reinterpret_cast<DBRecord*>(out.data() + at);
            std::memcpy(record->raw + 0, old + 0, 4); // unique ID
            record->SetKind(kind);
            record->SetFlags(flags);
            record->SetDataSize(static_cast<std::uint16_t>(newSize));
            std::memcpy(record->raw + 8, old + 8, 4); // Palm ID
            record->SetTimeStamp(version == 6 ? 0.0 : now);
            std::memcpy(record->raw + 30, old + 12, 2); // old CRC
            std::memcpy(record->UIDBytes(), old + 14, 8);
            if (kind == kDBKindData) {
                std::memcpy(record->CategoryUIDBytes(), old + 22, 8);
                std::memcpy(record->raw + 48, old + 30, 2); // icon ID
                std::memcpy(record->raw + 50, old + 32, 2); // field mask
            } else if (kind == kDBKindType) {
                std::memcpy(record->raw + 40, old + 22, 2); // icon ID
                std::memcpy(record->raw + 42, old + 24, 2); // field mask
            }
            std::memcpy(record->Data(), newData, newSize);
        }
    } catch (const std::bad_alloc&) {
        return kDBErrMemory;
    }
    image = std::move(out);
    *fromVersion = version;
    return kDBNoError;
}

int CKevrolinDatabase::FinishAutoUpgradeDB() {
    if (mPendingUpgrade == 0)
        return kDBNoError;
    if (!mDateConverter)
        return kDBErrVersion;
    // Every data record is converted before any is stored: a conversion that
    // stopped half-way would leave records of both layouts under version 9.
    struct Converted {
        DBRecord* old;
        std::unique_ptr<RecordBlock> block;
    };
    std::vector<Converted> done;
    RecordBlock data;
    int err = kDBNoError;
    try {
        for (const auto& entry : mMap) {
            DBRecord* record = entry.record;
            if (record->Kind() != kDBKindData || record->IsDeleted())
                continue;
            auto readable = CopyReadableRecord(record);
            if (!readable) {
                err = kDBErrMemory;
                break;
            }
            const bool fits = ConvertVersion6Data(readable->data() + kDBRecordHeaderSize, record->DataSize(),
                                                  mDateConverter, data);
            if (fits) {
                auto block = std::make_unique<RecordBlock>(kDBRecordHeaderSize + data.size());
                std::memcpy(block->data(), readable->data(), kDBRecordHeaderSize);
                std::memcpy(block->data() + kDBRecordHeaderSize, data.data(), data.size());
                done.push_back({record, std::move(block)});
            }
            SecureZero(readable->data(), readable->size());
            SecureZero(data.data(), data.size());
            if (!fits) {
                err = kDBErrDamaged;
                break;
            }
        }
    } catch (const std::bad_alloc&) {
        err = kDBErrMemory;
    }
    if (err != kDBNoError) {
        for (auto& c : done)
            SecureZero(c.block->data(), c.block->size());
        return err;
    }
    for (auto& c : done)
        StoreRecord(c.old, std::move(c.block), true);
    mPendingUpgrade = 0;
    return SaveDatabase();
}

void CKevrolinDatabase::LoadExternalIcons() {
    const std::string name = DBIconDatabaseName(*GetAppInfo());
    mIconList = std::make_unique<CIconResourceList>();
    if (!name.empty())
        mIconList->LoadIcons(FolderOf(mPath), name);
}

// --- the old-database import ---------------------------------------------------

int CKevrolinDatabase::OpenOldFile(const std::string& path, std::vector<std::uint8_t>& image) {
    image.clear();
    return ReadRegularFile(path, image);
}

int CKevrolinDatabase::UpgradeAppInfo5To6(const std::vector<std::uint8_t>& oldImage) {
    if (oldImage.size() < kDBHeadSize)
        return kDBErrDamaged;
    if (mImage.size() < kDBHeadSize) {
        try {
            mImage.assign(kDBHeadSize, 0);
        } catch (const std::bad_alloc&) {
            return kDBErrMemory;
        }
    }
    // Only the head is replaced, in place: records in the map may point into
    // the image behind it.
    ConvertHead(oldImage.data(), mImage.data());
    mNativeOrder = true;
    mAppInfoChanged = true;
    mKeyValid = IsDBEncrypted() && mHaveKey && CribDecryptsWith(*mKey);
    return kDBNoError;
}

int CKevrolinDatabase::UpgradeRecords5To6(const std::vector<std::uint8_t>& oldImage, std::size_t n,
                                          const DBRecord5** record) {
    *record = nullptr;
    const std::size_t end = oldImage.size();
    std::size_t p = kDBHeadSize;
    for (std::size_t i = 0;; ++i) {
        if (p > end || end - p < kDBRecordHeaderSizeV5)
            return kDBErrDamaged;
        const auto* r = reinterpret_cast<const DBRecord5*>(oldImage.data() + p);
        if (r->DataSize() > end - p - kDBRecordHeaderSizeV5)
            return kDBErrDamaged;
        if (i == n) {
            *record = r;
            return kDBNoError;
        }
        p += kDBRecordHeaderSizeV5 + r->DataSize();
    }
}

bool CKevrolinDatabase::ReadOldRecordData(const DBRecord5& record, std::vector<std::uint8_t>& data) const {
    if (!HasUsableKey())
        return false;
    const std::uint16_t size = record.DataSize();
    try {
        data.assign(record.Data(), record.Data() + size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (IsDBEncrypted())
        Blowfish(mKey.get(), data.data(), size, false);
    TranslateText(data.data(), size, kPalmToMac);
    return true;
}

const std::uint8_t* CKevrolinDatabase::GetOldRecordCustomFieldLabels(const std::uint8_t* data,
                                                                     std::size_t size,
                                                                     std::uint16_t* length) {
    const std::size_t text = size >= kDBFillerSize ? size - kDBFillerSize : 0;
    const std::uint8_t* labels = StringStart(data, text, kDBStringFirstLabelV5);
    if (labels == nullptr) {
        *length = 0;
        return data + text;
    }
    *length = static_cast<std::uint16_t>(data + text - labels);
    return labels;
}

std::uint8_t* CKevrolinDatabase::GetOldRecordCustomFieldLabels(DBRecord* record, std::uint16_t* length) {
    return const_cast<std::uint8_t*>(
        GetOldRecordCustomFieldLabels(record->Data(), record->DataSize(), length));
}

int CKevrolinDatabase::UpgradeIconDtabase(const std::string& oldPath) {
    const DBAppInfoRecord* info = GetAppInfo();
    if (info == nullptr)
        return kDBNoError;
    // The name comes from the old file: only a plain file name is followed.
    const std::string name = DBIconDatabaseName(*info);
    if (name.empty())
        return kDBNoError;
    const std::string file = name + ".pdb";
    const std::string from = FolderOf(oldPath) + "/" + file;
    const std::string to = FolderOf(mPath) + "/" + file;
    std::vector<std::uint8_t> bytes;
    if (ReadRegularFile(from, bytes) != kDBNoError)
        return kDBNoError;
    struct stat a {
    }, b{};
    const bool same = ::stat(from.c_str(), &a) == 0 && ::stat(to.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
                      a.st_ino == b.st_ino;
    if (!same && WriteFileAtomically(to, bytes, 0600))
        return kDBNoError;
    mIconDatabasePath = FolderOf(mPath) + "/" + name;
    LoadExternalIcons();
    return kDBNoError;
}

} // namespace kv
