// A new user's first steps in the real main window over real files: every
// record is shown and the one just added is selected, the keyboard reaches,
// opens and deletes records, a new password keeps the hint, copied secrets
// are cleared by default and each step says what it did.
#include "app/RealApp.h"
#include "app/PatternDrawing.h"
#include "app/views/ViewsController.h"
#include "app/EditMenuCommand.h"

#include "app/views/MVTableView.h"
#include "app/records/RecordsController.h"
#include "core/CKevrolinDatabase.h"
#include "panels/lock/KVLPatternSetPasswordWindowController.h"
#include "panels/lock/KVLPatternView.h"
#include "panels/MVDetailsView.h"
#include "panels/records/MVDetailsWindowController.h"
#include "panels/lock/MVPasswordPanel.h"
#include "service/SaveErrorText.h"
#include "support/MenuCommand.h"
#include "support/WaitFor.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QStatusBar>
#include <QTableView>
#include <QTest>

#include <cerrno>

using namespace kv;
using namespace kvtest;

namespace {

using FirstHour = RealAppTest;

ModalDriver::Step inEditor(std::function<void(MVDetailsWindowController&)> act) {
    return [act](QWidget* modal) {
        auto* editor = qobject_cast<MVDetailsWindowController*>(modal);
        if (!editor || !editor->isVisible())
            return false;
        act(*editor);
        return true;
    };
}

// The main window as the active window, so its shortcuts answer the keys.
void activate(QWidget* window) {
    window->activateWindow();
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(waitFor([window] { return QApplication::activeWindow() == window; }));
}

// A shortcut typed on the window. Qt Test's release of the modifier key leaves
// the application's modifier state set; the key's own release clears it again.
void typeShortcut(QWidget* window, Qt::Key key, Qt::KeyboardModifiers modifiers) {
    QTest::keyClick(window, key, modifiers);
    QTest::keyRelease(window, key);
}

void launchUnlocked(Launch& launch) {
    ASSERT_TRUE(launchUnlocked(launch, kPassword));
    activate(launch.controller->mainWindow());
}

int selectedRow(const QAbstractItemView* view) {
    const QModelIndexList rows = view->selectionModel()->selectedRows();
    return rows.size() == 1 ? rows.first().row() : -1;
}

QString selectedTitle(const QAbstractItemView* view) {
    const int row = selectedRow(view);
    return row < 0 ? QString() : view->model()->index(row, 0).data().toString();
}

using kvtest::drawPattern;

} // namespace

// A new user's column view: empty, it says how to add a record; after the
// first OK "All Types" is chosen and the new record selected and on the card
// (adding is not a view), and the window says it was saved.
TEST_F(FirstHour, FirstRecordIsShownSelectedUnderAllTypes) {
    RealUser fresh(false);
    Launch launch(fresh);
    ModalDriver first;
    first.then([](QWidget* modal) {
        auto* panel = qobject_cast<MVPasswordPanel*>(modal);
        if (!panel || !panel->isVisible())
            return false;
        QTest::keyClicks(panel->newPasswordField(), "Kite-41");
        QTest::keyClicks(panel->confirmPasswordField(), "Kite-41");
        QTest::mouseClick(panel->findChild<QPushButton*>("mOKButton"), Qt::LeftButton);
        return true;
    });
    ASSERT_TRUE(launch.controller->applicationDidFinishLaunching());
    ASSERT_TRUE(first.finished());
    MVController& c = *launch.controller;
    EXPECT_EQ(c.statusMessage(), "Master password set");
    QWidget* window = c.mainWindow();
    activate(window);
    ASSERT_EQ(c.listLogic().mode(), DisplayMode::Column);
    auto* types = launch.find<QTableView>("mColumnViewTypesTable");
    auto* records = launch.find<MVTableView>("mColumnViewDescriptionTable");
    EXPECT_EQ(records->model()->rowCount(), 0);
    EXPECT_TRUE(records->emptyText().contains("Ctrl+N"));

    ModalDriver driver;
    driver.then(inEditor([](MVDetailsWindowController& e) {
        QTest::keyClicks(e.valueCell(1), "kilo");
        QTest::keyClicks(e.valueCell(2), "kilo-user");
        QTest::mouseClick(e.button("mOKButton"), Qt::LeftButton);
    }));
    typeShortcut(window, Qt::Key_N, Qt::ControlModifier);
    EXPECT_TRUE(driver.finished());
    EXPECT_EQ(selectedTitle(types), "All Types");
    ASSERT_EQ(records->model()->rowCount(), 1);
    EXPECT_EQ(selectedTitle(records), "kilo");
    EXPECT_EQ(c.records().detailCard()->headerTitle(), "kilo");
    EXPECT_EQ(c.statusMessage(), "\"kilo\" saved");
    EXPECT_EQ(launch.service.getViewCountofRecord(0), 0);
    launch.quit();
}

