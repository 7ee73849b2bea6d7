#include "app/MVController.h"
#include "app/exchange/ExchangeController.h"
#include "app/exchange/MVDedupePanel.h"
#include "app/records/RecordsController.h"
#include "panels/browser/WebLogin.h"
#include "app/menus/MenusController.h"
#include "app/browser/BrowserController.h"
#include "app/clipboard/ClipboardController.h"
#include "app/mail/MailController.h"
#include "app/mail/PrintController.h"

#include "app/menus/AppIcons.h"
#include "app/records/AttachmentSupport.h"
#include "app/clipboard/ClipboardGuard.h"
#include "app/lock/ControllerPasswordServices.h"
#include "app/views/DisplayModeViews.h"
#include "app/exchange/ImportExportSupport.h"
#include "app/views/KVLCustomToolBar.h"
#include "app/views/KVLTableHeaderView.h"
#include "app/users/LaunchRules.h"
#include "app/browser/BrowserIntegration.h"
#include "app/users/StartupWizardSteps.h"
#include "app/lock/LockController.h"
#include "app/sync/SyncController.h"
#include "app/users/UsersController.h"
#include "app/views/PreferencesController.h"
#include "app/views/ViewsController.h"
#include "app/MVRunAlertPanel.h"
#include "app/views/MVSplitView.h"
#include "app/views/MVTableView.h"
#include "app/views/RecordListModel.h"
#include "panels/lock/AutoLock.h"
#include "panels/sync/DesktopFileSync.h"
#include "panels/sync/MVDatabaseSyncWindowController.h"
#include "panels/exchange/MVExchangePasswordPanels.h"
#include "panels/exchange/MVImportedItemsPanel.h"
#include "panels/lock/KVLPatternSetPasswordWindowController.h"
#include "panels/lock/LockSound.h"
#include "panels/MVDetailsView.h"
#include "panels/lock/MVLockPanel.h"
#include "panels/lock/MVPasswordPanel.h"
#include "panels/ScreenFit.h"
#include "panels/mail/HPost.h"
#include "panels/mail/MVMailPanels.h"
#include "panels/mail/PrintPages.h"
#include "platform/DictionaryKeys.h"
#include "platform/IdleMonitor.h"
#include "platform/SecretSource.h"
#include "platform/Localization.h"
#include "platform/SleepWakeMonitor.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "service/MVEventLog.h"
#include "service/MVUserDefaults.h"
#include "ui_MainWindow.h"
#include "service/SaveErrorText.h"
#include "core/CKevrolinDatabase.h"
#include "core/DBRecord.h"

#include <QLocale>

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QPrinter>
#include <QScreen>

#include <QHeaderView>
#include <QKeyEvent>
#include <QMenuBar>
#include <algorithm>

#include <cstdio>

namespace kv {

namespace {

QString key(const char* k) {
    return QString::fromLatin1(k);
}

} // namespace

QRect fitWindowFrame(const QRect& stored, const QRect& available, const QSize& preferred) {
    QSize size = stored.isValid() ? stored.size() : preferred;
    size = size.boundedTo(available.size());
    QPoint origin = stored.isValid()
                        ? stored.topLeft()
                        : available.center() - QPoint(size.width() / 2, size.height() / 2) + QPoint(1, 1);
    origin.setX(std::clamp(origin.x(), available.left(), available.right() - size.width() + 1));
    origin.setY(std::clamp(origin.y(), available.top(), available.bottom() - size.height() + 1));
    return {origin, size};
}

// ---- MVWindow ----

MVWindow::MVWindow(MVController& controller) : mController(controller) {
    setObjectName(QStringLiteral("mMainWindow"));
    setWindowIcon(AppIcons::application());
}

void MVWindow::closeEvent(QCloseEvent* event) {
    // Closing the main window quits, with the quit work done first.
    mController.applicationShouldTerminate();
    event->accept();
    QApplication::quit();
}

bool MVWindow::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_F && (key->modifiers() & Qt::ControlModifier) &&
            !(key->modifiers() & (Qt::AltModifier | Qt::ShiftModifier))) {
            mController.views().focusSearchField();
            event->accept();
            return true;
        }
    }
    return QMainWindow::event(event);
}

