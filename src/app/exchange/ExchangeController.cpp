// The File menu's import, export, backup and restore commands: the file
// dialogs, the questions, the password sheets, the imported-items sheet and
// the keychain preview. The file work is the service's; a long one runs on a
// worker under a progress dialog while the window keeps drawing.
#include "app/exchange/ExchangeController.h"

#include "app/exchange/ImportExportSupport.h"
#include "app/MVController.h"
#include "app/lock/LockController.h"
#include "app/menus/MenusController.h"
#include "app/views/ViewsController.h"
#include "app/mail/MailController.h"
#include "app/exchange/MVDedupePanel.h"
#include "app/MVRunAlertPanel.h"
#include "app/views/RecordListModel.h"
#include "core/CKevrolinDatabase.h"
#include "core/DBRecord.h"
#include "sync/SyncLock.h"
#include "core/ExchangeErrors.h"
#include "panels/MVDetailsView.h"
#include "panels/exchange/MVExchangePasswordPanels.h"
#include "panels/exchange/MVExportOptionsSheet.h"
#include "panels/exchange/MVImportedItemsPanel.h"
#include "panels/exchange/MVKeychainImportPanel.h"
#include "panels/exchange/MVKeychainImporter.h"
#include "service/SaveErrorText.h"
#include "platform/Localization.h"
#include "platform/SecretSource.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "service/MVIndexSet.h"
#include "service/MVUserDefaults.h"

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QProgressDialog>
#include <QStandardPaths>
#include <QStatusBar>
#include <QThread>
#include <QTimer>

