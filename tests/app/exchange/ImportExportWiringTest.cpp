// The import, export, backup and restore commands through the real
// controller and service on real record files, with the file dialogs
// answered by a fake and the sheets answered inside their own loops.
#include "app/exchange/ImportExportSupport.h"
#include "app/MVController.h"
#include "app/lock/LockController.h"
#include "app/exchange/MVDedupePanel.h"
#include "app/MVRunAlertPanel.h"
#include "app/views/MVTableView.h"
#include "app/views/RecordListModel.h"
#include "app/views/ServiceListSource.h"
#include "app/exchange/ExchangeController.h"
#include "panels/exchange/MVExchangePasswordPanels.h"
#include "panels/exchange/MVExportOptionsSheet.h"
#include "panels/exchange/MVImportedItemsPanel.h"
#include "panels/exchange/MVKeychainImportPanel.h"
#include "panels/lock/MVMissingRecordFilePanel.h"
#include "platform/DictionaryKeys.h"
#include "platform/SecretSource.h"
#include "platform/SleepWakeMonitor.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "service/MVIndexSet.h"
#include "service/MVUserDefaults.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>

#include "app/AppTestSupport.h"
#include "support/MenuCommand.h"
#include "support/ModalDriver.h"
#include "support/PermissionOverride.h"
#include "support/Pictures.h"

using namespace kv;
using kvtest::app;
using kv::test::ModalDriver;

namespace {

// Drives import, export, backup and restore from the menu command to the saved record file.
// SetUp() writes three records and a set of export files with one service, then launch() builds a
// fresh service and controller on those files with fake dialogs, secrets and alerts. Since the
// commands open modal sheets and return after these have closed, a test queues dialog paths, alert
// answers and ModalDriver steps first and triggers the command last. Results are read from the
// controller and service in memory and again from disk through separate services, which shows what
// was really saved.
const QString kWeb = QStringLiteral("0000000000000012");
const QByteArray kAttachmentBytes = QByteArrayLiteral("the scanned passport page");

// Stands in for the message boxes: it records each message and returns a queued answer at once.
// The button captions are not recorded, so the tests note beside each answer which button it
// means; 1 is the default button and -1 the other choice in the questions asked here.
struct Alerts : AlertPresenter {
    QStringList messages;
    QList<int> answers; // taken in turn; 1 (the default button) when none is left
    int runAlert(const QString&, const QString& message, const QString&, const QString&, const QString&) override {
        messages.append(message);
        // Answers are used up in order of appearance. With {-1} queued, the first alert gets -1
        // and the following ones get 1, so an extra alert before the expected question would take
        // its answer.
        return answers.isEmpty() ? 1 : answers.takeFirst();
    }
};

// The dialogs a desktop may answer with its own, native window stand in for the user; the restore's
// is Qt's own (a package folder is chosen, not opened) and is answered in the test like any sheet.
struct FakeFileDialogs : ExchangeFileDialogs {
    QString open, save;
    // What the application proposed in the last save dialog, kept so that a test can check the
    // suggested folder and name.
    QString offeredFolder, offeredName, offeredSuffix;
    // Counts the open dialogs, which lets a test prove that a command was refused before it asked
    // for a file.
    int openAsked = 0;
    std::unique_ptr<ExchangeFileDialogs> restoreDialog;
    QString chooseFileToOpenIn(const QString& title, const QStringList& nameFilters,
                               const QString& folder) override {
        // Passes the restore's request to the dialogs made in launch(), which must therefore be
        // set before a restore starts.
        return restoreDialog->chooseFileToOpenIn(title, nameFilters, folder);
    }
    QString chooseFileToOpen(const QString&, const QStringList&) override {
        ++openAsked;
        return open;
    }
    // Returns the prepared path unchanged, without adding a suffix as a dialog might. Paths
    // without .kvx in the tests show that the application adds it itself.
    QString chooseSavePath(const QString&, const QString& folder, const QString& name, const QString& suffix,
                           const QStringList&) override {
        offeredFolder = folder;
        offeredName = name;
        offeredSuffix = suffix;
        return save;
    }
};

// Hands the preview a fixed list of secrets. The other parts of the returned contents stay empty.
struct FakeSecrets : SecretSource {
    QList<SecretItem> items;
    SecretStoreContents readUnlockedItems() override { return {items, {}, {}}; }
};

// Keeps the settings of each named user in a folder of its own under the temporary root. Two calls
// with the same name lead to the same settings, which is how savedTitles() can open the user's
// files a second time.
MVUserDefaults::Environment environment(const QString& root, const QString& name) {
    MVUserDefaults::Environment e;
    e.configHome = root + "/" + name + "-config";
    e.executablePath = root + "/bin/kevrolin";
    e.probe = std::make_shared<kvtest::NotRemovable>();
    return e;
}

// Points the data folders at root/<name>-data, so each user set stands apart.
void useDataFolder(const QString& root, const QString& name) {
    // The variable belongs to the whole process, so it has to be set before the service that
    // should use the folder is built. Tests that switch to the empty user do so near their end,
    // after their last look at the first user's files.
    qputenv("XDG_DATA_HOME", QFile::encodeName(root + "/" + name + "-data"));
}

// Sorts the names so that comparisons do not depend on record order. Repeated names are kept,
// which is how a test sees that an import added second copies.
QStringList titles(const QVariantList& items) {
    QStringList out;
    for (const QVariant& v : items)
        out << v.toMap().value(keys::kField1).toString();
    out.sort();
    return out;
}

// Types the path into the restore dialog's name field and presses Open.
ModalDriver::Step chooseInRestoreDialog(const QString& path) {
    return [path](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog || !dialog->isVisible() || dialog->objectName() != "mRestoreFileDialog")
            return false;
        // These are the object names inside Qt's own file dialog. A native desktop dialog has no
        // such children, and the step would not complete.
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        auto* buttons = dialog->findChild<QDialogButtonBox*>("buttonBox");
        if (!name || !buttons)
            return false;
        name->setText(path);
        QTest::mouseClick(buttons->button(QDialogButtonBox::Open), Qt::LeftButton);
        return true;
    };
}

// Answers one import password sheet. A wrong password brings the sheet up again, so a retry is
// written as two of these steps in a row.
ModalDriver::Step typeImportPassword(const QString& password) {
    return [password](QWidget* modal) {
        auto* panel = qobject_cast<MVImportPasswordPanel*>(modal);
        if (!panel)
            return false;
        panel->passwordField()->setText(password);
        panel->okButton()->click();
        return true;
    };
}

// Ends the password loop: after a refused password the sheet returns, and Cancel is the way out
// without a right one.
ModalDriver::Step cancelImportPassword() {
    return [](QWidget* modal) {
        auto* panel = qobject_cast<MVImportPasswordPanel*>(modal);
        if (!panel)
            return false;
        panel->cancelButton()->click();
        return true;
    };
}

// Takes the two entries separately so that a test can make them differ. A mismatch is reported and
// the sheet comes back, which needs a second step.
ModalDriver::Step typeExportPassword(const QString& password, const QString& confirmation) {
    return [password, confirmation](QWidget* modal) {
        auto* panel = qobject_cast<MVExportPasswordPanel*>(modal);
        if (!panel)
            return false;
        panel->passwordField()->setText(password);
        panel->confirmField()->setText(confirmation);
        panel->okButton()->click();
        return true;
    };
}

// Chooses what to export and accepts the sheet. The optional check runs after the row is selected
// and before OK, so it sees the options as they stand for that row.
ModalDriver::Step exportSheet(int row, std::function<void(MVExportOptionsSheet*)> check = {}) {
    return [row, check](QWidget* modal) {
        auto* sheet = qobject_cast<MVExportOptionsSheet*>(modal);
        if (!sheet)
            return false;
        sheet->selectRow(row);
        if (check)
            check(sheet);
        sheet->okButton()->click();
        return true;
    };
}

// Holds one user's files and the application running on them. Tests start with alpha, bravo with
// an attachment, and charlie, all saved without a password, and may call launch() again after
// damaging the files.
struct ImportExportWiring : ::testing::Test {
    QTemporaryDir tmp;
    QString root;
    // Shared with the global alert presenter, so the test can read messages and queue answers
    // while the application uses the same object.
    std::shared_ptr<Alerts> alerts = std::make_shared<Alerts>();
    // The order of these four matters. Members are destroyed in reverse, so the controller goes
    // before the list source, the service and the settings it was built on.
    std::unique_ptr<MVUserDefaults> defaults;
    std::unique_ptr<KevrolinDataBaseWrapper> service;
    std::unique_ptr<ServiceListSource> source;
    std::unique_ptr<MVController> controller;
    // Borrowed, like the pointer below: the exchange controller owns both fakes. launch() sets
    // them anew, and a test that installs other dialogs or another secret source must not use the
    // old pointer afterwards.
    FakeFileDialogs* dialogs = nullptr;
    FakeSecrets* secrets = nullptr;
    // Closing the imported-items sheet runs the duplicate finder: its sheet, when it comes, is
    // counted and answered with Cancel (DuplicateFinderWiring answers it itself).
    int deDupeRuns = 0;
    // When true, launch() leaves the duplicate sheet alone and the test answers it. It has to be
    // set before SetUp() runs.
    bool productDeDupe = false;
    QTimer deDupeWatch;
    // Key of the first masked field of the web type, found in SetUp(). The records keep their
    // password values there.
    QString maskedKey;

