// The application shell over a real record file: what quitting writes (the
// rotating backup, the event log), recent searches, the list's sort and
// selection, icons and colour, and the main window's place.
#include "app/RealApp.h"
#include "support/MenuCommand.h"
#include "app/views/ViewsController.h"
#include "app/views/MVTableView.h"
#include "panels/lock/MVPasswordPanel.h"
#include "support/MenuCommand.h"

#include <QClipboard>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace kv;
using namespace kvtest;

namespace {
// Every file below the folder with a digest of its bytes.
QStringList entriesWithDigests(const QString& folder) {
    QStringList entries;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        entries << file.fileName() + " " +
                       (file.open(QIODevice::ReadOnly)
                            ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex()
                            : QByteArray());
    }
    entries.sort();
    return entries;
}

using Shell = RealAppTest;

// A launch that is unlocked with the password.
void unlock(Launch& launch) {
    ModalDriver driver;
    driver.then(typePassword(kPassword));
    ASSERT_TRUE(launch.controller->applicationDidFinishLaunching());
    ASSERT_TRUE(driver.finished());
}

QStringList loggedEvents(const RealUser& user) {
    MVEventLog log(Launch::logFile(user));
    EXPECT_TRUE(log.load());
    QStringList events;
    for (int row = 0; row < log.count(); ++row)
        events.append(log.value(row, QString(MVEventLog::kEvent)));
    return events;
}

// Field 1 of the rows as listed.
QStringList titles(Launch& launch) {
    QStringList t;
    for (int row = 0; row < launch.rows(); ++row)
        t.append(launch.controller->listLogic().cellText(row, 3));
    return t;
}

void clickHeader(MVTableView* table, int column) {
    QHeaderView* header = table->horizontalHeader();
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                    header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
}

} // namespace

// Every quit after an unlock writes the next rotating backup through the
// service, under the record file's own password; six quits fill entries 0-4.
TEST_F(Shell, QuitWritesRotatingBackupsThatOpenWithThePassword) {
    RealUser user;
    QString folder;
    QStringList entries;
    // Six sessions that each add a record, then one without a change, which writes no backup.
    for (int i = 0; i < 7; ++i) {
        Launch launch(user);
        unlock(launch);
        if (i > 0 && i < 6)
            ASSERT_EQ(
                launch.service.addNewItem({{QString(keys::kTypeUID), kWebLogins},
                                           {QString(keys::kCategoryUID), QStringLiteral("0000000000000001")},
                                           {QString(keys::kField1), QStringLiteral("added %1").arg(i)}}),
                0);
        launch.quit();
        folder = launch.service.getBackupFolderNameForUser(launch.service.getDefaultUser());
        if (i == 0)
            EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                      QStringList{"Backup 0.kvx"});
        if (i == 5)
            entries = entriesWithDigests(folder);
    }
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              (QStringList{"Backup 0.kvx", "Backup 1.kvx", "Backup 2.kvx", "Backup 3.kvx", "Backup 4.kvx"}));
    EXPECT_EQ(entriesWithDigests(folder), entries) << "a quit without a change writes no backup";
    EXPECT_TRUE(alerts->messages.isEmpty()) << alerts->messages.join("; ").toStdString();

    // Entry 0 opens with the user's password only and holds his six records.
    auto defaults = user.makeDefaults();
    KevrolinDataBaseWrapper service(defaults.get());
    service.setNoticePoster([](const QString&) {});
    service.init();
    ASSERT_TRUE(service.decryptWrapperWithPassword(kPassword));
    const QString entry = folder + "/Backup 0.kvx/Backup 0.kvx";
    EXPECT_TRUE(service.isKVXFilePassProtected(entry));
    EXPECT_FALSE(service.isProperPassword(QStringLiteral("wrong"), entry));
    ASSERT_EQ(service.importKVXFile(entry, kPassword), 0);
    EXPECT_EQ(service.mItems().size(), 22); // the sixth quit's eleven records, twice
}

