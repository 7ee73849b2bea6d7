#include "core/FileLayer.h"
#include "core/TextParser.h"

#include "TestTempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace kv;
namespace fs = std::filesystem;

namespace {

class FileLayer : public ::testing::Test {
protected:
    FILE_SPECIFIER Spec(const std::string& name) const { return {root_, name}; }
    FILE_SPECIFIER Folder(const fs::path& sub = {}) const { return {root_ / sub, ""}; }
    void Put(const fs::path& p, const std::string& text) const {
        fs::create_directories((root_ / p).parent_path());
        std::ofstream(root_ / p, std::ios::binary) << text;
    }
    std::string Get(const fs::path& p) const { return kvtest::ReadFileText(root_ / p); }
    const kvtest::TestTempDir dir_{"kvfiles-"};
    const fs::path root_ = dir_.path();
};

std::span<const std::uint8_t> Bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

} // namespace

TEST_F(FileLayer, WritesReadsAndPositions) {
    CPFileRef f{};
    ASSERT_EQ(CP_CreateFile(Spec("data"), f, 0, 0), kNoErr);
    std::size_t count = 0;
    EXPECT_EQ(CP_WriteFile(f, Bytes("hello world"), count), kNoErr);
    EXPECT_EQ(count, 11u);
    EXPECT_EQ(CP_GetFileLength(f), 11);

    std::uint8_t buffer[8];
    EXPECT_EQ(CP_SetFilePosition(f, kFsFromStart, 6), kNoErr);
    EXPECT_EQ(CP_ReadFile(f, buffer, count), kEofErr); // only five bytes were left
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 5), "world");

    EXPECT_EQ(CP_SetFilePosition(f, kFsFromLEOF, -5), kNoErr);
    EXPECT_EQ(CP_SetFilePosition(f, kFsFromMark, 1), kNoErr);
    EXPECT_EQ(CP_ReadFile(f, std::span(buffer, 2), count), kNoErr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 2), "or");
    EXPECT_EQ(CP_SetFilePosition(f, kFsFromStart, 50), kEofErr);
    EXPECT_EQ(CP_SetFilePosition(f, kFsFromStart, -1), kPosErr);

    EXPECT_EQ(CP_SetFileLength(f, 5), kNoErr);
    EXPECT_EQ(CP_FlushFile(f), kNoErr);
    EXPECT_EQ(CP_CloseFile(f), kNoErr);
    EXPECT_EQ(Get("data"), "hello");
    EXPECT_EQ(fs::status(root_ / "data").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // Creating an existing file empties it.
    ASSERT_EQ(CP_CreateFile(Spec("data"), f, 0, 0), kNoErr);
    EXPECT_EQ(CP_GetFileLength(f), 0);
    CP_CloseFile(f);

    ASSERT_EQ(CP_OpenFile(Spec("data"), f, kFsRdPerm), kNoErr);
    EXPECT_NE(CP_WriteFile(f, "x"), kNoErr); // opened for reading only
    CP_CloseFile(f);
}

TEST_F(FileLayer, ErrorsAndRefusedNames) {
    CPFileRef f{};
    EXPECT_EQ(CP_OpenFile(Spec("missing"), f, kFsRdWrPerm), kFnfErr);
    EXPECT_EQ(CP_DeleteFile(Spec("missing")), kNoErr);
    EXPECT_EQ(CP_RenameFile(Spec("missing"), Spec("other")), kFnfErr);
    EXPECT_EQ(CP_ResolveAlias(Spec("missing")), kFnfErr);
    for (const char* bad : {"../escape", "a/b", "..", "."}) {
        EXPECT_EQ(CP_CreateFile(Spec(bad), f, 0, 0), kBdNamErr) << bad;
        EXPECT_EQ(CP_DeleteFile(Spec(bad)), kBdNamErr) << bad;
        EXPECT_FALSE(CP_FileExists(Spec(bad))) << bad;
    }
    Put("a", "A");
    Put("b", "B");
    EXPECT_EQ(CP_RenameFile(Spec("a"), Spec("b")), kDupFNErr); // never replaces
    EXPECT_EQ(CP_RenameFile(Spec("a"), Spec("../a")), kBdNamErr);
    EXPECT_EQ(CP_RenameFile(Spec("a"), Spec("c")), kNoErr);
    EXPECT_EQ(Get("c"), "A");
    EXPECT_FALSE(CP_FileExists(Spec("a")));
    EXPECT_EQ(CP_DeleteFile(Spec("c")), kNoErr);
    EXPECT_FALSE(CP_FileExists(Spec("c")));

    fs::create_symlink(root_ / "b", root_ / "link");
    fs::create_symlink(root_ / "nowhere", root_ / "broken");
    EXPECT_EQ(CP_ResolveAlias(Spec("link")), kNoErr);
    EXPECT_EQ(CP_ResolveAlias(Spec("broken")), kFnfErr);
    EXPECT_TRUE(CP_FileExists(Spec("broken")));
}

