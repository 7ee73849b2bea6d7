#pragma once
// The merge engine: one object per merge of the user's record file (the
// current side) with another database (the remote side): a phone's handheld
// database, a BlackBerry or Windows Phone exchange file, or another desktop
// record file. It holds both sides, applies the merge rules to the two
// snapshots, counts progress, and lists the attachment files the driver then
// copies and deletes.
#include "sync/SyncServerSettings.h"
#include "sync/SyncSnapshot.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace kv {

class EventLogSink;
class KVLDataBase;
class KevrolinDataBaseWrapper;
class RecordFileIO;
class StagedRecordSet;
class SyncDeviceDatabase;

class KevrolinDataBaseSync {
public:
    // Sync modes.
    static constexpr int kModeCurrentToRemote = 0;
    static constexpr int kModeRemoteToCurrent = 1;
    static constexpr int kModeTwoWay = 2;
    // Conflict rules.
    static constexpr int kCurrentWins = 0;
    static constexpr int kRemoteWins = 1;
    static constexpr int kLatestWins = 2;
    // Merge result codes.
    static constexpr int kSyncSuccess = 0;
    static constexpr int kSyncWrongPassword = 4;
    static constexpr int kSyncNotCreated = 7;
    static constexpr int kSyncFailure = 8;
    static constexpr int kSyncPasswordRefused = 9;
    static constexpr int kSyncDoneOverwritten = 10;
    static constexpr int kNotFound = SyncMatchIndex::kNotFound;

    // Progress dictionary.
    static constexpr char kPercentageCompletion[] = "PercentageCompleted";

    // `shared` is the application's service: the current side of a
    // desktop-file merge, and the holder of the results array. Without one
    // the results stay in the engine.
    explicit KevrolinDataBaseSync(KevrolinDataBaseWrapper* shared = nullptr);
    ~KevrolinDataBaseSync();
    KevrolinDataBaseSync(const KevrolinDataBaseSync&) = delete;
    KevrolinDataBaseSync& operator=(const KevrolinDataBaseSync&) = delete;

    // ---- Sides ----
    KevrolinDataBaseWrapper* currentDataBase() const { return mCurrent; }
    void setCurrentDataBase(KevrolinDataBaseWrapper* service) { mCurrent = service; }
    KevrolinDataBaseWrapper* remoteDataBase() const { return mRemote.get(); }
    void setRemoteDataBase(std::unique_ptr<KevrolinDataBaseWrapper> service);
    SyncDeviceDatabase* remoteiPhoneDataBase() const { return mIPhoneDevice.get(); }
    void setRemoteiPhoneDataBase(std::unique_ptr<SyncDeviceDatabase> device);
    SyncDeviceDatabase* remoteBlackBerryDataBase() const { return mBlackBerryDevice.get(); }
    void setRemoteBlackBerryDataBase(std::unique_ptr<SyncDeviceDatabase> device);
    bool mIsiPhoneSync() const { return mPhoneSync; }
    void setMIsiPhoneSync(bool value) { mPhoneSync = value; }
    bool mIsBlackBerrySync() const { return mBlackBerrySync; }
    void setMIsBlackBerrySync(bool value) { mBlackBerrySync = value; }
    bool mPasswordMatched() const { return mPasswordMatch; }
    void setMPasswordMatched(bool value) { mPasswordMatch = value; }

    // ---- Progress ----
    using ProgressReporter = std::function<void(const QVariantMap& progress)>;
    // Called on the merge's thread; the receiver passes it on to its own.
    void setMProgressReporter(ProgressReporter reporter) { mReporter = std::move(reporter); }
    const QVariantMap& mProgressReporterUserInfo() const { return mUserInfo; }
    void setMProgressReporterUserInfo(const QVariantMap& info) { mUserInfo = info; }
    int mProgress() const { return mTotal; }
    void setMProgress(int total) { mTotal = total; }
    double mnoofRecordsProcessed() const { return mProcessed; }
    void setMnoofRecordsProcessed(double value) { mProcessed = value; }
    // One step: reports min(99.5, 100 x processed / total) per cent (100 for a
    // total of 0), then counts the step.
    void calProgressIndicator();

    // ---- Seams ----
    // Events of the merge (records removed, conflicts decided without the user).
    void setEventLog(EventLogSink* log) { mEventLog = log; }
    // Seconds since 1970, for the categories the phone family re-stamps.
    void setClock(std::function<double()> clock) { mClock = std::move(clock); }
    // The lists of record IDs the two-way record merge reads beside the
    // snapshots. Unset: the current service's, and the device database's or
    // the other file's.
    struct RecordLists {
        std::function<QList<quint32>()> currentDeleted;
        std::function<QList<quint32>()> currentEdited;
        std::function<QList<quint32>()> remoteDeleted;
    };
    void setRecordLists(RecordLists lists) { mLists = std::move(lists); }
    // The file operations used to write both record files (tests make a step
    // fail); null: the system's.
    void setRecordFileIO(RecordFileIO* io) { mFileIO = io; }
    // Tests: told each step of a commit (0: the first journal written, 1: all
    // journals, then one per file or folder put in place).
    void setCommitStepHook(std::function<void(int step)> hook) { mCommitStepHook = std::move(hook); }

