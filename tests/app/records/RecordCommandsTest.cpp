// The record commands through the real objects: the main window, the record
// editor and the service over a real record file, which is read back from
// disk after every step.
#include "app/RealApp.h"
#include "app/menus/MenusController.h"
#include "app/views/ViewsController.h"
#include "app/EditMenuCommand.h"
#include "support/WaitFor.h"
#include "support/MenuCommand.h"

#include "app/AppMain.h"
#include "app/views/MVTableView.h"
#include "app/records/RecordsController.h"
#include "panels/records/MVDetailsWindowController.h"
#include "panels/records/MVImageMatrix.h"
#include "service/ServiceInterfaces.h"

#include <QAbstractButton>
#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QDragMoveEvent>
#include <QGuiApplication>
#include <QImage>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <QToolTip>
#include <QTreeView>

using namespace kv;
using namespace kvtest;

namespace {

// Drives the add, edit, duplicate, delete, move and web login commands through menu actions,
// clicks and drops, then compares widgets, the running service and a second reading of the file. A
// user's record file is set up first, the application is launched on it and unlocked, and only
// then are rows touched. The editor blocks the menu call that opens it, so what happens inside is
// queued on a ModalDriver beforehand and reports back through captured variables. Answers for the
// recorded alerts are likewise set before the question comes up; the icon test swaps in real
// message boxes instead.
const QString kWeb = kWebLogins;

// Keeps each event as one string, "Add Record" with "golf" becoming "Add Record: golf", so a test
// can match a whole entry. The last two arguments are dropped.
struct RecordedLog : EventLogSink {
    QStringList entries;
    void addLogEvent(const QString& event, const QString& description, const QString&, const QString&) override {
        entries.append(event + ": " + description);
    }
};

// The records of the file on disk, read by a service of its own: Field 1 -> Field 2.
QMap<QString, QString> recordsOnDisk(const RealUser& user) {
    // A fresh service sees only what has reached the file, so a change the running application
    // holds just in memory shows up as a difference.
    OwnService own(user);
    KevrolinDataBaseWrapper& service = own.service;
    // ASSERT_ macros need a void function; in this one a failed unlock can only be recorded, and
    // the function goes on to return a map.
    EXPECT_TRUE(service.decryptWrapperWithPassword(kPassword));
    QMap<QString, QString> records;
    for (const QVariant& v : service.mItems()) {
        const QVariantMap item = v.toMap();
        // Field 1 is the key, so two records with the same title collapse into one entry and the
        // later one wins. A test that must notice duplicates has to count the items itself.
        records.insert(item.value(keys::kField1).toString(), item.value(keys::kField2).toString());
    }
    return records;
}

// A step that fills the editor and presses one of its buttons.
ModalDriver::Step inEditor(std::function<void(MVDetailsWindowController&)> act) {
    // The step takes act by value because it runs long after inEditor has returned. False means
    // that this modal is not a visible editor, so act has not run.
    return [act](QWidget* modal) {
        auto* editor = qobject_cast<MVDetailsWindowController*>(modal);
        if (!editor || !editor->isVisible())
            return false;
        // Runs while the menu call that opened the editor is still waiting. Whatever act does
        // should end with the editor closed, or that call does not come back.
        act(*editor);
        return true;
    };
}

// Drags the data over the row as the pointer would: whether the view takes the drop.
bool dragOver(QAbstractItemView* view, const QModelIndex& target, const QMimeData* data) {
    // The row must be laid out and scrolled into view; otherwise its rectangle is empty or lies
    // outside the viewport and the events miss it.
    const QPoint at = view->visualRect(target).center();
    QDragEnterEvent enter(at, Qt::MoveAction | Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    // Item views receive drag events on their viewport, not on the view itself. sendEvent delivers
    // at once, so the view's verdict can be read from the event as soon as the call returns.
    QCoreApplication::sendEvent(view->viewport(), &enter);
    QDragMoveEvent move(at, Qt::MoveAction | Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view->viewport(), &move);
    // Both events have to be accepted, since a view can welcome the data on entry and still refuse
    // this particular row on the move. An accepted move whose action is IgnoreAction would drop
    // nothing, so it counts as refused.
    return enter.isAccepted() && move.isAccepted() && move.dropAction() != Qt::IgnoreAction;
}

using RecordCommands = RealAppTest;

} // namespace

TEST_F(RecordCommands, AddEditDuplicateDeleteReachTheFile) {
    RealUser user;
    Launch launch(user);
    RecordedLog log;
    launch.controller->setEventLog(&log);
    ASSERT_TRUE(launchUnlocked(launch, kPassword));
    MVController& c = *launch.controller;
    MVTableView* table = launch.find<MVTableView>("mListViewTypesTable");
    auto action = [&](const char* name) { return launch.controller->mainWindow()->findChild<QAction*>(name); };
    // Rows shift as records come and go, so each block looks its record up by title instead of
    // remembering a row number. If the title is missing, the failure is recorded and the previous
    // selection stays.
    auto selectTitle = [&](const QString& title) {
        for (int r = 0; r < launch.rows(); ++r)
            if (c.listLogic().itemAtRow(r).value(keys::kField1).toString() == title) {
                table->selectRow(r);
                return;
            }
        ADD_FAILURE() << "no row " << title.toStdString();
    };
    // The running model of the file: each block applies its own change here and then compares the
    // whole map, so a command that also disturbs another record fails too.
    QMap<QString, QString> expected = recordsOnDisk(user);
    // The later row counts build on these six: 7 after the add, 8 after the duplicate, 5 after
    // three deletions.
    ASSERT_EQ(expected.size(), 6);
    // Nothing is selected yet. Adding needs no selection, while editing does.
    EXPECT_TRUE(action("kAddRecordMenuItem")->isEnabled());
    EXPECT_FALSE(action("kEditRecordMenuItem")->isEnabled());
    EXPECT_TRUE(launch.find<QToolButton>("mRecordAddButton")->isEnabled());

    // Add, cancelled: nothing stored, nothing logged.
    {
        ModalDriver driver;
        driver.then(inEditor([](MVDetailsWindowController& e) { e.doCancel(); }));
        kv::test::triggerMenuItem(c.mainWindow(), "kAddRecordMenuItem");
        EXPECT_TRUE(driver.finished());
        EXPECT_EQ(recordsOnDisk(user), expected);
        EXPECT_FALSE(log.entries.join('\n').contains("Add Record"));
    }
    // Add a web login (no type chosen: Web Logins).
    {
        QString typeShown;
        ModalDriver driver;
        driver.then(inEditor([&](MVDetailsWindowController& e) {
            // Read inside the step, before doOK closes the editor.
            typeShown = e.typesPopup()->currentText();
            e.valueCell(1)->setText("golf");
            e.valueCell(2)->setText("golf-user");
            e.doOK();
        }));
        kv::test::triggerMenuItem(c.mainWindow(), "kAddRecordMenuItem");
        EXPECT_TRUE(driver.finished());
        EXPECT_EQ(typeShown, launch.service.typeNameWithUID(kWeb));
        expected.insert("golf", "golf-user");
        EXPECT_EQ(recordsOnDisk(user), expected);
        EXPECT_TRUE(log.entries.contains("Add Record: golf"));
        // Six records and golf: the list has to follow the add without being reloaded by the test.
        EXPECT_EQ(launch.rows(), 7);
    }
    // A double click on a row opens it.
    {
        selectTitle("golf");
        bool opened = false;
        ModalDriver driver;
        driver.then(inEditor([&](MVDetailsWindowController& e) {
            opened = e.valueCell(1)->text() == "golf";
            e.doCancel();
        }));
        // selectRow also made golf the current row, so the current index gives the row to hit.
        const QRect cell = table->visualRect(table->model()->index(table->currentIndex().row(), 3));
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
        // The editor may open only after the double click has been delivered, hence the wait; the
        // flag is set by the step inside it.
        EXPECT_TRUE(kvtest::waitFor([&] { return opened; }));
        EXPECT_TRUE(driver.finished());
        // Below the rows nothing opens; an editor that did would be closed here and named.
        kv::test::ModalWatch below;
        // Five pixels above the bottom edge of the viewport, which is free space as long as the
        // seven rows do not fill it.
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, QPoint(5, table->viewport()->height() - 5));
        // Gives an editor whose opening was merely queued the chance to appear before the check.
        QCoreApplication::processEvents();
        EXPECT_EQ(below.seen(), QStringList());
    }
    // Edit it.
    {
        selectTitle("golf");
        EXPECT_TRUE(action("kEditRecordMenuItem")->isEnabled());
        EXPECT_TRUE(action("kDuplicateRecordMenuItem")->isEnabled());
        ModalDriver driver;
        driver.then(inEditor([](MVDetailsWindowController& e) {
            EXPECT_EQ(e.valueCell(1)->text(), "golf");
            e.valueCell(2)->setText("golf-changed");
            e.doOK();
        }));
        kv::test::triggerMenuItem(c.mainWindow(), "kEditRecordMenuItem");
        EXPECT_TRUE(driver.finished());
        expected["golf"] = "golf-changed";
        EXPECT_EQ(recordsOnDisk(user), expected);
    }
    // Duplicate it.
    {
        selectTitle("golf");
        QString proposed;
        ModalDriver driver;
        driver.then(inEditor([&](MVDetailsWindowController& e) {
            // The proposed title is taken before OK and stored unchanged, so it is also the title
            // expected in the file.
            proposed = e.valueCell(1)->text();
            e.doOK();
        }));
        kv::test::triggerMenuItem(c.mainWindow(), "kDuplicateRecordMenuItem");
        EXPECT_TRUE(driver.finished());
        EXPECT_EQ(proposed, "golf Copy");
        // The copy carries the value from the edit above, "golf-changed", and the original entry
        // stays beside it.
        expected.insert("golf Copy", "golf-changed");
        EXPECT_EQ(recordsOnDisk(user), expected);
        EXPECT_TRUE(log.entries.contains("Duplicate Record: golf Copy"));
    }
    // Delete from the editor asks first; "No" keeps the record.
    {
        selectTitle("golf Copy");
        // Index 1 is the "No" button. The answer has to be in place before the click in the step
        // raises the question.
        alerts->answers = {1};
        ModalDriver driver;
        driver.then(inEditor([](MVDetailsWindowController& e) { e.button("mDeleteButton")->click(); }));
        kv::test::triggerMenuItem(c.mainWindow(), "kEditRecordMenuItem");
        EXPECT_TRUE(driver.finished());
        EXPECT_EQ(alerts->messages.last(), "Are you realy sure you want to delete the selected item(s)?");
        EXPECT_EQ(recordsOnDisk(user), expected);
    }
    // Delete rows 0, 2 and 5 of the list: exactly those three records.
    {
        // Six original records, golf and golf Copy.
        ASSERT_EQ(launch.rows(), 8);
        QStringList doomed;
        // The previous block left golf Copy selected; without this it would be deleted as well.
        table->clearSelection();
        // The gaps are deliberate. If the records were removed by row number from the top, taking
        // out row 0 would move old row 3 to row 2, and the next removal would hit the wrong
        // record.
        for (int row : {0, 2, 5}) {
            doomed.append(c.listLogic().itemAtRow(row).value(keys::kField1).toString());
            // Select without a clear flag adds to the selection, where selectRow would replace it.
            table->selectionModel()->select(table->model()->index(row, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        // Pins the sort order that the row numbers rely on, so a changed order fails here and not
        // as a puzzling difference in the file.
        EXPECT_EQ(doomed, (QStringList{"alpha", "charlie", "foxtrot"}));
        alerts->answers = {-1}; // "Yes"
        kv::test::triggerMenuItem(c.mainWindow(), "kDeleteRecordMenuItem");
        for (const QString& title : doomed)
            expected.remove(title);
        EXPECT_EQ(recordsOnDisk(user), expected);
        EXPECT_EQ(launch.rows(), 5);
        EXPECT_TRUE(table->selectionModel()->selectedRows().isEmpty()); // row 0 had none above it
    }
    // Read once more after quitting, because the work done on the way out must not bring back or
    // drop a record.
    launch.quit();
    EXPECT_EQ(recordsOnDisk(user), expected);
}

// A refused store keeps the editor open; the edit is not lost.
TEST_F(RecordCommands, RefusedAttachmentKeepsTheEditorOpen) {
    RealUser user;
    Launch launch(user);
    ASSERT_TRUE(launchUnlocked(launch, kPassword));
    const QString gone = user.root.filePath("gone.txt");
    {
        QFile f(gone);
        // The inner block closes the file, so its content is written out before the editor is
        // pointed at it.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("secret");
    }
    MVDetailsWindowController::Services services;
    // Takes the place of the file dialog. It has to be installed before the editor is opened,
    // since the step calls attachdetachFile straight away.
    services.chooseAttachment = [&](QWidget*) { return gone; };
    launch.controller->records().setEditorServices(services);
    bool stillOpen = false;
    ModalDriver driver;
    driver.then(inEditor([&](MVDetailsWindowController& e) {
        e.valueCell(1)->setText("hotel");
        // The file still exists at this point, so attaching succeeds and the failure comes only
        // when doOK stores the record.
        e.attachdetachFile();
        QFile::remove(gone); // the file goes before the record is stored
        e.doOK();
        // Visibility alone would not show that the edit survived, so the typed title is checked
        // with it.
        stillOpen = e.isVisible() && e.valueCell(1)->text() == "hotel";
        // Set after doOK, whose refusal alert comes first, so that this answer belongs to the
        // discard question.
        alerts->answers = {0}; // discard what was typed
        e.doCancel();
    }));
    kv::test::triggerMenuItem(launch.controller->mainWindow(), "kAddRecordMenuItem");
    EXPECT_TRUE(driver.finished());
    EXPECT_TRUE(stillOpen);
    // Exactly the refusal and the discard question. The assertion also guards first() and last(),
    // which must not be called on an empty list.
    ASSERT_EQ(alerts->messages.size(), 2);
    EXPECT_TRUE(alerts->messages.first().startsWith("The record could not be saved: Its attachment could not be stored."))
        << alerts->messages.first().toStdString();
    EXPECT_EQ(alerts->messages.last(), "Discard the changes to \"hotel\"?");
    EXPECT_FALSE(recordsOnDisk(user).contains("hotel"));
}

// Web Login in the record editor fills the page with the record as the file
// holds it: a login shown as saved goes at once and the editor stays; a new
// record, or a login changed in the editor, is saved first (as OK saves it,
// the editor closing) and then goes.
TEST_F(RecordCommands, EditorsWebLoginSavesAnUnsavedLoginFirst) {
    // A null field is left as the editor opened it. The second case changes only Field 2, so its
    // record is still titled alpha; the third types everything because it starts from an empty
    // record.
    const struct {
        const char* label;
        const char* command;
        const char* field1; // typed (none: as opened)
        const char* field2;
        const char* field4;
        bool staysOpen;
    } cases[] = {
        {"a saved login", "kEditRecordMenuItem", nullptr, nullptr, nullptr, true},
        {"a changed login", "kEditRecordMenuItem", nullptr, "alpha-typed", nullptr, false},
        {"a new record", "kAddRecordMenuItem", "golf", "golf-user", "https://golf.example/login", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case gets a user of its own, so a login saved in one round cannot satisfy the
        // checks of the next.
        RealUser user;
        {
            // This service must be gone before the launch below: while another one holds the
            // record file, the application opens it read-only and could not save.
            OwnService own(user);
            ASSERT_TRUE(own.service.decryptWrapperWithPassword(kPassword));
            for (int i = 0; i < own.service.mItems().size(); ++i) {
                QVariantMap item = own.service.mItems().at(i).toMap();
                if (item.value(keys::kField1).toString() != "alpha")
                    continue;
                // Gives alpha a page to go to. The item is a copy, so the change counts only once
                // replaceItem has stored it; 0 means success.
                item.insert(QString(keys::kField4), "https://alpha.example/login");
                ASSERT_EQ(own.service.replaceItem(item, i), 0);
            }
        }
        Launch launch(user);
        ASSERT_TRUE(launchUnlocked(launch, kPassword));
        // What the browser's host is handed, with the record as the file held it then.
        QStringList sent;
        QMap<QString, QString> onDiskWhenSent;
        QString sentID;
        MVDetailsWindowController::Services services;
        // Reads the file at the very moment the login is handed over. A save that came after the
        // send would leave the old value, or no record at all, in onDiskWhenSent.
        services.sendWebLogin = [&](const QString& reference, bool) {
            sent.append(reference);
            onDiskWhenSent = recordsOnDisk(user);
            return kv::WebLoginSend::Sent;
        };
        launch.controller->records().setEditorServices(services);
        for (int r = 0; r < launch.rows(); ++r)
            if (launch.controller->listLogic().itemAtRow(r).value(keys::kField1).toString() == "alpha")
                launch.find<MVTableView>("mListViewTypesTable")->selectRow(r);
        // Drops alerts from the launch, so the emptiness check further down speaks only of the
        // button press.
        alerts->messages.clear();

        bool openAfterPress = true;
        ModalDriver driver;
        driver.then(inEditor([&](MVDetailsWindowController& e) {
            const auto type = [&](int field, const char* text) {
                if (!text)
                    return;
                // Goes through real key events because setText does not emit textEdited, which
                // line edits send only for user input. Selecting everything first makes the typed
                // text replace the old value instead of extending it.
                e.valueCell(field)->setFocus();
                e.valueCell(field)->selectAll();
                QTest::keyClicks(e.valueCell(field), QString::fromLatin1(text));
            };
            type(1, c.field1);
            type(2, c.field2);
            type(4, c.field4);
            QTest::mouseClick(e.button("mAutoFillButton"), Qt::LeftButton);
            openAfterPress = static_cast<QWidget&>(e).isVisible(); // the window, not the editor's run
            // Only the saved login leaves the editor open. It has to be closed here, or the menu
            // call that opened it would not return.
            if (openAfterPress) {
                alerts->answers = {0}; // typed changes are discarded, if asked
                e.doCancel();
                // An unused answer must not be left waiting for some later alert.
                alerts->answers.clear();
            }
        }));
        ASSERT_TRUE(kv::test::triggerMenuItem(launch.controller->mainWindow(), c.command));
        EXPECT_TRUE(driver.finished());
        EXPECT_EQ(openAfterPress, c.staysOpen);
        // After a save the page goes once the main window shows the saved record.
        EXPECT_TRUE(kvtest::waitFor([&] { return !sent.isEmpty(); }));
        // Neither a question nor a failure may come up on the way, whether the login was saved
        // first or went at once.
        EXPECT_TRUE(alerts->messages.isEmpty()) << alerts->messages.join(" | ").toStdString();

        // The reference sent is the record's, and the file held what the editor showed.
        const QString title = QString::fromLatin1(c.field1 ? c.field1 : "alpha");
        // For "a changed login" this gives alpha with "alpha-typed"; for "a saved login" the
        // stored "pw-alpha" is expected.
        const QString login = QString::fromLatin1(c.field2 ? c.field2 : "pw-alpha");
        OwnService own(user);
        ASSERT_TRUE(own.service.decryptWrapperWithPassword(kPassword));
        // A new record has no ID until it is saved, so the ID is looked up by title in the file
        // afterwards.
        QString id;
        for (const QVariant& v : own.service.mItems())
            if (v.toMap().value(keys::kField1).toString() == title)
                id = v.toMap().value(keys::kRecordUniqueID).toString();
        ASSERT_FALSE(id.isEmpty());
        // Comparing the whole list also proves that the login was sent just once.
        EXPECT_EQ(sent, QStringList{id});
        EXPECT_EQ(onDiskWhenSent.value(title), login);
        launch.quit();
    }
}

// The editor masks what the main window masks; the toggle beside a masked
// field shows it on purpose.
TEST_F(RecordCommands, EditorShowsMaskedFieldsMaskedWithARevealToggle) {
    RealUser user;
    Launch launch(user);
    ASSERT_TRUE(launchUnlocked(launch, kPassword));
    MVController& c = *launch.controller;
    // The preconditions: masking is on, Field 3 of a web login is masked and Field 1 is not.
    // Without them the echo modes below would prove nothing.
    ASSERT_TRUE(c.listLogic().masked());
    const QVariantMap web = launch.service.typeProperties(kWeb);
    ASSERT_NE(web.value(keys::fieldKey(3)).toMap().value(keys::kMask).toInt(), 0);
    ASSERT_EQ(web.value(keys::fieldKey(1)).toMap().value(keys::kMask).toInt(), 0);
    for (int r = 0; r < launch.rows(); ++r)
        if (c.listLogic().itemAtRow(r).value(keys::kField1).toString() == "delta")
            launch.find<MVTableView>("mListViewTypesTable")->selectRow(r);
    // Every variable starts at the opposite of what is expected, so a step that did not run fails
    // the checks instead of passing by default.
    QLineEdit::EchoMode before = QLineEdit::Normal, afterToggle = QLineEdit::Password, plain = QLineEdit::Password;
    bool toggleShown = false, plainToggleShown = true;
    QString value;
    ModalDriver driver;
    driver.then(inEditor([&](MVDetailsWindowController& e) {
        before = e.valueCell(3)->echoMode();
        // text() returns the real value whatever the echo mode; only the display is masked.
        value = e.valueCell(3)->text();
        toggleShown = e.revealButton(3)->isVisible();
        plain = e.valueCell(1)->echoMode();
        plainToggleShown = e.revealButton(1)->isVisible();
        QTest::mouseClick(e.revealButton(3), Qt::LeftButton);
        afterToggle = e.valueCell(3)->echoMode();
        e.doCancel();
    }));
    c.mainWindow()->findChild<QAction*>("kEditRecordMenuItem")->trigger();
    EXPECT_TRUE(driver.finished());
    EXPECT_EQ(before, QLineEdit::Password);
    EXPECT_EQ(value, "pw-delta");
    EXPECT_TRUE(toggleShown);
    EXPECT_EQ(afterToggle, QLineEdit::Normal);
    EXPECT_EQ(plain, QLineEdit::Normal);
    EXPECT_FALSE(plainToggleShown);
    launch.quit();
}

// A move to a type that shows a masked value in clear asks, naming the
// field; No leaves the record where it was.
TEST_F(RecordCommands, MoveThatWouldUnmaskAValueAsksFirst) {
    RealUser user;
    Launch launch(user);
    ASSERT_TRUE(launchUnlocked(launch, kPassword));
    MVController& c = *launch.controller;
    const QVariantMap cards = launch.service.typeProperties(kCards);
    // The move matters only because Field 3 is masked for web logins and shown in clear here:
    // delta's password would become readable.
    ASSERT_EQ(cards.value(keys::fieldKey(3)).toMap().value(keys::kMask).toInt(), 0) << "a field shown in clear";
    const QString label = cards.value(keys::fieldKey(3)).toMap().value(keys::kFieldName).toString();
    // The type menu lists its actions in the order of types(), so the index found here also picks
    // the menu action.
    int cardsTag = -1;
    const QVariantList types = launch.service.types();
    for (int i = 0; i < types.size(); ++i)
        if (types.at(i).toMap().value(keys::kUID).toString() == kCards)
            cardsTag = i;
    ASSERT_GE(cardsTag, 0);
    // Asks the running service, not the file, and gives an empty string when no record has the
    // title.
    auto typeOf = [&](const QString& title) {
        for (const QVariant& v : launch.service.mItems())
            if (v.toMap().value(keys::kField1).toString() == title)
                return v.toMap().value(keys::kTypeUID).toString();
        return QString();
    };
    auto select = [&](const QString& title) {
        for (int r = 0; r < launch.rows(); ++r)
            if (c.listLogic().itemAtRow(r).value(keys::kField1).toString() == title)
                launch.find<MVTableView>("mListViewTypesTable")->selectRow(r);
    };
    QMenu* typeMenu = c.menus().itemContextualMenu()->findChild<QMenu*>("mContextTypeMenu");
    ASSERT_NE(typeMenu, nullptr);
    select("delta");
    // Prepares the menu as opening it over the detail card would; the actions are triggered only
    // after that.
    c.menus().extendMenuForEvent(c.records().detailCard(), nullptr);
    alerts->answers = {1}; // "No", the default
    typeMenu->actions().at(cardsTag)->trigger();
    ASSERT_EQ(alerts->messages.size(), 1);
    EXPECT_TRUE(alerts->messages.first().contains(label)) << alerts->messages.first().toStdString();
    EXPECT_EQ(typeOf("delta"), kWeb);
    alerts->answers = {0}; // "Yes"
    // The same action again: after "No" the record is still selected and still of its old type, so
    // the question has to come a second time.
    typeMenu->actions().at(cardsTag)->trigger();
    EXPECT_EQ(typeOf("delta"), kCards);

    // A record whose masked field is empty moves unasked.
    select("foxtrot");
    // The menu was prepared while delta was selected, yet the action applies to the record
    // selected now.
    typeMenu->actions().at(cardsTag)->trigger();
    // Still the two questions about delta.
    EXPECT_EQ(alerts->messages.size(), 2);
    EXPECT_EQ(typeOf("foxtrot"), kCards);

    // Dropped on the type in the column view: the same question; No keeps it.
    kvtest::showMode(c, 0);
    auto* typesTable = launch.find<QTableView>("mColumnViewTypesTable");
    auto* records = launch.find<QTableView>("mColumnViewDescriptionTable");
    ASSERT_TRUE(typesTable && records);
    // The records table lists what the selected types row covers, and row 0 covers alpha. The
    // search for the target type starts at row 1, since row 0 is not a type to drop on.
    typesTable->selectionModel()->select(typesTable->model()->index(0, 0),
                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    int alphaRow = -1, cardsRow = -1;
    for (int r = 0; r < records->model()->rowCount(); ++r)
        if (records->model()->index(r, 0).data().toString() == "alpha")
            alphaRow = r;
    // Compares only the start of the label, so text after the type's name does not matter.
    for (int r = 1; r < typesTable->model()->rowCount(); ++r)
        if (typesTable->model()->index(r, 0).data().toString().startsWith(launch.service.typeNameWithUID(kCards)))
            cardsRow = r;
    ASSERT_GE(alphaRow, 0);
    ASSERT_GT(cardsRow, 0);
    // mimeData hands ownership to the caller.
    std::unique_ptr<QMimeData> dragged(records->model()->mimeData({records->model()->index(alphaRow, 0)}));
    // Hovering is accepted even though the move needs consent: the question belongs to the drop.
    EXPECT_TRUE(dragOver(typesTable, typesTable->model()->index(cardsRow, 0), dragged.get()));
    alerts->answers = {1}; // "No"
    // Row -1 with a valid parent is Qt's way of saying "onto this item" and not between two rows.
    // False reports that nothing was moved.
    EXPECT_FALSE(
        typesTable->model()->dropMimeData(dragged.get(), Qt::MoveAction, -1, 0, typesTable->model()->index(cardsRow, 0)));
    ASSERT_EQ(alerts->messages.size(), 3);
    EXPECT_TRUE(alerts->messages.last().contains(label));
    EXPECT_EQ(typeOf("alpha"), kWeb);
    launch.quit();
}

// Opened read-only (another Kevrolin holds the file): the editing commands
// are off and the title says why; a refused move says why.
TEST_F(RecordCommands, ReadOnlyRecordFileDisablesEditingAndSaysWhy) {
    RealUser user;
    // Declared before the launch so that it opens the file first, and destroyed after it, so the
    // file stays held for the whole test.
    OwnService holder(user); // another Kevrolin, holding the record file for writing
    Launch launch(user);
    ASSERT_TRUE(launch.service.isReadOnly());
    ASSERT_TRUE(launchUnlocked(launch, kPassword));
    MVController& c = *launch.controller;
    // With a row selected, the disabled commands below cannot be explained by an empty selection.
    launch.find<MVTableView>("mListViewTypesTable")->selectRow(0);
    c.validateUIControls();
    EXPECT_TRUE(c.mainWindow()->windowTitle().contains("read-only")) << c.mainWindow()->windowTitle().toStdString();
    for (const char* name : {"kAddRecordMenuItem", "kEditRecordMenuItem", "kDuplicateRecordMenuItem",
                             "kDeleteRecordMenuItem", "kAttachmentMenuItemTag", "kImportKVXMenuItemTag",
                             "kImportKeychainMenuItemTag", "kRestoreMenuItemTag"}) {
        SCOPED_TRACE(name);
        QAction* a = c.mainWindow()->findChild<QAction*>(name);
        ASSERT_NE(a, nullptr);
        EXPECT_FALSE(a->isEnabled());
    }
    EXPECT_FALSE(launch.find<QToolButton>("mRecordAddButton")->isEnabled());
    // Copying still works.
    kvtest::triggerEditMenuItem(c, kvtest::kEditCopyField1);
    EXPECT_FALSE(QGuiApplication::clipboard()->text().isEmpty());

    // A drop the service refuses says why.
    kvtest::showMode(c, 0);
    auto* types = launch.find<QTableView>("mColumnViewTypesTable");
    auto* records = launch.find<QTableView>("mColumnViewDescriptionTable");
    ASSERT_TRUE(types && records);
    types->selectionModel()->select(types->model()->index(0, 0),
                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    ASSERT_GT(records->model()->rowCount(), 0);
    std::unique_ptr<QMimeData> dragged(records->model()->mimeData({records->model()->index(0, 0)}));
    ASSERT_TRUE(dragged);
    // Stays -1 unless the type is found; row 0 is skipped, so a usable target is greater than 0.
    int target = -1;
    for (int r = 1; r < types->model()->rowCount() && target < 0; ++r)
        if (types->model()->index(r, 0).data().toString().startsWith(launch.service.typeNameWithUID(kCards)))
            target = r;
    ASSERT_GT(target, 0);
    // The cursor refuses it while it is dragged, and the reason shows beside it.
    QToolTip::hideText();
    EXPECT_FALSE(dragOver(types, types->model()->index(target, 0), dragged.get()));
    ASSERT_TRUE(waitFor([] { return QToolTip::isVisible(); }));
    EXPECT_TRUE(QToolTip::text().contains("Another Kevrolin")) << QToolTip::text().toStdString();
    // The model has to refuse by itself as well, since this call bypasses the check made while
    // hovering.
    EXPECT_FALSE(types->model()->dropMimeData(dragged.get(), Qt::MoveAction, -1, 0, types->model()->index(target, 0)));

    // So does the tree.
    kvtest::showMode(c, 2);
    auto* tree = launch.find<QTreeView>("mTreeViewOutlineView");
    ASSERT_NE(tree, nullptr);
    // In the tree the search begins at row 0, which can itself be a type, so 0 is a valid result
    // here.
    int cardsRow = -1;
    for (int r = 0; r < tree->model()->rowCount() && cardsRow < 0; ++r)
        if (tree->model()->index(r, 0).data().toString().startsWith(launch.service.typeNameWithUID(kCards)))
            cardsRow = r;
    ASSERT_GE(cardsRow, 0);
    QToolTip::hideText();
    EXPECT_FALSE(dragOver(tree, tree->model()->index(cardsRow, 0), dragged.get()));
    ASSERT_TRUE(waitFor([] { return QToolTip::isVisible(); }));
    EXPECT_TRUE(QToolTip::text().contains("Another Kevrolin"));
    launch.quit();
}

// Deleting a custom icon in the grid of a record being edited quits through
// the application's ordinary quit: the alert says so, the unsaved edit is
// asked about and stored before the quit work begins. Everything up to the
// end of the event loop is the application's own path, with real alerts
// answered by clicks; only the file manager, another program, is recorded.
TEST_F(RecordCommands, IconDeleteQuitStoresTheEditedRecordFirst) {
    RealUser user;
    Launch launch(user);
    ASSERT_TRUE(launchUnlocked(launch, kPassword));
    MVController& c = *launch.controller;
    // From here on alerts are real message boxes, so the recorded answers no longer apply; the
    // steps below click the buttons and collect the texts.
    setAlertPresenter(std::make_shared<MessageBoxAlertPresenter>());
    const QString icons = launch.service.customIconsFolder();
    ASSERT_TRUE(QDir().mkpath(icons));
    QImage image(48, 48, QImage::Format_ARGB32);
    image.fill(Qt::darkCyan);
    // The file name carries the icon's number, which the grid is asked for later. It has to exist
    // before the icon panel is opened.
    ASSERT_TRUE(image.save(icons + "/1000.png"));
    QStringList revealed;
    MVDetailsWindowController::Services services;
    services.revealFile = [&](const QString& path) { revealed.append(path); };
    c.records().setEditorServices(services);

    QStringList alertTexts;
    // Makes a step that presses the button with the given label. The label is captured by value
    // because the step outlives this call, while the texts go into the shared list.
    const auto answer = [&](const QString& button) {
        return [&alertTexts, button](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (!box || !box->isVisible())
                return false;
            alertTexts.append(box->text());
            // Finding the button by its visible text also checks the wording the user would see.
            for (QAbstractButton* b : box->buttons())
                if (b->text() == button) {
                    QTest::mouseClick(b, Qt::LeftButton);
                    return true;
                }
            ADD_FAILURE() << "no button " << button.toStdString() << " on " << box->text().toStdString();
            // Closes the box even when the button is missing, so the test ends with a failure and
            // does not hang on an open alert.
            box->reject();
            return true;
        };
    };
    bool deleteEnabled = false;
    ModalDriver driver;
    driver.then(inEditor([](MVDetailsWindowController& e) {
                    QLineEdit* name = e.valueCell(2);
                    name->setFocus();
                    // Ctrl+A selects the old value, so the typing replaces it.
                    QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
                    QTest::keyClicks(name, "changed before quit");
                    // Opens the icon panel, which the handler registered under its name takes
                    // over; this step does not close the editor itself.
                    QTest::mouseClick(e.iconButton(), Qt::LeftButton);
                }),
                "the record editor");
    driver.on("mIconSelectionPanel", [&](QWidget* panel) {
        auto* grid = panel->findChild<MVImageMatrix*>();
        auto* remove = panel->findChild<QPushButton*>("mDeleteIconButton");
        // -1 stands for both a missing grid and an icon that is not in it.
        const int position = grid ? grid->positionOfIcon(1000) : -1;
        if (position < 0 || !remove) {
            ADD_FAILURE() << "the custom icon is not in the grid";
            static_cast<QDialog*>(panel)->reject();
            return;
        }
        // Turns a position into the centre of its cell: the remainder is the column, the quotient
        // the row. Position kColumns + 1 is column 1 of row 1, so the click lands one and a half
        // cell sides from the left and from the top.
        const QPoint cell(
            (position % MVImageMatrix::kColumns) * MVImageMatrix::kCellSide + MVImageMatrix::kCellSide / 2,
            (position / MVImageMatrix::kColumns) * MVImageMatrix::kCellSide + MVImageMatrix::kCellSide / 2);
        QTest::mouseClick(grid, Qt::LeftButton, {}, cell);
        // Read between the two clicks: selecting the icon is what enables the button, a disabled
        // button would ignore the click, and the second click already starts the quit.
        deleteEnabled = remove->isEnabled();
        QTest::mouseClick(remove, Qt::LeftButton);
    });
    // The order of these two steps is part of the test: the user agrees to the quit first and is
    // asked about the unsaved record second.
    driver.then(answer("Yes"), "the alert that Kevrolin will quit");
    driver.then(answer("Save"), "the question about the unsaved record");

    // What the file holds when the loop ends, before the quit work saves.
    QString onDiskWhenQuitting;
    // aboutToQuit is emitted as the event loop ends. Reading the file then tells a save made
    // through the editor from one made by the later quit work.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &c,
                     [&] { onDiskWhenQuitting = recordsOnDisk(user).value("alpha"); });
    // Bounds the wait, so a quit that does not come is reported as a failure.
    QuitDeadline deadline(90000);
    MVTableView* table = launch.find<MVTableView>("mListViewTypesTable");
    // Queued so that the clicks happen inside the loop that runUntilQuit starts, because the quit
    // being tested has to end that very loop.
    QMetaObject::invokeMethod(
        qApp,
        [&] {
            for (int r = 0; r < launch.rows(); ++r)
                if (c.listLogic().itemAtRow(r).value(keys::kField1).toString() == "alpha") {
                    const QRect row = table->visualRect(table->model()->index(r, 1));
                    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, row.center());
                    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, row.center());
                    return;
                }
            ADD_FAILURE() << "no row alpha";
            // Ends the loop at once with a failing code; otherwise the test would sit until the
            // deadline.
            QApplication::exit(1);
        },
        Qt::QueuedConnection);
    const int code = runUntilQuit(c);
    deadline.stop();
    EXPECT_FALSE(deadline.timedOut) << "the application did not quit";
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(driver.finished());
    EXPECT_TRUE(deleteEnabled);
    EXPECT_FALSE(c.mainWindow()->isVisible());
    ASSERT_EQ(alertTexts.size(), 2) << alertTexts.join("|").toStdString();
    EXPECT_TRUE(alertTexts.at(0).contains("Kevrolin will quit")) << alertTexts.at(0).toStdString();
    EXPECT_TRUE(alertTexts.at(1).contains("unsaved changes")) << alertTexts.at(1).toStdString();
    EXPECT_EQ(revealed, QStringList{icons + "/1000.png"});
    EXPECT_EQ(onDiskWhenQuitting, "changed before quit");
    // Read again after the quit work, which must not overwrite the saved edit.
    EXPECT_EQ(recordsOnDisk(user).value("alpha"), "changed before quit");
}

// Run by the full-disk launcher with the home folder on a small file system of its own.
TEST_F(RecordCommands, AnAddOnAFullDiskThenARetryStoresOneCopy) {
    const QByteArray mounted = qgetenv("KV_FULL_DISK_DIR");
    if (mounted.isEmpty())
        GTEST_SKIP() << "needs a small file system of its own: run by the full_disk test (tests/app/full-disk.sh)";
    RealUser user;
    // Must hold before the filler is written: in any other place the loop below would fill the
    // machine's own disk.
    ASSERT_TRUE(user.root.path().startsWith(QFile::decodeName(mounted)));
    Launch launch(user);
    ASSERT_TRUE(launchUnlocked(launch, kPassword));
    // Counts by hand because recordsOnDisk keeps one entry per title and would hide a second copy.
    const auto copies = [](const QVariantList& items) {
        int n = 0;
        for (const QVariant& v : items)
            n += v.toMap().value(keys::kField1).toString() == "hotel";
        return n;
    };
    // Everything the file system has left goes to one file.
    const QString filler = user.root.filePath("filler");
    {
        QFile f(filler);
        // Unbuffered, so a full disk shows in the result of write(). A buffered write would report
        // success and fail only at the flush.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'x');
        // Stops at the first short or failed write. A short one may still take the last bytes,
        // fewer than 4096, which leaves less room than a whole block.
        while (f.write(block) == block.size()) {
        }
    }
    bool refused = false, stored = false;
    ModalDriver driver;
    driver.then(inEditor([&](MVDetailsWindowController& e) {
        QTest::keyClicks(e.valueCell(1), "hotel");
        e.doOK();
        // Must be read before the retry, which closes the editor when it succeeds.
        refused = e.isVisible();
        QFile::remove(filler); // room again: the user tries once more
        e.doOK();
        // One message is the first failure alone; a failed retry would make it two.
        stored = alerts->messages.size() == 1; // no second failure: the editor closes
        if (!stored)
            e.doCancel();
    }));
    kv::test::triggerMenuItem(launch.controller->mainWindow(), "kAddRecordMenuItem");
    EXPECT_TRUE(driver.finished());
    EXPECT_TRUE(refused) << "the editor stays open after the failed save";
    EXPECT_TRUE(stored) << alerts->messages.join("|").toStdString();
    ASSERT_FALSE(alerts->messages.isEmpty());
    EXPECT_TRUE(alerts->messages.first().contains("The disk is full.")) << alerts->messages.first().toStdString();
    // Checked in memory as well as on disk: had the failed add left its record in the service's
    // list, the retry would have made a second one.
    EXPECT_EQ(copies(launch.service.mItems()), 1);
    OwnService own(user);
    KevrolinDataBaseWrapper& reader = own.service;
    ASSERT_TRUE(reader.decryptWrapperWithPassword(kPassword));
    EXPECT_EQ(copies(reader.mItems()), 1) << "one copy in the file";
    // The six original records and one hotel.
    EXPECT_EQ(reader.mItems().size(), 7);
}