    void SetUp() override {
        // The Qt application has to exist before any widget is made, and launch() makes the main
        // window.
        app();
        root = tmp.path();
        setAlertPresenter(alerts);
        // Home and runtime folder move into the temporary root, so the application under test does
        // not touch the files of whoever runs the tests.
        qputenv("HOME", QFile::encodeName(root));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root + "/run"));
        QDir().mkpath(root + "/run");
        QDir().mkpath(root + "/files");
        useDataFolder(root, "user");
        {
            // The user's records: alpha and charlie, and bravo with an attachment.
            MVUserDefaults writerDefaults(environment(root, "user"));
            // The writer lives in a block of its own, so its service and settings are gone before
            // launch() opens the same files.
            KevrolinDataBaseWrapper writer(&writerDefaults);
            writer.setNoticePoster([](const QString&) {});
            writer.init();
            const QVariantMap web = writer.typeProperties(kWeb);
            // Takes the first field from 2 to 9 whose type definition has a mask other than 0. If
            // fields 2 and 3 have mask 0 and 4 does not, the loop stops with field 4. The type
            // decides, so the tests do not depend on a fixed field number.
            for (int f = 2; f <= 9 && maskedKey.isEmpty(); ++f)
                if (web.value(keys::fieldKey(f)).toMap().value(keys::kMask).toInt() != 0)
                    maskedKey = keys::fieldKey(f);
            ASSERT_FALSE(maskedKey.isEmpty());
            for (const char* name : {"alpha", "bravo", "charlie"}) {
                QVariantMap item{{QString(keys::kTypeUID), kWeb},
                                 {QString(keys::kCategoryUID), QStringLiteral("0000000000000001")},
                                 {QString(keys::kField1), QString::fromLatin1(name)},
                                 {maskedKey, QStringLiteral("pw-") + QString::fromLatin1(name)},
                                 {QString(keys::kField10), QStringLiteral("2024-03-01 12:00:00 +0000")}};
                writer.createNewRecord(item);
            }
            // Saved and reloaded before the attachment is added, so that bravo's index is looked
            // up in the list as the service holds it after the reload.
            ASSERT_EQ(writer.saveToDataBase(), 0);
            writer.reloadData();
            QFile scan(root + "/files/passport.pdf");
            ASSERT_TRUE(scan.open(QIODevice::WriteOnly));
            scan.write(kAttachmentBytes);
            scan.close();
            // The index is looked up by title because the service may order its records
            // differently from the order of creation.
            const int bravo = indexOf(writer.mItems(), "bravo");
            ASSERT_EQ(writer.addAttachment(scan.fileName(), bravo), 0);
            ASSERT_EQ(writer.saveToDataBase(), 0);
            // The files other tests import, written by the service itself.
            ASSERT_EQ(writer.exportAsKVXFile({}, true, root + "/files/protected.kvx", "file-pw", 1), 0);
            // This one becomes a package folder, which can carry bravo's attachment file. It has
            // no password, so the tests that import it need no password step.
            ASSERT_EQ(writer.exportAsKVXFile({}, true, root + "/files/package.kvx", QString(), 2), 0);
            ASSERT_EQ(writer.exportAsCSVFile({}, true, root + "/files/records.csv"), 0);
            writerDefaults.setValue(true, "DatabaseUpdated");
            writerDefaults.setValue(false, "Kevrolin First Run");
            writerDefaults.setValue(1, "Kevrolin selected display Mode"); // the list view
            // Writes the settings out now, since launch() reads them through an MVUserDefaults
            // object of its own.
            writerDefaults.synchronize();
        }
        launch();
    }
    // The service and controller on the user's files, as the application starts them.
    void launch() {
        // Tears down in dependency order: the controller uses the source and the service, and the
        // source's callbacks use the service. On a relaunch this also ends the old application
        // before the new one opens the files.
        controller.reset();
        source.reset();
        service.reset();
        defaults = std::make_unique<MVUserDefaults>(environment(root, "user"));
        service = std::make_unique<KevrolinDataBaseWrapper>(defaults.get());
        service->setNoticePoster([](const QString&) {});
        service->init();
        // The callbacks fetch categories and types through the service member when they are
        // called, so the source must not outlive the service it was made with.
        source = std::make_unique<ServiceListSource>(
            service->mItems(), service->mTypes(), service->mCategories(),
            [this] { return service->categories(); }, [this] { return service->types(); });
        controller = std::make_unique<MVController>(*defaults, *service, *source,
                                                    RecordFileHooks::forService(*service));
        if (!productDeDupe)
            watchDeDupe();
        controller->lock().setSleepWakeMonitor(std::make_unique<ManualSleepWakeMonitor>());
        // The fakes go in before applicationDidFinishLaunching(), because the launch itself can
        // already ask for a restore when the record file is missing.
        auto d = std::make_unique<FakeFileDialogs>();
        dialogs = d.get();
        dialogs->restoreDialog = createExchangeFileDialogs(controller->mainWindow());
        controller->exchange().setExchangeFileDialogs(std::move(d));
        auto s = std::make_unique<FakeSecrets>();
        secrets = s.get();
        controller->exchange().setSecretSource(std::move(s));
        // A failed ASSERT here leaves launch() but not the calling test, which goes on to its own
        // checks.
        ASSERT_TRUE(controller->applicationDidFinishLaunching());
    }
    void watchDeDupe() {
        // launch() can run several times in one test. A second connection to the same timer would
        // count each duplicate sheet twice.
        if (deDupeWatch.isActive())
            return;
        deDupeWatch.setInterval(2);
        // The timer keeps firing inside the sheet's own event loop, which is what allows it to
        // close a sheet that the test code is still waiting behind.
        QObject::connect(&deDupeWatch, &QTimer::timeout, [this] {
            auto* sheet = qobject_cast<MVDedupePanel*>(QApplication::activeModalWidget());
            if (!sheet || !sheet->isVisible() || sheet->objectName() != "mDedupeItems")
                return;
            // Counted before the click. Once hidden, the sheet fails the visibility check above,
            // so a later tick does not count it again.
            ++deDupeRuns;
            sheet->noButton()->click();
        });
        deDupeWatch.start();
    }
    // The presenter is global, so the real one is put back for whatever test runs next in this
    // process.
    void TearDown() override { setAlertPresenter(std::make_shared<MessageBoxAlertPresenter>()); }

    // Returns the first match, or -1 when the title is absent. Callers that pass the result
    // straight to at() rely on the record being there.
    static int indexOf(const QVariantList& items, const QString& title) {
        for (int i = 0; i < items.size(); ++i)
            if (items.at(i).toMap().value(keys::kField1).toString() == title)
                return i;
        return -1;
    }
    // The records of the saved record file, read by a service of its own.
    QStringList savedTitles(const QString& password = QString()) {
        MVUserDefaults d(environment(root, "user"));
        KevrolinDataBaseWrapper reader(&d);
        reader.setNoticePoster([](const QString&) {});
        reader.init();
        // Without a password argument nothing is decrypted and the titles are read as they are. A
        // refused password yields a marker instead of a list, so a test can compare against it and
        // not mistake it for an empty file.
        if (!password.isEmpty() && !reader.decryptWrapperWithPassword(password))
            return {QStringLiteral("<password refused>")};
        return titles(reader.mItems());
    }
    // A backup through the File menu's command, its password typed into the sheet.
    void backUpTo(const QString& path, const QString& password) {
        dialogs->save = path;
        ModalDriver driver;
        driver.then(typeExportPassword(password, password));
        command("kBackupMenuItemTag");
        // A failed ASSERT leaves just this helper. Tests that cannot go on without the backup wrap
        // the call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(driver.finished());
    }
    // The main window's menu item of that object name, clicked as the user does.
    bool command(const char* name) { return kv::test::triggerMenuItem(controller->mainWindow(), name); }
    QByteArray recordFileBytes() { return recordFileBytesAt(service->databasePath()); }
    static QByteArray recordFileBytesAt(const QString& path) {
        QFile f(path);
        // A file that cannot be opened and an empty file both give an empty array, so tests that
        // compare before and after first check that the bytes are not empty.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Selects through the view's selection model, as a click would, replacing the earlier
    // selection. Names that are not in the list are passed over, and an empty list of names just
    // clears the selection.
    void selectRecords(const QStringList& names) {
        auto* list = controller->mainWindow()->findChild<MVTableView*>("mListViewTypesTable");
        list->clearSelection();
        for (int row = 0; row < controller->listModel().rowCount(); ++row)
            if (names.contains(controller->listLogic().itemAtRow(row).value(keys::kField1).toString()))
                list->selectionModel()->select(controller->listModel().index(row, 0),
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // The imported-items sheet that follows an import: its count line; closing it runs the finder.
    QString closeImportedItemsSheet() {
        // Lets queued events run first, since the sheet may open just after the import command has
        // returned.
        QCoreApplication::processEvents();
        MVImportedItemsPanel* sheet = controller->exchange().importedItemsPanel();
        if (!sheet->isVisible())
            return QStringLiteral("<no sheet>");
        const QString line = sheet->countLabel()->text();
        // The click runs the duplicate finder and its sheet before it returns. Steps for that
        // sheet have to be queued before this helper is called, and deDupeRuns can be read right
        // after it.
        sheet->okButton()->click();
        return line;
    }
};

TEST_F(ImportExportWiring, ImportsAProtectedKvx3AfterAWrongPassword) {
    dialogs->open = root + "/files/protected.kvx";
    ModalDriver driver;
    // The first password is refused and the sheet comes back, so the second step answers a new
    // round. finished() below proves that both rounds took place.
    driver.then(typeImportPassword("not-it")).then(typeImportPassword("file-pw"));
    command("kImportKVXMenuItemTag");
    EXPECT_TRUE(driver.finished());
    EXPECT_TRUE(alerts->messages.contains("That is not the correct password for this import file."));
    EXPECT_EQ(closeImportedItemsSheet(), "3 items were imported");
    EXPECT_EQ(deDupeRuns, 1);
    // Closing the sheet also clears the list of just imported records, so they no longer count as
    // new.
    EXPECT_TRUE(controller->exchange().importedItems().isEmpty());
    // An import adds records without merging them: three existing plus three imported give each
    // title twice. The finder's sheet was cancelled by the watch timer, so the copies remain.
    EXPECT_EQ(savedTitles(), QStringList({"alpha", "alpha", "bravo", "bravo", "charlie", "charlie"}));
    EXPECT_EQ(controller->listModel().rowCount(), 6);
}

TEST_F(ImportExportWiring, ImportsAKvx4PackageFolderWithItsAttachments) {
    dialogs->open = root + "/files/package.kvx"; // the folder: its file of the same name is read
    command("kImportKVXMenuItemTag");
    EXPECT_EQ(closeImportedItemsSheet(), "3 items were imported");
    EXPECT_EQ(savedTitles(), QStringList({"alpha", "alpha", "bravo", "bravo", "charlie", "charlie"}));
    // Both bravos carry the attachment, each with its own readable file.
    int withAttachment = 0;
    for (int i = 0; i < service->mItems().size(); ++i) {
        if (!service->itemHasAttachment(i))
            continue;
        ++withAttachment;
        // The index is part of the name, so the second bravo cannot pass by finding the file
        // written for the first.
        const QString out = root + QStringLiteral("/run/out%1").arg(i);
        ASSERT_TRUE(service->downloadAttachmentof(i, out));
        QFile f(out);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_TRUE(f.readAll().startsWith(kAttachmentBytes));
    }
    EXPECT_EQ(withAttachment, 2);
}

// The application as shipped: closing the imported-items sheet runs the duplicate finder.
struct DuplicateFinderWiring : ImportExportWiring {
    // The constructor runs before SetUp(), so launch() already sees the flag and does not start
    // the timer that would cancel the sheet.
    DuplicateFinderWiring() { productDeDupe = true; }
};

TEST_F(DuplicateFinderWiring, ImportedDuplicatesAreListedAndDeletedKeepingTheOriginals) {
    const int bravo = indexOf(service->mItems(), "bravo");
    // The imported bravo looks just like the original but has its own unique ID. Noting the
    // original's ID now is the way to tell later which of the two was deleted.
    const quint32 bravoID = service->mItems().at(bravo).toMap().value(keys::kRecordUniqueID).toUInt();
    dialogs->open = root + "/files/package.kvx"; // the same three records, bravo with its attachment
    command("kImportKVXMenuItemTag");
    ASSERT_EQ(service->mItems().size(), 6);
    QString question;
    QStringList listed;
    ModalDriver driver;
    // The handler is bound to the sheet's object name and queued before the imported-items sheet
    // is closed, because that click opens the duplicate sheet.
    driver.on("mDedupeItems", [&](QWidget* modal) {
        auto* sheet = qobject_cast<MVDedupePanel*>(modal);
        question = sheet->questionLabel()->text();
        for (int row = 0; row < sheet->listTable()->count(); ++row)
            listed << sheet->listTable()->item(row)->text();
        sheet->yesButton()->click();
    });
    EXPECT_EQ(closeImportedItemsSheet(), "3 items were imported");
    EXPECT_TRUE(driver.finished());
    EXPECT_EQ(question, "3 duplicate item(s) found. Do you want to delete these item(s)?");
    EXPECT_EQ(listed, (QStringList{"alpha", "bravo", "charlie"}));

    // The originals stay, in memory and in the saved file; so does bravo's attachment.
    EXPECT_EQ(titles(service->mItems()), (QStringList{"alpha", "bravo", "charlie"}));
    EXPECT_EQ(savedTitles(), (QStringList{"alpha", "bravo", "charlie"}));
    EXPECT_EQ(controller->listModel().rowCount(), 3);
    // The index is looked up again because deleting three records may have moved bravo.
    const int kept = indexOf(service->mItems(), "bravo");
    EXPECT_EQ(service->mItems().at(kept).toMap().value(keys::kRecordUniqueID).toUInt(), bravoID);
    const QString out = root + "/run/kept.pdf";
    ASSERT_TRUE(service->downloadAttachmentof(kept, out));
    QFile copy(out);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), kAttachmentBytes);
    // The imported copy's attachment file went with its record.
    EXPECT_EQ(QDir(QFileInfo(service->completePathToAttachment(kept)).absolutePath())
                  .entryList({"*.kva"}, QDir::Files),
              QStringList{QFileInfo(service->completePathToAttachment(kept)).fileName()});

    // Nothing left to find: the menu command says so; after another import, silence.
    QAction* finder = controller->mainWindow()->findChild<QAction*>("kDeDupeMenuItemTag");
    ASSERT_NE(finder, nullptr);
    // The signal is sent by hand to stand for the user opening the menu, the moment at which the
    // item's enabled state is brought up to date.
    Q_EMIT qobject_cast<QMenu*>(finder->parent())->aboutToShow();
    ASSERT_TRUE(finder->isEnabled());
    alerts->messages.clear();
    ASSERT_TRUE(command("kDeDupeMenuItemTag"));
    EXPECT_EQ(alerts->messages, QStringList{"No duplicate item(s) found."});
    // An import of a new record: closing its sheet runs the finder, which finds nothing and says nothing.
    alerts->messages.clear();
    // This fixture did not start the watch at launch. Starting it here makes the zero below
    // meaningful: a sheet that did appear would be cancelled and counted.
    watchDeDupe();
    secrets->items = {{"Delta", {{"username", "dan"}}, "delta-secret", true}};
    ModalDriver preview;
    preview.onType<MVKeychainImportPanel>([](MVKeychainImportPanel* panel) { panel->okButton()->click(); },
                                          "the secret store's preview");
    // The import adds Delta, which equals no other record. Together with the three kept ones there
    // is no group of two.
    ASSERT_TRUE(command("kImportKeychainMenuItemTag"));
    EXPECT_TRUE(preview.finished());
    EXPECT_EQ(closeImportedItemsSheet(), "1 items were imported");
    EXPECT_EQ(deDupeRuns, 0);
    EXPECT_TRUE(alerts->messages.isEmpty());
}

