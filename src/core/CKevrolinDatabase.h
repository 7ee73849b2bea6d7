#pragma once
// The open record file of one user. The whole file is held in memory as one
// image; a record map points at every record, either inside the image or in a
// separate block once the record has been changed. Records rest in stored
// form (Palm character set, encrypted when the file has a password) and are
// made readable only while in use. Saving writes the complete file to a
// temporary file beside it and exchanges the two, so the file on disk is
// always either the old or the new whole file.
#include "core/Blowfish.h"
#include "core/DBRecord.h"
#include "core/RecordFolder.h"
#include "core/SecureMemory.h"
#include "core/UID.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kv {

class CIconResourceList;

// Bytes that a resize leaves as they come: the record file's image is written
// whole (read from the file, or copied together for a save) right after it is
// sized, so clearing it first would only cost a pass over every byte.
template <typename T> struct UninitializedAllocator : std::allocator<T> {
    template <typename U> struct rebind {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template <typename U> UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
    template <typename U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <typename U, typename... Args> void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using DBImage = std::vector<std::uint8_t, UninitializedAllocator<std::uint8_t>>;

// Result codes of the record file layer (signed 16-bit, 0 = success).
inline constexpr int kDBNoError = 0;
inline constexpr int kDBErrFileNotFound = -43;
inline constexpr int kDBErrDuplicateName = -48;
inline constexpr int kDBErrMemory = -108;
inline constexpr int kDBErrDamaged = -12000;
inline constexpr int kDBErrVersion = -12001;
inline constexpr int kDBErrNotOpen = -12002;
// Another writer (another Kevrolin, or another object of this process) has
// the record file open for writing.
inline constexpr int kDBErrLocked = -12003;
// The record map holds the most records it can (kDBMaxRecords).
inline constexpr int kDBErrRecordFileFull = -12010;
// Other failures of the operating system are passed on as the negated errno.
int DBErrorFromErrno(int err);

// The file operations of a save, replaceable so tests can make any step fail.
// Every call returns 0 or an errno value.
class RecordFileIO {
public:
    virtual ~RecordFileIO();
    // Creates the named file in the folder exclusively, mode 0600; the
    // descriptor through fd.
    virtual int CreateExclusive(int dirFd, const char* name, int* fd);
    virtual int WriteAll(int fd, const std::uint8_t* data, std::size_t size);
    virtual int Fsync(int fd);
    // Swaps the two names in one step; where the file system cannot, renames
    // `from` over `to` and sets usedRename.
    virtual int Exchange(int dirFd, const char* from, const char* to, bool* usedRename);
    virtual int OpenExisting(int dirFd, const char* name, int flags, int* fd);
    virtual int Unlink(int dirFd, const char* name);

    static RecordFileIO& Default();
};

class CKevrolinDatabase {
public:
    enum class OpenMode {
        // Opens for reading and writing; the constructor creates a missing file.
        ReadWrite,
        // Reading and writing, but a missing file stays missing.
        ReadWriteExisting,
        // Reading only: never creates a file, saves nothing, and closes the
        // file again right after reading it.
        ReadOnly,
    };

    explicit CKevrolinDatabase(std::string path, OpenMode mode = OpenMode::ReadWrite);
    ~CKevrolinDatabase();
    CKevrolinDatabase(const CKevrolinDatabase&) = delete;
    CKevrolinDatabase& operator=(const CKevrolinDatabase&) = delete;

    static bool DatabaseExists(const std::string& path);

    // --- loading and saving ---------------------------------------------
    int LoadDatabase(bool upgrade);
    int SaveDatabase();
    // Saves, then closes the file so another process may read or replace it.
    int ReleaseFile();
    // Reloads the whole file when it is closed; 0 at once when it is open.
    int ReopenFile();
    // Sets the password (empty: removes it) and saves. When the save fails,
    // the records, crib and key in memory are put back as they were, so the
    // file keeps its password also through later saves; the save's error is
    // answered. kDBErrNotOpen without a usable key.
    int ChangePassword(const char* password);
    bool IsOpen() const { return mFd >= 0; }
    // Whether this object holds the writer's lock of the file.
    bool HoldsWriteLock() const { return mLock.Held(); }
    bool IsReadOnly() const { return mMode == OpenMode::ReadOnly; }
    const std::string& Path() const { return mPath; }
    // The folder holding the file was renamed or moved: later saves and
    // reopenings use the new path. The open descriptor still names the file.
    void SetPath(std::string path);
    // The icon database the information block names ("<folder>/<name>",
    // without ".pdb"); empty when it names none or a name that is not a
    // plain file name.
    const std::string& IconDatabasePath() const { return mIconDatabasePath; }

    // The icon families of the icon database the information block names;
    // none when it names none. A missing or unreadable database gives an
    // empty list.
    const CIconResourceList* GetIconList() const { return mIconList.get(); }

    void SetSaveForSmartType(bool force) { mForceSave = force; }
    // Drops every record change not yet saved: the map is the file's again.
    // Used after a failed save, so memory, the file and a retry agree.
    void DiscardUnsavedChanges();
    void SetAppInfoModified() { mAppInfoChanged = true; }
    // The information block of the image, or none when nothing is loaded.
    DBAppInfoRecord* GetAppInfo();
    const DBAppInfoRecord* GetAppInfo() const;
    // True when the file on disk is in the machine's byte order.
    bool IsNativeOrder() const { return mNativeOrder; }
    std::uint64_t CalcFileSize(bool purge) const;
    bool NeedsSaving() const;
    bool HasDBChanged() const;

    // Replaces the file operations used by saves (tests); null restores the default.
    void SetFileIO(RecordFileIO* io) { mIO = io ? io : &RecordFileIO::Default(); }

    // --- records ----------------------------------------------------------
    // Makes a record readable in place and returns the start of its data.
    // Every call must be paired with UnlockRecord before the next save; use
    // ReadableRecord, which does that on every exit path.
    std::uint8_t* LockRecord(DBRecord* record);
    void UnlockRecord(DBRecord* record);

    static std::unique_ptr<RecordBlock> NewEmptyRecord(std::uint8_t kind);
    // Stores a readable block as a new record or in place of `old`, taking
    // the block over. Returns the stored record, or none when nothing was
    // stored (old record not in the map, unchanged, empty, a limit reached,
    // no usable key for a file with a password).
    DBRecord* StoreRecord(DBRecord* old, std::unique_ptr<RecordBlock> block, bool changed);
    DBRecord* MakeRecordChangeable(DBRecord* record);
    DBRecord* DeleteRecord(DBRecord* record);
    // A copy of a record (header and data) in readable form.
    std::unique_ptr<RecordBlock> CopyReadableRecord(DBRecord* record);

    // Custom field labels (strings 13 to 22 of a data record in readable form).
    static std::uint8_t* GetCustomFieldLabels(DBRecord* record, std::uint16_t* length);
    static std::uint16_t ClearCustomFieldLabels(DBRecord* record);
    static bool InsertCustomFieldLabels(RecordBlock& block, const std::uint8_t* labels, std::uint16_t length);
    // String 11 of a readable data record (attachment name, then its pass key).
    static std::uint8_t* GetattachmentTable(DBRecord* record);

    void PurgeRecords();
    void ResetDatabase();
    void DeleteAllDatabaseRecords();
    // Forgets the deletion marks of data records whose unique ID a live data
    // record holds again (a file rewritten whole keeps one mark per rewrite
    // otherwise). Record pointers and map indexes are stale afterwards.
    void DropDeletedRecordsOfLiveIDs();

    // A new non-zero unique ID from the kernel's random source that no record
    // in the file uses yet.
    std::uint32_t NewUniqueID() const;

    // What the destructor does before the memory goes: saves when anything
    // changed, closes the file and wipes the key. The object then reads nothing.
    void FinishForExit();

    // Copies a record's data (DataSize() bytes) into `out` in readable form;
    // the record itself stays in stored form, so nothing is encrypted again.
    void ReadRecordData(const DBRecord* record, std::uint8_t* out) const;

    // --- password and crib ------------------------------------------------
    bool IsDBEncrypted() const;
    static bool HasPassword(const std::uint8_t* crib);
    bool DoesCribMatch(const std::uint8_t* crib) const;
    bool CheckPassword(const char* password, bool keep);
    bool SetPassword(const char* password);
    // Takes a copy of another file's key schedule; true when it unlocks this
    // file (or the file has no password). A schedule that does not unlock
    // this file never replaces a valid one.
    bool SetAnotherContext(const BLOWFISH_CTX& schedule);
    // Copies the key schedule out; false while it is not valid.
    bool CopyContext(BLOWFISH_CTX* out) const;
    // True when the records can be read and written: the file has no
    // password, or the key schedule is the password's.
    bool HasUsableKey() const { return !IsDBEncrypted() || mKeyValid; }
    bool ChangeEncryption(const BLOWFISH_CTX* oldSchedule, const BLOWFISH_CTX* newSchedule);
    // Where the key schedule lives (tests check it is kept out of core dumps).
    const void* KeyScheduleAddress() const { return mKey.get(); }

    // File-level operations; none of them creates a missing file. Each
    // returns 0 or the load or save error.
    static int ReadCrib(const std::string& path, std::uint8_t* crib);
    static int SetCrib(const std::string& path, const std::uint8_t* crib);
    static bool HasPasswordDB(const std::string& path, int* error = nullptr);
    // No password given: true only for a file without a password.
    static bool DoesPasswordMatch(const std::string& path, const char* password, int* error = nullptr);

    // --- older versions ---------------------------------------------------
    // Versions 6, 7 and 8 become version 9 on load (LoadDatabase(true), files
    // in the machine's byte order only). Versions 7 and 8 change only their
    // headers and are saved at once. Version-6 data records also get a date
    // in field 10 and the empty attachment strings 11 and 12: without a
    // password during the load, which then saves; with one after the first
    // correct password (CheckPassword, SetAnotherContext), which saves too.
    // Until then the file on disk stays version 6 and saves are refused.

    // Turns the field-10 text of a version-6 data record into a date in the
    // form "yyyy-MM-dd HH:mm:ss ZZ"; an empty text gives the current time.
    // DefaultDateField is the one in use unless another is set; with none
    // set, version-6 files are refused with -12001.
    using DateFieldConverter = std::function<std::string(std::string_view)>;
    void SetDateFieldConverter(DateFieldConverter converter) { mDateConverter = std::move(converter); }
    // The day a "MMMM dd,yyyy", "dd-MMM-yy" or "dd MMM,yyyy" text names, at
    // midnight; the current time for an empty or unreadable text.
    static std::string DefaultDateField(std::string_view text);
    // 6 while the conversion of a version-6 file waits for its password, else 0.
    std::uint16_t PendingUpgrade() const { return mPendingUpgrade; }

    // Entry points of the old-database import (version 5 and older).
    // Reads a whole file into `image`.
    static int OpenOldFile(const std::string& path, std::vector<std::uint8_t>& image);
    // Takes over the information block of an old image (its crib and icon
    // database name included) as this file's, as version 9. Meant for a file
    // emptied by ResetDatabase: records already in the map stay under the
    // crib they were stored with. Returns 0, or -12000 for an image shorter
    // than its head.
    int UpgradeAppInfo5To6(const std::vector<std::uint8_t>& oldImage);
    // Record n (from 0) of a version-5 image; -12000 when the image holds
    // fewer records or a record runs past its end.
    static int UpgradeRecords5To6(const std::vector<std::uint8_t>& oldImage, std::size_t n,
                                  const DBRecord5** record);
    // The data of a version-5 record in readable form (decrypted with this
    // file's key, Mac OS Roman), as a copy; false without a usable key.
    bool ReadOldRecordData(const DBRecord5& record, std::vector<std::uint8_t>& data) const;
    // The custom field labels of data in the version-5 string layout (from
    // string 7 up to the filler) and their byte count; the filler's position
    // and 0 when there are none.
    static const std::uint8_t* GetOldRecordCustomFieldLabels(const std::uint8_t* data, std::size_t size,
                                                             std::uint16_t* length);
    static std::uint8_t* GetOldRecordCustomFieldLabels(DBRecord* record, std::uint16_t* length);
    // Copies the icon database the information block names from the folder
    // of `oldPath` into this file's folder (replacing it atomically) and
    // loads it. Always 0: a missing icon database is no error.
    int UpgradeIconDtabase(const std::string& oldPath);

    // --- lookups and iteration --------------------------------------------
    std::uint16_t GetRecordCount() const { return static_cast<std::uint16_t>(mMap.size()); }
    bool GetNextType(std::uint16_t& index, DBRecord** record) const;
    bool GetNextCategory(std::uint16_t& index, DBRecord** record) const;
    bool GetNextRecordInTypeAndCategory(std::uint16_t& index, const UID& type, const UID& category,
                                        DBRecord** record) const;
    bool GetNextEditedRecordInTypeAndCategory(std::uint16_t& index, const UID& type, const UID& category,
                                              DBRecord** record) const;
    bool GetNextDeletedRecordInTypeAndCategory(std::uint16_t& index, const UID& type, const UID& category,
                                               DBRecord** record) const;
    bool GetNextFlaggedRecord(std::uint8_t kind, std::uint8_t mask, std::uint16_t& index,
                              DBRecord** record) const;
    bool GetNextRecord(std::uint16_t& index, DBRecord** record) const;

    bool GetTypeByID(const UID& uid, DBRecord** record) const;
    bool GetCategoryByID(const UID& uid, DBRecord** record) const;
    bool GetTypeByName(const char* name, DBRecord** record);
    bool GetCategoryByName(const char* name, DBRecord** record);
    bool GetRecordByPalmUID(std::uint32_t id, DBRecord** record) const;
    std::uint16_t GetRecordIndex(const DBRecord* record) const;
    bool TypeIsEmpty(const UID& uid) const;
    bool CategoryIsEmpty(const UID& uid) const;

    DBRecord* SetRecordCategory(DBRecord* record, const UID& uid);
    DBRecord* SetRecordType(DBRecord* record, const UID& uid);
    bool MoveRecordsByCategory(const UID& from, const UID& to);
    bool MoveRecordsByType(const UID& from, const UID& to);

    // Compares a new type (a readable block) with the stored old one.
    void DetermineChanges(RecordBlock& block, DBRecord* oldType, bool* iconChanged, std::uint16_t* maskBits,
                          std::uint16_t* nameBits);
    // Carries a stored, changed type into its data records. `oldTypeCopy` is
    // a readable copy of the type taken before the new type was stored.
    void PropagateTypeData(DBRecord* type, bool iconChanged, std::uint16_t maskBits, std::uint16_t nameBits,
                           const RecordBlock* oldTypeCopy);

private:
    struct MapEntry {
        DBRecord* record = nullptr;
        std::unique_ptr<RecordBlock> block; // null: the record lies in the image
    };

    void Clear();
    // Converts an image of version 6, 7 or 8 into a version-9 image;
    // `fromVersion` is the version converted (0 for none).
    int AutoUpgradeDB(DBImage& image, std::uint8_t* fromVersion) const;
    int FinishAutoUpgradeDB();
    void LoadExternalIcons();
    int BuildMap(DBImage& image, bool nativeOrder, std::vector<MapEntry>& map) const;
    void RebuildIndex();
    bool AppendEntry(std::unique_ptr<RecordBlock> block);
    bool CribDecryptsWith(const BLOWFISH_CTX& schedule) const;
    void CloseFd();
    int CreateNewFile();
    int WriteAndExchange(const DBImage& image, int* newFd);
    // Creates the next free "temp.%d" in the folder exclusively; a DB result code.
    int CreateTempFile(int dirFd, std::string& temp, int* fd);
    void SetKey(const BLOWFISH_CTX& schedule);
    bool MatchingTypeUID(const DBRecord* record, const UID& wanted) const;
    bool MatchingCategoryUID(const DBRecord* record, const UID& wanted) const;
    bool FindByName(std::uint8_t kind, const char* name, DBRecord** record);
    bool FindLiveByUID(std::uint8_t kind, const std::uint8_t* uid, DBRecord** record) const;
    const std::vector<std::uint16_t>& KindCache() const;
    static bool UID_IsNilBytes(const UID& uid);
    template <typename Pred> bool FindNext(std::uint16_t& index, DBRecord** record, Pred pred) const;

    std::string mPath;
    std::string mIconDatabasePath;
    OpenMode mMode;
    RecordFileIO* mIO;
    int mFd = -1;
    // Why the constructor could not create the missing file (0 when it did or had none to create).
    int mCreateError = 0;
    DBImage mImage;
    std::vector<MapEntry> mMap;
    // Indexes of records in separate blocks; records in the image by position.
    std::unordered_map<const DBRecord*, std::uint16_t> mIndexOf;
    std::vector<const DBRecord*> mImageRecords; // ascending; entry i was map entry i
    // Map indexes of the types and categories, for the UID lookups.
    mutable std::vector<std::uint16_t> mKindCache;
    mutable bool mKindCacheValid = false;
    // Unique IDs in use (and handed out), built on the first request for a new one.
    mutable std::unordered_set<std::uint32_t> mUsedIDs;
    mutable bool mUsedIDsValid = false;
    bool mPurge = false;
    bool mAppInfoChanged = false;
    bool mReEncrypted = false;
    bool mForceSave = false;
    bool mNativeOrder = true;
    std::uint16_t mPendingUpgrade = 0;
    DateFieldConverter mDateConverter;
    std::unique_ptr<CIconResourceList> mIconList;
    SecureUniquePtr<BLOWFISH_CTX> mKey;
    RecordFileLock mLock;
    bool mHaveKey = false;
    bool mKeyValid = false;
};

// Holds a record readable for as long as it lives and returns it to stored
// form on every exit path, so decrypted text never stays in the image.
class ReadableRecord {
public:
    ReadableRecord(CKevrolinDatabase& db, DBRecord* record)
        : mDb(db), mRecord(record), mData(record ? db.LockRecord(record) : nullptr) {}
    ~ReadableRecord() {
        if (mRecord)
            mDb.UnlockRecord(mRecord);
    }
    ReadableRecord(const ReadableRecord&) = delete;
    ReadableRecord& operator=(const ReadableRecord&) = delete;
    std::uint8_t* Data() const { return mData; }
    const char* Text() const { return reinterpret_cast<const char*>(mData); }
    DBRecord* Record() const { return mRecord; }

private:
    CKevrolinDatabase& mDb;
    DBRecord* mRecord;
    std::uint8_t* mData;
};

} // namespace kv
