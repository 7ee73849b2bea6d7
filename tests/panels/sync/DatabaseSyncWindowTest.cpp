// The desktop-file sync window over a fake merge: stored rows, the cells, the
// refusals, and runs on the worker thread with passwords and failures.
#include "panels/sync/DatabaseSyncRows.h"
#include "panels/sync/DesktopFileSync.h"
#include "panels/sync/MVDatabaseSyncWindowController.h"

#include "panels/PanelsTestApp.h"

#include <QAbstractItemModel>
#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <mutex>

using namespace kv;

namespace {

// Puts a fake in place of the merge, with lists of paths that decide which files need a password,
// which open without one and which fail, while each merge is recorded. The fixture adds real files
// in a temporary directory, a window bound to the fake and a list of the alerts raised. One test
// works on rows, cells and refusals without a run. The other does a launch run, which is over when
// the call returns, and then background runs, which waitForRun() sees to their end. The fake's
// lists have to be filled before a run starts.
class FakeSync : public DesktopFileSync {
public:
    QVariant stored;
    QString own;
    QStringList protectedFiles;  // the password is "pw"
    QStringList samePassword;    // open without asking
    QStringList failing;         // the merge fails
    // Guards merged, which syncRow() fills during a run. The tests read it without the lock, so
    // they may do so only once the run has ended.
    std::mutex lock;
    QStringList merged;          // "<file> <password>"