TEST_F(DuplicateFinderWiring, CancellingTheSheetDeletesNothing) {
    dialogs->open = root + "/files/package.kvx";
    command("kImportKVXMenuItemTag");
    ModalDriver driver;
    driver.on("mDedupeItems", [](QWidget* modal) { qobject_cast<MVDedupePanel*>(modal)->noButton()->click(); });
    closeImportedItemsSheet();
    EXPECT_TRUE(driver.finished());
    // Cancel leaves all six records in the saved file as well as in the list.
    EXPECT_EQ(savedTitles(), QStringList({"alpha", "alpha", "bravo", "bravo", "charlie", "charlie"}));
    EXPECT_EQ(controller->listModel().rowCount(), 6);
}

// A picture of the sheet for the documentation, checked on every run and written when KV_SCREENSHOT_DIR
// names a folder (under Xvfb with QT_QPA_PLATFORM=xcb for the documentation's look).
TEST_F(DuplicateFinderWiring, Pictures) {
    // A fixed window size keeps the picture the same from run to run, and the window has to be
    // exposed before it is drawn.
    controller->mainWindow()->resize(1000, 640);
    controller->mainWindow()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->mainWindow(), 30000));
    dialogs->open = root + "/files/protected.kvx";
    ModalDriver driver;
    driver.then(typeImportPassword("file-pw"));
    driver.on("mDedupeItems", [&](QWidget* modal) {
        kvtest::takePicture(modal, "duplicate-finder.png", {qobject_cast<MVDedupePanel*>(modal)->noButton()});
        qobject_cast<MVDedupePanel*>(modal)->noButton()->click();
    });
    command("kImportKVXMenuItemTag");
    closeImportedItemsSheet();
    EXPECT_TRUE(driver.finished());
}

TEST_F(ImportExportWiring, ImportsACsvFileAndAFailedImportSaysWhy) {
    dialogs->open = root + "/files/records.csv";
    command("kImportCSVMenuItemTag");
    EXPECT_EQ(closeImportedItemsSheet(), "3 items were imported");
    // The CSV copy brings back the same titles, so the saved file again holds each one twice.
    EXPECT_EQ(savedTitles(), QStringList({"alpha", "alpha", "bravo", "bravo", "charlie", "charlie"}));

    // A file that is not kVX: reported, nothing stored.
    alerts->messages.clear();
    dialogs->open = root + "/files/records.csv";
    command("kImportKVXMenuItemTag");
    ASSERT_EQ(alerts->messages.size(), 1);
    EXPECT_EQ(alerts->messages.first(), "The file could not be imported: The file is not a kVX file of a "
                                        "version this application reads. Choose a kVX file exported by "
                                        "Kevrolin, or the import command for the file's own kind.");
    // Gives a queued sheet the chance to open, so that the check below cannot pass merely by
    // looking too early.
    QCoreApplication::processEvents();
    EXPECT_FALSE(controller->exchange().importedItemsPanel()->isVisible());
    // Still six: three original and three from the CSV import above. The refused file added none.
    EXPECT_EQ(savedTitles().size(), 6);
}

TEST_F(ImportExportWiring, ExportedSelectionImportsIntoAnEmptyUserWithAttachments) {
    // Leaves charlie out, so the import at the end can tell an export of the selection from an
    // export of everything.
    selectRecords({"alpha", "bravo"});
    dialogs->save = root + "/files/chosen"; // the suffix is added
    ModalDriver driver;
    driver
        .then(exportSheet(MVExportOptionsSheet::kRowSelected,
                          [](MVExportOptionsSheet* sheet) {
                              // bravo has an attachment: the box is offered and ticked
                              EXPECT_TRUE(sheet->attachmentsTicked());
                          }))
        .then(typeExportPassword("exp-pw", "exp-pw2"))
        .then(typeExportPassword("exp-pw", "exp-pw"));
    command("kExportKVXTag");
    EXPECT_TRUE(driver.finished());
    EXPECT_TRUE(alerts->messages.contains("Your new password doesn't match the confirm password."));
    EXPECT_EQ(dialogs->offeredName, "Kevrolin Export");
    const QString package = root + "/files/chosen.kvx";
    ASSERT_TRUE(QFileInfo(package).isDir());
    // Of the two selected records bravo alone has an attachment, hence one file in the folder.
    EXPECT_EQ(QDir(package + "/Files").entryList(QDir::Files).size(), 1);

    // From here on new services use the empty user's data folder. The import then has no earlier
    // records to hide behind, and the titles must be exactly the two exported.
    useDataFolder(root, "empty");
    MVUserDefaults emptyDefaults(environment(root, "empty"));
    KevrolinDataBaseWrapper empty(&emptyDefaults);
    empty.setNoticePoster([](const QString&) {});
    empty.init();
    ASSERT_TRUE(empty.mItems().isEmpty());
    ASSERT_EQ(empty.importKVXFile(package + "/chosen.kvx", "exp-pw"), 0);
    EXPECT_EQ(titles(empty.mItems()), QStringList({"alpha", "bravo"}));
    const int bravo = indexOf(empty.mItems(), "bravo");
    ASSERT_TRUE(empty.itemHasAttachment(bravo));
    ASSERT_TRUE(empty.downloadAttachmentof(bravo, root + "/run/bravo.pdf"));
    QFile f(root + "/run/bravo.pdf");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().startsWith(kAttachmentBytes));
    // The masked field has to survive both the encryption of the file and the import into another
    // user.
    EXPECT_EQ(empty.mItems().at(indexOf(empty.mItems(), "alpha")).toMap().value(maskedKey).toString(), "pw-alpha");
}

