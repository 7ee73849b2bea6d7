#include "handheld/KVLUID.h"

#include "core/SecureRandom.h"
#include "handheld/HandheldClock.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace kv {

namespace {
constexpr double kSecondsFrom1970To2001 = 978307200.0;
}

QString KVLUID::giveMeNewUID() {
    std::array<std::uint8_t, 8> bytes{};
    // Bytes 0 to 3 only have to differ between UIDs made in the same instant: random ones serve.
    const std::uint32_t random = SecureRandomUInt32();
    for (std::size_t i = 0; i < 4; ++i)
        bytes[i] = static_cast<std::uint8_t>(random >> (8 * i));
    const double absolute = HandheldClock::current().now() - kSecondsFrom1970To2001;
    std::uint64_t bits = 0;
    std::memcpy(&bits, &absolute, sizeof bits);
    for (std::size_t i = 0; i < 4; ++i)
        bytes[4 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
    static constexpr char kDigits[] = "0123456789ABCDEF";
    QString text(16, QLatin1Char('0'));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        text[static_cast<qsizetype>(2 * i)] = QLatin1Char(kDigits[bytes[i] >> 4]);
        text[static_cast<qsizetype>(2 * i + 1)] = QLatin1Char(kDigits[bytes[i] & 0xf]);
    }
    return text;
}

QString KVLUID::giveMeUnfilledUID() {
    return QStringLiteral("0000000000000000");
}

bool KVLUID::isValidUID(const QString& text) {
    if (text.size() != 16)
        return false;
    for (QChar c : text)
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
              (c >= QLatin1Char('A') && c <= QLatin1Char('F'))))
            return false;
    return true;
}

} // namespace kv
