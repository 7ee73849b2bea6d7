// Desktop-file sync in the application: rows stored for the user, the launch
// run with the password of a protected file, and the File menu's window with a
// run, a wrong password and a merge seen in the main list and in the other file.
#include "app/MVController.h"
#include "app/views/RecordListModel.h"
#include "app/sync/SyncController.h"
#include "core/CKevrolinDatabase.h"
#include "panels/sync/MVDatabaseSyncWindowController.h"

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

#include "app/RealApp.h"
#include "support/MenuCommand.h"

using namespace kv;
using namespace kvtest;

namespace {

// Another record file with records, and a password when one is given.
void makeOtherFile(const QString& path, const QStringList& titles, const QString& password) {
    {
        // The inner braces end this handle's life before the wrapper below opens the same path, so
        // the empty file is already saved and two objects never hold it at once.
        CKevrolinDatabase db(QFile::encodeName(path).toStdString(), CKevrolinDatabase::OpenMode::ReadWrite);
        ASSERT_EQ(db.LoadDatabase(true), kDBNoError);
        db.SetAppInfoModified();
        ASSERT_EQ(db.SaveDatabase(), kDBNoError);
    }
    KevrolinDataBaseWrapper other;
    other.setNoticePoster([](const QString&) {});
    other.reloadDataFromDB(path);
    for (const QString& title : titles)
        ASSERT_EQ(other.addNewItem({{QString(keys::kTypeUID), "0000000000000000"},
                                    {QString(keys::kType), "Unfiled"},
                                    {QString(keys::kCategoryUID), "0000000000000000"},
                                    {QString(keys::kCategory), "Unfiled"},
                                    {QString(keys::kField1), title},
                                    {QString(keys::kField10), "2024-05-01 09:00:00 +0000"}}),
                  0);
    // The password comes last, so the records go in while the file is still open to everyone; an
    // empty argument leaves the file without one, as the stick's is.
    if (!password.isEmpty())
        ASSERT_EQ(other.storePassword(password), 0);
}

// Reads through a wrapper of its own, so the answer is what the file on disk holds and not what
// the running application has in memory. The titles are sorted, and duplicates stay, so the size
// is the number of records.
QStringList titlesIn(const QString& path, const QString& password = {}) {
    KevrolinDataBaseWrapper other;
    other.setNoticePoster([](const QString&) {});
    other.reloadDataFromDB(path);
    if (!password.isEmpty())
        other.decryptWrapperWithPassword(password);
    QStringList titles;
    for (const QVariant& item : other.mItems())
        titles << item.toMap().value(keys::kField1).toString();
    titles.sort();
    return titles;
}

// Builds a driver step that acts only on the panel with this object name and returns false for
// another modal, leaving the step undone. The password is captured by value because the step runs
// after this call has returned.
ModalDriver::Step answerFilePassword(const QString& password) {
    return [password](QWidget* modal) {
        if (modal->objectName() != QLatin1String("mremoteFilePassPanel"))
            return false;
        modal->findChild<QLineEdit*>("mpasswordField")->setText(password);
        modal->findChild<QPushButton*>("mRemotePassOKButton")->click();
        return true;
    };
}

struct DatabaseSyncWiring : RealAppTest {};

TEST_F(DatabaseSyncWiring, LaunchRunAndTheFileMenuWindow) {
    RealUser user;
    const QString laptop = user.root.filePath("Laptop/Laptop.kvd");
    const QString stick = user.root.filePath("Stick/Stick.kvd");
    QDir().mkpath(QFileInfo(laptop).absolutePath());
    QDir().mkpath(QFileInfo(stick).absolutePath());
    makeOtherFile(laptop, {"laptop mail", "laptop bank"}, "laptop pw");
    makeOtherFile(stick, {"stick router"}, QString());

    Launch launch(user);
    // The two rows differ only in path and StartUpState: with 0 the laptop's row runs at launch,
    // with 1 the stick's waits for the window.
    const auto row = [](const QString& path, int startUp) {
        return QVariantMap{{"SyncFile", path}, {"SyncFileState", true}, {"ModeState", 2},
                           {"ConflictState", 2}, {"StartUpState", startUp}, {"ExitState", 1}};
    };
    // The rows have to be stored before applicationDidFinishLaunching, because the launch run
    // works from them.
    ASSERT_EQ(launch.service.setDatasynchDetails(QVariantList{row(laptop, 0), row(stick, 1)}), 0);

    // Launch: unlock, then the laptop's row runs and asks for its password.
    ModalDriver driver;
    driver.then(typePassword(kPassword)).then(answerFilePassword("laptop pw"));
    ASSERT_TRUE(launch.controller->applicationDidFinishLaunching());
    EXPECT_TRUE(driver.finished());
    // The user's six records plus the laptop's two make 8, and the laptop's file below has the
    // same 8, so the merge went both ways. The stick's record is not among them yet.
    EXPECT_EQ(launch.rows(), 8);
    EXPECT_EQ(titlesIn(laptop, "laptop pw").size(), 8);

    // The File menu's command: Sync Now with a wrong password for the laptop.
    QAction* command = launch.controller->sync().datasyncMenuItem();
    ASSERT_TRUE(command);
    EXPECT_EQ(command->data().toInt(), 110);
    EXPECT_TRUE(command->isEnabled());
    // Filled by the first step and compared in the third, which must tell this window from the
    // password panel shown between them.
    MVDatabaseSyncWindowController* window = nullptr;
    QStringList progress;
    ModalDriver menu;
    menu.then([&](QWidget* modal) {
            window = qobject_cast<MVDatabaseSyncWindowController*>(modal);
            if (!window)
                return false;
            EXPECT_EQ(window->rows().count(), 2);
            window->findChild<QPushButton*>("mSyncNowButton")->click();
            return true;
        })
        .then(answerFilePassword("not the password"))
        .then([&](QWidget* modal) {
            // The window can be offered again while its run still goes on; returning false then
            // keeps the step from reading unfinished statuses.
            if (modal != window || window->isSyncInProgress())
                return false;
            // Lets updates still queued by the run reach the table before its cells are read.
            QCoreApplication::processEvents();
            const QAbstractItemModel* model = window->tableView()->model();
            // Column 5 has the status text and the rows keep the stored order, laptop then stick.
            // The texts are copied out here because the window is closed at the end of this step.
            progress = {model->index(0, 5).data().toString(), model->index(1, 5).data().toString()};
            const QByteArray shots = qgetenv("KV_SCREENSHOT_DIR");
            if (!shots.isEmpty()) {
                window->tableView()->resizeColumnsToContents();
                window->grab().save(QFile::decodeName(shots) + "/desktop-file-sync.png");
            }
            window->findChild<QPushButton*>("mOKButton")->click();
            return true;
        });
    // The three steps run inside this call, while the window is modal, so the driver has to be set
    // up before it and can be checked right after.
    ASSERT_TRUE(kv::test::triggerMenuItem(launch.controller->mainWindow(), "kDatasyncMenuItemTag"));
    EXPECT_TRUE(menu.finished());
    // The laptop's wrong password fails its own row only; the run still goes on to the stick.
    EXPECT_EQ(progress, (QStringList{"Invalid password", "Success"}));
    EXPECT_EQ(launch.rows(), 9); // the stick's record came in and shows in the list
    // The stick had one record and received the list's 8, which gives 9 there as well.
    EXPECT_EQ(titlesIn(stick).size(), 9);
    EXPECT_EQ(titlesIn(laptop, "laptop pw").size(), 8); // untouched by the failed row
    launch.quit();
}

} // namespace
