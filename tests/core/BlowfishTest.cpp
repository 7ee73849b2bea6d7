#include "core/Blowfish.h"

#include <gtest/gtest.h>

// libcrypto's Blowfish is deprecated but is the reference we compare with.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <openssl/blowfish.h>

#include <algorithm>
#include <cstring>
#include <random>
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

std::uint32_t Word(const Bytes& b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           b[at + 3];
}

struct Vector {
    const char* key;
    const char* plain;
    const char* cipher;
};

// Eric Young's published set: the ECB table, then the variable key length
// set (key prefixes of F0E1...77 over FEDCBA9876543210).
const Vector kVectors[] = {
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
    {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
    {"07A1133E4A0B2686", "0248D43806F67172", "1730E5778BEA1DA4"},
    {"3849674C2602319E", "51454B582DDF440A", "A25E7856CF2651EB"},
    {"04B915BA43FEB5B6", "42FD443059577FA2", "353882B109CE8F1A"},
    {"0113B970FD34F2CE", "059B5E0851CF143A", "48F4D0884C379918"},
    {"0170F175468FB5E6", "0756D8E0774761D2", "432193B78951FC98"},
    {"43297FAD38E373FE", "762514B829BF486A", "13F04154D69D1AE5"},
    {"07A7137045DA2A16", "3BDD119049372802", "2EEDDA93FFD39C79"},
    {"04689104C2FD3B2F", "26955F6835AF609A", "D887E0393C2DA6E3"},
    {"37D06BB516CB7546", "164D5E404F275232", "5F99D04F5B163969"},
    {"1F08260D1AC2465E", "6B056E18759F5CCA", "4A057A3B24D3977B"},
    {"584023641ABA6176", "004BD6EF09176062", "452031C1E4FADA8E"},
    {"025816164629B007", "480D39006EE762F2", "7555AE39F59B87BD"},
    {"49793EBC79B3258F", "437540C8698F3CFA", "53C55F9CB49FC019"},
    {"4FB05E1515AB73A7", "072D43A077075292", "7A8E7BFA937E89A3"},
    {"49E95D6D4CA229BF", "02FE55778117F12A", "CF9C5D7A4986ADB5"},
    {"018310DC409B26D6", "1D9D5C5018F728C2", "D1ABB290658BC778"},
    {"1C587F1C13924FEF", "305532286D6F295A", "55CB3774D13EF201"},
    {"0101010101010101", "0123456789ABCDEF", "FA34EC4847B268B2"},
    {"1F1F1F1F0E0E0E0E", "0123456789ABCDEF", "A790795108EA3CAE"},
    {"E0FEE0FEF1FEF1FE", "0123456789ABCDEF", "C39E072D9FAC631D"},
    {"0000000000000000", "FFFFFFFFFFFFFFFF", "014933E0CDAFF6E4"},
    {"FFFFFFFFFFFFFFFF", "0000000000000000", "F21E9A77B71C49BC"},
    {"0123456789ABCDEF", "0000000000000000", "245946885754369A"},
    {"FEDCBA9876543210", "FFFFFFFFFFFFFFFF", "6B5C5A9C5D9E0A5A"},
    {"F0", "FEDCBA9876543210", "F9AD597C49DB005E"},
    {"F0E1", "FEDCBA9876543210", "E91D21C1D961A6D6"},
    {"F0E1D2", "FEDCBA9876543210", "E9C2B70A1BC65CF3"},
    {"F0E1D2C3", "FEDCBA9876543210", "BE1E639408640F05"},
    {"F0E1D2C3B4", "FEDCBA9876543210", "B39E44481BDB1E6E"},
    {"F0E1D2C3B4A5", "FEDCBA9876543210", "9457AA83B1928C0D"},
    {"F0E1D2C3B4A596", "FEDCBA9876543210", "8BB77032F960629D"},
    {"F0E1D2C3B4A59687", "FEDCBA9876543210", "E87A244E2CC85E82"},
    {"F0E1D2C3B4A5968778", "FEDCBA9876543210", "15750E7A4F4EC577"},
    {"F0E1D2C3B4A596877869", "FEDCBA9876543210", "122BA70B3AB64AE0"},
    {"F0E1D2C3B4A5968778695A", "FEDCBA9876543210", "3A833C9AFFC537F6"},
    {"F0E1D2C3B4A5968778695A4B", "FEDCBA9876543210", "9409DA87A90F6BF2"},
    {"F0E1D2C3B4A5968778695A4B3C", "FEDCBA9876543210", "884F80625060B8B4"},
    {"F0E1D2C3B4A5968778695A4B3C2D", "FEDCBA9876543210", "1F85031C19E11968"},
    {"F0E1D2C3B4A5968778695A4B3C2D1E", "FEDCBA9876543210", "79D9373A714CA34F"},
    {"F0E1D2C3B4A5968778695A4B3C2D1E0F", "FEDCBA9876543210", "93142887EE3BE15C"},
    {"F0E1D2C3B4A5968778695A4B3C2D1E0F00", "FEDCBA9876543210", "03429E838CE2D14B"},
    {"F0E1D2C3B4A5968778695A4B3C2D1E0F0011", "FEDCBA9876543210", "A4299E27469FF67B"},
    {"F0E1D2C3B4A5968778695A4B3C2D1E0F001122", "FEDCBA9876543210", "AFD5AED1C1BC96A8"},
    {"F0E1D2C3B4A5968778695A4B3C2D1E0F00112233", "FEDCBA9876543210", "10851C0E3858DA9F"},
    {"F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344", "FEDCBA9876543210", "E6F51ED79B9DB21F"},
    {"F0E1D2C3B4A5968778695A4B3C2D1E0F001122334455", "FEDCBA9876543210", "64A6E14AFD36B46F"},
    {"F0E1D2C3B4A5968778695A4B3C2D1E0F00112233445566", "FEDCBA9876543210", "80C7D7D45A5479AD"},
    {"F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677", "FEDCBA9876543210", "05044B62FA52D080"},
};

kv::BLOWFISH_CTX Schedule(const Bytes& key) {
    kv::BLOWFISH_CTX ctx;
    kv::Blowfish_Init(&ctx, key.data(), key.size());
    return ctx;
}

TEST(Blowfish, PublishedVectorsHoldForWordsAndMemoryBlocks) {
    for (const auto& v : kVectors) {
        SCOPED_TRACE(v.key);
        const Bytes key = FromHex(v.key);
        const Bytes plain = FromHex(v.plain);
        const Bytes cipher = FromHex(v.cipher);
        const auto ctx = Schedule(key);

        const std::uint32_t in[2] = {Word(plain, 0), Word(plain, 4)};
        std::uint32_t out[2];
        kv::Blowfish_Encrypt(&ctx, in, out);
        EXPECT_EQ(out[0], Word(cipher, 0));
        EXPECT_EQ(out[1], Word(cipher, 4));
        kv::Blowfish_Decrypt(&ctx, out, out); // same place in and out
        EXPECT_EQ(out[0], in[0]);
        EXPECT_EQ(out[1], in[1]);

        // Memory order: first four bytes are the big-endian left half.
        Bytes buffer = plain;
        kv::Blowfish(&ctx, buffer.data(), 8, true);
        EXPECT_EQ(buffer, cipher);
        kv::Blowfish(&ctx, buffer.data(), 8, false);
        EXPECT_EQ(buffer, plain);
    }
}

TEST(Blowfish, MatchesLibcryptoForRandomKeysAndBuffers) {
    std::mt19937 rng(20240611);
    auto byte = [&] { return static_cast<std::uint8_t>(rng()); };
    for (int round = 0; round < 400; ++round) {
        const std::size_t keyLength = rng() % 81; // 0..80
        const std::size_t length = rng() % 42;    // 0..41
        SCOPED_TRACE(testing::Message() << "key " << keyLength << " bytes, buffer " << length);
        Bytes key(std::max<std::size_t>(keyLength, 1));
        std::generate(key.begin(), key.end(), byte);
        Bytes plain(length);
        std::generate(plain.begin(), plain.end(), byte);

        kv::BLOWFISH_CTX ours;
        kv::Blowfish_Init(&ours, key.data(), keyLength);
        // An empty key repeats the byte at its start: libcrypto's one-byte
        // key. libcrypto also drops key bytes past the 72nd.
        BF_KEY ref;
        BF_set_key(&ref, static_cast<int>(std::max<std::size_t>(keyLength, 1)), key.data());

        Bytes expected = plain;
        for (std::size_t at = 0; at + 8 <= length; at += 8)
            BF_ecb_encrypt(plain.data() + at, expected.data() + at, &ref, BF_ENCRYPT);

        Bytes inPlace = plain;
        kv::Blowfish(&ours, inPlace.data(), static_cast<std::uint16_t>(length), true);
        EXPECT_EQ(inPlace, expected);

        Bytes toBuffer(length, 0xA5); // the tail keeps what was there
        kv::BlowfishEncryptToBuffer(&ours, plain.data(), toBuffer.data(), static_cast<std::uint16_t>(length));
        for (std::size_t i = 0; i < length; ++i)
            EXPECT_EQ(toBuffer[i], i < length / 8 * 8 ? expected[i] : 0xA5) << "byte " << i;

        Bytes back(length, 0xA5);
        kv::BlowfishDecryptToBuffer(&ours, expected.data(), back.data(), static_cast<std::uint16_t>(length));
        kv::Blowfish(&ours, inPlace.data(), static_cast<std::uint16_t>(length), false);
        EXPECT_EQ(inPlace, plain);
        for (std::size_t i = 0; i < length / 8 * 8; ++i)
            EXPECT_EQ(back[i], plain[i]) << "byte " << i;
    }
}

TEST(Blowfish, SpanFormsCoverBuffersPastSixteenBits) {
    std::mt19937 rng(7);
    Bytes plain(100'005);
    std::generate(plain.begin(), plain.end(), [&] { return static_cast<std::uint8_t>(rng()); });
    const Bytes key = FromHex("0123456789ABCDEF");
    const auto ctx = Schedule(key);
    BF_KEY ref;
    BF_set_key(&ref, static_cast<int>(key.size()), key.data());
    Bytes expected = plain;
    for (std::size_t at = 0; at + 8 <= plain.size(); at += 8)
        BF_ecb_encrypt(plain.data() + at, expected.data() + at, &ref, BF_ENCRYPT);

    Bytes buffer = plain;
    kv::Blowfish(&ctx, std::span<std::uint8_t>(buffer), true);
    EXPECT_EQ(buffer, expected); // the 5-byte tail included: left as it was

    Bytes back(plain.size(), 0);
    kv::BlowfishDecryptToBuffer(&ctx, std::span<const std::uint8_t>(buffer), std::span<std::uint8_t>(back));
    EXPECT_TRUE(std::equal(back.begin(), back.end() - 5, plain.begin()));
    EXPECT_EQ(Bytes(back.end() - 5, back.end()), Bytes(5, 0));

    Bytes tooShort(plain.size() - 8);
    EXPECT_THROW(kv::BlowfishEncryptToBuffer(&ctx, std::span<const std::uint8_t>(plain),
                                             std::span<std::uint8_t>(tooShort)),
                 std::length_error);
}

TEST(Blowfish, KeyBytesAreUsedCyclicallyUpToSeventyTwo) {
    auto same = [](const kv::BLOWFISH_CTX& a, const kv::BLOWFISH_CTX& b) {
        return std::memcmp(&a, &b, sizeof a) == 0;
    };
    Bytes abc72;
    for (int i = 0; i < 24; ++i)
        abc72.insert(abc72.end(), {'a', 'b', 'c'});
    const auto abc = Schedule({'a', 'b', 'c'});
    EXPECT_TRUE(same(abc, Schedule(abc72)));

    Bytes longer = abc72;
    longer.insert(longer.end(), {'x', 'y', 'z'});
    EXPECT_TRUE(same(abc, Schedule(longer))); // past the 72nd: no effect
    EXPECT_FALSE(same(abc, Schedule({'a', 'b', 'd'})));

    // Length 0 repeats the byte at the key's start; a null key is a zero byte.
    const std::uint8_t q = 'q';
    kv::BLOWFISH_CTX empty;
    kv::Blowfish_Init(&empty, &q, 0);
    EXPECT_TRUE(same(empty, Schedule({'q'})));
    kv::Blowfish_Init(&empty, nullptr, 0);
    EXPECT_TRUE(same(empty, Schedule({0})));

    kv::Blowfish_Wipe(&empty);
    EXPECT_TRUE(same(empty, kv::BLOWFISH_CTX{}));
}

TEST(Blowfish, BufferModesLeaveTheTailAlone) {
    const auto ctx = Schedule({'k', 'e', 'y'});
    Bytes plain(41);
    for (std::size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<std::uint8_t>(i + 1);

    // In place over 20 bytes: two blocks change, bytes 16..19 do not.
    Bytes buffer(plain.begin(), plain.begin() + 20);
    kv::Blowfish(&ctx, buffer.data(), 20, true);
    EXPECT_NE(Bytes(buffer.begin(), buffer.begin() + 16), Bytes(plain.begin(), plain.begin() + 16));
    EXPECT_EQ(Bytes(buffer.begin() + 16, buffer.end()), Bytes(plain.begin() + 16, plain.begin() + 20));
    kv::Blowfish(&ctx, buffer.data(), 20, false);
    EXPECT_EQ(buffer, Bytes(plain.begin(), plain.begin() + 20));

    // Fewer than 8 bytes: nothing changes.
    Bytes small(plain.begin(), plain.begin() + 7);
    kv::Blowfish(&ctx, small.data(), 7, true);
    EXPECT_EQ(small, Bytes(plain.begin(), plain.begin() + 7));

    // To a buffer: 41 bytes write exactly 40; the source stays as it was.
    Bytes destination(42, 0xEE);
    kv::BlowfishEncryptToBuffer(&ctx, plain.data(), destination.data(), 41);
    EXPECT_EQ(destination[40], 0xEE);
    EXPECT_EQ(destination[41], 0xEE);
    Bytes copy = plain;
    kv::Blowfish(&ctx, copy.data(), 41, true);
    EXPECT_EQ(Bytes(destination.begin(), destination.begin() + 40), Bytes(copy.begin(), copy.begin() + 40));
    EXPECT_EQ(plain[0], 1);
}

TEST(Blowfish, OlderInPlaceFormSkipsTheByteAtAnOddAddress) {
    const auto ctx = Schedule({'o', 'l', 'd'});
    alignas(8) std::uint8_t plain[33];
    for (std::size_t i = 0; i < sizeof plain; ++i)
        plain[i] = static_cast<std::uint8_t>(3 * i);

    alignas(8) std::uint8_t even[33];
    std::memcpy(even, plain, sizeof plain);
    kv::Blowfish_v1(&ctx, even, 32, true);
    alignas(8) std::uint8_t expected[33];
    std::memcpy(expected, plain, sizeof plain);
    kv::Blowfish(&ctx, expected, 32, true);
    EXPECT_EQ(0, std::memcmp(even, expected, sizeof even));

    // At an odd address the first byte stays and blocks start one later,
    // so of 32 bytes only 24 (three whole blocks) change.
    alignas(8) std::uint8_t odd[33];
    std::memcpy(odd, plain, sizeof plain);
    kv::Blowfish_v1(&ctx, odd + 1, 32, true);
    std::memcpy(expected, plain, sizeof plain);
    kv::Blowfish(&ctx, expected + 2, 31, true);
    EXPECT_EQ(0, std::memcmp(odd, expected, sizeof odd));
    EXPECT_EQ(odd[1], plain[1]);
    EXPECT_EQ(odd[32], plain[32]);

    kv::Blowfish_v1(&ctx, odd + 1, 0, true); // nothing to do, no underflow
}

TEST(Blowfish, StringTableReaderDecryptsOnlyWhatItNeeds) {
    const auto ctx = Schedule({'t', 'a', 'b'});
    // String 2 starts at the last byte of a block and runs past 24 bytes;
    // string 4 starts on a block boundary.
    const std::string strings[] = {"alpha", "", "twenty-four or more characters", "x", "y"};
    std::string plain;
    std::size_t starts[5];
    for (std::size_t i = 0; i < 5; ++i) {
        starts[i] = plain.size();
        plain += strings[i] + '\0';
    }
    plain.resize((plain.size() + 7) / 8 * 8, '\0');
    ASSERT_EQ(starts[2], 7u);
    ASSERT_EQ(starts[4], 40u);
    Bytes table(plain.begin(), plain.end());
    kv::Blowfish(&ctx, table.data(), static_cast<std::uint16_t>(table.size()), true);

    struct Case {
        int n;
        int offset;
        std::size_t blocks;
    };
    const Case cases[] = {{0, 0, 1}, {1, 6, 1}, {2, 7, 3}, {3, 6, 1}, {4, 0, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        std::uint8_t destination[24];
        std::memset(destination, 0xCC, sizeof destination);
        const int at = kv::Blowfish_DecryptStringTable24(
            &ctx, table.data(), static_cast<std::uint16_t>(table.size()), destination, c.n);
        ASSERT_EQ(at, c.offset);
        const std::string expected = strings[c.n].substr(0, 23 - static_cast<std::size_t>(at));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(destination) + at), expected);
        // Only the blocks from the string's start are copied.
        const std::size_t first = starts[c.n] / 8 * 8;
        for (std::size_t i = 0; i < 24; ++i) {
            if (i < c.blocks * 8)
                EXPECT_EQ(destination[i], i == 23 ? 0 : static_cast<std::uint8_t>(plain[first + i])) << i;
            else
                EXPECT_EQ(destination[i], 0xCC) << i;
        }
    }

    // Past the table (the padding NULs count as empty strings 5 to 10), or a
    // string cut off by its end: not found.
    std::uint8_t destination[24];
    EXPECT_EQ(kv::Blowfish_DecryptStringTable24(&ctx, table.data(), static_cast<std::uint16_t>(table.size()),
                                                destination, 10),
              7);
    EXPECT_EQ(kv::Blowfish_DecryptStringTable24(&ctx, table.data(), static_cast<std::uint16_t>(table.size()),
                                                destination, 11),
              -1);
    EXPECT_EQ(kv::Blowfish_DecryptStringTable24(&ctx, table.data(), 16, destination, 2), -1);
    EXPECT_EQ(kv::Blowfish_DecryptStringTable24(&ctx, table.data(), 7, destination, 0), -1);
    EXPECT_EQ(kv::Blowfish_DecryptStringTable24(&ctx, table.data(), 8, destination, -1), -1);
}

} // namespace

#pragma GCC diagnostic pop
