#pragma once
// The native-messaging host's work: answers the extension's requests by the
// bridge's message names, keeps the plug-in's lock (it starts locked; when the
// lock time runs out the decrypted lists and the key are dropped), tells the
// extension when the records changed, and takes the application's fill
// requests on the session bus under this process's unique name. The
// application is the connection that proved itself (KVLPluginInterface,
// platform/BusPeerProof.h): only its Fill is taken, only it is told how a fill
// ended, only its notices lock or hide records. It names only the record (its
// unique ID): the login is read here, from this host's own view of the record
// file, once the master password was typed into the popup. While locked, the
// host can prove nothing, so the application first says only that a fill
// waits (FillWaiting); the record follows the unlock and the proofs. A waiting
// fill is kept two minutes at most.
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QJsonObject>
#include <QHash>
#include <QObject>
#include <QTimer>

#include "plugin/KVLToolbarItem.h"
#include "plugin/SecuritySettingsController.h"

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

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
    // Seam: the lock's steady clock (also the pending fill's).
    void setLockClock(SecuritySettingsController::Clock clock);
    // How long a fill asked for while locked waits for the unlock.
    static constexpr std::chrono::minutes kPendingFillWait{2};
    const QTimer& fillTimer() const { return mFillTimer; }
    const SecuritySettingsController& lock() const { return mLock; }

    // Entries of one menu page, and of each part of a search result.
    static constexpr int kMenuPageSize = 200;
    static constexpr int kSearchEntries = 50;

    // The user guide to open for Help, and how (empty: xdg-open, detached).
    void setUserGuide(QString path, std::function<bool(const QString&)> opener = {});

public slots:
    // From the application, over the bus: the unique ID of the web login to
    // fill. Answers "filling" (the extension has the login) or
    // "waitingForUnlock"; how the fill ended goes to the caller's
    // FillFinished(outcome, reason) later: "done", "dropped" or "failed".
    Q_SCRIPTABLE QString Fill(const QString& record, bool autoSubmit);
    // From the owner of the application's name before any proof: a fill
    // waits, nothing of it yet. Locked: the extension asks for the unlock
    // ("waitingForUnlock"); unlocked: the proofs are made now ("proving").
    Q_SCRIPTABLE QString FillWaiting();
    // The application can prove itself now: ask for its proof.
    Q_SCRIPTABLE void LinkReady();

private:
    void announce();
    void sendEvent(const QString& event, QJsonObject fields = {});
    void sendError(const QJsonValue& id, const QString& message, const QString& text);
    void lockNow();
    QJsonObject pageJson(qint64 page, bool logins);
    QJsonObject searchJson(const QString& text);
    // Starts a new group of menu references; the oldest groups are forgotten.
    void beginMenuGroup();
    bool openUserGuide();
    // The login of the waiting fill to the extension, once unlocked. False
    // when the record cannot be read: then ended as failed when
    // `tellApplication`, else forgotten (Fill answers with an error).
    bool startFill(bool tellApplication);
    // Ends the fill for the extension and, when it is the proven application's
    // and `tellApplication`, for the application.
    void endFill(const QString& outcome, const QString& reason, bool tellApplication = true);
    bool userChangeAccepted(const QString& sender);
    // Locked, the files are the truth: another current user there is taken up now.
    void takeUpUserChangedOnDisk();
    void fillReported(const QJsonValue& argument);
    void expireFillIfDue();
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
    // The objects the shown menus carry, by their reference, in groups of one
    // opened menu each.
    QHash<qint64, QVariant> mMenuObjects;
    std::deque<std::vector<qint64>> mMenuGroups;
    qint64 mNextReference = 1;
    // The application's fill (one at a time): waiting for the unlock until
    // its deadline, then for the extension's report.
    struct PendingFill {
        qint64 id = 0;
        quint32 record = 0; // 0 until the proven application names it
        bool autoSubmit = false;
        QString application; // the unique name told how it ended
        std::chrono::steady_clock::time_point deadline;
        bool sent = false; // the extension has the login
    };
    std::optional<PendingFill> mFill;
    qint64 mNextFillId = 1;
    QTimer mFillTimer;
    SecuritySettingsController::Clock mClock;
    QString mUserGuide;
    std::function<bool(const QString&)> mGuideOpener;
    QDBusServiceWatcher* mWatcher = nullptr;
    std::unique_ptr<DistributedNoticeListener> mUserListener;
    struct Reader;
    std::unique_ptr<Reader> mReader;
};

} // namespace kv
