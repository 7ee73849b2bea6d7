// Every window and panel fits the screen it opens on, its buttons within
// reach. CTest runs this on an offscreen screen of 1,024 x 600 and on one of
// 1,920 x 1,080 at scale 2 (KV_SCREEN_FIT names the case); the ordinary run
// skips it. With KV_SCREENSHOT_DIR set it also writes the pictures of the
// record editor and the lock panel (the window after the first record, frame
// and status bar included, comes from tests/app/small-screen-x11.sh).
#include "app/RealApp.h"

#include "app/MVRunAlertPanel.h"
#include "app/views/MVTableView.h"
#include "app/records/RecordsController.h"
#include "service/SaveErrorText.h"
#include "panels/records/MVDetailsWindowController.h"
#include "panels/lock/MVLockPanel.h"
#include "panels/lock/MVPasswordPanel.h"
#include "panels/lock/MVPasswordWindowController.h"
#include "support/MenuCommand.h"
#include "support/WaitFor.h"
#include "support/MenuCommand.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTest>

#include <cerrno>

using namespace kv;
using namespace kvtest;

namespace {

struct ScreenFit : RealAppTest {
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("KV_SCREEN_FIT"))
            GTEST_SKIP() << "run by the screen-size cases of CTest";
        RealAppTest::SetUp();
    }
    QStringList checked;
    void save(QWidget* window, const char* name) {
        const QByteArray dir = qgetenv("KV_SCREENSHOT_DIR");
        if (!dir.isEmpty())
            EXPECT_TRUE(window->grab().save(QDir(QString::fromLocal8Bit(dir)).filePath(name)));
    }
    // The window and every button shown in it lie on the screen's available
    // area, unless the button is inside a scroll area of the window.
    void expectFits(QWidget* window, const QString& name) {
        checked.append(name);
        QApplication::processEvents();
        const QRect area = window->screen()->availableGeometry();
        EXPECT_TRUE(area.contains(window->frameGeometry()))
            << name.toStdString() << ": " << window->frameGeometry().width() << "x"
            << window->frameGeometry().height() << " at " << window->frameGeometry().x() << ","
            << window->frameGeometry().y() << " on " << area.width() << "x" << area.height();
        for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
            if (!button->isVisibleTo(window) || qobject_cast<QScrollArea*>(button->parentWidget()))
                continue;
            bool scrolled = false;
            for (QWidget* up = button->parentWidget(); up && up != window; up = up->parentWidget())
                scrolled = scrolled || qobject_cast<QScrollArea*>(up);
            if (scrolled)
                continue;
            const QRect shown(button->mapTo(window, QPoint(0, 0)), button->size());
            EXPECT_TRUE(window->rect().contains(shown))
                << name.toStdString() << ": " << button->objectName().toStdString() << " cut off";
        }
    }
};

ModalDriver::Step on(std::function<bool(QWidget*)> act) {
    return [act](QWidget* modal) { return modal->isVisible() && act(modal); };
}

} // namespace

