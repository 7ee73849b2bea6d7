#pragma once
#include "platform/FolderTransfer.h"

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <functional>

namespace kv {

class MVUserDefaults;

// Sort column ("3" is Field 1) and direction of the record lists, stored as
// the dictionary {"key", "ascending"}.
struct SortDescriptor {
    QString key = QStringLiteral("3");
    bool ascending = true;
    bool operator==(const SortDescriptor&) const = default;
};

// The database service. This header holds what the users, per-user
// preferences and data-location feature groups need; the record-file part of
// the service adds its own members.
class KevrolinDataBaseWrapper {
public:
    // Result codes.
    static constexpr int kSuccess = 0;
    static constexpr int kNameExists = 1;
    static constexpr int kNoSuchUser = 2;
    static constexpr int kBadArgument = 3;
    static constexpr int kNotCreated = 7; // also: the preferences or a folder could not be written or moved

    // Per-user keys.
    static constexpr char kUserName[] = "UserName";
    static constexpr char kAutoLock[] = "AutoLock";
    static constexpr char kLockTime[] = "LockTime";
    static constexpr char kSafariPlugInLockTime[] = "SafariPlugInLockTime";
    static constexpr char kAutoSubmit[] = "AutoSubmit";
    static constexpr char kSafariPlugInAutoSubmit[] = "SafariPlugInAutoSubmit";
    static constexpr char kFont[] = "Font";
    static constexpr char kColor[] = "Color";
    static constexpr char kColumnListInView[] = "ColumnListInView";
    static constexpr char kDataBaseLocation[] = "DataBaseLocation";
    static constexpr char kBackupLocation[] = "BackupLocation";
    static constexpr char kColumnDescriptor[] = "ColumnDescriptor";
    static constexpr char kPasswordGeneratorFlags[] = "passwordGeneratorFlags";
    static constexpr char kNumberOfAttempts[] = "Number of attempts";
    static constexpr char kBackUpID[] = "BackUpID";
    static constexpr char kBackUpData[] = "BackUpData";
    static constexpr char kBackDataDays[] = "BackDataDays";
    static constexpr char kNextAutoBackUpDate[] = "NextAutoBackUpDate";
    static constexpr char kRecentSearches[] = "RecentSearches";
    static constexpr char kSelectedCategory[] = "SelectedCategory";
    static constexpr char kSelectedType[] = "SelectedType";
    static constexpr char kSelectedCategoryUID[] = "SelectedCategoryUID";
    static constexpr char kSelectedTypeUID[] = "SelectedTypeUID";
    static constexpr char kColumnWidthDetails[] = "ColumnWidthDetails";
    static constexpr char kDataSynchDetails[] = "DataSynchDetails";
    static constexpr char kRecentlyViewedRecords[] = "RecentlyViewedRecords";
    static constexpr char kRecentlyModifiedRecords[] = "RecentlyModifiedRecords";
    static constexpr char kUserPasswordHintDictionary[] = "UserPasswordHintDictionary";
    static constexpr char kPasswordSetUsingPattern[] = "PasswordSetUsingPattern";
    static constexpr char kiPhoneUserID[] = "iPhoneUserID";
    static constexpr char kPalmUserID[] = "PalmUserID";
    static constexpr char kManuallCreatedUser[] = "kManuallCreatedUser";
    static constexpr char kUserPassword[] = "UserPassword";
    static constexpr char kUserPasswordHint[] = "UserPasswordHint";
    // Application-wide keys this part touches.
    static constexpr char kUserPreferenceKey[] = "User_Preference";
    static constexpr char kUsersKey[] = "Users";
    static constexpr char kDefaultUserKey[] = "DefaultUser";
    static constexpr char kFirstRunKey[] = "Kevrolin First Run";
    static constexpr char kDatabaseUpdatedKey[] = "DatabaseUpdated";
    static constexpr char kOldDBUsersKey[] = "kOldDBUsers";
    static constexpr char kDeviceID[] = "device";
    static constexpr char kRemindersFileName[] = "Reminder_EventsID.plist";

    // `defaults` null: the process's store. The object does nothing until
    // User_Preference_Management_Init is called.
    explicit KevrolinDataBaseWrapper(MVUserDefaults* defaults = nullptr);
    ~KevrolinDataBaseWrapper();
    KevrolinDataBaseWrapper(const KevrolinDataBaseWrapper&) = delete;
    KevrolinDataBaseWrapper& operator=(const KevrolinDataBaseWrapper&) = delete;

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

    // ---- Users and per-user preferences ----
    void User_Preference_Management_Init();
    void User_Preference_Management_Dealloc();
    // Writes the users to the store and synchronises it; false when the
    // preference file could not be written.
    bool savePreference();
    QVariantMap createDefaultUserDictionary() const;
    QString getDefaultUser();
    int setCurrentUser(const QString& name);
    int indexOfUser(const QString& name) const;
    QStringList getUsers() const;
    QStringList getUsersForEditing() const;
    static int sortUsersArray(const QString& a, const QString& b);
    void resetCurrentUser();

    // Whether a name may be given to a new user (or as a new name): 0, 1 when a
    // user has it in any letter case, 3 when it cannot name a folder.
    int checkNewUserName(const QString& name, const QString& exceptUser = QString()) const;

    // The user's settings as held (null for an unknown user); for reading.
    const QVariantMap* userDictionary(const QString& name) const;
    const QList<QVariantMap>& users() const { return mUsersArray; }
    bool hasPreferenceDictionary() const { return mHasPreferenceDictionary; }

