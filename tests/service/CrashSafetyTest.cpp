// What the service keeps whole when a save fails or the process dies between
// steps: attachments, password changes, one writer per record file, files it
// cannot write or read, and imports too large to keep.
#include "ServiceTestSupport.h"

#include "core/CKevrolinDatabase.h"
#include "platform/DictionaryKeys.h"
#include "service/SaveErrorText.h"
#include "service/WrapperAttachmentSupport.h"
#include "support/PermissionOverride.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <linux/capability.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace keys = kv::keys;
using W = kv::KevrolinDataBaseWrapper;
using kv::WrapperAttachmentSupport;

namespace {

constexpr char kWeb[] = "0000000000000012";
constexpr char kUnfiled[] = "0000000000000000";

// Fails one step of record-file saves.
class FailingIO : public kv::RecordFileIO {
public:
    // A step names the call to fail; the two fsync steps share Fsync() and are told apart by
    // count. A failing call returns its errno value before the real one is reached, so nothing is
    // created, written or exchanged by it. Calls for the other steps go through to RecordFileIO.
    enum Step { Create, Write, FsyncFile, Swap, FsyncDir, Reopen };
    explicit FailingIO(Step step) : mStep(step) {}
    int CreateExclusive(int dirFd, const char* name, int* fd) override {
        return mStep == Create ? ENOSPC : RecordFileIO::CreateExclusive(dirFd, name, fd);
    }
    int WriteAll(int fd, const std::uint8_t* data, std::size_t size) override {
        return mStep == Write ? ENOSPC : RecordFileIO::WriteAll(fd, data, size);
    }
    int Fsync(int fd) override {
        // The count rises on every call, whichever step is chosen: call 0 is taken as the file's
        // fsync, call 1 as the folder's. With FsyncDir the first call runs for real, the second
        // gives EIO, and later ones pass. So one object serves one save; a second save through it
        // would no longer fail at an fsync.
        const int n = mFsyncs++;
        if ((mStep == FsyncFile && n == 0) || (mStep == FsyncDir && n == 1))
            return EIO;
        return RecordFileIO::Fsync(fd);
    }
    int Exchange(int dirFd, const char* from, const char* to, bool* usedRename) override {
        return mStep == Swap ? EIO : RecordFileIO::Exchange(dirFd, from, to, usedRename);
    }
    int OpenExisting(int dirFd, const char* name, int flags, int* fd) override {
        return mStep == Reopen ? EMFILE : RecordFileIO::OpenExisting(dirFd, name, flags, fd);
    }

private:
    Step mStep;
    int mFsyncs = 0;
};

constexpr std::pair<FailingIO::Step, const char*> kSteps[] = {
    {FailingIO::Create, "create"}, {FailingIO::Write, "write"},           {FailingIO::FsyncFile, "fsync"},
    {FailingIO::Swap, "exchange"}, {FailingIO::FsyncDir, "folder fsync"}, {FailingIO::Reopen, "reopen"},
};

using kvtest::WithoutPermissionOverride;

class CrashSafety : public kvtest::ServiceFixture {
protected:

    // Goes through *mWrapper, so open() has to come first.
    QVariantMap item(const QString& title, const QVariantMap& extra = {}) const {
        return kvtest::itemFor(*mWrapper, title, kWeb, kUnfiled, extra);
    }

    QString source(const QString& name, const QByteArray& bytes) {
        const QString file = path("sources/" + name);
        kvtest::writeFile(file, bytes);
        return file;
    }

    // The map can be the extra fields of a new item or be inserted into an item's dictionary,
    // where it replaces the value under the attachment key. The path tells the service which file
    // to take in.
    static QVariantMap attachFrom(const QString& file) {
        return {{QString(keys::kAttachment),
                 QVariantMap{{QString(keys::kAttachmentName), QFileInfo(file).fileName()},
                             {QString(keys::kAttachmentPath), file}}}};
    }

    // The item's attachment decrypted with the key its record holds, padding cut.
    QByteArray attachment(W& w, int index, qsizetype size) {
        const QString target = path("download.bin");
        QFile::remove(target);
        if (!w.downloadAttachmentof(index, target))
            return "<none>";
        return kvtest::readFile(target).left(size);
    }

