#include "handheld/BlowfishWrapper.h"

#include "core/Blowfish.h"
#include "core/CharTranslation.h"
#include "core/SecureRandom.h"

#include <QStringDecoder>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace kv {

namespace {

std::span<const std::uint8_t> bytesOf(const QByteArray& data) {
    return {reinterpret_cast<const std::uint8_t*>(data.constData()), static_cast<std::size_t>(data.size())};
}

std::span<std::uint8_t> bytesOf(QByteArray& data) {
    return {reinterpret_cast<std::uint8_t*>(data.data()), static_cast<std::size_t>(data.size())};
}

} // namespace

BlowfishWrapper::BlowfishWrapper(const QString& password) {
    setPassword(password);
}

BlowfishWrapper::~BlowfishWrapper() {
    if (mpBlowfishCTX)
        Blowfish_Wipe(mpBlowfishCTX.get());
}

QByteArray BlowfishWrapper::textBytes(const QString& text) {
    // The texts are passwords and field values: every intermediate copy is wiped.
    QByteArray utf8 = text.toUtf8();
    std::optional<std::string> roman =
        Utf8ToMacRoman(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    const char* source = roman ? roman->data() : utf8.constData();
    const std::size_t size = roman ? roman->size() : static_cast<std::size_t>(utf8.size());
    // Cut at the first NUL; a deep copy, so wiping the sources leaves it intact.
    const void* nul = std::memchr(source, 0, size);
    const std::size_t kept = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - source) : size;
    QByteArray bytes(source, static_cast<qsizetype>(kept));
    if (roman)
        SecureZero(roman->data(), roman->size());
    SecureZero(utf8.data(), static_cast<std::size_t>(utf8.size()));
    return bytes;
}

QString BlowfishWrapper::bytesText(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (!decoder.hasError())
        return text;
    SecureZero(text.data(), static_cast<std::size_t>(text.size()) * sizeof(QChar));
    std::string utf8 =
        MacRomanToUtf8(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    QString roman = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    SecureZero(utf8.data(), utf8.size());
    return roman;
}

void BlowfishWrapper::setPassword(const QString& password) {
    QByteArray key = password.isEmpty() ? QByteArray() : textBytes(password);
    if (key.isEmpty()) {
        if (mpBlowfishCTX)
            Blowfish_Wipe(mpBlowfishCTX.get());
        mpBlowfishCTX.reset();
        return;
    }
    if (!mpBlowfishCTX)
        mpBlowfishCTX = std::make_unique<BLOWFISH_CTX>();
    Blowfish_Init(mpBlowfishCTX.get(), key.constData(), static_cast<std::size_t>(key.size()));
    SecureZero(key.data(), static_cast<std::size_t>(key.size()));
}

std::optional<QByteArray> BlowfishWrapper::encryptString(const QString& text) const {
    if (text.isEmpty())
        return QByteArray();
    QByteArray plain = textBytes(text);
    if (plain.size() > kMaxValueBytes) {
        SecureZero(plain.data(), static_cast<std::size_t>(plain.size()));
        return std::nullopt;
    }
    if (plain.isEmpty() || !mpBlowfishCTX)
        return plain;
    // Padded in a block of its own: growing the text in place could free a copy unwiped.
    QByteArray block(((plain.size() + 8) & ~qsizetype(7)), '\0');
    std::memcpy(block.data(), plain.constData(), static_cast<std::size_t>(plain.size()));
    SecureZero(plain.data(), static_cast<std::size_t>(plain.size()));
    QByteArray cipher(block.size(), Qt::Uninitialized);
    BlowfishEncryptToBuffer(mpBlowfishCTX.get(), bytesOf(block), bytesOf(cipher));
    SecureZero(block.data(), static_cast<std::size_t>(block.size()));
    return cipher;
}

std::optional<QString> BlowfishWrapper::decryptString(const QByteArray& bytes) const {
    if (bytes.size() > kMaxCipherBytes)
        return std::nullopt;
    if (bytes.isEmpty())
        return QString(QLatin1String(""));
    QByteArray plain;
    if (mpBlowfishCTX) {
        const qsizetype whole = bytes.size() & ~qsizetype(7);
        plain = QByteArray(whole, Qt::Uninitialized);
        BlowfishDecryptToBuffer(mpBlowfishCTX.get(), bytesOf(bytes).first(static_cast<std::size_t>(whole)),
                                bytesOf(plain));
    } else {
        plain = bytes;
    }
    const qsizetype nul = plain.indexOf('\0');
    if (nul >= 0)
        plain.truncate(nul); // keeps the storage, which is wiped below
    QString text = bytesText(plain);
    plain.resize(plain.capacity());
    SecureZero(plain.data(), static_cast<std::size_t>(plain.size()));
    return text;
}

} // namespace kv
