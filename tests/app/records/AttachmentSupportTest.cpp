// The plain parts of the attachment commands: the size check on the opened
// file, the private folder of copies, the Save As name rule, the Open With list.
#include "app/records/AttachmentSupport.h"

#include "app/AppTestSupport.h"
#include "support/WaitFor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kv;

namespace {

// Sets the length with resize instead of writing data, so a file of any size takes one call and
// its added bytes are zero. A failed open or resize is recorded but does not stop the test, and
// the path is returned either way.
QString writeFile(const QString& path, qint64 size) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    EXPECT_TRUE(f.resize(size));
    return path;
}

} // namespace

// The limit itself is already too large: kAttacmentMaxSize - 1 bytes pass and kAttacmentMaxSize
// bytes are refused. Each size is tried directly and through a link.
TEST(AttachmentSupport, SizeCheckedOnTheOpenedFile) {
    QTemporaryDir dir;
    AttachmentTempFolder folder(dir.filePath("run/attachments"));
    const QString small = writeFile(dir.filePath("just under.bin"), kAttacmentMaxSize - 1);
    const QString large = writeFile(dir.filePath("limit.bin"), kAttacmentMaxSize);
    // A link's own size is only the length of the path it holds, so measuring the link instead of
    // its target would let the large file through.
    ASSERT_TRUE(QFile::link(large, dir.filePath("link-to-large.pdf")));
    ASSERT_TRUE(QFile::link(small, dir.filePath("link-to-small.pdf")));

    const struct {
        const char* name;
        AttachmentSource::Result result;
    } cases[] = {
        {"just under.bin", AttachmentSource::Result::Ok},
        {"limit.bin", AttachmentSource::Result::TooLarge},
        {"link-to-large.pdf", AttachmentSource::Result::TooLarge},
        {"link-to-small.pdf", AttachmentSource::Result::Ok},
        {"missing", AttachmentSource::Result::Unreadable},
        {"", AttachmentSource::Result::NotAFile}, // the folder itself
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const AttachmentSource source = takeAttachmentSource(dir.filePath(c.name), folder);
        EXPECT_EQ(source.result, c.result);
        // A refusal must hand out no path, and the checks further down need a real copy to look
        // at.
        if (c.result != AttachmentSource::Result::Ok) {
            EXPECT_TRUE(source.copyPath.isEmpty());
            continue;
        }
        // The copy carries the file's own name (what the attachment is called) and its bytes.
        EXPECT_EQ(QFileInfo(source.copyPath).fileName(), QFileInfo(dir.filePath(c.name)).fileName());
        // Both accepted cases end at the same small file, one of them through a link, so one
        // expected size serves for both.
        EXPECT_EQ(QFileInfo(source.copyPath).size(), kAttacmentMaxSize - 1);
        struct stat st {};
        // The mode is read from the folder that holds the copy, not from the copy. Masking with
        // 0777 drops the file type bits that st_mode also carries.
        ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(source.copyPath).path()).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        folder.removeCopy(source.copyPath);
    }
    EXPECT_TRUE(folder.copies().isEmpty());
    // Folders are listed as well as files, so a subfolder left by removeCopy or by a refused
    // source would show here.
    EXPECT_TRUE(QDir(folder.root()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

TEST(AttachmentSupport, TempFolderIsPrivateAndSweptWhole) {
    QTemporaryDir dir;
    AttachmentTempFolder folder(dir.filePath("kevrolin/attachments"));
    // The directory parts of a suggested name must not steer the copy: the result has to begin
    // with the root and keep just "escape.txt" as its file name.
    const QString a = folder.newCopyPath("../../escape.txt");
    const QString b = folder.newCopyPath("b.pdf");
    ASSERT_FALSE(a.isEmpty());
    EXPECT_TRUE(a.startsWith(folder.root() + "/"));
    EXPECT_EQ(QFileInfo(a).fileName(), "escape.txt");
    // newCopyPath returns a path and the caller creates the file. Opening a file makes no folders,
    // so the parent must exist by now.
    writeFile(a, 3);
    writeFile(b, 3);
    EXPECT_EQ(folder.copies().size(), 2);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(folder.root()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(folder.clearTmpFiles());
    EXPECT_TRUE(folder.copies().isEmpty());

    // A root that is a link to somewhere else is refused.
    QTemporaryDir elsewhere;
    // Just the parent is created, because the link needs the name "attachments" to be free.
    ASSERT_TRUE(QDir().mkpath(dir.filePath("linked")));
    ASSERT_TRUE(QFile::link(elsewhere.path(), dir.filePath("linked/attachments")));
    AttachmentTempFolder linked(dir.filePath("linked/attachments"));
    EXPECT_TRUE(linked.newCopyPath("x.txt").isEmpty());
}

// The extension is added only to a confirmed name that does not already end in it. Another
// extension is kept, so "report.txt" becomes "report.txt.pdf", and an empty extension adds no dot.
TEST(AttachmentSupport, SaveAsNameRule) {
    const struct {
        const char* typed;
        bool confirmed;
        const char* extension;
        const char* expected;
    } cases[] = {
        {"report", true, "pdf", "report.pdf"},
        {"report.pdf", true, "pdf", "report.pdf"},
        {"report.txt", true, "pdf", "report.txt.pdf"},
        {"report", false, "pdf", "report"},
        {"notes", true, "", "notes"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(requiredFileName(c.typed, c.confirmed, c.extension), QString::fromLatin1(c.expected)) << c.typed;
    // Only the part after the last dot counts, and a leading dot starts a hidden name, not an
    // extension.
    EXPECT_EQ(attachmentExtension("a.tar.gz"), "gz");
    EXPECT_EQ(attachmentExtension(".hidden"), "");
    EXPECT_EQ(attachmentExtension("plain"), "");
}

TEST(AttachmentSupport, OpenWithEntries) {
    const AppInfo viewer{"viewer.desktop", "Viewer", "/usr/bin/viewer"};
    const AppInfo editor{"editor.desktop", "Editor", "/usr/bin/editor"};
    const AppInfo viewer2{"viewer2.desktop", "Viewer", "/opt/viewer"};

    auto titles = [](const QList<OpenWithEntry>& entries) {
        QStringList t;
        for (const OpenWithEntry& e : entries)
            t.append(e.separator ? QStringLiteral("-") : e.title);
        return t;
    };
    // The default is listed once, at the top, although the second argument holds it too. viewer2
    // has another ID and path but the same title "Viewer", and it is left out.
    EXPECT_EQ(titles(openWithEntries(viewer, {editor, viewer, viewer2})),
              (QStringList{"Viewer (default)", "-", "Editor"}));
    // With nothing besides the default there is no separator either.
    EXPECT_EQ(titles(openWithEntries(viewer, {viewer})), (QStringList{"Viewer (default)"}));
    // Without a default the first application takes the top place, with no "(default)" after its
    // title.
    EXPECT_EQ(titles(openWithEntries(std::nullopt, {editor, viewer})), (QStringList{"Editor", "-", "Viewer"}));
    EXPECT_TRUE(openWithEntries(std::nullopt, {}).isEmpty());
}

// The default application offered for a file may have no association of
// its own (only a default in mimeapps.list): it is launched by its ID.
TEST(AttachmentSupport, OpenWithLaunchesADefaultWithoutAssociation) {
    kvtest::app();
    QTemporaryDir root;
    const QString data = root.filePath("share"), config = root.filePath("config");
    QDir().mkpath(data + "/applications");
    QDir().mkpath(config);
    QDir().mkpath(root.filePath("system"));
    // GIO reads these once per process; each test runs in its own.
    qputenv("XDG_DATA_HOME", QFile::encodeName(data));
    // Both system-wide search paths lead to an empty folder, so applications and defaults
    // installed on the machine cannot change the result.
    qputenv("XDG_DATA_DIRS", QFile::encodeName(root.filePath("system")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(root.filePath("system")));
    const QString marker = root.filePath("opened");
    const QString script = root.filePath("viewer.sh");
    auto write = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    // The script stands in for a viewer: it writes its first argument, which %f in the desktop
    // entry fills with the file's path, into the marker file.
    write(script, "#!/bin/sh\necho \"$1\" > '" + QFile::encodeName(marker) + "'\n");
    ASSERT_EQ(::chmod(QFile::encodeName(script).constData(), 0700), 0);
    write(data + "/applications/kvtest-viewer.desktop",
          "[Desktop Entry]\nType=Application\nName=KV Test Viewer\nExec=" + QFile::encodeName(script) + " %f\n");
    // The desktop entry has no MimeType line, so this default is all that ties it to text/plain.
    write(config + "/mimeapps.list", "[Default Applications]\ntext/plain=kvtest-viewer.desktop\n");
    const QString note = root.filePath("note.txt");
    write(note, "plain words\n");

    const std::unique_ptr<AppLauncher> launcher = createGioAppLauncher();
    const std::optional<AppInfo> offered = launcher->defaultApplicationFor(note);
    ASSERT_TRUE(offered);
    ASSERT_EQ(offered->id, "kvtest-viewer.desktop");
    const QList<OpenWithEntry> entries = openWithEntries(offered, launcher->applicationsFor(note));
    ASSERT_FALSE(entries.isEmpty());
    QString error;
    ASSERT_TRUE(launcher->launch(entries.first().app, note, &error)) << error.toStdString();
    // The launched program runs on its own, so the result is polled for. The shell creates the
    // marker empty before echo fills it, which is why the size is tested and not mere existence.
    ASSERT_TRUE(kvtest::waitFor([&] { return QFileInfo(marker).size() > 0; }));
    QFile opened(marker);
    ASSERT_TRUE(opened.open(QIODevice::ReadOnly));
    // trimmed drops the newline that echo adds.
    EXPECT_EQ(opened.readAll().trimmed(), QFile::encodeName(note));

    // An application that is gone is reported, not launched.
    EXPECT_FALSE(launcher->launch(AppInfo{"kvtest-missing.desktop", "Missing", "/nonexistent"}, note, &error));
    EXPECT_FALSE(error.isEmpty());
}
