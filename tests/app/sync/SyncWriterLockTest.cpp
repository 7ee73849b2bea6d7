// One background writer of the record file at a time: a phone that connects
// while a desktop-file sync or an import runs is turned away at once and both
// end with correct files; the sync lock panel's Escape and close control are
// Cancel. All through the real controller, windows and loopback servers.
#include "app/MVController.h"
#include "app/views/RecordListModel.h"
#include "app/sync/SyncController.h"
#include "core/CKevrolinDatabase.h"
#include "panels/sync/MVDatabaseSyncWindowController.h"
#include "panels/sync/PhoneSyncPanels.h"
#include "sync/KCServer.h"
#include "sync/PhoneSyncController.h"
#include "sync/SyncLock.h"

#include "handheld/HandheldFixture.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/RealApp.h"
#include "app/SyncLoopback.h"
#include "SyncTestPeer.h"
#include "support/MenuCommand.h"
#include "support/WaitFor.h"

using namespace kv;
using namespace kvtest;

namespace {

// Record-file writes that wait, once entered, until the test lets them go on.
class HeldWrites : public RecordFileIO {
public:
    int WriteAll(int fd, const std::uint8_t* data, std::size_t size) override {
        std::unique_lock lock(mMutex);
        mEntered = true;
        mChanged.notify_all();
        mChanged.wait_for(lock, std::chrono::seconds(60), [this] { return mReleased; });
        lock.unlock();
        return RecordFileIO::WriteAll(fd, data, size);
    }
    bool waitEntered() {
        std::unique_lock lock(mMutex);
        return mChanged.wait_for(lock, std::chrono::seconds(30), [this] { return mEntered; });
    }
    void release() {
        std::lock_guard lock(mMutex);
        mReleased = true;
        mChanged.notify_all();
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mEntered = false;
    bool mReleased = false;
};

struct SyncWriterLock : RealAppTest {
    // A launched application with phone sync on over loopback, two-way.
    struct Running {
        RealUser& user;
        Launch launch;
        KCServer server;
        explicit Running(RealUser& u) : user(u), launch(u), server(loopbackSyncSettings(u)) {
            launch.defaults->setValue(true, SyncController::kPhoneSyncEnabledKey);
            launch.defaults->setValue(2, PhoneSyncController::kSelectedSyncModeKey);
            launch.controller->sync().setPhoneSyncServer(&server, server.settings());
        }
    };

    // The phone's database: its user (the desktop's, unless given), one record of its own.
    static QByteArray phoneDatabase(const RealUser& user, const QString& userName, const QString& password,
                                    const char* name) {
        const QString file = user.root.filePath(QStringLiteral("phone-%1/KevrolinDataBase.db").arg(name));
        QDir().mkpath(QFileInfo(file).absolutePath());
        {
            test::FixtureFile f(file, password);
            f.schema();
            f.info(9, userName, userName);
            f.record({.uid = "P1", .duid = 901, .category = "", .type = "0000000000000000",
                      .value1 = "from the phone", .stamp = 2e9});
        }
        QFile phone(file);
        EXPECT_TRUE(phone.open(QIODevice::ReadOnly));
        return phone.readAll();
    }

    static SyncPeerResult phoneSync(std::uint16_t port, const QByteArray& database) {
        SyncPeerScript script;
        script.databaseFiles = {{"KevrolinDataBase.db", database}};
        script.timeout = std::chrono::seconds(10);
        return runSyncPeer("127.0.0.1", port, script);
    }

    // Runs a phone sync on its own thread while the event loop turns.
    static SyncPeerResult phoneSyncWhileTurning(std::uint16_t port, const QByteArray& database) {
        SyncPeerResult result;
        std::atomic<bool> done{false};
        std::thread peer([&] {
            result = phoneSync(port, database);
            done = true;
        });
        EXPECT_TRUE(waitFor([&] { return done.load(); }, 60000));
        peer.join();
        return result;
    }

