#include "service/KevrolinString.h"

#include "core/CharTranslation.h"
#include "core/SecureRandom.h"

#include <QStringDecoder>

#include <cstring>

namespace kv {

std::string CKevrolString(const QString& text) {
    QByteArray utf8 = text.toUtf8();
    const std::string_view view(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    auto roman = Utf8ToMacRoman(view);
    std::string bytes = roman ? std::move(*roman) : std::string(view);
    // Passwords pass through here on their way to the key: the step between
    // leaves nothing of them in freed memory.
    SecureZero(utf8.data(), static_cast<std::size_t>(utf8.size()));
    return bytes;
}

QString stringWithInternationalCharacters(std::string_view bytes) {
    if (const auto nul = bytes.find('\0'); nul != std::string_view::npos)
        bytes = bytes.substr(0, nul);
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (!decoder.hasError())
        return text;
    return QString::fromStdString(MacRomanToUtf8(bytes));
}

QString stringWithCCharacters(const char* bytes, std::size_t length) {
    if (bytes == nullptr)
        return {};
    const void* nul = std::memchr(bytes, 0, length);
    const std::size_t n = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - bytes) : length;
    return stringWithInternationalCharacters(std::string_view(bytes, n));
}

QString stringWithInternationalCharacters(const char* bytes) {
    return bytes ? stringWithInternationalCharacters(std::string_view(bytes)) : QString();
}

QString stringFromFileSize(qint64 size) {
    if (size <= 1022)
        return QStringLiteral("%1 bytes").arg(size);
    const float k = static_cast<float>(size) * (1.0f / 1024.0f);
    if (k < 1023.0f)
        return QString::asprintf("%1.1f KB", static_cast<double>(k));
    const float m = k / 1024.0f;
    if (m < 1023.0f)
        return QString::asprintf("%1.1f MB", static_cast<double>(m));
    return QString::asprintf("%1.1f GB", static_cast<double>(m / 1024.0f));
}

} // namespace kv