    QString filesFolder() const { return QFileInfo(mWrapper->databasePath()).absolutePath() + "/Files"; }
    QStringList filesEntries() const {
        return QDir(filesFolder()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
};

} // namespace

TEST_F(CrashSafety, ReplacedAttachmentSurvivesAFailedSaveAtEveryStep) {
    const QByteArray oldBytes(3000, 'o'), newBytes(5000, 'n');
    for (const auto& [step, name] : kSteps) {
        SCOPED_TRACE(name);
        W& w = open();
        ASSERT_EQ(w.addNewItem(item(name, attachFrom(source("old.bin", oldBytes)))), 0);
        // Each pass adds an item to the same record file, so the index runs from 0 in the first
        // pass to 5 in the sixth.
        const int index = static_cast<int>(w.mItems().size() - 1);
        const QVariantMap before = w.mItems().at(index).toMap();

        FailingIO io(step);
        // Installed after the item is added, so the failure hits the replacement's save alone. It
        // is taken out again before io goes out of scope, since the database was given its
        // address.
        w.database()->SetFileIO(&io);
        QVariantMap edited = before;
        edited.insert(attachFrom(source("new.bin", newBytes)));
        // With FsyncDir and Reopen the exchange itself runs for real, yet the replacement still
        // has to answer failure and leave the old attachment valid, in memory and after a reopen.
        EXPECT_NE(w.replaceItem(edited, index), 0);
        w.database()->SetFileIO(nullptr);
        // Memory and disk still agree on the old attachment, and nothing is left staged.
        EXPECT_EQ(w.mItems().at(index).toMap().value(keys::kAttachment), before.value(keys::kAttachment));
        EXPECT_EQ(attachment(w, index, oldBytes.size()), oldBytes);
        EXPECT_TRUE(QDir(filesFolder()).entryList({"*.kvn"}, QDir::Files).isEmpty());
        W& again = open();
        EXPECT_EQ(attachment(again, index, oldBytes.size()), oldBytes);
    }
    // Without a failure the new content is named and stored.
    W& w = open();
    QVariantMap edited = w.mItems().at(0).toMap();
    edited.insert(attachFrom(source("new.bin", newBytes)));
    ASSERT_EQ(w.replaceItem(edited, 0), 0);
    EXPECT_EQ(attachment(open(), 0, newBytes.size()), newBytes);
    EXPECT_TRUE(QDir(filesFolder()).entryList({"*.kvn"}, QDir::Files).isEmpty());
}

// The states a kill leaves between the steps; the saved record decides on the next open.
TEST_F(CrashSafety, LeftoversInFilesAreSettledByTheSavedRecordOnOpen) {
    W& w = open();
    const QByteArray oldBytes(800, 'a'), newBytes(900, 'b');
    ASSERT_EQ(w.addNewItem(item("kept", attachFrom(source("a.bin", oldBytes)))), 0);
    ASSERT_EQ(w.addNewItem(item("removed", attachFrom(source("r.bin", oldBytes)))), 0);
    const quint32 id = w.mItems().at(0).toMap().value(keys::kRecordUniqueID).toUInt();
    const quint32 removedID = w.mItems().at(1).toMap().value(keys::kRecordUniqueID).toUInt();
    const WrapperAttachmentSupport files(QFileInfo(w.databasePath()).absolutePath());
    const QByteArray oldFile = kvtest::readFile(files.completePathToAttachment(id));

    // Killed after the save naming the new key, before the new file took its place.
    QVariantMap edited = w.mItems().at(0).toMap();
    edited.insert(attachFrom(source("b.bin", newBytes)));
    ASSERT_EQ(w.replaceItem(edited, 0), 0);
    // The replacement ran to its end, so the test steps back by hand. The key is read now because
    // the record names the new one only after the replacement. The rename must precede the write
    // below, which would otherwise overwrite the new content with the old.
    const QString newKey = w.attachmentPassKey(0);
    ASSERT_TRUE(QFile::rename(files.completePathToAttachment(id), files.stagedPath(id, newKey)));
    kvtest::writeFile(files.completePathToAttachment(id), oldFile);
    // Killed before a save: a staged file no saved record names.
    kvtest::writeFile(files.stagedPath(removedID, "a key never saved 01"), "staged");
    // Killed after the save that dropped an attachment, before its file went.
    QVariantMap dropped = w.mItems().at(1).toMap();
    // An empty attachment name asks for removal; leaving out the key altogether keeps the
    // attachment.
    dropped.insert(QString(keys::kAttachment), QVariantMap{{QString(keys::kAttachmentName), QString()}});
    ASSERT_EQ(w.replaceItem(dropped, 1), 0);
    kvtest::writeFile(files.completePathToAttachment(removedID), oldFile);

    W& again = open();
    EXPECT_EQ(attachment(again, 0, newBytes.size()), newBytes);
    // Four files lay in the folder before this open: for item 0 the old file and the staged new
    // one, for item 1 a staged file under an unknown key and a file whose record names no
    // attachment. One stays, and it decrypts under the new key.
    EXPECT_EQ(filesEntries(), QStringList{WrapperAttachmentSupport::attachmentFileName(id)});
}

TEST_F(CrashSafety, RemovedAttachmentFileStaysUntilTheSaveSucceeds) {
    W& w = open();
    const QByteArray bytes(700, 'k');
    ASSERT_EQ(w.addNewItem(item("doc", attachFrom(source("k.bin", bytes)))), 0);
    // The write fails, so the record on disk still names the attachment. Had the file been deleted
    // before the save, that record would point to nothing.
    FailingIO io(FailingIO::Write);
    w.database()->SetFileIO(&io);
    QVariantMap edited = w.mItems().at(0).toMap();
    edited.insert(QString(keys::kAttachment), QVariantMap{{QString(keys::kAttachmentName), QString()}});
    EXPECT_NE(w.replaceItem(edited, 0), 0);
    w.database()->SetFileIO(nullptr);
    EXPECT_EQ(filesEntries().size(), 1) << "the file is still named by the saved record";
    EXPECT_TRUE(w.itemHasAttachment(0)) << "the failed removal is undone in memory";
    w.cleanUpAll(); // the close has nothing left of the failed change to write
    W& again = open();
    EXPECT_TRUE(again.itemHasAttachment(0));
    EXPECT_EQ(attachment(again, 0, bytes.size()), bytes);
    // The retry removes it; its file is settled on the next open.
    QVariantMap retry = again.mItems().at(0).toMap();
    retry.insert(QString(keys::kAttachment), QVariantMap{{QString(keys::kAttachmentName), QString()}});
    ASSERT_EQ(again.replaceItem(retry, 0), 0);
    EXPECT_FALSE(open().itemHasAttachment(0));
    EXPECT_TRUE(filesEntries().isEmpty());
}

// Issue: a replacement that cannot be stored answered 0, and one without "Attachment" dropped it.
TEST_F(CrashSafety, ReplaceAnswersFailureAndKeepsTheAttachmentUnlessAskedToRemoveIt) {
    W& w = open();
    const QByteArray bytes(600, 'z');
    ASSERT_EQ(w.addNewItem(item("with file", attachFrom(source("z.bin", bytes)))), 0);
    const QVariantMap before = w.mItems().at(0).toMap();

    QVariantMap huge = before;
    huge.insert(QString(keys::kNoteColumn), QString(70000, QChar(u'x')));
    // The whole dictionary is compared afterwards, so a refused replacement may not leave even
    // part of the edit behind.
    EXPECT_EQ(w.replaceItem(huge, 0), W::kBadArgument);
    EXPECT_EQ(w.mItems().at(0).toMap(), before);

    QVariantMap unchanged = before;
    EXPECT_EQ(w.replaceItem(unchanged, 0), 0);

    QVariantMap withoutAttachment = before;
    withoutAttachment.remove(keys::kAttachment);
    // A changed field shows that the replacement was carried out and not merely skipped, while the
    // attachment it does not mention stays and still decrypts after a reopen.
    withoutAttachment.insert(QString(keys::kField2), "new user name");
    ASSERT_EQ(w.replaceItem(withoutAttachment, 0), 0);
    W& again = open();
    EXPECT_EQ(again.mItems().at(0).toMap().value(keys::kField2), "new user name");
    EXPECT_EQ(again.mItems().at(0).toMap().value(keys::kAttachment), before.value(keys::kAttachment));
    EXPECT_EQ(attachment(again, 0, bytes.size()), bytes);
}

TEST_F(CrashSafety, FailedPasswordChangeThenACloseKeepsTheOldPassword) {
    W& w = open();
    ASSERT_EQ(w.setPassword("old", QString(), true), 0);
    ASSERT_EQ(w.addNewItem(item("before")), 0);
    const QVariant hint = w.userDictionary(w.getDefaultUser())->value(W::kUserPasswordHintDictionary);

    FailingIO io(FailingIO::Write);
    w.database()->SetFileIO(&io);
    EXPECT_EQ(w.setPasswordWithHintDictionary(
                  "new", {{QString(W::kUserPasswordHintQuestionNumber), 1},
                          {QString(W::kUserPasswordHintAnswer), "a"},
                          {QString(W::kUserPasswordHint), "h"}}),
              W::kNotCreated);
    w.database()->SetFileIO(nullptr);
    EXPECT_EQ(w.userDictionary(w.getDefaultUser())->value(W::kUserPasswordHintDictionary), hint);
    // The next save and the close write under the old password.
    ASSERT_EQ(w.addNewItem(item("after")), 0);
    // The path is fetched while the wrapper is open; the matches below are then asked about the
    // file as the close left it.
    const QString file = w.databasePath();
    w.cleanUpAll();
    EXPECT_TRUE(w.doesPasswordMatch(file, "old"));
    EXPECT_FALSE(w.doesPasswordMatch(file, "new"));
    W& again = open();
    ASSERT_TRUE(again.decryptWrapperWithPassword("old"));
    // Both items are readable under the old password, the one saved before the failed change and
    // the one saved after it, so neither was written under the new one.
    EXPECT_EQ(again.mItems().size(), 2);
}

TEST_F(CrashSafety, SecondWriterIsRefusedAndNothingIsLost) {
    W& first = open();
    ASSERT_EQ(first.addNewItem(item("one")), 0);
    // A second set of defaults over the same environment leads the second wrapper to the same
    // record file while the first still has it open.
    kv::MVUserDefaults otherDefaults(environment());
    W second(&otherDefaults);
    second.setNoticePoster([](const QString&) {});
    second.init();
    EXPECT_EQ(second.recordFileAccess(), W::RecordFileAccess::HeldByAnotherWriter);
    EXPECT_TRUE(second.recordFileAccessMessage().contains("Another Kevrolin"));
    EXPECT_TRUE(second.recordFileAccessMessage().endsWith("and this one is started again."));
    ASSERT_EQ(second.mItems().size(), 1) << "shown read-only";
    EXPECT_EQ(second.addNewItem(item("lost")), W::kBadArgument);
    const int refused = second.saveToDataBase();
    EXPECT_NE(refused, 0);
    // Closing the other Kevrolin is not enough: this one must start again to write.
    EXPECT_TRUE(kv::saveFailureMessage("The record file", refused, second)
                    .endsWith("quit this one and start it again."));

    // The first writer goes on saving after the second was refused. If the second wrote its
    // one-item view when closed, "two" would be gone from the reopened file.
    ASSERT_EQ(first.addNewItem(item("two")), 0);
    second.cleanUpAll();
    W& again = open();
    ASSERT_EQ(again.mItems().size(), 2);
    EXPECT_EQ(again.mItems().at(1).toMap().value(keys::kField1), "two");
    EXPECT_EQ(again.recordFileAccess(), W::RecordFileAccess::Writable);
}

TEST_F(CrashSafety, RecordFileThatCannotBeWrittenOpensReadOnly) {
    W& w = open();
    ASSERT_EQ(w.addNewItem(item("visible")), 0);
    const QString file = w.databasePath();
    mWrapper.reset();
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0400), 0);
    const QByteArray bytes = kvtest::readFile(file);
    {
        // A process that may override file modes, as root usually can, would write the file in
        // spite of 0400. The read-only case shows only without that right, so everything up to the
        // close stays inside this scope.
        WithoutPermissionOverride asUser;
        W& readOnly = open();
        EXPECT_EQ(readOnly.recordFileAccess(), W::RecordFileAccess::NotWritable);
        EXPECT_FALSE(readOnly.recordFileAccessMessage().isEmpty());
        ASSERT_EQ(readOnly.mItems().size(), 1);
        EXPECT_EQ(readOnly.addNewItem(item("refused")), W::kBadArgument);
        const QString message =
            kv::saveFailureMessage("The record file", readOnly.saveToDataBase(), readOnly);
        EXPECT_TRUE(message.contains("read-only")) << message.toStdString();
        EXPECT_TRUE(message.contains('"' + QDir::toNativeSeparators(QFileInfo(file).absolutePath()) + '"'));
        mWrapper.reset();
    }
    EXPECT_EQ(kvtest::readFile(file), bytes);
}