    static int titleCount(const QVariantList& items, const QString& title) {
        int n = 0;
        for (const QVariant& item : items)
            n += item.toMap().value(keys::kField1).toString() == title ? 1 : 0;
        return n;
    }
};

// Another record file, without a password.
void makeOtherFile(const QString& path, const QString& password) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    {
        CKevrolinDatabase db(QFile::encodeName(path).toStdString(), CKevrolinDatabase::OpenMode::ReadWrite);
        ASSERT_EQ(db.LoadDatabase(true), kDBNoError);
        db.SetAppInfoModified();
        ASSERT_EQ(db.SaveDatabase(), kDBNoError);
    }
    KevrolinDataBaseWrapper other;
    other.setNoticePoster([](const QString&) {});
    other.reloadDataFromDB(path);
    ASSERT_EQ(other.addNewItem({{QString(keys::kTypeUID), "0000000000000000"},
                                {QString(keys::kType), "Unfiled"},
                                {QString(keys::kCategoryUID), "0000000000000000"},
                                {QString(keys::kCategory), "Unfiled"},
                                {QString(keys::kField1), "laptop mail"},
                                {QString(keys::kField10), "2024-05-01 09:00:00 +0000"}}),
              0);
    ASSERT_EQ(other.storePassword(password), 0);
}

TEST_F(SyncWriterLock, APhoneDuringADesktopFileSyncIsTurnedAway) {
    RealUser user;
    const QString laptop = user.root.filePath("Laptop/Laptop.kvd");
    makeOtherFile(laptop, "laptop pw");
    Running app(user);
    ASSERT_EQ(app.launch.service.setDatasynchDetails(QVariantList{QVariantMap{
                  {"SyncFile", laptop}, {"SyncFileState", true}, {"ModeState", 2}, {"ConflictState", 2},
                  {"StartUpState", 1}, {"ExitState", 1}}}),
              0);
    ASSERT_TRUE(launchUnlocked(app.launch, kPassword));
    ASSERT_TRUE(app.server.isRunning());
    const QByteArray phone = phoneDatabase(user, app.launch.service.getDefaultUser(), kPassword, "a");

    // The run asks for the laptop's password while it holds the writer lock: the phone comes then.
    SyncPeerResult during;
    ModalDriver menu;
    menu.then([&](QWidget* modal) {
            auto* window = qobject_cast<MVDatabaseSyncWindowController*>(modal);
            if (!window)
                return false;
            window->findChild<QPushButton*>("mSyncNowButton")->click();
            return true;
        })
        .then([&](QWidget* modal) {
            if (modal->objectName() != QLatin1String("mremoteFilePassPanel"))
                return false;
            during = phoneSyncWhileTurning(app.server.iPhonePort(), phone);
            modal->findChild<QLineEdit*>("mpasswordField")->setText("laptop pw");
            modal->findChild<QPushButton*>("mRemotePassOKButton")->click();
            return true;
        })
        .then([&](QWidget* modal) {
            auto* window = qobject_cast<MVDatabaseSyncWindowController*>(modal);
            if (!window || window->isSyncInProgress())
                return false;
            window->findChild<QPushButton*>("mOKButton")->click();
            return true;
        });
    ASSERT_TRUE(kv::test::triggerMenuItem(app.launch.controller->mainWindow(), "kDatasyncMenuItemTag"));
    ASSERT_TRUE(menu.finished());
    EXPECT_FALSE(during.completed);
    EXPECT_TRUE(during.transcript.isEmpty()) << during.transcript.join(" ").toStdString();

    // The desktop-file merge went through; the phone's record did not come in meanwhile.
    EXPECT_EQ(titleCount(app.launch.service.mItems(), "laptop mail"), 1);
    EXPECT_EQ(titleCount(app.launch.service.mItems(), "from the phone"), 0);
    EXPECT_EQ(app.launch.rows(), 7);
    // Once the run is over the phone syncs as usual.
    const SyncPeerResult after = phoneSyncWhileTurning(app.server.iPhonePort(), phone);
    EXPECT_TRUE(after.completed) << after.error.toStdString();
    EXPECT_TRUE(waitFor([&] { return !app.launch.controller->sync().syncProgressPanel()->isVisible(); }));
    if (auto* sheet = app.launch.controller->sync().syncResultsWindowController())
        sheet->didPressDone();
    EXPECT_EQ(titleCount(app.launch.service.mItems(), "from the phone"), 1);
    app.launch.quit();
}

TEST_F(SyncWriterLock, APhoneDuringAnImportIsTurnedAwayAndACommandDuringAPhoneSyncSaysSo) {
    RealUser user;
    Running app(user);
    ASSERT_TRUE(launchUnlocked(app.launch, kPassword));
    const QString csv = user.root.filePath("files/records.csv");
    QDir().mkpath(QFileInfo(csv).absolutePath());
    ASSERT_EQ(app.launch.service.exportAsCSVFile({}, true, csv), 0);
    const QByteArray phone = phoneDatabase(user, app.launch.service.getDefaultUser(), kPassword, "b");

    // The import's save waits until the phone has been answered.
    HeldWrites held;
    app.launch.service.database()->SetFileIO(&held);
    SyncPeerResult during;
    bool entered = false;
    std::thread peer([&] {
        entered = held.waitEntered();
        during = phoneSync(app.server.iPhonePort(), phone);
        held.release();
    });
    app.launch.controller->openFile(csv); // "Yes" (the default) to the import question
    peer.join();
    app.launch.service.database()->SetFileIO(nullptr);
    ASSERT_TRUE(entered);
    EXPECT_FALSE(during.completed);
    EXPECT_TRUE(during.transcript.isEmpty()) << during.transcript.join(" ").toStdString();
    EXPECT_EQ(titleCount(app.launch.service.mItems(), "alpha"), 2);
    EXPECT_EQ(titleCount(app.launch.service.mItems(), "from the phone"), 0);

    // While a phone syncs (here: its lock panel is up for a new user), the File menu's commands do nothing.
    const QByteArray stranger = phoneDatabase(user, "Stranger", "stranger pw", "c");
    QStringList said;
    bool syncOffered = true;
    ModalDriver panel;
    panel.then([&](QWidget* modal) {
        auto* lockPanel = qobject_cast<MVSyncLockPanel*>(modal);
        if (!lockPanel)
            return false;
        const qsizetype before = alerts->messages.size();
        syncOffered = kv::test::menuItemOffered(
            kv::test::menuItem(app.launch.controller->mainWindow(), "kDatasyncMenuItemTag"));
        // A menu validated before the sync began may still hold it enabled: the command itself refuses.
        app.launch.controller->sync().displayDatabaseSyncPanel();
        EXPECT_FALSE(kv::test::menuItemOffered(
            kv::test::menuItem(app.launch.controller->mainWindow(), "kImportCSVMenuItemTag")));
        said = alerts->messages.mid(before);
        lockPanel->syncLockPanelQuit();
        return true;
    });
    const SyncPeerResult newUser = phoneSyncWhileTurning(app.server.iPhonePort(), stranger);
    EXPECT_TRUE(panel.finished());
    // Neither is offered while the phone sync owns the records; the import does nothing, the desktop-file
    // sync says why.
    EXPECT_FALSE(syncOffered);
    ASSERT_EQ(said.size(), 1);
    EXPECT_TRUE(said.at(0).contains("A sync is running"));
    EXPECT_EQ(newUser.failureCode, "00000001");
    EXPECT_EQ(titleCount(app.launch.service.mItems(), "alpha"), 2);
    app.launch.quit();
}

// A new phone user: the panel asks for his password. Escape and the window's
// close control cancel, although unlocking left the master password for the
// sync, and the phone's file is under that very password.
TEST_F(SyncWriterLock, EscapeOrCloseOnTheSyncLockPanelCancels) {
    for (const bool escape : {true, false}) {
        SCOPED_TRACE(escape ? "Escape" : "close");
        RealUser user;
        Running app(user);
        ASSERT_TRUE(launchUnlocked(app.launch, kPassword));
        const QByteArray stranger = phoneDatabase(user, "Stranger", kPassword, "d");
        MVSyncLockPanel* panel = nullptr;
        ModalDriver driver;
        driver.then([&](QWidget* modal) {
            panel = qobject_cast<MVSyncLockPanel*>(modal);
            if (!panel || !panel->isVisible())
                return false;
            if (escape)
                QTest::keyClick(panel->passwordField(), Qt::Key_Escape);
            else
                panel->close();
            return true;
        });
        const SyncPeerResult result = phoneSyncWhileTurning(app.server.iPhonePort(), stranger);
        ASSERT_TRUE(driver.finished());
        EXPECT_FALSE(panel->isVisible());
        EXPECT_EQ(result.failureCode, "00000001");
        EXPECT_FALSE(app.launch.service.getUsers().contains("Stranger"));
        EXPECT_TRUE(waitFor([&] { return !app.launch.controller->sync().syncProgressPanel()->isVisible(); }));
        app.launch.quit();
    }
}

} // namespace