// ---- MVController ----

RecordFileHooks RecordFileHooks::forService(KevrolinDataBaseWrapper& service) {
    RecordFileHooks hooks;
    hooks.hasPassword = [&service] { return service.hasPasswordDB(QString()); };
    hooks.unlock = [&service](const QString& password) {
        return service.decryptWrapperWithPassword(password);
    };
    hooks.saveToDataBase = [&service] { return service.saveToDataBase(); };
    hooks.doBackup = [&service] { return service.doBackup(); };
    return hooks;
}

MVController::MVController(MVUserDefaults& defaults, KevrolinDataBaseWrapper& service,
                           const RecordListService& lists, RecordFileHooks recordFile)
    : mDefaults(defaults), mService(service), mRecordFile(std::move(recordFile)),
      mLists(lists), mLogic(lists) {
    // Every window and panel keeps inside the screen it opens on.
    installScreenFit();
    // Made first, set up in its place below: the menus' validation asks it from the start.
    mExchange = std::make_unique<ExchangeController>(*this);
    mMainWindow = std::make_unique<MVWindow>(*this);
    mUi = std::make_unique<Ui::MainWindowContent>();
    auto* content = new QWidget(mMainWindow.get());
    mUi->setupUi(content);
    mMainWindow->setCentralWidget(content);

    mListModel = new RecordListModel(mLogic, this);
    mListModel->setIconProvider([this](int iconID) {
        const KVIcon icon = mService.getImageFromIconIndex(iconID);
        return icon.isNull() ? QIcon() : QIcon(QPixmap::fromImage(icon.image));
    });
    MVTableView* list = mUi->mListViewTypesTable;
    list->setHorizontalHeader(new KVLTableHeaderView(list));
    list->setModel(mListModel);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->horizontalHeader()->setSectionsMovable(false);
    list->horizontalHeader()->setSortIndicatorShown(true);
    list->horizontalHeader()->setSectionsClickable(true);
    list->horizontalHeader()->setHighlightSections(false);
    list->setShowGrid(false);
    list->setSearchColumnProvider([this] { return mLogic.sort() ? mLogic.sort()->column : -1; });
    list->setAlternatingRowColors(false);
    // The image columns are as narrow as their images until the user's widths are applied.
    for (int column : {0, 13, 14})
        list->setColumnWidth(column, 28);

    mUi->mMainSplitView->setKind(SplitKind::Main);
    mUi->mSubSplitView->setKind(SplitKind::Sub);
    mUi->mSmartTypeSplitView->setKind(SplitKind::SmartType);

    mLock = std::make_unique<LockController>(*this);
    // The pieces exist from here on; each one's menus are made in the order below.
    mClipboard = std::make_unique<ClipboardController>(*this);
    mBrowser = std::make_unique<BrowserController>(*this);
    mMail = std::make_unique<MailController>(*this);
    mPrint = std::make_unique<PrintController>(*this);
    // The service hands over the password it sets and shows its own alerts.
    mService.setApplicationCallbacks([this](const QString& password) { setMPassword(password); },
                                     [](const QString& title, const QString& message) {
                                         MVRunAlertPanel(title, message, localized("OK"));
                                     });
    // The File menu made next holds the desktop-file sync's item.
    mSync = std::make_unique<SyncController>(*this);
    mMenus = std::make_unique<MenusController>(*this);
    mMenus->setupMenus();
    mRecords = std::make_unique<RecordsController>(*this);
    mRecords->setupDetailCard();
    mViews = std::make_unique<ViewsController>(*this);
    mViews->setup();
    mClipboard->setup();
    mRecords->setupAttachments();
    mExchange->setup();
    mSync->setup();
    mExchange->setupDeDupe();
    wireCommands();
    mRecords->setupRecordCommands();
    mPreferences = std::make_unique<PreferencesController>(*this);
    mPreferences->setup();
    mViews->setupViewMenu();
    mMenus->createItemContextualMenu();
    mUsers = std::make_unique<UsersController>(*this);
    mUsers->setup();
    mMenus->setupInstallerMenus();
    mUsers->updateUsers();
    mMail->setup();
    mPrint->setup();
    mPreferences->setupOptions();
    mMenus->setupValidation();
    mMenus->setIconToMenuItems();
    mMenus->setupKeyboardPaths();
    mViews->setupListLayout();
}

