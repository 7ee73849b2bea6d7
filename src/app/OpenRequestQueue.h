#pragma once
// Files handed to the application (its command line, the bus's Open, a
// second `kevrolin FILE`) wait here and are asked about one at a time: a
// request never opens a question inside another modal window, a file already
// waiting is not queued twice, and past the cap further files are not taken,
// so a flood of requests cannot pile up nested modal loops. What is not taken
// (a file that does not exist or is no document, a file past the cap) is
// told in one alert, not one per file.
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <utility>

namespace kv {

class ApplicationBus;

// Requests that were not taken since the last alert.
struct RefusedOpenRequests {
    QList<std::pair<QString, QString>> named; // the first refused files: path, and why (the end of a sentence)
    qint64 refused = 0;                       // files refused, the named ones included
    qint64 dropped = 0;                       // files not taken because the queue was full
    bool isEmpty() const { return refused == 0 && dropped == 0; }
};

// The one alert's text: the first refused files with their reasons, how many
// more, and how many were not taken because `capacity` files already waited.
QString refusedOpenRequestsMessage(const RefusedOpenRequests& requests, int capacity);

class OpenRequestQueue : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultCapacity = 20;
    // The alert names this many refused files; the others are counted.
    static constexpr int kNamedRefusals = 10;

    // `serve` asks about one file (it may run a modal loop).
    explicit OpenRequestQueue(std::function<void(const QString&)> serve, QObject* parent = nullptr);

    // Queues the paths; answers how many were taken.
    int request(const QStringList& paths);
    // Takes the files the bus hands over.
    void listenTo(ApplicationBus& bus);

    void setCapacity(int capacity) { mCapacity = capacity; }
    // Whether another modal window is up; by default the application's active modal widget.
    void setModalProbe(std::function<bool()> probe) { mModalUp = std::move(probe); }
    // Why a path is not taken (empty: it is); by default the application's document rule.
    void setRefusalCheck(std::function<QString(const QString&)> check) { mRefusal = std::move(check); }
    // Shows the alert of what was not taken; by default an alert titled "Kevrolin".
    void setReport(std::function<void(const QString&)> report) { mReport = std::move(report); }
    // While held (the launch runs), requests are taken and checked but nothing is asked or told.
    void hold();
    void release();

    const QStringList& waiting() const { return mWaiting; }
    bool serving() const { return !mCurrent.isEmpty() || mReporting; }
    const RefusedOpenRequests& refusedSinceReport() const { return mRefused; }

private:
    void schedule(int milliseconds);
    void pump();

    std::function<void(const QString&)> mServe;
    std::function<bool()> mModalUp;
    std::function<QString(const QString&)> mRefusal;
    std::function<void(const QString&)> mReport;
    QStringList mWaiting;
    QString mCurrent;
    RefusedOpenRequests mRefused;
    bool mReporting = false;
    bool mHeld = false;
    int mCapacity = kDefaultCapacity;
    QTimer mTimer;
};

} // namespace kv
