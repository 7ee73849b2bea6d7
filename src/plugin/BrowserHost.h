#pragma once
// The native-messaging host's work: answers the extension's requests by the
// bridge's message names, keeps the plug-in's lock (it starts locked; when the
// lock time runs out the decrypted lists and the key are dropped), tells the
// extension when the records changed, and takes the application's fill
// requests on the session bus under this process's unique name.
#include <QDBusConnection>
#include <QDBusContext>
#include <QJsonObject>
#include <QHash>
#include <QObject>
#include <QTimer>

#include "plugin/KVLToolbarItem.h"
#include "plugin/SecuritySettingsController.h"

#include <deque>
#include <functional>
#include <memory>

class QDBusServiceWatcher;

namespace kv {

class DistributedNoticeListener;
class KVLPluginInterface;

inline constexpr char kBrowserHostObjectPath[] = "/com/morrowvale/KevrolinBrowserHost";
inline constexpr char kBrowserHostInterface[] = "com.morrowvale.Kevrolin.BrowserHost";
inline constexpr char kBrowserLinkObjectPath[] = "/com/morrowvale/Kevrolin/BrowserLink";
inline constexpr char kBrowserLinkInterface[] = "com.morrowvale.Kevrolin.BrowserLink";

class BrowserHost : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.morrowvale.Kevrolin.BrowserHost")
public:
    using Writer = std::function<void(const QByteArray& frame)>;

    BrowserHost(KVLPluginInterface& bridge, Writer writer, QDBusConnection bus = QDBusConnection::sessionBus(),
                QString applicationBusName = QStringLiteral("com.morrowvale.Kevrolin"), QObject* parent = nullptr);
    ~BrowserHost() override;

    // Puts this object on the bus and announces it to a running application.
    bool attach();

    // Bytes from the extension.
    void receive(const char* data, std::size_t size);
    // One message's JSON; the answer goes to the writer.
    void handleMessage(const QByteArray& json);

    // Whether the password was accepted and the lock time has not run out
    // (always true for a user without a password). Asked at every request.
    bool IsIntialPassCheckComplete();
    // Ends the unlocked time: the decrypted lists and the key are dropped.
    void invalidatePass();
    const QTimer& securityTimer() const { return mSecurityTimer; }
    const QTimer& attemptTimer() const { return mAttemptTimer; }
    // Seam: the lock's steady clock.
    void setLockClock(SecuritySettingsController::Clock clock);
    const SecuritySettingsController& lock() const { return mLock; }

public slots:
    // From the application, over the bus.
    Q_SCRIPTABLE void Fill(const QString& url, const QString& userName, const QString& password, bool autoSubmit);

private:
    void announce();
    void sendEvent(const QString& event, QJsonObject fields = {});
    void sendError(const QJsonValue& id, const QString& message, const QString& text);
    bool unlock(const QString& password);
    void userChanged();
    bool callerIsApplication();
    // Locks when the lock time ran out while no timer could fire (a suspended machine).
    void expireIfDue();
    void forgetMenus();
    qint64 keepMenuObject(const QVariant& object);
    QJsonObject menuJson(const PluginMenu& menu);
    QJsonObject lockStateJson();

    // Password checks wait their turn; a wrong one delays the next.
    struct PasswordAttempt {
        QJsonValue id;
        QString message;
        QString password;
    };
    void queuePasswordAttempt(PasswordAttempt attempt);
    void runPasswordAttempts();

    KVLPluginInterface& mBridge;
    Writer mWriter;
    QDBusConnection mBus;
    QString mApplicationBusName;
    bool mUnlocked = false; // the bundle holds the key
    bool mAttached = false;
    SecuritySettingsController mLock;
    KVLToolbarItem mToolbarItem;
    QTimer mSecurityTimer;
    std::deque<PasswordAttempt> mAttempts;
    QTimer mAttemptTimer;
    bool mAttemptRunning = false;
    std::function<void()> mAttemptReply;
    // The objects the shown menus carry, by their reference.
    QHash<qint64, QVariant> mMenuObjects;
    qint64 mNextReference = 1;
    QDBusServiceWatcher* mWatcher = nullptr;
    std::unique_ptr<DistributedNoticeListener> mUserListener;
    struct Reader;
    std::unique_ptr<Reader> mReader;
};

} // namespace kv
