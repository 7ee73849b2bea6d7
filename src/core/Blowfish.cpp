#include "core/Blowfish.h"

#include "core/BigEndian.h"
#include "core/BlowfishPi.h"
#include "core/SecureRandom.h"

#include <cstring>
#include <stdexcept>

namespace kv {

namespace {

constexpr std::size_t kBlock = 8;
constexpr std::size_t kKeyBytesUsed = 18 * 4;

inline std::uint32_t F(const BLOWFISH_CTX* ctx, std::uint32_t x) {
    return ((ctx->S[0][x >> 24] + ctx->S[1][(x >> 16) & 0xFF]) ^ ctx->S[2][(x >> 8) & 0xFF]) +
           ctx->S[3][x & 0xFF];
}

inline void EncryptWords(const BLOWFISH_CTX* ctx, std::uint32_t& left, std::uint32_t& right) {
    std::uint32_t l = left;
    std::uint32_t r = right;
    for (int i = 0; i < 16; i += 2) {
        l ^= ctx->P[i];
        r ^= F(ctx, l);
        r ^= ctx->P[i + 1];
        l ^= F(ctx, r);
    }
    l ^= ctx->P[16];
    r ^= ctx->P[17];
    // The last round does not swap the halves.
    left = r;
    right = l;
}

inline void DecryptWords(const BLOWFISH_CTX* ctx, std::uint32_t& left, std::uint32_t& right) {
    std::uint32_t l = left;
    std::uint32_t r = right;
    for (int i = 17; i > 1; i -= 2) {
        l ^= ctx->P[i];
        r ^= F(ctx, l);
        r ^= ctx->P[i - 1];
        l ^= F(ctx, r);
    }
    l ^= ctx->P[1];
    r ^= ctx->P[0];
    left = r;
    right = l;
}

inline void CryptBlock(const BLOWFISH_CTX* ctx, const std::uint8_t* in, std::uint8_t* out, bool encrypt) {
    std::uint32_t l = LoadBE32(in);
    std::uint32_t r = LoadBE32(in + 4);
    if (encrypt)
        EncryptWords(ctx, l, r);
    else
        DecryptWords(ctx, l, r);
    StoreBE32(out, l);
    StoreBE32(out + 4, r);
}

// Every whole block of length bytes; the tail is neither read nor written.
void CryptBlocks(const BLOWFISH_CTX* ctx, const std::uint8_t* in, std::uint8_t* out, std::size_t length,
                 bool encrypt) {
    const std::size_t whole = length - length % kBlock;
    if (encrypt) {
        for (std::size_t i = 0; i < whole; i += kBlock)
            CryptBlock(ctx, in + i, out + i, true);
    } else {
        for (std::size_t i = 0; i < whole; i += kBlock)
            CryptBlock(ctx, in + i, out + i, false);
    }
}

void CryptToBuffer(const BLOWFISH_CTX* ctx, std::span<const std::uint8_t> source,
                   std::span<std::uint8_t> destination, bool encrypt) {
    const std::size_t whole = source.size() - source.size() % kBlock;
    if (destination.size() < whole)
        throw std::length_error("Blowfish: destination shorter than source blocks");
    CryptBlocks(ctx, source.data(), destination.data(), whole, encrypt);
}

} // namespace

void Blowfish_Init(BLOWFISH_CTX* ctx, const void* key, std::size_t keyLength) {
    static const std::uint8_t zero = 0;
    const auto* k = key != nullptr ? static_cast<const std::uint8_t*>(key) : &zero;
    // A length of 0 cycles over the byte at the key's start; past 72 bytes
    // nothing more reaches the P-array.
    std::size_t len = keyLength == 0 ? 1 : keyLength;
    if (len > kKeyBytesUsed)
        len = kKeyBytesUsed;

    std::memcpy(ctx->P, detail::kBlowfishPiP, sizeof ctx->P);
    std::memcpy(ctx->S, detail::kBlowfishPiS, sizeof ctx->S);

    std::size_t j = 0;
    for (auto& p : ctx->P) {
        std::uint32_t data = 0;
        for (int b = 0; b < 4; ++b) {
            data = (data << 8) | k[j];
            if (++j == len)
                j = 0;
        }
        p ^= data;
    }

    std::uint32_t l = 0;
    std::uint32_t r = 0;
    for (int i = 0; i < 18; i += 2) {
        EncryptWords(ctx, l, r);
        ctx->P[i] = l;
        ctx->P[i + 1] = r;
    }
    for (auto& box : ctx->S) {
        for (int i = 0; i < 256; i += 2) {
            EncryptWords(ctx, l, r);
            box[i] = l;
            box[i + 1] = r;
        }
    }
}

void Blowfish_Encrypt(const BLOWFISH_CTX* ctx, const std::uint32_t input[2], std::uint32_t output[2]) {
    std::uint32_t l = input[0];
    std::uint32_t r = input[1];
    EncryptWords(ctx, l, r);
    output[0] = l;
    output[1] = r;
}

void Blowfish_Decrypt(const BLOWFISH_CTX* ctx, const std::uint32_t input[2], std::uint32_t output[2]) {
    std::uint32_t l = input[0];
    std::uint32_t r = input[1];
    DecryptWords(ctx, l, r);
    output[0] = l;
    output[1] = r;
}

void Blowfish(const BLOWFISH_CTX* ctx, void* buffer, std::uint16_t length, bool encrypt) {
    auto* p = static_cast<std::uint8_t*>(buffer);
    CryptBlocks(ctx, p, p, length, encrypt);
}

void BlowfishEncryptToBuffer(const BLOWFISH_CTX* ctx, const void* source, void* destination,
                             std::uint16_t length) {
    CryptBlocks(ctx, static_cast<const std::uint8_t*>(source), static_cast<std::uint8_t*>(destination),
                length, true);
}

void BlowfishDecryptToBuffer(const BLOWFISH_CTX* ctx, const void* source, void* destination,
                             std::uint16_t length) {
    CryptBlocks(ctx, static_cast<const std::uint8_t*>(source), static_cast<std::uint8_t*>(destination),
                length, false);
}

void Blowfish(const BLOWFISH_CTX* ctx, std::span<std::uint8_t> buffer, bool encrypt) {
    CryptBlocks(ctx, buffer.data(), buffer.data(), buffer.size(), encrypt);
}

void BlowfishEncryptToBuffer(const BLOWFISH_CTX* ctx, std::span<const std::uint8_t> source,
                             std::span<std::uint8_t> destination) {
    CryptToBuffer(ctx, source, destination, true);
}

void BlowfishDecryptToBuffer(const BLOWFISH_CTX* ctx, std::span<const std::uint8_t> source,
                             std::span<std::uint8_t> destination) {
    CryptToBuffer(ctx, source, destination, false);
}

int Blowfish_DecryptStringTable24(const BLOWFISH_CTX* ctx, const void* source, std::uint16_t sourceLength,
                                  void* destination, int n) {
    if (n < 0)
        return -1;
    const auto* in = static_cast<const std::uint8_t*>(source);
    auto* out = static_cast<std::uint8_t*>(destination);
    const std::size_t whole = sourceLength - sourceLength % kBlock;

    int nulsSeen = 0;
    int start = -1;
    std::size_t copied = 0;
    std::uint8_t block[kBlock];
    int result = -1;
    for (std::size_t at = 0; at < whole; at += kBlock) {
        CryptBlock(ctx, in + at, block, false);
        bool ended = false;
        for (std::size_t i = 0; i < kBlock; ++i) {
            if (start < 0 && nulsSeen == n)
                start = static_cast<int>(i);
            if (block[i] == 0) {
                if (start >= 0) {
                    ended = true;
                    break;
                }
                ++nulsSeen;
            }
        }
        if (start < 0)
            continue;
        std::memcpy(out + copied, block, kBlock);
        copied += kBlock;
        if (ended) {
            result = start;
            break;
        }
        if (copied == 3 * kBlock) {
            out[3 * kBlock - 1] = 0;
            result = start;
            break;
        }
    }
    SecureZero(block, sizeof block);
    return result;
}

void Blowfish_v1(const BLOWFISH_CTX* ctx, void* buffer, std::uint16_t length, bool encrypt) {
    auto* p = static_cast<std::uint8_t*>(buffer);
    std::size_t len = length;
    if (reinterpret_cast<std::uintptr_t>(p) & 1U) {
        if (len == 0)
            return;
        ++p;
        --len;
    }
    CryptBlocks(ctx, p, p, len, encrypt);
}

void Blowfish_Wipe(BLOWFISH_CTX* ctx) {
    if (ctx != nullptr)
        SecureZero(ctx, sizeof *ctx);
}

} // namespace kv
