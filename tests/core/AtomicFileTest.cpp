#include "core/AtomicFile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::span<const std::uint8_t> Bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

struct TempDir {
    fs::path path;
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "kvatomic-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

} // namespace

TEST(AtomicFile, ReplacesContentWithModeAndLeavesNoSibling) {
    TempDir dir;
    const fs::path file = dir.path / "data";
    ASSERT_FALSE(kv::WriteFileAtomically(file, Bytes("old")));
    ASSERT_FALSE(kv::WriteFileAtomically(file, Bytes("new content")));
    EXPECT_EQ(ReadAll(file), "new content");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

TEST(AtomicFile, FailureKeepsOldFile) {
    TempDir dir;
    const fs::path file = dir.path / "data";
    ASSERT_FALSE(kv::WriteFileAtomically(file, Bytes("old")));
    // A folder in the way of the rename makes the last step fail.
    const fs::path blocked = dir.path / "sub";
    fs::create_directories(blocked / "inner");
    EXPECT_TRUE(kv::WriteFileAtomically(blocked, Bytes("x")));
    EXPECT_EQ(ReadAll(file), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 2);
}

TEST(AtomicFile, WriteNewFileRefusesExistingAndSymlink) {
    TempDir dir;
    const fs::path file = dir.path / "data";
    ASSERT_FALSE(kv::WriteNewFile(file, Bytes("a")));
    EXPECT_TRUE(kv::WriteNewFile(file, Bytes("b")));
    fs::create_symlink(file, dir.path / "link");
    EXPECT_TRUE(kv::WriteNewFile(dir.path / "link", Bytes("c")));
    EXPECT_EQ(ReadAll(file), "a");
}

TEST(AtomicFile, ExchangeSwapsContents) {
    TempDir dir;
    const fs::path a = dir.path / "a", b = dir.path / "b";
    ASSERT_FALSE(kv::WriteNewFile(a, Bytes("A")));
    ASSERT_FALSE(kv::WriteNewFile(b, Bytes("B")));
    bool usedRename = true;
    ASSERT_FALSE(kv::ExchangeFiles(a, b, &usedRename));
    EXPECT_EQ(ReadAll(a), "B");
    if (!usedRename)
        EXPECT_EQ(ReadAll(b), "A");
    EXPECT_TRUE(kv::ExchangeFiles(a, dir.path / "missing"));
}
