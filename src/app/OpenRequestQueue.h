#pragma once
// Files handed over by other processes (the bus's Open, a second
// `kevrolin FILE`) wait here and are asked about one at a time: a request
// never opens a question inside another modal window, a file already waiting
// is not queued twice, and past the cap further requests are refused with a
// log line, so a flood of requests cannot pile up nested modal loops.
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>

namespace kv {

class ApplicationBus;

class OpenRequestQueue : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultCapacity = 20;

    // `serve` asks about one file (it may run a modal loop).
    explicit OpenRequestQueue(std::function<void(const QString&)> serve, QObject* parent = nullptr);

    // Queues the paths; answers how many were taken.
    int request(const QStringList& paths);
    // Takes the files the bus hands over.
    void listenTo(ApplicationBus& bus);

    void setCapacity(int capacity) { mCapacity = capacity; }
    // Whether another modal window is up; by default the application's active modal widget.
    void setModalProbe(std::function<bool()> probe) { mModalUp = std::move(probe); }

    const QStringList& waiting() const { return mWaiting; }
    bool serving() const { return !mCurrent.isEmpty(); }

private:
    void schedule(int milliseconds);
    void pump();

    std::function<void(const QString&)> mServe;
    std::function<bool()> mModalUp;
    QStringList mWaiting;
    QString mCurrent;
    int mCapacity = kDefaultCapacity;
    QTimer mTimer;
};

} // namespace kv