namespace kv {

namespace {

const QString kLastExportFolder = QStringLiteral("LastExportFolder");
// How long a command may take before the progress dialog shows.
constexpr int kProgressDelayMs = 200;

// Takes the string by reference so that the caller's own variable ends up empty. The overwrite has
// to come before clear(), which gives the buffer up without touching the characters in it.
void wipe(QString& text) {
    text.fill(QChar(0));
    text.clear();
}

// Only a leading tilde is replaced: with the home folder /home/u, "~/Backups" becomes
// "/home/u/Backups". A path without one, and an empty path, come back unchanged; backup() relies
// on the latter to see that no folder is set.
QString expandedFolder(QString folder) {
    if (folder.startsWith(QLatin1Char('~')))
        folder.replace(0, 1, QDir::homePath());
    return folder;
}

} // namespace

ExchangeController::ExchangeController(MVController& app) : mApp(app) {}

ExchangeController::~ExchangeController() = default;

// setup() assigns its own dialogs, so a replacement has to be handed over after setup() or it is
// overwritten.
void ExchangeController::setExchangeFileDialogs(std::unique_ptr<ExchangeFileDialogs> dialogs) {
    mExchangeDialogs = std::move(dialogs);
}

// importKeychain() creates the default source only while none is set, so a source given here
// before the first keychain import is the one that gets read.
void ExchangeController::setSecretSource(std::unique_ptr<SecretSource> source) {
    mSecretSource = std::move(source);
}

// Needs the main window with its menu bar in place, and has to run before any import or export,
// since those use the dialogs and panels made here without testing them for null. The panels come
// first: if the File menu is not found, they exist all the same and importFile() can still work,
// only the menu commands are not added.
void ExchangeController::setup() {
    mExchangeDialogs = createExchangeFileDialogs(mApp.mainWindow());
    const auto alert = [](const QString& message) { MVRunAlertPanel(localized("Kevrolin"), message, localized("OK")); };
    mkvxExportPasswordPanel = std::make_unique<MVExportPasswordPanel>(
        alert,
        [](const QString& message, const QString& defaultButton, const QString& otherButton) {
            return MVRunAlertPanel(localized("Kevrolin"), message, defaultButton, QString(), otherButton);
        },
        mApp.mainWindow());
    // The panel calls this check with what the user typed and gets both the verdict and the error
    // code back. The file name is read from the member at that moment, not when the panel is
    // built, so one panel serves every file.
    mkvxImportPasswordPanel = std::make_unique<MVImportPasswordPanel>(
        [this](const QString& password) {
            int error = 0;
            const bool accepted = mApp.service().isProperPassword(password, mSelectedFileName, &error);
            return MVImportPasswordPanel::Answer{accepted, error};
        },
        alert, mApp.mainWindow());
    mImportedItemsPanel = std::make_unique<MVImportedItemsPanel>(mApp.mainWindow());
    connect(mImportedItemsPanel.get(), &MVImportedItemsPanel::importingFinished, this,
            [this] { importingFinished(); });

    QMenu* file = mApp.mainWindow()->menuBar()->findChild<QMenu*>(QStringLiteral("mFileMenu"));
    if (!file)
        return;
    // Everything new goes in front of the Quit entry. If no action has that shortcut, this stays
    // null and Qt's insert calls append to the end of the menu instead.
    QAction* before = nullptr;
    for (QAction* a : file->actions())
        if (a->shortcut() == QKeySequence(QKeySequence::Quit))
            before = a;
    auto* importMenu = new QMenu(localized("Import"), file);
    importMenu->setObjectName(QStringLiteral("mImportMenu"));
    auto* exportMenu = new QMenu(localized("Export"), file);
    exportMenu->setObjectName(QStringLiteral("mExportMenu"));
    // The tag goes into the action's data and the name into its object name, so an entry can be
    // found by either whatever its translated title is. Passing this as the context object ties
    // the connection to the controller's lifetime.
    const auto addItem = [this](QMenu* menu, const QString& title, int tag, const char* name,
                                std::function<void()> action) {
        QAction* a = menu->addAction(title, this, std::move(action));
        a->setData(tag);
        a->setObjectName(QString::fromLatin1(name));
        return a;
    };
    struct Entry {
        const char* title;
        int tag;
        const char* name;
    };
    const Entry imports[] = {
        {"kVX File...", kImportKVXMenuItemTag, "kImportKVXMenuItemTag"},
        {"CSV File...", kImportCSVMenuItemTag, "kImportCSVMenuItemTag"},
        {"CryptInfo Text File...", kImportCryptInfoMenuItemTag, "kImportCryptInfoMenuItemTag"},
        {"eWallet Text File...", kImportWalletMenuItemTag, "kImportWalletMenuItemTag"},
        {"Mobile AM Text File...", kImportMobileSafeMenuItemTag, "kImportMobileSafeMenuItemTag"},
        {"TopSecret Text File...", kImportTopSecretMenuItemTag, "kImportTopSecretMenuItemTag"},
        {"YAPS Text File...", kImportYapsMenuItemTag, "kImportYapsMenuItemTag"},
        {"1Password Text File...", kImport1PasswordMenuItemTag, "kImport1PasswordMenuItemTag"},
        {"Passwords of the Secret Store...", kImportKeychainMenuItemTag, "kImportKeychainMenuItemTag"},
    };
    // The tag is copied into the lambda by its own capture. The table is a local array that is
    // gone once setup() returns, so a reference to the entry would dangle by the time the user
    // picks the command.
    for (const Entry& e : imports)
        MenusController::setMenuCommand(addItem(importMenu, localized(e.title), e.tag, e.name,
                               [this, tag = e.tag] { importSelectedFile(tag); }),
                       MenuCommand::Exchange);
    const Entry exports[] = {
        {"kVX File...", kExportKVXTag, "kExportKVXTag"},
        {"kVX File (Version 2 Layout)...", kExportKVX2Tag, "kExportKVX2Tag"},
        {"CSV File (Not Encrypted)...", kExportCSVTag, "kExportCSVTag"},
    };
    for (const Entry& e : exports)
        MenusController::setMenuCommand(addItem(exportMenu, localized(e.title), e.tag, e.name,
                               [this, tag = e.tag] { exportSelectedFile(tag); }),
                       MenuCommand::Exchange);

    importMenu->menuAction()->setData(kImportMenuItemTag);
    exportMenu->menuAction()->setData(kExportMenuItemTag);
    // Each insertion lands directly in front of Quit and so behind the one before it. The calls
    // therefore run in reading order: Import, Export, a separator, Back Up, Restore, a separator,
    // Quit.
    file->insertMenu(before, importMenu);
    file->insertMenu(before, exportMenu);
    file->insertSeparator(before);
    auto* holder = new QMenu(file); // parent for the two plain items until they are inserted
    QAction* backupItem = addItem(holder, localized("Back Up..."), kBackupMenuItemTag, "kBackupMenuItemTag",
                                  [this] { backup(); });
    QAction* restoreItem = addItem(holder, localized("Restore from Backup..."), kRestoreMenuItemTag,
                                   "kRestoreMenuItemTag", [this] { restore(); });
    // Removing an action from a menu does not delete it. The two stay children of the holder,
    // which is itself a child of the File menu, so they live as long as that menu does; deleting
    // the holder here would take them along.
    for (QAction* a : {backupItem, restoreItem}) {
        holder->removeAction(a);
        file->insertAction(before, a);
    }
    file->insertSeparator(before);
    for (QAction* a : {importMenu->menuAction(), exportMenu->menuAction(), backupItem, restoreItem})
        MenusController::setMenuCommand(a, MenuCommand::Exchange);
}

// ---- running a long command ----

bool ExchangeController::refuseWhileSyncRuns() {
    // This only looks at the lock and tells the user; it does not take it. A sync can still start
    // between this test and the work, for instance while a file dialog is open, which is why
    // runExchange() takes the lock itself.
    if (!SyncLock::shared().isHeld())
        return false;
    MVRunAlertPanel(localized("Kevrolin"), localized("A sync is running. Try again when it has finished."),
                    localized("OK"));
    return true;
}

// Runs the work on its own thread and returns the work's result, or kExchangeCancelled if the sync
// lock could not be had and the work never started. The call blocks its caller until the worker
// has ended, so the work may capture the caller's locals by reference. With the delay of 200 ms, a
// job of 150 ms shows nothing, while one of 3 s gets the dialog and a running event loop after the
// first 200 ms.
int ExchangeController::runExchange(const QString& label, const std::function<int()>& work,
                                    bool changesRecords) {
    // The worker owns the record file for the whole run: no phone sync may merge into it meanwhile.
    SyncLock::Guard writer(SyncLock::shared(), "import or export");
    if (!writer) {
        refuseWhileSyncRuns();
        return kExchangeCancelled;
    }
    // Has to be set before the event loop below can run: timers and other events are handled
    // there, and the import and export commands test this flag to refuse a second run.
    // exchangeFinished() clears it.
    mExchangeRunning = true;
    int result = 0;
    // The result is written on the worker and read here only after wait() has returned, so the
    // plain int needs no lock of its own.
    QThread* worker = QThread::create([&result, &work] { result = work(); });
    worker->start();
    bool blanked = false;
    // A quick command ends while the window waits: nothing is shown, nothing flickers.
    if (!worker->wait(QDeadlineTimer(kProgressDelayMs))) {
        // The blank list forgets its rows: the selection is taken back after, as after a quick command.
        const QList<RecordListLogic::RecordKey> selected = mApp.listLogic().selectedRecords();
        // The lists read the service's items when they draw: they show none until the worker is done.
        const bool listsWereEnabled = mApp.listLogic().listsEnabled();
        mApp.listLogic().setListsEnabled(false);
        mApp.listModel().reload();
        blanked = true;
        // Minimum and maximum are both 0, which Qt shows as a busy bar without a percentage. There
        // is no cancel button because the work has no way to be stopped halfway; application
        // modality keeps the user's input away from the other windows meanwhile.
        QProgressDialog progress(label, QString(), 0, 0, mApp.mainWindow());
        progress.setObjectName(QStringLiteral("mExchangeProgress"));
        progress.setWindowTitle(localized("Kevrolin"));
        progress.setWindowModality(Qt::ApplicationModal);
        progress.setCancelButton(nullptr);
        progress.setMinimumDuration(0);
        progress.show();
        QEventLoop loop;
        connect(worker, &QThread::finished, &loop, &QEventLoop::quit);
        // The connection is made before this test. A thread that has already finished would not
        // send its signal again, and entering the loop for it would wait for a quit that never
        // comes.
        if (!worker->isFinished())
            loop.exec();
        worker->wait(); // also when the application was asked to quit meanwhile
        progress.hide();
        // The order matters: the lists are enabled again, then the model is filled, and only then
        // are the remembered records turned into row numbers. The rows may differ from before,
        // since an import can add records, so the selection is kept by record key and not by row.
        mApp.listLogic().setListsEnabled(listsWereEnabled);
        mApp.listModel().reload();
        mApp.listLogic().setSelectedRows(mApp.listLogic().rowsOfRecords(selected));
    }
    // Both branches have waited for the worker by now. Deleting a QThread that is still running
    // would bring the program down.
    delete worker;
    // A refresh is needed for either of two reasons. An import changes the records even when it is
    // quick; an export changes none, but once it has taken over 200 ms the lists were blanked and
    // are brought up to date. A quick export needs neither.
    exchangeFinished(changesRecords || blanked);
    return result;
}

// Does what had to wait for the worker. The running flag goes first, so that what follows does not
// see an exchange still in progress. A pending quit wins over a pending lock and returns early.
// std::exchange takes each request back as it is read, so it is not carried out again after the
// next run.
void ExchangeController::exchangeFinished(bool refresh) {
    mExchangeRunning = false;
    if (refresh)
        refreshAfterImport();
    if (std::exchange(mQuitAfterExchange, false)) {
        mApp.applicationShouldTerminate();
        QApplication::quit();
        return;
    }
    // The request is dropped even if automatic locking no longer applies. The panel is opened from
    // the event loop and not from here, because runExchange() has still to hand its result back to
    // the caller, which may need it to finish its own steps.
    if (std::exchange(mLockAfterExchange, false) && mApp.lock().autoLockApplies())
        QTimer::singleShot(0, this, [this] { mApp.lock().displayLockPanel(); });
}

void ExchangeController::refreshAfterImport() {
    mApp.views().initCategoryUIControl();
    mApp.views().initTypesUIControl();
    mApp.views().updateTables();
    mApp.validateUIControls();
}

// ---- import ----

bool ExchangeController::refuseImportWithoutRecordFile(bool restore) {
    // Only a restore may replace a record file that could not be read; nothing is imported into one that
    // is not there or may not be written.
    const bool unreadable = !mApp.service().database() && !mApp.service().unreadableRecordFile().isEmpty();
    const bool missing = !mApp.service().database() && !mApp.service().missingRecordFile().isEmpty();
    // Returning false means the command may go on. A restore needs a writable state and either an
    // open database, an unreadable file or a missing one; an import needs an open, writable
    // database. With the file missing and writing allowed, a restore passes here while an import
    // goes on to the message about the missing file.
    if (restore ? !mApp.service().isReadOnly() && (mApp.service().database() || unreadable || missing)
                : mApp.service().database() && !mApp.service().isReadOnly())
        return false;
    QString message;
    // The causes are tried from the most specific to the least, because several can hold at once.
    // An unreadable file in a read-only state skips its own text, which advises a restore that
    // would be refused too, and gets the access message if there is one.
    if (missing)
        message = localized("The record file %1 is missing, so nothing can be imported into it. "
                            "Restore it from a backup first (File > Restore from Backup...).")
                      .arg(QDir::toNativeSeparators(mApp.service().missingRecordFile()));
    else if (unreadable && !mApp.service().isReadOnly())
        message = localized("The record file %1 could not be read, so nothing can be imported into it. "
                            "Restore it from a backup first (File > Restore from Backup...).")
                      .arg(QDir::toNativeSeparators(mApp.service().unreadableRecordFile()));
    else if (mApp.service().isReadOnly() && !mApp.service().recordFileAccessMessage().isEmpty())
        message = mApp.service().recordFileAccessMessage();
    else
        message = localized("No record file is open, so nothing can be imported.");
    MVRunAlertPanel(localized("Kevrolin"), message, localized("OK"));
    return true;
}

// The path of each import command of the menu. The silent refusals come first, then those that
// show a message, then the command's own question, and the file dialog only after all of these, so
// nobody picks a file for a command that cannot run.
void ExchangeController::importSelectedFile(int tag) {
    const ImportCommand command = importCommandForTag(tag);
    if (command.kind == ImportCommand::Kind::None || mApp.isLocked() || mExchangeRunning)
        return;
    if (refuseWhileSyncRuns() || refuseImportWithoutRecordFile(command.kind == ImportCommand::Kind::Restore))
        return;
    if (command.question && MVRunAlertPanel(localized("Kevrolin"), localized(command.question), localized("Yes"),
                                             localized("No")) != 1)
        return;
    // The secret store has no file to choose, so this kind leaves before the dialog and does its
    // own reporting.
    if (command.kind == ImportCommand::Kind::Keychain) {
        importKeychain();
        return;
    }
    // A restore starts in the backup folder, where the backups are.
    const QString path =
        command.kind == ImportCommand::Kind::Restore
            ? mExchangeDialogs->chooseFileToOpenIn(localized(command.title), command.nameFilters(),
                                                   expandedFolder(mApp.service().backupBaseLocation()))
            : mExchangeDialogs->chooseFileToOpen(localized(command.title), command.nameFilters());
    if (path.isEmpty())
        return;
    int result = 0;
    QStringList items;
    switch (command.kind) {
    case ImportCommand::Kind::KVX:
        result = importKVXFile(path, false);
        break;
    case ImportCommand::Kind::CSV:
    case ImportCommand::Kind::Text: {
        const int type = command.fileType;
        // The worker fills a local list, which is added to the member only after the run. The
        // member is thus touched on this thread alone, although events are handled while the
        // worker runs.
        result = runExchange(localized("Importing records..."),
                             [&] { return mApp.service().importTextFile(path, type, &items); });
        mImportedItems << items;
        break;
    }
    case ImportCommand::Kind::Restore: {
        // In place of a missing or unreadable file the restored file takes the backup's password; a backup
        // without one takes the password the user chooses next, or none only when he says so by name.
        const bool replacesLostFile = !mApp.service().database();
        const QString file = kvxFileForPath(path);
        int protectionError = 0;
        // The protection test returns false both for a file without a password and for a test that
        // failed, so the error is looked at as well. It is read last, after the call has set it.
        // When the test fails, no password is asked for and importKVXFile() makes its own attempt
        // at the file.
        const bool choosesPassword = replacesLostFile && isKVXFile(file) &&
                                     !mApp.service().isKVXFilePassProtected(file, &protectionError) &&
                                     protectionError == 0;
        const QString passwordLine =
            choosesPassword
                ? localized("The backup has no password: you choose the master password of the restored "
                            "record file next.")
                : localized("The restored record file takes the backup's password.");
        // No stands in the first place here and Yes in the last, so agreement comes back as -1. In
        // the question asked before the file dialog Yes comes first and gives 1. Swapping the
        // buttons without the number would turn the answer round.
        if (MVRunAlertPanel(
                localized("Kevrolin"),
                !replacesLostFile
                    ? localized("This operation will destroy the current contents of the database and "
                                "restore the selected database.\n Are you sure you want to do this? ")
                : !mApp.service().missingRecordFile().isEmpty()
                    ? localized("The missing record file will be replaced by the selected backup. "
                                "%1\n Are you sure you want to do this? ")
                          .arg(passwordLine)
                    : localized("The record file that could not be read will be kept aside and "
                                "replaced by the selected backup. %1\n Are you sure you want to do "
                                "this? ")
                          .arg(passwordLine),
                localized("No"), QString(), localized("Yes")) != -1)
            return;
        std::optional<ControllerPasswordServices::ChosenPassword> chosen;
        if (choosesPassword && !(chosen = mApp.lock().choosePasswordForRestoredFile()))
            return;
        // Set only after the last early return of this case. A user who backs out at the question
        // or at the password leaves the flag as it was, and no later import is taken for a
        // restore.
        mIsRestore = true;
        result = importKVXFile(path, true, chosen ? chosen->password : QString());
        // The chosen password is stored only once the restored file is in place; after a failed or
        // cancelled restore it is just wiped. Storing has to come before the wipe, which empties
        // it.
        if (chosen && result == 0)
            mApp.lock().storeChosenPassword(*chosen);
        if (chosen)
            wipe(chosen->password);
        break;
    }
    default:
        return;
    }
    // Taken back before the test for a cancel, so the flag does not survive a run that ended
    // without a result.
    const bool wasRestore = std::exchange(mIsRestore, false);
    if (result == kExchangeCancelled)
        return;
    // A restore ends here and never reaches finishImport(): it replaces the whole database, so
    // there is no list of added items to show or to search for duplicates.
    if (wasRestore) {
        if (result != 0)
            MVRunAlertPanel(localized("Kevrolin"),
                            localized("The backup could not be restored: %1").arg(importFailureText(result)),
                            localized("OK"));
        else if (const QString aside = mApp.service().damagedRecordFileKeptAs(); !aside.isEmpty())
            mApp.showStatus(localized("Restored from %1; the unreadable record file was kept as %2")
                                  .arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(aside)));
        else
            mApp.showStatus(localized("Restored from %1").arg(QDir::toNativeSeparators(path)));
        return;
    }
    finishImport(result);
}

