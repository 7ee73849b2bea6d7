#include "core/Rijndael.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes FromHex(const std::string& hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

Bytes Random(std::mt19937& rng, std::size_t n) {
    Bytes b(n);
    std::generate(b.begin(), b.end(), [&] { return static_cast<std::uint8_t>(rng()); });
    return b;
}

TEST(Rijndael, Fips197KnownAnswers) {
    struct Case {
        const char* key;
        const char* plain;
        const char* cipher;
    };
    const Case cases[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
         "3925841d02dc09fbdc118597196a0b32"},
        {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
         "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
         "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const Bytes key = FromHex(c.key);
        const Bytes plain = FromHex(c.plain);
        const Bytes cipher = FromHex(c.cipher);
        kv::CRijndael aes;
        aes.MakeKey(key.data(), nullptr, static_cast<int>(key.size()), 16);
        EXPECT_EQ(aes.GetRounds(), 6 + static_cast<int>(key.size()) / 4);

        Bytes out(16);
        aes.EncryptBlock(plain.data(), out.data());
        EXPECT_EQ(out, cipher);
        aes.DecryptBlock(out.data(), out.data());
        EXPECT_EQ(out, plain);

        aes.Encrypt(plain.data(), out.data(), 16, kv::CRijndael::ECB);
        EXPECT_EQ(out, cipher);
        aes.Decrypt(cipher.data(), out.data(), 16, 7); // unknown modes are ECB
        EXPECT_EQ(out, plain);
    }
}

Bytes Evp(const EVP_CIPHER* cipher, bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& in) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(in.size() + 32);
    int n = 0;
    int tail = 0;
    EXPECT_EQ(1, EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv.data(), encrypt ? 1 : 0));
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EXPECT_EQ(1, EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())));
    EXPECT_EQ(1, EVP_CipherFinal_ex(ctx, out.data() + n, &tail));
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<std::size_t>(n + tail));
    return out;
}

// Our CFB feeds back whole 16-byte cipher blocks, which is CFB-128.
TEST(Rijndael, ChainedModesMatchLibcrypto) {
    std::mt19937 rng(1197);
    struct Mode {
        int mode;
        const EVP_CIPHER* (*cipher)(int keyLength);
    };
    const Mode modes[] = {
        {kv::CRijndael::CBC,
         [](int k) { return k == 16   ? EVP_aes_128_cbc()
                            : k == 24 ? EVP_aes_192_cbc()
                                      : EVP_aes_256_cbc(); }},
        {kv::CRijndael::CFB,
         [](int k) {
             return k == 16 ? EVP_aes_128_cfb128() : k == 24 ? EVP_aes_192_cfb128() : EVP_aes_256_cfb128();
         }},
    };
    for (const auto& m : modes) {
        for (int keyLength : {16, 24, 32}) {
            for (int round = 0; round < 12; ++round) {
                const std::size_t blocks = 1 + rng() % 8;
                SCOPED_TRACE(testing::Message()
                             << "mode " << m.mode << " key " << keyLength << " blocks " << blocks);
                const Bytes key = Random(rng, static_cast<std::size_t>(keyLength));
                const Bytes iv = Random(rng, 16);
                const Bytes plain = Random(rng, 16 * blocks);
                const Bytes expected = Evp(m.cipher(keyLength), true, key, iv, plain);
                ASSERT_EQ(Evp(m.cipher(keyLength), false, key, iv, expected), plain);

                kv::CRijndael aes;
                aes.MakeKey(key.data(), iv.data(), keyLength, 16);
                // Split into two calls: the chain block carries over.
                const std::size_t split = 16 * (rng() % blocks);
                Bytes out(plain.size());
                if (split > 0)
                    aes.Encrypt(plain.data(), out.data(), split, m.mode);
                aes.Encrypt(plain.data() + split, out.data() + split, plain.size() - split, m.mode);
                EXPECT_EQ(out, expected);

                // Decrypt in place, after going back to the given chain.
                aes.ResetChain();
                if (split > 0)
                    aes.Decrypt(out.data(), out.data(), split, m.mode);
                aes.Decrypt(out.data() + split, out.data() + split, plain.size() - split, m.mode);
                EXPECT_EQ(out, plain);
            }
        }
    }
}