    // ---- Attachment bookkeeping and results ----
    QList<quint32> requiredAttachmentInSrc;
    QList<quint32> attachmentsToBeDeletedInSrc;
    QList<quint32> requiredAttachmentInDest;
    QList<quint32> attachmentsToBeDeletedInRemote;
    void clearAttachmentLists();
    // ["added", "deleted", "modified"] of the last two-way record merge.
    const QStringList& mSyncResultsArray() const { return mResults; }

    // ---- Merge rules ----
    int syncDictionaryForIPhone(SyncSnapshot& current, SyncSnapshot& remote, int mode, int conflict);
    int syncDictionaryForBB(SyncSnapshot& current, SyncSnapshot& remote, int mode, int conflict);
    void deleteDeletedCategories();
    void deleteDeletedTypes();
    int compareRecordHolders(SyncItemList& target, const SyncItemList& source, int conflict);
    int compareRecords(SyncItemList& target, const SyncItemList& source, int conflict);
    int compareCategoriesForIPhoneWhileSync(SyncItemList& current, const SyncItemList& remote);
    int compareCategoriesForBBWhileSync(SyncItemList& current, const SyncItemList& remote);
    int compareTypesForIPhoneWhileSync(SyncItemList& current, const SyncItemList& remote);
    int compareTypesForBBWhileSync(SyncItemList& current, const SyncItemList& remote);
    int compareRecordsWithTimeStampForIPhoneWhileSync(SyncItemList& current, const SyncItemList& remote,
                                                      int conflict, SyncItemList& resultRemoteRecords);
    int compareRecordsWithTimeStampForBBWhileSync(SyncItemList& current, const SyncItemList& remote,
                                                  int conflict, SyncItemList& resultRemoteRecords);
    // Position in `search` of the first item with the same "UID" (or
    // "RecordUniqueID") as list[index]; kNotFound when none.
    static int findMatching(const SyncItemList& list, int index, const SyncItemList& search);
    static int findMatchingRecord(const SyncItemList& list, int index, const SyncItemList& search);
    // 0 when both "UID" texts are present and equal, else 1.
    static int compareType(const QVariantMap& a, const QVariantMap& b);
    static int compareCategory(const QVariantMap& a, const QVariantMap& b);
    // Marks the record's attachment as held by the file of its own ID ("DUPRecID").
    static void duplicaeAttachment(SyncItem& record);

    // ---- Desktop-file driver ----
    // Merges the record file the row names into the current user's open file:
    // 0, 4 for a missing or wrong password, 7 when a file could not be
    // written, 8 when the other file cannot be read or the backup failed.
    // Nothing is written unless both sides could be built; a failure after
    // that leaves both files and both "Files" folders as they were.
    int syncdataBase(const QVariantMap& settings);
    // Why the last desktop-file merge failed, for the user.
    const QString& lastError() const { return mLastError; }

    // ---- BlackBerry and Windows Phone driver ----
    // Tells the server of the running sync which attachment files to fetch
    // from the device and to send to it (record IDs), and the folder of both.
    using AttachmentHandOver = std::function<void(const QList<quint32>& fromDevice, const QList<quint32>& toDevice,
                                                  const QString& folder)>;
    void setAttachmentHandOver(AttachmentHandOver handOver) { mAttachmentHandOver = std::move(handOver); }
    // Merges the exchange file received into the phone sync environment's
    // working folder with the record file of the device's user (created
    // when new; the exchange file names him): 0 and the user's name; 10 and
    // the name when an existing user's file was overwritten (mode 1); 8 when
    // the file cannot be read or a side cannot be written; 9 for a password
    // that does not fit or a cancelled panel. Nothing is written before every
    // password check passed; the backup is taken first.
    int syncWithBlackBerryDatabase(int mode, int conflict, QString* outNewUserName);

