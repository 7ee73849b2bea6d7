#include "app/BrowserHostLink.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>

#include <unistd.h>

namespace kv {

namespace {

constexpr char kHostPath[] = "/com/morrowvale/KevrolinBrowserHost";
constexpr char kHostInterface[] = "com.morrowvale.Kevrolin.BrowserHost";

void wipe(QString& text) {
    text.fill(QChar(u'\0'));
    text.clear();
}

} // namespace

BrowserHostLink::BrowserHostLink(QDBusConnection bus, QObject* parent) : QObject(parent), mBus(std::move(bus)) {
    mWatcher = new QDBusServiceWatcher(QString(), mBus, QDBusServiceWatcher::WatchForUnregistration, this);
    connect(mWatcher, &QDBusServiceWatcher::serviceUnregistered, this, [this](const QString& name) { forget(name); });
}

BrowserHostLink::~BrowserHostLink() {
    if (mAttached)
        mBus.unregisterObject(QLatin1String(kBrowserLinkPath));
}

bool BrowserHostLink::attach() {
    if (!mBus.isConnected())
        return false;
    mAttached = mBus.registerObject(QLatin1String(kBrowserLinkPath), this, QDBusConnection::ExportScriptableSlots);
    return mAttached;
}

bool BrowserHostLink::runsAsOurUser(const QString& uniqueName) const {
    const QDBusReply<uint> uid = mBus.interface()->serviceUid(uniqueName);
    return uid.isValid() && uid.value() == ::getuid();
}

void BrowserHostLink::AnnounceHost() {
    if (!calledFromDBus())
        return;
    const QString sender = message().service();
    // Only a unique name, and only a process of our own user.
    if (!sender.startsWith(QLatin1Char(':')) || !runsAsOurUser(sender))
        return;
    mHosts.removeAll(sender);
    mHosts.append(sender);
    mWatcher->addWatchedService(sender);
}

void BrowserHostLink::forget(const QString& uniqueName) {
    mHosts.removeAll(uniqueName);
    mWatcher->removeWatchedService(uniqueName);
}

QString BrowserHostLink::pageAddress(const QString& url) {
    return url.startsWith(QLatin1String("www.")) ? QStringLiteral("http://%1").arg(url) : url;
}

bool BrowserHostLink::sendFill(const QString& url, const QString& userName, QString& password, bool autoSubmit) {
    bool sent = false;
    while (!sent && !mHosts.isEmpty()) {
        const QString host = mHosts.last();
        if (!runsAsOurUser(host)) {
            forget(host);
            continue;
        }
        QDBusMessage call = QDBusMessage::createMethodCall(host, QLatin1String(kHostPath),
                                                           QLatin1String(kHostInterface), QStringLiteral("Fill"));
        call.setArguments({pageAddress(url), userName, password, autoSubmit});
        call.setAutoStartService(false);
        sent = mBus.send(call);
        if (!sent)
            forget(host);
    }
    wipe(password);
    return sent;
}

} // namespace kv
