// The record commands through the real objects: the main window, the record
// editor and the service over a real record file, which is read back from
// disk after every step.
#include "RealApp.h"

#include "app/MVTableView.h"
#include "panels/MVDetailsWindowController.h"
#include "service/ServiceInterfaces.h"

#include <QAction>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace kv;
using namespace kvtest;

namespace {

const QString kWeb = kWebLogins;

struct RecordedLog : EventLogSink {
    QStringList entries;
    void addLogEvent(const QString& event, const QString& description, const QString&, const QString&) override {
        entries.append(event + ": " + description);
    }
};

// The records of the file on disk, read by a service of its own: Field 1 -> Field 2.
QMap<QString, QString> recordsOnDisk(const RealUser& user) {
    auto defaults = user.makeDefaults();
    KevrolinDataBaseWrapper service(defaults.get());
    service.setNoticePoster([](const QString&) {});
    service.init();
    EXPECT_TRUE(service.decryptWrapperWithPassword(kPassword));
    QMap<QString, QString> records;
    for (const QVariant& v : service.mItems()) {
        const QVariantMap item = v.toMap();
        records.insert(item.value(keys::kField1).toString(), item.value(keys::kField2).toString());
    }
    return records;
}

// A step that fills the editor and presses one of its buttons.
ModalDriver::Step inEditor(std::function<void(MVDetailsWindowController&)> act) {
    return [act](QWidget* modal) {
        auto* editor = qobject_cast<MVDetailsWindowController*>(modal);
        if (!editor || !editor->isVisible())
            return false;
        act(*editor);
        return true;
    };
}

using RecordCommands = RealAppTest;

} // namespace

