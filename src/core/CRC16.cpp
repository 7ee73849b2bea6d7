#include "core/CRC16.h"

#include <array>

namespace kv {
namespace {

constexpr std::array<std::uint16_t, 256> MakeTable() {
    std::array<std::uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
        t[i] = static_cast<std::uint16_t>(crc);
    }
    return t;
}

constexpr auto kTable = MakeTable();

} // namespace

std::uint16_t Crc16CalcBlock(std::span<const std::uint8_t> data, std::uint16_t crc) {
    for (std::uint8_t b : data)
        crc = static_cast<std::uint16_t>((crc << 8) ^ kTable[((crc >> 8) ^ b) & 0xFF]);
    return crc;
}

std::uint16_t Crc16CalcBlock(const void* data, std::size_t length, std::uint16_t crc) {
    if (length == 0)
        return crc;
    return Crc16CalcBlock(std::span(static_cast<const std::uint8_t*>(data), length), crc);
}

std::uint16_t Checksum(const void* data, std::size_t length) {
    return Crc16CalcBlock(data, length, 1259);
}

} // namespace kv
