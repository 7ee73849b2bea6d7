#pragma once
// CRC-16 with the polynomial 0x1021, most significant bit first, no
// reflection and no final XOR. Blocks chain: pass the previous result as the
// starting value (0 gives CRC-16/XMODEM, 0xFFFF CRC-16/CCITT-FALSE).
#include <cstddef>
#include <cstdint>
#include <span>

namespace kv {

std::uint16_t Crc16CalcBlock(std::span<const std::uint8_t> data, std::uint16_t crc);
std::uint16_t Crc16CalcBlock(const void* data, std::size_t length, std::uint16_t crc);

// Crc16CalcBlock from the starting value 1259.
std::uint16_t Checksum(const void* data, std::size_t length);

} // namespace kv
