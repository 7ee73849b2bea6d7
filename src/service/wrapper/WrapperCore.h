#pragma once
// The database service's state and the low-level helpers every part of it
// uses. The service is one object, KevrolinDataBaseWrapper, built as a chain
// of parts (WrapperCore <- WrapperPaths <- WrapperUsers <- WrapperRecordFile
// <- WrapperRecords <- WrapperTypes <- WrapperAttachments <- WrapperExchange
// <- WrapperBackup <- WrapperSyncSupport): each header holds one part, so a
// caller may include only the part it uses.
#include "platform/FolderTransfer.h"
#include "service/ItemStore.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kv {

class KevrolinDataBaseWrapper;
class MVUserDefaults;
class CKevrolinDatabase;
class EventLogSink;
class SampleRecordsImporter;
class RecordSearch;
class SmartLists;
class KVIconStore;

class WrapperCore {
public:
    // Result codes.
    static constexpr int kSuccess = 0;
    static constexpr int kNameExists = 1;
    static constexpr int kNoSuchUser = 2;
    static constexpr int kBadArgument = 3;
    static constexpr int kNotCreated = 7; // also: the preferences or a folder could not be written or moved
    // The record file was opened read-only (another Kevrolin holds it, or it cannot be
    // written): what would write beside it for this session (a backup) is refused.
    static constexpr int kRecordFileReadOnly = 11;

    // Read-write serves the application; read-only serves the browser bundle:
    // it never creates or writes a record file, closes the file after every
    // read, and posts no notices.
    enum class Mode { ReadWrite, ReadOnly };
    // Why a record file was opened read-only by a read-write service: another
    // writer (another Kevrolin) holds it, or the file or its folder cannot be written.
    enum class RecordFileAccess { Writable, HeldByAnotherWriter, NotWritable };

    // What the users, password and install parts need of the open record file
    // and of the application.
    struct UserServiceHooks {
        // Sets the open record file's password (empty: none), saves the file and
        // posts "DefaultUserChanged"; false when it could not be stored.
        std::function<bool(const QString& password)> storePassword;
        // Whether the open record file has a password / whether a password opens
        // it (keeping the key in use). Unset: the current user's file on disk answers.
        std::function<bool()> openFileHasPassword;
        std::function<bool(const QString& password)> openFilePasswordMatches;
        // Saves the open record file (before it is copied to a removable disk).
        std::function<bool()> saveToDataBase;
        // The current user's data folder was renamed; the open file now lies here.
        std::function<void(const QString& newRecordFilePath)> currentRecordFileMoved;
        // The application's copy of the unlocked master password.
        std::function<void(const QString& password)> setMPassword;
        // An informational alert with the default button only.
        std::function<void(const QString& title, const QString& message)> alert;
    };

    // Install on a removable disk: where the running executable and its resources are.
    struct InstallSource {
        QString executablePath;
        QString resourceFolder; // empty: none
    };

    MVUserDefaults& userDefaults() const { return *mDefaults; }

    // Seams. The notice poster defaults to the D-Bus session bus; the clock to
    // the system clock; the user-switch handler (opening the new current user's
    // record file) and the plain-hint converter are set by the record-file and
    // password parts of the service.
    void setNoticePoster(std::function<void(const QString& notice)> poster);
    void setClock(std::function<QDateTime()> clock);
    void setUserSwitchHandler(std::function<void(const QString& userName)> handler);
    void setPlainHintConverter(std::function<QVariantMap(const QString& plainHint)> converter);
    void setFileOperations(FileOperations operations);
    // Notices that carry values ("KVRLDBRecordDeleted" carries the list index).
    // Setting the one-argument poster above replaces this one too.
    void setNoticePosterWithArguments(
        std::function<void(const QString& notice, const QVariantList& arguments)> poster);
    void setEventLog(EventLogSink* log) { mEventLog = log; }
    void setSampleRecordsImporter(SampleRecordsImporter* importer) { mSampleImporter = importer; }

    // Read-only: the browser bundle's service, or a record file this process
    // could only open for reading (see recordFileAccess()).
    bool isReadOnly() const {
        return mMode == Mode::ReadOnly || mRecordFileAccess != RecordFileAccess::Writable;
    }

    WrapperCore(const WrapperCore&) = delete;
    WrapperCore& operator=(const WrapperCore&) = delete;

protected:
    // `defaults` null: the process's store.
    WrapperCore(MVUserDefaults* defaults, Mode mode);
    ~WrapperCore();

    // The whole service, for a part that calls a part above it in the chain
    // (defined in KevrolinDataBaseWrapper.h).
    inline KevrolinDataBaseWrapper& wrapper();
    inline const KevrolinDataBaseWrapper& wrapper() const;

    void postNotice(const QString& notice);
    void postNotice(const QString& notice, const QVariantList& arguments);
    QDateTime now() const;
    void logEvent(const QString& event, const QString& description);

    struct StagedAttachment {
        quint32 uniqueID = 0;
        QString passKey;
    };
    QList<StagedAttachment> mStagedAttachments;
    // Attachment files are settled once per opened file, against what it holds
    // on disk; a reload of the lists in the middle of an operation must not.
    bool mAttachmentsRecovered = false;
    QList<quint32> mAttachmentsToDelete;

    MVUserDefaults* mDefaults;
    QVariantMap mPreferenceDictionary; // "User_Preference" without "Users"
    QList<QVariantMap> mUsersArray;    // "Users"
    bool mHasPreferenceDictionary = false;

    std::function<void(const QString&, const QVariantList&)> mNoticePoster;
    std::function<QDateTime()> mClock;
    std::function<void(const QString&)> mUserSwitchHandler;
    std::function<QVariantMap(const QString&)> mPlainHintConverter;
    FileOperations mFileOperations;

    Mode mMode;
    RecordFileAccess mRecordFileAccess = RecordFileAccess::Writable;
    int mRecordFileLoadError = 0;
    QString mUnreadableRecordFile;
    QString mMissingRecordFile;
    QString mDamagedRecordFileKeptAs;
    QVariantList mcategories;
    QVariantList mtypes;
    ItemStore mitems;
    std::unique_ptr<CKevrolinDatabase> mdataBase;
    std::vector<quint16> mrecordIndexes; // ascending; one per item
    QStringList mSyncResults;
    bool mBlackBerrySync = false;
    bool mDisplaySyncResult = false;
    QString mBlackBerryUser;
    bool mInstallSamples = false;
    EventLogSink* mEventLog = nullptr;
    SampleRecordsImporter* mSampleImporter = nullptr;
    QString mDefaultContentPath;
    std::unique_ptr<RecordSearch> mSearch;
    class UserSmartListStore;
    std::unique_ptr<UserSmartListStore> mSmartListStore;
    std::unique_ptr<SmartLists> mSmartLists;
    QString mAttachmentError;
    QStringList mAttachmentFilesLeft;

    UserServiceHooks mHooks;
    std::optional<InstallSource> mInstallSource;
    QVariantMap mReminderEvents;
    bool mAddingMergedUsers = false;

    std::function<void(int)> mRetryWait;

    std::shared_ptr<KVIconStore> mIconStore;
    QStringList mSkippedAttachments;
    QStringList mMissingAttachments;
};

} // namespace kv