// Nothing chosen at start (the choice is forgotten at quit): "All Types" and
// every record. Ctrl+D on a record of a chosen type selects the copy there.
TEST_F(FirstHour, ColumnViewStartsWithAllTypesAndSelectsTheCopy) {
    RealUser user;
    {
        auto defaults = user.makeDefaults();
        defaults->setValue(0, "Kevrolin selected display Mode"); // the column view
        defaults->synchronize();
    }
    {
        Launch launch(user);
        launchUnlocked(launch);
        MVController& c = *launch.controller;
        auto* types = launch.find<QTableView>("mColumnViewTypesTable");
        auto* records = launch.find<MVTableView>("mColumnViewDescriptionTable");
        EXPECT_EQ(selectedTitle(types), "All Types");
        EXPECT_EQ(records->model()->rowCount(), 6);

        const QString cards = launch.service.typeNameWithUID(kCards);
        for (int row = 1; row < types->model()->rowCount(); ++row)
            if (types->model()->index(row, 0).data().toString() == cards)
                types->selectRow(row);
        ASSERT_EQ(selectedTitle(types), cards);
        for (int row = 0; row < records->model()->rowCount(); ++row)
            if (records->model()->index(row, 0).data().toString() == "charlie")
                records->selectRow(row);
        ASSERT_EQ(selectedTitle(records), "charlie");
        ModalDriver copy;
        copy.then(inEditor([](MVDetailsWindowController& e) { QTest::mouseClick(e.button("mOKButton"), Qt::LeftButton); }));
        typeShortcut(c.mainWindow(), Qt::Key_D, Qt::ControlModifier);
        EXPECT_TRUE(copy.finished());
        EXPECT_EQ(selectedTitle(types), cards);
        EXPECT_EQ(selectedTitle(records), "charlie Copy");
        EXPECT_EQ(c.records().detailCard()->headerTitle(), "charlie Copy");
        launch.quit();
    }
    Launch again(user);
    launchUnlocked(again);
    EXPECT_EQ(selectedTitle(again.find<QTableView>("mColumnViewTypesTable")), "All Types");
    EXPECT_EQ(again.find<MVTableView>("mColumnViewDescriptionTable")->model()->rowCount(), 7);
    again.quit();
}

// From the search field Down reaches the first result and Enter opens it;
// Escape clears the search; Delete on a record asks first.
TEST_F(FirstHour, KeyboardReachesOpensAndDeletesRecords) {
    RealUser user; // the list view
    Launch launch(user);
    launchUnlocked(launch);
    MVController& c = *launch.controller;
    auto* search = launch.find<QLineEdit>("mSearchField");
    auto* list = launch.find<MVTableView>("mListViewTypesTable");
    search->setFocus();
    QTest::keyClicks(search, "alpha");
    ASSERT_EQ(launch.rows(), 1);
    QTest::keyClick(search, Qt::Key_Down);
    EXPECT_TRUE(list->hasFocus());
    EXPECT_EQ(selectedRow(list), 0);
    EXPECT_EQ(c.records().detailCard()->headerTitle(), "alpha");

    QString opened;
    ModalDriver driver;
    driver.then(inEditor([&](MVDetailsWindowController& e) {
        opened = e.valueCell(1)->text();
        QTest::keyClick(e.valueCell(1), Qt::Key_Escape); // unchanged: closes
    }));
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_TRUE(driver.finished());
    EXPECT_EQ(opened, "alpha");
    activate(c.mainWindow()); // as the window manager does once the editor is gone

    search->setFocus();
    QTest::keyClick(search, Qt::Key_Escape);
    EXPECT_TRUE(search->text().isEmpty());
    EXPECT_EQ(launch.rows(), 6);

    // Delete asks; "No" (the default) keeps the record, "Yes" deletes it from the file.
    list->setFocus();
    for (int row = 0; row < launch.rows(); ++row)
        if (c.listLogic().itemAtRow(row).value(keys::kField1) == "bravo")
            list->selectRow(row);
    QTest::keyClick(list, Qt::Key_Delete);
    ASSERT_EQ(alerts->messages.size(), 1);
    EXPECT_TRUE(alerts->messages.first().contains("delete the selected item"));
    EXPECT_EQ(launch.rows(), 6);
    alerts->answers = {-1};
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_EQ(launch.rows(), 5);
    {
        auto defaults = user.makeDefaults();
        KevrolinDataBaseWrapper onDisk(defaults.get());
        onDisk.setNoticePoster([](const QString&) {});
        onDisk.init();
        ASSERT_TRUE(onDisk.decryptWrapperWithPassword(kPassword));
        EXPECT_EQ(onDisk.mItems().size(), 5);
    }

    // The column view: Down from the search field into its records.
    kvtest::showMode(c, 0);
    search->setFocus();
    QTest::keyClick(search, Qt::Key_Down);
    auto* records = launch.find<MVTableView>("mColumnViewDescriptionTable");
    EXPECT_TRUE(records->hasFocus());
    EXPECT_EQ(selectedRow(records), 0);
    launch.quit();
}

