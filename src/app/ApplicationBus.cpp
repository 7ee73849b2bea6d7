#include "app/ApplicationBus.h"
#include "app/users/LaunchRules.h"

#include <cstdio>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QUrl>

namespace kv {

namespace {

constexpr char kInterface[] = "org.freedesktop.Application";

bool call(const QString& busName, const QString& method, const QVariantList& arguments) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage message = QDBusMessage::createMethodCall(
        busName, QString::fromLatin1(kApplicationObjectPath), QString::fromLatin1(kInterface), method);
    message.setArguments(arguments);
    const QDBusMessage reply = bus.call(message, QDBus::Block, 10000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace

ApplicationBus::ApplicationBus(QObject* parent) : QObject(parent) {
    new ApplicationAdaptor(this);
}

bool ApplicationBus::claim(const QString& busName) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    mBusName = busName;
    if (!mRegistered)
        mRegistered = bus.registerObject(QString::fromLatin1(kApplicationObjectPath), this,
                                         QDBusConnection::ExportAdaptors);
    const auto reply = bus.interface()->registerService(busName, QDBusConnectionInterface::DontQueueService,
                                                        QDBusConnectionInterface::DontAllowReplacement);
    mOwned = reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
    return mOwned;
}

void ApplicationBus::release() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (mOwned)
        bus.unregisterService(mBusName);
    if (mRegistered)
        bus.unregisterObject(QString::fromLatin1(kApplicationObjectPath));
    mOwned = mRegistered = false;
}

bool ApplicationBus::activateRunning(const QString& busName) {
    return call(busName, QStringLiteral("Activate"), {QVariantMap()});
}

bool ApplicationBus::openInRunning(const QStringList& paths, const QString& busName) {
    QStringList uris;
    for (const QString& p : paths)
        uris.append(QUrl::fromLocalFile(QFileInfo(p).absoluteFilePath()).toString()); // the other copy has its own folder
    return call(busName, QStringLiteral("Open"), {uris, QVariantMap()});
}

bool ApplicationBus::addWebLoginInRunning(const QString& url, const QString& busName) {
    QVariantList parameter{QVariant::fromValue(QDBusVariant(url))};
    return call(busName, QStringLiteral("ActivateAction"),
                {QString::fromLatin1(kAddWebLoginAction), QVariant::fromValue(parameter), QVariantMap()});
}

void ApplicationBus::activate() {
    emit activateRequested();
}

void ApplicationBus::open(const QStringList& uris) {
    QStringList paths;
    for (const QString& uri : uris) {
        const QUrl url(uri);
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    }
    if (!paths.isEmpty())
        emit openRequested(paths);
}

void ApplicationBus::activateAction(const QString& action, const QVariantList& parameter) {
    if (action != QLatin1String(kAddWebLoginAction) || parameter.isEmpty())
        return;
    QVariant first = parameter.first();
    if (first.canConvert<QDBusVariant>())
        first = first.value<QDBusVariant>().variant();
    // The page address arrives as text; anything else is not a request.
    QString why;
    const std::optional<QString> url = acceptedAddRequestURL(first, &why);
    if (!url) {
        std::fprintf(stderr, "kevrolin: add-web-login request ignored: %s\n", qPrintable(why));
        return;
    }
    emit addWebLoginRequested(*url);
}

ApplicationAdaptor::ApplicationAdaptor(ApplicationBus* bus) : QDBusAbstractAdaptor(bus), mBus(bus) {}

void ApplicationAdaptor::Activate(const QVariantMap&) {
    mBus->activate();
}

void ApplicationAdaptor::Open(const QStringList& uris, const QVariantMap&) {
    mBus->open(uris);
}

void ApplicationAdaptor::ActivateAction(const QString& actionName, const QVariantList& parameter,
                                        const QVariantMap&) {
    mBus->activateAction(actionName, parameter);
}

} // namespace kv

namespace kv {

InstanceLock::~InstanceLock() {
    if (mFd >= 0)
        ::close(mFd);
}

QString InstanceLock::defaultPath() {
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (base.isEmpty() || !QFileInfo(base).isDir())
        base = QDir::tempPath() + QStringLiteral("/kevrolin-") + QString::number(::getuid());
    return base + QStringLiteral("/kevrolin/instance.lock");
}

bool InstanceLock::acquire(const QString& lockPath) {
    mPath = lockPath;
    const QString folder = QFileInfo(lockPath).absolutePath();
    const QString parent = QFileInfo(folder).absolutePath();
    ::mkdir(QFile::encodeName(parent).constData(), 0700);
    ::mkdir(QFile::encodeName(folder).constData(), 0700);
    const int fd = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    if (mFd >= 0)
        ::close(mFd);
    mFd = fd;
    return true;
}

} // namespace kv
