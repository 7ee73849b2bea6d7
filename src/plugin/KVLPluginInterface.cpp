#include "plugin/KVLPluginInterface.h"

#include "platform/BusPeer.h"
#include "platform/DistributedNotice.h"
#include "platform/DistributedNoticeListener.h"
#include "platform/Localization.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>
#include <utility>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kv {

namespace {

constexpr char kApplicationObjectPath[] = "/com/morrowvale/Kevrolin";
constexpr char kApplicationInterface[] = "org.freedesktop.Application";
constexpr char kAddWebLoginAction[] = "add-web-login";

QString nameHeldElsewhere() {
    return localized("Another program holds Kevrolin's name on the session bus, so the page was not sent to it.");
}

} // namespace

KVLPluginInterface::KVLPluginInterface(Options options, QObject* parent)
    : QObject(parent), mOptions(std::move(options)) {
    loadBundle(mOptions.bundlePath);
    mListener = std::make_unique<DistributedNoticeListener>(
        [this](const QString&, const QVariantList&) { reloadWeblogins(); });
    mListener->listen(QLatin1String(kNoticeDatabaseModified));
    // Only the application's own name: another program appearing sends nothing.
    mWatcher = new QDBusServiceWatcher(mOptions.applicationBusName, mOptions.bus,
                                       QDBusServiceWatcher::WatchForRegistration, this);
    connect(mWatcher, &QDBusServiceWatcher::serviceRegistered, this, [this] { postAppleEvent(); });
    mLaunchTimer = new QTimer(this);
    mLaunchTimer->setSingleShot(true);
    connect(mLaunchTimer, &QTimer::timeout, this, [this] {
        mLaunching = false;
        failAddRecord(localized("Kevrolin did not start in time, so the page was not added."));
    });
}

KVLPluginInterface::~KVLPluginInterface() {
    mPluginInterfaceObj = nullptr;
    mOwnedObject.reset();
    // The library stays loaded: Qt keeps pointers into it (meta objects, resources).
}

QString KVLPluginInterface::ownFolder() {
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).absolutePath();
}

void KVLPluginInterface::loadBundle(const QString& path) {
    if (path.isEmpty() || !QFileInfo(path).isAbsolute() || !QFileInfo(path).isFile())
        return;
    void* library = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!library) {
        std::fprintf(stderr, "kevrolin-browser-host: the bundle could not be loaded: %s\n", ::dlerror());
        return;
    }
    auto version = reinterpret_cast<KVLSafariInterfaceVersionFn>(::dlsym(library, kPluginBundleVersionSymbol));
    auto factory = reinterpret_cast<KVLSafariPrincipalObjectFn>(::dlsym(library, kPluginBundleFactorySymbol));
    if (!version || !factory || version() != kPluginBundleInterfaceVersion) {
        std::fprintf(stderr, "kevrolin-browser-host: the bundle is of another version\n");
        return;
    }
    mLibrary = library;
    mOwnedObject.reset(factory());
    mPluginInterfaceObj = mOwnedObject.get();
}

// ---- forwarders ----------------------------------------------------------------

QString KVLPluginInterface::getDefaultUserName() {
    return mPluginInterfaceObj ? mPluginInterfaceObj->getDefaultUser() : QString();
}

bool KVLPluginInterface::isPasswordEnabled() {
    return mPluginInterfaceObj && mPluginInterfaceObj->hasPasswordForUser(getDefaultUserName());
}

bool KVLPluginInterface::checkPasswordValidity(const QString& password) {
    return mPluginInterfaceObj && mPluginInterfaceObj->isValidPassword(password, getDefaultUserName());
}

void KVLPluginInterface::decryptWithPassword(const QString& password) {
    if (mPluginInterfaceObj)
        mPluginInterfaceObj->decryptWrapperWithPassword(password);
}

std::optional<QVariantList> KVLPluginInterface::webloginsArray() {
    if (!mPluginInterfaceObj)
        return std::nullopt;
    return mPluginInterfaceObj->webloginItemsArray();
}

std::optional<QVariantList> KVLPluginInterface::allItemsArray() {
    if (!mPluginInterfaceObj)
        return std::nullopt;
    return mPluginInterfaceObj->allTypesItemsArray();
}

