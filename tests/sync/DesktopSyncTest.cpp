#include "sync/KevrolinDataBaseSync.h"

#include "sync/KevrolinDataBaseWrapper_DatabaseSync.h"

#include "SyncTestSupport.h"

#include <cerrno>
#include <sys/wait.h>
#include <unistd.h>

using namespace kv;
using namespace kvsynctest;

namespace {

QVariantMap row(const QString& path, int mode, int rule, const QString& password = {}) {
    QVariantMap r{{"SyncFile", path}, {"ModeState", mode}, {"ConflictState", rule}, {"SyncFileState", true}};
    if (!password.isNull())
        r.insert("RemoteDBPass", password);
    return r;
}

using DesktopSync = TwoRecordFiles;

// Every mode with every rule, on two real files: records, attachments (decrypted from the file each
// record names) and categories on both sides afterwards.
TEST_F(DesktopSync, AllModesAndRules) {
    const auto original = [&](const QString& path) { return titlesOnDisk(path); };
    const QStringList ownBefore = original(ownPath());
    const QStringList otherBefore = original(otherPath());
    ASSERT_EQ(ownBefore, (QStringList{"A+att", "S1 own+att", "S2", "S3"}));
    ASSERT_EQ(otherBefore, (QStringList{"C+att", "S1+att", "S2 other"}));


    for (int mode = 0; mode <= 2; ++mode) {
        for (int rule = 0; rule <= 2; ++rule) {
            SCOPED_TRACE(QStringLiteral("mode %1 rule %2").arg(mode).arg(rule).toStdString());
            if (mode + rule > 0)
                build();
            KevrolinDataBaseSync engine(mOwn.get());
            ASSERT_EQ(engine.syncdataBase(row(otherPath(), mode, rule)), 0) << engine.lastError().toStdString();

            const QString s1 = rule == 1 ? "S1+att" : "S1 own+att";
            const QString s2 = rule == 0 ? "S2" : "S2 other";
            QStringList ownAfter = ownBefore;
            QStringList otherAfter = otherBefore;
            if (mode == 0)
                otherAfter = {"A+att", "C+att", s1, s2, "S3"};
            else if (mode == 1)
                ownAfter = {"A+att", "C+att", s1, s2, "S3"};
            else
                ownAfter = otherAfter = {"A+att", "C+att", s1, s2};
            ownAfter.sort();
            otherAfter.sort();
            EXPECT_EQ(titles(*mOwn), ownAfter) << "open file in memory";
            EXPECT_EQ(titlesOnDisk(ownPath()), ownAfter);
            EXPECT_EQ(titlesOnDisk(otherPath()), otherAfter);
            if (mode == 2) {
                EXPECT_EQ(categories(ownPath()), (QStringList{"Home", "Unfiled", "Work"}));
                EXPECT_EQ(categories(otherPath()), (QStringList{"Home", "Unfiled", "Work"}));
                EXPECT_EQ(mOwn->mSyncResultsArray(), (QStringList{"1", "1", QString::number(rule == 0 ? 0 : 2 - (rule == 2 ? 1 : 0))}));
            }
            // Each attachment file named by a record is there; no build folder is left behind.
            for (const QString& folder : {at("own"), at("other")})
                for (const auto& [name, bytes] : folderContent(folder))
                    EXPECT_FALSE(name.contains(".kevrolin-build")) << name.toStdString();
        }
    }
}

// A write that fails while the second file is being written: both files and both "Files" folders stay
// byte for byte as they were, and the open file shows what it held.
class FailingIO : public RecordFileIO {
public:
    int failOnWrite = 2;
    int writes = 0;
    int WriteAll(int fd, const std::uint8_t* data, std::size_t size) override {
        if (++writes == failOnWrite)
            return ENOSPC;
        return RecordFileIO::WriteAll(fd, data, size);
    }
};

TEST_F(DesktopSync, FailedSecondRewriteChangesNothing) {
    const auto ownFolder = folderContent(at("own"));
    const auto otherFolder = folderContent(at("other"));
    const QStringList shown = titles(*mOwn);
    FailingIO io;
    KevrolinDataBaseSync engine(mOwn.get());
    engine.setRecordFileIO(&io);
    EXPECT_EQ(engine.syncdataBase(row(otherPath(), 2, 2)), KevrolinDataBaseSync::kSyncNotCreated);
    EXPECT_EQ(io.writes, 2);
    EXPECT_FALSE(engine.lastError().isEmpty());
    EXPECT_EQ(folderContent(at("own")), ownFolder);
    EXPECT_EQ(folderContent(at("other")), otherFolder);
    EXPECT_EQ(titles(*mOwn), shown);
    EXPECT_TRUE(mOwn->deletedCategories().isEmpty());

    // The same merge without the fault then succeeds.
    KevrolinDataBaseSync again(mOwn.get());
    ASSERT_EQ(again.syncdataBase(row(otherPath(), 2, 2)), 0) << again.lastError().toStdString();
    EXPECT_EQ(titlesOnDisk(otherPath()), (QStringList{"A+att", "C+att", "S1 own+att", "S2 other"}));
}

TEST_F(DesktopSync, PasswordsOfTheOtherFile) {
    {
        auto other = openService(otherPath());
        ASSERT_EQ(other->storePassword("other pw"), 0);
    }
    const auto before = folderContent(at("other"));
    for (const char* given : {"", "wrong"}) {
        KevrolinDataBaseSync engine(mOwn.get());
        EXPECT_EQ(engine.syncdataBase(row(otherPath(), 2, 2, given)), KevrolinDataBaseSync::kSyncWrongPassword);
    }
    {
        KevrolinDataBaseSync engine(mOwn.get());
        EXPECT_EQ(engine.syncdataBase(row(otherPath(), 2, 2)), KevrolinDataBaseSync::kSyncWrongPassword);
    }
    EXPECT_EQ(folderContent(at("other")), before);

    KevrolinDataBaseSync engine(mOwn.get());
    ASSERT_EQ(engine.syncdataBase(row(otherPath(), 2, 2, "other pw")), 0) << engine.lastError().toStdString();
    {
        // Closed again before the next merge: one writer per record file.
        auto other = openService(otherPath());
        EXPECT_TRUE(other->hasPasswordDB());
        ASSERT_TRUE(other->decryptWrapperWithPassword("other pw"));
        EXPECT_EQ(titles(*other), (QStringList{"A+att", "C+att", "S1 own+att", "S2 other"}));
    }

    // The same password on both files: no password is needed.
    ASSERT_EQ(mOwn->storePassword("other pw"), 0);
    EXPECT_TRUE(DatabaseSync::containsSamePasswordAs(*mOwn, otherPath()));
    KevrolinDataBaseSync matched(mOwn.get());
    matched.setMPasswordMatched(true);
    EXPECT_EQ(matched.syncdataBase(row(otherPath(), 2, 2)), 0) << matched.lastError().toStdString();
}

TEST_F(DesktopSync, RefusesItsOwnFileAndMissingFiles) {
    KevrolinDataBaseSync engine(mOwn.get());
    EXPECT_EQ(engine.syncdataBase(row(ownPath(), 2, 2)), KevrolinDataBaseSync::kSyncFailure);
    EXPECT_EQ(engine.syncdataBase(row(at("nothing.kvd"), 2, 2)), KevrolinDataBaseSync::kSyncFailure);
}

// Rewriting a file keeps one deletion mark per record that is gone, not one per record per sync.
TEST_F(DesktopSync, RepeatedSyncsDoNotGrowTheFile) {
    KevrolinDataBaseSync first(mOwn.get());
    ASSERT_EQ(first.syncdataBase(row(otherPath(), 2, 2)), 0);
    const qint64 size = QFileInfo(ownPath()).size();
    for (int i = 0; i < 3; ++i) {
        KevrolinDataBaseSync again(mOwn.get());
        ASSERT_EQ(again.syncdataBase(row(otherPath(), 2, 2)), 0);
    }
    EXPECT_EQ(QFileInfo(ownPath()).size(), size);
    EXPECT_LE(mOwn->readAllDeletedRecordsFromDB().size(), 1);
}

bool hasLeftovers(const QString& folder) {
    for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        if (name.startsWith(".kevrolin-build-") || name.startsWith("temp.") || name == ".kevrolin-exchange")
            return true;
    return false;
}

// What an interrupted sync left beside the other file (a build folder with a
// staged "Files" copy, a save's temporary file) goes when a later sync ends,
// whichever step it fails at, also before the other file is ever opened; the
// other file itself is unchanged by a failure.
TEST_F(DesktopSync, AnySyncEndRemovesStagedCopiesBesideTheOtherFile) {
    {
        auto other = openService(otherPath());
        ASSERT_EQ(other->storePassword("other pw"), 0);
    }
    struct Row {
        const char* step;
        int mode;
        const char* password; // nullptr: none given
        bool matched = false;
        int failOnWrite = 0;
        int result = KevrolinDataBaseSync::kSyncSuccess;
    };
    const Row rows[] = {
        {"no password given", 2, nullptr, false, 0, KevrolinDataBaseSync::kSyncWrongPassword},
        {"a wrong password", 2, "wrong", false, 0, KevrolinDataBaseSync::kSyncWrongPassword},
        {"the passwords thought the same are not", 2, nullptr, true, 0,
         KevrolinDataBaseSync::kSyncWrongPassword},
        {"the first file write fails", 2, "other pw", false, 1, KevrolinDataBaseSync::kSyncNotCreated},
        {"the second file write fails", 2, "other pw", false, 2, KevrolinDataBaseSync::kSyncNotCreated},
        {"a mode naming no direction", 5, "other pw", false, 0, KevrolinDataBaseSync::kSyncSuccess},
        {"a whole sync", 2, "other pw", false, 0, KevrolinDataBaseSync::kSyncSuccess},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.step);
        const QString build = at("other/.kevrolin-build-Ab12Cd");
        ASSERT_TRUE(QDir().mkpath(build + "/Files"));
        for (const QString& file : {build + "/Files/1a.kva", at("other/temp.7")}) {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("staged");
        }
        const auto before = folderContent(at("other"));
        FailingIO io;
        io.failOnWrite = r.failOnWrite;
        KevrolinDataBaseSync engine(mOwn.get());
        if (r.failOnWrite)
            engine.setRecordFileIO(&io);
        engine.setMPasswordMatched(r.matched);
        EXPECT_EQ(
            engine.syncdataBase(row(otherPath(), r.mode, 2, r.password ? QString(r.password) : QString())),
            r.result)
            << engine.lastError().toStdString();
        EXPECT_FALSE(hasLeftovers(at("other")));
        if (r.result != KevrolinDataBaseSync::kSyncSuccess) {
            auto after = folderContent(at("other"));
            auto expected = before;
            for (auto it = expected.begin(); it != expected.end();)
                it = it->first.contains(".kevrolin-build-") || it->first.startsWith("temp.")
                         ? expected.erase(it)
                         : std::next(it);
            EXPECT_EQ(after, expected);
        }
    }
}

} // namespace