// Reports the outcome, then shows what arrived. Failure and arrival do not exclude each other: a
// file cut short after 12 records gives the message with 12 and then the sheet with those names,
// while an error with no names gives only the message. A result of 0 opens the sheet even with no
// names in it.
void ExchangeController::finishImport(int result) {
    if (result == kDBErrRecordFileFull)
        MVRunAlertPanel(localized("Kevrolin"),
                        localized("The record file holds the most records it can (%1). %2 of the file's records "
                                  "were imported.")
                            .arg(QLocale(QLocale::English).toString(static_cast<qlonglong>(kDBMaxRecords)))
                            .arg(mImportedItems.size()),
                        localized("OK"));
    else if (result == kExchangeErrFileCutShort)
        MVRunAlertPanel(localized("Kevrolin"),
                        localized("The import is partial: the file was cut short. %1 of its records were "
                                  "imported; the record at the cut and anything after it are missing.")
                            .arg(mImportedItems.size()),
                        localized("OK"));
    else if (result != 0)
        MVRunAlertPanel(localized("Kevrolin"),
                        localized(mImportedItems.isEmpty() ? "The file could not be imported: %1"
                                                           : "The file could not be imported completely: %1")
                            .arg(importFailureText(result)),
                        localized("OK"));
    // What came in is shown, then looked over by the duplicate finder.
    if (result == 0 || !mImportedItems.isEmpty())
        QTimer::singleShot(0, this, [this] { showImportedItems(); });
}