// Straightforward Rijndael over a byte state, for the block sizes that
// libcrypto does not offer.
class ReferenceRijndael {
public:
    ReferenceRijndael(const Bytes& key, int blockSize) : nb_(blockSize / 4) {
        for (int x = 0; x < 256; ++x) {
            std::uint8_t inv = 0;
            for (int y = 1; y < 256 && x != 0; ++y)
                if (Mul(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y)) == 1)
                    inv = static_cast<std::uint8_t>(y);
            std::uint8_t s = 0x63;
            for (int i = 0; i < 5; ++i)
                s ^= static_cast<std::uint8_t>((inv << i) | (inv >> (8 - i)));
            sbox_[static_cast<std::size_t>(x)] = s;
        }
        const int nk = static_cast<int>(key.size()) / 4;
        rounds_ = std::max(nk, nb_) + 6;
        const int words = nb_ * (rounds_ + 1);
        w_.assign(static_cast<std::size_t>(words), {});
        for (int i = 0; i < nk; ++i)
            for (int j = 0; j < 4; ++j)
                w_[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] =
                    key[static_cast<std::size_t>(4 * i + j)];
        std::uint8_t rcon = 1;
        for (int i = nk; i < words; ++i) {
            auto temp = w_[static_cast<std::size_t>(i - 1)];
            if (i % nk == 0) {
                std::rotate(temp.begin(), temp.begin() + 1, temp.end());
                for (auto& b : temp)
                    b = sbox_[b];
                temp[0] ^= rcon;
                rcon = Mul(rcon, 2);
            } else if (nk > 6 && i % nk == 4) {
                for (auto& b : temp)
                    b = sbox_[b];
            }
            for (std::size_t j = 0; j < 4; ++j)
                w_[static_cast<std::size_t>(i)][j] = w_[static_cast<std::size_t>(i - nk)][j] ^ temp[j];
        }
    }

    Bytes Encrypt(const Bytes& in) const {
        Bytes s = in; // s[4 * column + row]
        const std::size_t n = static_cast<std::size_t>(nb_);
        const int shifts[3] = {1, nb_ == 8 ? 3 : 2, nb_ == 8 ? 4 : 3};
        auto addKey = [&](int round) {
            for (std::size_t c = 0; c < n; ++c)
                for (std::size_t r = 0; r < 4; ++r)
                    s[4 * c + r] ^= w_[static_cast<std::size_t>(round) * n + c][r];
        };
        addKey(0);
        for (int round = 1; round <= rounds_; ++round) {
            for (auto& b : s)
                b = sbox_[b];
            const Bytes t = s;
            for (std::size_t r = 1; r < 4; ++r)
                for (std::size_t c = 0; c < n; ++c)
                    s[4 * c + r] = t[4 * ((c + static_cast<std::size_t>(shifts[r - 1])) % n) + r];
            if (round != rounds_) {
                for (std::size_t c = 0; c < n; ++c) {
                    const std::uint8_t a0 = s[4 * c], a1 = s[4 * c + 1], a2 = s[4 * c + 2], a3 = s[4 * c + 3];
                    s[4 * c] = Mul(a0, 2) ^ Mul(a1, 3) ^ a2 ^ a3;
                    s[4 * c + 1] = a0 ^ Mul(a1, 2) ^ Mul(a2, 3) ^ a3;
                    s[4 * c + 2] = a0 ^ a1 ^ Mul(a2, 2) ^ Mul(a3, 3);
                    s[4 * c + 3] = Mul(a0, 3) ^ a1 ^ a2 ^ Mul(a3, 2);
                }
            }
            addKey(round);
        }
        return s;
    }

private:
    static std::uint8_t Mul(std::uint8_t a, std::uint8_t b) {
        std::uint8_t r = 0;
        for (; b != 0; b = static_cast<std::uint8_t>(b >> 1)) {
            if ((b & 1) != 0)
                r ^= a;
            a = static_cast<std::uint8_t>((a << 1) ^ ((a & 0x80) != 0 ? 0x1B : 0));
        }
        return r;
    }

    int nb_;
    int rounds_ = 0;
    std::array<std::uint8_t, 256> sbox_{};
    std::vector<std::array<std::uint8_t, 4>> w_;
};

