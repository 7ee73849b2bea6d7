#include "app/OpenRequestQueue.h"

#include "app/ApplicationBus.h"

#include <QApplication>
#include <QFileInfo>

#include <cstdio>

namespace kv {

namespace {
// While a modal window is up the queue looks again this often; the wait ends
// with the window, never with a question inside it.
constexpr int kModalRecheckMs = 200;
} // namespace

OpenRequestQueue::OpenRequestQueue(std::function<void(const QString&)> serve, QObject* parent)
    : QObject(parent), mServe(std::move(serve)),
      mModalUp([] { return QApplication::activeModalWidget() != nullptr; }) {
    mTimer.setSingleShot(true);
    connect(&mTimer, &QTimer::timeout, this, [this] { pump(); });
}

int OpenRequestQueue::request(const QStringList& paths) {
    int taken = 0;
    for (const QString& given : paths) {
        const QString path = QFileInfo(given).absoluteFilePath();
        if (path == mCurrent || mWaiting.contains(path))
            continue; // already asked about or waiting
        if (mWaiting.size() >= mCapacity) {
            std::fprintf(stderr, "kevrolin: open request refused, %d files already wait: %s\n", mCapacity,
                         qPrintable(path));
            continue;
        }
        mWaiting.append(path);
        ++taken;
    }
    if (!mWaiting.isEmpty() && !serving())
        schedule(0);
    return taken;
}

void OpenRequestQueue::listenTo(ApplicationBus& bus) {
    connect(&bus, &ApplicationBus::openRequested, this, [this](const QStringList& paths) { request(paths); });
}

void OpenRequestQueue::schedule(int milliseconds) {
    if (!mTimer.isActive() || milliseconds == 0)
        mTimer.start(milliseconds);
}

void OpenRequestQueue::pump() {
    // Reentered from the modal loop of the question being asked: the next waits.
    if (serving() || mWaiting.isEmpty())
        return;
    if (mModalUp && mModalUp()) {
        schedule(kModalRecheckMs);
        return;
    }
    mCurrent = mWaiting.takeFirst();
    if (mServe)
        mServe(mCurrent);
    mCurrent.clear();
    if (!mWaiting.isEmpty())
        schedule(0);
}

} // namespace kv
