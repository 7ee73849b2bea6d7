#pragma once
// Bytes from the kernel's random source, for everything secret: generated
// passwords, pass keys, filler bytes, unique IDs.
#include <cstddef>
#include <cstdint>
#include <span>

namespace kv {

// Fills the buffer completely; throws std::system_error when the kernel
// cannot deliver (never returns a partly filled buffer).
void SecureRandomBytes(std::span<std::uint8_t> out);
void SecureRandomBytes(void* out, std::size_t length);

std::uint32_t SecureRandomUInt32();

// A uniformly distributed value in [0, bound); bound must be > 0.
std::uint32_t SecureRandomBelow(std::uint32_t bound);

// Overwrites memory in a way the optimiser may not drop.
void SecureZero(void* data, std::size_t length);

} // namespace kv