TEST_F(ImportExportWiring, CsvExportWarnsFirstAndAFailureLeavesNoFile) {
    dialogs->save = root + "/files/plain.csv";
    {
        ModalDriver driver;
        driver.then(exportSheet(MVExportOptionsSheet::kRowAll, [](MVExportOptionsSheet* sheet) {
            EXPECT_FALSE(sheet->attachmentsBox()->isEnabled());
            // The warning is the question that follows, not a second text here.
            EXPECT_FALSE(sheet->findChild<QLabel*>("mPlainTextWarningLabel")->isVisible());
        }));
        // The warning's default answer declines. The export stops there, and the checks below find
        // one message and no file.
        alerts->answers = {1}; // "No" to the plain-text question
        command("kExportCSVTag");
    }
    ASSERT_EQ(alerts->messages.size(), 1);
    EXPECT_TRUE(alerts->messages.first().contains("not encrypted"));
    EXPECT_FALSE(QFileInfo::exists(root + "/files/plain.csv"));

    alerts->messages.clear();
    // The parent of this path is a regular file, so the folder cannot exist or be created,
    // whatever rights the test runs with.
    dialogs->save = root + "/files/passport.pdf/plain.csv"; // a file where the folder should be
    {
        ModalDriver driver;
        driver.then(exportSheet(MVExportOptionsSheet::kRowAll));
        alerts->answers = {-1}; // "Yes"
        command("kExportCSVTag");
    }
    // The first message is the plain-text question, now accepted, and the second reports the
    // failure.
    ASSERT_EQ(alerts->messages.size(), 2);
    EXPECT_TRUE(alerts->messages.at(1).contains("does not exist")) << alerts->messages.at(1).toStdString();
    // The file that stood in the way must still be a file afterwards, not replaced by a folder.
    EXPECT_TRUE(QFileInfo(root + "/files/passport.pdf").isFile());

    dialogs->save = root + "/files/plain.csv";
    {
        ModalDriver driver;
        driver.then(exportSheet(MVExportOptionsSheet::kRowAll));
        alerts->answers = {-1};
        command("kExportCSVTag");
    }
    QFile csv(root + "/files/plain.csv");
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    // The CSV holds the password values as readable text, which is what the question warned about.
    EXPECT_TRUE(csv.readAll().contains("pw-charlie"));
}

TEST_F(ImportExportWiring, BackupThenRestoreKeepsTheMasterPassword) {
    // The record file gets a password of its own, different from the backup's, so the end of the
    // test can tell which of the two the restored file has.
    ASSERT_EQ(service->setPassword("master-pw", QString(), false), 0);
    ASSERT_EQ(service->saveToDataBase(), 0);
    // The path has no suffix and its folder does not exist yet, so the backup has to supply both.
    dialogs->save = root + "/backups/mine";
    {
        ModalDriver driver;
        driver.then(typeExportPassword("bk-pw", "bk-pw"));
        command("kBackupMenuItemTag");
        EXPECT_TRUE(driver.finished());
    }
    const QString package = root + "/backups/mine.kvx";
    ASSERT_TRUE(QFileInfo(package + "/mine.kvx").isFile());
    ASSERT_TRUE(QFileInfo(package + "/Files").isDir());

    // charlie goes; the restore brings it back.
    ASSERT_EQ(service->removeItemsAtIndexes({indexOf(service->mItems(), "charlie")}), 0);
    ASSERT_EQ(service->saveToDataBase(), 0);
    // Confirms that charlie is really gone from the saved file before the restore, as otherwise
    // its return would prove nothing.
    ASSERT_EQ(savedTitles("master-pw"), QStringList({"alpha", "bravo"}));

    alerts->answers = {-1}; // "Yes" to the restore question
    ModalDriver driver;
    driver.then(chooseInRestoreDialog(package), "the restore dialog").then(typeImportPassword("bk-pw"));
    command("kRestoreMenuItemTag");
    EXPECT_TRUE(driver.finished());
    QCoreApplication::processEvents();
    EXPECT_FALSE(controller->exchange().importedItemsPanel()->isVisible()); // no sheet after a restore
    EXPECT_EQ(titles(service->mItems()), QStringList({"alpha", "bravo", "charlie"}));
    // Onto a record file that is open and readable, the restore brings back the records but keeps
    // the file's own password. The backup's password is refused by the line below. The tests with
    // damaged files expect the opposite.
    EXPECT_EQ(savedTitles("master-pw"), QStringList({"alpha", "bravo", "charlie"}));
    EXPECT_EQ(savedTitles("bk-pw"), QStringList({"<password refused>"}));
}

// Return on every window of Back Up, and of the kVX export, writes no file anyone can read: the question
// before a file without a password defaults to setting one. Only its other answer writes the plain file,
// and the status line says so.
TEST_F(ImportExportWiring, ReturnThroughBackupAndExportWritesNoPlainFile) {
    // The real message boxes replace the fake, because the default button itself is under test.
    // Answers queued in alerts have no effect from here on.
    setAlertPresenter(std::make_shared<MessageBoxAlertPresenter>());
    // The real dialogs replace the fake that the fixture's pointer refers to, so this test does
    // not touch that pointer afterwards.
    controller->exchange().setExchangeFileDialogs(createExchangeFileDialogs(controller->mainWindow()));
    controller->mainWindow()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->mainWindow(), 30000));
    QStringList questions;
    // Return (or another key) on the window of that class, sent where the keyboard focus is.
    const auto key = [](const char* className, Qt::Key k) -> ModalDriver::Step {
        // The class is matched by its meta-object name, which includes the namespace, as in
        // kv::MVExportPasswordPanel. Capturing the name and key by value lets the step run after
        // the lambda has returned.
        return [className, k](QWidget* modal) {
            if (!modal->inherits(className) || !modal->isVisible())
                return false;
            // The key goes to the focused child when there is one, so Return reaches the control a
            // user would be typing in. The window itself is the fallback.
            QWidget* target = modal->focusWidget() ? modal->focusWidget() : modal;
            QTest::keyClick(target, k);
            return true;
        };
    };
    const auto question = [&](const QString& answer) -> ModalDriver::Step {
        return [&questions, answer](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (!box || !box->isVisible())
                return false;
            questions << box->text();
            EXPECT_EQ(box->defaultButton()->text(), "Set a Password");
            // An empty answer means Return, which takes the default button and so leads back to
            // setting a password. Any other text is looked up among the button captions and
            // clicked.
            if (answer.isEmpty()) {
                QTest::keyClick(box, Qt::Key_Return);
            } else {
                for (QAbstractButton* b : box->buttons())
                    if (b->text() == answer)
                        QTest::mouseClick(b, Qt::LeftButton);
            }
            return true;
        };
    };
    const QString backups = QDir(service->backupBaseLocation()).absolutePath();
    const QString backup = backups + "/Kevrolin Backup.kvx";
    QAction* backUp = controller->mainWindow()->findChild<QAction*>("kBackupMenuItemTag");
    ASSERT_TRUE(backUp);
    {
        ModalDriver driver;
        // Return accepts the dialog, then an empty password sheet, then the default of the
        // question. That brings the password sheet back, and Escape there gives up the backup.
        driver.then(key("QFileDialog", Qt::Key_Return), "the Back Up dialog")
            .then(key("kv::MVExportPasswordPanel", Qt::Key_Return), "the password sheet")
            .then(question(QString()), "the question before a plain file")
            .then(key("kv::MVExportPasswordPanel", Qt::Key_Escape), "the password sheet again");
        backUp->trigger();
        EXPECT_TRUE(driver.finished());
    }
    ASSERT_EQ(questions.size(), 1);
    EXPECT_TRUE(questions.first().startsWith("The backup will have no password")) << questions.first().toStdString();
    EXPECT_FALSE(QFileInfo::exists(backup));
    // Searches the folder by part of the name as well, so a temporary or partly written backup
    // under a similar name would also be found.
    EXPECT_EQ(QDir(backups).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).filter("Kevrolin Backup"),
              QStringList());

    {
        ModalDriver driver;
        driver.then(key("QFileDialog", Qt::Key_Return), "the Back Up dialog")
            .then(key("kv::MVExportPasswordPanel", Qt::Key_Return), "the password sheet")
            .then(question("Write Without Password"), "the question before a plain file");
        // Same path as before up to the question, but this time the other button is clicked and
        // the backup is written.
        backUp->trigger();
        EXPECT_TRUE(driver.finished());
    }
    QFile plainBackup(backup + "/Kevrolin Backup.kvx");
    ASSERT_TRUE(plainBackup.open(QIODevice::ReadOnly));
    EXPECT_TRUE(plainBackup.readAll().contains("pw-alpha"));
    EXPECT_EQ(controller->mainWindow()->statusBar()->currentMessage(),
              "Backup written to " + QDir::toNativeSeparators(backup) + " without a password");

    // The kVX export: the sheet, the file dialog, the password sheet; the mail offer after it says No.
    QAction* exportKvx = controller->mainWindow()->findChild<QAction*>("kExportKVXTag");
    ASSERT_TRUE(exportKvx);
    const QString folder = root + "/exports";
    QDir().mkpath(folder);
    // The real export dialog opens in the last folder used, so this setting steers the file into
    // the temporary root without typing a path.
    defaults->setValue(folder, "LastExportFolder");
    const QString exported = folder + "/Kevrolin Export.kvx";
    // The questions of the backup part are dropped so that the count below covers the export
    // alone.
    questions.clear();
    {
        ModalDriver driver;
        driver.then(key("kv::MVExportOptionsSheet", Qt::Key_Return), "the export sheet")
            .then(key("QFileDialog", Qt::Key_Return), "the export dialog")
            .then(key("kv::MVExportPasswordPanel", Qt::Key_Return), "the password sheet")
            .then(question(QString()), "the question before a plain file")
            .then(key("kv::MVExportPasswordPanel", Qt::Key_Escape), "the password sheet again");
        exportKvx->trigger();
        EXPECT_TRUE(driver.finished());
    }
    ASSERT_EQ(questions.size(), 1);
    EXPECT_TRUE(questions.first().startsWith("The exported file will have no password"));
    // Pressing Return all the way and then Escape has written nothing, as with the backup.
    EXPECT_FALSE(QFileInfo::exists(exported));
    {
        ModalDriver driver;
        driver.then(key("kv::MVExportOptionsSheet", Qt::Key_Return), "the export sheet")
            .then(key("QFileDialog", Qt::Key_Return), "the export dialog")
            .then(key("kv::MVExportPasswordPanel", Qt::Key_Return), "the password sheet")
            .then(question("Write Without Password"), "the question before a plain file")
            .then(key("QMessageBox", Qt::Key_Return), "the mail offer");
        exportKvx->trigger();
        EXPECT_TRUE(driver.finished());
    }
    // The path is resolved first, because an exported .kvx can be a package folder with the real
    // file inside it.
    QFile plainExport(kvxFileForPath(exported));
    ASSERT_TRUE(plainExport.open(QIODevice::ReadOnly));
    EXPECT_TRUE(plainExport.readAll().contains("pw-"));
    EXPECT_EQ(controller->mainWindow()->statusBar()->currentMessage(),
              "Exported to " + QDir::toNativeSeparators(exported) + " without a password");
}

