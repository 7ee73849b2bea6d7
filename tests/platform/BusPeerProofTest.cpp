// The proof the application and the browser host give each other: it holds
// only under the same key, for the same pair of connections, the same nonces
// and the same direction, so a proof seen on the bus serves nowhere else.
#include "platform/BusPeerProof.h"

#include <QMessageAuthenticationCode>

#include <gtest/gtest.h>

namespace {

// Builds a prover that answers with the HMAC-SHA256 of the message. The key is captured by value,
// so the prover may outlive the argument it was made from.
kv::LinkProver keyed(const QByteArray& key) {
    return [key](const QByteArray& message) -> std::optional<QByteArray> {
        return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256);
    };
}

TEST(BusPeerProof, HoldsOnlyForTheKeyTheConnectionsTheNoncesAndTheDirection) {
    using kv::LinkSide;
    const kv::LinkProver key = keyed("record file key");
    const QByteArray hostNonce = kv::linkNonce();
    const QByteArray applicationNonce = kv::linkNonce();
    ASSERT_EQ(hostNonce.size(), kv::kLinkNonceBytes);
    // Two calls in a row have to give different values, or an old proof would fit a new exchange.
    EXPECT_NE(hostNonce, applicationNonce);
    const QString application = ":1.10";
    const QString host = ":1.20";
    // The one proof that all the cases below are measured against; they change what the checker is
    // given, not the proof.
    const auto proof = kv::linkProof(key, LinkSide::Application, application, host, hostNonce, applicationNonce);
    ASSERT_TRUE(proof.has_value());
    ASSERT_EQ(proof->size(), kv::kLinkProofBytes);

    struct Case {
        const char* what;
        kv::LinkProver prover;
        LinkSide side;
        QString application, host;
        QByteArray hostNonce, applicationNonce;
        bool holds;
    };
    const QByteArray other = kv::linkNonce();
    // Each row departs from the first in one respect. The swapped rows hold the right values in
    // the wrong places, which a message built without regard to order would accept. The last
    // prover returns nothing, and that has to count as a failed check.
    const Case cases[] = {
        {"as given", key, LinkSide::Application, application, host, hostNonce, applicationNonce, true},
        {"another key", keyed("another key"), LinkSide::Application, application, host, hostNonce, applicationNonce, false},
        {"the other direction", key, LinkSide::Host, application, host, hostNonce, applicationNonce, false},
        {"another application", key, LinkSide::Application, ":1.11", host, hostNonce, applicationNonce, false},
        {"another host", key, LinkSide::Application, application, ":1.21", hostNonce, applicationNonce, false},
        {"names swapped", key, LinkSide::Application, host, application, hostNonce, applicationNonce, false},
        {"another host nonce", key, LinkSide::Application, application, host, other, applicationNonce, false},
        {"nonces swapped", key, LinkSide::Application, application, host, applicationNonce, hostNonce, false},
        {"a short nonce", key, LinkSide::Application, application, host, hostNonce.left(16), applicationNonce, false},
        {"no key", [](const QByteArray&) { return std::optional<QByteArray>(); }, LinkSide::Application, application,
         host, hostNonce, applicationNonce, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(kv::linkProofHolds(c.prover, c.side, c.application, c.host, c.hostNonce, c.applicationNonce, *proof),
                  c.holds);
    }
    // The first 31 bytes are correct, so a comparison that ran only over the bytes it was given
    // would let them through.
    EXPECT_FALSE(kv::linkProofHolds(key, LinkSide::Application, application, host, hostNonce, applicationNonce,
                                    proof->left(31)));
    // With an empty prover there is nothing to compute a proof with, so the result has no value.
    EXPECT_FALSE(kv::linkProof({}, LinkSide::Host, application, host, hostNonce, applicationNonce).has_value());
    EXPECT_TRUE(kv::linkProverReady(key));
    EXPECT_FALSE(kv::linkProverReady({}));
}

} // namespace
