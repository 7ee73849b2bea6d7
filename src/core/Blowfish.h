#pragma once
// Blowfish, the block cipher of every encrypted format we read and write
// (record file, exchange file, attachments, handheld fields). Keys are the
// raw bytes of a password; all modes are plain ECB over 8-byte blocks whose
// 32-bit halves are stored big-endian in memory on every host.
#include <cstddef>
#include <cstdint>
#include <span>

namespace kv {

// The key schedule. Plain data: the caller owns it; the functions below keep
// no state of their own. Wipe it with Blowfish_Wipe when the key is dropped.
struct BLOWFISH_CTX {
    std::uint32_t P[18];
    std::uint32_t S[4][256];
};

// Builds the schedule from keyLength key bytes, used cyclically; bytes past
// the 72nd have no effect. A length of 0 repeats the byte at key[0] (so an
// empty NUL-terminated text gives an all-zero key); a null key with length 0
// counts as that zero byte.
void Blowfish_Init(BLOWFISH_CTX* ctx, const void* key, std::size_t keyLength);

// One block as two words {left, right} in the machine's own order; input and
// output may be the same.
void Blowfish_Encrypt(const BLOWFISH_CTX* ctx, const std::uint32_t input[2], std::uint32_t output[2]);
void Blowfish_Decrypt(const BLOWFISH_CTX* ctx, const std::uint32_t input[2], std::uint32_t output[2]);

// In place: every whole 8-byte block from the start; a tail of fewer than 8
// bytes is left as it is.
void Blowfish(const BLOWFISH_CTX* ctx, void* buffer, std::uint16_t length, bool encrypt);

// Every whole 8-byte block of the first length bytes of source into
// destination (same size). Destination bytes past the last whole block are
// not written. Source and destination may be the same buffer.
void BlowfishEncryptToBuffer(const BLOWFISH_CTX* ctx, const void* source, void* destination,
                             std::uint16_t length);
void BlowfishDecryptToBuffer(const BLOWFISH_CTX* ctx, const void* source, void* destination,
                             std::uint16_t length);

// Buffers of any size (attachments, whole files), same rules as above. The
// to-buffer form throws std::length_error when destination is shorter than
// the whole blocks of source.
void Blowfish(const BLOWFISH_CTX* ctx, std::span<std::uint8_t> buffer, bool encrypt);
void BlowfishEncryptToBuffer(const BLOWFISH_CTX* ctx, std::span<const std::uint8_t> source,
                             std::span<std::uint8_t> destination);
void BlowfishDecryptToBuffer(const BLOWFISH_CTX* ctx, std::span<const std::uint8_t> source,
                             std::span<std::uint8_t> destination);

// Reads string n (0-based) of an encrypted string table, decrypting block by
// block from the start of source only as far as needed. Blocks before the
// one where string n starts are not copied; from there whole blocks go to
// destination until the one holding the string's NUL, or three blocks, after
// which destination[23] is set to 0. destination must hold 24 bytes.
// Returns the string's offset within destination (0..7), or -1 when string n
// does not start and end inside the whole blocks of the sourceLength bytes.
int Blowfish_DecryptStringTable24(const BLOWFISH_CTX* ctx, const void* source, std::uint16_t sourceLength,
                                  void* destination, int n);

// The older in-place form: like Blowfish, except that a buffer at an odd
// address keeps its first byte and its blocks are counted from the next one.
void Blowfish_v1(const BLOWFISH_CTX* ctx, void* buffer, std::uint16_t length, bool encrypt);

// Overwrites the schedule so no key material stays in memory.
void Blowfish_Wipe(BLOWFISH_CTX* ctx);

} // namespace kv