TEST_F(FileLayer, SwapCopyAndMove) {
    Put("one", "first");
    Put("two", "second");
    CPFileRef f1{}, f2{};
    ASSERT_EQ(CP_OpenFile(Spec("one"), f1, kFsRdPerm), kNoErr);
    ASSERT_EQ(CP_OpenFile(Spec("two"), f2, kFsRdPerm), kNoErr);
    const CPFileRef was1 = f1;
    EXPECT_EQ(CP_SwapFiles(Spec("one"), f1, Spec("two"), f2), kNoErr);
    EXPECT_EQ(Get("one"), "second");
    EXPECT_EQ(Get("two"), "first");
    EXPECT_EQ(f2, was1); // each reference follows the contents now under its name
    std::uint8_t buffer[16];
    std::size_t count = 0;
    CP_ReadFile(f1, buffer, count);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), count), "second");
    CP_CloseFile(f1);
    CP_CloseFile(f2);
    EXPECT_EQ(CP_SwapFiles(Spec("one"), f1, Spec("none"), f2), kFnfErr);
    EXPECT_EQ(Get("one"), "second");

    fs::create_directory(root_ / "dest");
    Put("dest/one", "old");
    EXPECT_EQ(CP_CopyFile(Spec("one"), Folder("dest"), 0), kNoErr);
    EXPECT_EQ(Get("dest/one"), "second");
    EXPECT_EQ(Get("one"), "second");
    EXPECT_EQ(CP_CopyFile(Spec("none"), Folder("dest"), 0), kFnfErr);
    EXPECT_EQ(CP_CopyFile(Spec("one"), Folder("nodest"), 0), kFnfErr);

    EXPECT_EQ(CP_MoveFile(Spec("two"), Folder("dest"), 0), kNoErr);
    EXPECT_EQ(Get("dest/two"), "first");
    EXPECT_FALSE(fs::exists(root_ / "two"));
    // Only the two files are left in the folder: no work files behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "dest"), fs::directory_iterator()), 2);
}

TEST_F(FileLayer, Folders) {
    EXPECT_EQ(CP_CreateDirectory(Spec("")), kNoErr);
    EXPECT_EQ(CP_CreateDirectory(Spec("d")), kNoErr);
    EXPECT_EQ(CP_CreateDirectory(Spec("d")), kDupFNErr);
    Put("d/f", "x");
    Put("d/sub/g", "y");
    Put("outside/keep", "z");
    fs::create_symlink(root_ / "outside", root_ / "d" / "link");

    FILE_SPECIFIER d = Spec("d");
    EXPECT_EQ(CP_DeleteDirectoryContents(d), kNoErr);
    EXPECT_FALSE(fs::exists(root_ / "d/f"));
    EXPECT_FALSE(fs::exists(root_ / "d/sub/g"));
    EXPECT_TRUE(fs::is_directory(root_ / "d/sub")); // sub-folders stay
    EXPECT_FALSE(fs::is_symlink(root_ / "d/link"));
    EXPECT_EQ(Get("outside/keep"), "z"); // the link was not followed

    Put("d/sub/deeper/h", "w");
    EXPECT_EQ(CP_DeleteDirectory(d), kNoErr);
    EXPECT_FALSE(fs::exists(root_ / "d"));
    EXPECT_EQ(CP_DeleteDirectory(d), kFnfErr);

    Put("e/b", "");
    Put("e/a/x", "");
    fs::create_symlink(root_ / "outside", root_ / "e" / "c");
    CPDirectoryState state;
    ASSERT_EQ(CP_EnumerateDirectory(Spec("e"), state), kNoErr);
    std::vector<std::pair<std::string, bool>> seen;
    FILE_SPECIFIER item;
    bool isFolder = false;
    while (CP_GetNextFileInDirectory(state, item, isFolder))
        seen.emplace_back((item.folder / item.name).string(), isFolder);
    const std::vector<std::pair<std::string, bool>> want = {
        {(root_ / "e/a").string(), true},
        {(root_ / "e/b").string(), false},
        {(fs::canonical(root_ / "outside")).string(), true}, // the link, resolved
    };
    EXPECT_EQ(seen, want);
}

