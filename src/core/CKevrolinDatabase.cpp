#include "core/CKevrolinDatabase.h"

#include "core/CIconResourceList.h"
#include "core/CharTranslation.h"
#include "core/RecordFileCheckTexts.h"
#include "core/SecureRandom.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <utility>

namespace kv {

namespace {

constexpr double kUnixTo2001 = 978307200.0;

double NowSince1970() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::uint32_t NowSince2001() {
    const double s = NowSince1970() - kUnixTo2001;
    if (s <= 0)
        return 0;
    if (s >= 4294967295.0)
        return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(s);
}

// Splits a path into its folder and its last component.
void SplitPath(const std::string& path, std::string& dir, std::string& name) {
    const std::string_view text(path);
    const auto slash = text.rfind('/');
    const std::size_t dirLength = slash == std::string_view::npos ? 0 : (slash == 0 ? 1 : slash);
    const std::size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
    dir = dirLength == 0 ? std::string(1, '.') : std::string(text.substr(0, dirLength));
    name = std::string(text.substr(nameStart));
}

std::string TempName(int n) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "temp.%d", n);
    return buffer;
}

class FdCloser {
public:
    explicit FdCloser(int fd) : mFd(fd) {}
    ~FdCloser() {
        if (mFd >= 0)
            ::close(mFd);
    }
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;
    int Get() const { return mFd; }
    int Release() { return std::exchange(mFd, -1); }

private:
    int mFd;
};

int OpenDir(const std::string& dir, int* fd) {
    *fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return *fd < 0 ? errno : 0;
}

// Reads the whole file behind the descriptor.
int ReadWholeFile(int fd, DBImage& out) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return DBErrorFromErrno(errno);
    if (!S_ISREG(st.st_mode))
        return kDBErrDamaged;
    try {
        out.resize(static_cast<std::size_t>(st.st_size));
    } catch (const std::bad_alloc&) {
        return kDBErrMemory;
    }
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t got = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return DBErrorFromErrno(errno);
        }
        if (got == 0) {
            // The file shrank while we read it.
            out.resize(done);
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return kDBNoError;
}

// Bounded string-table walking over a readable data area: the position of
// string n, or none when the area holds fewer strings.
const std::uint8_t* FindString(const std::uint8_t* data, std::size_t size, std::uint16_t n) {
    std::size_t pos = 0;
    for (std::uint16_t i = 0; i < n; ++i) {
        const void* nul = pos < size ? std::memchr(data + pos, 0, size - pos) : nullptr;
        if (nul == nullptr)
            return nullptr;
        pos = static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - data) + 1;
    }
    return pos <= size ? data + pos : nullptr;
}

// The text bytes of a record's data: everything before the 7 filler bytes.
std::size_t TextSize(const DBRecord* record) {
    const std::size_t size = record->DataSize();
    return size >= kDBFillerSize ? size - kDBFillerSize : 0;
}

// String i of a readable area as a view; empty when the area holds fewer.
std::string_view StringAt(const std::uint8_t* data, std::size_t size, std::uint16_t i) {
    const std::uint8_t* p = FindString(data, size, i);
    if (p == nullptr || p >= data + size)
        return {};
    const void* nul = std::memchr(p, 0, static_cast<std::size_t>(data + size - p));
    const std::size_t len = nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - p)
                                : static_cast<std::size_t>(data + size - p);
    return {reinterpret_cast<const char*>(p), len};
}

bool UIDEqual(const std::uint8_t* a, const UID& b) {
    return std::memcmp(a, b.bytes.data(), 8) == 0;
}

void MakeSchedule(BLOWFISH_CTX& ctx, const char* password) {
    Blowfish_Init(&ctx, password, std::strlen(password));
}

// The translation takes the size as a signed 16-bit count, so data of 32,768
// bytes or more stays as it is in both directions.
void Translate(std::uint8_t* data, std::uint16_t size, int direction) {
    TranslateText(data, size, direction);
}

void CipherInPlace(const BLOWFISH_CTX& ctx, std::uint8_t* data, std::uint16_t size, bool encrypt) {
    Blowfish(&ctx, data, size, encrypt);
}

} // namespace

int DBErrorFromErrno(int err) {
    switch (err) {
    case 0:
        return kDBNoError;
    case ENOENT:
        return kDBErrFileNotFound;
    case EEXIST:
        return kDBErrDuplicateName;
    case ENOMEM:
        return kDBErrMemory;
    default:
        return -err;
    }
}

// --- file operations ---------------------------------------------------------

RecordFileIO::~RecordFileIO() = default;