MVController::~MVController() {
    // The window goes after the form: a search field losing its focus then must not call back.
    mUi->mSearchField->disconnect(this);
    // Sync threads may still ask the window side; they get their answers without it.
    mSync->stopServer();
}

void MVController::validateUIControls() {
    mMenus->validateUIControls();
}

KVLCustomToolBar* MVController::toolbar() const {
    return mViews->toolbar();
}

void MVController::wireCommands() {
    connect(views().viewsSelectionControl(), &QButtonGroup::idClicked, this,
            [this](int id) { views().selectTabView(id); });
    connect(mUi->mCategoriesPopup, &QComboBox::activated, this, [this](int i) { views().changeCategory(i); });
    connect(mUi->mTypesPopup, &QComboBox::activated, this, [this](int i) { views().changeType(i); });
    // The entry selected when a popup opens is where an edit entry returns to.
    connect(mUi->mCategoriesPopup, &MVPopUpButton::willPopUp, this,
            [this] { views().setPreviousCategory(mUi->mCategoriesPopup->currentIndex()); });
    connect(mUi->mTypesPopup, &MVPopUpButton::willPopUp, this,
            [this] { views().setPreviousType(mUi->mTypesPopup->currentIndex()); });
    connect(mUi->mSearchField, &QLineEdit::textChanged, this, [this] { views().performSearch(); });
    connect(mUi->mSearchField, &QLineEdit::editingFinished, this, [this] { views().controlTextDidEndEditing(); });
    connect(mUi->mUnmaskButton, &QToolButton::toggled, this, [this](bool on) { views().unmask(on); });
    for (QToolButton* b :
         {mUi->mColumnToggleInfoButton, mUi->mListToggleInfoButton, mUi->mTreeToggleInfoButton})
        connect(b, &QToolButton::clicked, this, [this](bool on) { views().toggleInfoView(on); });
    connect(mUi->mListViewTypesTable->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int column) {
                mLogic.clickColumnHeader(column);
                views().applySort();
                views().updateTables();
                validateUIControls();
            });
    connect(mUi->mToolbarLockButton, &QToolButton::clicked, this, [this] { lock().displayLockPanel(); });
    connect(mUi->mToolbarOptionButton, &QToolButton::clicked, this, [this] { preferences().displayOptionsPanel(); });
}

// ---- Start-up ----

bool MVController::unlockOrSetFirstPassword() {
    // A record file too big to open is never taken for a missing one: no
    // first password is offered over it, and it is left as it is.
    if (mService.recordFileLoadError() == kDBErrRecordFileFull) {
        MVRunAlertPanel(localized("Kevrolin"),
                        localized("The record file \"%1\" has more records than Kevrolin can open (at most %2). "
                                  "Nothing was changed.")
                            .arg(mService.recordFilePathForUser(mService.getDefaultUser()))
                            .arg(QLocale(QLocale::English).toString(static_cast<qlonglong>(kDBMaxRecords))),
                        localized("OK"));
        return false;
    }
    const QVariant updated = mDefaults.valueForKey(key(kDatabaseUpdatedKey));
    const bool isFirstRun = mDefaults.valueForKey(key(kFirstRunKey)).toBool();
    const bool hasPassword = mRecordFile.hasPassword && mRecordFile.hasPassword();
    if (!isFirstRun && !updated.isValid()) {
        mService.setAutoBackup(false, 0);
        mDefaults.setValue(true, key(kTypesItemPresenceKey));
    }
    // A file with a password is always unlocked first, whatever the preferences
    // say (the setup wizard runs after the unlock), so no later step works on a
    // locked file and no new password is ever set over one.
    const FirstRunDecision firstRun = kv::passwordCheckForFirstRun(
        isFirstRun, updated.isValid() ? std::optional<bool>(updated.toBool()) : std::nullopt, hasPassword);
    if (hasPassword) {
        if (!lock().performInitialPasswordCheck())
            return false;
        if (firstRun == FirstRunDecision::MarkDoneAndSkip) {
            mDefaults.setValue(true, key(kDatabaseUpdatedKey));
            mDefaults.synchronize();
        }
        return true;
    }
    if (firstRun == FirstRunDecision::ShowPanel)
        return lock().passwordCheckForFirstRun();
    // No password: the panel lets any user through at once.
    return lock().performInitialPasswordCheck();
}

