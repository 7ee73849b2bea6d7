#include "app/BrowserHostLink.h"

#include "app/BrowserIntegration.h"
#include "platform/BusPeer.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusUnixFileDescriptor>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kv {

namespace {

constexpr char kHostPath[] = "/com/morrowvale/KevrolinBrowserHost";
constexpr char kHostInterface[] = "com.morrowvale.Kevrolin.BrowserHost";
// Longer than the extension waits for a page to load.
constexpr int kFillTimeoutMs = 120 * 1000;
// The whole login fits in the pipe's buffer, so writing it never blocks.
constexpr qsizetype kMostLoginBytes = 32 * 1024;

void wipe(QString& text) {
    text.fill(QChar(u'\0'));
    text.clear();
}

void wipe(QByteArray& bytes) {
    bytes.fill('\0');
    bytes.clear();
}

// A pipe holding the login; the read end to pass, -1 on failure.
int loginPipe(const QString& url, const QString& userName, const QString& password, bool autoSubmit) {
    QByteArray bytes = QJsonDocument(QJsonObject{{QStringLiteral("url"), url},
                                                 {QStringLiteral("userName"), userName},
                                                 {QStringLiteral("password"), password},
                                                 {QStringLiteral("autoSubmit"), autoSubmit}})
                           .toJson(QJsonDocument::Compact);
    int ends[2] = {-1, -1};
    if (bytes.size() > kMostLoginBytes || ::pipe2(ends, O_CLOEXEC) != 0) {
        wipe(bytes);
        return -1;
    }
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(ends[1], bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += n;
    }
    ::close(ends[1]);
    const bool whole = written == bytes.size();
    wipe(bytes);
    if (!whole) {
        ::close(ends[0]);
        return -1;
    }
    return ends[0];
}

} // namespace

BrowserHostLink::BrowserHostLink(QDBusConnection bus, QString hostProgram, QObject* parent)
    : QObject(parent), mBus(std::move(bus)),
      mHostProgram(hostProgram.isEmpty() ? BrowserIntegration::defaultHostPath() : std::move(hostProgram)) {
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

bool BrowserHostLink::isTrustedHost(const QString& uniqueName) const {
    return uniqueName.startsWith(QLatin1Char(':')) && busPeerRuns(mBus, uniqueName, mHostProgram);
}

void BrowserHostLink::AnnounceHost() {
    if (!calledFromDBus())
        return;
    const QString sender = message().service();
    // Only our user's browser host of this installation, by its unique name.
    if (!isTrustedHost(sender))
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

BrowserHostLink::FillResult BrowserHostLink::fill(const QString& url, const QString& userName, QString& password,
                                                  bool autoSubmit) {
    if (mFillInProgress) {
        wipe(password);
        return FillResult::Busy;
    }
    const bool canPassDescriptors = mBus.connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing;
    while (canPassDescriptors && !mHosts.isEmpty()) {
        const QString host = mHosts.last();
        // The name may have passed to another process since it announced itself.
        if (!isTrustedHost(host)) {
            forget(host);
            continue;
        }
        const int readEnd = loginPipe(pageAddress(url), userName, password, autoSubmit);
        if (readEnd < 0)
            break;
        QDBusUnixFileDescriptor descriptor;
        descriptor.giveFileDescriptor(readEnd);
        QDBusMessage call = QDBusMessage::createMethodCall(host, QLatin1String(kHostPath),
                                                           QLatin1String(kHostInterface), QStringLiteral("Fill"));
        call.setArguments({QVariant::fromValue(descriptor)});
        call.setAutoStartService(false);
        wipe(password);
        mFillInProgress = true;
        auto* watcher = new QDBusPendingCallWatcher(mBus.asyncCall(call, kFillTimeoutMs), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
            const QDBusPendingReply<bool> reply = *done;
            done->deleteLater();
            mFillInProgress = false;
            emit fillFinished(reply.isValid() && reply.value());
        });
        return FillResult::Sent;
    }
    wipe(password);
    return FillResult::NoHost;
}

} // namespace kv