// Imports a file whose path is already known, so there is no dialog and no question. The suffix
// alone decides the kind, and a file with any other suffix is passed over without a message. The
// refusals are those of the menu's imports, since this call does not go through
// importSelectedFile().
void ExchangeController::importFile(const QString& path) {
    if (mApp.isLocked() || mExchangeRunning || refuseWhileSyncRuns() ||
        refuseImportWithoutRecordFile(false))
        return;
    const QString suffix = QFileInfo(path).suffix();
    int result = 0;
    if (suffix == QLatin1String("kvx") || suffix == QLatin1String("kvxa")) {
        result = importKVXFile(path, false);
    } else if (suffix == QLatin1String("csv")) {
        QStringList items;
        result = runExchange(localized("Importing records..."),
                             [&] { return mApp.service().importCSVFile(path, &items); });
        mImportedItems << items;
    } else {
        return;
    }
    if (result != kExchangeCancelled)
        finishImport(result);
}

// Shared by import and restore. It settles the real file, its kind and its password before any
// work starts, so a refusal here changes no record. The result is 0, an error code for the caller
// to report, or kExchangeCancelled when the password panel was closed or the sync lock was taken.
// The new password is passed on for a restore only.
int ExchangeController::importKVXFile(const QString& path, bool forRestore, const QString& newPassword) {
    const QString file = kvxFileForPath(path);
    // Nothing is opened but a regular file: a named pipe would hold the read for ever.
    if (const QFileInfo info(file); !info.isFile())
        return info.exists() ? kExchangeErrNotRegularFile : -43;
    // An archive (records with their attachment files) is imported, never restored.
    if (!isKVXFile(file) && (forRestore || !isKVXArchiveFile(file)))
        return forRestore ? kExchangeErrNotABackup : kExchangeErrUnknownVersion;
    int error = 0;
    const bool isProtected = mApp.service().isKVXFilePassProtected(file, &error);
    QString password;
    if (error == 0 && isProtected) {
        // Has to be set before the panel opens, because the panel's check reads it to know which
        // file to try the password on. A stale name would test the password against the file of an
        // earlier import.
        mSelectedFileName = file;
        if (mkvxImportPasswordPanel->runModal(QFileInfo(file).fileName()) != QDialog::Accepted) {
            mkvxImportPasswordPanel->clear();
            return kExchangeCancelled;
        }
        // Read before the panel is cleared. The panel is a member and outlives this call, so both
        // ways out clear it; otherwise the password would still be in it the next time it opens.
        password = mkvxImportPasswordPanel->password();
        mkvxImportPasswordPanel->clear();
    }
    QStringList items;
    const int result =
        runExchange(localized(forRestore ? "Restoring the backup..." : "Importing records..."), [&] {
            return forRestore ? mApp.service().restoreKVXFile(file, password, newPassword)
                              : mApp.service().importKVXFile(file, password, &items);
        });
    // A restored file that took the backup's password is unlocked with it: it is the master password now.
    if (forRestore && result == 0 && !password.isEmpty() && mApp.service().hasPasswordDB() &&
        mApp.service().doesPasswordMatch(QString(), password)) {
        // Reached only if the new database really accepts the password, since a restore may also
        // keep or set another one. If the backup had no password and the user chose one, the
        // string is empty here and the caller stores the chosen one with storeChosenPassword().
        KevrolinDataBaseWrapper::savePasswordForSync(password);
        mApp.setMPassword(password);
    }
    // No return lies between the run and this line, so the password is wiped after success,
    // failure and cancel alike. It cannot move up: the worker and the match above both read it.
    wipe(password);
    // Added whatever the result is, because an import that fails halfway may still have brought
    // records in. finishImport() counts these names to tell a partial import from one that brought
    // nothing.
    mImportedItems << items;
    // After a cancel the work never ran, so the service's attachment lists would not be about this
    // file.
    if (!forRestore && result != kExchangeCancelled)
        reportImportedAttachments();
    return result;
}