TEST_F(CrashSafety, PreferenceFileThatCannotBeReadIsLeftAlone) {
    W& w = open();
    ASSERT_EQ(w.addUser("Ann"), 0);
    const QString prefs = mDefaults->preferncePath();
    mWrapper.reset();
    const QByteArray bytes = kvtest::readFile(prefs);
    ASSERT_EQ(::chmod(QFile::encodeName(prefs).constData(), 0), 0);
    {
        WithoutPermissionOverride asUser;
        W& blind = open();
        EXPECT_FALSE(mDefaults->isUsable());
        EXPECT_FALSE(mReports.isEmpty());
        blind.setAutoLock(true, 3); // a change that would save the users
        mWrapper.reset();
    }
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(prefs).constData(), &st), 0);
    // A mode still at 0 shows that the preference file was not replaced by a newly created one.
    // stat() works on it because it needs rights on the folders, not on the file itself.
    EXPECT_EQ(st.st_mode & 07777, 0u);
    ::chmod(QFile::encodeName(prefs).constData(), 0600);
    EXPECT_EQ(kvtest::readFile(prefs), bytes);
    // Nor may the file have been set aside under another name.
    EXPECT_EQ(QDir(QFileInfo(prefs).absolutePath()).entryList({"*unreadable*"}, QDir::Files).size(), 0);
}

