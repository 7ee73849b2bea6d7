// The preferences window in the application: the Edit menu's Preferences
// opens it over the real service, OK stores what was changed, posts the
// preference-changed notice and logs "Edit Settings".
#include "app/MVController.h"
#include "app/sync/SyncController.h"
#include "app/views/MVTableView.h"
#include "app/views/PreferencesController.h"
#include "panels/views/MVOptionsWindowController.h"
#include "platform/LocalNotice.h"

#include "sync/KCServer.h"
#include "sync/KVLBlackBerryServer.h"

#include <QAction>
#include <QCheckBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include "app/RealApp.h"
#include "app/SyncLoopback.h"
#include "support/MenuCommand.h"

using namespace kv;
using namespace kvtest;

namespace {
// Two tests launch the application unlocked and drive its modal options window from inside
// ModalDriver handlers, then check what is left behind once the window has closed. Each handler is
// registered before the menu command or header click that opens the window, because the typing,
// the checks and the closing click all run inside it. Values go in through the window's widgets
// and are read back elsewhere: from the service, the defaults file, the event log or the settings
// of the running sync servers. The alerts object collects messages, so a refusal can be told from
// a silent success.
struct OptionsWiring : RealAppTest {};
} // namespace

TEST_F(OptionsWiring, PreferencesFromTheMenuStoresPostsAndLogs) {
    RealUser user;
    Launch launch(user);
    ASSERT_TRUE(launchUnlocked(launch, kPassword));
    MVController& c = *launch.controller;

    QAction* preferences = c.preferences().preferencesMenuItem();
    ASSERT_NE(preferences, nullptr);
    EXPECT_TRUE(preferences->isEnabled());
    EXPECT_TRUE(launch.find<QToolButton>("mToolbarOptionButton")->isEnabled());
    // The starting value must be off, or ticking the box later would change nothing and the final
    // check on the service would prove nothing.
    ASSERT_FALSE(launch.service.autoSubmitWithReturnCode());

    QStringList notices;
    // The lambda holds a reference to the local list while the notice centre is shared, so the
    // connection is kept in order to be cut explicitly.
    const auto connection = QObject::connect(&LocalNoticeCenter::shared(), &LocalNoticeCenter::posted,
                                             [&](const QString& name) { notices << name; });
    ModalDriver driver;
    bool seen = false;
    driver.on("OptionsWindowController", [&](QWidget* window) {
        // Set before the assertion below, since a failed ASSERT inside a lambda leaves only the
        // lambda; the test body uses this flag to know that the handler ran.
        seen = true;
        auto* options = qobject_cast<MVOptionsWindowController*>(window);
        ASSERT_NE(options, nullptr);
        EXPECT_EQ(options->activeView(), options->paneView("Security"));
        // The two boxes cover two stores: this one is read back from the service, the sound one
        // from the defaults file.
        window->findChild<QCheckBox*>("mAutoSubmit")->setChecked(true);
        window->findChild<QCheckBox*>("mPlaySoundOnLock")->setChecked(false);
        options->okButton()->click();
    });
    kv::test::triggerMenuItem(c.mainWindow(), "mPreferencesMenuItem");
    QObject::disconnect(connection);
    ASSERT_TRUE(seen);
    EXPECT_TRUE(driver.finished());
    // Comparing the whole list demands exactly one notice, although two settings were changed
    // under a single OK.
    EXPECT_EQ(notices, QStringList{kNoticePreferenceChanged});
    EXPECT_TRUE(launch.service.autoSubmitWithReturnCode());
    EXPECT_EQ(launch.defaults->valueInFile("PlaySoundOnLockAndUnlock").toInt(), 0);
    bool logged = false;
    // The log may hold other entries from the launch, so the loop accepts a match at any position.
    for (const QVariant& entry : launch.eventLog.logArray())
        logged = logged || entry.toMap().value("Event").toString() == "Edit Settings";
    EXPECT_TRUE(logged);
    EXPECT_TRUE(alerts->messages.isEmpty()) << alerts->messages.join('\n').toStdString();

    // The header's way in opens the same window at its "Show Columns" pane; Cancel posts nothing.
    ModalDriver columns;
    columns.on("OptionsWindowController", [&](QWidget* window) {
        auto* options = qobject_cast<MVOptionsWindowController*>(window);
        // Comparing addresses shows that the header route reuses the controller's shared window
        // instead of building another.
        EXPECT_EQ(options, &c.preferences().sharedOptionsWindowController());
        EXPECT_EQ(options->activeView(), options->paneView("Show Columns"));
        options->cancelButton()->click();
    });
    notices.clear();
    auto* list = launch.find<MVTableView>("mListViewTypesTable");
    ASSERT_TRUE(list->isVisible());
    // Qt delivers a header's mouse events through its viewport, so the right click is sent there
    // and not to the header itself.
    QTest::mouseClick(list->horizontalHeader()->viewport(), Qt::RightButton, {}, QPoint(20, 5));
    EXPECT_TRUE(columns.finished());
    EXPECT_TRUE(notices.isEmpty());
    EXPECT_EQ(c.preferences().syncMode(), 2);
    launch.quit();
}