// With nothing selected the sheet cannot write an empty file: the selection is not offered; the export ends
// with a status message naming the file.
TEST_F(ImportExportWiring, ExportWithNothingSelectedOffersTheWiderScopesAndNamesTheFile) {
    selectRecords({});
    dialogs->save = root + "/files/everything";
    // Starts with the opposite of the expected value, as does the row below, so the checks fail if
    // the step did not run.
    bool selectionOffered = true;
    int offeredRow = -1;
    ModalDriver driver;
    driver
        .then([&](QWidget* modal) {
            auto* sheet = qobject_cast<MVExportOptionsSheet*>(modal);
            if (!sheet)
                return false;
            selectionOffered = sheet->findChild<QAbstractButton*>("mExportSelectedButton")->isEnabled();
            // Read before OK is clicked and without choosing a row, so it is the sheet's own
            // preselection that is checked and then exported.
            offeredRow = sheet->selectedRow();
            QTest::mouseClick(sheet->okButton(), Qt::LeftButton);
            return true;
        })
        .then(typeExportPassword(QString(), QString()));
    // One answer is queued for two alerts: the question before a plain file takes -1, and the mail
    // offer after it falls back to 1.
    alerts->answers = {-1}; // "Write Without Password"
    command("kExportKVXTag");
    EXPECT_TRUE(driver.finished());
    EXPECT_FALSE(selectionOffered);
    EXPECT_EQ(offeredRow, MVExportOptionsSheet::kRowView);
    const QString package = root + "/files/everything.kvx";
    EXPECT_EQ(controller->mainWindow()->statusBar()->currentMessage(),
              "Exported to " + package + " without a password");
    // Compared with the window's own state because this test has not shown the window, and a child
    // of a hidden window is not visible either.
    EXPECT_EQ(controller->mainWindow()->statusBar()->isVisible(), controller->mainWindow()->isVisible());
    EXPECT_TRUE(alerts->messages.contains("Do you want to mail the exported file ?"));

    useDataFolder(root, "empty");
    MVUserDefaults emptyDefaults(environment(root, "empty"));
    KevrolinDataBaseWrapper empty(&emptyDefaults);
    empty.setNoticePoster([](const QString&) {});
    empty.init();
    ASSERT_EQ(empty.importKVXFile(kvxFileForPath(package), QString()), 0);
    // All three records arrive, so the preselected scope really covered the records shown and not
    // the empty selection.
    EXPECT_EQ(titles(empty.mItems()), QStringList({"alpha", "bravo", "charlie"}));

    const QString pictures = qEnvironmentVariable("KV_SCREENSHOT_DIR");
    if (!pictures.isEmpty()) {
        QMainWindow* window = controller->mainWindow();
        window->resize(1000, 640);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 30000));
        EXPECT_TRUE(window->grab().save(pictures + "/export-confirmation.png"));
    }
}

// The restore dialog starts in the backup folder and takes a backup package itself; the records come back
// although the record file is gone.
TEST_F(ImportExportWiring, RestoreFromTheBackupFolderOntoAMissingRecordFile) {
    const QString backups = service->backupBaseLocation();
    ASSERT_FALSE(backups.isEmpty());
    dialogs->save = backups + "/mine";
    {
        ModalDriver driver;
        driver.then(typeExportPassword(QString(), QString()));
        alerts->answers = {-1}; // "Write Without Password"
        command("kBackupMenuItemTag");
        EXPECT_TRUE(driver.finished());
    }
    // Read before the dialogs are replaced below, while the fake still exists.
    EXPECT_EQ(dialogs->offeredFolder, backups);
    const QString package = backups + "/mine.kvx";
    ASSERT_TRUE(isKVXPackage(package));
    EXPECT_EQ(controller->mainWindow()->statusBar()->currentMessage(),
              "Backup written to " + package + " without a password");

    // The record file is removed while the application is running, so the service has its records
    // in memory but nothing on disk to restore onto.
    ASSERT_TRUE(QFile::remove(service->databasePath()));
    controller->exchange().setExchangeFileDialogs(createExchangeFileDialogs(controller->mainWindow()));
    controller->mainWindow()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->mainWindow(), 30000));
    alerts->answers = {-1}; // "Yes" to the restore question
    QString openedIn;
    ModalDriver driver;
    driver.then([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog || !dialog->isVisible())
            return false;
        // The folder is noted before anything is typed, so it is where the dialog opened by
        // itself.
        openedIn = dialog->directory().absolutePath();
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        auto* buttons = dialog->findChild<QDialogButtonBox*>("buttonBox");
        if (!name || !buttons)
            return false;
        name->clear();
        // Just the name is typed, without a folder. The dialog resolves it against the folder it
        // started in, so the restore succeeds only if that is the backup folder.
        QTest::keyClicks(name, "mine.kvx");
        QTest::mouseClick(buttons->button(QDialogButtonBox::Open), Qt::LeftButton);
        return true;
    });
    command("kRestoreMenuItemTag");
    EXPECT_TRUE(driver.finished());
    EXPECT_EQ(openedIn, QDir(backups).absolutePath());
    // An empty list means that no alert reported a failed restore. Other messages, such as the
    // question, are allowed.
    EXPECT_EQ(alerts->messages.filter("could not be restored"), QStringList());
    EXPECT_EQ(controller->mainWindow()->statusBar()->currentMessage(), "Restored from " + package);
    EXPECT_EQ(titles(service->mItems()), QStringList({"alpha", "bravo", "charlie"}));
    // The file removed above exists again and holds all three records, read here by a service of
    // its own.
    EXPECT_EQ(savedTitles(), QStringList({"alpha", "bravo", "charlie"}));
    EXPECT_TRUE(service->itemHasAttachment(indexOf(service->mItems(), "bravo")));
}

// A record file that cannot be read is replaced by a backup, offered at launch and in the File menu: the
// restored file opens with the backup's own password and the unreadable file is kept beside it.
TEST_F(ImportExportWiring, RestoreOntoAnUnreadableRecordFileKeepsItAside) {
    ASSERT_EQ(service->setPassword("master-pw", QString(), false), 0);
    ASSERT_EQ(service->saveToDataBase(), 0);
    // The backup is taken while the record file is still good and with another password, since
    // both rounds below restore from it.
    ASSERT_NO_FATAL_FAILURE(backUpTo(root + "/backups/mine", "bk-pw"));
    const QString package = root + "/backups/mine.kvx";
    const QString recordFile = service->databasePath();
    const QString dataFolder = QFileInfo(recordFile).absolutePath();
    const QByteArray good = recordFileBytes();
    // Makes sure that there was a real record file to damage and that its path is right.
    ASSERT_GT(good.size(), 64);

    struct Damage {
        const char* name;
        QByteArray bytes;
        // Chooses how the restore starts: from the File menu's item, or through the alert that
        // offers it for an unreadable file.
        bool fromMenu;
    };
    const QList<Damage> damages = {
        {"garbage", QByteArray(4096, '\x5a'), false},
        {"noise", QByteArray(777, '\x01') + QByteArray(3000, '\xff'), true},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        // The application is closed before the file is overwritten, so that it cannot save over
        // the damage or keep the old content open.
        controller.reset();
        service.reset();
        {
            QFile f(recordFile);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(damage.bytes);
        }
        alerts->messages.clear();
        alerts->answers = {-1}; // "Yes" to the restore question
        launch();
        // No database is open and the service names the unreadable file, the state in which a
        // restore has to be offered.
        ASSERT_EQ(service->database(), nullptr);
        ASSERT_EQ(service->unreadableRecordFile(), recordFile);
        controller->mainWindow()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->mainWindow(), 30000));
        // Brings the enabled states up to date after the launch, so the check of the restore item
        // does not read an earlier state.
        controller->validateUIControls();
        QAction* restoreItem = nullptr;
        for (QAction* a : controller->mainWindow()->findChildren<QAction*>()) {
            if (a->data().toInt() == kRestoreMenuItemTag)
                restoreItem = a;
        }
        ASSERT_TRUE(restoreItem);
        EXPECT_TRUE(restoreItem->isEnabled());

        ModalDriver driver;
        driver.then(chooseInRestoreDialog(package), "the restore dialog").then(typeImportPassword("bk-pw"));
        if (damage.fromMenu) {
            restoreItem->trigger();
        } else {
            // The launch alert comes before the restore question, so its answer goes in front: the
            // queue becomes 1, -1.
            alerts->answers.prepend(1); // "Restore from Backup..." in the launch alert
            controller->exchange().offerRestoreOfUnreadableRecordFile();
            EXPECT_TRUE(alerts->messages.value(0).contains("could not be read")) << alerts->messages.join('|').toStdString();
        }
        EXPECT_TRUE(driver.finished());
        EXPECT_EQ(alerts->messages.filter("could not be restored"), QStringList());

        // The damaged file is moved to a new name in the same folder with its bytes unchanged, so
        // its content remains available after the restore.
        const QString aside = service->damagedRecordFileKeptAs();
        ASSERT_FALSE(aside.isEmpty());
        EXPECT_EQ(QFileInfo(aside).absolutePath(), dataFolder);
        EXPECT_EQ(recordFileBytesAt(aside), damage.bytes);
        EXPECT_TRUE(controller->mainWindow()->statusBar()->currentMessage().contains(aside));
        EXPECT_EQ(titles(service->mItems()), QStringList({"alpha", "bravo", "charlie"}));
        EXPECT_EQ(controller->listModel().rowCount(), 3);
        EXPECT_TRUE(service->itemHasAttachment(indexOf(service->mItems(), "bravo")));
        // The unreadable file could not supply its password, so the restored one opens with the
        // backup's. The former master password is refused in the line below.
        EXPECT_EQ(savedTitles("bk-pw"), QStringList({"alpha", "bravo", "charlie"}));
        EXPECT_EQ(savedTitles("master-pw"), QStringList({"<password refused>"}));
        // The service must no longer regard the file as unreadable, since that state blocks
        // imports and exports.
        EXPECT_TRUE(service->unreadableRecordFile().isEmpty());
    }
    // Each damaged file has its own name beside the record file.
    EXPECT_EQ(QDir(dataFolder).entryList({"*(damaged)*"}, QDir::Files).size(), 2);
}