    // ---- Phone driver ----
    // Where a phone merge finds and leaves its files, and what it asks of the application.
    struct PhoneSyncEnvironment {
        QString workingFolder;  // the received handheld database ("KevrolinDataBase.db")
        QString exchangeFolder; // attachment files from and to the phone
        QString backupFolder;   // private: the record file and its attachments before the merge
        SyncDeviceKind kind = SyncDeviceKind::IPhone;
        std::function<QString()> masterPassword;   // of the unlocked current user
        std::function<bool()> showPasswordPanel;   // false: cancelled; OK stored the sync password
        std::function<void()> showOlderVersionMessage;       // a whole database of an earlier version
        std::function<void()> showUnreadableDatabaseMessage; // any other file that could not be read
    };
    void setPhoneSyncEnvironment(PhoneSyncEnvironment environment) { mPhoneEnv = std::move(environment); }
    // Merges the received handheld database with the record file of the
    // phone's user (created when new): 0 and the user's name, 8 when the
    // database cannot be used or a side cannot be written, 9 for a password
    // that does not fit or a cancelled panel. Nothing is written before every
    // password check passed; the backup is taken first.
    int syncwithIphoneDatabase(int mode, int conflict, QString* outNewUserName);
    bool showPasswordPanel();
    bool verifyTheUserAndPassword();
    // The record file and its "Files" folder into the backup folder.
    bool backUpDatabase();
    // Puts the backup back (a user created by this sync goes); nothing without a backup.
    bool reStoreDatabase();
    QList<quint32> recordsContainingAttachments() const;
    bool copyDesktopAttachmentsiPhoneTo(bool skip);
    // Starts the rebuild of the device user's "Files" folder as a copy of the received one.
    bool copyiPhoneAttachmentsToDesktop(bool skip);
    bool exchnageAttachments();
    // The device user's record file and "Files" folder as the merge rebuilt
    // them, put in place together (one journalled step). The phone driver
    // does it itself; after a BlackBerry or Windows Phone merge the device's
    // attachment files come first, so the server's end does it. 0, or 7 when
    // they could not be put in place (nothing changed then).
    int commitDesktopSide();
    bool desktopSideStaged() const { return mStagedSet != nullptr; }
    bool isVirginSync() const { return mUserStatus == 1; }
    int mStatus() const { return mUserStatus; }
    const QString& miPhoneUserName() const { return mPhoneUser; }
    bool mISBackupDone() const { return mBackupDone; }

private:
    enum class Family { IPhone, BlackBerry };
    int syncDictionary(Family family, SyncSnapshot& current, SyncSnapshot& remote, int mode, int conflict);
    int compareHoldersWhileSync(Family family, bool categories, SyncItemList& current,
                                const SyncItemList& remote);
    int compareRecordsWhileSync(Family family, SyncItemList& current, const SyncItemList& remote, int conflict,
                                SyncItemList& result);
    SyncDeviceDatabase* device(Family family) const;
    SyncDeviceDatabase* activeDevice() const;
    void deleteDeleted(bool categories);
    void logEvent(const QString& description) const;
    // An item's "Field 1" for the event log, masked as its type says.
    QString describe(const QVariantMap& item) const;
    double now() const;
    // The device's user as the current side (steps both device drivers share).
    int openDeviceUser(const QString& name, int* mode);
    // The rebuild of the device user's record file and "Files" (a copy of
    // `filesSource`, else of his own); the folder the merge changes then.
    bool stageDesktopSide(const QString& filesSource);
    QString desktopAttachmentFolder() const;
    void discardDesktopSide();
    // The backup put back as one step.
    bool restoreBackup(const QString& record, QString* error);
    int prepareDesktopSide(const QString& password, bool desktopHasPassword, int mode);
    int blackBerryDriver(int mode, int conflict);
    AttachmentHandOver mAttachmentHandOver;

    KevrolinDataBaseWrapper* mShared = nullptr;
    KevrolinDataBaseWrapper* mCurrent = nullptr;
    std::unique_ptr<KevrolinDataBaseWrapper> mRemote;
    std::unique_ptr<KevrolinDataBaseWrapper> mOwnedCurrent; // the phone user's file when not the current user's
    std::unique_ptr<KVLDataBase> mHandheld;                  // goes after the device that wraps it
    std::unique_ptr<SyncDeviceDatabase> mIPhoneDevice;
    std::unique_ptr<SyncDeviceDatabase> mBlackBerryDevice;
    bool mPhoneSync = false;
    bool mBlackBerrySync = false;
    bool mPasswordMatch = false;

    ProgressReporter mReporter;
    QVariantMap mUserInfo;
    int mTotal = 0;
    double mProcessed = 0;

    EventLogSink* mEventLog = nullptr;
    std::function<double()> mClock;
    RecordLists mLists;
    RecordFileIO* mFileIO = nullptr;
    std::function<void(int)> mCommitStepHook;
    QStringList mResults;
    QString mLastError;
    const SyncItemList* mLogTypes = nullptr; // the current side's types while records are merged

    PhoneSyncEnvironment mPhoneEnv;
    int mUserStatus = 0;
    QString mPhoneUser;
    QString mRecordPath; // the phone user's record file
    bool mCurrentUserisiPhoneUser = false;
    bool mBackupDone = false;
    bool mBackupHadFiles = false;
    QString passToRestore;
    bool mDesktopSideCommitted = false;
    // Goes before the service objects it works on.
    std::unique_ptr<StagedRecordSet> mStagedSet;
    int phoneDriver(int mode, int conflict);
    void tellUnreadableHandheld(const QString& problem);
};

} // namespace kv
