#include "core/Rijndael.h"

#include "core/BigEndian.h"
#include "core/SecureRandom.h"

#include <array>
#include <cstring>
#include <stdexcept>

namespace kv {

namespace {

// The tables are derived at compile time from the field arithmetic, so there
// is no long list of constants to mistype.
using Bytes = std::array<std::uint8_t, 256>;
using Words = std::array<std::uint32_t, 256>;

constexpr std::uint8_t XTime(std::uint8_t x) {
    return static_cast<std::uint8_t>((x << 1) ^ ((x & 0x80) != 0 ? 0x1B : 0));
}

constexpr std::uint8_t Mul(std::uint8_t x, std::uint8_t y) {
    std::uint8_t r = 0;
    while (y != 0) {
        if ((y & 1) != 0)
            r ^= x;
        x = XTime(x);
        y = static_cast<std::uint8_t>(y >> 1);
    }
    return r;
}

constexpr std::uint8_t Rotl8(std::uint8_t x, int n) {
    return static_cast<std::uint8_t>((x << n) | (x >> (8 - n)));
}

constexpr std::uint32_t Rotr32(std::uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

constexpr Bytes MakeS() {
    // Powers of the generator 3 give the multiplicative inverse.
    Bytes exp{};
    Bytes log{};
    std::uint8_t v = 1;
    for (int i = 0; i < 255; ++i) {
        exp[static_cast<std::size_t>(i)] = v;
        log[v] = static_cast<std::uint8_t>(i);
        v = Mul(v, 3);
    }
    Bytes s{};
    for (int x = 0; x < 256; ++x) {
        const std::uint8_t inv =
            x == 0 ? 0 : exp[static_cast<std::size_t>((255 - log[static_cast<std::size_t>(x)]) % 255)];
        s[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(inv ^ Rotl8(inv, 1) ^ Rotl8(inv, 2) ^
                                                                   Rotl8(inv, 3) ^ Rotl8(inv, 4) ^ 0x63);
    }
    return s;
}

constexpr Bytes Invert(const Bytes& s) {
    Bytes r{};
    for (int x = 0; x < 256; ++x)
        r[s[static_cast<std::size_t>(x)]] = static_cast<std::uint8_t>(x);
    return r;
}

constexpr std::uint32_t Column(std::uint8_t b, std::uint8_t m0, std::uint8_t m1, std::uint8_t m2,
                               std::uint8_t m3) {
    return (std::uint32_t{Mul(b, m0)} << 24) | (std::uint32_t{Mul(b, m1)} << 16) |
           (std::uint32_t{Mul(b, m2)} << 8) | std::uint32_t{Mul(b, m3)};
}

// Column contribution of one byte through the mixing matrix; rot turns it
// into the table for the next row.
constexpr Words MakeT(const Bytes& sub, bool inverse, int rot) {
    Words t{};
    for (int x = 0; x < 256; ++x) {
        const std::uint8_t b = sub[static_cast<std::size_t>(x)];
        const std::uint32_t w = inverse ? Column(b, 14, 9, 13, 11) : Column(b, 2, 1, 1, 3);
        t[static_cast<std::size_t>(x)] = rot == 0 ? w : Rotr32(w, rot);
    }
    return t;
}

constexpr Bytes MakeIdentity() {
    Bytes id{};
    for (int x = 0; x < 256; ++x)
        id[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(x);
    return id;
}

constexpr std::array<std::uint8_t, 30> MakeRcon() {
    std::array<std::uint8_t, 30> r{};
    std::uint8_t v = 1;
    for (auto& c : r) {
        c = v;
        v = XTime(v);
    }
    return r;
}

constexpr Bytes sm_S = MakeS();
constexpr Bytes sm_Si = Invert(sm_S);
constexpr Words sm_T1 = MakeT(sm_S, false, 0);
constexpr Words sm_T2 = MakeT(sm_S, false, 8);
constexpr Words sm_T3 = MakeT(sm_S, false, 16);
constexpr Words sm_T4 = MakeT(sm_S, false, 24);
constexpr Words sm_T5 = MakeT(sm_Si, true, 0);
constexpr Words sm_T6 = MakeT(sm_Si, true, 8);
constexpr Words sm_T7 = MakeT(sm_Si, true, 16);
constexpr Words sm_T8 = MakeT(sm_Si, true, 24);
constexpr Words sm_U1 = MakeT(MakeIdentity(), true, 0);
constexpr Words sm_U2 = MakeT(MakeIdentity(), true, 8);
constexpr Words sm_U3 = MakeT(MakeIdentity(), true, 16);
constexpr Words sm_U4 = MakeT(MakeIdentity(), true, 24);
constexpr std::array<std::uint8_t, 30> sm_rcon = MakeRcon();
// Row shifts of rows 1..3 for blocks of 16, 24 and 32 bytes.
constexpr int sm_shifts[3][3] = {{1, 2, 3}, {1, 2, 3}, {1, 3, 4}};

static_assert(sm_S[0x00] == 0x63 && sm_S[0x53] == 0xED && sm_S[0xFF] == 0x16);
static_assert(sm_Si[0x63] == 0x00 && sm_rcon[8] == 0x1B && sm_rcon[29] == 0x91);

constexpr std::uint32_t SubWord(std::uint32_t w) {
    return (std::uint32_t{sm_S[w >> 24]} << 24) | (std::uint32_t{sm_S[(w >> 16) & 0xFF]} << 16) |
           (std::uint32_t{sm_S[(w >> 8) & 0xFF]} << 8) | std::uint32_t{sm_S[w & 0xFF]};
}

constexpr std::uint32_t InvMixColumn(std::uint32_t w) {
    return sm_U1[w >> 24] ^ sm_U2[(w >> 16) & 0xFF] ^ sm_U3[(w >> 8) & 0xFF] ^ sm_U4[w & 0xFF];
}

inline std::uint8_t B(std::uint32_t w, int shift) {
    return static_cast<std::uint8_t>(w >> shift);
}

bool ValidLength(int n) {
    return n == 16 || n == 24 || n == 32;
}

} // namespace

CRijndael::CRijndael() = default;

CRijndael::~CRijndael() {
    SecureZero(m_Ke, sizeof m_Ke);
    SecureZero(m_Kd, sizeof m_Kd);
    SecureZero(m_chain0, sizeof m_chain0);
    SecureZero(m_chain, sizeof m_chain);
}

void CRijndael::RequireKey() const {
    if (!m_bKeyInit)
        throw std::logic_error("CRijndael: no key");
}

int CRijndael::GetKeyLength() const {
    return m_keylength;
}

int CRijndael::GetBlockSize() const {
    return m_blockSize;
}

int CRijndael::GetRounds() const {
    return m_iROUNDS;
}

void CRijndael::ResetChain() {
    std::memcpy(m_chain, m_chain0, sizeof m_chain);
}

void CRijndael::MakeKey(const void* key, const void* chain, int keyLength, int blockSize) {
    if (key == nullptr)
        throw std::invalid_argument("CRijndael: no key");
    if (!ValidLength(keyLength) || !ValidLength(blockSize))
        throw std::invalid_argument("CRijndael: key length and block size must be 16, 24 or 32");

    m_bKeyInit = false;
    m_keylength = keyLength;
    m_blockSize = blockSize;
    std::memset(m_chain0, 0, sizeof m_chain0);
    if (chain != nullptr)
        std::memcpy(m_chain0, chain, static_cast<std::size_t>(blockSize));
    std::memcpy(m_chain, m_chain0, sizeof m_chain);

    if (keyLength == 16 && blockSize == 16)
        m_iROUNDS = 10;
    else if (keyLength == 32 || blockSize == 32)
        m_iROUNDS = 14;
    else
        m_iROUNDS = 12;

    const int kc = keyLength / 4;
    const int bc = blockSize / 4;
    const int total = (m_iROUNDS + 1) * bc;
    std::uint32_t w[(MAX_ROUNDS + 1) * (MAX_BLOCK_SIZE / 4)];
    const auto* k = static_cast<const std::uint8_t*>(key);
    for (int i = 0; i < kc; ++i)
        w[i] = LoadBE32(k + 4 * i);
    for (int i = kc; i < total; ++i) {
        std::uint32_t temp = w[i - 1];
        if (i % kc == 0)
            temp = SubWord((temp << 8) | (temp >> 24)) ^
                   (std::uint32_t{sm_rcon[static_cast<std::size_t>(i / kc - 1)]} << 24);
        else if (kc > 6 && i % kc == 4)
            temp = SubWord(temp);
        w[i] = w[i - kc] ^ temp;
    }
    for (int r = 0; r <= m_iROUNDS; ++r) {
        for (int j = 0; j < bc; ++j) {
            const std::uint32_t word = w[r * bc + j];
            m_Ke[r][j] = word;
            const int dr = m_iROUNDS - r;
            // Inner decryption rounds take the key through the inverse
            // column mixing so decryption can use the combined tables.
            m_Kd[dr][j] = (dr == 0 || dr == m_iROUNDS) ? word : InvMixColumn(word);
        }
    }
    SecureZero(w, sizeof w);
    m_bKeyInit = true;
}

void CRijndael::DefEncryptBlock(const void* in, void* out) {
    RequireKey();
    if (m_blockSize != 16)
        throw std::logic_error("CRijndael: block size is not 16");
    const auto* src = static_cast<const std::uint8_t*>(in);
    std::uint32_t t0 = LoadBE32(src) ^ m_Ke[0][0];
    std::uint32_t t1 = LoadBE32(src + 4) ^ m_Ke[0][1];
    std::uint32_t t2 = LoadBE32(src + 8) ^ m_Ke[0][2];
    std::uint32_t t3 = LoadBE32(src + 12) ^ m_Ke[0][3];
    for (int r = 1; r < m_iROUNDS; ++r) {
        const std::uint32_t* k = m_Ke[r];
        const std::uint32_t a0 =
            sm_T1[t0 >> 24] ^ sm_T2[B(t1, 16)] ^ sm_T3[B(t2, 8)] ^ sm_T4[B(t3, 0)] ^ k[0];
        const std::uint32_t a1 =
            sm_T1[t1 >> 24] ^ sm_T2[B(t2, 16)] ^ sm_T3[B(t3, 8)] ^ sm_T4[B(t0, 0)] ^ k[1];
        const std::uint32_t a2 =
            sm_T1[t2 >> 24] ^ sm_T2[B(t3, 16)] ^ sm_T3[B(t0, 8)] ^ sm_T4[B(t1, 0)] ^ k[2];
        const std::uint32_t a3 =
            sm_T1[t3 >> 24] ^ sm_T2[B(t0, 16)] ^ sm_T3[B(t1, 8)] ^ sm_T4[B(t2, 0)] ^ k[3];
        t0 = a0;
        t1 = a1;
        t2 = a2;
        t3 = a3;
    }
    const std::uint32_t* k = m_Ke[m_iROUNDS];
    const std::uint32_t t[4] = {t0, t1, t2, t3};
    auto* dst = static_cast<std::uint8_t*>(out);
    for (int j = 0; j < 4; ++j) {
        const std::uint32_t w =
            (std::uint32_t{sm_S[t[j] >> 24]} << 24) | (std::uint32_t{sm_S[B(t[(j + 1) & 3], 16)]} << 16) |
            (std::uint32_t{sm_S[B(t[(j + 2) & 3], 8)]} << 8) | std::uint32_t{sm_S[B(t[(j + 3) & 3], 0)]};
        StoreBE32(dst + 4 * j, w ^ k[j]);
    }
}

void CRijndael::DefDecryptBlock(const void* in, void* out) {
    RequireKey();
    if (m_blockSize != 16)
        throw std::logic_error("CRijndael: block size is not 16");
    const auto* src = static_cast<const std::uint8_t*>(in);
    std::uint32_t t0 = LoadBE32(src) ^ m_Kd[0][0];
    std::uint32_t t1 = LoadBE32(src + 4) ^ m_Kd[0][1];
    std::uint32_t t2 = LoadBE32(src + 8) ^ m_Kd[0][2];
    std::uint32_t t3 = LoadBE32(src + 12) ^ m_Kd[0][3];
    for (int r = 1; r < m_iROUNDS; ++r) {
        const std::uint32_t* k = m_Kd[r];
        const std::uint32_t a0 =
            sm_T5[t0 >> 24] ^ sm_T6[B(t3, 16)] ^ sm_T7[B(t2, 8)] ^ sm_T8[B(t1, 0)] ^ k[0];
        const std::uint32_t a1 =
            sm_T5[t1 >> 24] ^ sm_T6[B(t0, 16)] ^ sm_T7[B(t3, 8)] ^ sm_T8[B(t2, 0)] ^ k[1];
        const std::uint32_t a2 =
            sm_T5[t2 >> 24] ^ sm_T6[B(t1, 16)] ^ sm_T7[B(t0, 8)] ^ sm_T8[B(t3, 0)] ^ k[2];
        const std::uint32_t a3 =
            sm_T5[t3 >> 24] ^ sm_T6[B(t2, 16)] ^ sm_T7[B(t1, 8)] ^ sm_T8[B(t0, 0)] ^ k[3];
        t0 = a0;
        t1 = a1;
        t2 = a2;
        t3 = a3;
    }
    const std::uint32_t* k = m_Kd[m_iROUNDS];
    const std::uint32_t t[4] = {t0, t1, t2, t3};
    auto* dst = static_cast<std::uint8_t*>(out);
    for (int j = 0; j < 4; ++j) {
        const std::uint32_t w =
            (std::uint32_t{sm_Si[t[j] >> 24]} << 24) | (std::uint32_t{sm_Si[B(t[(j + 3) & 3], 16)]} << 16) |
            (std::uint32_t{sm_Si[B(t[(j + 2) & 3], 8)]} << 8) | std::uint32_t{sm_Si[B(t[(j + 1) & 3], 0)]};
        StoreBE32(dst + 4 * j, w ^ k[j]);
    }
}

void CRijndael::EncryptBlock(const void* in, void* out) {
    RequireKey();
    if (m_blockSize == 16) {
        DefEncryptBlock(in, out);
        return;
    }
    const int bc = m_blockSize / 4;
    const int* shifts = sm_shifts[bc / 2 - 2];
    const auto* src = static_cast<const std::uint8_t*>(in);
    std::uint32_t t[MAX_BLOCK_SIZE / 4];
    std::uint32_t a[MAX_BLOCK_SIZE / 4];
    for (int j = 0; j < bc; ++j)
        t[j] = LoadBE32(src + 4 * j) ^ m_Ke[0][j];
    for (int r = 1; r < m_iROUNDS; ++r) {
        for (int j = 0; j < bc; ++j)
            a[j] = sm_T1[t[j] >> 24] ^ sm_T2[B(t[(j + shifts[0]) % bc], 16)] ^
                   sm_T3[B(t[(j + shifts[1]) % bc], 8)] ^ sm_T4[B(t[(j + shifts[2]) % bc], 0)] ^ m_Ke[r][j];
        std::memcpy(t, a, sizeof t);
    }
    auto* dst = static_cast<std::uint8_t*>(out);
    for (int j = 0; j < bc; ++j) {
        const std::uint32_t w = (std::uint32_t{sm_S[t[j] >> 24]} << 24) |
                                (std::uint32_t{sm_S[B(t[(j + shifts[0]) % bc], 16)]} << 16) |
                                (std::uint32_t{sm_S[B(t[(j + shifts[1]) % bc], 8)]} << 8) |
                                std::uint32_t{sm_S[B(t[(j + shifts[2]) % bc], 0)]};
        StoreBE32(dst + 4 * j, w ^ m_Ke[m_iROUNDS][j]);
    }
}

void CRijndael::DecryptBlock(const void* in, void* out) {
    RequireKey();
    if (m_blockSize == 16) {
        DefDecryptBlock(in, out);
        return;
    }
    const int bc = m_blockSize / 4;
    const int* shifts = sm_shifts[bc / 2 - 2];
    const auto* src = static_cast<const std::uint8_t*>(in);
    std::uint32_t t[MAX_BLOCK_SIZE / 4];
    std::uint32_t a[MAX_BLOCK_SIZE / 4];
    for (int j = 0; j < bc; ++j)
        t[j] = LoadBE32(src + 4 * j) ^ m_Kd[0][j];
    for (int r = 1; r < m_iROUNDS; ++r) {
        for (int j = 0; j < bc; ++j)
            a[j] = sm_T5[t[j] >> 24] ^ sm_T6[B(t[(j + bc - shifts[0]) % bc], 16)] ^
                   sm_T7[B(t[(j + bc - shifts[1]) % bc], 8)] ^ sm_T8[B(t[(j + bc - shifts[2]) % bc], 0)] ^
                   m_Kd[r][j];
        std::memcpy(t, a, sizeof t);
    }
    auto* dst = static_cast<std::uint8_t*>(out);
    for (int j = 0; j < bc; ++j) {
        const std::uint32_t w = (std::uint32_t{sm_Si[t[j] >> 24]} << 24) |
                                (std::uint32_t{sm_Si[B(t[(j + bc - shifts[0]) % bc], 16)]} << 16) |
                                (std::uint32_t{sm_Si[B(t[(j + bc - shifts[1]) % bc], 8)]} << 8) |
                                std::uint32_t{sm_Si[B(t[(j + bc - shifts[2]) % bc], 0)]};
        StoreBE32(dst + 4 * j, w ^ m_Kd[m_iROUNDS][j]);
    }
}

void CRijndael::Xor(void* buffer, const void* other) const {
    RequireKey();
    auto* b = static_cast<std::uint8_t*>(buffer);
    const auto* o = static_cast<const std::uint8_t*>(other);
    for (int i = 0; i < m_blockSize; ++i)
        b[i] ^= o[i];
}

void CRijndael::Crypt(const void* in, void* out, std::size_t count, int mode, bool encrypt) {
    RequireKey();
    const auto bs = static_cast<std::size_t>(m_blockSize);
    if (count == 0 || count % bs != 0)
        throw std::invalid_argument("CRijndael: count must be a non-zero multiple of the block size");
    const auto* src = static_cast<const std::uint8_t*>(in);
    auto* dst = static_cast<std::uint8_t*>(out);
    // in and out may be the same buffer, so each cipher block is kept aside
    // before its place is overwritten.
    std::uint8_t tmp[MAX_BLOCK_SIZE];
    std::uint8_t cipher[MAX_BLOCK_SIZE];
    for (std::size_t at = 0; at < count; at += bs) {
        const std::uint8_t* p = src + at;
        std::uint8_t* q = dst + at;
        if (mode == CBC) {
            if (encrypt) {
                std::memcpy(tmp, p, bs);
                Xor(tmp, m_chain);
                EncryptBlock(tmp, q);
                std::memcpy(m_chain, q, bs);
            } else {
                std::memcpy(cipher, p, bs);
                DecryptBlock(cipher, q);
                Xor(q, m_chain);
                std::memcpy(m_chain, cipher, bs);
            }
        } else if (mode == CFB) {
            EncryptBlock(m_chain, tmp);
            if (encrypt) {
                for (std::size_t i = 0; i < bs; ++i)
                    q[i] = static_cast<std::uint8_t>(p[i] ^ tmp[i]);
                std::memcpy(m_chain, q, bs);
            } else {
                std::memcpy(cipher, p, bs);
                for (std::size_t i = 0; i < bs; ++i)
                    q[i] = static_cast<std::uint8_t>(cipher[i] ^ tmp[i]);
                std::memcpy(m_chain, cipher, bs);
            }
        } else if (encrypt) {
            EncryptBlock(p, q);
        } else {
            DecryptBlock(p, q);
        }
    }
    SecureZero(tmp, sizeof tmp);
}

void CRijndael::Encrypt(const void* in, void* out, std::size_t count, int mode) {
    Crypt(in, out, count, mode, true);
}

void CRijndael::Decrypt(const void* in, void* out, std::size_t count, int mode) {
    Crypt(in, out, count, mode, false);
}

} // namespace kv
