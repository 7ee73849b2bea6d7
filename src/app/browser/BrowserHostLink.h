#pragma once
// The application's side of the browser link. A browser host announces itself
// with a call to AnnounceHost; the caller is kept only when the bus daemon
// shows it to be a process of our user running the browser host of this
// installation. Web login then calls Fill on that one name (never a
// broadcast), after checking the peer again. Only the record's unique ID goes
// out: the host reads the login from its own view of the record file, which
// only the master password typed into the browser unlocks, so neither a bus
// monitor nor a host started by another program learns a value. The host
// answers whether the fill goes ahead or waits for that unlock, and tells
// FillFinished how it ended; each step is reported for the status line. One
// fill at a time: a request made while the last one has not ended is dropped.
#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>

class QDBusServiceWatcher;

namespace kv {

class MVController;

inline constexpr char kBrowserLinkPath[] = "/com/morrowvale/Kevrolin/BrowserLink";

class BrowserHostLink : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.morrowvale.Kevrolin.BrowserLink")
public:
    enum class FillResult { Sent, Busy, NoHost };

    // `hostProgram`: the only program accepted as host; empty: this installation's.
    explicit BrowserHostLink(QDBusConnection bus = QDBusConnection::sessionBus(), QString hostProgram = QString(),
                             QObject* parent = nullptr);
    ~BrowserHostLink() override;

    // Puts the link on the bus beside the application object.
    bool attach();

    // The most recently announced host still on the bus (empty when none).
    QString hostName() const { return mHosts.isEmpty() ? QString() : mHosts.last(); }
    const QString& hostProgram() const { return mHostProgram; }
    // A fill was sent and has not ended yet.
    bool fillInProgress() const { return !mFillHost.isEmpty(); }

    // Asks the browser to fill the web login with this unique ID.
    FillResult fill(const QString& recordReference, bool autoSubmit);
    // For web login: true when sent or dropped as a second press, false without a host.
    bool sendFill(const QString& recordReference, bool autoSubmit) {
        return fill(recordReference, autoSubmit) != FillResult::NoHost;
    }

    // A URL from a record: "www." gains "http://".
    static QString pageAddress(const QString& url);
    // The status line's words for a step of a fill: the host's state
    // ("filling", "waitingForUnlock"), or an outcome ("done", "dropped",
    // "failed") with its reason.
    static QString statusText(const QString& step, const QString& reason = QString());

    // How long the last report stays in the status line (0: until replaced).
    static constexpr int kReportMilliseconds = 8000;
    static constexpr int kProblemMilliseconds = 60 * 1000;

signals:
    // The fill ended: filled or not.
    void fillFinished(bool filled);
    // What the status line should say of the fill now.
    void fillReport(const QString& message, int milliseconds);

public slots:
    Q_SCRIPTABLE void AnnounceHost();
    // From the host the fill went to: how it ended. Only outcome words, never a value.
    Q_SCRIPTABLE void FillFinished(const QString& outcome, const QString& reason);

private:
    bool isTrustedHost(const QString& uniqueName) const;
    void forget(const QString& uniqueName);
    void finish(const QString& outcome, const QString& reason);

    QDBusConnection mBus;
    QString mHostProgram;
    QStringList mHosts;
    QDBusServiceWatcher* mWatcher = nullptr;
    bool mAttached = false;
    QString mFillHost; // the host the fill in progress went to
    QTimer mFillWatchdog;
};

// What the link reports of a web login is shown in the controller's status line.
void showWebLoginReports(BrowserHostLink& link, MVController& controller);

} // namespace kv
