#pragma once
// The application's side of the browser link as the plug-in tests stand it
// in: it proves itself with the prover it is given (none: it holds no key and
// says it is not ready; `forge`: it answers with bytes of its own, as a program
// without the key would), takes the host's proof, and records the pages and
// fill outcomes it is given.
#include "platform/BusPeerProof.h"

#include <QDBusContext>
#include <QHash>
#include <QObject>
#include <QStringList>

namespace kvtest {

// An HMAC-SHA-256 prover over a fixed key: what both ends of a test link share.
kv::LinkProver keyProver(const QByteArray& key);

class FakeApplicationLink : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.morrowvale.Kevrolin.BrowserLink")
public:
    explicit FakeApplicationLink(kv::LinkProver linkProver = {}) : prover(std::move(linkProver)) {}

    kv::LinkProver prover;
    bool forge = false;
    QString decision = QStringLiteral("added"); // AddWebLogin's answer; empty: refused
    QStringList calls;                          // "add-web-login <url>"
    QStringList finished;                       // "<outcome>/<reason>"
    QStringList provenHosts;                    // hosts whose proof held
    int proofsAsked = 0;

public slots:
    void AnnounceHost() {}
    QByteArray ProveApplication(const QByteArray& hostNonce);
    void ProveHost(const QByteArray& hostProof);
    QString AddWebLogin(const QString& url);
    void FillFinished(const QString& outcome, const QString& reason) { finished << outcome + "/" + reason; }

private:
    QHash<QString, std::pair<QByteArray, QByteArray>> mNonces;
};

// The standard application interface of a stand-in: a page handed to it there is recorded too.
class FakeStandardApplication : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    QStringList calls; // "add-web-login <url>"
public slots:
    void Activate(const QVariantMap&) {}
    void Open(const QStringList&, const QVariantMap&) {}
    void ActivateAction(const QString& action, const QVariantList& parameter, const QVariantMap&) {
        calls << action + " " + parameter.value(0).toString();
    }
};

} // namespace kvtest
