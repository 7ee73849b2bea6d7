#pragma once
// The application's side of the browser link. A browser host announces itself
// with a call to AnnounceHost; the caller's unique name is kept when it runs
// as our user. Web login then sends the fill request as a method call to that
// one name (never a broadcast), after checking the peer's user again.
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
    explicit BrowserHostLink(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    ~BrowserHostLink() override;

    // Puts the link on the bus beside the application object.
    bool attach();

    // The most recently announced host still on the bus (empty when none).
    QString hostName() const { return mHosts.isEmpty() ? QString() : mHosts.last(); }

    // Asks the browser to open the page and fill the login. The password is
    // wiped here once sent. False when no host of our user can take it.
    bool sendFill(const QString& url, const QString& userName, QString& password, bool autoSubmit);

    // A URL from a record: "www." gains "http://".
    static QString pageAddress(const QString& url);

public slots:
    Q_SCRIPTABLE void AnnounceHost();

private:
    bool runsAsOurUser(const QString& uniqueName) const;
    void forget(const QString& uniqueName);

    QDBusConnection mBus;
    QStringList mHosts;
    QDBusServiceWatcher* mWatcher = nullptr;
    bool mAttached = false;
};

} // namespace kv