    QVariant storedRows() override { return stored; }
    // Replaces the whole list, so a test can read back from stored what the window last saved.
    void storeRows(const QVariantList& rows) override { stored = rows; }
    QString ownRecordFile() override { return own; }
    bool hasPassword(const QString& path) override { return protectedFiles.contains(path); }
    bool containsSamePasswordAs(const QString& path) override { return samePassword.contains(path); }
    bool doesPasswordMatch(const QString&, const QString& password) override { return password == "pw"; }
    // Returns 0 for success; a failure fills *error and returns another number.
    int syncRow(const QVariantMap& settings, bool, const std::function<void(double)>& progress,
                QString* error) override {
        progress(50);
        const QString path = settings.value("SyncFile").toString();
        {
            const std::lock_guard guard(lock);
            // The entry is added before the failure check, so failing files are listed too.
            // Without a password it ends in a space, as in "two.kvd ".
            merged << QFileInfo(path).fileName() + " " + settings.value("RemoteDBPass").toString();
        }
        if (failing.contains(path)) {
            *error = "The other file cannot be written";
            return 7;
        }
        return 0;
    }
};

// The window works on sync by reference and is declared after it, so it is destroyed first.
class DatabaseSyncWindow : public ::testing::Test {
protected:
    void SetUp() override {
        kv::test::panelsApp();
        // The files must exist because the window drops rows whose file is missing; "gone.kvd" is
        // left out on purpose for that case.
        for (const char* name : {"one.kvd", "two.kvd", "three.kvd", "Own.kvd"}) {
            QFile f(dir.filePath(name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        sync.own = dir.filePath("Own.kvd");
        window = std::make_unique<MVDatabaseSyncWindowController>(sync);
        window->setAlert([this](const QString& m) { alerts << m; });
    }
    // For the start-up state 0 means YES and 1 means NO, so by default a row does not run at
    // launch.
    QVariantMap stored(const char* name, bool checked, int startUp = 1, int exit = 1) {
        return {{"SyncFile", dir.filePath(name)}, {"SyncFileState", checked}, {"ModeState", 2},
                {"ConflictState", 2},             {"StartUpState", startUp},  {"ExitState", exit}};
    }
    QString cell(int row, int column) const {
        return window->tableView()->model()->index(row, column).data().toString();
    }
    // The spy is attached after the run has started, so no events may be processed between the
    // start and this call, or runFinished could be missed. A failed ASSERT here leaves only this
    // helper, and the test goes on.
    void waitForRun() {
        QSignalSpy finished(window.get(), &MVDatabaseSyncWindowController::runFinished);
        ASSERT_TRUE(finished.wait(60000));
        QCoreApplication::processEvents();
    }

    QTemporaryDir dir;
    FakeSync sync;
    std::unique_ptr<MVDatabaseSyncWindowController> window;
    QStringList alerts;
};

TEST_F(DatabaseSyncWindow, RowsCellsAndRefusals) {
    sync.stored = QVariantList{stored("one.kvd", true), stored("gone.kvd", true)};
    window->initializeToUserDefaults();
    ASSERT_EQ(window->rows().count(), 1); // a missing file is not shown

    window->setFileChooser([this] { return dir.filePath("two.kvd"); });
    window->addFile();
    ASSERT_EQ(window->rows().count(), 2);
    const QAbstractItemModel* model = window->tableView()->model();
    EXPECT_EQ(model->index(1, 0).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
    EXPECT_EQ(cell(1, 1), "Synchronize");
    EXPECT_EQ(cell(1, 2), "Latest Wins");
    EXPECT_EQ(cell(1, 3), "NO");
    EXPECT_EQ(cell(1, 4), "NO");
    EXPECT_EQ(model->index(1, 5).data().toDouble(), 0.0);
    // The pop-ups are combo boxes that store a choice at once, with the gone row dropped.
    auto* combo = qobject_cast<QComboBox*>(window->tableView()->indexWidget(model->index(1, 1)));
    ASSERT_TRUE(combo);
    // setCurrentIndex() does not emit activated(), which Qt keeps for a user's choice, so the
    // signal is emitted by hand.
    combo->setCurrentIndex(0);
    emit combo->activated(0);
    const QVariantList saved = sync.stored.toList();
    ASSERT_EQ(saved.size(), 2);
    // The stored list held two rows at the start as well; the mode 0 in the second shows that it
    // is now two.kvd with the new choice.
    EXPECT_EQ(saved.at(1).toMap().value("ModeState").toInt(), 0);
    EXPECT_EQ(cell(1, 1), "Current To Remote");

    window->addFile(); // listed already
    window->setFileChooser([this] { return dir.filePath("own.KVD"); });
    window->addFile(); // the own file in another case
    // one.kvd was stored ticked, so the ticks must go before syncNow() can refuse for want of a
    // selection.
    window->uncheckAll();
    window->syncNow();
    EXPECT_EQ(alerts, (QStringList{"File already exists.", "Sync with your own file is not possible.",
                                   "No file selected."}));
    EXPECT_EQ(window->rows().count(), 2);

    EXPECT_EQ(MVProgressBarCell::filledWidth(50, 100), 50);
    // A value above 100 is held to the full width: 120 in a cell 100 wide fills 100.
    EXPECT_EQ(MVProgressBarCell::filledWidth(120, 100), 100);
    EXPECT_EQ(MVProgressBarCell::filledWidth(0, 100), 0);
}

// Only ticked rows marked YES run at launch; passwords are asked on the main thread; each row ends with
// its own status, a failed merge never with "Success".
TEST_F(DatabaseSyncWindow, LaunchRunWithPasswordsAndFailures) {
    // Each row differs in one condition: one.kvd is marked YES but not ticked, two.kvd is both,
    // three.kvd is ticked but marked NO. Only two.kvd may run.
    sync.stored = QVariantList{stored("one.kvd", false, 0), stored("two.kvd", true, 0), stored("three.kvd", true, 1)};
    window->initializeToUserDefaults();
    window->runDatabaseSync(true);
    EXPECT_EQ(sync.merged, QStringList{"two.kvd "});
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->isSyncInProgress());

    sync.merged.clear();
    sync.protectedFiles = QStringList{dir.filePath("one.kvd"), dir.filePath("two.kvd"), dir.filePath("three.kvd")};
    sync.samePassword = QStringList{dir.filePath("three.kvd")};
    sync.failing = QStringList{dir.filePath("three.kvd")};
    // Answers are used up in row order: one.kvd gets "wrong", two.kvd gets "pw", and later
    // questions get no answer.
    QStringList answers{"wrong", "pw"};
    QStringList asked;
    window->setPasswordAsker([&](const QString& path) -> std::optional<QString> {
        asked << QFileInfo(path).fileName();
        if (answers.isEmpty())
            return std::nullopt;
        return answers.takeFirst();
    });
    // Ticks one.kvd as well. The start-up mark does not matter here, so three.kvd runs although it
    // is marked NO.
    window->checkAll();
    window->syncNow();
    EXPECT_FALSE(window->findChild<QPushButton*>("mSyncNowButton")->isEnabled());
    waitForRun();
    EXPECT_TRUE(window->findChild<QPushButton*>("mSyncNowButton")->isEnabled());
    // three.kvd opens with the same password and is not asked about; one.kvd is asked once, with
    // no second try after the wrong answer.
    EXPECT_EQ(asked, (QStringList{"one.kvd", "two.kvd"}));
    // one.kvd never reaches the merge, and three.kvd gets there with no password.
    EXPECT_EQ(sync.merged, (QStringList{"two.kvd pw", "three.kvd "}));
    EXPECT_EQ(cell(0, 5), "Invalid password");
    EXPECT_EQ(cell(1, 5), "Success");
    EXPECT_EQ(cell(2, 5), "Failed: The other file cannot be written");

    window->tableView()->selectRow(0);
    // The answers are used up, so the asker returns nullopt and the row changes from "Invalid
    // password" to "Skipped".
    window->syncSelected();
    waitForRun();
    EXPECT_EQ(cell(0, 5), "Skipped");
}

} // namespace
