// The preferences window in the application: the Edit menu's Preferences
// opens it over the real service, OK stores what was changed, posts the
// preference-changed notice and logs "Edit Settings".
#include "app/MVController.h"
#include "panels/MVOptionsWindowController.h"
#include "platform/LocalNotice.h"

#include <QAction>
#include <QCheckBox>
#include <QToolButton>

#include "RealApp.h"

using namespace kv;
using namespace kvtest;

namespace {
struct OptionsWiring : RealAppTest {};
} // namespace

TEST_F(OptionsWiring, PreferencesFromTheMenuStoresPostsAndLogs) {
    RealUser user;
    Launch launch(user);
    ModalDriver unlock;
    unlock.then(typePassword(kPassword));
    ASSERT_TRUE(launch.controller->applicationDidFinishLaunching());
    MVController& c = *launch.controller;

    QAction* preferences = c.preferencesMenuItem();
    ASSERT_NE(preferences, nullptr);
    EXPECT_TRUE(preferences->isEnabled());
    EXPECT_TRUE(launch.find<QToolButton>("mToolbarOptionButton")->isEnabled());
    ASSERT_FALSE(launch.service.autoSubmitWithReturnCode());

    QStringList notices;
    const auto connection = QObject::connect(&LocalNoticeCenter::shared(), &LocalNoticeCenter::posted,
                                             [&](const QString& name) { notices << name; });
    ModalDriver driver;
    bool seen = false;
    driver.on("OptionsWindowController", [&](QWidget* window) {
        seen = true;
        auto* options = qobject_cast<MVOptionsWindowController*>(window);
        ASSERT_NE(options, nullptr);
        EXPECT_EQ(options->activeView(), options->paneView("Security"));
        window->findChild<QCheckBox*>("mAutoSubmit")->setChecked(true);
        window->findChild<QCheckBox*>("mPlaySoundOnLock")->setChecked(false);
        options->okButton()->click();
    });
    preferences->trigger();
    QObject::disconnect(connection);
    ASSERT_TRUE(seen);
    EXPECT_TRUE(driver.finished());
    EXPECT_EQ(notices, QStringList{kNoticePreferenceChanged});
    EXPECT_TRUE(launch.service.autoSubmitWithReturnCode());
    EXPECT_EQ(launch.defaults->valueInFile("PlaySoundOnLockAndUnlock").toInt(), 0);
    bool logged = false;
    for (const QVariant& entry : launch.eventLog.logArrary())
        logged = logged || entry.toMap().value("Event").toString() == "Edit Settings";
    EXPECT_TRUE(logged);
    EXPECT_TRUE(alerts->messages.isEmpty()) << alerts->messages.join('\n').toStdString();

    // The header's way in opens the same window at its "Show Columns" pane; Cancel posts nothing.
    ModalDriver columns;
    columns.on("OptionsWindowController", [&](QWidget* window) {
        auto* options = qobject_cast<MVOptionsWindowController*>(window);
        EXPECT_EQ(options, &c.sharedOptionsWindowController());
        EXPECT_EQ(options->activeView(), options->paneView("Show Columns"));
        options->cancelButton()->click();
    });
    notices.clear();
    c.orderFrontOptionsPanel(true);
    EXPECT_TRUE(columns.finished());
    EXPECT_TRUE(notices.isEmpty());
    EXPECT_EQ(c.syncMode(), 2);
    launch.quit();
}
