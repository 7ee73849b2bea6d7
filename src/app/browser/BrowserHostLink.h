#pragma once
// The application's side of the browser link. A browser host announces itself
// with a call to AnnounceHost; the caller is kept when the bus daemon shows it
// to be a process of our user that may be the browser host of this
// installation (BusPeer.h). That is not yet trust: as an ordinary user any
// non-dumpable program passes it. A host is trusted once it proved that it
// holds the unlocked record file's key, which only the master password typed
// into the browser gives it (platform/BusPeerProof.h): it asks for our proof
// (ProveApplication) and gives its own (ProveHost). Web Login then calls Fill
// on that one name (never a broadcast) with the record's unique ID only: the
// host reads the login from its own view of the record file, so neither a bus
// monitor nor a host started by another program learns a value. Before any
// host has proved itself, the latest announced one is told only that a fill
// waits (FillWaiting): a locked host asks the user to unlock it, and the
// record goes out after that unlock and the proofs, within two minutes. What
// the trusted host answers, and how it says the fill ended (FillFinished),
// becomes the status line; nothing an unproven peer says is shown. One fill at
// a time: a request made while the last one has not ended is dropped.
#include "panels/browser/WebLogin.h"
#include "platform/BusPeerProof.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <optional>

class QDBusServiceWatcher;

namespace kv {

class MVController;

inline constexpr char kBrowserLinkPath[] = "/com/morrowvale/Kevrolin/BrowserLink";

class BrowserHostLink : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.morrowvale.Kevrolin.BrowserLink")
public:
    // Sent: to a trusted host, or waiting for one to prove itself. NoProof:
    // no host is trusted and this application holds no record file key to
    // prove itself with (a record file without a master password).
    enum class FillResult { Sent, Busy, NoHost, NoProof };

    // `hostProgram`: the only program accepted as host; empty: this installation's.
    explicit BrowserHostLink(QDBusConnection bus = QDBusConnection::sessionBus(), QString hostProgram = QString(),
                             QObject* parent = nullptr);
    ~BrowserHostLink() override;

    // Puts the link on the bus beside the application object.
    bool attach();
    // What our proofs are made with (the service's record file key).
    void setProver(LinkProver prover) { mProver = std::move(prover); }

    // The application's answer to a page the browser asks it to add: "added"
    // (the editor opens), "waitingForUnlock" or "waitingForWindow" (the page
    // is kept until then), or none with the reason it was refused.
    using NewRecordHandler = std::function<std::optional<QString>(const QString& url, QString* refusal)>;
    void setNewRecordHandler(NewRecordHandler handler) { mNewRecord = std::move(handler); }

    // The most recently announced host still on the bus (empty when none).
    QString hostName() const { return mHosts.isEmpty() ? QString() : mHosts.last(); }
    // The most recently announced host that proved itself (empty when none).
    QString trustedHostName() const;
    const QString& hostProgram() const { return mHostProgram; }
    // A fill was sent, or waits for a host's proof, and has not ended yet.
    bool fillInProgress() const { return !mFillHost.isEmpty() || mWaiting.has_value(); }

    // Asks the browser to fill the web login with this unique ID.
    FillResult fill(const QString& recordReference, bool autoSubmit);
    // For web login: true when sent, waiting or dropped as a second press;
    // false without a host or without a proof (the page is only opened then).
    WebLoginSend sendFill(const QString& recordReference, bool autoSubmit) {
        switch (fill(recordReference, autoSubmit)) {
        case FillResult::Sent:
        case FillResult::Busy:
            return WebLoginSend::Sent;
        case FillResult::NoProof:
            return WebLoginSend::NeedsMasterPassword;
        case FillResult::NoHost:
            break;
        }
        return WebLoginSend::NoHost;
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
    // How long a fill waits for a host to prove itself (as the host waits for its unlock).
    static constexpr int kProofWaitMilliseconds = 2 * 60 * 1000;
    // A fill or a waiting fill ends by this timer at the latest.
    const QTimer& fillWatchdog() const { return mFillWatchdog; }

signals:
    // The fill ended: filled or not.
    void fillFinished(bool filled);
    // What the status line should say of the fill now.
    void fillReport(const QString& message, int milliseconds);

public slots:
    Q_SCRIPTABLE void AnnounceHost();
    // From a host: our proof for its nonce, as our nonce followed by the
    // proof. Refused (NotReady) while we hold no record file key.
    Q_SCRIPTABLE QByteArray ProveApplication(const QByteArray& hostNonce);
    // From a host that has our proof: its own. A host that gives a valid one
    // is trusted from then on, and a waiting fill goes to it.
    Q_SCRIPTABLE void ProveHost(const QByteArray& hostProof);
    // From the host the fill went to: how it ended. Only outcome words, never a value.
    Q_SCRIPTABLE void FillFinished(const QString& outcome, const QString& reason);
    // From the browser host: a page to add as a new web login.
    Q_SCRIPTABLE QString AddWebLogin(const QString& url);

private:
    bool passesProgramCheck(const QString& uniqueName) const;
    // Newest last; the list is capped.
    void keepHost(const QString& host);
    void forget(const QString& uniqueName);
    void finish(const QString& outcome, const QString& reason);
    void sendFillTo(const QString& host, const QString& recordReference, bool autoSubmit);
    void callHost(const QString& host, const QString& method, const QVariantList& arguments = {});

    QDBusConnection mBus;
    QString mHostProgram;
    LinkProver mProver;
    NewRecordHandler mNewRecord;
    QStringList mHosts;    // announced, oldest first
    QSet<QString> mTrusted; // announced hosts that proved themselves
    struct Challenge {
        QByteArray hostNonce;
        QByteArray applicationNonce;
        QElapsedTimer age;
    };
    QHash<QString, Challenge> mChallenges; // our proof given, theirs awaited
    QDBusServiceWatcher* mWatcher = nullptr;
    bool mAttached = false;
    QString mFillHost; // the trusted host the fill in progress went to
    struct Waiting {
        QString recordReference;
        bool autoSubmit = false;
    };
    std::optional<Waiting> mWaiting; // a fill waiting for a host's proof
    QTimer mFillWatchdog;
};

// What the link reports of a web login is shown in the controller's status line.
void showWebLoginReports(BrowserHostLink& link, MVController& controller);

} // namespace kv
