// Over real files: the reset wizard when the data folder is a symbolic link
// or cannot be removed, the setup wizard offered after the first password of
// a new home, and Help and feedback on a desktop that has no application
// for the guide or the mail.
#include "app/RealApp.h"
#include "app/menus/MenusController.h"
#include "support/MenuCommand.h"
#include "panels/lock/MVPasswordPanel.h"
#include "panels/users/MVResetDatabaseWindowController.h"
#include "support/MenuCommand.h"
#include "support/PermissionOverride.h"
#include "support/WaitFor.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QCheckBox>
#include <QStackedWidget>
#include <QTest>

using namespace kv;
using namespace kvtest;

namespace {

using FirstRunResetHelp = RealAppTest;

QString coffer(const RealUser& home) {
    return home.root.path() + "/.local/share/Kevrolin Coffer";
}

bool unlock(Launch& launch) {
    ModalDriver driver;
    driver.then(typePassword(kPassword));
    return launch.controller->applicationDidFinishLaunching();
}

// Triggers the action with a desktop opener that finds no application for
// anything ("no tool found"); true once an alert was shown.
bool triggerWithFailingOpener(QAction* action, const QStringList& messages) {
    // Chosen as the user chooses it: the menu opens first and the item must be offered.
    if (!kv::test::menuItemOffered(action)) {
        ADD_FAILURE() << action->objectName().toStdString() << " is not offered";
        return false;
    }
    QTemporaryDir bin;
    QFile opener(bin.filePath("xdg-open"));
    if (!opener.open(QIODevice::WriteOnly))
        return false;
    opener.write("#!/bin/sh\nexit 3\n");
    opener.close();
    opener.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin.path()) + ":" + path);
    action->trigger();
    const bool told = waitFor([&] { return !messages.isEmpty(); });
    qputenv("PATH", path);
    return told;
}

// Runs the reset wizard: erase, all users, Next through the confirmation and
// the reset; answers the result page's text.
QString eraseAllUsers(Launch& launch, const std::function<void(QWidget*)>& onResult = {}) {
    QString result;
    ModalDriver driver;
    driver.on("ResetDatabaseWindowController", [&](QWidget* w) {
        auto* wizard = static_cast<MVResetDatabaseWindowController*>(w);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(wizard, 30000));
        // On the indicator: a radio button takes clicks on its indicator and text only.
        for (QRadioButton* choice : {wizard->eraseChoice(), wizard->allUsersChoice()})
            QTest::mouseClick(choice, Qt::LeftButton, {}, QPoint(8, choice->height() / 2));
        QTest::mouseClick(wizard->nextButton(), Qt::LeftButton); // the confirmation answers Continue
        QTest::mouseClick(wizard->nextButton(), Qt::LeftButton); // the reset
        EXPECT_TRUE(wizard->allUsersChoice()->isChecked());
        result = wizard->resultLabel()->text();
        if (onResult)
            onResult(wizard);
        QTest::mouseClick(wizard->cancelButton(), Qt::LeftButton); // Finish
    });
    EXPECT_TRUE(kv::test::triggerMenuItem(launch.controller->mainWindow(), "kResetMenuItem"));
    EXPECT_TRUE(driver.finished());
    return result;
}

QStringList usersOnDisk(const RealUser& home) {
    auto defaults = home.makeDefaults();
    KevrolinDataBaseWrapper service(defaults.get());
    service.setNoticePoster([](const QString&) {});
    service.User_Preference_Management_Init();
    return service.getUsers();
}

} // namespace

// A data folder kept elsewhere through a link: the records themselves go, not only the link.
TEST_F(FirstRunResetHelp, ResetAllFollowsALinkedDataFolder) {
    RealUser home;
    const QString elsewhere = home.root.path() + "/big-disk/Coffer";
    QDir().mkpath(QFileInfo(elsewhere).path());
    ASSERT_TRUE(QDir().rename(coffer(home), elsewhere));
    ASSERT_TRUE(QFile::link(elsewhere, coffer(home)));
    const QString recordFile = elsewhere + home.recordFile.mid(coffer(home).size());
    ASSERT_TRUE(QFileInfo(recordFile).isFile());
    {
        Launch launch(home);
        ASSERT_TRUE(unlock(launch));
        EXPECT_EQ(eraseAllUsers(launch), "You successfully erased the data for all users.");
        launch.quit();
    }
    EXPECT_FALSE(QFileInfo::exists(recordFile));
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
    EXPECT_FALSE(home.makeDefaults()->valueForKey("User_Preference").isValid()) << "the users are forgotten";
}

