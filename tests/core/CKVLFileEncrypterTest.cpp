#include "core/CKVLFileEncrypter.h"

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The stored form, built with libcrypto: ECB over the zero-padded bytes, key = pass key bytes.
std::vector<std::uint8_t> reference(const std::string& key, std::vector<std::uint8_t> plain) {
    plain.resize((plain.size() + 7) / 8 * 8, 0);
    BF_KEY schedule;
    BF_set_key(&schedule, static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(key.data()));
    for (std::size_t i = 0; i < plain.size(); i += 8)
        BF_ecb_encrypt(plain.data() + i, plain.data() + i, &schedule, BF_ENCRYPT);
    return plain;
}

std::vector<std::uint8_t> pattern(std::size_t size) {
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
    return data;
}

} // namespace

TEST(CKVLFileEncrypter, MatchesTheStoredFormAndRoundTrips) {
    const std::string key = "aZ09bY18cX27dW36eV45";
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{8}, std::size_t{13},
                             std::size_t{65528 * 2 + 8}, std::size_t{65528 * 2 + 13}, std::size_t{1} << 20}) {
        const std::vector<std::uint8_t> plain = pattern(size);
        std::vector<std::uint8_t> data = plain;
        kv::CKVLFileEncrypter(key).EncryptData(data);
        ASSERT_EQ(data.size(), kv::CKVLFileEncrypter::PaddedSize(size)) << size;
        EXPECT_EQ(data, reference(key, plain)) << size;
        kv::CKVLFileEncrypter(key).DecryptData(data);
        std::vector<std::uint8_t> padded = plain;
        padded.resize(data.size(), 0); // the padding comes back as zero bytes
        EXPECT_EQ(data, padded) << size;
    }
}

TEST(CKVLFileEncrypter, ThirteenBytesBecomeSixteen) {
    std::vector<std::uint8_t> data(13, 0x41);
    kv::CKVLFileEncrypter encrypter("key");
    encrypter.EncryptData(data);
    EXPECT_EQ(data.size(), 16u);
    encrypter.DecryptData(data);
    const std::vector<std::uint8_t> expected{0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41,
                                             0x41, 0x41, 0x41, 0x41, 0x41, 0,    0,    0};
    EXPECT_EQ(data, expected);
}