std::optional<QVariantMap> KVLPluginInterface::webloginWithUniqueID(quint32 uniqueID) {
    if (!mPluginInterfaceObj)
        return std::nullopt;
    return mPluginInterfaceObj->webloginWithUniqueID(uniqueID);
}

std::optional<QVariantList> KVLPluginInterface::webloginsPage(int first, int count, int* total) {
    if (!mPluginInterfaceObj)
        return std::nullopt;
    return mPluginInterfaceObj->webloginItemsPage(first, count, total);
}

std::optional<QVariantList> KVLPluginInterface::allItemsPage(int first, int count, int* total) {
    if (!mPluginInterfaceObj)
        return std::nullopt;
    return mPluginInterfaceObj->allTypesItemsPage(first, count, total);
}

std::optional<QVariantList> KVLPluginInterface::searchItems(const QString& text, bool webLogins, int count, int* total) {
    if (!mPluginInterfaceObj)
        return std::nullopt;
    return mPluginInterfaceObj->searchItems(text, webLogins, count, total);
}

std::optional<QVariantMap> KVLPluginInterface::allTypesDictionary(const QString& uid) {
    if (!mPluginInterfaceObj)
        return std::nullopt;
    return mPluginInterfaceObj->allTypesDictionary(uid);
}

void KVLPluginInterface::reloadDB() {
    if (mPluginInterfaceObj)
        mPluginInterfaceObj->reloadDB();
}

void KVLPluginInterface::reloadWeblogins() {
    if (!mPluginInterfaceObj)
        return;
    mPluginInterfaceObj->reloadRecords();
    emit recordsReloaded();
}

bool KVLPluginInterface::autoSubmit() {
    return mPluginInterfaceObj && mPluginInterfaceObj->autoSubmit();
}

void KVLPluginInterface::setAutoSubmit(bool enabled) {
    if (mPluginInterfaceObj)
        mPluginInterfaceObj->setAutoSubmit(enabled);
}

int KVLPluginInterface::clipboardClearSeconds() {
    return mPluginInterfaceObj ? mPluginInterfaceObj->clipboardClearSeconds() : -1;
}

int KVLPluginInterface::securityLockTime() {
    if (!mPluginInterfaceObj)
        return 0;
    const QString key = QLatin1String(kSafariPlugInLockTime);
    bool ok = false;
    const int minutes = mOptions.defaults->value(key).toInt(&ok);
    if (ok)
        return minutes;
    setSecurityLockTime(kDefaultPluginTimeout);
    return kDefaultPluginTimeout;
}

void KVLPluginInterface::setSecurityLockTime(int minutes) {
    if (mPluginInterfaceObj)
        mOptions.defaults->setValue(QLatin1String(kSafariPlugInLockTime), qlonglong{minutes});
}

// ---- application link ------------------------------------------------------------

bool KVLPluginInterface::FindDesktop() {
    if (!mOptions.bus.isConnected())
        return false;
    return !trustedApplicationConnection().isEmpty();
}

QString KVLPluginInterface::trustedApplicationConnection() {
    if (!mOptions.bus.isConnected())
        return QString();
    // Whoever holds the name must be our user's application of this
    // installation: a program that took the name gets no page address.
    const QDBusReply<QString> owner = mOptions.bus.interface()->serviceOwner(mOptions.applicationBusName);
    const QString& trusted = mOptions.trustedApplication.isEmpty() ? mOptions.applicationPath : mOptions.trustedApplication;
    if (!owner.isValid() || !busPeerRuns(mOptions.bus, owner.value(), trusted))
        return QString();
    return owner.value();
}

int KVLPluginInterface::addNewRecord(const QString& url, AddRecordAnswer answer) {
    // A later request replaces one still waiting.
    if (mAddRecordAnswer)
        std::exchange(mAddRecordAnswer, nullptr)(false, localized("A later New Record took the place of this one."));
    mNewItemURL = url;
    mAddRecordAnswer = std::move(answer);
    if (!FindDesktop()) {
        // A program holding the name keeps ours from taking it: starting it is no use.
        if (mOptions.bus.isConnected() && mOptions.bus.interface()->isServiceRegistered(mOptions.applicationBusName)) {
            failAddRecord(nameHeldElsewhere());
            return -1;
        }
        launchKevrolin();
        return 0;
    }
    const int sent = sendAddRecord();
    if (sent != 0)
        failAddRecord(localized("Kevrolin could not be reached, so the page was not added."));
    return sent;
}