// A folder that cannot be removed: the wizard says so and what was left. The users were forgotten before the
// erase began, so none is left listed without his record file.
TEST_F(FirstRunResetHelp, ResetThatCannotEraseShowsWhatWasLeftAndListsNoUserWithoutHisFile) {
    RealUser home;
    const QString files = QFileInfo(home.recordFile).absolutePath() + "/Files";
    QDir().mkpath(files);
    {
        QFile kept(files + "/kept.kva");
        ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
        kept.write("kept");
    }
    const QStringList before = usersOnDisk(home);
    ASSERT_FALSE(before.isEmpty());
    ASSERT_TRUE(QFile::setPermissions(files, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    QString result;
    {
        Launch launch(home);
        ASSERT_TRUE(unlock(launch));
        const QString pictures = qEnvironmentVariable("KV_SCREENSHOT_DIR");
        {
            WithoutPermissionOverride asUser;
            result = eraseAllUsers(launch, [&](QWidget* wizard) {
                if (pictures.isEmpty())
                    return;
                EXPECT_TRUE(QTest::qWaitForWindowExposed(wizard, 30000));
                // The result page is laid out for its new text once the pending layout requests ran.
                auto* label = static_cast<MVResetDatabaseWindowController*>(wizard)->resultLabel();
                EXPECT_TRUE(
                    waitFor([label] { return label->height() >= label->heightForWidth(label->width()); }));
                EXPECT_TRUE(wizard->grab().save(pictures + "/reset-wizard-failure.png"));
            });
        }
        EXPECT_TRUE(launch.controller->terminationRequested());
        launch.quit();
    }
    QFile::setPermissions(files, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_FALSE(result.startsWith("You successfully")) << result.toStdString();
    EXPECT_TRUE(result.contains("could not be erased completely")) << result.toStdString();
    EXPECT_TRUE(result.contains("The users are no longer listed.")) << result.toStdString();
    EXPECT_TRUE(result.contains("What was left:")) << result.toStdString();
    EXPECT_TRUE(result.contains(files)) << result.toStdString();
    EXPECT_TRUE(QFileInfo(files + "/kept.kva").isFile());
    EXPECT_FALSE(QFileInfo::exists(home.recordFile));
    EXPECT_FALSE(home.makeDefaults()->valueForKey("User_Preference").isValid()) << "the users are forgotten";
}

// An earlier archive of the user stays as it was: the wizard's archive takes the next free name.
TEST_F(FirstRunResetHelp, ArchivingTheCurrentUserASecondTimeTakesTheNextFreeName) {
    RealUser home;
    const QString data = QFileInfo(home.recordFile).absolutePath();
    const QString earlier = data + ".(old)";
    ASSERT_TRUE(QDir().mkpath(earlier + "/" + QFileInfo(data).fileName()));
    {
        QFile kept(earlier + "/" + QFileInfo(data).fileName() + "/KevrolinDataBase.kvd");
        ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
        kept.write("the first archive");
    }
    QString result;
    {
        Launch launch(home);
        ASSERT_TRUE(unlock(launch));
        ModalDriver driver;
        driver.on("ResetDatabaseWindowController", [&](QWidget* w) {
            auto* wizard = static_cast<MVResetDatabaseWindowController*>(w);
            EXPECT_TRUE(QTest::qWaitForWindowExposed(wizard, 30000));
            EXPECT_FALSE(wizard->eraseChoice()->isChecked());
            EXPECT_FALSE(wizard->allUsersChoice()->isChecked());
            QTest::mouseClick(wizard->nextButton(), Qt::LeftButton); // archive asks no confirmation
            QTest::mouseClick(wizard->nextButton(), Qt::LeftButton); // the reset
            result = wizard->resultLabel()->text();
            QTest::mouseClick(wizard->cancelButton(), Qt::LeftButton); // Finish
        });
        EXPECT_TRUE(kv::test::triggerMenuItem(launch.controller->mainWindow(), "kResetMenuItem"));
        EXPECT_TRUE(driver.finished());
        launch.quit();
    }
    EXPECT_TRUE(result.startsWith("You successfully archived the data for ")) << result.toStdString();
    QFile first(earlier + "/" + QFileInfo(data).fileName() + "/KevrolinDataBase.kvd");
    ASSERT_TRUE(first.open(QIODevice::ReadOnly));
    EXPECT_EQ(first.readAll(), "the first archive");
    EXPECT_TRUE(QFileInfo(data + ".(old) 2/" + QFileInfo(data).fileName() + "/" +
                          QFileInfo(home.recordFile).fileName())
                    .isFile());
    EXPECT_FALSE(QFileInfo::exists(home.recordFile));
}

// On a new home the setup wizard follows the first password; without a phone it lets the user go on.
TEST_F(FirstRunResetHelp, SetupWizardFollowsTheFirstPasswordAndGoesOnWithoutAPhone) {
    RealUser home(false);
    Launch launch(home);
    bool wizardBeforePanel = true;
    ModalDriver driver;
    driver.then([&](QWidget* modal) {
        auto* panel = qobject_cast<MVPasswordPanel*>(modal);
        if (!panel)
            return false;
        QWidget* wizard = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "mStartupWizardWindow" && w->isVisible())
                wizard = w;
        wizardBeforePanel = wizard != nullptr;
        panel->newPasswordField()->setText("Kite-41");
        panel->confirmPasswordField()->setText("Kite-41");
        panel->passwordPanelOK();
        return true;
    });
    ASSERT_TRUE(launch.controller->applicationDidFinishLaunching());
    EXPECT_TRUE(driver.finished());
    EXPECT_FALSE(wizardBeforePanel);
    EXPECT_EQ(launch.defaults->valueForKey("Kevrolin should run Setup Wizard"), QVariant(true));

    QWidget* wizard = nullptr;
    ASSERT_TRUE(waitFor([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "mStartupWizardWindow" && w->isVisible())
                wizard = w;
        return wizard != nullptr;
    }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(wizard, 30000));
    auto* next = wizard->findChild<QPushButton*>("mNextButton");
    auto* steps = wizard->findChild<QStackedWidget*>("mStartupWizardTabView");
    // Return presses Next, which has the focus, drawn as the keyboard's.
    EXPECT_EQ(wizard->focusWidget(), next);
    EXPECT_TRUE(wizard->testAttribute(Qt::WA_KeyboardFocusChange));
    QTest::keyClick(wizard->focusWidget(), Qt::Key_Return);
    EXPECT_EQ(steps->currentIndex(), 1);
    EXPECT_FALSE(next->isEnabled()) << "no phone has synced yet";
    // Without a finished sync Return leads nowhere, from wherever the focus is.
    QTest::keyClick(wizard->findChild<QCheckBox*>("mPhoneSyncSwitch"), Qt::Key_Return);
    EXPECT_EQ(steps->currentIndex(), 1);
    auto* withoutPhone = wizard->findChild<QPushButton*>("mWithoutPhoneButton");
    ASSERT_TRUE(withoutPhone && withoutPhone->isVisible());
    QTest::mouseClick(withoutPhone, Qt::LeftButton);
    EXPECT_FALSE(wizard->isVisible());
    EXPECT_FALSE(launch.controller->terminationRequested());
    EXPECT_EQ(launch.defaults->valueForKey("Kevrolin should run Setup Wizard"), QVariant(false));
    launch.quit();

    // The next start goes straight to the unlock.
    Launch again(home);
    ModalDriver unlockDriver;
    unlockDriver.then(typePassword("Kite-41"));
    ASSERT_TRUE(again.controller->applicationDidFinishLaunching());
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(w->objectName() == "mStartupWizardWindow" && w->isVisible());
    again.quit();
}

// With no viewer for PDF files the desktop's opener fails later: the user is told where the guide is.
TEST_F(FirstRunResetHelp, HelpWithoutAPdfViewerSaysWhereTheGuideIs) {
    const QString guide = MenusController::userGuidePath();
    ASSERT_FALSE(guide.isEmpty()) << "the user guide is built with the application";
    RealUser home;
    Launch launch(home);
    ASSERT_TRUE(unlock(launch));
    QAction* help = launch.controller->mainWindow()->findChild<QAction*>("kHelpMenuItem");
    ASSERT_NE(help, nullptr);
    ASSERT_TRUE(triggerWithFailingOpener(help, alerts->messages));
    EXPECT_TRUE(alerts->messages.first().contains(guide)) << alerts->messages.first().toStdString();
    launch.quit();
}

// Without a mail application the desktop's opener fails as well: the user is given the address.
TEST_F(FirstRunResetHelp, FeedbackWithoutAMailApplicationGivesTheAddress) {
    RealUser home;
    Launch launch(home);
    ASSERT_TRUE(unlock(launch));
    launch.defaults->setValue(QStringLiteral("reports@example.org"), QStringLiteral("Feedback Address"));
    QAction* feedback = launch.controller->mainWindow()->findChild<QAction*>("kFeedbackMenuItem");
    ASSERT_NE(feedback, nullptr);
    ASSERT_TRUE(triggerWithFailingOpener(feedback, alerts->messages));
    EXPECT_TRUE(alerts->messages.first().contains("reports@example.org")) << alerts->messages.first().toStdString();
    launch.quit();
}
