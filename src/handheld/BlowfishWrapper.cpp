#include "handheld/BlowfishWrapper.h"

#include "core/Blowfish.h"
#include "core/CharTranslation.h"
#include "core/SecureRandom.h"

#include <QStringDecoder>

#include <algorithm>
#include <cstdint>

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
    const QByteArray utf8 = text.toUtf8();
    const std::optional<std::string> roman =
        Utf8ToMacRoman(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    QByteArray bytes = roman ? QByteArray(roman->data(), static_cast<qsizetype>(roman->size())) : utf8;
    const qsizetype nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    return bytes;
}

QString BlowfishWrapper::bytesText(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (!decoder.hasError())
        return text;
    const std::string utf8 =
        MacRomanToUtf8(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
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
    const qsizetype padded = (plain.size() + 8) & ~qsizetype(7);
    const qsizetype length = plain.size();
    plain.resize(padded);
    std::fill(plain.begin() + length, plain.end(), '\0');
    QByteArray cipher(padded, Qt::Uninitialized);
    BlowfishEncryptToBuffer(mpBlowfishCTX.get(), bytesOf(plain), bytesOf(cipher));
    SecureZero(plain.data(), static_cast<std::size_t>(plain.size()));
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
    QString text = bytesText(nul >= 0 ? plain.left(nul) : plain);
    SecureZero(plain.data(), static_cast<std::size_t>(plain.size()));
    return text;
}

} // namespace kv
