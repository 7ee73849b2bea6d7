#include "app/browser/BrowserHostLink.h"

#include "app/browser/BrowserIntegration.h"
#include "app/MVController.h"
#include "platform/BusPeer.h"
#include "platform/Localization.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QHash>

namespace kv {

namespace {

constexpr char kHostPath[] = "/com/morrowvale/KevrolinBrowserHost";
constexpr char kHostInterface[] = "com.morrowvale.Kevrolin.BrowserHost";
// The host answers Fill at once; how the fill ended comes later.
constexpr int kFillCallTimeoutMs = 30 * 1000;
// Longer than the host waits for the unlock (two minutes) and then for the page.
constexpr int kFillWatchdogMs = 5 * 60 * 1000;

} // namespace

BrowserHostLink::BrowserHostLink(QDBusConnection bus, QString hostProgram, QObject* parent)
    : QObject(parent), mBus(std::move(bus)),
      mHostProgram(hostProgram.isEmpty() ? BrowserIntegration::defaultHostPath() : std::move(hostProgram)) {
    mWatcher = new QDBusServiceWatcher(QString(), mBus, QDBusServiceWatcher::WatchForUnregistration, this);
    connect(mWatcher, &QDBusServiceWatcher::serviceUnregistered, this, [this](const QString& name) { forget(name); });
    mFillWatchdog.setSingleShot(true);
    connect(&mFillWatchdog, &QTimer::timeout, this,
            [this] { finish(QStringLiteral("failed"), QStringLiteral("noAnswer")); });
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
    // The host of the fill in progress left: it will never say how it ended.
    if (!mFillHost.isEmpty() && uniqueName == mFillHost)
        finish(QStringLiteral("failed"), QStringLiteral("hostEnded"));
}

QString BrowserHostLink::pageAddress(const QString& url) {
    return url.startsWith(QLatin1String("www.")) ? QStringLiteral("http://%1").arg(url) : url;
}

BrowserHostLink::FillResult BrowserHostLink::fill(const QString& recordReference, bool autoSubmit) {
    const bool canCall = mBus.isConnected();
    while (canCall && !mHosts.isEmpty()) {
        const QString host = mHosts.last();
        // The name may have passed to another process since it announced itself.
        if (!isTrustedHost(host)) {
            forget(host);
            continue;
        }
        if (fillInProgress()) {
            emit fillReport(statusText(QStringLiteral("busy")), kReportMilliseconds);
            return FillResult::Busy;
        }
        QDBusMessage call = QDBusMessage::createMethodCall(host, QLatin1String(kHostPath),
                                                           QLatin1String(kHostInterface), QStringLiteral("Fill"));
        call.setArguments({recordReference, autoSubmit});
        call.setAutoStartService(false);
        mFillHost = host;
        mFillWatchdog.start(kFillWatchdogMs);
        auto* watcher = new QDBusPendingCallWatcher(mBus.asyncCall(call, kFillCallTimeoutMs), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, host](QDBusPendingCallWatcher* done) {
            const QDBusPendingReply<QString> reply = *done;
            done->deleteLater();
            if (mFillHost != host)
                return; // already ended (the host left)
            if (reply.isError()) {
                const QString name = reply.error().name();
                finish(QStringLiteral("failed"),
                       name.endsWith(QLatin1String(".NoSuchRecord"))     ? QStringLiteral("noRecord")
                       : name == QLatin1String("org.freedesktop.DBus.Error.LimitsExceeded") ? QStringLiteral("busy")
                       : name == QLatin1String("org.freedesktop.DBus.Error.AccessDenied")   ? QStringLiteral("refused")
                                                                                             : QStringLiteral("noAnswer"));
                return;
            }
            const QString state = reply.value();
            emit fillReport(statusText(state), state == QLatin1String("waitingForUnlock") ? 0 : kReportMilliseconds);
        });
        return FillResult::Sent;
    }
    return FillResult::NoHost;
}

void BrowserHostLink::FillFinished(const QString& outcome, const QString& reason) {
    if (!calledFromDBus())
        return;
    // Only the host the fill went to, while it runs.
    if (mFillHost.isEmpty() || message().service() != mFillHost)
        return;
    finish(outcome, reason);
}

void BrowserHostLink::finish(const QString& outcome, const QString& reason) {
    if (mFillHost.isEmpty())
        return;
    mFillHost.clear();
    mFillWatchdog.stop();
    const bool filled = outcome == QLatin1String("done");
    emit fillReport(statusText(outcome, reason), filled ? kReportMilliseconds : kProblemMilliseconds);
    emit fillFinished(filled);
}

QString BrowserHostLink::statusText(const QString& step, const QString& reason) {
    if (step == QLatin1String("filling"))
        return localized("Web Login sent to the browser.");
    if (step == QLatin1String("waitingForUnlock"))
        return localized("Unlock Kevrolin in the browser to fill the page; Web Login waits two minutes.");
    if (step == QLatin1String("busy"))
        return localized("A Web Login is still running in the browser; this one was not sent.");
    if (step == QLatin1String("done"))
        return reason == QLatin1String("submitted") ? localized("Web Login filled and submitted the page.")
                                                    : localized("Web Login filled the page.");
    if (step == QLatin1String("dropped")) {
        if (reason == QLatin1String("expired"))
            return localized("Web Login dropped: Kevrolin was not unlocked in the browser within two minutes.");
        if (reason == QLatin1String("pageClosed"))
            return localized("Web Login dropped: the page was closed before Kevrolin was unlocked in the browser.");
        if (reason == QLatin1String("userChanged"))
            return localized("Web Login dropped: the current user changed.");
        return localized("Web Login dropped.");
    }
    static const QHash<QString, const char*> failures{
        {QStringLiteral("noRecord"), "the browser could not read the saved record"},
        {QStringLiteral("noAddress"), "the record has no web address"},
        {QStringLiteral("timeout"), "the page did not finish loading"},
        {QStringLiteral("host"), "the page is not on the record's site, so nothing was filled"},
        {QStringLiteral("form"), "no login form was found on the page"},
        {QStringLiteral("locked"), "Kevrolin locked in the browser before the page had loaded"},
        {QStringLiteral("nothing"), "the record has no user name or password"},
        {QStringLiteral("pageClosed"), "the page was closed"},
        {QStringLiteral("hostEnded"), "the browser's Kevrolin host ended"},
        {QStringLiteral("refused"), "the browser's Kevrolin host refused the request"},
        {QStringLiteral("busy"), "the browser is still busy with another Web Login"},
        {QStringLiteral("noAnswer"), "the browser did not answer"},
    };
    const char* why = failures.value(reason, "the page could not be filled");
    return localized("Web Login failed: %1.").arg(localized(why));
}

void showWebLoginReports(BrowserHostLink& link, MVController& controller) {
    QObject::connect(&link, &BrowserHostLink::fillReport, &controller,
                     [&controller](const QString& message, int milliseconds) {
                         controller.showStatus(message, milliseconds);
                     });
}

} // namespace kv
