#pragma once
// The proof the application and the browser host give each other on the
// session bus. Any program of the user may take the application's bus name
// or announce itself as the host, and once it makes itself non-dumpable its
// program cannot even be read (BusPeer.h); what it cannot do is hold the key
// of the user's unlocked record file, which the host gets only from the
// master password typed into the browser and the application only from its
// own unlock. Each side answers the other's fresh nonce with an HMAC-SHA-256
// under a value derived from that key, over both unique names, both nonces
// and the direction: a monitor of the bus learns nothing it can replay, and
// a proof tells no more about the key than the record file's own password
// check does. A proof stands for the connection that gave it: unique names
// are never given twice on a bus.
#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace kv {

// The HMAC-SHA-256 of a message under the link key; none while the record
// file's key is not held (locked, or a file without a master password).
using LinkProver = std::function<std::optional<QByteArray>(const QByteArray& message)>;

enum class LinkSide { Application, Host };

inline constexpr int kLinkNonceBytes = 32;
inline constexpr int kLinkProofBytes = 32;

// A fresh nonce from the kernel's random source.
QByteArray linkNonce();

// Whether the prover holds a key now.
bool linkProverReady(const LinkProver& prover);

// The proof `side` gives for the connection pair (the application's and the
// host's unique names) and both nonces; none without a key or for a nonce of
// another size.
std::optional<QByteArray> linkProof(const LinkProver& prover, LinkSide side, const QString& application,
                                    const QString& host, const QByteArray& hostNonce,
                                    const QByteArray& applicationNonce);

// Whether `proof` is the one `side` owes for these names and nonces
// (compared in constant time); false without a key.
bool linkProofHolds(const LinkProver& prover, LinkSide side, const QString& application, const QString& host,
                    const QByteArray& hostNonce, const QByteArray& applicationNonce, const QByteArray& proof);

} // namespace kv