TEST_F(RecordCommands, AddEditDuplicateDeleteReachTheFile) {
    RealUser user;
    Launch launch(user);
    RecordedLog log;
    launch.controller->setEventLog(&log);
    ModalDriver unlock;
    unlock.then(typePassword(kPassword));
    ASSERT_TRUE(launch.controller->applicationDidFinishLaunching());
    MVController& c = *launch.controller;
    MVTableView* table = launch.find<MVTableView>("mListViewTypesTable");
    auto action = [&](const char* name) { return launch.controller->mainWindow()->findChild<QAction*>(name); };
    auto selectTitle = [&](const QString& title) {
        for (int r = 0; r < launch.rows(); ++r)
            if (c.listLogic().itemAtRow(r).value(keys::kField1).toString() == title) {
                table->selectRow(r);
                return;
            }
        ADD_FAILURE() << "no row " << title.toStdString();
    };
    QMap<QString, QString> expected = recordsOnDisk(user);
    ASSERT_EQ(expected.size(), 6);
    EXPECT_TRUE(action("kAddRecordMenuItem")->isEnabled());
    EXPECT_FALSE(action("kEditRecordMenuItem")->isEnabled());
    EXPECT_TRUE(launch.find<QToolButton>("mRecordAddButton")->isEnabled());

    // Add, cancelled: nothing stored, nothing logged.
    {
        ModalDriver driver;
        driver.then(inEditor([](MVDetailsWindowController& e) { e.doCancel(); }));
        c.addItemsToDetail();
        EXPECT_TRUE(driver.finished());
        EXPECT_EQ(recordsOnDisk(user), expected);
        EXPECT_FALSE(log.entries.join('\n').contains("Add Record"));
    }
    // Add a web login (no type chosen: Web Logins).
    {
        QString typeShown;
        ModalDriver driver;
        driver.then(inEditor([&](MVDetailsWindowController& e) {
            typeShown = e.typesPopup()->currentText();
            e.valueCell(1)->setText("golf");
            e.valueCell(2)->setText("golf-user");
            e.doOK();
        }));
        c.addItemsToDetail();
        EXPECT_TRUE(driver.finished());
        EXPECT_EQ(typeShown, launch.service.typeNameWithUID(kWeb));
        expected.insert("golf", "golf-user");
        EXPECT_EQ(recordsOnDisk(user), expected);
        EXPECT_TRUE(log.entries.contains("Add Record: golf"));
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
        const QRect cell = table->visualRect(table->model()->index(table->currentIndex().row(), 3));
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
        for (int i = 0; i < 500 && !opened; ++i)
            QTest::qWait(10);
        EXPECT_TRUE(opened);
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, QPoint(5, table->viewport()->height() - 5));
        QTest::qWait(20); // below the rows: nothing opens
        EXPECT_TRUE(driver.finished());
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
        c.editItemDoubleAction(false);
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
            proposed = e.valueCell(1)->text();
            e.doOK();
        }));
        c.duplicateItem();
        EXPECT_TRUE(driver.finished());
        EXPECT_EQ(proposed, "golf Copy");
        expected.insert("golf Copy", "golf-changed");
        EXPECT_EQ(recordsOnDisk(user), expected);
        EXPECT_TRUE(log.entries.contains("Duplicate Record: golf Copy"));
    }
    // Delete from the editor asks first; "No" keeps the record.
    {
        selectTitle("golf Copy");
        alerts->answers = {1};
        ModalDriver driver;
        driver.then(inEditor([](MVDetailsWindowController& e) { e.button("mDeleteButton")->click(); }));
        c.editItemDoubleAction(false);
        EXPECT_TRUE(driver.finished());
        EXPECT_EQ(alerts->messages.last(), "Are you realy sure you want to delete the selected item(s)?");
        EXPECT_EQ(recordsOnDisk(user), expected);
    }
    // Delete rows 0, 2 and 5 of the list: exactly those three records.
    {
        ASSERT_EQ(launch.rows(), 8);
        QStringList doomed;
        table->clearSelection();
        for (int row : {0, 2, 5}) {
            doomed.append(c.listLogic().itemAtRow(row).value(keys::kField1).toString());
            table->selectionModel()->select(table->model()->index(row, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        EXPECT_EQ(doomed, (QStringList{"alpha", "charlie", "foxtrot"}));
        alerts->answers = {-1}; // "Yes"
        c.deleteSelected();
        for (const QString& title : doomed)
            expected.remove(title);
        EXPECT_EQ(recordsOnDisk(user), expected);
        EXPECT_EQ(launch.rows(), 5);
        EXPECT_TRUE(table->selectionModel()->selectedRows().isEmpty()); // row 0 had none above it
    }
    launch.quit();
    EXPECT_EQ(recordsOnDisk(user), expected);
}

// A refused store keeps the editor open; the edit is not lost.
TEST_F(RecordCommands, RefusedAttachmentKeepsTheEditorOpen) {
    RealUser user;
    Launch launch(user);
    ModalDriver unlock;
    unlock.then(typePassword(kPassword));
    ASSERT_TRUE(launch.controller->applicationDidFinishLaunching());
    const QString gone = user.root.filePath("gone.txt");
    {
        QFile f(gone);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("secret");
    }
    MVDetailsWindowController::Services services;
    services.chooseAttachment = [&](QWidget*) { return gone; };
    launch.controller->setEditorServices(services);
    bool stillOpen = false;
    ModalDriver driver;
    driver.then(inEditor([&](MVDetailsWindowController& e) {
        e.valueCell(1)->setText("hotel");
        e.attachdetachFile();
        QFile::remove(gone); // the file goes before the record is stored
        e.doOK();
        stillOpen = e.isVisible() && e.valueCell(1)->text() == "hotel";
        e.doCancel();
    }));
    launch.controller->addItemsToDetail();
    EXPECT_TRUE(driver.finished());
    EXPECT_TRUE(stillOpen);
    ASSERT_FALSE(alerts->messages.isEmpty());
    EXPECT_TRUE(alerts->messages.last().startsWith("The record could not be saved: Its attachment could not be stored."));
    EXPECT_FALSE(recordsOnDisk(user).contains("hotel"));
}

TEST_F(RecordCommands, WebLoginGoesToTheBrowserHostOrOpensThePageWithAHint) {
    RealUser user;
    struct Sent {
        QString url, userName, password;
        bool autoSubmit = false;
    };
    QList<Sent> sent;
    bool hostPresent = true;
    ControllerHooks hooks;
    hooks.sendWebLogin = [&](const QString& url, const QString& userName, QString& password, bool autoSubmit) {
        if (!hostPresent)
            return false;
        sent.append({url, userName, password, autoSubmit});
        password.clear();
        return true;
    };
    Launch launch(user, std::move(hooks));
    QList<QUrl> opened;
    QStringList alerts;
    MVDetailsWindowController::Services services;
    services.openUrl = [&](const QUrl& url) { return opened.append(url), true; };
    services.alert = [&](const QString&, const QString& message, const QString&, const QString&, const QString&) {
        alerts.append(message);
        return 1;
    };
    launch.controller->setEditorServices(services);
    ModalDriver unlock;
    unlock.then(typePassword(kPassword));
    ASSERT_TRUE(launch.controller->applicationDidFinishLaunching());
    MVController& c = *launch.controller;
    MVTableView* table = launch.find<MVTableView>("mListViewTypesTable");
    QAction* webLogin = c.mainWindow()->findChild<QAction*>("kWebLoginMenuItem");
    ASSERT_TRUE(webLogin);
    const auto select = [&](const QString& title) {
        for (int r = 0; r < launch.rows(); ++r)
            if (c.listLogic().itemAtRow(r).value(keys::kField1).toString() == title)
                table->selectRow(r);
    };
    const auto setAddress = [&](const QString& title, const QString& url) {
        for (int i = 0; i < launch.service.mItems().size(); ++i) {
            QVariantMap item = launch.service.mItems()[i].toMap();
            if (item.value(keys::kField1).toString() == title) {
                item.insert(keys::kField4, url);
                ASSERT_EQ(launch.service.replaceItem(item, i), 0);
            }
        }
    };

    select("charlie");
    EXPECT_FALSE(webLogin->isEnabled()); // not a web login
    setAddress("alpha", "  www.alpha.example/login");
    setAddress("bravo", "javascript:alert(1)");
    select("alpha");
    ASSERT_TRUE(webLogin->isEnabled());
    webLogin->trigger();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].url, "http://www.alpha.example/login");
    EXPECT_EQ(sent[0].userName, "pw-alpha");
    EXPECT_EQ(sent[0].password, "pw-alpha");
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(alerts.isEmpty());

    // Without the extension the page is opened and the user told why nothing was filled.
    hostPresent = false;
    webLogin->trigger();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].toString(), "http://www.alpha.example/login");
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts[0].contains("needs the Kevrolin extension"));

    // Only http and https are opened, whoever fills them.
    hostPresent = true;
    select("bravo");
    webLogin->trigger();
    EXPECT_EQ(sent.size(), 1);
    EXPECT_EQ(opened.size(), 1);
    EXPECT_TRUE(alerts.last().contains("http:// or https://"));
    launch.quit();
}

