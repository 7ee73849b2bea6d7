#pragma once
// Drives modal windows in tests from inside their own loops.
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <functional>

namespace kv::test {

// Answers modal windows from inside their own loops, one step at a time.
class ModalDriver {
public:
    using Step = std::function<bool(QWidget* modal)>; // true: this step is done
    ModalDriver() {
        mTimer.setInterval(2);
        QObject::connect(&mTimer, &QTimer::timeout, [this] { tick(); });
        mTimer.start();
    }
    ModalDriver& then(Step step) {
        mSteps.push_back(std::move(step));
        return *this;
    }
    // A step for the modal window with that object name.
    ModalDriver& on(const QString& name, std::function<void(QWidget*)> action) {
        return then([name, action](QWidget* modal) {
            if (modal->objectName() != name || !modal->isVisible())
                return false;
            action(modal);
            return true;
        });
    }
    bool finished() const { return mSteps.empty(); }

private:
    void tick() {
        QWidget* modal = QApplication::activeModalWidget();
        if (mSteps.empty() || mBusy || !modal)
            return;
        mBusy = true;
        Step step = mSteps.front();
        if (step(modal))
            mSteps.pop_front();
        mBusy = false;
    }
    QTimer mTimer;
    std::deque<Step> mSteps;
    bool mBusy = false;
};

} // namespace kv::test
