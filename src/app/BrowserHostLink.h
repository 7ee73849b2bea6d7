#pragma once
// The application's side of the browser link. A browser host announces itself
// with a call to AnnounceHost; the caller is kept only when the bus daemon
// shows it to be a process of our user running the browser host of this
// installation. Web login then calls Fill on that one name (never a
// broadcast), after checking the peer again. The login itself never rides in
// the message: it goes through a pipe whose read end is passed in the call,
// so a bus monitor sees only a descriptor. One fill at a time: a request
// made while the host has not yet answered the last one is dropped.
#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QStringList>

class QDBusServiceWatcher;

namespace kv {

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
    // A fill was sent and the host has not answered it yet.
    bool fillInProgress() const { return mFillInProgress; }

    // Asks the browser to open the page and fill the login. The password is
    // wiped here in every case.
    FillResult fill(const QString& url, const QString& userName, QString& password, bool autoSubmit);
    // For web login: true when sent or dropped as a second press, false without a host.
    bool sendFill(const QString& url, const QString& userName, QString& password, bool autoSubmit) {
        return fill(url, userName, password, autoSubmit) != FillResult::NoHost;
    }

    // A URL from a record: "www." gains "http://".
    static QString pageAddress(const QString& url);

signals:
    // The host answered the last fill (or the call failed or timed out).
    void fillFinished(bool filled);

public slots:
    Q_SCRIPTABLE void AnnounceHost();

private:
    bool isTrustedHost(const QString& uniqueName) const;
    void forget(const QString& uniqueName);

    QDBusConnection mBus;
    QString mHostProgram;
    QStringList mHosts;
    QDBusServiceWatcher* mWatcher = nullptr;
    bool mAttached = false;
    bool mFillInProgress = false;
};

} // namespace kv
