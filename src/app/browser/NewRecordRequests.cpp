/*
 * Queues addresses and hands them one at a time to the mOpen callback. request() checks an
 * address, puts it in mWaiting and answers from the state of that moment. A single-shot timer then
 * leads to serveNow(), which tests the state again, since it may have changed, and opens the first
 * address or arms the timer once more. mOpening is set while the callback runs, because its modal
 * loop can let timers and new requests in.
 */
#include "app/browser/NewRecordRequests.h"

#include "app/users/LaunchRules.h"
#include "platform/Localization.h"

#include <cstdio>

namespace kv {

namespace {
// While the application cannot show a page it looks again this often; the
// wait ends with the lock or the window, never with an editor inside another.
constexpr int kRecheckMs = 200;
} // namespace

NewRecordRequests::NewRecordRequests(std::function<void(const QString&)> open, State state, QObject* parent)
    : QObject(parent), mOpen(std::move(open)), mState(std::move(state)) {
    mTimer.setSingleShot(true);
    connect(&mTimer, &QTimer::timeout, this, [this] { serveNow(); });
}

bool NewRecordRequests::canOpen() const {
    // A callback that is not set never holds a page back.
    return (!mState.launched || mState.launched()) && !(mState.locked && mState.locked()) &&
           !(mState.modalUp && mState.modalUp());
}

NewRecordDecision NewRecordRequests::request(const QString& url, QString* why) {
    QString reason;
    if (!acceptedAddRequestURL(url, &reason)) {
        std::fprintf(stderr, "kevrolin: add-web-login request ignored: %s\n", qPrintable(reason));
        if (why)
            *why = reason;
        return NewRecordDecision::Refused;
    }
    // An address already waiting is not queued twice, and is still answered when the queue is
    // full.
    if (!mWaiting.contains(url)) {
        if (mWaiting.size() >= kCapacity) {
            if (why)
                *why = localized("%1 pages already wait to be added").arg(kCapacity);
            std::fprintf(stderr, "kevrolin: add-web-login request refused, %d pages already wait\n", kCapacity);
            return NewRecordDecision::Refused;
        }
        mWaiting.append(url);
    }
    const bool launched = !mState.launched || mState.launched();
    if (!launched || (mState.locked && mState.locked())) {
        schedule(kRecheckMs);
        return NewRecordDecision::WaitingForUnlock;
    }
    if (mOpening || (mState.modalUp && mState.modalUp())) {
        schedule(kRecheckMs);
        return NewRecordDecision::WaitingForWindow;
    }
    schedule(0);
    return NewRecordDecision::Opening;
}

void NewRecordRequests::schedule(int milliseconds) {
    // A running timer is left alone, or requests closer together than 200 ms would keep postponing
    // the recheck. Zero brings it forward.
    if (!mTimer.isActive() || milliseconds == 0)
        mTimer.start(milliseconds);
}

void NewRecordRequests::serveNow() {
    // Reentered from the editor's own loop: the next page waits for it.
    if (mOpening || mWaiting.isEmpty())
        return;
    if (!canOpen()) {
        schedule(kRecheckMs);
        return;
    }
    mOpening = true;
    // Taken out before the call, so the same address can be queued again while its editor is open.
    const QString url = mWaiting.takeFirst();
    if (mOpen)
        mOpen(url);
    mOpening = false;
    if (!mWaiting.isEmpty())
        schedule(0);
}

QString NewRecordRequests::decisionWord(NewRecordDecision decision) {
    switch (decision) {
    case NewRecordDecision::Opening:
        return QStringLiteral("added");
    case NewRecordDecision::WaitingForUnlock:
        return QStringLiteral("waitingForUnlock");
    case NewRecordDecision::WaitingForWindow:
        return QStringLiteral("waitingForWindow");
    case NewRecordDecision::Refused:
        break;
    }
    return QString();
}

} // namespace kv
