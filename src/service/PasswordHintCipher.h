#pragma once
// The cipher of stored password hints: AES-128 with the answer as key, each
// 16-byte block on its own. Stored hints (also those that phones send) depend
// on this layout byte for byte.
#include <QByteArray>
#include <QString>

namespace kv {

// Key: the first 16 bytes of the answer's UTF-8 text, zero-filled when shorter.
// Plain text: the text's UTF-8 bytes in length/16 + 1 blocks, the last one
// zero-filled, so a text of 16 bytes ends with a block of zeros.
QByteArray PasswordHintEncrypt(const QString& text, const QString& answer);

// Decrypts the whole 16-byte blocks (a shorter tail is ignored), keeps the
// bytes of each block before its first zero byte, and reads the result as
// UTF-8. A null string when the bytes are not valid UTF-8 (a wrong answer,
// most of the time).
QString PasswordHintDecrypt(const QByteArray& data, const QString& answer);

} // namespace kv
