#pragma once
#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace kv {

struct BLOWFISH_CTX;

// The password-keyed field cipher of the handheld formats: a text becomes its bytes (Mac OS Roman when every
// character fits, else UTF-8), zero-padded by 1 to 8 bytes to whole blocks, enciphered with Blowfish in ECB
// order. Without a key the bytes pass through unchanged.
class BlowfishWrapper {
public:
    // The largest value a record of the record file can hold; values are sized to their length up to this.
    static constexpr qsizetype kMaxValueBytes = 65535;
    static constexpr qsizetype kMaxCipherBytes = 65536;

    explicit BlowfishWrapper(const QString& password = QString());
    ~BlowfishWrapper();
    BlowfishWrapper(const BlowfishWrapper&) = delete;
    BlowfishWrapper& operator=(const BlowfishWrapper&) = delete;

    static std::unique_ptr<BlowfishWrapper> initWithPassword(const QString& password) {
        return std::make_unique<BlowfishWrapper>(password);
    }

    // A non-empty password keys the cipher; an empty or null one leaves it without a key.
    void setPassword(const QString& password);
    bool hasKey() const { return mpBlowfishCTX != nullptr; }

    // Empty for a null or empty text; none when the value is longer than kMaxValueBytes.
    std::optional<QByteArray> encryptString(const QString& text) const;
    // The text of the whole blocks up to the first NUL; none when the input is longer than kMaxCipherBytes.
    // A wrong key gives some other text, never an error.
    std::optional<QString> decryptString(const QByteArray& bytes) const;

    // The bytes a text is stored as: Mac OS Roman when it fits, else UTF-8; cut at the first NUL.
    static QByteArray textBytes(const QString& text);
    // UTF-8 when the bytes are valid UTF-8, else Mac OS Roman.
    static QString bytesText(const QByteArray& bytes);

private:
    std::unique_ptr<BLOWFISH_CTX> mpBlowfishCTX;
};

} // namespace kv