void ExchangeController::reportImportedAttachments() {
    const QStringList& missing = mApp.service().missingAttachments();
    const QStringList& skipped = mApp.service().skippedAttachments();
    if (missing.isEmpty() && skipped.isEmpty())
        return;
    const auto names = [](const QStringList& list) {
        // Keeps the message box to a readable size: 23 names give the first 20 followed by "and 3
        // more", while exactly 20 are listed without the addition.
        constexpr qsizetype kShown = 20;
        QString text = list.mid(0, kShown).join(QStringLiteral(", "));
        if (list.size() > kShown)
            text += localized(" and %1 more").arg(list.size() - kShown);
        return text;
    };
    // Counts both causes together, and the parts below tell them apart: 2 attachments not found
    // and 1 too large give 3 here, then one paragraph for each cause that has names.
    QString message = localized("The import is partial: %1 of the imported records came without their attachment.")
                          .arg(missing.size() + skipped.size());
    if (!missing.isEmpty())
        message += QStringLiteral("\n\n") +
                   localized("Not found in the file or in the \"Files\" folder beside it: %1").arg(names(missing));
    if (!skipped.isEmpty())
        message += QStringLiteral("\n\n") +
                   localized("Larger than an attachment may be (1 MB): %1").arg(names(skipped));
    MVRunAlertPanel(localized("Kevrolin"), message, localized("OK"));
}

