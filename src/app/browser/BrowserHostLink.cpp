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

#include <cstdio>

namespace kv {

namespace {

constexpr char kHostPath[] = "/com/morrowvale/KevrolinBrowserHost";
constexpr char kHostInterface[] = "com.morrowvale.Kevrolin.BrowserHost";
constexpr char kNotReadyError[] = "com.morrowvale.Kevrolin.BrowserLink.Error.NotReady";
// The host answers Fill at once; how the fill ended comes later.
constexpr int kFillCallTimeoutMs = 30 * 1000;
// Longer than the host waits for the unlock (two minutes) and then for the page.
constexpr int kFillWatchdogMs = 5 * 60 * 1000;
// Announced hosts kept, and how long our proof waits for the host's.
constexpr qsizetype kMostHosts = 16;
constexpr qint64 kChallengeMs = 60 * 1000;

} // namespace

BrowserHostLink::BrowserHostLink(QDBusConnection bus, QString hostProgram, QObject* parent)
    : QObject(parent), mBus(std::move(bus)),
      mHostProgram(hostProgram.isEmpty() ? BrowserIntegration::defaultHostPath() : std::move(hostProgram)) {
    mWatcher = new QDBusServiceWatcher(QString(), mBus, QDBusServiceWatcher::WatchForUnregistration, this);
    connect(mWatcher, &QDBusServiceWatcher::serviceUnregistered, this, [this](const QString& name) { forget(name); });
    mFillWatchdog.setSingleShot(true);
    connect(&mFillWatchdog, &QTimer::timeout, this, [this] {
        // No host proved itself in time: as the host says when its unlock did not come.
        if (mWaiting)
            finish(QStringLiteral("dropped"), QStringLiteral("expired"));
        else
            finish(QStringLiteral("failed"), QStringLiteral("noAnswer"));
    });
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

bool BrowserHostLink::passesProgramCheck(const QString& uniqueName) const {
    return uniqueName.startsWith(QLatin1Char(':')) && busPeerRuns(mBus, uniqueName, mHostProgram);
}

QString BrowserHostLink::trustedHostName() const {
    for (qsizetype i = mHosts.size() - 1; i >= 0; --i)
        if (mTrusted.contains(mHosts[i]))
            return mHosts[i];
    return QString();
}

void BrowserHostLink::AnnounceHost() {
    if (!calledFromDBus())
        return;
    const QString sender = message().service();
    // Our user's program that may be the browser host, by its unique name; trusted only after its proof.
    if (!passesProgramCheck(sender))
        return;
    keepHost(sender);
}

void BrowserHostLink::keepHost(const QString& host) {
    mHosts.removeAll(host);
    mHosts.append(host);
    mWatcher->addWatchedService(host);
    // A flood of announcers cannot grow the list: the oldest untrusted ones go first.
    while (mHosts.size() > kMostHosts) {
        qsizetype drop = 0;
        for (qsizetype i = 0; i + 1 < mHosts.size(); ++i)
            if (!mTrusted.contains(mHosts[i])) {
                drop = i;
                break;
            }
        const QString gone = mHosts.takeAt(drop);
        mTrusted.remove(gone);
        mWatcher->removeWatchedService(gone);
    }
}

QByteArray BrowserHostLink::ProveApplication(const QByteArray& hostNonce) {
    if (!calledFromDBus())
        return {};
    const QString host = message().service();
    if (!passesProgramCheck(host)) {
        sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Only the browser host may ask"));
        return {};
    }
    if (hostNonce.size() != kLinkNonceBytes) {
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("A nonce of %1 bytes is asked for").arg(kLinkNonceBytes));
        return {};
    }
    const QByteArray applicationNonce = linkNonce();
    const std::optional<QByteArray> proof =
        linkProof(mProver, LinkSide::Application, mBus.baseService(), host, hostNonce, applicationNonce);
    if (!proof) {
        sendErrorReply(QLatin1String(kNotReadyError), QStringLiteral("Kevrolin holds no unlocked record file"));
        return {};
    }
    for (auto it = mChallenges.begin(); it != mChallenges.end();)
        it = it->age.hasExpired(kChallengeMs) ? mChallenges.erase(it) : std::next(it);
    if (!mChallenges.contains(host) && mChallenges.size() >= kMostHosts) {
        sendErrorReply(QDBusError::LimitsExceeded, QStringLiteral("Too many proofs are waiting"));
        return {};
    }
    Challenge challenge{hostNonce, applicationNonce, {}};
    challenge.age.start();
    mChallenges.insert(host, challenge);
    mWatcher->addWatchedService(host);
    return applicationNonce + *proof;
}

void BrowserHostLink::ProveHost(const QByteArray& hostProof) {
    if (!calledFromDBus())
        return;
    const QString host = message().service();
    const auto found = mChallenges.constFind(host);
    if (found == mChallenges.cend() || found->age.hasExpired(kChallengeMs)) {
        mChallenges.remove(host);
        sendErrorReply(QDBusError::AccessDenied, QStringLiteral("No proof of ours waits for this one"));
        return;
    }
    const Challenge challenge = *found;
    mChallenges.remove(host);
    if (!linkProofHolds(mProver, LinkSide::Host, mBus.baseService(), host, challenge.hostNonce,
                        challenge.applicationNonce, hostProof)) {
        std::fprintf(stderr, "kevrolin: a program announced as the browser host gave no valid proof\n");
        sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Not a valid proof"));
        return;
    }
    mTrusted.insert(host);
    keepHost(host);
    // The fill that waited for a host to prove itself goes to this one.
    if (mWaiting && mFillHost.isEmpty()) {
        const Waiting waiting = *std::exchange(mWaiting, std::nullopt);
        sendFillTo(host, waiting.recordReference, waiting.autoSubmit);
    }
}

void BrowserHostLink::forget(const QString& uniqueName) {
    mHosts.removeAll(uniqueName);
    mTrusted.remove(uniqueName);
    mChallenges.remove(uniqueName);
    mWatcher->removeWatchedService(uniqueName);
    // The host of the fill in progress left: it will never say how it ended.
    if (!mFillHost.isEmpty() && uniqueName == mFillHost)
        finish(QStringLiteral("failed"), QStringLiteral("hostEnded"));
}

QString BrowserHostLink::pageAddress(const QString& url) {
    return url.startsWith(QLatin1String("www.")) ? QStringLiteral("http://%1").arg(url) : url;
}

void BrowserHostLink::callHost(const QString& host, const QString& method, const QVariantList& arguments) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(host, QLatin1String(kHostPath), QLatin1String(kHostInterface), method);
    call.setArguments(arguments);
    call.setAutoStartService(false);
    // Its answer is not waited for: an unproven host's word is not taken.
    mBus.send(call);
}