// A new password keeps the stored hint: a hint without a question is shown for
// editing, one with a question is kept whole unless the user lets it go.
TEST_F(FirstHour, NewPasswordKeepsTheHint) {
    RealUser user;
    Launch launch(user);
    launchUnlocked(launch);
    const QVariantMap hint{{"UserPasswordHintQuestionNumber", 2},
                           {"UserPasswordHintAnswer", "Springfield"},
                           {"UserPasswordHint", "the tiger"}};
    ASSERT_EQ(launch.service.setPasswordWithHintDictionary(kPassword, hint), 0);
    const auto change = [&](const QString& from, const QString& to, std::function<void(MVPasswordPanel&)> hints) {
        ModalDriver driver;
        driver.then([&](QWidget* modal) {
            auto* panel = qobject_cast<MVPasswordPanel*>(modal);
            if (!panel || !panel->isVisible())
                return false;
            QTest::keyClicks(panel->oldPasswordField(), from);
            QTest::keyClicks(panel->newPasswordField(), to);
            QTest::keyClicks(panel->confirmPasswordField(), to);
            hints(*panel);
            QTest::mouseClick(panel->findChild<QPushButton*>("mOKButton"), Qt::LeftButton);
            return true;
        });
        ASSERT_TRUE(kv::test::triggerMenuItem(launch.controller->mainWindow(), "kSetPasswordMenuItemTag"));
        EXPECT_TRUE(driver.finished());
    };
    const QString user0 = launch.service.getDefaultUser();
    bool kept = false, fieldsLocked = false;
    change(kPassword, "lion-88", [&](MVPasswordPanel& panel) {
        auto* keep = panel.findChild<QCheckBox*>("mKeepHintBox");
        kept = keep && keep->isVisible() && keep->isChecked();
        fieldsLocked = !panel.hintField()->isEnabled();
    });
    EXPECT_TRUE(kept);
    EXPECT_TRUE(fieldsLocked);
    EXPECT_EQ(launch.controller->statusMessage(), "Master password changed");
    EXPECT_EQ(launch.service.passwordHintQuestionNumberForUser(user0), 2);
    EXPECT_EQ(launch.service.passwordHintForUserUsingAnswer(user0, "Springfield"), "the tiger");

    // A hint without a question opens in its field; left as it is, it stays.
    ASSERT_EQ(launch.service.setHint("stripes", user0), 0);
    QString shown;
    change("lion-88", "puma-99", [&](MVPasswordPanel& panel) { shown = panel.hintField()->text(); });
    EXPECT_EQ(shown, "stripes");
    EXPECT_EQ(launch.service.passwordHintForUserUsingAnswer(user0, launch.service.builtInHintAnswer()), "stripes");

    // Cleared by the user: no hint.
    change("puma-99", "lynx-11", [](MVPasswordPanel& panel) { panel.hintField()->clear(); });
    EXPECT_FALSE(launch.service.passwordHintQuestionNumberForUser(user0));
    launch.quit();
}

// With no clearing setting stored, a copied password is cleared after a
// minute, and the window says so; a failed save says why in words.
TEST_F(FirstHour, CopiedPasswordIsClearedByDefaultAndFailuresAreWorded) {
    RealUser user;
    Launch launch(user);
    qint64 now = 0;
    launch.controller->clipboard().setClipboardClock([&] { return now; });
    launchUnlocked(launch);
    MVController& c = *launch.controller;
    auto* list = launch.find<MVTableView>("mListViewTypesTable");
    for (int row = 0; row < launch.rows(); ++row)
        if (c.listLogic().itemAtRow(row).value(keys::kField1) == "alpha")
            list->selectRow(row);
    typeShortcut(c.mainWindow(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier); // Field 3
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "pw-alpha");
    EXPECT_TRUE(c.statusMessage().endsWith("copied; cleared in 60 s")) << c.statusMessage().toStdString();
    now = 61 * 1000;
    EXPECT_TRUE(waitFor([] { return QGuiApplication::clipboard()->text().isEmpty(); }));

    // A full disk during the save of a new record.
    struct FullDisk : RecordFileIO {
        int WriteAll(int, const std::uint8_t*, std::size_t) override { return ENOSPC; }
    } full;
    launch.service.database()->SetFileIO(&full);
    QString refusal;
    ModalDriver driver;
    driver.then(inEditor([&](MVDetailsWindowController& e) {
        QTest::keyClicks(e.valueCell(1), "lima");
        QTest::mouseClick(e.button("mOKButton"), Qt::LeftButton);
        refusal = alerts->messages.isEmpty() ? QString() : alerts->messages.last();
        alerts->answers = {0}; // discard the typed record
        QTest::mouseClick(e.button("mCancelButton"), Qt::LeftButton);
    }));
    typeShortcut(c.mainWindow(), Qt::Key_N, Qt::ControlModifier);
    EXPECT_TRUE(driver.finished());
    EXPECT_EQ(
        refusal,
        "The record could not be saved: The disk is full. Free some space on the disk, then try again.");
    EXPECT_NE(c.statusMessage(), "\"lima\" saved");
    launch.service.database()->SetFileIO(nullptr);

    // Every code a change of the record file can end with has words of its own.
    for (int code : {kDBErrFileNotFound, kDBErrDuplicateName, kDBErrMemory, kDBErrDamaged, kDBErrVersion,
                     kDBErrNotOpen, kDBErrLocked, -ENOSPC, -EDQUOT, -EIO, -EACCES, -EPERM, -EROFS, -ENOTDIR,
                     KevrolinDataBaseWrapper::kBadArgument, KevrolinDataBaseWrapper::kNotCreated}) {
        const QString text = saveFailureText(code);
        EXPECT_FALSE(text.isEmpty() || text.contains("unexpected") || text.contains(QString::number(code)))
            << code << " " << text.toStdString();
    }
    launch.quit();
}