int RecordFileIO::CreateExclusive(int dirFd, const char* name, int* fd) {
    *fd = ::openat(dirFd, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    return *fd < 0 ? errno : 0;
}

int RecordFileIO::WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

int RecordFileIO::Fsync(int fd) {
    return ::fsync(fd) != 0 ? errno : 0;
}

int RecordFileIO::Exchange(int dirFd, const char* from, const char* to, bool* usedRename) {
    *usedRename = false;
    if (::renameat2(dirFd, from, dirFd, to, RENAME_EXCHANGE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return errno;
    // This file system cannot exchange: the new file replaces the old one.
    if (::renameat(dirFd, from, dirFd, to) != 0)
        return errno;
    *usedRename = true;
    return 0;
}

int RecordFileIO::OpenExisting(int dirFd, const char* name, int flags, int* fd) {
    *fd = ::openat(dirFd, name, flags | O_CLOEXEC);
    return *fd < 0 ? errno : 0;
}

int RecordFileIO::Unlink(int dirFd, const char* name) {
    return ::unlinkat(dirFd, name, 0) != 0 ? errno : 0;
}

RecordFileIO& RecordFileIO::Default() {
    static RecordFileIO io;
    return io;
}

// --- construction -------------------------------------------------------------

CKevrolinDatabase::CKevrolinDatabase(std::string path, OpenMode mode)
    : mPath(std::move(path)), mMode(mode), mIO(&RecordFileIO::Default()), mDateConverter(&DefaultDateField),
      mKey(MakeSecure<BLOWFISH_CTX>()) {
    if (mMode == OpenMode::ReadWrite && !DatabaseExists(mPath))
        mCreateError = CreateNewFile();
}

CKevrolinDatabase::~CKevrolinDatabase() {
    FinishForExit();
}

void CKevrolinDatabase::FinishForExit() {
    if (mMode != OpenMode::ReadOnly && IsOpen())
        SaveDatabase();
    CloseFd();
    SecureZero(mKey.get(), sizeof(BLOWFISH_CTX));
    mHaveKey = mKeyValid = false;
    mLock.Release();
}

void CKevrolinDatabase::SetPath(std::string path) {
    mPath = std::move(path);
    if (!mIconDatabasePath.empty()) {
        std::string dir, name, oldDir, iconName;
        SplitPath(mPath, dir, name);
        SplitPath(mIconDatabasePath, oldDir, iconName);
        mIconDatabasePath = dir + "/" + iconName;
    }
}

bool CKevrolinDatabase::DatabaseExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

int CKevrolinDatabase::CreateTempFile(int dirFd, std::string& temp, int* fd) {
    for (int n = 0; n <= 100000; ++n) {
        // A leftover of an interrupted save is skipped, not removed.
        temp = TempName(n);
        const int err = mIO->CreateExclusive(dirFd, temp.c_str(), fd);
        if (err == 0)
            return kDBNoError;
        if (err != EEXIST)
            return DBErrorFromErrno(err);
    }
    return kDBErrDuplicateName;
}

int CKevrolinDatabase::CreateNewFile() {
    std::vector<std::uint8_t> head(kDBHeadSize, 0);
    const std::uint16_t tag = kDBCurrentTag;
    std::memcpy(head.data(), &tag, sizeof tag);
    auto* info = reinterpret_cast<DBAppInfoRecord*>(head.data() + kDBTagSize);
    info->version = kDBCurrentVersion;
    DBWriteCreationTime(*info, NowSince2001(), true);

    std::string dir, name;
    SplitPath(mPath, dir, name);
    int dirFdRaw = -1;
    if (const int err = OpenDir(dir, &dirFdRaw); err != 0)
        return DBErrorFromErrno(err);
    FdCloser dirFd(dirFdRaw);

    // Written whole under a temporary name and only then given the record
    // file's name, so a crash never leaves a short file behind.
    int fd = -1;
    std::string temp;
    if (const int created = CreateTempFile(dirFd.Get(), temp, &fd); created != kDBNoError)
        return created;
    int err = mIO->WriteAll(fd, head.data(), head.size());
    if (err == 0)
        err = mIO->Fsync(fd);
    ::close(fd);
    if (err == 0 &&
        ::renameat2(dirFd.Get(), temp.c_str(), dirFd.Get(), name.c_str(), RENAME_NOREPLACE) != 0) {
        err = errno;
        if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP)
            err = ::linkat(dirFd.Get(), temp.c_str(), dirFd.Get(), name.c_str(), 0) == 0 ? 0 : errno;
    }
    mIO->Unlink(dirFd.Get(), temp.c_str());
    if (err == 0)
        err = mIO->Fsync(dirFd.Get());
    return DBErrorFromErrno(err);
}

// --- loading ------------------------------------------------------------------

void CKevrolinDatabase::Clear() {
    mIconDatabasePath.clear();
    mIconList.reset();
    mMap.clear();
    mIndexOf.clear();
    mImageRecords.clear();
    mKindCache.clear();
    mKindCacheValid = false;
    mUsedIDs.clear();
    mUsedIDsValid = false;
    mImage.clear();
    mImage.shrink_to_fit();
    mPurge = mAppInfoChanged = mReEncrypted = mForceSave = false;
    mNativeOrder = true;
    mPendingUpgrade = 0;
}

void CKevrolinDatabase::CloseFd() {
    if (mFd >= 0)
        ::close(mFd);
    mFd = -1;
}

int CKevrolinDatabase::LoadDatabase(bool upgrade) {
    CloseFd();
    // The new image goes into the old one's memory: a reload (the read-only
    // build reads the file again at every unlock) then needs no fresh pages,
    // which a new process pays for dearly.
    DBImage image = std::move(mImage);
    image.clear();
    std::vector<MapEntry> map = std::move(mMap);
    map.clear();
    Clear();
    if (mMode != OpenMode::ReadOnly) {
        // One writer per record file, for as long as it is open for writing.
        if (const int err = mLock.Acquire(mPath); err != kDBNoError)
            return err;
        // What a crash interrupted: a restore is completed, leftovers of
        // saves and of builds are removed.
        RecoverRecordSet(mPath);
        std::string dir, name, targetDir, targetName;
        SplitPath(mPath, dir, name);
        SplitPath(ResolvedRecordFilePath(mPath), targetDir, targetName);
        // A sync between two record files that a crash interrupted is completed in both folders.
        RecoverJournalledExchange(dir);
        if (targetDir != dir)
            RecoverJournalledExchange(targetDir);
        RemoveLeftovers(dir, true);
        if (targetDir != dir)
            RemoveLeftovers(targetDir, true);
    }
    const int flags = (mMode == OpenMode::ReadOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC;
    const int fd = ::open(mPath.c_str(), flags);
    if (fd < 0) {
        const int err = errno;
        mLock.Release();
        // A file that could not be made (a full disk) is not a file that went missing.
        if (err == ENOENT && mCreateError != kDBNoError)
            return mCreateError;
        return DBErrorFromErrno(err);
    }
    mCreateError = kDBNoError;
    FdCloser closer(fd);

    // Every failure below leaves the file closed and unlocked.
    struct LockDropper {
        RecordFileLock& lock;
        bool armed = true;
        ~LockDropper() {
            if (armed)
                lock.Release();
        }
    } dropLock{mLock};

    if (const int err = ReadWholeFile(fd, image); err != kDBNoError)
        return err;
    if (image.size() < kDBHeadSize)
        return kDBErrDamaged;

    const bool native = DBTagIsNativeOrder(image[0], image[1]);
    // A file in the other byte order is never upgraded: its older versions
    // are refused below like any other.
    std::uint8_t upgradedFrom = 0;
    if (native && upgrade) {
        if (const int err = AutoUpgradeDB(image, &upgradedFrom); err != kDBNoError)
            return err;
    }
    const auto* info = reinterpret_cast<const DBAppInfoRecord*>(image.data() + kDBTagSize);
    if (info->version != kDBCurrentVersion)
        return kDBErrVersion;

    if (const int err = BuildMap(image, native, map); err != kDBNoError)
        return err;

    mImage = std::move(image);
    mMap = std::move(map);
    mNativeOrder = native;
    mUsedIDsValid = false;
    RebuildIndex();
    mKeyValid = IsDBEncrypted() && mHaveKey && CribDecryptsWith(*mKey);

    if (mMode != OpenMode::ReadOnly) {
        mFd = closer.Release();
        dropLock.armed = false;
    }

    const std::string iconName = DBIconDatabaseName(*GetAppInfo());
    if (!iconName.empty()) {
        std::string dir, name;
        SplitPath(mPath, dir, name);
        mIconDatabasePath = dir + "/" + iconName;
        LoadExternalIcons();
    }

    if (upgradedFrom == 6 && IsDBEncrypted()) {
        // The data conversion needs the password; the file stays as it is
        // on disk until then.
        mPendingUpgrade = 6;
        if (mKeyValid)
            FinishAutoUpgradeDB();
    } else if (upgradedFrom != 0) {
        mForceSave = true;
        if (const int err = SaveDatabase(); err != kDBNoError) {
            // The file on disk keeps its old version.
            CloseFd();
            Clear();
            mLock.Release();
            return err;
        }
    }
    return kDBNoError;
}

int CKevrolinDatabase::BuildMap(DBImage& image, bool nativeOrder,
                                std::vector<MapEntry>& map) const {
    const std::size_t end = image.size();
    std::size_t p = kDBHeadSize;
    try {
        while (p < end) {
            if (end - p < kDBRecordHeaderSize)
                return kDBErrDamaged;
            auto* record = reinterpret_cast<DBRecord*>(image.data() + p);
            // Look at the size in a copy first: the image is not touched
            // until the header is known to fit.
            std::uint16_t size = record->DataSize();
            if (!nativeOrder)
                size = static_cast<std::uint16_t>((size >> 8) | (size << 8));
            if (size > end - p - kDBRecordHeaderSize)
                return kDBErrDamaged;
            if (map.size() >= kDBMaxRecords)
                return kDBErrRecordFileFull;
            if (!nativeOrder)
                SwapRecordHeader(*record);
            // Grows geometrically: a fixed step copies the map over and over.
            map.push_back(MapEntry{record, nullptr});
            p += kDBRecordHeaderSize + size;
        }
    } catch (const std::bad_alloc&) {
        return kDBErrMemory;
    }
    return kDBNoError;
}

void CKevrolinDatabase::RebuildIndex() {
    // Records in the image lie in map order, so their index is found by a
    // binary search of their positions; only records in separate blocks are hashed.
    mIndexOf.clear();
    mImageRecords.clear();
    mImageRecords.reserve(mMap.size());
    for (std::size_t i = 0; i < mMap.size(); ++i) {
        if (mMap[i].block)
            mIndexOf[mMap[i].record] = static_cast<std::uint16_t>(i);
        else
            mImageRecords.push_back(mMap[i].record);
    }
    // Only a map made wholly from the image keeps the positions in map order.
    if (mImageRecords.size() != mMap.size()) {
        mImageRecords.clear();
        for (std::size_t i = 0; i < mMap.size(); ++i)
            mIndexOf[mMap[i].record] = static_cast<std::uint16_t>(i);
    }
    mKindCacheValid = false;
}

int CKevrolinDatabase::ReopenFile() {
    if (IsOpen())
        return kDBNoError;
    // LoadDatabase clears the object, keeping the image's memory for the new one.
    int err = LoadDatabase(true);
    // The file may have been replaced under its name: try once more.
    if (err == kDBErrFileNotFound)
        err = LoadDatabase(true);
    return err;
}

int CKevrolinDatabase::ReleaseFile() {
    if (mMode != OpenMode::ReadOnly) {
        // A failed save keeps the file open: closing would make the next save
        // reload the file and drop the changes.
        if (const int err = SaveDatabase(); err != kDBNoError)
            return err;
    }
    CloseFd();
    mLock.Release();
    return kDBNoError;
}

// --- saving -------------------------------------------------------------------

DBAppInfoRecord* CKevrolinDatabase::GetAppInfo() {
    return mImage.size() >= kDBHeadSize ? reinterpret_cast<DBAppInfoRecord*>(mImage.data() + kDBTagSize)
                                        : nullptr;
}

const DBAppInfoRecord* CKevrolinDatabase::GetAppInfo() const {
    return mImage.size() >= kDBHeadSize ? reinterpret_cast<const DBAppInfoRecord*>(mImage.data() + kDBTagSize)
                                        : nullptr;
}

std::uint64_t CKevrolinDatabase::CalcFileSize(bool purge) const {
    std::uint64_t size = kDBHeadSize;
    for (const auto& entry : mMap) {
        if (purge && entry.record->IsDeleted())
            continue;
        size += entry.record->TotalSize();
    }
    return size;
}

bool CKevrolinDatabase::HasDBChanged() const {
    return std::any_of(mMap.begin(), mMap.end(), [](const MapEntry& e) { return e.block != nullptr; });
}

bool CKevrolinDatabase::NeedsSaving() const {
    return mForceSave || mPurge || mAppInfoChanged || mReEncrypted || HasDBChanged();
}

int CKevrolinDatabase::SaveDatabase() {
    if (mMode == OpenMode::ReadOnly)
        return kDBNoError;
    if (!NeedsSaving())
        return kDBNoError;
    // A version-6 file whose data still waits for its password must not be
    // written as version 9 before that conversion ran.
    if (mPendingUpgrade != 0)
        return kDBErrVersion;
    if (!IsOpen()) {
        ReopenFile();
        return kDBErrNotOpen;
    }

    DBImage image;
    try {
        image.resize(static_cast<std::size_t>(CalcFileSize(mPurge)));
    } catch (const std::bad_alloc&) {
        return kDBErrMemory;
    }
    std::memcpy(image.data(), mImage.data(), kDBHeadSize);
    std::size_t p = kDBHeadSize;
    for (const auto& entry : mMap) {
        const DBRecord* record = entry.record;
        if (mPurge && record->IsDeleted())
            continue;
        const std::size_t size = record->TotalSize();
        std::memcpy(image.data() + p, record, size);
        if (!mNativeOrder)
            SwapRecordHeader(*reinterpret_cast<DBRecord*>(image.data() + p));
        p += size;
    }

    int newFd = -1;
    if (const int err = WriteAndExchange(image, &newFd); err != kDBNoError)
        return err;

    // The new file is in place: only now is the in-memory state replaced.
    std::vector<MapEntry> map;
    BuildMap(image, mNativeOrder, map);
    mImage = std::move(image);
    mMap = std::move(map);
    RebuildIndex();
    CloseFd();
    mFd = newFd;
    mPurge = mAppInfoChanged = mReEncrypted = mForceSave = false;
    return kDBNoError;
}

void CKevrolinDatabase::DiscardUnsavedChanges() {
    if (!HasDBChanged() && !mForceSave)
        return;
    // The image is the file as last loaded or saved, its headers already in
    // the machine's order.
    std::vector<MapEntry> map;
    if (BuildMap(mImage, true, map) != kDBNoError)
        return;
    mMap = std::move(map);
    RebuildIndex();
    mUsedIDsValid = false;
    mForceSave = false;
}

int CKevrolinDatabase::WriteAndExchange(const DBImage& image, int* newFd) {
    // A record file that is a symbolic link is saved into the link's target.
    std::string dir, name;
    SplitPath(ResolvedRecordFilePath(mPath), dir, name);
    int dirFdRaw = -1;
    if (const int err = OpenDir(dir, &dirFdRaw); err != 0)
        return DBErrorFromErrno(err);
    FdCloser dirFd(dirFdRaw);

    int tempFdRaw = -1;
    std::string temp;
    if (const int created = CreateTempFile(dirFd.Get(), temp, &tempFdRaw); created != kDBNoError)
        return created;
    FdCloser tempFd(tempFdRaw);

    int err = mIO->WriteAll(tempFd.Get(), image.data(), image.size());
    if (err == 0)
        err = mIO->Fsync(tempFd.Get());
    ::close(tempFd.Release());
    if (err != 0) {
        mIO->Unlink(dirFd.Get(), temp.c_str());
        return DBErrorFromErrno(err);
    }

    bool usedRename = false;
    if ((err = mIO->Exchange(dirFd.Get(), temp.c_str(), name.c_str(), &usedRename)) != 0) {
        mIO->Unlink(dirFd.Get(), temp.c_str());
        return DBErrorFromErrno(err);
    }
    // Puts the old file back after a failure that follows the exchange.
    auto undo = [&] {
        if (!usedRename) {
            bool ignored = false;
            if (mIO->Exchange(dirFd.Get(), temp.c_str(), name.c_str(), &ignored) == 0)
                mIO->Fsync(dirFd.Get());
            mIO->Unlink(dirFd.Get(), temp.c_str());
        }
    };
    if ((err = mIO->Fsync(dirFd.Get())) != 0) {
        undo();
        return DBErrorFromErrno(err);
    }
    // The object's descriptor still points at the old content: open the new.
    if ((err = mIO->OpenExisting(dirFd.Get(), name.c_str(), O_RDWR, newFd)) != 0) {
        undo();
        return DBErrorFromErrno(err);
    }
    if (!usedRename) {
        // The save is complete here; a temporary file that cannot be removed
        // only holds the old content and makes the next save take the next name.
        mIO->Unlink(dirFd.Get(), temp.c_str());
    }
    return kDBNoError;
}

// --- records ------------------------------------------------------------------

std::uint8_t* CKevrolinDatabase::LockRecord(DBRecord* record) {
    std::uint8_t* data = record->Data();
    const std::uint16_t size = record->DataSize();
    if (IsDBEncrypted())
        CipherInPlace(*mKey, data, size, false);
    Translate(data, size, kPalmToMac);
    return data;
}

void CKevrolinDatabase::UnlockRecord(DBRecord* record) {
    std::uint8_t* data = record->Data();
    const std::uint16_t size = record->DataSize();
    Translate(data, size, kMacToPalm);
    if (IsDBEncrypted())
        CipherInPlace(*mKey, data, size, true);
}

std::unique_ptr<RecordBlock> CKevrolinDatabase::NewEmptyRecord(std::uint8_t kind) {
    try {
        auto block = std::make_unique<RecordBlock>(kDBRecordHeaderSize + kDBEmptyDataSize, 0);
        DBRecord* record = BlockRecord(*block);
        record->SetKind(kind);
        record->SetDataSize(kDBEmptyDataSize);
        record->SetTimeStamp(NowSince1970());
        SecureRandomBytes(block->data() + block->size() - kDBFillerSize, kDBFillerSize);
        return block;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

bool CKevrolinDatabase::AppendEntry(std::unique_ptr<RecordBlock> block) {
    if (mMap.size() >= kDBMaxRecords)
        return false;
    try {
        DBRecord* record = BlockRecord(*block);
        mIndexOf[record] = static_cast<std::uint16_t>(mMap.size());
        mMap.push_back(MapEntry{record, std::move(block)});
    } catch (const std::bad_alloc&) {
        return false;
    }
    mKindCacheValid = false;
    return true;
}

DBRecord* CKevrolinDatabase::StoreRecord(DBRecord* old, std::unique_ptr<RecordBlock> block, bool changed) {
    if (!block || block->size() < kDBRecordHeaderSize + kDBFillerSize ||
        block->size() > kDBRecordHeaderSize + kDBMaxDataSize)
        return nullptr;
    // Records of a file with a password must be encrypted with its key.
    if (!HasUsableKey() || GetAppInfo() == nullptr)
        return nullptr;
    DBRecord* record = BlockRecord(*block);
    record->SetDataSize(static_cast<std::uint16_t>(block->size() - kDBRecordHeaderSize));

    if (old != nullptr) {
        const std::uint16_t index = GetRecordIndex(old);
        if (index == kDBNoIndex)
            return nullptr;
        const std::size_t oldSize = old->DataSize();
        if (block->size() == oldSize + kDBRecordHeaderSize) {
            ReadableRecord readable(*this, old);
            // Header and text; the filler does not count.
            if (std::memcmp(block->data(), old, oldSize + kDBRecordHeaderSize - kDBFillerSize) == 0)
                return nullptr;
        }
        MapEntry& entry = mMap[index];
        mIndexOf.erase(entry.record);
        entry.record = record;
        entry.block = std::move(block);
        mIndexOf[record] = index;
        mKindCacheValid = false;
    } else {
        if (record->DataSize() == kDBEmptyDataSize)
            return nullptr;
        if (!AppendEntry(std::move(block)))
            return nullptr;
    }
    record->SetFlags(changed ? kDBFlagChanged : 0);
    if (mUsedIDsValid)
        mUsedIDs.insert(record->UniqueID());
    UnlockRecord(record);
    return record;
}

DBRecord* CKevrolinDatabase::MakeRecordChangeable(DBRecord* record) {
    const std::uint16_t index = GetRecordIndex(record);
    if (index == kDBNoIndex)
        return nullptr;
    MapEntry& entry = mMap[index];
    if (entry.block)
        return entry.record;
    try {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(record);
        auto block = std::make_unique<RecordBlock>(bytes, bytes + record->TotalSize());
        DBRecord* copy = BlockRecord(*block);
        mIndexOf.erase(entry.record);
        entry.record = copy;
        entry.block = std::move(block);
        mIndexOf[copy] = index;
        return copy;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

DBRecord* CKevrolinDatabase::DeleteRecord(DBRecord* record) {
    DBRecord* changeable = MakeRecordChangeable(record);
    if (changeable == nullptr)
        return nullptr;
    changeable->SetFlags(kDBFlagChanged | kDBFlagDeleted);
    changeable->SetDataSize(0);
    RecordBlock& block = *mMap[mIndexOf[changeable]].block;
    // Shrinking a vector keeps its storage, so the record pointer stays valid.
    block.resize(kDBRecordHeaderSize);
    return changeable;
}

std::unique_ptr<RecordBlock> CKevrolinDatabase::CopyReadableRecord(DBRecord* record) {
    if (GetRecordIndex(record) == kDBNoIndex)
        return nullptr;
    try {
        auto block = std::make_unique<RecordBlock>(record->TotalSize());
        ReadableRecord readable(*this, record);
        std::memcpy(block->data(), record, block->size());
        return block;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::uint8_t* CKevrolinDatabase::GetCustomFieldLabels(DBRecord* record, std::uint16_t* length) {
    std::uint8_t* data = record->Data();
    const std::size_t text = TextSize(record);
    auto* labels = const_cast<std::uint8_t*>(FindString(data, text, kDBStringFirstLabel));
    if (labels == nullptr) {
        *length = 0;
        return data + text;
    }
    *length = static_cast<std::uint16_t>(data + text - labels);
    return labels;
}

std::uint16_t CKevrolinDatabase::ClearCustomFieldLabels(DBRecord* record) {
    std::uint16_t n = 0;
    std::uint8_t* labels = GetCustomFieldLabels(record, &n);
    if (n == 0)
        return 0;
    std::memmove(labels, labels + n, kDBFillerSize);
    std::memset(labels + kDBFillerSize, 0, n);
    return n;
}

bool CKevrolinDatabase::InsertCustomFieldLabels(RecordBlock& block, const std::uint8_t* labels,
                                                std::uint16_t length) {
    if (block.size() < kDBRecordHeaderSize || length == 0)
        return false;
    DBRecord* record = BlockRecord(block);
    if (block.size() != record->TotalSize())
        return false;
    // The labels must be ten whole strings, and the record must have its
    // thirteen strings and no labels yet.
    const std::uint8_t* end = FindString(labels, length, kDBFieldCount);
    if (end != labels + length)
        return false;
    std::uint16_t existing = 0;
    std::uint8_t* at = GetCustomFieldLabels(record, &existing);
    if (existing != 0 || FindString(record->Data(), TextSize(record), kDBStringFirstLabel) == nullptr)
        return false;
    if (record->DataSize() + std::size_t{length} > kDBMaxDataSize)
        return false;
    const auto offset = static_cast<std::size_t>(at - block.data());
    try {
        block.insert(block.begin() + static_cast<std::ptrdiff_t>(offset), labels, labels + length);
    } catch (const std::bad_alloc&) {
        return false;
    }
    record = BlockRecord(block);
    record->SetDataSize(static_cast<std::uint16_t>(block.size() - kDBRecordHeaderSize));
    return true;
}

std::uint8_t* CKevrolinDatabase::GetattachmentTable(DBRecord* record) {
    return const_cast<std::uint8_t*>(FindString(record->Data(), TextSize(record), kDBStringAttachmentName));
}

void CKevrolinDatabase::PurgeRecords() {
    mPurge = true;
    for (auto& entry : mMap)
        if (!entry.record->IsDeleted())
            entry.record->SetFlags(0);
}

void CKevrolinDatabase::ResetDatabase() {
    mMap.clear();
    mIndexOf.clear();
    mImageRecords.clear();
    mKindCacheValid = false;
}

void CKevrolinDatabase::DeleteAllDatabaseRecords() {
    for (std::size_t i = 0; i < mMap.size(); ++i) {
        DBRecord* record = mMap[i].record;
        if (record->Kind() == kDBKindData && !record->IsDeleted())
            DeleteRecord(record);
    }
}

void CKevrolinDatabase::DropDeletedRecordsOfLiveIDs() {
    std::unordered_set<std::uint32_t> live;
    for (const auto& entry : mMap)
        if (entry.record->Kind() == kDBKindData && !entry.record->IsDeleted())
            live.insert(entry.record->UniqueID());
    const auto stale = [&live](const MapEntry& entry) {
        return entry.record->Kind() == kDBKindData && entry.record->IsDeleted() &&
               live.count(entry.record->UniqueID()) != 0;
    };
    const auto end = std::remove_if(mMap.begin(), mMap.end(), stale);
    if (end == mMap.end())
        return;
    mMap.erase(end, mMap.end());
    RebuildIndex();
    mForceSave = true;
}

std::uint32_t CKevrolinDatabase::NewUniqueID() const {
    // The set holds at least every ID in the map (stores add theirs; IDs of
    // replaced records may linger, which only makes them count as used).
    if (!mUsedIDsValid) {
        mUsedIDs.clear();
        mUsedIDs.reserve(mMap.size() * 2);
        for (const MapEntry& e : mMap)
            mUsedIDs.insert(e.record->UniqueID());
        mUsedIDsValid = true;
    }
    for (;;) {
        const std::uint32_t id = SecureRandomUInt32();
        // Handed out once: a caller may ask again before it stores the first.
        if (id != 0 && mUsedIDs.insert(id).second)
            return id;
    }
}

void CKevrolinDatabase::ReadRecordData(const DBRecord* record, std::uint8_t* out) const {
    const std::uint16_t size = record->DataSize();
    std::memcpy(out, record->Data(), size);
    if (IsDBEncrypted())
        CipherInPlace(*mKey, out, size, false);
    Translate(out, size, kPalmToMac);
}

// --- password and crib ----------------------------------------------------------

bool CKevrolinDatabase::IsDBEncrypted() const {
    const DBAppInfoRecord* info = GetAppInfo();
    return info != nullptr && HasPassword(info->crib);
}

bool CKevrolinDatabase::HasPassword(const std::uint8_t* crib) {
    return !MemIsZero(crib, kDBCribSize);
}

bool CKevrolinDatabase::DoesCribMatch(const std::uint8_t* crib) const {
    const DBAppInfoRecord* info = GetAppInfo();
    return info != nullptr && std::memcmp(info->crib, crib, kDBCribSize) == 0;
}

bool CKevrolinDatabase::CribDecryptsWith(const BLOWFISH_CTX& schedule) const {
    const DBAppInfoRecord* info = GetAppInfo();
    if (info == nullptr || !HasPassword(info->crib))
        return false;
    std::uint8_t copy[kDBCribSize];
    std::memcpy(copy, info->crib, kDBCribSize);
    CipherInPlace(schedule, copy, kDBCribSize, false);
    const bool match = std::memcmp(copy, kRecordFileCheckText, kDBCribSize) == 0;
    SecureZero(copy, sizeof copy);
    return match;
}

void CKevrolinDatabase::SetKey(const BLOWFISH_CTX& schedule) {
    std::memcpy(mKey.get(), &schedule, sizeof(BLOWFISH_CTX));
    mHaveKey = true;
}

bool CKevrolinDatabase::CheckPassword(const char* password, bool keep) {
    if (password == nullptr || *password == '\0' || !IsDBEncrypted())
        return false;
    auto schedule = MakeSecure<BLOWFISH_CTX>();
    MakeSchedule(*schedule, password);
    const bool match = CribDecryptsWith(*schedule);
    // A wrong password never replaces a schedule.
    if (match && keep) {
        SetKey(*schedule);
        mKeyValid = true;
    }
    if (match && mPendingUpgrade != 0) {
        auto saved = MakeSecure<BLOWFISH_CTX>(*mKey);
        const bool savedValid = mKeyValid;
        SetKey(*schedule);
        mKeyValid = true;
        FinishAutoUpgradeDB();
        SetKey(*saved);
        mKeyValid = savedValid;
        SecureZero(saved.get(), sizeof(BLOWFISH_CTX));
    }
    SecureZero(schedule.get(), sizeof(BLOWFISH_CTX));
    return match;
}

bool CKevrolinDatabase::ChangeEncryption(const BLOWFISH_CTX* oldSchedule, const BLOWFISH_CTX* newSchedule) {
    if (!HasUsableKey())
        return false;
    if (oldSchedule == nullptr && newSchedule == nullptr)
        return true;
    for (auto& entry : mMap) {
        DBRecord* record = entry.record;
        if (record->IsDeleted())
            continue;
        if (oldSchedule)
            CipherInPlace(*oldSchedule, record->Data(), record->DataSize(), false);
        if (newSchedule)
            CipherInPlace(*newSchedule, record->Data(), record->DataSize(), true);
    }
    mReEncrypted = true;
    return true;
}

bool CKevrolinDatabase::SetPassword(const char* password) {
    DBAppInfoRecord* info = GetAppInfo();
    if (info == nullptr || !HasUsableKey())
        return false;
    const bool hasNew = password != nullptr && *password != '\0';
    auto schedule = MakeSecure<BLOWFISH_CTX>();
    if (hasNew)
        MakeSchedule(*schedule, password);
    const bool encrypted = IsDBEncrypted();
    ChangeEncryption(encrypted ? mKey.get() : nullptr, hasNew ? schedule.get() : nullptr);
    mReEncrypted = true;
    if (hasNew) {
        SetKey(*schedule);
        std::memcpy(info->crib, kRecordFileCheckText, kDBCribSize);
        CipherInPlace(*mKey, info->crib, kDBCribSize, true);
        mKeyValid = true;
    } else {
        std::memset(info->crib, 0, kDBCribSize);
        mKeyValid = false;
    }
    SecureZero(schedule.get(), sizeof(BLOWFISH_CTX));
    mAppInfoChanged = true;
    return true;
}

int CKevrolinDatabase::ChangePassword(const char* password) {
    DBAppInfoRecord* info = GetAppInfo();
    if (info == nullptr || !HasUsableKey())
        return kDBErrNotOpen;
    // Everything SetPassword changes, to put back after a failed save.
    auto oldKey = MakeSecure<BLOWFISH_CTX>(*mKey);
    const bool oldHaveKey = mHaveKey, oldKeyValid = mKeyValid, wasEncrypted = IsDBEncrypted();
    const bool oldReEncrypted = mReEncrypted, oldAppInfoChanged = mAppInfoChanged;
    std::uint8_t oldCrib[kDBCribSize];
    std::memcpy(oldCrib, info->crib, kDBCribSize);

    if (!SetPassword(password))
        return kDBErrNotOpen;
    const int err = SaveDatabase();
    if (err == kDBNoError)
        return kDBNoError;
    if (err == kDBErrNotOpen || GetAppInfo() == nullptr) {
        // The save read the file afresh: the records are what the file
        // holds; only the key goes back.
        SetKey(*oldKey);
        mHaveKey = oldHaveKey;
        mKeyValid = IsDBEncrypted() && mHaveKey && CribDecryptsWith(*mKey);
        return err;
    }
    // Back to the old encryption: the records are under the new key (or
    // plain), and go back under the old one (or plain).
    const bool nowEncrypted = IsDBEncrypted();
    for (auto& entry : mMap) {
        DBRecord* record = entry.record;
        if (record->IsDeleted())
            continue;
        if (nowEncrypted)
            CipherInPlace(*mKey, record->Data(), record->DataSize(), false);
        if (wasEncrypted)
            CipherInPlace(*oldKey, record->Data(), record->DataSize(), true);
    }
    std::memcpy(GetAppInfo()->crib, oldCrib, kDBCribSize);
    SetKey(*oldKey);
    mHaveKey = oldHaveKey;
    mKeyValid = oldKeyValid;
    mReEncrypted = oldReEncrypted;
    mAppInfoChanged = oldAppInfoChanged;
    return err;
}

bool CKevrolinDatabase::SetAnotherContext(const BLOWFISH_CTX& schedule) {
    if (!IsDBEncrypted()) {
        // No key is needed; keep the copy for a file that later gets this password.
        SetKey(schedule);
        mKeyValid = false;
        return true;
    }
    if (!CribDecryptsWith(schedule))
        return false;
    SetKey(schedule);
    mKeyValid = true;
    if (mPendingUpgrade != 0)
        FinishAutoUpgradeDB();
    return true;
}

bool CKevrolinDatabase::CopyContext(BLOWFISH_CTX* out) const {
    if (!mKeyValid || out == nullptr)
        return false;
    std::memcpy(out, mKey.get(), sizeof(BLOWFISH_CTX));
    return true;
}

int CKevrolinDatabase::ReadCrib(const std::string& path, std::uint8_t* crib) {
    std::memset(crib, 0, kDBCribSize);
    // Only the head is needed, so the file is read without being loaded.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return DBErrorFromErrno(errno);
    FdCloser closer(fd);
    std::uint8_t head[kDBHeadSize];
    std::size_t done = 0;
    while (done < kDBHeadSize) {
        const ssize_t got = ::pread(fd, head + done, kDBHeadSize - done, static_cast<off_t>(done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return DBErrorFromErrno(errno);
        }
        if (got == 0)
            return kDBErrDamaged;
        done += static_cast<std::size_t>(got);
    }
    const auto* info = reinterpret_cast<const DBAppInfoRecord*>(head + kDBTagSize);
    std::memcpy(crib, info->crib, kDBCribSize);
    return kDBNoError;
}

int CKevrolinDatabase::SetCrib(const std::string& path, const std::uint8_t* crib) {
    CKevrolinDatabase db(path, OpenMode::ReadWriteExisting);
    if (const int err = db.LoadDatabase(false); err != kDBNoError)
        return err;
    std::memcpy(db.GetAppInfo()->crib, crib, kDBCribSize);
    db.SetAppInfoModified();
    return db.SaveDatabase();
}

bool CKevrolinDatabase::HasPasswordDB(const std::string& path, int* error) {
    std::uint8_t crib[kDBCribSize];
    const int err = ReadCrib(path, crib);
    if (error)
        *error = err;
    return err == kDBNoError && HasPassword(crib);
}

bool CKevrolinDatabase::DoesPasswordMatch(const std::string& path, const char* password, int* error) {
    std::uint8_t crib[kDBCribSize];
    const int err = ReadCrib(path, crib);
    if (error)
        *error = err;
    if (err != kDBNoError)
        return false;
    if (password == nullptr)
        return !HasPassword(crib);
    if (*password == '\0')
        return false;
    auto schedule = MakeSecure<BLOWFISH_CTX>();
    MakeSchedule(*schedule, password);
    std::uint8_t expected[kDBCribSize];
    std::memcpy(expected, kRecordFileCheckText, kDBCribSize);
    CipherInPlace(*schedule, expected, kDBCribSize, true);
    const bool match = std::memcmp(expected, crib, kDBCribSize) == 0;
    SecureZero(schedule.get(), sizeof(BLOWFISH_CTX));
    return match;
}

// --- lookups --------------------------------------------------------------------

const std::vector<std::uint16_t>& CKevrolinDatabase::KindCache() const {
    if (!mKindCacheValid) {
        mKindCache.clear();
        for (std::size_t i = 0; i < mMap.size(); ++i) {
            const std::uint8_t kind = mMap[i].record->Kind();
            if (kind == kDBKindType || kind == kDBKindCategory)
                mKindCache.push_back(static_cast<std::uint16_t>(i));
        }
        mKindCacheValid = true;
    }
    return mKindCache;
}

bool CKevrolinDatabase::FindLiveByUID(std::uint8_t kind, const std::uint8_t* uid, DBRecord** record) const {
    for (const std::uint16_t i : KindCache()) {
        DBRecord* candidate = mMap[i].record;
        if (candidate->Kind() == kind && !candidate->IsDeleted() &&
            std::memcmp(candidate->UIDBytes(), uid, 8) == 0) {
            if (record)
                *record = candidate;
            return true;
        }
    }
    return false;
}

bool CKevrolinDatabase::MatchingTypeUID(const DBRecord* record, const UID& wanted) const {
    if (UIDEqual(record->UIDBytes(), wanted) || wanted == kAllCategories)
        return true;
    return UID_IsNilBytes(wanted) && !FindLiveByUID(kDBKindType, record->UIDBytes(), nullptr);
}

bool CKevrolinDatabase::MatchingCategoryUID(const DBRecord* record, const UID& wanted) const {
    if (UIDEqual(record->CategoryUIDBytes(), wanted) || wanted == kAllCategories)
        return true;
    return UID_IsNilBytes(wanted) && !FindLiveByUID(kDBKindCategory, record->CategoryUIDBytes(), nullptr);
}

bool CKevrolinDatabase::UID_IsNilBytes(const UID& uid) {
    return uid == UID{};
}

template <typename Pred>
bool CKevrolinDatabase::FindNext(std::uint16_t& index, DBRecord** record, Pred pred) const {
    const std::size_t count = mMap.size();
    for (std::size_t i = index; i < count; ++i) {
        if (pred(mMap[i].record)) {
            index = static_cast<std::uint16_t>(i);
            *record = mMap[i].record;
            return true;
        }
    }
    index = static_cast<std::uint16_t>(count);
    return false;
}

bool CKevrolinDatabase::GetNextType(std::uint16_t& index, DBRecord** record) const {
    return FindNext(index, record,
                    [](const DBRecord* r) { return r->Kind() == kDBKindType && !r->IsDeleted(); });
}

bool CKevrolinDatabase::GetNextCategory(std::uint16_t& index, DBRecord** record) const {
    return FindNext(index, record,
                    [](const DBRecord* r) { return r->Kind() == kDBKindCategory && !r->IsDeleted(); });
}

bool CKevrolinDatabase::GetNextRecordInTypeAndCategory(std::uint16_t& index, const UID& type,
                                                       const UID& category, DBRecord** record) const {
    return FindNext(index, record, [&](const DBRecord* r) {
        return r->Kind() == kDBKindData && !r->IsDeleted() && MatchingTypeUID(r, type) &&
               MatchingCategoryUID(r, category);
    });
}

bool CKevrolinDatabase::GetNextEditedRecordInTypeAndCategory(std::uint16_t& index, const UID& type,
                                                             const UID& category, DBRecord** record) const {
    return FindNext(index, record, [&](const DBRecord* r) {
        return r->Kind() == kDBKindData && (r->Flags() & kDBFlagChanged) && MatchingTypeUID(r, type) &&
               MatchingCategoryUID(r, category);
    });
}

bool CKevrolinDatabase::GetNextDeletedRecordInTypeAndCategory(std::uint16_t& index, const UID& type,
                                                              const UID& category, DBRecord** record) const {
    return FindNext(index, record, [&](const DBRecord* r) {
        return r->Kind() == kDBKindData && r->IsDeleted() && MatchingTypeUID(r, type) &&
               MatchingCategoryUID(r, category);
    });
}

bool CKevrolinDatabase::GetNextFlaggedRecord(std::uint8_t kind, std::uint8_t mask, std::uint16_t& index,
                                             DBRecord** record) const {
    return FindNext(index, record,
                    [&](const DBRecord* r) { return r->Kind() == kind && (r->Flags() & mask) != 0; });
}

bool CKevrolinDatabase::GetNextRecord(std::uint16_t& index, DBRecord** record) const {
    if (index >= mMap.size())
        return false;
    *record = mMap[index].record;
    return true;
}

bool CKevrolinDatabase::GetTypeByID(const UID& uid, DBRecord** record) const {
    return FindLiveByUID(kDBKindType, uid.bytes.data(), record);
}

bool CKevrolinDatabase::GetCategoryByID(const UID& uid, DBRecord** record) const {
    return FindLiveByUID(kDBKindCategory, uid.bytes.data(), record);
}

bool CKevrolinDatabase::FindByName(std::uint8_t kind, const char* name, DBRecord** record) {
    const std::string_view wanted(name);
    for (const std::uint16_t i : KindCache()) {
        DBRecord* candidate = mMap[i].record;
        if (candidate->Kind() != kind || candidate->IsDeleted())
            continue;
        ReadableRecord readable(*this, candidate);
        if (StringAt(readable.Data(), TextSize(candidate), 0) == wanted &&
            FindString(readable.Data(), TextSize(candidate), 1) != nullptr) {
            *record = candidate;
            return true;
        }
    }
    return false;
}

bool CKevrolinDatabase::GetTypeByName(const char* name, DBRecord** record) {
    return FindByName(kDBKindType, name, record);
}

bool CKevrolinDatabase::GetCategoryByName(const char* name, DBRecord** record) {
    return FindByName(kDBKindCategory, name, record);
}

bool CKevrolinDatabase::GetRecordByPalmUID(std::uint32_t id, DBRecord** record) const {
    for (const auto& entry : mMap) {
        if (entry.record->PalmID() == id) {
            *record = entry.record;
            return true;
        }
    }
    return false;
}

std::uint16_t CKevrolinDatabase::GetRecordIndex(const DBRecord* record) const {
    if (!mImageRecords.empty()) {
        const auto at = std::lower_bound(mImageRecords.begin(), mImageRecords.end(), record,
                                         std::less<const DBRecord*>());
        if (at != mImageRecords.end() && *at == record) {
            const auto index = static_cast<std::size_t>(at - mImageRecords.begin());
            // Still in the map unless a changed copy took its place.
            return index < mMap.size() && mMap[index].record == record ? static_cast<std::uint16_t>(index)
                                                                        : kDBNoIndex;
        }
    }
    const auto it = mIndexOf.find(record);
    return it == mIndexOf.end() ? kDBNoIndex : it->second;
}

bool CKevrolinDatabase::TypeIsEmpty(const UID& uid) const {
    std::uint16_t index = 0;
    DBRecord* record = nullptr;
    return !GetNextRecordInTypeAndCategory(index, uid, kAllCategories, &record);
}

bool CKevrolinDatabase::CategoryIsEmpty(const UID& uid) const {
    std::uint16_t index = 0;
    DBRecord* record = nullptr;
    return !GetNextRecordInTypeAndCategory(index, kAllCategories, uid, &record);
}

DBRecord* CKevrolinDatabase::SetRecordCategory(DBRecord* record, const UID& uid) {
    DBRecord* changeable = MakeRecordChangeable(record);
    if (changeable == nullptr)
        return nullptr;
    std::memcpy(changeable->CategoryUIDBytes(), uid.bytes.data(), 8);
    changeable->SetFlags(static_cast<std::uint8_t>(changeable->Flags() | kDBFlagChanged));
    return changeable;
}

DBRecord* CKevrolinDatabase::SetRecordType(DBRecord* record, const UID& uid) {
    DBRecord* changeable = MakeRecordChangeable(record);
    if (changeable == nullptr)
        return nullptr;
    std::memcpy(changeable->UIDBytes(), uid.bytes.data(), 8);
    changeable->SetFlags(static_cast<std::uint8_t>(changeable->Flags() | kDBFlagChanged));
    DBRecord* type = nullptr;
    if (GetTypeByID(uid, &type)) {
        changeable->SetIconID(type->IconID());
        changeable->SetFieldMask(type->FieldMask());
    } else {
        changeable->SetIconID(kDBDefaultIconID);
        changeable->SetFieldMask(0);
    }
    return changeable;
}

bool CKevrolinDatabase::MoveRecordsByCategory(const UID& from, const UID& to) {
    DBRecord* record = nullptr;
    for (std::uint16_t i = 0; GetNextRecordInTypeAndCategory(i, kAllCategories, from, &record); ++i)
        if (SetRecordCategory(record, to) == nullptr)
            return false;
    return true;
}

bool CKevrolinDatabase::MoveRecordsByType(const UID& from, const UID& to) {
    DBRecord* record = nullptr;
    for (std::uint16_t i = 0; GetNextRecordInTypeAndCategory(i, from, kAllCategories, &record); ++i) {
        DBRecord* changeable = MakeRecordChangeable(record);
        if (changeable == nullptr)
            return false;
        std::memcpy(changeable->UIDBytes(), to.bytes.data(), 8);
        changeable->SetFlags(static_cast<std::uint8_t>(changeable->Flags() | kDBFlagChanged));
    }
    return true;
}

void CKevrolinDatabase::DetermineChanges(RecordBlock& block, DBRecord* oldType, bool* iconChanged,
                                         std::uint16_t* maskBits, std::uint16_t* nameBits) {
    *iconChanged = false;
    *maskBits = 0;
    *nameBits = 0;
    if (oldType == nullptr || block.size() < kDBRecordHeaderSize)
        return;
    const DBRecord* fresh = BlockRecord(block);
    *iconChanged = fresh->IconID() != oldType->IconID();
    *maskBits = static_cast<std::uint16_t>(fresh->FieldMask() ^ oldType->FieldMask());
    const std::size_t freshText = std::min<std::size_t>(block.size() - kDBRecordHeaderSize, TextSize(fresh));
    ReadableRecord readable(*this, oldType);
    for (std::uint16_t i = 0; i < kDBFieldCount; ++i) {
        if (StringAt(fresh->Data(), freshText, i) != StringAt(readable.Data(), TextSize(oldType), i))
            *nameBits = static_cast<std::uint16_t>(*nameBits | (1u << i));
    }
}

void CKevrolinDatabase::PropagateTypeData(DBRecord* type, bool iconChanged, std::uint16_t maskBits,
                                          std::uint16_t nameBits, const RecordBlock* oldTypeCopy) {
    // The old type's names are not carried into records' labels; the copy is
    // taken before the new type is stored so that it never dangles.
    (void)oldTypeCopy;
    if (!iconChanged && maskBits == 0 && nameBits == 0)
        return;
    UID typeUID;
    std::memcpy(typeUID.bytes.data(), type->UIDBytes(), 8);
    const std::uint16_t icon = type->IconID();
    const std::uint16_t mask = type->FieldMask();
    DBRecord* record = nullptr;
    for (std::uint16_t i = 0; FindNext(i, &record,
                                       [&](const DBRecord* r) {
                                           return r->Kind() == kDBKindData && !r->IsDeleted() &&
                                                  UIDEqual(r->UIDBytes(), typeUID);
                                       });
         ++i) {
        auto copy = CopyReadableRecord(record);
        if (!copy)
            return;
        DBRecord* c = BlockRecord(*copy);
        if (iconChanged)
            c->SetIconID(icon);
        if (maskBits != 0)
            c->SetFieldMask(static_cast<std::uint16_t>((mask & maskBits) | (c->FieldMask() & ~maskBits)));
        if (nameBits != 0) {
            std::uint16_t length = 0;
            GetCustomFieldLabels(c, &length);
            if (length == kDBFieldCount) {
                ClearCustomFieldLabels(c);
                copy->resize(copy->size() - kDBFieldCount);
            }
        }
        StoreRecord(record, std::move(copy), true);
    }
}

} // namespace kv