// Run by the full-disk launcher with the home folder on a small file system of its own.
TEST_F(RecordCommands, AnAddOnAFullDiskThenARetryStoresOneCopy) {
    const QByteArray mounted = qgetenv("KV_FULL_DISK_DIR");
    if (mounted.isEmpty())
        GTEST_SKIP() << "needs a small file system of its own: run by the full_disk test (tests/app/full-disk.sh)";
    RealUser user;
    ASSERT_TRUE(user.root.path().startsWith(QFile::decodeName(mounted)));
    Launch launch(user);
    ModalDriver unlock;
    unlock.then(typePassword(kPassword));
    ASSERT_TRUE(launch.controller->applicationDidFinishLaunching());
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
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'x');
        while (f.write(block) == block.size()) {
        }
    }
    bool refused = false, stored = false;
    ModalDriver driver;
    driver.then(inEditor([&](MVDetailsWindowController& e) {
        QTest::keyClicks(e.valueCell(1), "hotel");
        e.doOK();
        refused = e.isVisible();
        QFile::remove(filler); // room again: the user tries once more
        e.doOK();
        stored = alerts->messages.size() == 1; // no second failure: the editor closes
        if (!stored)
            e.doCancel();
    }));
    launch.controller->addItemsToDetail();
    EXPECT_TRUE(driver.finished());
    EXPECT_TRUE(refused) << "the editor stays open after the failed save";
    EXPECT_TRUE(stored) << alerts->messages.join("|").toStdString();
    ASSERT_FALSE(alerts->messages.isEmpty());
    EXPECT_TRUE(alerts->messages.first().contains("The disk is full.")) << alerts->messages.first().toStdString();
    EXPECT_EQ(copies(launch.service.mItems()), 1);
    auto defaults = user.makeDefaults();
    KevrolinDataBaseWrapper reader(defaults.get());
    reader.setNoticePoster([](const QString&) {});
    reader.init();
    ASSERT_TRUE(reader.decryptWrapperWithPassword(kPassword));
    EXPECT_EQ(copies(reader.mItems()), 1) << "one copy in the file";
    EXPECT_EQ(reader.mItems().size(), 7);
}