// Setting or changing the unlock pattern from the password window says so in
// the status line, as a typed password does; a cancelled pattern says nothing.
TEST_F(FirstHour, PatternChangeSaysSoInTheStatusLine) {
    RealUser user;
    Launch launch(user);
    launchUnlocked(launch);
    MVController& c = *launch.controller;
    const std::vector<int> ell{1, 4, 7, 8, 9}, zed{1, 2, 3, 5, 7, 8, 9};
    // The password window opens the pattern window; its steps run inside that click.
    const auto change = [&](std::function<void(KVLPatternSetPasswordWindowController&)> draw) {
        ModalDriver driver;
        driver.then([](QWidget* modal) {
            auto* panel = qobject_cast<MVPasswordPanel*>(modal);
            if (!panel || !panel->isVisible())
                return false;
            QTest::mouseClick(panel->findChild<QPushButton*>("mPatternButton"), Qt::LeftButton);
            if (panel->isVisible()) // the pattern was not stored
                QTest::mouseClick(panel->findChild<QPushButton*>("mCancelButton"), Qt::LeftButton);
            return true;
        });
        driver.then([draw](QWidget* modal) {
            auto* window = qobject_cast<KVLPatternSetPasswordWindowController*>(modal);
            if (!window || !window->isVisible())
                return false;
            draw(*window);
            return true;
        });
        ASSERT_TRUE(kv::test::triggerMenuItem(c.mainWindow(), "kSetPasswordMenuItemTag"));
        EXPECT_TRUE(driver.finished());
    };
    const auto click = [](KVLPatternSetPasswordWindowController& w, const char* name) {
        QTest::mouseClick(w.findChild<QPushButton*>(name), Qt::LeftButton);
    };

    // A typed password replaced by a pattern, after its warning.
    alerts->answers = {-1}; // Use Pattern
    change([&](KVLPatternSetPasswordWindowController& w) {
        QTest::keyClicks(w.findChild<QLineEdit*>("mOldPasswordTextField"), kPassword);
        click(w, "mContinueButton");
        drawPattern(w, ell);
        click(w, "mContinueButton");
        drawPattern(w, ell);
        click(w, "mContinueButton");
    });
    EXPECT_EQ(c.statusMessage(), "Unlock pattern set");
    ASSERT_EQ(alerts->messages.size(), 1);
    EXPECT_TRUE(alerts->messages.first().startsWith("The pattern will replace your typed password."))
        << alerts->messages.first().toStdString();
    EXPECT_TRUE(launch.service.passwordTypePatternForUser(launch.service.getDefaultUser()));
    EXPECT_TRUE(launch.service.doesPasswordMatch(launch.service.databasePath(), "14789"));

    // A cancelled change leaves the status line as it was.
    c.mainWindow()->statusBar()->clearMessage();
    change([&](KVLPatternSetPasswordWindowController& w) { click(w, "mCancelButton"); });
    EXPECT_EQ(c.statusMessage(), QString());

    // The pattern changed: the old one drawn first.
    change([&](KVLPatternSetPasswordWindowController& w) {
        drawPattern(w, ell);
        click(w, "mContinueButton");
        drawPattern(w, zed);
        click(w, "mContinueButton");
        drawPattern(w, zed);
        click(w, "mContinueButton");
    });
    EXPECT_EQ(c.statusMessage(), "Unlock pattern changed");
    EXPECT_TRUE(launch.service.doesPasswordMatch(launch.service.databasePath(), "1235789"));
    launch.quit();
}