void ExchangeController::showImportedItems() {
    mImportedItemsPanel->showItems(mImportedItems);
    mImportedItemsPanel->open();
}

// Runs when the user is done with the imported-items sheet. The names are kept until now because
// the sheet and the messages use them; clearing them here lets the next import start from an empty
// list.
void ExchangeController::importingFinished() {
    mImportedItemsPanel->hide();
    mImportedItems.clear();
    // The duplicate finder looks over what came in.
    deDupe(false);
}

// ---- keychain ----

void ExchangeController::importKeychain() {
    // Created on first use and then kept for later imports, so nothing touches the desktop's store
    // until the user asks for it.
    if (!mSecretSource)
        mSecretSource = createSecretServiceSource();
    QVariantList existing;
    for (int index : mApp.lists().itemsOf(QString(), QString(), QString()))
        existing << mApp.lists().item(index);
    MVKeychainImporter importer(*mSecretSource);
    const QList<KeychainEntry>& entries = importer.readEntries(existing);
    // These copies of the records are needed only for the reading above, so they are dropped
    // before a message or the preview can stay open for a long time.
    existing.clear();
    if (!importer.error().isEmpty()) {
        MVRunAlertPanel(localized("Kevrolin"),
                        localized("The desktop's secret store could not be read: %1").arg(importer.error()),
                        localized("OK"));
        return;
    }
    // An empty list has two causes with different remedies. If some collections are locked, the
    // user is told to unlock them; otherwise there is simply nothing to import.
    if (entries.isEmpty()) {
        MVRunAlertPanel(localized("Kevrolin"),
                        importer.lockedCollections().isEmpty()
                            ? localized("The desktop's secret store holds no passwords.")
                            : localized("The desktop's secret store holds no passwords in its unlocked collections. "
                                        "Unlock the collections you want to import and try again."),
                        localized("OK"));
        return;
    }
    MVKeychainImportPanel preview(entries, importer.lockedCollections(), mApp.mainWindow());
    // Never larger than the main window: with a window 600 wide and 800 high the preview becomes
    // 600 by 440.
    preview.resize(std::min(720, mApp.mainWindow()->width()), std::min(440, mApp.mainWindow()->height()));
    if (preview.exec() != QDialog::Accepted)
        return;
    QVariantMap dictionary = importer.dictionaryForEntries(preview.tickedEntries());
    // The names are taken out now because they are needed after the run, when the dictionary has
    // been cleared. An empty list means there is nothing to import, and the command ends quietly.
    const QVariantList names = dictionary.value(QStringLiteral("name")).toList();
    if (names.isEmpty())
        return;
    const int result = runExchange(localized("Importing records..."),
                                   [&] { return mApp.service().importKeyChainDictionary(dictionary); });
    // Cleared before any message is shown, but not earlier, since the worker reads it by reference
    // during the run.
    dictionary.clear();
    if (result == kExchangeCancelled)
        return;
    if (result != 0) {
        MVRunAlertPanel(localized("Kevrolin"),
                        localized("The passwords could not be imported: %1")
                            .arg(saveFailureAdvice(result, mApp.service())),
                        localized("OK"));
        return;
    }
    // Names are added only after full success, unlike the file imports: on an error the function
    // has returned above, and no sheet opens.
    for (const QVariant& name : names)
        mImportedItems << name.toString();
    QTimer::singleShot(0, this, [this] { showImportedItems(); });
}