bool MVController::applicationDidFinishLaunching() {
    validateUIControls();
    // Lists may show rows from now on.
    mShouldCreateDatabase = true;
    mLogic.setListsEnabled(true);

    // First-run defaults.
    const QVariant firstRun = mDefaults.valueForKey(key(kFirstRunKey));
    if (!firstRun.isValid()) {
        mDefaults.setValue(true, key(kFirstRunKey));
        mDefaults.setValue(true, key(kTipOfTheDayKey));
        mDefaults.setValue(true, key(kTypesItemPresenceKey));
    }
    if (!mDefaults.valueForKey(key(kClearFiltersOnExitKey)).isValid())
        mDefaults.setValue(1, key(kClearFiltersOnExitKey));
    if (!mDefaults.valueForKey(key(kPlaySoundKey)).isValid())
        mDefaults.setValue(1, key(kPlaySoundKey));

    LaunchKeys launchKeys;
    launchKeys.oldDatabaseFound = users().checkForOldDBFile();
    // A first run with nothing yet offers the setup wizard after the first password, to bring records in from
    // a phone; once offered the key stays until the wizard ends.
    if (mDefaults.valueForKey(key(kFirstRunKey)).toBool() && !launchKeys.oldDatabaseFound &&
        !mDefaults.valueForKey(key(kSetupWizardKey)).isValid() && mService.getUsers().size() <= 1 &&
        mService.mItems().isEmpty() && mService.missingRecordFile().isEmpty() &&
        !(mRecordFile.hasPassword && mRecordFile.hasPassword()))
        mDefaults.setValue(true, key(kSetupWizardKey));
    launchKeys.firstRun = mDefaults.valueForKey(key(kFirstRunKey));
    launchKeys.didDatabaseLocationChanged = mDefaults.valueForKey(QStringLiteral("didDatabaseLocationChanged"));
    launchKeys.tipOfTheDay = mDefaults.valueForKey(key(kTipOfTheDayKey));
    launchKeys.setupWizard = mDefaults.valueForKey(key(kSetupWizardKey));
    const LaunchTasks tasks = launchTasksFor(launchKeys);
    const bool firstLaunch = launchKeys.firstRun.toBool();
    if (tasks.moveAllUsersData)
        users().moveAllUsersDataToNewPath();

    // The window has its place before any panel is centred on it.
    restoreWindowFrame();
    lock().createLockPanelTabView();
    if (!mService.missingRecordFile().isEmpty()) {
        // A user who had a record file is told it is gone and chooses what
        // comes in its place; no new file is made for him unasked.
        if (!lock().resolveMissingRecordFile(false)) {
            mSaveBackUpIsDone = true;
            mShouldTerminateImmediately = true; // nothing was written: no quit work
            return false;
        }
    } else if (tasks.oldDatabaseUpgrade) {
        // The earlier generation's database takes the place of the first-password panel.
        if (!users().performOldDBUpgrade())
            return false;
        mDefaults.setValue(false, key(kFirstRunKey));
        mDefaults.setValue(true, key(kDatabaseUpdatedKey));
        mDefaults.synchronize();
    } else if (!unlockOrSetFirstPassword()) {
        mShouldTerminateImmediately = true; // nothing was shown or changed: no quit work
        return false;
    }
    users().updateUsers();

    sync().runDatabaseSync(true);

    const int storedMode = mDefaults.valueForKey(key(kDisplayModeKey)).toInt();
    views().setupToolbarForWindow();
    views().initTypesUIControl();
    views().initCategoryUIControl();
    views().initTableColumnSorting();
    views().restoreFilters();

    // The display-mode tabs and the mask state.
    mUi->mUnmaskButton->blockSignals(true);
    // Masked fields stay masked until the user unmasks them, also on a first launch.
    const QVariant maskState = mDefaults.valueForKey(key(kMaskKey));
    mUi->mUnmaskButton->setChecked(!maskState.isValid() || maskState.toBool());
    mUi->mUnmaskButton->blockSignals(false);
    mLogic.setMasked(mUi->mUnmaskButton->isChecked());
    mUi->mUnmaskButton->setText(localized(mUi->mUnmaskButton->isChecked() ? "Unmask" : "Mask"));
    mUi->mUnmaskButton->setToolTip(mUi->mUnmaskButton->text());
    views().maskMenuItem()->setText(mUi->mUnmaskButton->text());
    initWindowTitle();
    views().changeView(storedMode);
    // The user's colours, fonts and list columns.
    preferences().optionsDidChange();
    const QVariant showInfo = mDefaults.valueForKey(key(kShowInfoKey));
    views().toggleInfoView(!showInfo.isValid() || showInfo.toBool());

    mNeedToDoSynchOnExit = true;
    lock().watchSleepAndWake();
    restoreWindowFrame(); // the unlocked user's, who may be another
    mMainWindow->show();
    // Layouts are applied once the window has its size.
    mMainWindow->centralWidget()->layout()->activate();
    views().updateTableColumnWidth();
    mUi->mMainSplitView->restoreLayoutPreferenceFromName(mDefaults, key(kMainSplitKey));
    mUi->mSubSplitView->restoreLayoutPreferenceFromName(mDefaults, key(kSubSplitKey));
    mUi->mSmartTypeSplitView->restoreLayoutPreferenceFromName(mDefaults, key(kSmartTypeSplitKey));
    mUi->mMainSplitView->applyConstraints();

    mDefaults.setValue(false, key(kFirstRunKey));
    mSaveBackUpIsDone = false;
    mAppDidFinishLaunching = true;

    if (!mimportFileName.isNull()) {
        const QString path = std::exchange(mimportFileName, QString());
        importOpenedFile(path);
    }
    // An add request that came early (the command line, the bus) is served now.
    browser().newRecordRequests().serveNow();
    views().correctTabNextKeyViews();
    clipboard().startClipboardWatch();
    // Phone sync listens only when the user switched it on.
    if (sync().phoneSyncEnabled())
        sync().startListener();
    views().setupRecentSearchHistory();
    mUi->mSearchField->setFocus();
    // The first launch has had its password panel; tips start with the next one.
    if (tasks.tipOfTheDay && !firstLaunch)
        users().showTipoftheDay();
    users().showExpiredReminders();
    views().setRecentSearches(mService.recentSearchHistory().mid(0, ViewsController::kMaxRecentSearches));
    if (tasks.setupWizard)
        users().runStartUpWizard(true);
    // The menus and buttons as the shown window has them.
    validateUIControls();
    mDefaults.synchronize();
    mail().checkForAutoBackup();
    return true;
}