TEST(Rijndael, EveryKeyAndBlockSizeMatchesAByteWiseReference) {
    std::mt19937 rng(24);
    for (int keyLength : {16, 24, 32}) {
        for (int blockSize : {16, 24, 32}) {
            SCOPED_TRACE(testing::Message() << "key " << keyLength << " block " << blockSize);
            const auto bs = static_cast<std::size_t>(blockSize);
            const Bytes key = Random(rng, static_cast<std::size_t>(keyLength));
            const ReferenceRijndael reference(key, blockSize);
            kv::CRijndael ours;
            ours.MakeKey(key.data(), nullptr, keyLength, blockSize);
            EXPECT_EQ(ours.GetRounds(), std::max(keyLength, blockSize) / 4 + 6);
            for (int round = 0; round < 4; ++round) {
                const Bytes plain = Random(rng, bs);
                Bytes out(bs);
                ours.EncryptBlock(plain.data(), out.data());
                EXPECT_EQ(out, reference.Encrypt(plain));
                ours.DecryptBlock(out.data(), out.data());
                EXPECT_EQ(out, plain);
            }

            // CBC and CFB by their definitions over the reference blocks.
            const Bytes chain = Random(rng, bs);
            const Bytes plain = Random(rng, 3 * bs);
            Bytes cbc(plain.size());
            Bytes cfb(plain.size());
            Bytes r1 = chain;
            Bytes r2 = chain;
            for (std::size_t at = 0; at < plain.size(); at += bs) {
                Bytes x(bs);
                for (std::size_t i = 0; i < bs; ++i)
                    x[i] = plain[at + i] ^ r1[i];
                r1 = reference.Encrypt(x);
                std::copy(r1.begin(), r1.end(), cbc.begin() + static_cast<std::ptrdiff_t>(at));
                const Bytes e = reference.Encrypt(r2);
                for (std::size_t i = 0; i < bs; ++i)
                    cfb[at + i] = plain[at + i] ^ e[i];
                r2.assign(cfb.begin() + static_cast<std::ptrdiff_t>(at),
                          cfb.begin() + static_cast<std::ptrdiff_t>(at + bs));
            }
            ours.MakeKey(key.data(), chain.data(), keyLength, blockSize);
            Bytes out(plain.size());
            ours.Encrypt(plain.data(), out.data(), out.size(), kv::CRijndael::CBC);
            EXPECT_EQ(out, cbc);
            ours.ResetChain();
            ours.Encrypt(plain.data(), out.data(), out.size(), kv::CRijndael::CFB);
            EXPECT_EQ(out, cfb);
            ours.ResetChain();
            ours.Decrypt(cfb.data(), out.data(), out.size(), kv::CRijndael::CFB);
            EXPECT_EQ(out, plain);
        }
    }
}

TEST(Rijndael, MisuseThrows) {
    std::uint8_t key[32] = {};
    std::uint8_t block[64] = {};
    std::uint8_t out[64] = {};

    kv::CRijndael none;
    EXPECT_THROW(none.EncryptBlock(block, out), std::exception);
    EXPECT_THROW(none.DecryptBlock(block, out), std::exception);
    EXPECT_THROW(none.DefEncryptBlock(block, out), std::exception);
    EXPECT_THROW(none.Encrypt(block, out, 16), std::exception);
    EXPECT_THROW(none.Decrypt(block, out, 16, kv::CRijndael::CBC), std::exception);
    EXPECT_THROW(none.Xor(out, block), std::exception);

    EXPECT_THROW(none.MakeKey(nullptr, nullptr, 16, 16), std::exception);
    for (auto [keyLength, blockSize] : {std::pair{16, 20}, {20, 16}, {0, 16}, {16, 0}, {64, 16}}) {
        SCOPED_TRACE(testing::Message() << keyLength << "/" << blockSize);
        EXPECT_THROW(none.MakeKey(key, nullptr, keyLength, blockSize), std::exception);
    }
    // A refused key leaves the object without one.
    EXPECT_THROW(none.EncryptBlock(block, out), std::exception);

    kv::CRijndael aes;
    aes.MakeKey(key, nullptr, 16, 16);
    for (std::size_t count : {std::size_t{0}, std::size_t{17}, std::size_t{15}, std::size_t{33}}) {
        SCOPED_TRACE(count);
        EXPECT_THROW(aes.Encrypt(block, out, count, kv::CRijndael::CBC), std::invalid_argument);
        EXPECT_THROW(aes.Decrypt(block, out, count), std::invalid_argument);
    }
    EXPECT_NO_THROW(aes.Encrypt(block, out, 32, kv::CRijndael::CFB));

    kv::CRijndael wide;
    wide.MakeKey(key, nullptr, 16, 32);
    EXPECT_THROW(wide.DefEncryptBlock(block, out), std::logic_error);
    EXPECT_THROW(wide.Encrypt(block, out, 16), std::invalid_argument);
    EXPECT_NO_THROW(wide.Encrypt(block, out, 64));
}

} // namespace