// ---- export ----

void ExchangeController::exportItemsToKVX() {
    exportSelectedFile(kExportKVXTag);
}

bool ExchangeController::confirmPlainExport() {
    // Yes is the last button and answers -1. Every other answer leaves the file unwritten.
    return MVRunAlertPanel(localized("Kevrolin"),
                           localized("A CSV file is not encrypted: anyone who can read it can read every password "
                                     "in it. Do you want to write it?"),
                           localized("No"), QString(), localized("Yes")) == -1;
}

// Leads one export from the scope to the finished file. The two formats part after the path is
// chosen: CSV asks for consent and is written here, kVX goes through the password panel in
// runPassDialogForExportForFile(). They meet again at the result, where only a written file is
// announced and offered for mailing.
void ExchangeController::exportSelectedFile(int tag) {
    if (mApp.isLocked() || mExchangeRunning ||
        (tag != kExportKVXTag && tag != kExportKVX2Tag && tag != kExportCSVTag))
        return;
    if (refuseWhileSyncRuns())
        return;
    MVExportOptionsSheet sheet(
        tag,
        [this](int row) {
            if (row == MVExportOptionsSheet::kRowAll)
                return mApp.service().anyRecordHasAttachmentInIndexes(nullptr);
            // Asks about the records the row stands for: the view for kRowView, the selection for
            // the other row. The sheet can call this again for each row, so the set is worked out
            // at the time of the call.
            const MVIndexSet set =
                toIndexSet(mApp.listLogic().indexSetForExporting(row == MVExportOptionsSheet::kRowView));
            return mApp.service().anyRecordHasAttachmentInIndexes(&set);
        },
        mApp.mainWindow());
    // An empty scope would write an empty file: only scopes with records are offered.
    sheet.setRowAvailable(MVExportOptionsSheet::kRowSelected,
                          !mApp.listLogic().indexSetForExporting(false).isEmpty());
    sheet.setRowAvailable(MVExportOptionsSheet::kRowView,
                          !mApp.listLogic().indexSetForExporting(true).isEmpty());
    if (sheet.exec() != QDialog::Accepted)
        return;
    const int row = sheet.selectedRow();
    const bool csv = tag == kExportCSVTag;
    const QString suffix = QLatin1String(csv ? "csv" : "kvx");
    QString folder = mApp.defaults().valueForKey(kLastExportFolder).toString();
    // Falls back step by step: the remembered folder if it still exists, then the documents
    // folder, then home. A folder on a drive that is no longer mounted fails the directory test
    // and so does not reach the dialog.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!QFileInfo(folder).isDir())
        folder = QDir::homePath();
    const QString chosen = mExchangeDialogs->chooseSavePath(
        localized(csv ? "Export CSV" : "Export kVX"), folder, localized("Kevrolin Export"), suffix,
        {csv ? localized("CSV files (*.csv)") : localized("kVX files (*.kvx)")});
    if (chosen.isEmpty())
        return;
    const QString path = pathWithSuffix(chosen, suffix);
    // Remembered as soon as a path is chosen, so the folder is offered again even if the user then
    // declines the password or the plain-text question.
    mApp.defaults().setValue(QFileInfo(path).absolutePath(), kLastExportFolder);
    // Holds 1 for a written file, 0 for nothing done and -1 for a failure already reported, the
    // same values runPassDialogForExportForFile() returns. Anything but 1 ends the command without
    // a further word.
    int made = 0;
    bool withoutPassword = false; // a CSV file is plain by its kind, asked about before it is written
    if (csv) {
        if (!confirmPlainExport())
            return;
        // For all records the set stays empty and the flag passed beside it carries the meaning,
        // so the two must be kept in step. The set is built before the run, on this thread,
        // because runExchange() may blank the lists while the worker is busy.
        const MVIndexSet set =
            row == MVExportOptionsSheet::kRowAll
                ? MVIndexSet()
                : toIndexSet(mApp.listLogic().indexSetForExporting(row == MVExportOptionsSheet::kRowView));
        const int result = runExchange(localized("Exporting records..."), [&] {
            return mApp.service().exportAsCSVFile(set, row == MVExportOptionsSheet::kRowAll, path);
        }, false);
        if (result == kExchangeCancelled)
            return;
        if (result != 0)
            MVRunAlertPanel(localized("Kevrolin"),
                            localized("The file \"%1\" could not be written: %2").arg(path, writeFailureReason(path)),
                            localized("OK"));
        made = result == 0 ? 1 : -1;
    } else {
        made = runPassDialogForExportForFile(path, exportScopeForRow(row),
                                             exportKindForTag(tag, sheet.attachmentsTicked()), ExportPurpose::Export,
                                             &withoutPassword);
    }
    if (made != 1)
        return;
    mApp.showStatus(
        (withoutPassword ? localized("Exported to %1 without a password") : localized("Exported to %1"))
            .arg(QDir::toNativeSeparators(path)));
    mApp.mail().askForSendingMailWithAttachment(path);
}

