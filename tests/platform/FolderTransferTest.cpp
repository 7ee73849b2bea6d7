/*
 * Checks moving, copying and emptying of data folders on real temporary folders. The helpers build
 * a small data folder and a FileOperations whose first rename fails as it would between two file
 * systems, which forces a move to copy. On top of that a chosen copy can be made to fail, and the
 * tests then look at what is left at both ends.
 */
#include "platform/FolderTransfer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

using namespace kv;

namespace {

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The marker keeps a missing file apart from an empty one, which readAll() alone would not.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void makeDataFolder(const QString& folder) {
    writeFile(folder + "/KevrolinDataBase.kvd", QByteArray(100000, 'x'));
    writeFile(folder + "/Files/1.kva", "attachment");
    writeFile(folder + "/Icons/1000.png", "icon");
    // The link target is relative, so it names the attachment of whichever folder the link lies
    // in.
    QFile::link("Files/1.kva", folder + "/link");
}

// Renames that always cross a file system, so the copy path runs.
FileOperations acrossFileSystems(int failOnCopy = -1) {
    FileOperations ops = FileOperations::system();
    auto realRename = ops.renameEntry;
    ops.renameEntry = [realRename](const QString& from, const QString& to, int* code) {
        // Only the first rename, from the source, is refused. The copy is built under a name with
        // ".partial-", and the rename that puts it in its final place has to work.
        if (!from.contains(".partial-")) {
            *code = EXDEV;
            return false;
        }
        return realRename(from, to, code);
    };
    auto realCopy = ops.copyFile;
    // Shared through a pointer because copies of a std::function copy what they capture; each copy
    // would otherwise count for itself.
    auto count = std::make_shared<int>(0);
    ops.copyFile = [realCopy, failOnCopy, count](const QString& from, const QString& to, QString* error) {
        // Counts from zero: with failOnCopy 1 the first file is copied and the second fails. The
        // default -1 matches no count, so nothing fails.
        if ((*count)++ == failOnCopy) {
            // Half a file, then a failure, as a full disk would give.
            QFile out(to);
            if (out.open(QIODevice::WriteOnly))
                out.write("half");
            if (error)
                *error = "No space left on device";
            return false;
        }
        return realCopy(from, to, error);
    };
    return ops;
}

} // namespace