TEST_F(CrashSafety, OversizeImportAttachmentIsSkippedAndReported) {
    W& w = open();
    ASSERT_EQ(w.addNewItem(item("big", attachFrom(source("big.iso", "small stand-in")))), 0);
    ASSERT_EQ(w.addNewItem(item("small", attachFrom(source("small.txt", "fits")))), 0);
    // The export is a folder: it holds a records.kvx of its own and Files with the attachments,
    // named by record ID.
    const QString package = path("export/records.kvx");
    ASSERT_EQ(w.exportAsKVXFile({}, true, package, QString(), W::kExportKVX4), 0);
    const QString bigFile = package + "/Files/" +
                            WrapperAttachmentSupport::attachmentFileName(
                                w.mItems().at(0).toMap().value(keys::kRecordUniqueID).toUInt());
    // Sparse: the size counts, not the blocks.
    ASSERT_TRUE(QFile::resize(bigFile, WrapperAttachmentSupport::kMaxAttachmentSize + 8));

    ASSERT_EQ(w.importKVXFile(package + "/records.kvx", QString()), 0);
    EXPECT_EQ(w.skippedAttachments(), QStringList{"big.iso"});
    ASSERT_EQ(w.mItems().size(), 4);
    // The import appends, so the two new items are 2 and 3. The oversize one keeps its record and
    // loses just the attachment.
    EXPECT_FALSE(w.mItems().at(2).toMap().contains(keys::kAttachment));
    EXPECT_EQ(attachment(w, 3, 4), "fits");
    qint64 largest = 0;
    // The two originals and the imported small file hold a few bytes of content each, so a largest
    // file under 1024 bytes shows that not even a part of the big one was left in the folder.
    for (const QFileInfo& f : QDir(filesFolder()).entryInfoList(QDir::Files))
        largest = std::max(largest, f.size());
    EXPECT_LT(largest, 1024);
}