TEST_F(FileLayer, CopyDirectory) {
    Put("src/a", "A");
    Put("src/sub/b", "B");
    EXPECT_EQ(CP_CopyDirectory(Folder("src"), Spec("flat"), false), kNoErr);
    EXPECT_EQ(Get("flat/a"), "A");
    EXPECT_FALSE(fs::exists(root_ / "flat/sub"));
    EXPECT_EQ(CP_CopyDirectory(Folder("src"), Spec("flat"), true), kNoErr); // existing destination is fine
    EXPECT_EQ(Get("flat/sub/b"), "B");
    EXPECT_EQ(CP_CopyDirectory(Folder("nosrc"), Spec("x"), true), kFnfErr);
}

TEST_F(FileLayer, RotatingBackups) {
    Put("data/record", "v1");
    Put("data/sub/skip", "");
    Put("backups/notes.txt", ""); // a file in the backups folder is left alone
    auto at = [](int second) {
        DateTimeRec t;
        t.year = 2024, t.month = 3, t.day = 9, t.hour = 14, t.minute = 5,
        t.second = static_cast<std::int16_t>(second);
        return t;
    };
    for (int i = 1; i <= 5; ++i) {
        Put("data/record", "v" + std::to_string(i));
        ASSERT_EQ(CP_BackupDirectory(Folder("data"), Spec("backups"), 3, at(i)), kNoErr);
    }
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root_ / "backups"))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"240309_140503", "240309_140504", "240309_140505", "notes.txt"}));
    EXPECT_EQ(Get("backups/240309_140505/record"), "v5");
    EXPECT_FALSE(fs::exists(root_ / "backups/240309_140505/sub"));

    // keep 0 or 1: only the new backup remains.
    ASSERT_EQ(CP_BackupDirectory(Folder("data"), Spec("backups"), 0, at(9)), kNoErr);
    EXPECT_TRUE(fs::exists(root_ / "backups/240309_140509/record"));
    EXPECT_FALSE(fs::exists(root_ / "backups/240309_140505"));

    DateTimeRec date;
    ASSERT_TRUE(CP_BackupNameToDate(Spec("991231_235958"), date));
    EXPECT_EQ(date.year, 2099);
    EXPECT_EQ(date.month, 12);
    EXPECT_EQ(date.day, 31);
    EXPECT_EQ(date.hour, 23);
    EXPECT_EQ(date.minute, 59);
    EXPECT_EQ(date.second, 58);
    EXPECT_EQ(date.dayOfWeek, 0);
    for (const char* bad : {"991231-235958", "99123_2359580", "9912312359581", "99a231_235958", ""})
        EXPECT_FALSE(CP_BackupNameToDate(Spec(bad), date)) << bad;
}