TEST_F(ScreenFit, EveryWindowFitsTheScreen) {
    const QString screenCase = qEnvironmentVariable("KV_SCREEN_FIT");
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(screen);
    // The screen the case asks for, so a platform that ignored it fails here.
    if (screenCase == "1024x600")
        ASSERT_EQ(screen->availableGeometry().size(), QSize(1024, 600));
    else
        ASSERT_EQ(screen->availableGeometry().size(), QSize(960, 540)); // 1,920 x 1,080 at scale 2

    // A new user: the first-password panel, then the empty main window.
    RealUser user(false);
    Launch launch(user);
    ModalDriver firstRun;
    firstRun.then(on([&](QWidget* modal) {
        auto* panel = qobject_cast<MVPasswordPanel*>(modal);
        if (!panel)
            return false;
        expectFits(panel, "first-password panel");
        panel->newPasswordField()->setText(kPassword);
        panel->confirmPasswordField()->setText(kPassword);
        panel->findChild<QPushButton*>("mOKButton")->click();
        return true;
    }));
    ASSERT_TRUE(launch.controller->applicationDidFinishLaunching());
    ASSERT_TRUE(firstRun.finished());
    MVController& c = *launch.controller;
    expectFits(c.mainWindow(), "main window");
    // The record editor, the password generator it opens, and the first record added.
    ModalDriver editor;
    editor.then(on([&](QWidget* modal) {
        auto* e = qobject_cast<MVDetailsWindowController*>(modal);
        if (!e)
            return false;
        expectFits(e, "record editor");
        QTest::keyClicks(e->valueCell(1), "Northwind Bank");
        QTest::keyClicks(e->valueCell(2), "anna@example.org");
        QTest::keyClicks(e->valueCell(4), "https://www.northwind.example/login");
        save(e, "record-editor-1024x600.png");
        // Queued: the generator runs its own loop, which this step must not hold up.
        QMetaObject::invokeMethod(e->button("mPasswordButton"), "click", Qt::QueuedConnection);
        return true;
    }));
    editor.then(on([&](QWidget* modal) {
        auto* g = qobject_cast<MVPasswordWindowController*>(modal);
        if (!g)
            return false;
        expectFits(g, "password generator");
        g->findChild<QPushButton*>("mCancelButton")->click();
        return true;
    }));
    editor.then(on([&](QWidget* modal) {
        auto* e = qobject_cast<MVDetailsWindowController*>(modal);
        if (!e)
            return false;
        e->button("mOKButton")->click();
        return true;
    }));
    kv::test::triggerMenuItem(c.mainWindow(), "kAddRecordMenuItem");
    EXPECT_TRUE(editor.finished());
    expectFits(c.mainWindow(), "main window with the new record");

    // The password panel and the pattern window it opens.
    ModalDriver password;
    password.then(on([&](QWidget* modal) {
        auto* p = qobject_cast<MVPasswordPanel*>(modal);
        if (!p)
            return false;
        expectFits(p, "password panel");
        p->findChild<QPushButton*>("mCancelButton")->click();
        return true;
    }));
    ASSERT_TRUE(kv::test::triggerMenuItem(c.mainWindow(), "kSetPasswordMenuItemTag"));
    EXPECT_TRUE(password.finished());

    // The options window and the event log.
    for (const char* name : {"options", "event log"}) {
        ModalDriver window;
        window.then(on([&](QWidget* modal) {
            expectFits(modal, QString::fromLatin1(name));
            modal->close();
            return true;
        }));
        if (QLatin1String(name) == QLatin1String("options"))
            kv::test::triggerMenuItem(c.mainWindow(), "mPreferencesMenuItem");
        else
            kv::test::triggerMenuItem(c.mainWindow(), "kEventLogMenuItem");
        EXPECT_TRUE(window.finished()) << name;
    }

    // Locked again: the lock panel as the running application shows it.
    ModalDriver relock;
    relock.then(on([&](QWidget* modal) {
        auto* panel = qobject_cast<MVLockPanel*>(modal);
        if (!panel)
            return false;
        expectFits(panel, "lock panel");
        save(panel, "lock-panel-1024x600.png");
        panel->lockPanelPattern();
        expectFits(panel, "lock panel, pattern");
        panel->lockPanelPattern(); // back to the keyboard
        panel->passwordField()->setText(kPassword);
        panel->okButton()->click();
        return true;
    }));
    ASSERT_TRUE(kv::test::triggerMenuItem(c.mainWindow(), "kLockMenuItemTag"));
    EXPECT_TRUE(relock.finished());
    EXPECT_EQ(checked.size(), 10) << checked.join(", ").toStdString();
    launch.quit();
}

// A long alert as the application shows it (a failed save with its remedy, the
// pattern's warning): its own sizing wraps the text; it is not squeezed into a
// scroll area, and all of its text and buttons are on the screen.
TEST_F(ScreenFit, LongAlertShowsItsWholeText) {
    const QString message =
        saveFailureMessage("The record", -EACCES, QDir::homePath() + "/.local/share/kevrolin/users/Stand alone/x.kvd",
                           true) +
        "\n\n" + QString("A pattern of five dots is one of at most 15,120 patterns. ").repeated(4);
    MessageBoxAlertPresenter presenter;
    ModalDriver driver;
    driver.then(on([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box)
            return false;
        EXPECT_TRUE(waitFor([box] { return box->isVisible() && box->width() > 200; }))
            << box->width() << "x" << box->height();
        expectFits(box, "long alert");
        EXPECT_EQ(box->findChild<QScrollArea*>("kvScreenFitScrollArea"), nullptr);
        for (QLabel* label : box->findChildren<QLabel*>()) {
            if (label->text() != message)
                continue;
            EXPECT_TRUE(label->wordWrap());
            EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                << label->width() << "x" << label->height();
            EXPECT_TRUE(box->rect().contains(QRect(label->mapTo(box, QPoint(0, 0)), label->size())));
        }
        box->findChildren<QPushButton*>().first()->click();
        return true;
    }));
    presenter.runAlert("Kevrolin", message, "OK", QString(), QString());
    EXPECT_TRUE(driver.finished());
}