namespace {

using DesktopSyncCommit = TwoRecordFiles;

// The process is killed after each step of putting both record files and both
// "Files" folders in place; the next open of either file (each order) then
// finds the whole old set (killed before the second journal was written) or
// the whole new set, every record's attachment decrypting, and nothing of the
// interrupted sync left beside either file.
TEST_F(DesktopSyncCommit, AKillAtEachStepLeavesAWholeSetAfterTheNextOpen) {
    const QStringList merged{"A+att", "C+att", "S1 own+att", "S2 other"};
    const QStringList ownOld{"A+att", "S1 own+att", "S2", "S3"};
    const QStringList otherOld{"C+att", "S1+att", "S2 other"};
    for (int killAt = 0; killAt <= 5; ++killAt) {
        for (const bool ownFirst : {true, false}) {
            SCOPED_TRACE(QStringLiteral("kill after step %1, %2 opened first")
                             .arg(killAt)
                             .arg(ownFirst ? "own" : "other")
                             .toStdString());
            build();
            mOwn.reset(); // the child holds the file, as the application would
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                auto own = openService(ownPath());
                KevrolinDataBaseSync engine(own.get());
                engine.setCommitStepHook([killAt](int step) {
                    if (step == killAt)
                        ::_exit(42);
                });
                ::_exit(engine.syncdataBase(row(otherPath(), 2, 2)) == 0 ? 0 : 1);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status));
            ASSERT_EQ(WEXITSTATUS(status), 42) << "the commit has fewer steps than expected";

            const QStringList first = titlesOnDisk(ownFirst ? ownPath() : otherPath());
            const QStringList second = titlesOnDisk(ownFirst ? otherPath() : ownPath());
            EXPECT_EQ(first, killAt == 0 ? (ownFirst ? ownOld : otherOld) : merged);
            EXPECT_EQ(second, killAt == 0 ? (ownFirst ? otherOld : ownOld) : merged);
            EXPECT_FALSE(hasLeftovers(at("own")));
            EXPECT_FALSE(hasLeftovers(at("other")));
        }
    }
}

} // namespace