// ---- Shut-down ----

void MVController::applicationShouldTerminate() {
    if (mShouldTerminateImmediately || mShouldTerminateDone || !mAppDidFinishLaunching)
        return;
    if (exchange().exchangeRunning()) { // the service belongs to the import or export until it ends
        exchange().quitAfterExchange();
        return;
    }
    mShouldTerminateDone = true;
    if (mNeedToDoSynchOnExit)
        sync().runDatabaseSync(false);
    views().saveTableColumnWidthToPreference();
    saveWindowFrame();
    mUi->mMainSplitView->saveLayoutPreferenceWithName(mDefaults, key(kMainSplitKey));
    mUi->mSubSplitView->saveLayoutPreferenceWithName(mDefaults, key(kSubSplitKey));
    mUi->mSmartTypeSplitView->saveLayoutPreferenceWithName(mDefaults, key(kSmartTypeSplitKey));
    mDefaults.setValue(static_cast<int>(mLogic.mode()), key(kDisplayModeKey));
    mDefaults.setValue(mUi->mUnmaskButton->isChecked(), key(kMaskKey));
    mDefaults.setValue(mUi->mColumnToggleInfoButton->isChecked(), key(kShowInfoKey));
    views().storeFilters();
    clipboard().clearClipboardNow();
    mDefaults.synchronize();
}

