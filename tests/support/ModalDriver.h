#pragma once
// Answers modal windows in tests from inside their own loops. Each step waits
// for its window by polling, with a deadline: a window that does not come up
// fails the test with the step's name, and whatever modal window is still up
// is closed so the test ends instead of hanging in its loop. A driver that goes
// out of scope with steps left fails the test too: a test that ended before its
// deadline (the window never came, the code took another path) never ran them.
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <utility>

namespace kv::test {

class ModalDriver {
public:
    using Step = std::function<bool(QWidget* modal)>; // true: this step is done
    // Loaded machines with sanitizers can take seconds to bring a window up.
    static constexpr int kDefaultTimeoutMs = 30000;

    // The place that made the driver names it when it ends with steps left.
    explicit ModalDriver(int timeoutMs = kDefaultTimeoutMs, const char* file = __builtin_FILE(),
                         int line = __builtin_LINE())
        : mTimeoutMs(timeoutMs), mFile(file), mLine(line) {
        mTimer.setInterval(2);
        // Qt does not fire a timer again inside its own slot, so the steps run
        // from a call of their own: a step's nested loop still polls for the next.
        QObject::connect(&mTimer, &QTimer::timeout, [this] {
            if (mScheduled)
                return;
            mScheduled = true;
            QTimer::singleShot(0, &mTimer, [this] {
                mScheduled = false;
                tick();
            });
        });
        mTimer.start();
    }
    ~ModalDriver() {
        mTimer.stop();
        if (mFailed || mSteps.empty())
            return;
        ADD_FAILURE_AT(mFile, mLine) << qPrintable(mSteps.front().what) << " never came up; " << mSteps.size()
                                     << " step(s) of this modal driver never ran";
    }
    ModalDriver(const ModalDriver&) = delete;
    ModalDriver& operator=(const ModalDriver&) = delete;

    // A step that is handed the active modal window on each poll until it says it is done.
    ModalDriver& then(Step step, QString what = QStringLiteral("the next modal window")) {
        mSteps.push_back({std::move(step), std::move(what), false, QElapsedTimer()});
        return *this;
    }
    // A step for the modal window with that object name.
    ModalDriver& on(const QString& name, std::function<void(QWidget*)> action) {
        return then(
            [name, action](QWidget* modal) {
                if (modal->objectName() != name || !modal->isVisible())
                    return false;
                action(modal);
                return true;
            },
            QStringLiteral("the modal window \"%1\"").arg(name));
    }
    // A step for that very window, once it is the active modal window.
    ModalDriver& onWindow(QWidget* window, std::function<void()> action, QString what) {
        return then(
            [window, action](QWidget* modal) {
                if (modal != window || !modal->isVisible())
                    return false;
                action();
                return true;
            },
            std::move(what));
    }
    // A step for the first modal window of type T.
    template <typename T> ModalDriver& onType(std::function<void(T*)> action, QString what) {
        return then(
            [action](QWidget* modal) {
                auto* w = qobject_cast<T*>(modal);
                if (!w || !w->isVisible())
                    return false;
                action(w);
                return true;
            },
            std::move(what));
    }
    bool finished() const { return mSteps.empty(); }
    bool failed() const { return mFailed; }

    // Names a window for failure messages.
    static QString describe(const QWidget* w) {
        if (!w)
            return QStringLiteral("none");
        return QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(w->metaObject()->className()), w->objectName());
    }
    // Rejects a dialog, closes any other window.
    static void closeModal(QWidget* modal) {
        if (!modal)
            return;
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    }

private:
    struct Pending {
        Step step;
        QString what;
        bool running = false;
        QElapsedTimer waiting;
    };

    void tick() {
        QWidget* modal = QApplication::activeModalWidget();
        if (mFailed) {
            closeModal(modal);
            return;
        }
        // A running step that opened another modal window has matched already:
        // the next step answers that window, from inside the step's nested loop.
        auto it = mSteps.begin();
        while (it != mSteps.end() && it->running)
            ++it;
        if (it == mSteps.end())
            return;
        if (!it->waiting.isValid())
            it->waiting.start();
        if (modal) {
            it->running = true;
            const bool done = it->step(modal);
            it->running = false;
            if (done) {
                mSteps.erase(it);
                return;
            }
        }
        if (it->waiting.elapsed() > mTimeoutMs)
            fail(*it, QApplication::activeModalWidget());
    }

    void fail(const Pending& step, QWidget* modal) {
        mFailed = true;
        ADD_FAILURE() << qPrintable(step.what) << " did not come up within " << mTimeoutMs
                      << " ms; the active modal window is " << qPrintable(describe(modal));
        std::erase_if(mSteps, [](const Pending& p) { return !p.running; });
        closeModal(modal);
    }

    int mTimeoutMs;
    const char* mFile;
    int mLine;
    QTimer mTimer;
    std::list<Pending> mSteps;
    bool mFailed = false;
    bool mScheduled = false;
};

// For checks that an action opens no modal window: each one that comes up while
// the watch lives is named in seen() and closed, so such a fault fails the test
// by name instead of holding it in the window's loop.
class ModalWatch {
public:
    ModalWatch() {
        mTimer.setInterval(2);
        QObject::connect(&mTimer, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible())
                return;
            mSeen.append(ModalDriver::describe(modal));
            ModalDriver::closeModal(modal);
        });
        mTimer.start();
    }
    ModalWatch(const ModalWatch&) = delete;
    ModalWatch& operator=(const ModalWatch&) = delete;

    const QStringList& seen() const { return mSeen; }

private:
    QTimer mTimer;
    QStringList mSeen;
};

} // namespace kv::test
