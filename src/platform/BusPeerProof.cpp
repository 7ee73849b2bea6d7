#include "platform/BusPeerProof.h"

#include <cerrno>
#include <cstdint>
#include <sys/random.h>

namespace kv {

namespace {

void appendField(QByteArray& message, const QByteArray& field) {
    const auto size = static_cast<std::uint32_t>(field.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        message.append(static_cast<char>((size >> shift) & 0xff));
    message.append(field);
}

} // namespace

QByteArray linkNonce() {
    QByteArray nonce(kLinkNonceBytes, '\0');
    qsizetype filled = 0;
    while (filled < nonce.size()) {
        const ssize_t n = ::getrandom(nonce.data() + filled, static_cast<size_t>(nonce.size() - filled), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return {}; // no proof is better than a guessable one
        filled += n;
    }
    return nonce;
}

bool linkProverReady(const LinkProver& prover) {
    return prover && prover(QByteArrayLiteral("kevrolin-browser-link-ready")).has_value();
}

std::optional<QByteArray> linkProof(const LinkProver& prover, LinkSide side, const QString& application,
                                    const QString& host, const QByteArray& hostNonce,
                                    const QByteArray& applicationNonce) {
    if (!prover || hostNonce.size() != kLinkNonceBytes || applicationNonce.size() != kLinkNonceBytes ||
        application.isEmpty() || host.isEmpty())
        return std::nullopt;
    // Every field with its length, so no two different pairs read as one message.
    QByteArray message = QByteArrayLiteral("kevrolin-browser-link-proof-1");
    message.append(side == LinkSide::Application ? "\x01" : "\x02", 1);
    appendField(message, application.toUtf8());
    appendField(message, host.toUtf8());
    appendField(message, hostNonce);
    appendField(message, applicationNonce);
    std::optional<QByteArray> proof = prover(message);
    if (!proof || proof->size() != kLinkProofBytes)
        return std::nullopt;
    return proof;
}

bool linkProofHolds(const LinkProver& prover, LinkSide side, const QString& application, const QString& host,
                    const QByteArray& hostNonce, const QByteArray& applicationNonce, const QByteArray& proof) {
    const std::optional<QByteArray> expected = linkProof(prover, side, application, host, hostNonce, applicationNonce);
    if (!expected || proof.size() != expected->size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < proof.size(); ++i)
        difference |= static_cast<unsigned char>(proof[i] ^ expected->at(i));
    return difference == 0;
}

} // namespace kv
