// The one-file form of records with their attachment files: what the writer
// makes the reader gives back, and damaged or hostile archives are refused
// whole with their own codes.
#include "core/ExchangeErrors.h"
#include "core/KVXArchive.h"

#include <gtest/gtest.h>

#include <string>

using namespace kv;

namespace {

std::string be16(std::uint16_t v) {
    return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
}
std::string be32(std::uint32_t v) {
    return be16(static_cast<std::uint16_t>(v >> 16)) + be16(static_cast<std::uint16_t>(v & 0xFFFF));
}
std::string entry(const std::string& name, const std::string& data) {
    return be16(static_cast<std::uint16_t>(name.size())) + name + be32(static_cast<std::uint32_t>(data.size())) + data;
}
std::string archive(std::uint32_t count, const std::string& entries, std::uint16_t version = 1) {
    return std::string(kKVXArchiveSignature) + be16(version) + be32(count) + entries;
}

const std::string kKvx = "Kevrolin kVX File -v4.0\rF\r";

TEST(KVXArchive, WhatIsWrittenIsReadBack) {
    const std::string binary("\0\xff\r\n", 4);
    std::string out;
    ASSERT_EQ(WriteKVXArchive("Mail.kvx", kKvx, {{"1f.kva", binary}, {"abcdef01.kva", std::string(9000, 'x')}},
                              out),
              0);
    EXPECT_TRUE(IsKVXArchive(out));
    KVXArchive read;
    ASSERT_EQ(ReadKVXArchive(out, read), 0);
    EXPECT_EQ(read.kvxName, "Mail.kvx");
    EXPECT_EQ(read.kvx, kKvx);
    ASSERT_EQ(read.attachments.size(), 2u);
    EXPECT_EQ(read.attachments.at("1f"), binary);
    EXPECT_EQ(read.attachments.at("abcdef01"), std::string(9000, 'x'));

    // Names a reader would refuse are not written either.
    std::string refused;
    EXPECT_EQ(WriteKVXArchive("Mail.kvx", kKvx, {{"../1f.kva", "x"}}, refused), kExchangeErrArchiveBadName);
    EXPECT_EQ(WriteKVXArchive("a/b.kvx", kKvx, {}, refused), kExchangeErrArchiveBadName);
    EXPECT_TRUE(refused.empty());
    // A kVX file is no archive.
    EXPECT_FALSE(IsKVXArchive(kKvx));
}

TEST(KVXArchive, DamagedOrHostileArchivesAreRefusedWhole) {
    const std::string kvx = entry("Mail.kvx", kKvx);
    const std::string good = archive(2, kvx + entry("1f.kva", "12345678"));
    const struct {
        const char* what;
        std::string bytes;
        int code;
    } cases[] = {
        {"cut inside the last entry", good.substr(0, good.size() - 3), kExchangeErrArchiveDamaged},
        {"cut before an entry", archive(2, kvx), kExchangeErrArchiveDamaged},
        {"bytes after the last entry", good + "x", kExchangeErrArchiveDamaged},
        {"a length past the end", archive(1, be16(8) + "Mail.kvx" + be32(0xFFFFFFFF) + kKvx),
         kExchangeErrArchiveDamaged},
        {"a count past any record file", archive(0xFFFFFFFF, kvx), kExchangeErrArchiveDamaged},
        {"no entries", archive(0, ""), kExchangeErrArchiveDamaged},
        {"another version", archive(1, kvx, 2), kExchangeErrArchiveDamaged},
        {"the signature cut", std::string(kKVXArchiveSignature.substr(0, 10)), kExchangeErrArchiveDamaged},
        {"a path as attachment", archive(2, kvx + entry("../1f.kva", "x")), kExchangeErrArchiveBadName},
        {"an absolute path", archive(2, kvx + entry("/tmp/1f.kva", "x")), kExchangeErrArchiveBadName},
        {"not hexadecimal", archive(2, kvx + entry("1g.kva", "x")), kExchangeErrArchiveBadName},
        {"too long an id", archive(2, kvx + entry("123456789.kva", "x")), kExchangeErrArchiveBadName},
        {"upper case", archive(2, kvx + entry("1F.kva", "x")), kExchangeErrArchiveBadName},
        {"a name twice", archive(3, kvx + entry("1f.kva", "a") + entry("1f.kva", "b")), kExchangeErrArchiveBadName},
        {"no kVX file first", archive(1, entry("1f.kva", "x")), kExchangeErrArchiveBadName},
        {"a hidden kVX name", archive(1, entry(".kvx", kKvx)), kExchangeErrArchiveBadName},
        {"a kVX name with a folder", archive(1, entry("a/b.kvx", kKvx)), kExchangeErrArchiveBadName},
        {"a kVX name with a line end", archive(1, entry("a\nb.kvx", kKvx)), kExchangeErrArchiveBadName},
    };
    for (const auto& c : cases) {
        KVXArchive read;
        read.kvxName = "untouched";
        EXPECT_EQ(ReadKVXArchive(c.bytes, read), c.code) << c.what;
        EXPECT_EQ(read.kvxName, "untouched") << c.what;
        EXPECT_TRUE(read.attachments.empty()) << c.what;
    }
    KVXArchive read;
    EXPECT_EQ(ReadKVXArchive(good, read), 0);
}

} // namespace
