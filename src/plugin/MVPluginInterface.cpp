#include "plugin/MVPluginInterface.h"

#include "platform/DictionaryKeys.h"
#include "platform/DistributedNotice.h"
#include "platform/DistributedNoticeListener.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "service/MVUserDefaults.h"

#include <algorithm>

namespace kv {

namespace {

using W = KevrolinDataBaseWrapper;

const QString kDescriptionKey = QStringLiteral("Description "); // the trailing blank is part of the key

QString webLoginsUID() {
    return QLatin1String(W::kWebLoginsUID);
}

} // namespace

MVPluginInterface::MVPluginInterface()
    : mDefaults(std::make_unique<MVUserDefaults>()),
      mService(std::make_unique<KevrolinDataBaseWrapper>(mDefaults.get(), KevrolinDataBaseWrapper::Mode::ReadOnly)) {
    // The bundle posts nothing and logs nothing.
    mService->setNoticePoster(nullptr);
    mService->init();
    mListener = std::make_unique<DistributedNoticeListener>([this](const QString&, const QVariantList& arguments) {
        bool ok = false;
        const int index = arguments.isEmpty() ? -1 : arguments.first().toInt(&ok);
        if (ok)
            webloginDeleted(index);
    });
    mListener->listen(QLatin1String(kNoticeRecordDeleted));
}

MVPluginInterface::~MVPluginInterface() = default;

void MVPluginInterface::setReloadClock(std::function<QDateTime()> clock, std::function<void(int)> wait) {
    mService->setClock(std::move(clock));
    mService->setRetryWait(std::move(wait));
}

QString MVPluginInterface::getDefaultUser() {
    return mService->getDefaultUser();
}

bool MVPluginInterface::hasPaswordForUser(const QString& userName) {
    return mService->isPasswordEnableForUser(userName);
}

bool MVPluginInterface::isValidPassword(const QString& password, const QString& userName) {
    return mService->validatePasswordForUser(userName, password);
}

bool MVPluginInterface::decryptWrapperWithPassword(const QString& password) {
    return mService->decryptWrapperWithPassword(password);
}

void MVPluginInterface::webloginDeleted(int index) {
    if (index < 0)
        return;
    // Remember which record it was while the lists still match the application's.
    QVariantMap item;
    if (!mStale && mService->propertiesofItem(index, &item) == W::kSuccess)
        mDeletedUniqueIDs.insert(item.value(keys::kRecordUniqueID).toString());
    mDeleted.addIndex(static_cast<std::uint32_t>(index));
    mStale = true;
}

void MVPluginInterface::reloadAfterDeletion() {
    // Positions shift after a deletion: read the lists again before offering a record.
    if (!mStale)
        return;
    mService->reloadDB();
    mDeleted.removeAllIndexes();
    mStale = false;
}

bool MVPluginInterface::isDeleted(int index, const QVariantMap& item) const {
    if (mDeleted.containsIndex(index))
        return true;
    // Until the application's save reaches the file, a reload may still read the record.
    return !mDeletedUniqueIDs.isEmpty() && mDeletedUniqueIDs.contains(item.value(keys::kRecordUniqueID).toString());
}

QVariantList MVPluginInterface::webloginItemsArray() {
    reloadAfterDeletion();
    MVIndexSet indexes;
    mService->itemsOfCategory(QString(), webLoginsUID(), QString(), indexes);
    QVariantList logins;
    for (const std::uint32_t index : indexes.indeces()) {
        QVariantMap item;
        const int i = static_cast<int>(index);
        if (mService->propertiesofItem(i, &item) != W::kSuccess || isDeleted(i, item))
            continue;
        logins.append(QVariantMap{{kDescriptionKey, item.value(keys::kField1).toString()},
                                  {QStringLiteral("UserName"), item.value(keys::kField2).toString()},
                                  {QStringLiteral("PassWord"), item.value(keys::kField3).toString()},
                                  {QStringLiteral("URL"), item.value(keys::kField4).toString()}});
    }
    return logins;
}

QVariantList MVPluginInterface::allTypesItemsArray() {
    reloadAfterDeletion();
    MVIndexSet indexes;
    mService->itemsOfCategory(QString(), QString(), QString(), indexes);
    QVariantList items;
    for (const std::uint32_t index : indexes.indeces()) {
        QVariantMap item;
        const int i = static_cast<int>(index);
        if (mService->propertiesofItem(i, &item) != W::kSuccess || isDeleted(i, item))
            continue;
        // By the type's UID: the type's name may have been changed or translated.
        if (item.value(keys::kTypeUID).toString() == webLoginsUID())
            continue;
        items.append(item);
    }
    return items;
}

std::optional<QVariantMap> MVPluginInterface::allTypesDictionary(const QString& typeUID) {
    const QVariantMap* type = nullptr;
    if (typeUID.isNull() || mService->propertiesForType(typeUID, &type) != W::kSuccess || !type)
        return std::nullopt;
    return *type;
}

void MVPluginInterface::reloadRecords() {
    mService->reloadDB();
    mDeleted.removeAllIndexes();
    mDeletedUniqueIDs.clear();
    mStale = false;
}

void MVPluginInterface::reloadDB() {
    mService->User_Preference_Management_Dealloc();
    mService->User_Preference_Management_Init();
    // Drops the previous file with its key; a file with a password starts locked again.
    mService->readDatabaseFromUser(mService->getDefaultUser());
    mDeleted.removeAllIndexes();
    mDeletedUniqueIDs.clear();
    mStale = false;
}

bool MVPluginInterface::autoSubmit() {
    return mService->autoSubmitForSafariPlugin();
}

void MVPluginInterface::setAutoSubmit(bool enabled) {
    mService->setAutoSubmitForSafariPlugin(enabled);
}

int MVPluginInterface::securityLockTime() {
    return mService->pluginLockTime();
}

void MVPluginInterface::setSecurityLockTime(int minutes) {
    mService->setPluginLock(minutes);
}

int MVPluginInterface::clipboardClearSeconds() {
    // As the application reads them now, from its preference file.
    bool on = false, typed = false, timed = false;
    const int clear = mDefaults->valueInFile(QStringLiteral("ClearClipBoard")).toInt(&on);
    const int type = mDefaults->valueInFile(QStringLiteral("ClearClipBoardType")).toInt(&typed);
    const double minutes = mDefaults->valueInFile(QStringLiteral("ClearClipBoardTime")).toDouble(&timed);
    if (!on || !typed || !timed || clear == 0)
        return -1;
    if (type != 1)
        return 0;
    return std::clamp(static_cast<int>(minutes * 60), 1, 24 * 60 * 60);
}

} // namespace kv
