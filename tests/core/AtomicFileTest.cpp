#include "core/AtomicFile.h"

#include "TestTempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

std::span<const std::uint8_t> Bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

} // namespace

TEST(AtomicFile, ReplacesContentWithModeAndLeavesNoSibling) {
    const kvtest::TestTempDir dir("kvatomic-");
    const fs::path file = dir.path() / "data";
    ASSERT_FALSE(kv::WriteFileAtomically(file, Bytes("old")));
    ASSERT_FALSE(kv::WriteFileAtomically(file, Bytes("new content")));
    EXPECT_EQ(kvtest::ReadFileText(file), "new content");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(AtomicFile, FailureKeepsOldFile) {
    const kvtest::TestTempDir dir("kvatomic-");
    const fs::path file = dir.path() / "data";
    ASSERT_FALSE(kv::WriteFileAtomically(file, Bytes("old")));
    // A folder in the way of the rename makes the last step fail.
    const fs::path blocked = dir.path() / "sub";
    fs::create_directories(blocked / "inner");
    EXPECT_TRUE(kv::WriteFileAtomically(blocked, Bytes("x")));
    EXPECT_EQ(kvtest::ReadFileText(file), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST(AtomicFile, WriteNewFileRefusesExistingAndSymlink) {
    const kvtest::TestTempDir dir("kvatomic-");
    const fs::path file = dir.path() / "data";
    ASSERT_FALSE(kv::WriteNewFile(file, Bytes("a")));
    EXPECT_TRUE(kv::WriteNewFile(file, Bytes("b")));
    fs::create_symlink(file, dir.path() / "link");
    EXPECT_TRUE(kv::WriteNewFile(dir.path() / "link", Bytes("c")));
    EXPECT_EQ(kvtest::ReadFileText(file), "a");
}

TEST(AtomicFile, ExchangeSwapsContents) {
    const kvtest::TestTempDir dir("kvatomic-");
    const fs::path a = dir.path() / "a", b = dir.path() / "b";
    ASSERT_FALSE(kv::WriteNewFile(a, Bytes("A")));
    ASSERT_FALSE(kv::WriteNewFile(b, Bytes("B")));
    bool usedRename = true;
    ASSERT_FALSE(kv::ExchangeFiles(a, b, &usedRename));
    EXPECT_EQ(kvtest::ReadFileText(a), "B");
    if (!usedRename)
        EXPECT_EQ(kvtest::ReadFileText(b), "A");
    EXPECT_TRUE(kv::ExchangeFiles(a, dir.path() / "missing"));
}