// How the record file is found when the restore begins. Each case is a test of its own: every one
// launches the application and goes through the real restore dialog, which a loaded machine takes
// long over for all five.
enum class Damage { Missing, Empty, CutInTheMiddle, Garbage, UnreadableThenRemoved };

// Combines the application fixture with a parameter, so SetUp() builds fresh files for each kind
// of damage.
struct RestoreOntoADamagedRecordFile : ImportExportWiring, ::testing::WithParamInterface<Damage> {};

// Whatever happened to the record file while Kevrolin was closed, the restore from the File menu brings back
// the whole of a good backup; a damaged file is kept beside the restored one.
TEST_P(RestoreOntoADamagedRecordFile, LeavesItComplete) {
    ASSERT_NO_FATAL_FAILURE(backUpTo(root + "/backups/mine", "bk-pw"));
    const QString package = root + "/backups/mine.kvx";
    const QString recordFile = service->databasePath();
    const QByteArray good = recordFileBytes();
    // The file must be big enough that its first half is a substantial fragment and not just a few
    // bytes.
    ASSERT_GT(good.size(), 200);

    const Damage damage = GetParam();
    const bool missing = damage == Damage::Missing;
    const bool removedAfterLaunch = damage == Damage::UnreadableThenRemoved;
    // The content written over the record file: a file of 1000 bytes would be cut to its first
    // 500, for example. Missing and Empty both end up with no bytes here, but Missing removes the
    // file and does not write.
    const QByteArray bytes = damage == Damage::CutInTheMiddle          ? good.left(good.size() / 2)
                             : damage == Damage::Garbage               ? QByteArray(5000, '\x3c')
                             : damage == Damage::UnreadableThenRemoved ? QByteArray(300, '\x01')
                                                                       : QByteArray();
    // The application has to be closed first, because the damage is meant to happen while it is
    // not running.
    controller.reset();
    service.reset();
    if (missing) {
        ASSERT_TRUE(QFile::remove(recordFile));
    } else {
        QFile f(recordFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // For the Empty case this writes 0 bytes and expects 0; the truncating open has already
        // emptied the file.
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    alerts->messages.clear();
    alerts->answers.clear();
    if (missing) {
        // A missing file is not made afresh without a password: the launch asks, and the restore it
        // offers is the File menu's.
        alerts->answers = {-1}; // "Yes" to the restore question
        ModalDriver driver;
        // The steps are queued before launch(), because the missing-file panel, the restore dialog
        // and the password sheet all appear while the launch is still running.
        driver
            .on("mMissingRecordFilePanel",
                [](QWidget* panel) {
                    static_cast<MVMissingRecordFilePanel*>(panel)->restoreButton()->click();
                })
            .then(chooseInRestoreDialog(package), "the restore dialog")
            .then(typeImportPassword("bk-pw"));
        launch();
        EXPECT_TRUE(driver.finished());
    } else {
        launch();
        // An empty or cut file counts as unreadable just as random bytes do, and is not opened as
        // a file with fewer records.
        EXPECT_EQ(service->unreadableRecordFile(), recordFile);
        controller->mainWindow()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->mainWindow(), 30000));
        controller->validateUIControls();
        QAction* restoreItem = controller->mainWindow()->findChild<QAction*>("kRestoreMenuItemTag");
        ASSERT_TRUE(restoreItem);
        ASSERT_TRUE(restoreItem->isEnabled());
        // The launch has already found the file unreadable, and now it is gone. The restore has to
        // cope with having nothing to move aside.
        if (removedAfterLaunch)
            ASSERT_TRUE(QFile::remove(recordFile));

        alerts->answers = {-1}; // "Yes" to the restore question
        ModalDriver driver;
        driver.then(chooseInRestoreDialog(package), "the restore dialog").then(typeImportPassword("bk-pw"));
        restoreItem->trigger();
        EXPECT_TRUE(driver.finished());
    }
    EXPECT_EQ(alerts->messages.filter("could not be restored"), QStringList());
    // Just the beginning is compared, because the message goes on with the place of the damaged
    // file when one was kept.
    EXPECT_TRUE(
        controller->mainWindow()->statusBar()->currentMessage().startsWith("Restored from " + package))
        << controller->mainWindow()->statusBar()->currentMessage().toStdString();
    EXPECT_EQ(titles(service->mItems()), QStringList({"alpha", "bravo", "charlie"}));
    EXPECT_EQ(controller->listModel().rowCount(), 3);
    EXPECT_TRUE(service->itemHasAttachment(indexOf(service->mItems(), "bravo")));

    // The file on disk is complete: a fresh service reads every record and the attachment's bytes back.
    // Whatever happened to the file, the restored one has the backup's password.
    const QString password = QStringLiteral("bk-pw");
    EXPECT_EQ(savedTitles(password), QStringList({"alpha", "bravo", "charlie"}));
    {
        // A second service works from the files alone, so the attachment check does not depend on
        // anything the running application holds.
        MVUserDefaults d(environment(root, "user"));
        KevrolinDataBaseWrapper reader(&d);
        reader.setNoticePoster([](const QString&) {});
        reader.init();
        ASSERT_TRUE(password.isEmpty() || reader.decryptWrapperWithPassword(password));
        const QString copy = root + "/files/attachment-read-back";
        ASSERT_TRUE(reader.downloadAttachmentof(indexOf(reader.mItems(), "bravo"), copy));
        // Compares the exact bytes, so a truncated or padded attachment would fail.
        EXPECT_EQ(recordFileBytesAt(copy), kAttachmentBytes);
    }
    const QString aside = service->damagedRecordFileKeptAs();
    // In both cases there was no file on disk when the restore began, so no damaged copy may be
    // reported.
    if (missing || removedAfterLaunch) {
        EXPECT_TRUE(aside.isEmpty());
    } else {
        ASSERT_FALSE(aside.isEmpty());
        EXPECT_EQ(recordFileBytesAt(aside), bytes);
    }
}

std::string damageName(const ::testing::TestParamInfo<Damage>& info) {
    static const char* const names[] = {"Missing", "Empty", "CutInTheMiddle", "Garbage",
                                        "UnreadableThenRemovedBeforeTheRestore"};
    // Gives each case a readable test name. The names hold letters alone because googletest does
    // not accept spaces or punctuation in them.
    return names[static_cast<int>(info.param)];
}

// googletest finds this overload through the enum's namespace and prints the case's name in
// messages instead of its raw value. The index 0 merely completes the info object; damageName()
// does not use it.
void PrintTo(Damage damage, std::ostream* out) {
    *out << damageName(::testing::TestParamInfo<Damage>(damage, 0));
}

INSTANTIATE_TEST_SUITE_P(ImportExportWiring, RestoreOntoADamagedRecordFile,
                         ::testing::Values(Damage::Missing, Damage::Empty, Damage::CutInTheMiddle,
                                           Damage::Garbage, Damage::UnreadableThenRemoved),
                         damageName);