void KVLPluginInterface::failAddRecord(const QString& problem) {
    mNewItemURL.clear();
    mLaunchTimer->stop();
    if (mAddRecordAnswer)
        std::exchange(mAddRecordAnswer, nullptr)(false, problem);
}

int KVLPluginInterface::sendAddRecord() {
    // To the connection just checked, not to whoever holds the name by then.
    const QString application = trustedApplicationConnection();
    if (application.isEmpty())
        return -1;
    QDBusMessage message = QDBusMessage::createMethodCall(application,
                                                          QLatin1String(kApplicationObjectPath),
                                                          QLatin1String(kApplicationInterface),
                                                          QStringLiteral("ActivateAction"));
    message.setArguments({QLatin1String(kAddWebLoginAction),
                          // "av" holding one variant of the address text, as GApplication peers expect.
                          QVariant::fromValue(QVariantList{QVariant(mNewItemURL)}),
                          QVariantMap()});
    // Never starts anything by itself. The answer is not waited for here; it
    // only tells the extension whether the application took the page.
    message.setAutoStartService(false);
    const QDBusPendingCall call = mOptions.bus.asyncCall(message);
    if (call.isFinished() && call.isError())
        return -1;
    mNewItemURL.clear();
    auto* watcher = new QDBusPendingCallWatcher(call, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [answer = std::exchange(mAddRecordAnswer, nullptr)](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                if (!answer)
                    return;
                if (finished->isError())
                    answer(false, localized("Kevrolin did not take the page (%1).").arg(finished->error().message()));
                else
                    answer(true, QString());
            });
    return 0;
}

void KVLPluginInterface::postAppleEvent() {
    mLaunching = false;
    mLaunchTimer->stop();
    if (mNewItemURL.isNull())
        return;
    // Sent or not, the address is not tried again.
    if (sendAddRecord() != 0)
        failAddRecord(nameHeldElsewhere());
    mNewItemURL.clear();
}

void KVLPluginInterface::launchKevrolin() {
    if (mLaunching)
        return;
    mLaunching = true;
    // The bus starts the application when it has an activation file for it.
    const QDBusPendingCall call = mOptions.bus.interface()->asyncCall(QStringLiteral("StartServiceByName"),
                                                                      mOptions.applicationBusName, 0u);
    auto* watcher = new QDBusPendingCallWatcher(call, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        const QDBusPendingReply<uint> reply = *finished;
        if (!reply.isError()) {
            // Started (the name has appeared already) or running all along;
            // a name owned by another program is told as such.
            postAppleEvent();
            return;
        }
        spawnApplication();
    });
}

void KVLPluginInterface::spawnApplication() {
    const QString path = mOptions.applicationPath;
    const bool started = QFileInfo(path).isAbsolute() &&
                         (mOptions.launcher ? mOptions.launcher(path) : startDetached(path));
    if (!started) {
        mLaunching = false;
        std::fprintf(stderr, "kevrolin-browser-host: the application could not be started\n");
        failAddRecord(localized("Kevrolin could not be started, so the page was not added."));
        return;
    }
    // The address goes when the name appears; until then, this long at most.
    mLaunchTimer->start(mOptions.launchWaitMilliseconds);
}

bool KVLPluginInterface::startDetached(const QString& absolutePath) {
    const QFileInfo info(absolutePath);
    if (!info.isAbsolute() || !info.isFile() || !info.isExecutable())
        return false;
    const QByteArray program = QFile::encodeName(absolutePath);
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull < 0)
        return false;
    char* const argv[] = {const_cast<char*>(program.constData()), nullptr};
    // Only async-signal-safe calls between fork and exec. The grandchild runs
    // in a session of its own, so it outlives this process and is no zombie of it;
    // it never sees the browser's pipes.
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(devNull);
        return false;
    }
    if (child == 0) {
        ::setsid();
        if (::fork() != 0)
            ::_exit(0);
        ::dup2(devNull, STDIN_FILENO);
        ::dup2(devNull, STDOUT_FILENO);
        ::close_range(3, ~0U, 0);
        ::execv(argv[0], argv);
        ::_exit(127);
    }
    ::close(devNull);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace kv
