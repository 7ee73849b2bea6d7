/*
 * Plays the application in the mutual proof with a browser host, using a prover the test chooses.
 * ProveApplication answers with a nonce and proof of its own and keeps both nonces under the
 * caller's bus name; ProveHost checks the host's proof over that pair, so it has to come second.
 * AddWebLogin gives the preset decision.
 */
#include "FakeApplicationLink.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QMessageAuthenticationCode>

namespace kvtest {

kv::LinkProver keyProver(const QByteArray& key) {
    return [key](const QByteArray& message) -> std::optional<QByteArray> {
        return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256);
    };
}

QByteArray FakeApplicationLink::ProveApplication(const QByteArray& hostNonce) {
    ++proofsAsked;
    const QString host = message().service();
    const QByteArray own = kv::linkNonce();
    if (forge)
        return own + QByteArray(kv::kLinkProofBytes, 'x');
    const auto proof = kv::linkProof(prover, kv::LinkSide::Application, connection().baseService(), host, hostNonce, own);
    if (!proof) {
        sendErrorReply("com.morrowvale.Kevrolin.BrowserLink.Error.NotReady", "no key");
        return {};
    }
    mNonces.insert(host, {hostNonce, own});
    return own + *proof;
}

void FakeApplicationLink::ProveHost(const QByteArray& hostProof) {
    const QString host = message().service();
    // Taking the pair out makes it good for one attempt; a host that has none gets two empty
    // nonces.
    const auto nonces = mNonces.take(host);
    if (kv::linkProofHolds(prover, kv::LinkSide::Host, connection().baseService(), host, nonces.first, nonces.second,
                           hostProof))
        provenHosts << host;
}

QString FakeApplicationLink::AddWebLogin(const QString& url) {
    // Noted before the refusal, so refused pages are listed too.
    calls << "add-web-login " + url;
    if (decision.isEmpty()) {
        sendErrorReply(QDBusError::InvalidArgs, "the page address is not wanted here");
        return {};
    }
    return decision;
}

} // namespace kvtest