    int setFont(const QString& fontDescription); // QFont::toString form
    QString font(int* returnCode = nullptr) const;
    int setColor(const QColor& color); // stored as "#AARRGGBB"
    QColor color(int* returnCode = nullptr) const;
    int setAutoLock(bool enabled, int inactiveMinutes);
    bool autoLockEnabledWithInactiveTime(int* inactiveMinutes, int* returnCode = nullptr) const;
    int getLockTime() const;
    int setAutoSubmit(bool enabled);
    bool autoSubmitWithReturnCode(int* returnCode = nullptr) const;
    int setRecentSearchArray(const QStringList& searches);
    QStringList recentSearchHistory(int* returnCode = nullptr) const;
    int setAutoBackup(bool enabled, int days);
    bool autoBackupEnabled() const;
    int backupRepeatationDays() const;
    bool shouldSendBackupData();
    int setShowColumnsInListView(quint16 columns, const QString& typeName);
    quint16 showColumnsInListViewReturnCode(int* returnCode, const QString& typeName) const;
    int setPasswordGeneratorFlags(quint8 flags);
    quint8 passwordGeneratorFlags(int* returnCode = nullptr) const;
    int setDatasynchDetails(const QVariant& details);
    QVariant datasynchDetails(int* returnCode = nullptr) const;
    int setColumnWidthDetails(const QVariant& details);
    QVariant columnWidthDetails(int* returnCode = nullptr) const;
    int setSortDescriptor(const SortDescriptor& descriptor);
    SortDescriptor sortDescriptor(int* returnCode = nullptr) const;
    int setSelectedCategory(const QString& name);
    QString selectedCategory(int* returnCode = nullptr) const;
    int setSelectedType(const QString& name);
    QString selectedType(int* returnCode = nullptr) const;
    // The selected filters by UID ("" for all); a null string when none is stored.
    int setSelectedCategoryUID(const QString& uid);
    QString selectedCategoryUID() const;
    int setSelectedTypeUID(const QString& uid);
    QString selectedTypeUID() const;
    int setrecentlyViewedRecordes(const QVariantMap& records, const QString& userName);
    QVariantMap recentlyViewedRecordesforUser(const QString& userName, int* returnCode = nullptr) const;
    int setrecentlyModifiedRecordes(const QVariantMap& records, const QString& userName);
    QVariantMap recentlyModifiedRecordesforUser(const QString& userName, int* returnCode = nullptr) const;

    // The reminders file of the current user's data folder.
    QString remindersPlistFilePath() const;
    void createRemindersPlistFile();

    // ---- Data locations and paths ----
    static QString userNameByRemovingStandaloneKeyFromString(const QString& name);
    // Folder names by kind of user; empty when the name (or phone identifier)
    // cannot safely name one folder.
    static QString userDataFolderName(const QVariantMap& user);
    static QString userBackupFolderName(const QVariantMap& user);

    QString databaseFilePathForUser(const QString& name, int* returnCode = nullptr);
    // The same path without creating anything, for callers that only look.
    QString recordFilePathForUser(const QString& name, int* returnCode = nullptr) const;
    QString backupbaseFilePathForUser(const QString& name, int* returnCode = nullptr);
    QString getBackupFolderNameForUser(const QString& name) const;
    QString databaseBaseLocationofUser(const QString& name) const;
    QString getCurrentUserFilesPath() const;
    QString dataBaseLocation(int* returnCode = nullptr) const;
    QString backupBaseLocation(int* returnCode = nullptr) const;
    int setDataBaseLocation(const QString& path, QString* error = nullptr);
    int setBackUpLocation(const QString& path, QString* error = nullptr);
    int changeDatabaseLocationForAllUsersToPath(const QString& path = QString());
    int changeDatabaseBackupLocationForAllUsersToPath(const QString& path = QString());
    static void createDirectoryRecursivelyAtPath(const QString& path);
    void moveAllUserData();
    void deleteAllUserData();

private:
    int currentUserIndex() const;
    QVariantMap* mutableUser(const QString& name);
    QVariantMap* mutableCurrentUser();
    QVariant currentUserValue(const char* key, int* returnCode) const;
    int setCurrentUserValue(const char* key, const QVariant& value);
    int setUserValue(const QString& userName, const char* key, const QVariant& value);
    int saveResult();
    void postNotice(const QString& notice);
    QDateTime now() const;
    void migrateUser(QVariantMap& user, bool* rewrite) const;
    void adoptStoredEntry(const QVariant& entry);
    QString resolvedLocation(const QVariantMap& user, const char* key) const;
    int moveCurrentUserFolder(const QString& oldFolder, const QString& newLocationTemplate, const char* key,
                              QString* error);

    MVUserDefaults* mDefaults;
    QVariantMap mPreferenceDictionary; // "User_Preference" without "Users"
    QList<QVariantMap> mUsersArray;    // "Users"
    bool mHasPreferenceDictionary = false;

    std::function<void(const QString&)> mNoticePoster;
    std::function<QDateTime()> mClock;
    std::function<void(const QString&)> mUserSwitchHandler;
    std::function<QVariantMap(const QString&)> mPlainHintConverter;
    FileOperations mFileOperations;
};

// Location templates and their resolution.
QString getDeafultDatabaseLocation(const MVUserDefaults& defaults);
QString getDeafultDatabaseBackupLocation(const MVUserDefaults& defaults);
QString stringByAddingBasePath(const QString& locationTemplate, const MVUserDefaults& defaults);
QString getDeafultDatabaseLocation();
QString getDeafultDatabaseBackupLocation();
QString stringByAddingBasePath(const QString& locationTemplate);

} // namespace kv