TEST_F(FileLayer, NamesAndTimes) {
    FILE_SPECIFIER spec{"/some/folder", "caf\xC3\xA9.tar.kvx"};
    CString name, ext, path;
    CP_GetFileName(spec, name);
    EXPECT_EQ(name.View(), "caf\x8E.tar.kvx");
    CP_GetFileExtension(spec, ext);
    EXPECT_EQ(ext.View(), "kvx");
    CP_RemoveExtension(name);
    EXPECT_EQ(name.View(), "caf\x8E.tar");
    CP_GetFullPath(spec, path);
    EXPECT_EQ(path.View(), "/some/folder/caf\x8E.tar.kvx");
    CP_SetFileName(CString("r\x8Esum\x8E"), spec);
    EXPECT_EQ(spec.name, "r\xC3\xA9sum\xC3\xA9");
    CP_GetFileExtension(spec, ext);
    EXPECT_EQ(ext.View(), "");
    CP_GetFileName(FILE_SPECIFIER{"/", "\xE6\x97\xA5x"}, name); // a character Mac OS Roman lacks
    EXPECT_EQ(name.View(), "?x");

    FILE_SPECIFIER folder{"/a", "b"}, item{"/elsewhere", "c"};
    CP_MakeSpec(folder, item);
    EXPECT_EQ(CP_GetFullPath(item), fs::path("/a/b/c"));
    CP_ChangeDirectory(folder);
    EXPECT_EQ(folder.name, "");
    EXPECT_EQ(CP_GetFullPath(folder), fs::path("/a/b"));

    Put("t", "x");
    const std::uint32_t modified = 3786825600u; // 2024-01-01 00:00:00 UTC
    EXPECT_EQ(CP_SetFileTimes(Spec("t"), 0, modified), kNoErr);
    std::uint32_t c = 0, m = 0;
    ASSERT_EQ(CP_GetFileTimes(Spec("t"), c, m), kNoErr);
    EXPECT_EQ(m, modified);
    EXPECT_GT(c, 3786825600u - 1); // created now (or the modification time where no birth time is kept)
    EXPECT_EQ(CP_GetFileTimes(Spec("none"), c, m), kFnfErr);

    DateTimeRec now;
    GetLocalTime(now);
    EXPECT_GE(now.year, 2024);
    EXPECT_GE(now.dayOfWeek, 1);
    EXPECT_LE(now.dayOfWeek, 7);
    EXPECT_EQ(is_pid_native(0), 1);
}

TEST_F(FileLayer, PrivateTemporaryFolderAndFile) {
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = old ? old : "";
    ::setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);
    FILE_SPECIFIER temp;
    ASSERT_EQ(CP_GetTempDirectory(temp), kNoErr);
    EXPECT_EQ(temp.folder, root_ / "kevrolin");
    EXPECT_EQ(fs::status(temp.folder).permissions() & fs::perms::all, fs::perms::owner_all);

    // A link planted in its place is refused.
    fs::remove(root_ / "kevrolin");
    fs::create_directory(root_ / "elsewhere");
    fs::create_directory_symlink(root_ / "elsewhere", root_ / "kevrolin");
    EXPECT_EQ(CP_GetTempDirectory(temp), kPermErr);
    if (old)
        ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");

    // The work file is never opened through a link.
    Put("victim", "keep");
    fs::create_symlink(root_ / "victim", root_ / "temp.0");
    FILE_SPECIFIER work;
    CPFileRef f{};
    EXPECT_NE(CP_CreateTempFile(Spec("record"), work, f), kNoErr);
    EXPECT_EQ(Get("victim"), "keep");
    fs::remove(root_ / "temp.0");
    ASSERT_EQ(CP_CreateTempFile(Spec("record"), work, f), kNoErr);
    EXPECT_EQ(work.name, "temp.0");
    EXPECT_EQ(work.folder, root_);
    CP_CloseFile(f);
}

TEST_F(FileLayer, TextWritersToAFile) {
    CPFileRef f{};
    ASSERT_EQ(CP_CreateFile(Spec("out"), f, 0, 0), kNoErr);
    const std::uint8_t bytes[] = {0xAB, 0x01};
    EXPECT_EQ(WriteString(f, "kVX"), kNoErr);
    EXPECT_EQ(WriteNewLine(f), kNoErr);
    EXPECT_EQ(WriteField(f, "a,b", false, true), kNoErr);
    EXPECT_EQ(WriteHexBytes(f, bytes, true), kNoErr);
    EXPECT_EQ(WriteNumber(f, 42, true), kNoErr);
    EXPECT_EQ(WriteBool(f, false, true), kNoErr);
    EXPECT_EQ(WriteSValue(f, -5, false), kNoErr);
    EXPECT_EQ(WriteChar(f, '\r'), kNoErr);
    CP_CloseFile(f);
    EXPECT_EQ(Get("out"), "kVX\r\"a,b\",AB01,42,F,-.05\r");
}