BrowserHostLink::FillResult BrowserHostLink::fill(const QString& recordReference, bool autoSubmit) {
    if (!mBus.isConnected())
        return FillResult::NoHost;
    if (fillInProgress()) {
        emit fillReport(statusText(QStringLiteral("busy")), kReportMilliseconds);
        return FillResult::Busy;
    }
    for (qsizetype i = mHosts.size() - 1; i >= 0; --i) {
        // The name may have passed to another process since it announced itself.
        if (!passesProgramCheck(mHosts[i]))
            forget(mHosts[i]);
    }
    if (const QString host = trustedHostName(); !host.isEmpty()) {
        sendFillTo(host, recordReference, autoSubmit);
        return FillResult::Sent;
    }
    if (mHosts.isEmpty())
        return FillResult::NoHost;
    // No host has proved itself yet, and without a key of ours none can.
    if (!linkProverReady(mProver)) {
        emit fillReport(statusText(QStringLiteral("noProof")), kProblemMilliseconds);
        return FillResult::NoProof;
    }
    // Nothing of the record before a proof: the latest host is told that a
    // fill waits (locked, it asks the user to unlock it), and every host that
    // can prove itself now is asked to.
    mWaiting = Waiting{recordReference, autoSubmit};
    mFillWatchdog.start(kProofWaitMilliseconds);
    for (const QString& host : std::as_const(mHosts))
        callHost(host, host == mHosts.last() ? QStringLiteral("FillWaiting") : QStringLiteral("LinkReady"));
    emit fillReport(statusText(QStringLiteral("waitingForUnlock")), 0);
    return FillResult::Sent;
}

void BrowserHostLink::sendFillTo(const QString& host, const QString& recordReference, bool autoSubmit) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(host, QLatin1String(kHostPath), QLatin1String(kHostInterface), QStringLiteral("Fill"));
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
                   name.endsWith(QLatin1String(".NoSuchRecord"))                         ? QStringLiteral("noRecord")
                   : name == QLatin1String("org.freedesktop.DBus.Error.LimitsExceeded") ? QStringLiteral("busy")
                   : name == QLatin1String("org.freedesktop.DBus.Error.AccessDenied")   ? QStringLiteral("refused")
                                                                                         : QStringLiteral("noAnswer"));
            return;
        }
        const QString state = reply.value();
        emit fillReport(statusText(state), state == QLatin1String("waitingForUnlock") ? 0 : kReportMilliseconds);
    });
}

void BrowserHostLink::FillFinished(const QString& outcome, const QString& reason) {
    if (!calledFromDBus())
        return;
    // Only the trusted host the fill went to, while it runs.
    if (mFillHost.isEmpty() || message().service() != mFillHost)
        return;
    finish(outcome, reason);
}

QString BrowserHostLink::AddWebLogin(const QString& url) {
    if (!calledFromDBus())
        return {};
    QString refusal;
    const std::optional<QString> decision =
        mNewRecord ? mNewRecord(url, &refusal) : std::optional<QString>();
    if (!decision) {
        sendErrorReply(QDBusError::InvalidArgs, refusal.isEmpty() ? QStringLiteral("Kevrolin cannot add a page now") : refusal);
        return {};
    }
    return *decision;
}

void BrowserHostLink::finish(const QString& outcome, const QString& reason) {
    if (mFillHost.isEmpty() && !mWaiting)
        return;
    mFillHost.clear();
    mWaiting.reset();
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
    if (step == QLatin1String("noProof"))
        return localized("Web Login: the browser fills pages for Kevrolin only when the record file has a master "
                         "password; without one it cannot tell Kevrolin from another program.");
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