// The log written at quit holds the login, masking both ways and a password
// change without a hint.
TEST_F(Shell, QuitWritesTheEventLog) {
    RealUser user;
    {
        Launch launch(user);
        unlock(launch);
        auto* mask = launch.find<QToolButton>("mUnmaskButton");
        mask->setChecked(false);
        mask->setChecked(true);
        ModalDriver driver;
        driver.then([](QWidget* modal) {
            auto* panel = qobject_cast<MVPasswordPanel*>(modal);
            if (!panel)
                return false;
            panel->oldPasswordField()->setText(kPassword);
            panel->newPasswordField()->setText("lion-88");
            panel->confirmPasswordField()->setText("lion-88");
            panel->passwordPanelOK();
            return true;
        });
        ASSERT_TRUE(kv::test::triggerMenuItem(launch.controller->mainWindow(), "kSetPasswordMenuItemTag"));
        EXPECT_TRUE(driver.finished());
        launch.quit();
    }
    EXPECT_EQ(loggedEvents(user), (QStringList{"Login", "Unmask Data", "Mask Data", "Set Password"}));
}

// A search is recorded once, when it ends: Return, or the field losing the
// focus with text. A repeat moves to the top; at most 20 are kept, and the
// next launch has them.
TEST_F(Shell, RecentSearchesAreRecordedWhenASearchEnds) {
    RealUser user;
    QStringList kept;
    {
        Launch launch(user);
        unlock(launch);
        MVController& c = *launch.controller;
        QApplication::setActiveWindow(c.mainWindow());
        ASSERT_TRUE(QTest::qWaitForWindowActive(c.mainWindow(), 30000));
        auto* field = launch.find<QLineEdit>("mSearchField");
        field->setFocus();
        QTest::keyClicks(field, "wing");
        EXPECT_TRUE(c.views().recentSearches().isEmpty());
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ(c.views().recentSearches(), QStringList{"wing"});

        field->clear();
        QTest::keyClicks(field, "abc");
        launch.find<MVTableView>("mListViewTypesTable")->setFocus(); // the search ends with the focus
        EXPECT_EQ(c.views().recentSearches(), (QStringList{"abc", "wing"}));
        field->setFocus();
        field->setText("wing");
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ(c.views().recentSearches(), (QStringList{"wing", "abc"}));

        for (int i = 1; i <= 19; ++i) {
            field->setText(QStringLiteral("s%1").arg(i));
            QTest::keyClick(field, Qt::Key_Return);
        }
        ASSERT_EQ(c.views().recentSearches().size(), 20);
        EXPECT_EQ(c.views().recentSearches().first(), "s19");
        EXPECT_EQ(c.views().recentSearches().last(), "wing");
        EXPECT_FALSE(c.views().recentSearches().contains("abc")) << "the oldest went";
        kept = c.views().recentSearches();
        launch.quit();
    }
    Launch next(user);
    unlock(next);
    EXPECT_EQ(next.controller->views().recentSearches(), kept);
    next.quit();
}

// The rows, the header's arrow and the stored sort agree after a header click
// and after a type change; the selected record stays selected while listed.
TEST_F(Shell, SortAndSelectionAgreeAcrossClicksTypesAndSearches) {
    RealUser user;
    Launch launch(user);
    unlock(launch);
    MVController& c = *launch.controller;
    auto* table = launch.find<MVTableView>("mListViewTypesTable");
    auto* types = launch.find<QComboBox>("mTypesPopup");
    c.mainWindow()->resize(1000, 600);
    const auto agree = [&](int column, bool ascending, const QStringList& rows) {
        EXPECT_EQ(c.listLogic().sort(), (ListSort{column, ascending}));
        QHeaderView* header = table->horizontalHeader();
        EXPECT_EQ(header->sortIndicatorSection(), column);
        EXPECT_EQ(header->sortIndicatorOrder(), ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
        const SortDescriptor stored = launch.service.sortDescriptor();
        EXPECT_EQ(stored.key, QString::number(column));
        EXPECT_EQ(stored.ascending, ascending);
        EXPECT_EQ(titles(launch), rows);
    };
    kvtest::chooseFromPopup(types, types->findText("Web Logins (4)"));
    agree(3, true, {"alpha", "bravo", "delta", "foxtrot"});

    // Select "bravo"; sort by Field 2 ("", pw-alpha, pw-bravo, pw-delta), then the other way.
    table->selectRow(1);
    clickHeader(table, 4);
    agree(4, true, {"foxtrot", "alpha", "bravo", "delta"});
    EXPECT_EQ(c.listLogic().selectedRows(), QList<int>{2});
    EXPECT_EQ(table->selectionModel()->selectedRows().size(), 1);
    const auto shown = c.listLogic().itemPropertiesForTableViewSelectedRow();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->value(keys::kField1).toString(), "bravo");
    clickHeader(table, 4);
    agree(4, false, {"delta", "bravo", "alpha", "foxtrot"});
    EXPECT_EQ(c.listLogic().selectedRows(), QList<int>{1});

    // A type change takes the stored sort for rows and arrow alike.
    launch.service.setSortDescriptor(SortDescriptor{QStringLiteral("3"), false});
    kvtest::chooseFromPopup(types, 0);
    agree(3, false, {"foxtrot", "echo", "delta", "charlie", "bravo", "alpha"});
    EXPECT_EQ(c.listLogic().selectedRows(), QList<int>{4});

    // A search keeps the record while it is listed, and drops it when it is not.
    auto* field = launch.find<QLineEdit>("mSearchField");
    field->setText("bra");
    EXPECT_EQ(titles(launch), QStringList{"bravo"});
    EXPECT_EQ(c.listLogic().selectedRows(), QList<int>{0});
    field->setText("zzz");
    EXPECT_TRUE(c.listLogic().selectedRows().isEmpty());
    EXPECT_TRUE(table->selectionModel()->selectedRows().isEmpty());
    launch.quit();
}