// Asks for the password and writes the kVX file. Scope 0 is all records, 1 the selection and 2 the
// view; anything else gives 0. It returns 1 when the file is written, 0 when nothing was done
// (closed panel, exchange running, sync lock taken) and -1 after a failure the user has been told
// about.
int ExchangeController::runPassDialogForExportForFile(const QString& path, int scope, int kind,
                                                      ExportPurpose purpose, bool* withoutPassword) {
    // The pointer may be null. Where it is given, it is set at once, so the caller finds a defined
    // value on every way out; true is stored only after a successful write.
    if (withoutPassword)
        *withoutPassword = false;
    if (scope < 0 || scope > 2 || mExchangeRunning)
        return 0;
    // Return on an empty sheet must not be enough for a file anyone can read.
    QString plainFileQuestion;
    if (purpose == ExportPurpose::Backup)
        plainFileQuestion = localized("The backup will have no password: anyone who can read the file, or a copy of "
                                      "it, can read every password in it in clear text.\n\nDo you want to set a "
                                      "password for it?");
    else if (purpose == ExportPurpose::Export)
        plainFileQuestion = localized("The exported file will have no password: anyone who can read the file, or a "
                                      "copy of it, can read every password in it in clear text.\n\nDo you want to "
                                      "set a password for it?");
    else
        plainFileQuestion = localized("The file to mail will have no password: the mail service, the mail servers on "
                                      "the way and anyone who reads the message can read every password in it in "
                                      "clear text.\n\nDo you want to set a password for it?");
    if (mkvxExportPasswordPanel->runModal(plainFileQuestion) != QDialog::Accepted) {
        mkvxExportPasswordPanel->clear();
        return 0;
    }
    QString password = mkvxExportPasswordPanel->password();
    mkvxExportPasswordPanel->clear();
    const MVIndexSet set =
        scope == 0 ? MVIndexSet() : toIndexSet(mApp.listLogic().indexSetForExporting(scope == 2));
    const int result = runExchange(
        localized(kind == 2 && scope == 0 ? "Writing the backup..." : "Exporting records..."),
        [&] { return mApp.service().exportAsKVXFile(set, scope == 0, path, password, kind); }, false);
    // Has to be read before the wipe, which empties the string: afterwards every export would look
    // as if it had no password.
    const bool plain = password.isEmpty();
    wipe(password);
    if (result == kExchangeCancelled)
        return 0;
    if (result != 0) {
        MVRunAlertPanel(localized("Kevrolin"),
                        localized("The file \"%1\" could not be written: %2").arg(path, writeFailureReason(path)),
                        localized("OK"));
        return -1;
    }
    if (withoutPassword)
        *withoutPassword = plain;
    return 1;
}

// ---- backup and restore ----

void ExchangeController::backup() {
    if (mApp.isLocked() || mExchangeRunning || refuseWhileSyncRuns())
        return;
    const QString folder = expandedFolder(mApp.service().backupBaseLocation());
    // Created before the dialog opens so that it can start there on the very first backup. The
    // outcome is not checked here; the user still chooses the place, and a file that cannot be
    // written is reported by the export itself.
    if (!folder.isEmpty())
        QDir().mkpath(folder);
    const QString chosen =
        mExchangeDialogs->chooseSavePath(localized("Back Up"), folder, localized("Kevrolin Backup"),
                                         QStringLiteral("kvx"), {localized("kVX files (*.kvx)")});
    if (chosen.isEmpty())
        return;
    // All records, version 4 with the attachments, under the password of the sheet.
    const QString path = pathWithSuffix(chosen, QStringLiteral("kvx"));
    bool withoutPassword = false;
    // A cancel and a failure both give something other than 1 and need no message here, since a
    // failure has already had its own.
    if (runPassDialogForExportForFile(path, 0, exportKindForTag(kBackupMenuItemTag, true), ExportPurpose::Backup,
                                      &withoutPassword) == 1)
        mApp.showStatus((withoutPassword ? localized("Backup written to %1 without a password")
                                    : localized("Backup written to %1"))
                       .arg(QDir::toNativeSeparators(path)));
}

void ExchangeController::restore() {
    // Goes the way of the menu command, so the lock, sync and access refusals apply here as well,
    // also when the call comes from the offer below.
    importSelectedFile(kRestoreMenuItemTag);
}

void ExchangeController::offerRestoreOfUnreadableRecordFile() {
    // With a database open the name is left empty and the function returns: there is nothing to
    // repair. A file that is missing rather than unreadable is not offered here either.
    const QString unreadable = mApp.service().database() ? QString() : mApp.service().unreadableRecordFile();
    if (unreadable.isEmpty())
        return;
    // The restore button comes first and answers 1; with Later nothing changes, and the restore
    // can still be started from the File menu.
    if (MVRunAlertPanel(localized("Kevrolin"),
                        localized("The record file %1 could not be read. You can restore it from a backup; "
                                  "the unreadable file is kept aside.")
                            .arg(QDir::toNativeSeparators(unreadable)),
                        localized("Restore from Backup..."), localized("Later")) == 1)
        restore();
}

} // namespace kv
