#include "app/OpenRequestQueue.h"

#include "app/ApplicationBus.h"
#include "app/MVRunAlertPanel.h"
#include "app/users/LaunchRules.h"
#include "platform/Localization.h"

#include <QApplication>
#include <QFileInfo>
#include <QLocale>

#include <cstdio>

namespace kv {

namespace {
// While a modal window is up the queue looks again this often; the wait ends
// with the window, never with a question inside it.
constexpr int kModalRecheckMs = 200;

QString number(qint64 n) {
    return QLocale(QLocale::English).toString(n);
}
} // namespace

QString refusedOpenRequestsMessage(const RefusedOpenRequests& requests, int capacity) {
    QStringList parts;
    if (requests.refused > 0) {
        QString text = requests.refused == 1
                           ? localized("1 file Kevrolin was asked to open was not imported:")
                           : localized("%1 files Kevrolin was asked to open were not imported:")
                                 .arg(number(requests.refused));
        for (const auto& [path, why] : requests.named)
            text += QStringLiteral("\n") + localized("%1: %2").arg(path, why);
        if (const qint64 more = requests.refused - requests.named.size(); more > 0)
            text += QStringLiteral("\n") + localized("... and %1 more.").arg(number(more));
        parts << text;
    }
    if (requests.dropped > 0)
        parts << (requests.dropped == 1 ? localized("1 more request to open a file was not taken")
                                        : localized("%1 more requests to open files were not taken")
                                              .arg(number(requests.dropped))) +
                     localized(": at most %1 files wait to be imported at a time. Open them again when these "
                               "are done.")
                         .arg(capacity);
    return parts.join(QStringLiteral("\n\n"));
}

OpenRequestQueue::OpenRequestQueue(std::function<void(const QString&)> serve, QObject* parent)
    : QObject(parent), mServe(std::move(serve)),
      mModalUp([] { return QApplication::activeModalWidget() != nullptr; }),
      mRefusal([](const QString& path) { return documentRefusal(path); }),
      mReport([](const QString& message) { MVRunAlertPanel(localized("Kevrolin"), message, localized("OK")); }) {
    mTimer.setSingleShot(true);
    connect(&mTimer, &QTimer::timeout, this, [this] { pump(); });
}

int OpenRequestQueue::request(const QStringList& paths) {
    int taken = 0;
    for (const QString& given : paths) {
        const QString path = QFileInfo(given).absoluteFilePath();
        if (path == mCurrent || mWaiting.contains(path))
            continue; // already asked about or waiting
        if (const QString why = mRefusal ? mRefusal(path) : QString(); !why.isEmpty()) {
            if (mRefused.named.size() < kNamedRefusals)
                mRefused.named.append({path, why});
            ++mRefused.refused;
            continue;
        }
        if (mWaiting.size() >= mCapacity) {
            ++mRefused.dropped;
            continue;
        }
        mWaiting.append(path);
        ++taken;
    }
    if ((!mWaiting.isEmpty() || !mRefused.isEmpty()) && !serving())
        schedule(0);
    return taken;
}

void OpenRequestQueue::listenTo(ApplicationBus& bus) {
    connect(&bus, &ApplicationBus::openRequested, this, [this](const QStringList& paths) { request(paths); });
}

void OpenRequestQueue::hold() {
    mHeld = true;
    mTimer.stop();
}

void OpenRequestQueue::release() {
    mHeld = false;
    if (!mWaiting.isEmpty() || !mRefused.isEmpty())
        schedule(0);
}

void OpenRequestQueue::schedule(int milliseconds) {
    if (mHeld)
        return;
    if (!mTimer.isActive() || milliseconds == 0)
        mTimer.start(milliseconds);
}

void OpenRequestQueue::pump() {
    // Reentered from the modal loop of the question being asked: the next waits.
    if (mHeld || serving() || (mWaiting.isEmpty() && mRefused.isEmpty()))
        return;
    if (mModalUp && mModalUp()) {
        schedule(kModalRecheckMs);
        return;
    }
    // What was not taken is told first, once for all of it.
    if (!mRefused.isEmpty()) {
        const QString message = refusedOpenRequestsMessage(std::exchange(mRefused, {}), mCapacity);
        std::fprintf(stderr, "kevrolin: %s\n", qPrintable(message));
        mReporting = true;
        if (mReport)
            mReport(message);
        mReporting = false;
    } else {
        mCurrent = mWaiting.takeFirst();
        if (mServe)
            mServe(mCurrent);
        mCurrent.clear();
    }
    if (!mWaiting.isEmpty() || !mRefused.isEmpty())
        schedule(0);
}

} // namespace kv