TEST_F(CrashSafety, ImportedAttachmentsMissingOrOverTheNewAttachmentLimitAreReported) {
    W& w = open();
    ASSERT_EQ(w.addNewItem(item("gone", attachFrom(source("gone.txt", "gone")))), 0);
    ASSERT_EQ(w.addNewItem(item("large", attachFrom(source("large.bin", "stand-in")))), 0);
    ASSERT_EQ(w.addNewItem(item("kept", attachFrom(source("kept.txt", "kept")))), 0);
    const QString package = path("export/records.kvx");
    ASSERT_EQ(w.exportAsKVXFile({}, true, package, QString(), W::kExportKVX4), 0);
    const auto fileOf = [&](int index) {
        return package + "/Files/" +
               WrapperAttachmentSupport::attachmentFileName(
                   w.mItems().at(index).toMap().value(keys::kRecordUniqueID).toUInt());
    };
    // One file did not travel; one is over the limit of a new attachment (1 MB), not only the 2 GiB one.
    ASSERT_TRUE(QFile::remove(fileOf(0)));
    // Of three exported files one is deleted, one grown past the limit and one left as it was, so
    // the import has to tell missing, skipped and good apart. The imported items follow the
    // originals at 3, 4 and 5.
    ASSERT_TRUE(QFile::resize(fileOf(1), WrapperAttachmentSupport::kNewAttachmentLimit + 8));

    ASSERT_EQ(w.importKVXFile(package + "/records.kvx", QString()), 0);
    EXPECT_EQ(w.missingAttachments(), QStringList{"gone.txt"});
    EXPECT_EQ(w.skippedAttachments(), QStringList{"large.bin"});
    ASSERT_EQ(w.mItems().size(), 6);
    // The imported records name only attachments that are there, also after a reopen.
    W& again = open();
    EXPECT_FALSE(again.itemHasAttachment(3));
    EXPECT_FALSE(again.itemHasAttachment(4));
    EXPECT_EQ(attachment(again, 5, 4), "kept");

    // Without "Files" at all every attachment is reported missing.
    ASSERT_TRUE(QDir(package + "/Files").removeRecursively());
    // The records are still in the package. large.bin, skipped for its size before, now counts as
    // missing, since there is no file left to measure.
    ASSERT_EQ(again.importKVXFile(package + "/records.kvx", QString()), 0);
    EXPECT_EQ(again.missingAttachments().size(), 3);
    EXPECT_TRUE(again.skippedAttachments().isEmpty());
}