// The icon column shows the records' icons from the service; even rows take
// the user's list colour (65 % white); the table's own cell copy never runs.
TEST_F(Shell, ListShowsIconsAndTheUserColourAndCopiesNothing) {
    RealUser user;
    {
        auto defaults = user.makeDefaults();
        KevrolinDataBaseWrapper service(defaults.get());
        service.setNoticePoster([](const QString&) {});
        service.init();
        ASSERT_EQ(service.setColor(QColor(200, 0, 0)), 0);
    }
    Launch launch(user);
    unlock(launch);
    RecordListModel& model = launch.controller->listModel();
    ASSERT_EQ(model.rowCount(), 6);
    for (int row = 0; row < model.rowCount(); ++row) {
        const QIcon icon = model.data(model.index(row, 0), Qt::DecorationRole).value<QIcon>();
        EXPECT_FALSE(icon.isNull()) << row;
    }
    EXPECT_EQ(model.data(model.index(0, 3), Qt::BackgroundRole).value<QColor>(), QColor(236, 166, 166));
    EXPECT_EQ(model.data(model.index(1, 3), Qt::BackgroundRole).value<QColor>(), QColor(Qt::white));

    launch.find<QToolButton>("mUnmaskButton")->setChecked(false);
    auto* table = launch.find<MVTableView>("mListViewTypesTable");
    table->setCurrentIndex(model.index(0, 4)); // alpha's password, unmasked
    QGuiApplication::clipboard()->setText("before");
    QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
    launch.quit();
}

// The window's place is the user's: kept across launches, fitted into the
// screen's available area (the offscreen screen is smaller than the default).
TEST_F(Shell, WindowPlaceIsKeptAndFittedToTheScreen) {
    RealUser user;
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect wanted(available.x() + 20, available.y() + 30, available.width() / 2, available.height() / 2);
    const auto frame = [](QWidget* w) { return QRect(w->pos(), w->size()); };
    {
        Launch launch(user);
        unlock(launch);
        EXPECT_TRUE(available.contains(frame(launch.controller->mainWindow())))
            << "first launch: the default size fitted";
        launch.controller->mainWindow()->resize(wanted.size());
        launch.controller->mainWindow()->move(wanted.topLeft());
        launch.quit();
    }
    {
        Launch launch(user);
        unlock(launch);
        EXPECT_EQ(frame(launch.controller->mainWindow()), wanted);
        // A frame from a larger screen.
        launch.service.setMainWindowFrame(QRect(-300, -200, 4000, 3000));
        launch.quit();
        // The quit stored the window as it was.
        EXPECT_EQ(launch.service.mainWindowFrame(), wanted);
        launch.service.setMainWindowFrame(QRect(available.right() - 100, -200, 4000, 3000));
    }
    Launch launch(user);
    unlock(launch);
    EXPECT_TRUE(available.contains(frame(launch.controller->mainWindow())));
    EXPECT_EQ(launch.controller->mainWindow()->frameGeometry().width(), available.width()); // decorations too
    launch.quit();

    // The fitting itself, case by case.
    const QRect screen(0, 0, 1280, 800);
    const struct {
        QRect stored;
        QRect fitted;
    } cases[] = {
        {QRect(), QRect(90, 60, 1100, 680)},                     // none: preferred size, centred
        {QRect(100, 50, 600, 400), QRect(100, 50, 600, 400)},    // fits: kept
        {QRect(1000, 700, 600, 400), QRect(680, 400, 600, 400)}, // off the edge: moved in
        {QRect(-50, -50, 3000, 2000), QRect(0, 0, 1280, 800)},   // too large: shrunk
    };
    for (const auto& c : cases)
        EXPECT_EQ(fitWindowFrame(c.stored, screen, QSize(1100, 680)), c.fitted);
}