// An unreadable record file takes nothing but a restore: the import commands are off, an opened document
// is refused with the reason, and a file that is not a backup replaces nothing.
TEST_F(ImportExportWiring, AnUnreadableRecordFileTakesNoImportAndNoFileThatIsNotABackup) {
    const QString recordFile = service->databasePath();
    controller.reset();
    service.reset();
    // Kept for the whole test: after every refusal the record file is compared with these bytes
    // again.
    const QByteArray garbage(4096, '\x5a');
    {
        QFile f(recordFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(garbage);
    }
    launch();
    ASSERT_EQ(service->unreadableRecordFile(), recordFile);
    controller->mainWindow()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->mainWindow(), 30000));
    controller->validateUIControls();
    int importItems = 0;
    for (QAction* a : controller->mainWindow()->findChildren<QAction*>()) {
        // The tag stored in the action's data tells the commands apart. Import and export commands
        // are recognised by ranges of tags, so a new tag placed inside a range is covered by the
        // loop without a change here.
        const int tag = a->data().toInt();
        const bool import =
            tag == kImportMenuItemTag || (tag >= kImportKVXMenuItemTag && tag <= kImport1PasswordMenuItemTag);
        const bool exchange = import || tag == kBackupMenuItemTag || tag == kExportMenuItemTag ||
                              (tag >= kExportKVXTag && tag <= kExportCSVTag);
        if (!exchange)
            continue;
        importItems += import;
        EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString() << " " << a->text().toStdString();
    }
    // Proves that the loop met the import items at all; without the count it would pass if no
    // action carried the expected tags. A new import command in the range changes this number.
    EXPECT_EQ(importItems, 10);
    EXPECT_TRUE(controller->mainWindow()->findChild<QAction*>("kRestoreMenuItemTag")->isEnabled());

    // A document opened from outside asks first, then is refused: there is nothing to import into.
    alerts->messages.clear();
    // Opening a document does not go through the menu, so the disabled items do not stop it and
    // the refusal has to come from the import itself.
    controller->openFile(root + "/files/records.csv");
    EXPECT_TRUE(alerts->messages.join("|").contains("could not be read, so nothing can be imported"))
        << alerts->messages.join("|").toStdString();
    alerts->messages.clear();
    // The item is off (above); the command, reached another way, checks again before a file is chosen.
    EXPECT_FALSE(
        kv::test::menuItemOffered(kv::test::menuItem(controller->mainWindow(), "kImportCSVMenuItemTag")));
    dialogs->open = root + "/files/records.csv";
    // Calls the command directly, past the disabled menu item.
    controller->exchange().importSelectedFile(kImportCSVMenuItemTag);
    EXPECT_EQ(dialogs->openAsked, 0) << "refused before a file is chosen";
    EXPECT_TRUE(alerts->messages.join("|").contains("could not be read, so nothing can be imported"));
    // Neither of the two refused imports may have written to the file, which would destroy what is
    // left of it.
    EXPECT_EQ(recordFileBytesAt(recordFile), garbage);

    // A CSV export chosen in the restore dialog is not a backup.
    alerts->messages.clear();
    alerts->answers = {-1}; // "Yes" to the restore question
    {
        ModalDriver driver;
        // There is no password step, because the file is rejected for its kind before a password
        // is asked for.
        driver.then(chooseInRestoreDialog(root + "/files/records.csv"), "the restore dialog");
        command("kRestoreMenuItemTag");
        EXPECT_TRUE(driver.finished());
    }
    EXPECT_TRUE(alerts->messages.join("|").contains("The backup could not be restored: The file is not a backup: "
                                                    "only a kVX file can be restored. Choose a backup file"))
        << alerts->messages.join("|").toStdString();
    EXPECT_EQ(recordFileBytesAt(recordFile), garbage);
    // The damaged file is set aside only for a restore that goes ahead. After this refusal it
    // keeps its name, and no copy stands beside it.
    EXPECT_TRUE(service->damagedRecordFileKeptAs().isEmpty());
    EXPECT_EQ(service->unreadableRecordFile(), recordFile);
    EXPECT_EQ(QDir(QFileInfo(recordFile).absolutePath()).entryList({"*(damaged)*"}, QDir::AllEntries),
              QStringList());
}

TEST_F(ImportExportWiring, WrongRestorePasswordOrNoLeavesTheRecordFileByteIdentical) {
    // The path already ends in .kvx, and the suffix is not added a second time: the package is
    // mine.kvx with mine.kvx inside it.
    dialogs->save = root + "/backups/mine.kvx";
    {
        ModalDriver driver;
        driver.then(typeExportPassword("bk-pw", "bk-pw"));
        command("kBackupMenuItemTag");
    }
    // Makes the record file differ from the backup. Otherwise a restore that wrongly went ahead
    // could leave the same records and escape notice.
    ASSERT_EQ(service->removeItemsAtIndexes({0}), 0);
    ASSERT_EQ(service->saveToDataBase(), 0);
    const QByteArray before = recordFileBytes();
    ASSERT_FALSE(before.isEmpty());
    // This time the file inside the package is chosen rather than the folder; the restore takes
    // either.
    const QString backup = root + "/backups/mine.kvx/mine.kvx";

    alerts->answers = {1}; // the question's default, "No"
    {
        ModalDriver driver;
        // No password step is queued, since answering "No" ends the restore before the backup is
        // opened.
        driver.then(chooseInRestoreDialog(backup), "the restore dialog");
        command("kRestoreMenuItemTag");
        EXPECT_TRUE(driver.finished());
    }
    EXPECT_EQ(recordFileBytes(), before);

    alerts->messages.clear();
    alerts->answers = {-1};
    ModalDriver driver;
    driver.then(chooseInRestoreDialog(backup), "the restore dialog")
        .then(typeImportPassword("wrong"))
        .then(cancelImportPassword());
    command("kRestoreMenuItemTag");
    EXPECT_TRUE(driver.finished());
    EXPECT_TRUE(alerts->messages.contains("That is not the correct password for this import file."));
    EXPECT_EQ(recordFileBytes(), before);
    // Three records minus the one removed above: the list in memory is untouched as well.
    EXPECT_EQ(service->mItems().size(), 2);
}

TEST_F(ImportExportWiring, KeychainPreviewShowsNoSecretsAndImportsOnlyTheTickedOnce) {
    // Three kinds of entry: two with readable secrets under different attribute names, and one
    // whose secret is not valid UTF-8 and so cannot become text.
    secrets->items = {{"Mail", {{"username", "ann"}}, "mail-secret", true},
                      {"Forum", {{"email", "ann@example.org"}}, "forum-secret", true},
                      {"Broken", {{"user", "x"}}, QByteArray("\xff\xfe", 2), true}};
    QStringList shownCells;
    ModalDriver driver;
    driver.then([&](QWidget* modal) {
        auto* preview = qobject_cast<MVKeychainImportPanel*>(modal);
        if (!preview)
            return false;
        // Collects the text of every cell, so a secret shown in any column would be found.
        for (int r = 0; r < preview->table()->rowCount(); ++r)
            for (int c = 0; c < preview->table()->columnCount(); ++c)
                shownCells << preview->table()->item(r, c)->text();
        preview->setTicked(1, false); // Forum stays out
        preview->okButton()->click();
        return true;
    });
    command("kImportKeychainMenuItemTag");
    EXPECT_TRUE(driver.finished());
    EXPECT_TRUE(shownCells.contains("Mail") && shownCells.contains("ann") && shownCells.contains("ann@example.org"));
    // Both readable secrets contain this word and no title or user name does, so it is enough to
    // search for it.
    for (const QString& cell : shownCells)
        EXPECT_FALSE(cell.contains("secret")) << cell.toStdString();
    // One of three arrives: Forum was unticked, and Broken is left out although the test did not
    // untick it.
    EXPECT_EQ(closeImportedItemsSheet(), "1 items were imported");
    const int mail = indexOf(service->mItems(), "Mail");
    ASSERT_GE(mail, 0);
    const QVariantMap record = service->mItems().at(mail).toMap();
    EXPECT_EQ(record.value(keys::kField2).toString(), "ann");
    EXPECT_EQ(record.value(keys::kField3).toString(), "mail-secret");
    EXPECT_EQ(record.value(keys::kCategory).toString(), "Keychain");
    // The three records from SetUp() plus Mail.
    EXPECT_EQ(savedTitles().size(), 4);

    // The second time Mail is known: only Forum can be ticked.
    QList<int> ticked;
    ModalDriver again;
    again.then([&](QWidget* modal) {
        auto* preview = qobject_cast<MVKeychainImportPanel*>(modal);
        if (!preview)
            return false;
        ticked = preview->tickedEntries();
        // Tries to tick Mail by hand. The list read afterwards must still hold Forum's row alone,
        // so the refusal is in the panel itself and not merely in its first state.
        preview->setTicked(0, true); // refused: already imported
        ticked = preview->tickedEntries();
        preview->cancelButton()->click();
        return true;
    });
    command("kImportKeychainMenuItemTag");
    EXPECT_EQ(ticked, QList<int>({1}));
    EXPECT_EQ(savedTitles().size(), 4);
}