void MVController::applicationWillTerminate() {
    if (mShouldTerminateImmediately) {
        // A launch that ended at the lock panel after the tenth wrong password
        // keeps its failed attempts in the log.
        if (mRecordFileRemoved)
            saveLog();
        return;
    }
    mService.setRecentSearchArray(views().recentSearches());
    records().clearTmpFiles();
    if (!mSaveBackUpIsDone) {
        // Each step that fails is told; the next still runs. On a signal
        // nobody may be there to answer an alert: the failure goes to the log
        // output and the file on disk stays as it was.
        const auto run = [this](const std::function<int()>& step, const char* what) {
            if (!step)
                return;
            const int error = step();
            if (error == 0)
                return;
            const QString text = saveFailureMessage(localized(what), error, mService);
            if (mTerminatingOnSignal)
                std::fprintf(stderr, "kevrolin: %s\n", qPrintable(text));
            else
                MVRunAlertPanel(localized("Kevrolin"), text, localized("OK"));
        };
        // A read-only session whose records are as the file has them has nothing to save or tell.
        const CKevrolinDatabase* file = mService.database();
        if (!mService.isReadOnly() || (file && file->NeedsSaving()))
            run(mRecordFile.saveToDataBase, "The record file");
        if (mRecordFile.doBackup) {
            // A read-only session leaves the backups to the session that writes the file.
            const int error = mRecordFile.doBackup();
            if (error != KevrolinDataBaseWrapper::kRecordFileReadOnly)
                run([error] { return error; }, "The backup");
        }
        mSaveBackUpIsDone = true;
        saveLog();
    } else if (mRecordFileRemoved) {
        saveLog();
    }
    sync().stopServer();
    mDefaults.synchronize();
    mShouldTerminateImmediately = true;
}

void MVController::recordFileRemoved() {
    // The file is gone on purpose: a save or backup at quit would bring it back.
    // The log is still written, so the failed attempts stay on record.
    mSaveBackUpIsDone = true;
    mRecordFileRemoved = true;
}

void MVController::terminateFromPanel() {
    mTerminationRequested = true;
    applicationShouldTerminate();
    QApplication::quit();
}

void MVController::setEventLog(MVEventLog* log) {
    mEventLog = log;
    mEventLogFile = log;
}

void MVController::logEvent(const QString& event, const QString& description) {
    if (mEventLog)
        mEventLog->addLogEvent(event, description, QString(), QString());
}

void MVController::setLocked(bool locked) {
    mShouldLockInfoDisplay = locked;
    mLogic.setLocked(locked);
    validateUIControls();
}

void MVController::saveLog() {
    if (!mEventLogFile || mLogSaved)
        return;
    mLogSaved = true;
    QString error;
    if (!mEventLogFile->saveLog(&error))
        MVRunAlertPanel(localized("Kevrolin"), localized("The event log could not be written: %1").arg(error),
                        localized("OK"));
}

// ---- The window's place, per user ----

