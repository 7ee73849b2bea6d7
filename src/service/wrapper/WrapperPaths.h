#pragma once
// Paths and preferences: the users' list and per-user settings, the data and
// backup locations of every user, and the install on a removable disk.
#include "service/wrapper/WrapperCore.h"

#include <QColor>
#include <QRect>

namespace kv {

// Sort column ("3" is Field 1) and direction of the record lists, stored as
// the dictionary {"key", "ascending"}.
struct SortDescriptor {
    QString key = QStringLiteral("3");
    bool ascending = true;
    bool operator==(const SortDescriptor&) const = default;
};

class WrapperPaths : public WrapperCore {
public:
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
    static constexpr char kMainWindowFrame[] = "MainWindowFrame";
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
    // The main window's place and size (x, y, width, height); a null rect when none is kept.
    int setMainWindowFrame(const QRect& frame);
    QRect mainWindowFrame() const;
    int setAutoLock(bool enabled, int inactiveMinutes);
    bool autoLockEnabledWithInactiveTime(int* inactiveMinutes, int* returnCode = nullptr) const;
    int getLockTime() const;
    int setAutoSubmit(bool enabled);
    bool autoSubmitWithReturnCode(int* returnCode = nullptr) const;
    int setRecentSearchArray(const QStringList& searches);
    QStringList recentSearchHistory(int* returnCode = nullptr) const;
    int setAutoBackup(bool enabled, int days);
    bool autoBackupEnabled() const;
    int backupRepetitionDays() const;
    bool shouldSendBackupData();
    // Whether a backup is due, without storing anything; the time of a sent
    // backup is stored by backupDataSent once the mail service took it.
    bool backupDataIsDue() const;
    int backupDataSent();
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
    // Archive or erase every user's data folder and backups. A data folder
    // given as a symbolic link is followed to the folder it names. False when
    // anything stayed; *left then says what and why.
    bool moveAllUserData(QStringList* left = nullptr);
    bool deleteAllUserData(QStringList* left = nullptr);

    // Install on a removable disk: the executable, its resources, the
    // preferences with only the current user, and that user's data and backups.
    static InstallSource runningInstallSource();
    static constexpr char kPortableResourceFolder[] = "kevrolin-resources";
    void setInstallSource(InstallSource source);
    // 0, or 7 when a step failed (the later steps still ran).
    int installKevrolinToRemovableDisk(const QString& destination);

protected:
    using WrapperCore::WrapperCore;

    int currentUserIndex() const;
    QVariantMap* mutableUser(const QString& name);
    QVariantMap* mutableCurrentUser();
    QVariant currentUserValue(const char* key, int* returnCode) const;
    int setCurrentUserValue(const char* key, const QVariant& value);
    int setUserValue(const QString& userName, const char* key, const QVariant& value);
    int saveResult();
    void migrateUser(QVariantMap& user, bool* rewrite) const;
    void adoptStoredEntry(const QVariant& entry);
    QString resolvedLocation(const QVariantMap& user, const char* key) const;
    // The user's data or backup folder (by kDataBaseLocation or kBackupLocation);
    // empty when it cannot be named.
    QString userFolderPath(const QVariantMap& user, const char* locationKey) const;
    int moveCurrentUserFolder(const QString& oldFolder, const QString& newLocationTemplate, const char* key,
                              QString* error);
    // One data or backup folder erased or moved to `destination`; a symbolic
    // link is followed. True also when there is nothing; else *left is told.
    static bool eraseDataFolder(const QString& folder, QStringList* left);
    // A folder an archive moved, so that a later step that fails can put it back.
    struct MovedFolder {
        QString from, to;
        QString link, linkTarget; // the symbolic link that named `from`, removed after the move
    };
    bool archiveDataFolder(const QString& folder, const QString& destination, QStringList* left,
                           std::vector<MovedFolder>* moved = nullptr);
    // Moves the folders back, last first; false (and *left says where each stayed) when one cannot go back.
    bool moveFoldersBack(std::vector<MovedFolder>& moved, QStringList* left);
};

// Location templates and their resolution.
QString getDefaultDatabaseLocation(const MVUserDefaults& defaults);
QString getDefaultDatabaseBackupLocation(const MVUserDefaults& defaults);
QString stringByAddingBasePath(const QString& locationTemplate, const MVUserDefaults& defaults);
QString getDefaultDatabaseLocation();
QString getDefaultDatabaseBackupLocation();
QString stringByAddingBasePath(const QString& locationTemplate);

} // namespace kv
