// Users and per-user preferences of the database service.
#include "service/KevrolinDataBaseWrapper.h"

#include "service/KVExchangeSupport.h"

#include "platform/DistributedNotice.h"
#include "platform/Localization.h"
#include "platform/PropertyList.h"
#include "service/MVUserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QSet>

#include <algorithm>
#include <cstdio>

namespace kv {

namespace {

using W = KevrolinDataBaseWrapper;

QString key(const char* k) {
    return QLatin1String(k);
}

// Settings a user's name could collide with; the old recent-search entry is
// only taken up under a name that is none of them.
const QSet<QString>& knownSettingKeys() {
    static const QSet<QString> keys = {key(W::kUserName),
                                       key(W::kAutoLock),
                                       key(W::kLockTime),
                                       key(W::kSafariPlugInLockTime),
                                       key(W::kAutoSubmit),
                                       key(W::kSafariPlugInAutoSubmit),
                                       key(W::kFont),
                                       key(W::kColor),
                                       key(W::kColumnListInView),
                                       key(W::kDataBaseLocation),
                                       key(W::kBackupLocation),
                                       key(W::kColumnDescriptor),
                                       key(W::kPasswordGeneratorFlags),
                                       key(W::kNumberOfAttempts),
                                       key(W::kBackUpID),
                                       key(W::kBackUpData),
                                       key(W::kBackDataDays),
                                       key(W::kNextAutoBackUpDate),
                                       key(W::kRecentSearches),
                                       key(W::kSelectedCategory),
                                       key(W::kSelectedType),
                                       key(W::kColumnWidthDetails),
                                       key(W::kDataSynchDetails),
                                       key(W::kRecentlyViewedRecords),
                                       key(W::kRecentlyModifiedRecords),
                                       key(W::kUserPasswordHintDictionary),
                                       key(W::kPasswordSetUsingPattern),
                                       key(W::kiPhoneUserID),
                                       key(W::kPalmUserID),
                                       key(W::kManuallCreatedUser),
                                       key(W::kUserPassword),
                                       key(W::kUserPasswordHint)};
    return keys;
}

bool isListOfStrings(const QVariant& value) {
    if (value.typeId() != QMetaType::QVariantList && value.typeId() != QMetaType::QStringList)
        return false;
    const QVariantList list = value.toList();
    return std::all_of(list.begin(), list.end(),
                       [](const QVariant& v) { return v.typeId() == QMetaType::QString; });
}

QVariantList toVariantList(const QStringList& strings) {
    QVariantList list;
    list.reserve(strings.size());
    for (const QString& s : strings)
        list.append(s);
    return list;
}

// A stored "User_Preference" entry is taken up only when its shape is right.
bool isWellFormedEntry(const QVariant& entry) {
    if (entry.typeId() != QMetaType::QVariantMap)
        return false;
    const QVariantMap map = entry.toMap();
    if (map.contains(key(W::kDefaultUserKey)) &&
        map.value(key(W::kDefaultUserKey)).typeId() != QMetaType::QString)
        return false;
    const QVariant users = map.value(key(W::kUsersKey));
    if (users.typeId() != QMetaType::QVariantList)
        return false;
    for (const QVariant& user : users.toList()) {
        if (user.typeId() != QMetaType::QVariantMap ||
            user.toMap().value(key(W::kUserName)).typeId() != QMetaType::QString)
            return false;
    }
    return true;
}

QString defaultFontDescription() {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return QFontDatabase::systemFont(QFontDatabase::GeneralFont).toString();
    return QStringLiteral("Sans Serif,10,-1,5,400,0,0,0,0,0,0,0,0,0,0,1");
}

} // namespace

// ---- Load and save ----

void WrapperPaths::adoptStoredEntry(const QVariant& entry) {
    QVariantMap map = entry.toMap();
    mUsersArray.clear();
    for (const QVariant& user : map.value(key(kUsersKey)).toList())
        mUsersArray.append(user.toMap());
    map.remove(key(kUsersKey));
    mPreferenceDictionary = map;
    mHasPreferenceDictionary = true;
}

void WrapperPaths::migrateUser(QVariantMap& user, bool* rewrite) const {
    if (user.contains(key(kUserPassword))) {
        // No password is ever kept in the preferences.
        user.insert(key(kUserPassword), QString());
        *rewrite = true;
    }
    if (user.contains(key(kUserPasswordHint)) && mPlainHintConverter) {
        const QVariantMap hint = mPlainHintConverter(user.value(key(kUserPasswordHint)).toString());
        if (!hint.isEmpty()) {
            user.insert(key(kUserPasswordHintDictionary), hint);
            user.remove(key(kUserPasswordHint));
            *rewrite = true; // the plain text leaves the file now, not at some later save
        }
    }
    // Recent searches used to live under the user's own name.
    const QString name = user.value(key(kUserName)).toString();
    if (!name.isEmpty() && !knownSettingKeys().contains(name) && user.contains(name) &&
        isListOfStrings(user.value(name))) {
        if (!user.contains(key(kRecentSearches)))
            user.insert(key(kRecentSearches), user.value(name).toList());
        user.remove(name);
    }
}

void WrapperPaths::User_Preference_Management_Init() {
    if (isReadOnly()) {
        // The browser bundle takes the users as the application left them in
        // the file and writes nothing here: no first run, no migration.
        mDefaults->reload();
        const QVariant stored = mDefaults->valueForKey(key(kUserPreferenceKey));
        if (stored.isValid() && isWellFormedEntry(stored))
            adoptStoredEntry(stored);
        return;
    }
    const QVariant stored = mDefaults->valueForKey(key(kUserPreferenceKey));
    if (stored.isValid() && isWellFormedEntry(stored)) {
        adoptStoredEntry(stored);
        bool rewrite = false;
        for (QVariantMap& user : mUsersArray)
            migrateUser(user, &rewrite);
        if (rewrite)
            savePreference();
    } else {
        if (stored.isValid()) {
            // Keep what could not be understood beside the new users instead of losing it.
            const QString aside = key(kUserPreferenceKey) + QLatin1String(" (unreadable)");
            mDefaults->setObject(stored, aside);
            std::fprintf(stderr, "The stored users could not be read; they were kept under \"%s\"\n",
                         qPrintable(aside));
        }
        // First run.
        const QString location = stringByAddingBasePath(getDefaultDatabaseLocation(*mDefaults), *mDefaults);
        if (QDir::isAbsolutePath(location)) {
            createDirectoryRecursivelyAtPath(location);
            if (QFileInfo(location).isDir()) {
                const QDir folder(location);
                if (!QFileInfo::exists(folder.filePath(localized("Standalone"))))
                    makePrivateFolder(folder.filePath(localized("Stand alone")));
                if (!QFileInfo::exists(folder.filePath(localized("Backup"))))
                    makePrivateFolder(folder.filePath(localized("Backup")));
            }
        }
        QVariantMap first = createDefaultUserDictionary();
        first.insert(key(kUserName), localized("Stand alone"));
        mUsersArray = {first};
        mPreferenceDictionary = {{key(kDefaultUserKey), localized("Stand alone")}};
        mHasPreferenceDictionary = true;
        savePreference();
    }
    // A Palm user is never the current user after a launch.
    const int current = currentUserIndex();
    if (current >= 0 && mUsersArray[current].contains(key(kPalmUserID))) {
        mPreferenceDictionary.insert(key(kDefaultUserKey), localized("Standalone"));
        savePreference();
    }
}

void WrapperPaths::User_Preference_Management_Dealloc() {
    mPreferenceDictionary.clear();
    mUsersArray.clear();
    mHasPreferenceDictionary = false;
}

bool WrapperPaths::savePreference() {
    if (mHasPreferenceDictionary) {
        QVariantMap entry = mPreferenceDictionary;
        QVariantList users;
        users.reserve(mUsersArray.size());
        for (const QVariantMap& user : mUsersArray)
            users.append(user);
        entry.insert(key(kUsersKey), users);
        mDefaults->setObject(entry, key(kUserPreferenceKey));
    } else {
        mDefaults->removeObjectForKey(key(kUserPreferenceKey));
    }
    const bool written = mDefaults->synchronize();
    if (written && mHasPreferenceDictionary) {
        // Take up what other processes changed meanwhile.
        const QVariant merged = mDefaults->valueForKey(key(kUserPreferenceKey));
        if (isWellFormedEntry(merged))
            adoptStoredEntry(merged);
    }
    // The browser bundle never writes the reminders file.
    if (!isReadOnly())
        createRemindersPlistFile();
    return written;
}

int WrapperPaths::saveResult() {
    return savePreference() ? kSuccess : kNotCreated;
}

QVariantMap WrapperPaths::createDefaultUserDictionary() const {
    return {
        {key(kAutoLock), false},
        {key(kLockTime), qlonglong{10}},
        {key(kSafariPlugInLockTime), qlonglong{30}},
        {key(kAutoSubmit), false},
        {key(kSafariPlugInAutoSubmit), false},
        {key(kFont), defaultFontDescription()},
        {key(kColor), QColor::fromRgb(52, 84, 136).name(QColor::HexArgb)},
        {key(kColumnListInView), qlonglong{9223}},
        {key(kDataBaseLocation), getDefaultDatabaseLocation(*mDefaults)},
        {key(kBackupLocation), getDefaultDatabaseBackupLocation(*mDefaults)},
        {key(kColumnDescriptor),
         QVariantMap{{QStringLiteral("key"), QStringLiteral("3")}, {QStringLiteral("ascending"), true}}},
        {key(kPasswordGeneratorFlags), qlonglong{33}},
        {key(kNumberOfAttempts), qlonglong{0}},
    };
}

void WrapperPaths::createRemindersPlistFile() {
    if (!mHasPreferenceDictionary)
        return;
    const QString path = remindersPlistFilePath();
    if (path.isEmpty() || QFileInfo::exists(path) || !QFileInfo(QFileInfo(path).absolutePath()).isDir())
        return;
    PropertyList::writeFile(path, QVariantMap{{QStringLiteral("Key"), QStringLiteral("Value")}});
}

QString WrapperPaths::remindersPlistFilePath() const {
    const QString folder = getCurrentUserFilesPath();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + key(kRemindersFileName);
}

// ---- Users ----

int WrapperPaths::indexOfUser(const QString& name) const {
    for (qsizetype i = 0; i < mUsersArray.size(); ++i)
        if (mUsersArray[i].value(key(kUserName)).toString() == name)
            return static_cast<int>(i);
    return static_cast<int>(mUsersArray.size());
}

int WrapperPaths::currentUserIndex() const {
    if (!mHasPreferenceDictionary)
        return -1;
    const QVariant current = mPreferenceDictionary.value(key(kDefaultUserKey));
    if (current.typeId() != QMetaType::QString)
        return -1;
    const int index = indexOfUser(current.toString());
    return index < mUsersArray.size() ? index : -1;
}

const QVariantMap* WrapperPaths::userDictionary(const QString& name) const {
    const int index = indexOfUser(name);
    return index < mUsersArray.size() ? &mUsersArray[index] : nullptr;
}

QVariantMap* WrapperPaths::mutableUser(const QString& name) {
    const int index = indexOfUser(name);
    return index < mUsersArray.size() ? &mUsersArray[index] : nullptr;
}

QVariantMap* WrapperPaths::mutableCurrentUser() {
    const int index = currentUserIndex();
    return index >= 0 ? &mUsersArray[index] : nullptr;
}

QString WrapperPaths::getDefaultUser() {
    if (!mHasPreferenceDictionary) {
        const QVariant stored = mDefaults->valueInFile(key(kUserPreferenceKey));
        if (!isWellFormedEntry(stored))
            return {};
        adoptStoredEntry(stored);
    }
    return mPreferenceDictionary.value(key(kDefaultUserKey)).toString();
}

int WrapperPaths::setCurrentUser(const QString& name) {
    if (indexOfUser(name) >= mUsersArray.size())
        return kNoSuchUser;
    mPreferenceDictionary.insert(key(kDefaultUserKey), name);
    const int result = saveResult();
    if (mUserSwitchHandler)
        mUserSwitchHandler(name);
    postNotice(QLatin1String(kNoticeDefaultUserChanged));
    return result;
}

int WrapperPaths::sortUsersArray(const QString& a, const QString& b) {
    return QString::compare(a, b, Qt::CaseInsensitive);
}

QStringList WrapperPaths::getUsers() const {
    if (mUsersArray.isEmpty())
        return {};
    QStringList rest;
    for (qsizetype i = 1; i < mUsersArray.size(); ++i)
        if (!mUsersArray[i].contains(key(kPalmUserID)))
            rest.append(mUsersArray[i].value(key(kUserName)).toString());
    std::stable_sort(rest.begin(), rest.end(),
                     [](const QString& a, const QString& b) { return sortUsersArray(a, b) < 0; });
    rest.prepend(mUsersArray.first().value(key(kUserName)).toString());
    return rest;
}

QStringList WrapperPaths::getUsersForEditing() const {
    const QString standalone = localized("Standalone");
    const int current = currentUserIndex();
    QStringList names;
    for (qsizetype i = 0; i < mUsersArray.size(); ++i) {
        const QVariantMap& user = mUsersArray[i];
        const QString name = user.value(key(kUserName)).toString();
        if (i == current || name == standalone)
            continue;
        // Made by hand: the mark, not any setting that happens to contain the word.
        const bool manual =
            user.value(key(kManuallCreatedUser))
                .toString()
                .contains(QLatin1String("manual"), Qt::CaseInsensitive) ||
            user.value(key(kiPhoneUserID)).toString().compare(QLatin1String("manual"), Qt::CaseInsensitive) ==
                0;
        if (manual)
            names.append(name);
    }
    std::stable_sort(names.begin(), names.end(),
                     [](const QString& a, const QString& b) { return sortUsersArray(a, b) < 0; });
    return names;
}

void WrapperPaths::resetCurrentUser() {
    const int current = currentUserIndex();
    if (current >= 0)
        mUsersArray.removeAt(current);
    if (!mUsersArray.isEmpty()) {
        mPreferenceDictionary.insert(key(kDefaultUserKey),
                                     mUsersArray.first().value(key(kUserName)).toString());
    } else {
        mDefaults->setObject(true, key(kFirstRunKey));
        mDefaults->removeObjectForKey(key(kDatabaseUpdatedKey));
        mDefaults->synchronize();
        mPreferenceDictionary.clear();
        mHasPreferenceDictionary = false;
    }
    savePreference();
}

int WrapperPaths::checkNewUserName(const QString& name, const QString& exceptUser) const {
    const QString stripped = userNameByRemovingStandaloneKeyFromString(name);
    if (!isSafePathComponent(name) || !isSafePathComponent(stripped))
        return kBadArgument;
    QVariantMap probe{{key(kUserName), name}};
    if (userDataFolderName(probe).isEmpty() || userBackupFolderName(probe).isEmpty())
        return kBadArgument;
    for (const QVariantMap& user : mUsersArray) {
        const QString existing = user.value(key(kUserName)).toString();
        if (existing == exceptUser)
            continue;
        // Names that differ only in case would share a folder on many disks.
        if (QString::compare(userNameByRemovingStandaloneKeyFromString(existing), stripped,
                             Qt::CaseInsensitive) == 0)
            return kNameExists;
    }
    return kSuccess;
}

// ---- Per-user settings ----

QVariant WrapperPaths::currentUserValue(const char* k, int* returnCode) const {
    const int current = currentUserIndex();
    if (returnCode)
        *returnCode = current >= 0 ? kSuccess : kNoSuchUser;
    return current >= 0 ? mUsersArray[current].value(key(k)) : QVariant();
}

int WrapperPaths::setCurrentUserValue(const char* k, const QVariant& value) {
    QVariantMap* user = mutableCurrentUser();
    if (!user)
        return kNoSuchUser;
    user->insert(key(k), value);
    return saveResult();
}

int WrapperPaths::setUserValue(const QString& userName, const char* k, const QVariant& value) {
    QVariantMap* user = mutableUser(userName);
    if (!user)
        return kNoSuchUser;
    user->insert(key(k), value);
    return saveResult();
}

int WrapperPaths::setFont(const QString& fontDescription) {
    return setCurrentUserValue(kFont, fontDescription);
}

QString WrapperPaths::font(int* returnCode) const {
    const QVariant v = currentUserValue(kFont, returnCode);
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

int WrapperPaths::setColor(const QColor& value) {
    return setCurrentUserValue(kColor, value.name(QColor::HexArgb));
}

QColor WrapperPaths::color(int* returnCode) const {
    const QVariant v = currentUserValue(kColor, returnCode);
    return v.typeId() == QMetaType::QString ? QColor::fromString(v.toString()) : QColor();
}

int WrapperPaths::setMainWindowFrame(const QRect& frame) {
    return setCurrentUserValue(kMainWindowFrame,
                               QVariantList{qlonglong{frame.x()}, qlonglong{frame.y()},
                                            qlonglong{frame.width()}, qlonglong{frame.height()}});
}

QRect WrapperPaths::mainWindowFrame() const {
    const QVariantList v = currentUserValue(kMainWindowFrame, nullptr).toList();
    if (v.size() != 4)
        return {};
    for (const QVariant& n : v)
        if (!n.canConvert<int>())
            return {};
    const QRect frame(v.at(0).toInt(), v.at(1).toInt(), v.at(2).toInt(), v.at(3).toInt());
    return frame.width() > 0 && frame.height() > 0 ? frame : QRect();
}

int WrapperPaths::setAutoLock(bool enabled, int inactiveMinutes) {
    QVariantMap* user = mutableCurrentUser();
    if (!user)
        return kNoSuchUser;
    user->insert(key(kAutoLock), enabled);
    user->insert(key(kLockTime), qlonglong{inactiveMinutes});
    return saveResult();
}

bool WrapperPaths::autoLockEnabledWithInactiveTime(int* inactiveMinutes, int* returnCode) const {
    const int current = currentUserIndex();
    if (returnCode)
        *returnCode = current >= 0 ? kSuccess : kNoSuchUser;
    if (current < 0) {
        if (inactiveMinutes)
            *inactiveMinutes = 0;
        return false;
    }
    if (inactiveMinutes)
        *inactiveMinutes = mUsersArray[current].value(key(kLockTime)).toInt();
    return mUsersArray[current].value(key(kAutoLock)).toBool();
}

int WrapperPaths::getLockTime() const {
    return currentUserValue(kLockTime, nullptr).toInt();
}

int WrapperPaths::setAutoSubmit(bool enabled) {
    return setCurrentUserValue(kAutoSubmit, enabled);
}

bool WrapperPaths::autoSubmitWithReturnCode(int* returnCode) const {
    return currentUserValue(kAutoSubmit, returnCode).toBool();
}

int WrapperPaths::setRecentSearchArray(const QStringList& searches) {
    return setCurrentUserValue(kRecentSearches, toVariantList(searches));
}

QStringList WrapperPaths::recentSearchHistory(int* returnCode) const {
    const QVariant v = currentUserValue(kRecentSearches, returnCode);
    return isListOfStrings(v) ? v.toStringList() : QStringList();
}

int WrapperPaths::setAutoBackup(bool enabled, int days) {
    QVariantMap* user = mutableCurrentUser();
    if (!user)
        return kNoSuchUser;
    user->insert(key(kBackUpData), enabled);
    if (user->value(key(kBackDataDays)).toInt() != days) {
        if (!user->contains(key(kNextAutoBackUpDate)))
            user->insert(key(kNextAutoBackUpDate), now());
        user->insert(key(kBackDataDays), qlonglong{days});
    }
    return saveResult();
}

bool WrapperPaths::autoBackupEnabled() const {
    return currentUserValue(kBackUpData, nullptr).toBool();
}

int WrapperPaths::backupRepetitionDays() const {
    return currentUserValue(kBackDataDays, nullptr).toInt();
}

bool WrapperPaths::shouldSendBackupData() {
    QVariantMap* user = mutableCurrentUser();
    if (!user)
        return false;
    const QDateTime current = now();
    const QVariant stamp = user->value(key(kNextAutoBackUpDate));
    if (stamp.typeId() == QMetaType::QDateTime && stamp.toDateTime().isValid()) {
        const qint64 elapsed = stamp.toDateTime().secsTo(current);
        const qint64 days = elapsed > 0 ? elapsed / 86400 : 0;
        if (days < user->value(key(kBackDataDays)).toLongLong())
            return false;
    }
    // Kept in memory; it reaches the file with the next save.
    user->insert(key(kNextAutoBackUpDate), current);
    return true;
}

bool WrapperPaths::backupDataIsDue() const {
    const QVariant stamp = currentUserValue(kNextAutoBackUpDate, nullptr);
    if (stamp.typeId() != QMetaType::QDateTime || !stamp.toDateTime().isValid())
        return true;
    const qint64 elapsed = stamp.toDateTime().secsTo(now());
    const qint64 days = elapsed > 0 ? elapsed / 86400 : 0;
    return days >= currentUserValue(kBackDataDays, nullptr).toLongLong();
}

int WrapperPaths::backupDataSent() {
    QVariantMap* user = mutableCurrentUser();
    if (!user)
        return kNoSuchUser;
    user->insert(key(kNextAutoBackUpDate), now());
    return saveResult();
}

int WrapperPaths::setShowColumnsInListView(quint16 columns, const QString& typeName) {
    QVariantMap* user = mutableCurrentUser();
    if (!user)
        return kNoSuchUser;
    user->insert(key(kColumnListInView) + typeName, qlonglong{columns});
    return saveResult();
}

quint16 WrapperPaths::showColumnsInListViewReturnCode(int* returnCode, const QString& typeName) const {
    const int current = currentUserIndex();
    if (returnCode)
        *returnCode = current >= 0 ? kSuccess : kNoSuchUser;
    if (current < 0)
        return 0;
    const QVariantMap& user = mUsersArray[current];
    const QVariant forType = user.value(key(kColumnListInView) + typeName);
    const QVariant value = forType.isValid() ? forType : user.value(key(kColumnListInView));
    return static_cast<quint16>(value.toLongLong() & 0xFFFF);
}

int WrapperPaths::setPasswordGeneratorFlags(quint8 flags) {
    return setCurrentUserValue(kPasswordGeneratorFlags, qlonglong{flags});
}

quint8 WrapperPaths::passwordGeneratorFlags(int* returnCode) const {
    return static_cast<quint8>(currentUserValue(kPasswordGeneratorFlags, returnCode).toLongLong() & 0xFF);
}

int WrapperPaths::setDatasynchDetails(const QVariant& details) {
    return setCurrentUserValue(kDataSynchDetails, details);
}

QVariant WrapperPaths::datasynchDetails(int* returnCode) const {
    return currentUserValue(kDataSynchDetails, returnCode);
}

int WrapperPaths::setColumnWidthDetails(const QVariant& details) {
    return setCurrentUserValue(kColumnWidthDetails, details);
}

QVariant WrapperPaths::columnWidthDetails(int* returnCode) const {
    return currentUserValue(kColumnWidthDetails, returnCode);
}

int WrapperPaths::setSortDescriptor(const SortDescriptor& descriptor) {
    return setCurrentUserValue(kColumnDescriptor,
                               QVariantMap{{QStringLiteral("key"), descriptor.key},
                                           {QStringLiteral("ascending"), descriptor.ascending}});
}

SortDescriptor WrapperPaths::sortDescriptor(int* returnCode) const {
    const QVariant v = currentUserValue(kColumnDescriptor, returnCode);
    SortDescriptor descriptor;
    if (v.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = v.toMap();
        if (map.value(QStringLiteral("key")).typeId() == QMetaType::QString)
            descriptor.key = map.value(QStringLiteral("key")).toString();
        if (map.contains(QStringLiteral("ascending")))
            descriptor.ascending = map.value(QStringLiteral("ascending")).toBool();
    }
    return descriptor;
}

int WrapperPaths::setSelectedCategory(const QString& name) {
    return setCurrentUserValue(kSelectedCategory, name);
}

QString WrapperPaths::selectedCategory(int* returnCode) const {
    const QVariant v = currentUserValue(kSelectedCategory, returnCode);
    if (v.typeId() == QMetaType::QString)
        return v.toString();
    return currentUserIndex() >= 0 ? localized("All Categories") : QString();
}

int WrapperPaths::setSelectedType(const QString& name) {
    return setCurrentUserValue(kSelectedType, name);
}

QString WrapperPaths::selectedType(int* returnCode) const {
    const QVariant v = currentUserValue(kSelectedType, returnCode);
    if (v.typeId() == QMetaType::QString)
        return v.toString();
    return currentUserIndex() >= 0 ? localized("All Types") : QString();
}

int WrapperPaths::setSelectedCategoryUID(const QString& uid) {
    return setCurrentUserValue(kSelectedCategoryUID, uid);
}

QString WrapperPaths::selectedCategoryUID() const {
    const QVariant v = currentUserValue(kSelectedCategoryUID, nullptr);
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

int WrapperPaths::setSelectedTypeUID(const QString& uid) {
    return setCurrentUserValue(kSelectedTypeUID, uid);
}

QString WrapperPaths::selectedTypeUID() const {
    const QVariant v = currentUserValue(kSelectedTypeUID, nullptr);
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

int WrapperPaths::setrecentlyViewedRecordes(const QVariantMap& records, const QString& userName) {
    return setUserValue(userName, kRecentlyViewedRecords, records);
}

QVariantMap WrapperPaths::recentlyViewedRecordesforUser(const QString& userName, int* returnCode) const {
    const QVariantMap* user = userDictionary(userName);
    if (returnCode)
        *returnCode = user ? kSuccess : kNoSuchUser;
    return user ? user->value(key(kRecentlyViewedRecords)).toMap() : QVariantMap();
}

int WrapperPaths::setrecentlyModifiedRecordes(const QVariantMap& records, const QString& userName) {
    return setUserValue(userName, kRecentlyModifiedRecords, records);
}

QVariantMap WrapperPaths::recentlyModifiedRecordesforUser(const QString& userName, int* returnCode) const {
    const QVariantMap* user = userDictionary(userName);
    if (returnCode)
        *returnCode = user ? kSuccess : kNoSuchUser;
    return user ? user->value(key(kRecentlyModifiedRecords)).toMap() : QVariantMap();
}

} // namespace kv