// The sync pane's network and limit fields, typed into the real window: an
// address this computer does not hold and a number out of range are refused
// with a message on that pane; accepted values are stored and the running
// listeners start again with them.
TEST_F(OptionsWiring, TheSyncPaneSetsTheListenAddressAndLimitsOfRunningListeners) {
    RealUser user;
    Launch launch(user);
    // The setting is stored and the server handed over before the launch, so that the listeners
    // are already running when the window first opens.
    launch.defaults->setValue(true, SyncController::kPhoneSyncEnabledKey);
    SyncListenerSettings settings = loopbackSyncSettings(user);
    settings.bindAddress = "127.0.0.2"; // the configured address; the setting chooses 127.0.0.1
    KCServer server(settings);
    launch.controller->sync().setPhoneSyncServer(&server, server.settings());
    ASSERT_TRUE(launchUnlocked(launch, kPassword));
    MVController& c = *launch.controller;
    ASSERT_TRUE(server.isRunning());
    ASSERT_EQ(server.settings().bindAddress, "127.0.0.2");
    ASSERT_EQ(server.settings().syncDeadline, std::chrono::minutes(10));

    // Ctrl+A selects the old text so that the typed keys replace it; without it, typing 3 into a
    // field showing 10 would mix the digits.
    const auto type = [](QLineEdit* field, const QString& text) {
        QTest::mouseClick(field, Qt::LeftButton);
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, text);
    };
    struct Attempt {
        const char* field;
        const char* text;
        const char* message; // nullptr: accepted
    };
    // Order matters: each refused value is followed by a good one for the same field before the
    // next field is tried. For example, deadline 0 is refused, 3 replaces it without an OK, and
    // then rate -1 must give the only message. A bad value left behind could be reported in place
    // of the one under test.
    const Attempt attempts[] = {
        {"mSyncListenAddressField", "192.0.2.77", "address of this computer"},
        {"mSyncListenAddressField", "localhost", "address of this computer"},
        {"mSyncListenAddressField", "127.0.0.1", nullptr},
        {"mSyncDeadlineField", "0", "between 1 and 120"},
        {"mSyncDeadlineField", "3", nullptr},
        {"mSyncMinimumRateField", "-1", "between 0 and 10240"},
        {"mSyncMinimumRateField", "0", nullptr},
        {"mSyncPrePasswordCapField", "5000", "between 1 and 4096"},
        {"mSyncPrePasswordCapField", "300", nullptr},
    };
    ModalDriver driver;
    driver.on("OptionsWindowController", [&](QWidget* window) {
        auto* options = qobject_cast<MVOptionsWindowController*>(window);
        ASSERT_NE(options, nullptr);
        QToolBar* bar = options->toolBar();
        // The identifier's position is used as the action's index, so the toolbar must list its
        // actions in the same order as identifiers().
        QAction* sync = bar->actions().at(options->identifiers().indexOf("Sync"));
        QTest::mouseClick(bar->widgetForAction(sync), Qt::LeftButton);
        ASSERT_EQ(options->activeView(), options->paneView("Sync"));
        auto* address = window->findChild<QLineEdit*>("mSyncListenAddressField");
        ASSERT_TRUE(address && address->isVisible());
        // With no address chosen the field reads "all", even though the server is bound to its
        // configured 127.0.0.2.
        EXPECT_EQ(address->text(), "all");
        EXPECT_EQ(window->findChild<QLineEdit*>("mSyncDeadlineField")->text(), "10");
        for (const Attempt& a : attempts) {
            SCOPED_TRACE(std::string(a.field) + " " + a.text);
            auto* field = window->findChild<QLineEdit*>(a.field);
            ASSERT_NE(field, nullptr);
            type(field, QString::fromLatin1(a.text));
            if (!a.message)
                continue;
            // Refused: the message, the window still up on the sync pane with the field to put right.
            alerts->messages.clear();
            // The messages were emptied just before this click, so the count of one belongs to
            // this refusal alone.
            QTest::mouseClick(options->okButton(), Qt::LeftButton);
            ASSERT_EQ(alerts->messages.size(), 1);
            EXPECT_TRUE(alerts->messages.first().contains(QLatin1String(a.message)))
                << alerts->messages.first().toStdString();
            EXPECT_TRUE(window->isVisible());
            EXPECT_EQ(options->activeView(), options->paneView("Sync"));
            EXPECT_TRUE(field->hasFocus());
        }
        alerts->messages.clear();
        // This OK submits the four accepted values together and must close the window; the list is
        // emptied first so that the later check covers only this click.
        QTest::mouseClick(options->okButton(), Qt::LeftButton);
    });
    kv::test::triggerMenuItem(c.mainWindow(), "mPreferencesMenuItem");
    ASSERT_TRUE(driver.finished());
    EXPECT_TRUE(alerts->messages.isEmpty()) << alerts->messages.join('\n').toStdString();

    EXPECT_EQ(launch.defaults->valueInFile("Sync Listen Address").toString(), "127.0.0.1");
    EXPECT_EQ(launch.defaults->valueInFile("Sync Deadline Minutes").toInt(), 3);
    EXPECT_EQ(launch.defaults->valueInFile("Sync Minimum Rate KB").toInt(), 0);
    EXPECT_EQ(launch.defaults->valueInFile("Sync Pre-Password Cap MB").toInt(), 300);
    // The running listeners took them at once, both servers.
    ASSERT_TRUE(server.isRunning());
    EXPECT_NE(server.iPhonePort(), 0);
    // The same four values must reach both servers, so one loop reads the phone server's settings
    // and the common part of the other's.
    for (const SyncListenerSettings* s : {&server.settings(), &c.sync().blackBerrySyncServer().settings().common}) {
        EXPECT_EQ(s->bindAddress, "127.0.0.1");
        EXPECT_EQ(s->syncDeadline, std::chrono::minutes(3));
        EXPECT_EQ(s->minTransferBytesPerSecond, 0);
        // The field is in megabytes and the setting in bytes: 300 becomes 314572800. The LL keeps
        // the product in 64 bits, which the field's upper limit of 4096 would need.
        EXPECT_EQ(s->maxBytesBeforePassword, 300LL * 1024 * 1024);
    }
    EXPECT_TRUE(c.sync().blackBerrySyncServer().isRunning());

    // "All" goes back to the address the server was made with.
    ModalDriver again;
    again.on("OptionsWindowController", [&](QWidget* window) {
        auto* options = qobject_cast<MVOptionsWindowController*>(window);
        // The reopened window must show the stored 3, not the original 10.
        EXPECT_EQ(window->findChild<QLineEdit*>("mSyncDeadlineField")->text(), "3");
        type(window->findChild<QLineEdit*>("mSyncListenAddressField"), "all");
        QTest::mouseClick(options->okButton(), Qt::LeftButton);
    });
    kv::test::triggerMenuItem(c.mainWindow(), "mPreferencesMenuItem");
    ASSERT_TRUE(again.finished());
    EXPECT_EQ(server.settings().bindAddress, "127.0.0.2");
    EXPECT_TRUE(server.isRunning());
    launch.quit();
}