TEST_F(CrashSafety, DataFoldersAreMadePrivate) {
    W& w = open();
    ASSERT_EQ(w.addNewItem(item("a", attachFrom(source("a.txt", "a")))), 0);
    // The attachment and the backup come first so that all three folders exist. Mode 0700 leaves
    // them to the owner alone.
    ASSERT_EQ(w.doBackup(), 0);
    for (const QString& folder : {QFileInfo(w.databasePath()).absolutePath(), filesFolder(),
                                  w.getBackupFolderNameForUser(w.getDefaultUser())}) {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0) << folder.toStdString();
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder.toStdString();
    }
}

TEST_F(CrashSafety, BuildFoldersOfKilledBackupsAreSweptAtStart) {
    W& w = open();
    ASSERT_EQ(w.addNewItem(item("a")), 0);
    ASSERT_EQ(w.doBackup(), 0);
    const QString backups = w.getBackupFolderNameForUser(w.getDefaultUser());
    // A killed backup's folder, and one a running backup still holds.
    const QString killed = backups + "/.kevrolin-build-killed";
    const QString running = backups + "/.kevrolin-build-running";
    kvtest::writeFile(killed + "/Backup 1.kvx/Backup 1.kvx", "half");
    kvtest::writeFile(running + "/Backup 2.kvx/Backup 2.kvx", "building");
    // flock() belongs to the open file description, so the lock held here also blocks a sweep in
    // the same process that opens the folder itself. LOCK_NB makes a lock that cannot be had fail
    // the test rather than hang it. It is held until the checks are done.
    const int lock = ::open(QFile::encodeName(running).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);

    open(); // the next start
    EXPECT_FALSE(QFileInfo::exists(killed));
    EXPECT_TRUE(QFileInfo::exists(running));
    EXPECT_TRUE(QFileInfo::exists(backups + "/Backup 0.kvx")) << "the backups themselves stay";
    ::close(lock);
}
