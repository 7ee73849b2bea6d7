#pragma once
// Inactivity in the application: an application-wide event filter restarts a
// one-shot timer on every key, mouse, wheel or touch input; the timer firing
// is one idle notice. The delay is given in milliseconds so tests can use
// short ones.
#include <QEvent>
#include <QObject>
#include <QTimer>

#include <functional>

namespace kv {

class IdleMonitor : public QObject {
    Q_OBJECT
public:
    explicit IdleMonitor(QObject* parent = nullptr);
    ~IdleMonitor() override;

    // (Re)starts watching with this delay; replaces any earlier delay.
    void install(qint64 delayMs);
    void stop();
    bool isInstalled() const { return mArmed; }
    bool isCounting() const { return mTimer.isActive(); }
    qint64 delayMs() const { return mDelayMs; }
    int remainingMs() const { return mTimer.remainingTime(); }

    // Called once per idle period; the next input starts the next period.
    void setIdleHandler(std::function<void()> handler) { mHandler = std::move(handler); }

    static bool isUserInput(QEvent::Type type);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTimer mTimer;
    qint64 mDelayMs = 0;
    bool mFiltering = false;
    bool mArmed = false;
    std::function<void()> mHandler;
};

} // namespace kv
