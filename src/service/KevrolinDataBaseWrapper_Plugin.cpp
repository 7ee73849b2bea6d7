// What the browser bundle's read-only service adds: the reload after the
// application announced a change, and the two plug-in settings of the current
// user; and what both ends of the browser link prove each other with.
#include "service/KevrolinDataBaseWrapper.h"

#include "core/Blowfish.h"
#include "core/CKevrolinDatabase.h"
#include "core/SecureMemory.h"
#include "service/MVUserDefaults.h"

#include <QCryptographicHash>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QThread>

namespace kv {

namespace {

constexpr int kDefaultPluginLockMinutes = 30;
// The reopen is tried until this many sixtieths of a second have passed.
constexpr qint64 kReloadTicks = 299;
constexpr int kRetryWaitMilliseconds = 1000;

qint64 ticksBetween(const QDateTime& from, const QDateTime& to) {
    return from.msecsTo(to) * 60 / 1000;
}

} // namespace

bool WrapperSyncSupport::reopenForReload() {
    if (mdataBase)
        return mdataBase->ReopenFile() == kDBNoError;
    // No file when the lists were last read: the application may have made it since.
    const QString path = isReadOnly() ? recordFilePathForUser(getDefaultUser()) : QString();
    if (path.isEmpty() || !QFile::exists(path))
        return false;
    auto database =
        std::make_unique<CKevrolinDatabase>(QFile::encodeName(path).toStdString(), CKevrolinDatabase::OpenMode::ReadOnly);
    if (database->LoadDatabase(true) != kDBNoError)
        return false;
    mdataBase = std::move(database);
    return true;
}

void WrapperSyncSupport::reloadDB() {
    const QDateTime start = now().addMSecs(-1000 / 60);
    for (;;) {
        const bool reopened = reopenForReload();
        if (ticksBetween(start, now()) > kReloadTicks) {
            if (!reopened)
                return;
            break;
        }
        if (reopened)
            break;
        if (mRetryWait)
            mRetryWait(kRetryWaitMilliseconds);
        else
            QThread::msleep(kRetryWaitMilliseconds);
    }
    // The read-only file object keeps the key of the last unlock across a reopen.
    cleanUPDS();
    if (mdataBase->HasUsableKey())
        readListsAndRecordsFromDB();
}

int WrapperSyncSupport::storePluginSetting(const char* k, const QVariant& value) {
    if (isReadOnly()) {
        // Start from the file as it is now, so this save carries this one
        // setting and nothing the bundle holds only in memory.
        User_Preference_Management_Dealloc();
        User_Preference_Management_Init();
    }
    return setCurrentUserValue(k, value);
}

int WrapperSyncSupport::setPluginLock(int minutes) {
    if (!mutableCurrentUser())
        return kNoSuchUser;
    // kNotCreated when the preference file could not be written.
    return storePluginSetting(kSafariPlugInLockTime, qlonglong{minutes});
}

int WrapperSyncSupport::pluginLockTime() {
    QVariantMap* user = mutableCurrentUser();
    if (!user)
        return kDefaultPluginLockMinutes;
    const QVariant stored = user->value(QLatin1String(kSafariPlugInLockTime));
    if (!stored.isValid()) {
        // Held in memory only; nothing is written for a read.
        user->insert(QLatin1String(kSafariPlugInLockTime), qlonglong{kDefaultPluginLockMinutes});
        return kDefaultPluginLockMinutes;
    }
    return stored.toInt();
}

void WrapperSyncSupport::setAutoSubmitForSafariPlugin(bool enabled) {
    if (mutableCurrentUser())
        storePluginSetting(kSafariPlugInAutoSubmit, enabled);
}

bool WrapperSyncSupport::autoSubmitForSafariPlugin() const {
    return currentUserValue(kSafariPlugInAutoSubmit, nullptr).toBool();
}

std::optional<QByteArray> WrapperSyncSupport::browserLinkProof(const QByteArray& message) const {
    if (!mdataBase || !mdataBase->IsDBEncrypted() || !mdataBase->HasUsableKey())
        return std::nullopt;
    auto schedule = MakeSecure<BLOWFISH_CTX>();
    if (!mdataBase->CopyContext(schedule.get()))
        return std::nullopt;
    // The schedule itself never appears in the file (a fixed text encrypted
    // with it could, in a record), so the link key is a hash of it.
    QCryptographicHash derive(QCryptographicHash::Sha256);
    derive.addData(QByteArrayView("kevrolin browser link key 1"));
    derive.addData(QByteArrayView(reinterpret_cast<const char*>(schedule.get()), sizeof(BLOWFISH_CTX)));
    QByteArray key = derive.result();
    const QByteArray proof = QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256);
    key.fill('\0');
    return proof;
}

bool WrapperSyncSupport::currentUserChangedSinceRead() {
    const QVariant stored = userDefaults().valueInFile(QLatin1String(kUserPreferenceKey));
    const QString onDisk = stored.toMap().value(QLatin1String(kDefaultUserKey)).toString();
    if (onDisk != getDefaultUser())
        return true;
    const DBAppInfoRecord* info = mdataBase ? mdataBase->GetAppInfo() : nullptr;
    if (!info)
        return false;
    std::uint8_t crib[kDBCribSize];
    const QString path = recordFilePathForUser(onDisk);
    if (path.isEmpty() || CKevrolinDatabase::ReadCrib(QFile::encodeName(path).toStdString(), crib) != kDBNoError)
        return false;
    return !mdataBase->DoesCribMatch(crib);
}

} // namespace kv