// The frame is kept as the window's place (its frame's top left, as move() takes
// it) and its size (without the frame, as resize() takes it).
void MVController::restoreWindowFrame() {
    const QRect stored = mService.mainWindowFrame();
    QScreen* screen = stored.isValid() ? QGuiApplication::screenAt(stored.center()) : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The decorations are kept on the screen too: known once the window is framed, estimated before
    // (the screen fit corrects the estimate when the frame arrives).
    const QSize decorations = frameExtraOf(mMainWindow.get());
    const QRect available =
        screen->availableGeometry().adjusted(0, 0, -decorations.width(), -decorations.height());
    const QRect fitted = fitWindowFrame(stored, available, QSize(1100, 680));
    mMainWindow->resize(fitted.size());
    mMainWindow->move(fitted.topLeft());
}

void MVController::saveWindowFrame() {
    const bool normal =
        !(mMainWindow->windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen));
    if (normal) {
        mService.setMainWindowFrame(QRect(mMainWindow->pos(), mMainWindow->size()));
        return;
    }
    // Maximized or minimized: the place it comes back to.
    const QPoint frameOffset = mMainWindow->geometry().topLeft() - mMainWindow->pos();
    const QRect normalFrame = mMainWindow->normalGeometry();
    mService.setMainWindowFrame(QRect(normalFrame.topLeft() - frameOffset, normalFrame.size()));
}

// ---- Entries from outside ----

NewRecordDecision MVController::addNewRec(const QString& requested, QString* why) {
    // Only a page address is taken (http or https, at most 8 KiB). Opened now,
    // or kept until the launch, the lock or an open window ends: never dropped unsaid.
    return browser().newRecordRequests().request(requested, why);
}

void MVController::openFile(const QString& given) {
    const QString path = QFileInfo(given).absoluteFilePath();
    if (const QString why = documentRefusal(path); !why.isEmpty()) {
        std::fprintf(stderr, "kevrolin: not imported (%s): %s\n", qPrintable(why), qPrintable(path));
        MVRunAlertPanel(localized("Kevrolin"), localized("%1 was not imported: %2.").arg(path, why), localized("OK"));
        return;
    }
    // Asked also while the launch still runs; the launch then imports without asking again.
    if (MVRunAlertPanel(localized("Kevrolin"), importQuestion(path), localized("Yes"), localized("No")) != 1)
        return;
    if (!mAppDidFinishLaunching) {
        mimportFileName = path;
        return;
    }
    importOpenedFile(path);
}

void MVController::importOpenedFile(const QString& path) {
    activate();
    if (mShouldLockInfoDisplay) {
        MVRunAlertPanel(localized("Kevrolin"), localized("Unlock Kevrolin first, then open the file again."),
                        localized("OK"));
        return;
    }
    exchange().importFile(path);
    views().initCategoryUIControl();
    views().initTypesUIControl();
    views().updateTables();
}

void MVController::activate() {
    // A minimized window comes back as it was before it was minimized.
    if (mMainWindow->isMinimized() && (mMainWindow->windowState() & Qt::WindowMaximized))
        mMainWindow->showMaximized();
    else if (!mMainWindow->isVisible() || mMainWindow->isMinimized())
        mMainWindow->showNormal();
    mMainWindow->raise();
    mMainWindow->activateWindow();
}

void MVController::initWindowTitle() {
    QString title = QStringLiteral("%1 - %2").arg(
        localized("Kevrolin"),
        KevrolinDataBaseWrapper::userNameByRemovingStandaloneKeyFromString(mService.getDefaultUser()));
    // Why the editing commands are off, where the user looks first.
    switch (mService.recordFileAccess()) {
    case KevrolinDataBaseWrapper::RecordFileAccess::HeldByAnotherWriter:
        title += localized(" (read-only: another Kevrolin has this record file open)");
        break;
    case KevrolinDataBaseWrapper::RecordFileAccess::NotWritable:
        title += localized(" (read-only: the record file cannot be written)");
        break;
    case KevrolinDataBaseWrapper::RecordFileAccess::Writable:
        break;
    }
    mMainWindow->setWindowTitle(title);
}

} // namespace kv