// A secret-store import whose save fails says so and leaves nothing behind: no record waits in memory for the
// next change to save it.
TEST_F(ImportExportWiring, ASecretStoreImportWhoseSaveFailsLeavesNothing) {
    secrets->items = {{"Mail", {{"username", "ann"}}, "s1", true},
                      {"Bank", {{"username", "bob"}}, "s2", true},
                      {"Shop", {{"username", "dee"}}, "s3", true}};
    // Taken before the failed import, so the comparison afterwards covers the whole file and not
    // just its titles.
    const QByteArray before = recordFileBytes();
    const QString dataFolder = QFileInfo(service->databasePath()).absolutePath();
    ModalDriver driver;
    driver.then([&](QWidget* modal) {
        auto* preview = qobject_cast<MVKeychainImportPanel*>(modal);
        if (!preview)
            return false;
        QTest::mouseClick(preview->okButton(), Qt::LeftButton);
        return true;
    });
    // Without write permission on the folder no new file can be made in it, which makes the save
    // fail while the record file stays readable.
    ASSERT_TRUE(QFile::setPermissions(dataFolder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    {
        // The import's worker thread starts with this thread's rights.
        kvtest::WithoutPermissionOverride asUser;
        command("kImportKeychainMenuItemTag");
    }
    // Restored before the checks, so that the temporary folder can be removed even if one of them
    // fails and the later save can work.
    QFile::setPermissions(dataFolder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_TRUE(driver.finished());
    // Exactly one message for three records: the import fails as a whole, not record by record.
    EXPECT_EQ(alerts->messages.filter("The passwords could not be imported").size(), 1)
        << alerts->messages.join("|").toStdString();
    EXPECT_EQ(closeImportedItemsSheet(), "<no sheet>");
    EXPECT_EQ(titles(service->mItems()), QStringList({"alpha", "bravo", "charlie"}));
    EXPECT_EQ(controller->listModel().rowCount(), 3);
    EXPECT_EQ(recordFileBytes(), before);
    // The category that the import would have made must be gone too, not just the records.
    EXPECT_EQ(service->searchForDuplicateInCategory("Keychain"), KevrolinDataBaseWrapper::kNotFound);
    ASSERT_EQ(service->saveToDataBase(), 0); // the next change's save
    // A save that works shows whether anything had been left in memory: a forgotten record would
    // now reach the file.
    EXPECT_EQ(savedTitles(), QStringList({"alpha", "bravo", "charlie"}));
}

TEST_F(ImportExportWiring, ALongCommandShowsProgressAndKeepsTheWindowDrawing) {
    ASSERT_EQ(controller->listModel().rowCount(), 3);
    selectRecords({"alpha", "bravo"});
    // Atomic because the dialog's step sets it on the main thread while the worker reads it in its
    // loop.
    std::atomic<bool> release{false};
    int rowsMeanwhile = -1;
    int timerTicks = 0;
    QTimer ticking;
    QObject::connect(&ticking, &QTimer::timeout, [&] { ++timerTicks; });
    ticking.start(1);
    ModalDriver driver;
    driver.then([&](QWidget* modal) {
        auto* progress = qobject_cast<QProgressDialog*>(modal);
        // The step waits for three ticks of the 1 ms timer. The ticks can only arrive if the main
        // thread's event loop keeps running while the worker is busy.
        if (!progress || timerTicks < 3) // events keep flowing while the work runs
            return false;
        rowsMeanwhile = controller->listModel().rowCount();
        EXPECT_TRUE(controller->exchange().exchangeRunning());
        release = true;
        return true;
    });
    // The call blocks until the worker has ended and passes on its return value, yet events are
    // handled meanwhile, so the step above can run inside it.
    const int result = controller->exchange().runExchange("Working...", [&] {
        while (!release) // held until the dialog has been seen
            QThread::yieldCurrentThread();
        return 42;
    });
    EXPECT_EQ(result, 42);
    // Also differs from the initial -1, which shows that the step really looked.
    EXPECT_EQ(rowsMeanwhile, 0); // the lists do not read the service while the worker has it
    EXPECT_FALSE(controller->exchange().exchangeRunning());
    EXPECT_EQ(controller->listModel().rowCount(), 3);
    // The selection outlives the blank list, as it outlives a quick command: the
    // selected-records commands stay on after a slow export.
    auto* list = controller->mainWindow()->findChild<MVTableView*>("mListViewTypesTable");
    // The selection is read back by title from the view, and the list logic's own count is checked
    // after it, because both have to be restored when the rows return.
    QStringList selected;
    for (const QModelIndex& row : list->selectionModel()->selectedRows())
        selected << controller->listLogic().itemAtRow(row.row()).value(keys::kField1).toString();
    selected.sort();
    EXPECT_EQ(selected, QStringList({"alpha", "bravo"}));
    EXPECT_EQ(controller->listLogic().selectedRows().size(), 2);
}

// The real secret store: a private gnome-keyring daemon on this test's
// session bus, two items stored with secret-tool, imported through the menu
// command's preview.
TEST_F(ImportExportWiring, ImportsTwoItemsFromARunningGnomeKeyring) {
    const QString daemon = QStandardPaths::findExecutable("gnome-keyring-daemon");
    const QString tool = QStandardPaths::findExecutable("secret-tool");
    if (daemon.isEmpty() || tool.isEmpty())
        GTEST_SKIP() << "gnome-keyring-daemon or secret-tool is missing (scripts/install-deps installs them)";
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        GTEST_SKIP() << "no session bus: the daemon cannot start (run the tests under dbus-run-session)";
    const QString secrets = QStringLiteral("org.freedesktop.secrets");
    // If another secret service is on the bus, the items could land in somebody's real keyring, so
    // the test steps aside.
    if (bus.interface()->isServiceRegistered(secrets))
        GTEST_SKIP() << "a secret service already runs on this session bus; the test writes only into a "
                        "daemon it starts itself";

    // The daemon gets a home, data, configuration and runtime folder of its own, so its keyring
    // files are made in the temporary root.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", root + "/keyring-home");
    env.insert("XDG_DATA_HOME", root + "/keyring-home/.local/share");
    env.insert("XDG_CONFIG_HOME", root + "/keyring-home/.config");
    env.insert("XDG_RUNTIME_DIR", root + "/keyring-run");
    QDir().mkpath(root + "/keyring-home");
    QDir().mkpath(root + "/keyring-run");
    QFile::setPermissions(root + "/keyring-run", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcess keyring;
    keyring.setProcessEnvironment(env);
    // In the foreground the process started here is the daemon itself, so it can be watched and
    // ended through the QProcess. With --unlock it reads the keyring's password from standard
    // input.
    keyring.start(daemon, {"--foreground", "--unlock", "--components=secrets"});
    // Ends the daemon on every way out of the test, including a failed ASSERT or a skip. It is
    // declared after the process and so is destroyed before it.
    struct Stop {
        QProcess& p;
        ~Stop() {
            p.terminate();
            if (!p.waitForFinished(30000))
                p.kill();
            p.waitForFinished(30000);
        }
    } stop{keyring};
    if (!keyring.waitForStarted(60000))
        GTEST_SKIP() << "gnome-keyring-daemon could not start: " << keyring.errorString().toStdString();
    keyring.write("keyring-pw");
    // Closing the channel marks the end of the password, which is sent without a line break.
    keyring.closeWriteChannel();
    const QDeadlineTimer deadline(60000);
    // Waits for the name to appear on the bus, since a started process is not yet a ready service.
    // The loop also ends when the daemon stops or after 60 seconds.
    while (!bus.interface()->isServiceRegistered(secrets) && keyring.state() == QProcess::Running &&
           !deadline.hasExpired())
        keyring.waitForFinished(50); // returns early only when the daemon ends
    if (!bus.interface()->isServiceRegistered(secrets))
        GTEST_SKIP() << "gnome-keyring-daemon could not start: "
                     << QString::fromLocal8Bit(keyring.readAllStandardError()).toStdString();

    // Stores one item with secret-tool, which reads the secret from standard input, so the channel
    // is closed to end it. True means that the tool ended normally with exit code 0.
    const auto store = [&](const QString& label, const QStringList& attributes, const QByteArray& secret) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(tool, QStringList{"store", "--label=" + label} + attributes);
        p.write(secret);
        p.closeWriteChannel();
        return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    };
    ASSERT_TRUE(store("Mail account", {"username", "alice", "service", "kevrolin-test"}, "alice-secret"));
    // The literal is split because a hex escape takes in all hex digits that follow, and the last
    // letter b is one. The secret has a character outside ASCII to check that it is read as UTF-8.
    ASSERT_TRUE(store("Forum", {"email", "bob@example.org", "service", "kevrolin-test"}, QByteArray("b\xc3\xb6" "b")));

    // Replaces the fake source, which the fixture's secrets pointer still refers to; in this test
    // that name is the local service name instead.
    controller->exchange().setSecretSource(createSecretServiceSource());
    QStringList names;
    ModalDriver driver;
    driver.then([&](QWidget* modal) {
        auto* preview = qobject_cast<MVKeychainImportPanel*>(modal);
        if (!preview)
            return false;
        for (int row = 0; row < preview->table()->rowCount(); ++row)
            names << preview->table()->item(row, 0)->text();
        preview->okButton()->click();
        return true;
    });
    command("kImportKeychainMenuItemTag");
    ASSERT_TRUE(driver.finished()) << alerts->messages.join("; ").toStdString();
    // The store does not promise an order, so the names are sorted before they are compared.
    names.sort();
    EXPECT_EQ(names, QStringList({"Forum", "Mail account"}));
    EXPECT_EQ(closeImportedItemsSheet(), "2 items were imported");
    const QVariantMap mail = service->mItems().at(indexOf(service->mItems(), "Mail account")).toMap();
    EXPECT_EQ(mail.value(keys::kField2).toString(), "alice");
    EXPECT_EQ(mail.value(keys::kField3).toString(), "alice-secret");
    EXPECT_EQ(mail.value(keys::kCategory).toString(), "Keychain");
    const QVariantMap forum = service->mItems().at(indexOf(service->mItems(), "Forum")).toMap();
    // This item has an email attribute and no user name, and the address goes into the field that
    // holds the user name for the other one.
    EXPECT_EQ(forum.value(keys::kField2).toString(), "bob@example.org");
    EXPECT_EQ(forum.value(keys::kField3).toString(), QString::fromUtf8("b\xc3\xb6" "b"));
    // Three records from SetUp() and the two imported ones.
    EXPECT_EQ(savedTitles().size(), 5);
}

// Pictures of the export sheet and the secret-store preview for the documentation, checked on every
// run and written when KV_SCREENSHOT_DIR names a folder (under Xvfb with QT_QPA_PLATFORM=xcb for the
// documentation's look).
TEST_F(ImportExportWiring, Pictures) {
    controller->mainWindow()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->mainWindow(), 30000));
    // With a selection that includes bravo, the sheet is pictured with its attachment option in
    // use.
    selectRecords({"alpha", "bravo"});
    ModalDriver driver;
    driver.then([&](QWidget* modal) {
        auto* sheet = qobject_cast<MVExportOptionsSheet*>(modal);
        if (!sheet)
            return false;
        kvtest::takePicture(sheet, "export-sheet.png", {sheet->attachmentsBox(), sheet->okButton()});
        // Cancelled after the picture, so no file dialog follows and no save path has to be
        // prepared.
        sheet->cancelButton()->click();
        return true;
    });
    command("kExportKVXTag");
    ASSERT_TRUE(driver.finished());

    // The entries cover the states worth showing: with a user name, with an account, without
    // attributes, one named like an existing record, and one whose secret is not text.
    secrets->items = {{"Mail account", {{"username", "ann.lee"}}, "s1", true},
                      {"Northwind Bank", {{"account", "ann.lee@example.org"}}, "s2", true},
                      {"Wi-Fi at home", {}, "s3", true},
                      {"alpha", {}, "pw-alpha", true},
                      {"Old token", {{"user", "ann"}}, QByteArray("\xff\x00\x01", 3), true}};
    ModalDriver preview;
    preview.then([&](QWidget* modal) {
        auto* panel = qobject_cast<MVKeychainImportPanel*>(modal);
        if (!panel)
            return false;
        panel->setTicked(2, false);
        // All five entries get a row, including the one that cannot be imported.
        EXPECT_EQ(panel->table()->rowCount(), 5);
        kvtest::takePicture(panel, "secret-store-import-preview.png", {panel->table(), panel->label()});
        panel->cancelButton()->click();
        return true;
    });
    command("kImportKeychainMenuItemTag");
    ASSERT_TRUE(preview.finished());
}

} // namespace
