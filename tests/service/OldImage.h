#pragma once
#include <QByteArray>

#include <cstdint>
#include <initializer_list>
#include <string>

namespace kvtest {

// A version-5 record file image built by hand: the 86-byte head (tag,
// version 5, icon database name, an empty crib) and records of a 32-byte
// big-endian header and a string table followed by 7 filler bytes.
class OldImage {
public:
    OldImage() {
        mBytes = QByteArray(86, '\0');
        mBytes[1] = 3; // tag
        mBytes[2] = 5; // version
    }
    OldImage& add(std::uint8_t kind, std::uint8_t flags, std::uint32_t palm, std::uint16_t crc,
                  std::uint8_t uidByte, std::uint8_t categoryByte, std::uint16_t icon, std::uint16_t mask,
                  std::initializer_list<std::string> strings) {
        QByteArray data;
        for (const std::string& s : strings)
            data.append(s.data(), static_cast<qsizetype>(s.size())).append('\0');
        data.append(7, '\xF0');
        QByteArray h(32, '\0');
        h[0] = static_cast<char>(kind);
        h[1] = static_cast<char>(flags);
        put16(h, 2, static_cast<std::uint16_t>(data.size()));
        put16(h, 4, static_cast<std::uint16_t>(palm >> 16));
        put16(h, 6, static_cast<std::uint16_t>(palm));
        put16(h, 8, crc);
        h[17] = static_cast<char>(uidByte);
        if (kind == 0) {
            h[25] = static_cast<char>(categoryByte);
            put16(h, 26, icon);
            put16(h, 28, mask);
        } else if (kind == 1) {
            put16(h, 18, icon);
            put16(h, 20, mask);
        }
        mBytes.append(h).append(data);
        return *this;
    }
    OldImage& raw(const QByteArray& bytes) {
        mBytes.append(bytes);
        return *this;
    }
    QByteArray bytes() const { return mBytes; }

private:
    static void put16(QByteArray& b, int at, std::uint16_t v) {
        b[at] = static_cast<char>(v >> 8);
        b[at + 1] = static_cast<char>(v & 0xFF);
    }
    QByteArray mBytes;
};

} // namespace kvtest