TEST(FolderTransfer, SafePathComponents) {
    struct Case {
        QString name;
        bool safe;
    };
    // The length limit is 255 bytes, not characters: 128 times U+00E9 takes two bytes each in
    // UTF-8, 256 in all, and is refused although it is only 128 characters long.
    const Case cases[] = {
        {"Ann", true},
        {"_Standalone_Stand alone", true},
        {"Ann(ABC123)", true},
        {"<Standalone>Bob", true},
        {"", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {"../x", false},
        {QString("a") + QChar(0) + "b", false},
        {"tab\there", false},
        {"del\x7f", false},
        {QString(255, 'n'), true},
        {QString(256, 'n'), false},
        {QString(128, QChar(0xE9)), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isSafePathComponent(c.name), c.safe) << c.name.toStdString();
}

TEST(FolderTransfer, PathInside) {
    EXPECT_TRUE(isPathInside("/a/b/c", "/a/b"));
    EXPECT_TRUE(isPathInside("/a/b/c", "/a/b/"));
    EXPECT_FALSE(isPathInside("/a/b", "/a/b"));
    // The text "/a/b" does begin "/a/bc", so a plain prefix test would get this wrong. In the next
    // line ".." has to be resolved first, giving "/a/c".
    EXPECT_FALSE(isPathInside("/a/bc", "/a/b"));
    EXPECT_FALSE(isPathInside("/a/b/../c", "/a/b"));
}

TEST(FolderTransfer, MoveAcrossFileSystemsCopiesEverything) {
    QTemporaryDir dir;
    const QString source = dir.filePath("old/User");
    makeDataFolder(source);
    const QString destination = dir.filePath("new/User");
    // Only the parent is made, because moveFolder refuses a destination that exists.
    QDir().mkpath(dir.filePath("new"));
    QString error;
    ASSERT_TRUE(moveFolder(source, destination, acrossFileSystems(), &error)) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(source));
    EXPECT_EQ(readFile(destination + "/KevrolinDataBase.kvd"), QByteArray(100000, 'x'));
    EXPECT_EQ(readFile(destination + "/Files/1.kva"), "attachment");
    // symLinkTarget() gives an absolute path, worked out from where the link now lies. A target in
    // the old folder would mean the link had been rewritten on the way.
    EXPECT_EQ(QFileInfo(destination + "/link").symLinkTarget(), destination + "/Files/1.kva");
}

TEST(FolderTransfer, FailedCopyKeepsTheSourceAndLeavesNothingBehind) {
    // The data folder holds three regular files, so 0, 1 and 2 make the first, the middle and the
    // last copy fail.
    for (int failAt = 0; failAt < 3; ++failAt) {
        QTemporaryDir dir;
        const QString source = dir.filePath("old/User");
        makeDataFolder(source);
        QDir().mkpath(dir.filePath("new"));
        QString error;
        EXPECT_FALSE(moveFolder(source, dir.filePath("new/User"), acrossFileSystems(failAt), &error));
        EXPECT_FALSE(error.isEmpty());
        // Hidden entries are listed too, so a partial folder with a leading dot would not escape
        // notice.
        EXPECT_EQ(QDir(dir.filePath("new")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList());
        EXPECT_EQ(readFile(source + "/KevrolinDataBase.kvd"), QByteArray(100000, 'x'));
        EXPECT_EQ(readFile(source + "/Files/1.kva"), "attachment");
    }
}

TEST(FolderTransfer, RefusesToReplaceOrNestInItself) {
    QTemporaryDir dir;
    makeDataFolder(dir.filePath("a/User"));
    makeDataFolder(dir.filePath("b/User"));
    EXPECT_FALSE(moveFolder(dir.filePath("a/User"), dir.filePath("b/User"), FileOperations::system()));
    EXPECT_FALSE(
        copyFolderVerified(dir.filePath("a/User"), dir.filePath("b/User"), FileOperations::system()));
    // The destination lies inside the source, so a copy would keep meeting its own output.
    EXPECT_FALSE(
        moveFolder(dir.filePath("a/User"), dir.filePath("a/User/Files/User"), FileOperations::system()));
    EXPECT_EQ(readFile(dir.filePath("b/User/Files/1.kva")), "attachment");
    EXPECT_TRUE(QFileInfo(dir.filePath("a/User/Files/1.kva")).isFile());
}

// A link is followed to the folder it names, but never to one that holds more than a data folder.
TEST(FolderTransfer, FolderBehindALink) {
    QTemporaryDir dir;
    const QByteArray savedHome = qgetenv("HOME");
    // The home cases need a home folder, and this makes it one inside the temporary folder. It is
    // set back at the end for the tests that follow.
    qputenv("HOME", QFile::encodeName(dir.filePath("home")));
    QDir().mkpath(dir.filePath("home/data"));
    makeDataFolder(dir.filePath("disk/Coffer"));
    // "above-home" names the temporary folder itself, which contains the home folder, so a check
    // for home alone would miss it.
    const struct {
        const char* link;
        QString target;
        bool followed;
    } cases[] = {
        {"to-data", dir.filePath("disk/Coffer"), true},
        {"to-root", QStringLiteral("/"), false},
        {"to-home", dir.filePath("home"), false},
        {"above-home", dir.path(), false},
        {"to-nothing", dir.filePath("gone"), false},
        {"to-a-file", dir.filePath("disk/Coffer/KevrolinDataBase.kvd"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        const QString link = dir.filePath(QString::fromLatin1(c.link));
        ASSERT_TRUE(QFile::link(c.target, link));
        QString error;
        const QString behind = folderBehindLink(link, &error);
        // Either a path and no error, or an error and no path; a refusal may not come without a
        // reason.
        EXPECT_EQ(behind.isEmpty(), !c.followed);
        EXPECT_EQ(error.isEmpty(), c.followed) << error.toStdString();
    }
    EXPECT_EQ(folderBehindLink(dir.filePath("home/data")), dir.filePath("home/data")) << "no link: itself";

    // Emptying keeps the folder; the links inside go, not what they name.
    QFile::link(dir.filePath("home/data"), dir.filePath("disk/Coffer/outside"));
    // Written through the real path, so the last check can tell a removed link from an emptied
    // target.
    writeFile(dir.filePath("home/data/mine"), "kept");
    EXPECT_TRUE(emptyFolder(dir.filePath("disk/Coffer")));
    EXPECT_TRUE(QDir(dir.filePath("disk/Coffer")).isEmpty());
    EXPECT_EQ(readFile(dir.filePath("home/data/mine")), "kept");
    qputenv("HOME", savedHome);
}