// A second start brings a minimized window back.
TEST_F(Shell, ActivateRestoresAMinimizedWindow) {
    RealUser user;
    Launch launch(user);
    unlock(launch);
    QMainWindow* window = launch.controller->mainWindow();
    window->showMinimized();
    ASSERT_TRUE(window->isMinimized());
    launch.controller->activate();
    EXPECT_FALSE(window->isMinimized());
    EXPECT_TRUE(window->isVisible());
    launch.quit();
}

// A user without a password has nothing to guess: what is typed for him at
// the start-up panel unlocks him, counts nothing and removes nothing.
TEST_F(Shell, TypingForAUserWithoutPasswordCountsNothing) {
    RealUser user;
    QString ben;
    {
        auto defaults = user.makeDefaults();
        KevrolinDataBaseWrapper service(defaults.get());
        service.setNoticePoster([](const QString&) {});
        service.init();
        ASSERT_EQ(service.addUser(QStringLiteral("ben")), 0);
        ben = service.getUsers().filter("ben").value(0);
        ASSERT_FALSE(ben.isEmpty());
    }
    Launch launch(user);
    ModalDriver driver;
    driver.then([&](QWidget* modal) {
        auto* panel = qobject_cast<MVLockPanel*>(modal);
        if (!panel)
            return false;
        panel->userPopup()->setCurrentText(ben);
        panel->popupUserChange();
        panel->passwordField()->setText("a guess");
        panel->okButton()->click();
        return true;
    });
    ASSERT_TRUE(launch.controller->applicationDidFinishLaunching());
    EXPECT_TRUE(driver.finished());
    EXPECT_EQ(launch.service.getDefaultUser(), ben);
    EXPECT_EQ(launch.service.numberofAttemptsLeft(ben), 0);
    EXPECT_TRUE(alerts->messages.isEmpty()) << alerts->messages.join("; ").toStdString();
    EXPECT_TRUE(QFile::exists(launch.service.databasePath()));
    EXPECT_TRUE(QFile::exists(user.recordFile));
    launch.quit();
}

// Alerts show user data (hints, names) as typed, never as markup.
TEST(AlertBox, TextIsPlain) {
    app();
    QMessageBox box;
    MessageBoxAlertPresenter::prepareAlertBox(box);
    EXPECT_EQ(box.textFormat(), Qt::PlainText);
    EXPECT_EQ(box.windowModality(), Qt::ApplicationModal);
}

// A question with a default and an "other" button but no alternate closes on
// request (Escape, a termination signal closing every modal window) with the
// default answer, instead of staying up and holding the application.
TEST(AlertBox, CloseGivesTheDefaultAnswer) {
    app();
    for (const QString& alternate : {QString(), QStringLiteral("Cancel")}) {
        MessageBoxAlertPresenter presenter;
        bool closed = false;
        ModalDriver driver;
        driver.then([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (!box || !box->isVisible())
                return false;
            box->close();
            closed = !box->isVisible();
            if (!closed)
                box->reject(); // end the test's loop all the same
            return true;
        });
        const int answer = presenter.runAlert("Kevrolin", "Replace the typed password?", "Keep Typed Password",
                                              alternate, "Use Pattern");
        EXPECT_TRUE(driver.finished());
        EXPECT_TRUE(closed) << alternate.toStdString();
        EXPECT_EQ(answer, alternate.isNull() ? 1 : 0);
    }
}
