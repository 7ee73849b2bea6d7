#include "app/MVController.h"
#include "app/exchange/ExchangeController.h"
#include "app/MVDedupePanel.h"
#include "app/MVControllerRecordCommands.h"

#include "app/AppIcons.h"
#include "app/AttachmentSupport.h"
#include "app/ClipboardGuard.h"
#include "app/ControllerPasswordServices.h"
#include "app/DisplayModeViews.h"
#include "app/ImportExportSupport.h"
#include "app/KVLCustomToolBar.h"
#include "app/KVLTableHeaderView.h"
#include "app/LaunchRules.h"
#include "app/BrowserIntegration.h"
#include "app/StartupWizardSteps.h"
#include "app/ToolbarCustomizationPalette.h"
#include "app/MVRunAlertPanel.h"
#include "app/MVSplitView.h"
#include "app/MVTableView.h"
#include "app/RecordListModel.h"
#include "panels/AutoLock.h"
#include "panels/DesktopFileSync.h"
#include "panels/MVDatabaseSyncWindowController.h"
#include "panels/MVExchangePasswordPanels.h"
#include "panels/MVImportedItemsPanel.h"
#include "panels/KVLPatternSetPasswordWindowController.h"
#include "panels/LockSound.h"
#include "panels/MVDetailsView.h"
#include "panels/MVLockPanel.h"
#include "panels/MVPasswordPanel.h"
#include "panels/ScreenFit.h"
#include "panels/HPost.h"
#include "panels/MVMailPanels.h"
#include "panels/PrintPages.h"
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
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QPrinter>
#include <QScreen>

#include <QHeaderView>
#include <QKeyEvent>
#include <QMenuBar>
#include <QStandardItemModel>
#include <algorithm>

#include <cstdio>

namespace kv {

namespace {

QString key(const char* k) {
    return QString::fromLatin1(k);
}

constexpr int kStoredWidthColumns = 14; // "0".."13"; the attachment column's width is not kept
constexpr double kDefaultColumnWidth = 70.0;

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
            mController.focusSearchField();
            event->accept();
            return true;
        }
    }
    return QMainWindow::event(event);
}

// ---- MVController ----

MVController::MVController(MVUserDefaults& defaults, KevrolinDataBaseWrapper& service,
                           const RecordListService& lists, RecordFileHooks recordFile, ControllerHooks hooks)
    : mDefaults(defaults), mService(service), mRecordFile(std::move(recordFile)), mHooks(std::move(hooks)),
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

    mViewsSelectionControl = new QButtonGroup(this);
    mViewsSelectionControl->setExclusive(true);
    mViewsSelectionControl->addButton(mUi->mColumnModeButton, 0);
    mViewsSelectionControl->addButton(mUi->mListModeButton, 1);
    mViewsSelectionControl->addButton(mUi->mTreeModeButton, 2);

    mPasswordServices = std::make_unique<ControllerPasswordServices>(*this, mService, mDefaults);
    // The service hands over the password it sets and shows its own alerts.
    mService.setApplicationCallbacks([this](const QString& password) { setMPassword(password); },
                                     [](const QString& title, const QString& message) {
                                         MVRunAlertPanel(title, message, localized("OK"));
                                     });
    setupMenus();
    setupDetailCard();
    setupDisplayModes();
    setupClipboard();
    setupAttachments();
    mExchange->setup();
    setupPhoneSync();
    mExchange->setupDeDupe();
    wireCommands();
    setupRecordCommands();
    setupOptionsWindow();
    setupViewMenu();
    createItemContextualMenu();
    setupUsersMenu();
    setupInstallerMenus();
    updateUsers();
    setupMail();
    setupPrinting();
    setupOptions();
    setupValidation();
    setIconToMenuItems();
    setupKeyboardPaths();
    setupListLayout();
}

MVController::~MVController() {
    // The window goes after the form: a search field losing its focus then must not call back.
    mUi->mSearchField->disconnect(this);
    // Sync threads may still ask the window side; they get their answers without it.
    stopServer();
}

bool MVController::commandEnabled(const QString& name) const {
    if (name == QLatin1String("lock") || name == QLatin1String("setPassword") ||
        name == QLatin1String("databaseSync"))
        return !mShouldLockInfoDisplay;
    if (name == QLatin1String("options"))
        return bool(mHooks.displayOptionsPanel);
    if (name == QLatin1String("editCategories"))
        return bool(mHooks.displayEditCategoryPanel);
    if (name == QLatin1String("editTypes"))
        return bool(mHooks.displayEditTypesPanel);
    if (name == QLatin1String("addRecord"))
        return bool(mHooks.openRecordEditor) && !mShouldLockInfoDisplay;
    return false;
}

void MVController::wireCommands() {
    connect(mViewsSelectionControl, &QButtonGroup::idClicked, this, [this](int id) { selectTabView(id); });
    connect(mUi->mCategoriesPopup, &QComboBox::activated, this, [this](int i) { changeCategory(i); });
    connect(mUi->mTypesPopup, &QComboBox::activated, this, [this](int i) { changeType(i); });
    // The entry selected when a popup opens is where an edit entry returns to.
    connect(mUi->mCategoriesPopup, &MVPopUpButton::willPopUp, this,
            [this] { mPreviousCategory = mUi->mCategoriesPopup->currentIndex(); });
    connect(mUi->mTypesPopup, &MVPopUpButton::willPopUp, this,
            [this] { mPreviousType = mUi->mTypesPopup->currentIndex(); });
    connect(mUi->mSearchField, &QLineEdit::textChanged, this, [this] { performSearch(); });
    connect(mUi->mSearchField, &QLineEdit::editingFinished, this, [this] { controlTextDidEndEditing(); });
    connect(mUi->mUnmaskButton, &QToolButton::toggled, this, [this](bool on) { unmask(on); });
    for (QToolButton* b :
         {mUi->mColumnToggleInfoButton, mUi->mListToggleInfoButton, mUi->mTreeToggleInfoButton})
        connect(b, &QToolButton::clicked, this, [this](bool on) { toggleInfoView(on); });
    connect(mUi->mListViewTypesTable->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int column) {
                mLogic.clickColumnHeader(column);
                applySort();
                updateTables();
                validateUIControls();
            });
    connect(mUi->mToolbarLockButton, &QToolButton::clicked, this, [this] { displayLockPanel(); });
    connect(mUi->mToolbarOptionButton, &QToolButton::clicked, this, [this] { displayOptionsPanel(); });
}

void MVController::displayOptionsPanel() {
    if (!commandAllowed(MenuCommand::Preferences))
        return;
    // The options window reads the list's sort from the service.
    if (const auto sort = mLogic.sort())
        mService.setSortDescriptor(SortDescriptor{QString::number(sort->column), sort->ascending});
    mHooks.displayOptionsPanel();
}

void MVController::setupMenus() {
    // Items carry their menu tags; commands of later work are not shown until they exist.
    QMenu* file = mMainWindow->menuBar()->addMenu(localized("File"));
    file->setObjectName(QStringLiteral("mFileMenu"));
    mSetPasswordMenuItem = file->addAction(localized("Set Password..."), this, [this] { setPassword(); });
    mSetPasswordMenuItem->setData(100);
    mSetPasswordMenuItem->setObjectName(QStringLiteral("kSetPasswordMenuItemTag"));
    mLockMenuItem = file->addAction(localized("Lock"), this, [this] { displayLockPanel(); });
    mLockMenuItem->setData(103);
    mLockMenuItem->setObjectName(QStringLiteral("kLockMenuItemTag"));
    mLockMenuItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    addDatabaseSyncMenuItem(file);
    file->addSeparator();
    QAction* quit = file->addAction(localized("Quit"), mMainWindow.get(), [this] { mMainWindow->close(); });
    quit->setShortcut(QKeySequence::Quit);
}

namespace {

QAction* quitItem(QMenu* file) {
    QAction* quit = nullptr;
    for (QAction* a : file->actions())
        if (a->shortcut() == QKeySequence(QKeySequence::Quit))
            quit = a;
    return quit;
}

} // namespace

QAction* MVController::addFileMenuItem(QMenu* file, const QString& title, const char* objectName,
                                       std::function<void()> action) {
    auto* item = new QAction(title, file);
    item->setObjectName(QString::fromLatin1(objectName));
    connect(item, &QAction::triggered, this, std::move(action));
    file->insertAction(quitItem(file), item);
    return item;
}

void MVController::addFileMenuSeparator(QMenu* file) {
    file->insertSeparator(quitItem(file));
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
        if (!performInitialPasswordCheck())
            return false;
        if (firstRun == FirstRunDecision::MarkDoneAndSkip) {
            mDefaults.setValue(true, key(kDatabaseUpdatedKey));
            mDefaults.synchronize();
        }
        return true;
    }
    if (firstRun == FirstRunDecision::ShowPanel)
        return passwordCheckForFirstRun();
    // No password: the panel lets any user through at once.
    return performInitialPasswordCheck();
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
    launchKeys.oldDatabaseFound = checkForOldDBFile();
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
        moveAllUsersDataToNewPath();

    // The window has its place before any panel is centred on it.
    restoreWindowFrame();
    createLockPanelTabView();
    if (!mService.missingRecordFile().isEmpty()) {
        // A user who had a record file is told it is gone and chooses what
        // comes in its place; no new file is made for him unasked.
        if (!resolveMissingRecordFile(false)) {
            mSaveBackUpIsDone = true;
            mShouldTerminateImmediately = true; // nothing was written: no quit work
            return false;
        }
    } else if (tasks.oldDatabaseUpgrade) {
        // The earlier generation's database takes the place of the first-password panel.
        if (!performOldDBUpgrade())
            return false;
        mDefaults.setValue(false, key(kFirstRunKey));
        mDefaults.setValue(true, key(kDatabaseUpdatedKey));
        mDefaults.synchronize();
    } else if (!unlockOrSetFirstPassword()) {
        mShouldTerminateImmediately = true; // nothing was shown or changed: no quit work
        return false;
    }
    updateUsers();

    if (mHooks.runDatabaseSync)
        mHooks.runDatabaseSync(true);

    const int storedMode = mDefaults.valueForKey(key(kDisplayModeKey)).toInt();
    setupToolbarForWindow();
    initTypesUIControl();
    initCategoryUIControl();
    initTableColumnSorting();
    restoreFilters();

    // The display-mode tabs and the mask state.
    mUi->mUnmaskButton->blockSignals(true);
    // Masked fields stay masked until the user unmasks them, also on a first launch.
    const QVariant maskState = mDefaults.valueForKey(key(kMaskKey));
    mUi->mUnmaskButton->setChecked(!maskState.isValid() || maskState.toBool());
    mUi->mUnmaskButton->blockSignals(false);
    mLogic.setMasked(mUi->mUnmaskButton->isChecked());
    mUi->mUnmaskButton->setText(localized(mUi->mUnmaskButton->isChecked() ? "Unmask" : "Mask"));
    mUi->mUnmaskButton->setToolTip(mUi->mUnmaskButton->text());
    mMaskMenuItem->setText(mUi->mUnmaskButton->text());
    initWindowTitle();
    changeView(storedMode);
    // The user's colours, fonts and list columns.
    optionsDidChange();
    const QVariant showInfo = mDefaults.valueForKey(key(kShowInfoKey));
    toggleInfoView(!showInfo.isValid() || showInfo.toBool());

    mNeedToDoSynchOnExit = true;
    if (!mSleepWake)
        setSleepWakeMonitor(SleepWakeMonitor::createDefault());
    restoreWindowFrame(); // the unlocked user's, who may be another
    mMainWindow->show();
    // Layouts are applied once the window has its size.
    mMainWindow->centralWidget()->layout()->activate();
    updateTableColumnWidth();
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
    if (mAENewItemDetails) {
        const QVariantMap item = *std::exchange(mAENewItemDetails, std::nullopt);
        if (mHooks.openRecordEditor)
            mHooks.openRecordEditor(item);
    }
    correctTabNextKeyViews();
    startClipboardWatch();
    // Phone sync listens only when the user switched it on.
    if (mHooks.startSyncListeners && phoneSyncEnabled())
        mHooks.startSyncListeners();
    setupResentSearchHistory();
    mUi->mSearchField->setFocus();
    // The first launch has had its password panel; tips start with the next one.
    if (tasks.tipOfTheDay && !firstLaunch)
        showTipoftheDay();
    showExpiredReminders();
    mRecentSearches = mService.recentSearchHistory().mid(0, kMaxRecentSearches);
    if (tasks.setupWizard)
        runStartUpWizard(true);
    // The menus and buttons as the shown window has them.
    validateUIControls();
    mDefaults.synchronize();
    if (mHooks.checkForAutoBackup)
        mHooks.checkForAutoBackup();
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
    if (mNeedToDoSynchOnExit && mHooks.runDatabaseSync)
        mHooks.runDatabaseSync(false);
    saveTableColumnWidthToPreference();
    saveWindowFrame();
    mUi->mMainSplitView->saveLayoutPreferenceWithName(mDefaults, key(kMainSplitKey));
    mUi->mSubSplitView->saveLayoutPreferenceWithName(mDefaults, key(kSubSplitKey));
    mUi->mSmartTypeSplitView->saveLayoutPreferenceWithName(mDefaults, key(kSmartTypeSplitKey));
    mDefaults.setValue(static_cast<int>(mLogic.mode()), key(kDisplayModeKey));
    mDefaults.setValue(mUi->mUnmaskButton->isChecked(), key(kMaskKey));
    mDefaults.setValue(mUi->mColumnToggleInfoButton->isChecked(), key(kShowInfoKey));
    storeFilters();
    if (mHooks.clearClipboardNow)
        mHooks.clearClipboardNow();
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
    mService.setRecentSearchArray(mRecentSearches);
    if (mHooks.clearTmpFiles)
        mHooks.clearTmpFiles();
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
    if (mHooks.stopSyncServer)
        mHooks.stopSyncServer();
    mDefaults.synchronize();
    mShouldTerminateImmediately = true;
}

void MVController::setEventLog(MVEventLog* log) {
    mEventLog = log;
    mEventLogFile = log;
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

// ---- Filters kept across launches ----

void MVController::restoreFilters() {
    // By UID; the name keys serve files written before the UID keys existed.
    const QString categoryUID = mService.selectedCategoryUID();
    if (!categoryUID.isNull())
        mLogic.selectCategoryUID(categoryUID);
    else
        mLogic.selectCategoryName(mService.selectedCategory());
    // Type counts follow the category.
    mLogic.initTypesUIControl();
    const QString typeUID = mService.selectedTypeUID();
    if (!typeUID.isNull())
        mLogic.selectTypeUID(typeUID);
    else
        mLogic.selectTypeName(mService.selectedType());
    fillPopup(true);
    fillPopup(false);
}

void MVController::storeFilters() {
    if (mDefaults.valueForKey(key(kClearFiltersOnExitKey)).toInt() == 0) {
        mService.setSelectedCategory(mLogic.selectedCategoryName());
        mService.setSelectedCategoryUID(mLogic.selectedCategoryUID().isNull() ? QString(QLatin1String(""))
                                                                              : mLogic.selectedCategoryUID());
        const QString typeUID =
            mLogic.typeIndex() > 0 ? mLogic.typeEntries().at(mLogic.typeIndex()).uid : QString();
        mService.setSelectedType(mLogic.selectedTypeName());
        mService.setSelectedTypeUID(typeUID.isNull() ? QString(QLatin1String("")) : typeUID);
    } else {
        mService.setSelectedCategory(QString(QLatin1String("")));
        mService.setSelectedType(QString(QLatin1String("")));
        mService.setSelectedCategoryUID(QString(QLatin1String("")));
        mService.setSelectedTypeUID(QString(QLatin1String("")));
    }
}

// ---- Entries from outside ----

void MVController::addNewRec(const QString& requested) {
    // Only a page address is taken: http or https, at most 8 KiB.
    QString why;
    const std::optional<QString> accepted = acceptedAddRequestURL(requested, &why);
    if (!accepted) {
        std::fprintf(stderr, "kevrolin: add-web-login request ignored: %s\n", qPrintable(why));
        return;
    }
    const QString& url = *accepted;
    // The category by name and UID as selected, never the popup's title with its count.
    QVariantMap item = mLogic.newRecordTemplate();
    item.insert(keys::kTypeUID, QString::fromLatin1(kWebLoginsTypeUID));
    item.insert(keys::kType, mLists.typeNameWithUID(QString::fromLatin1(kWebLoginsTypeUID)));
    item.insert(keys::kField4, url);
    const QDateTime now = QDateTime::currentDateTime();
    const int offset = now.offsetFromUtc() / 60;
    item.insert(keys::kField10, now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss ")) +
                                    QStringLiteral("%1%2%3")
                                        .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                                        .arg(std::abs(offset) / 60, 2, 10, QLatin1Char('0'))
                                        .arg(std::abs(offset) % 60, 2, 10, QLatin1Char('0')));
    if (!mAppDidFinishLaunching) {
        mAENewItemDetails = item; // served at the end of launching
        return;
    }
    if (QApplication::activeModalWidget())
        return;
    activate();
    if (mHooks.openRecordEditor)
        mHooks.openRecordEditor(item);
}

void MVController::openFile(const QString& given) {
    const QString path = QFileInfo(given).absoluteFilePath();
    // An exported package is a folder holding the kVX file of its name and "Files".
    const QString file = QFileInfo(path).suffix() == QLatin1String("kvx") ? kvxFileForPath(path) : path;
    if (!isImportableDocument(path) || !QFileInfo(file).isFile()) {
        std::fprintf(stderr, "kevrolin: not imported (not a .kvx or .csv file): %s\n", qPrintable(path));
        MVRunAlertPanel(localized("Kevrolin"),
                        localized("Kevrolin imports only Kevrolin exchange files (.kvx) and CSV files (.csv). "
                                  "This is not one: %1")
                            .arg(path),
                        localized("OK"));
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
    initCategoryUIControl();
    initTypesUIControl();
    updateTables();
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

// ---- Toolbar ----

void MVController::setupToolbarForWindow() {
    if (mToolbar)
        return;
    using T = KVLCustomToolBar;
    mToolbar = new KVLCustomToolBar(mDefaults, mMainWindow.get());
    mMainWindow->addToolBar(Qt::TopToolBarArea, mToolbar);
    mToolbar->registerViewItem(QStringLiteral("Toolbar Categories"), mUi->mToolbarCategoriesView,
                               localized("Categories"), localized("Categories"));
    mToolbar->registerViewItem(QStringLiteral("Types"), mUi->mToolbarTypesView, localized("Types"),
                               localized("Types"));
    mToolbar->registerViewItem(QStringLiteral("Different Views type"), mUi->mToolbarSelectionView,
                               localized("View Mode"), QString());
    mToolbar->registerViewItem(QStringLiteral("Options toolbar"), mUi->mOptionLockView, localized("Preferences"),
                               localized("Preferences"));
    mToolbar->registerViewItem(QStringLiteral("Toolbar Lock"), mUi->mLockView, localized("Lock"),
                               localized("Lock"));
    mToolbar->registerViewItem(QStringLiteral("Search bar"), mUi->mToolbarSearchView, localized("Search"),
                               localized("Search"));
    const QString customize = QString::fromLatin1(T::kCustomizeItem);
    const QString flexible = QString::fromLatin1(T::kFlexibleSpaceItem);
    mToolbar->setDefaultItemIdentifiers({QStringLiteral("Toolbar Categories"), QStringLiteral("Types"),
                                         QStringLiteral("Different Views type"), QStringLiteral("Options toolbar"),
                                         QStringLiteral("Toolbar Lock"), customize, flexible,
                                         QStringLiteral("Search bar")});
    mToolbar->setAllowedItemIdentifiers({QString::fromLatin1(T::kSpaceItem), QString::fromLatin1(T::kSeparatorItem),
                                         QStringLiteral("Toolbar Categories"), QStringLiteral("Different Views type"),
                                         QStringLiteral("Types"), QStringLiteral("Options toolbar"),
                                         QStringLiteral("Toolbar Lock"), customize, flexible,
                                         QStringLiteral("Search bar")});
    KVLCustomToolBar::Delegate delegate;
    delegate.toolbarWillAddItem = [this](const QString& identifier) {
        if (identifier == QLatin1String("Types"))
            mDefaults.setValue(true, key(kTypesItemPresenceKey));
    };
    delegate.toolbarDidRemoveItem = [this](const QString& identifier) {
        if (identifier == QLatin1String("Types"))
            mDefaults.setValue(false, key(kTypesItemPresenceKey));
    };
    delegate.runCustomizationPalette = [this] { runToolbarCustomization(); };
    mToolbar->setDelegate(std::move(delegate));
    mUi->mToolbarLockButton->setIcon(AppIcons::image("16x16_Encrypt"));
    mUi->mToolbarOptionButton->setIcon(AppIcons::image("16x16_Preferences"));
    mToolbar->restoreConfiguration();
    const QVariant stored = mDefaults.valueForKey(key(KVLCustomToolBar::kDisplayModeKey));
    mToolbar->setDisplayMode(stored.isValid() ? stored.toInt() : 1);
}

void MVController::runToolbarCustomization() {
    if (!mToolbar || QApplication::activeModalWidget())
        return;
    ToolbarCustomizationPalette palette(*mToolbar, mMainWindow.get());
    palette.exec();
    // The Types item follows the display mode wherever it now stands.
    removeTypesToolbarItem(mLogic.mode() != DisplayMode::List);
    mDefaults.synchronize();
}

void MVController::removeTypesToolbarItem(bool remove) {
    QAction* item = mToolbar ? mToolbar->itemWithIdentifier(QStringLiteral("Types")) : nullptr;
    if (remove) {
        if (!mDefaults.valueForKey(key(kTypesItemPresenceKey)).isValid())
            return;
        if (item)
            item->setVisible(false);
        resetTypesLabel(false);
    } else {
        resetTypesLabel(true);
        if (item)
            item->setVisible(true);
        mUi->mTypesPopup->setEnabled(true);
    }
}

void MVController::resetTypesLabel(bool restore) {
    QAction* item = mToolbar ? mToolbar->itemWithIdentifier(QStringLiteral("Types")) : nullptr;
    if (!item)
        return;
    const QString text = restore ? localized("Types") : QString();
    item->setText(text);
    item->setToolTip(text);
    mUi->mToolbarTypesView->setToolTip(text);
}

void MVController::selectTabView(int tag) {
    changeView(tag);
    // The Types item wherever the user put it, not whichever item stands second.
    QAction* item = mToolbar ? mToolbar->itemWithIdentifier(QStringLiteral("Types")) : nullptr;
    if (!item)
        return;
    const QString tip = item->isVisible() ? localized("Types") : QString();
    item->setToolTip(tip);
    mUi->mToolbarTypesView->setToolTip(tip);
}

void MVController::correctTabNextKeyViews() {
    QWidget::setTabOrder(mUi->mColumnViewTypesTable, mUi->mColumnViewDescriptionTable);
    QWidget::setTabOrder(mUi->mColumnViewDescriptionTable, mUi->mSmartTypesTable);
    QWidget::setTabOrder(mUi->mTypeAddButton, mUi->mRecordAddButton);
    QWidget::setTabOrder(mUi->mSearchField, mUi->mListViewTypesTable);
}

// ---- Display modes and refresh ----

void MVController::changeView(int mode) {
    if (mode < 0 || mode > 2)
        mode = 0;
    const bool list = mode == 1;
    mUi->mListViewLabelsBox->setVisible(mode != 0);
    mUi->mTreeViewLabelsBox->setVisible(mode == 0);
    mUi->mColumnsViewLabelsBox->setVisible(mode == 0);
    removeTypesToolbarItem(!list);
    // The record on the card stays selected in the new view.
    const ShownRecord shown = mAppDidFinishLaunching ? shownRecord() : ShownRecord{};
    if (!list && mLogic.mode() == DisplayMode::List && mAppDidFinishLaunching)
        saveTableColumnWidthToPreference();
    mLogic.setMode(static_cast<DisplayMode>(mode));
    mUi->mTabView->setCurrentIndex(mode);
    if (QAbstractButton* b = mViewsSelectionControl->button(mode))
        b->setChecked(true);
    if (list)
        initTableColumnSorting();
    updateTables();
    if (list) {
        updateTableColumnsWithSelectedItem();
        listViewColumnsVisiblityChanged();
    } else {
        correctTabNextKeyViews();
    }
    reselectRecord(shown);
    validateUIControls();
}

void MVController::updateTables() {
    if (mLogic.mode() == DisplayMode::List) {
        // A reset forgets the header's section sizes; the user's widths stay.
        MVTableView* table = mUi->mListViewTypesTable;
        QHeaderView* header = table->horizontalHeader();
        QList<int> widths;
        for (int c = 0; c < RecordListModel::kColumnCount; ++c)
            widths.append(header->sectionSize(c));
        const QList<RecordListLogic::RecordKey> selected = mLogic.selectedRecords();
        auto* selection = table->selectionModel();
        disconnect(selection, nullptr, this, nullptr);
        mListModel->reload();
        for (int c = 0; c < RecordListModel::kColumnCount; ++c)
            if (!header->isSectionHidden(c) && widths.at(c) > 0)
                header->resizeSection(c, widths.at(c));
        // The selection follows its records while they are still listed.
        const QList<int> rows = mLogic.rowsOfRecords(selected);
        QItemSelection reselect;
        for (int row : rows)
            reselect.select(mListModel->index(row, 0),
                            mListModel->index(row, RecordListModel::kColumnCount - 1));
        selection->select(reselect, QItemSelectionModel::ClearAndSelect);
        if (!rows.isEmpty())
            table->scrollTo(mListModel->index(rows.first(), 0));
        mLogic.setSelectedRows(rows);
        connect(selection, &QItemSelectionModel::selectionChanged, this, [this] { onSelectionChanged(); });
        fillListFreeWidth();
    } else {
        mDisplayModes->reload(mLogic.mode());
    }
    mLogic.updateCategoryUIControl();
    mLogic.updateTypeUIControl();
    fillPopup(true);
    fillPopup(false);
    refreshDetailView();
    applyMenuValidation();
}

void MVController::onSelectionChanged() {
    QList<int> rows;
    for (const QModelIndex& i : mUi->mListViewTypesTable->selectionModel()->selectedRows())
        rows.append(i.row());
    mLogic.setSelectedRows(rows);
    tableViewSelectionDidChange();
}

void MVController::fillPopup(bool categories) {
    MVPopUpButton* popup = categories ? mUi->mCategoriesPopup : mUi->mTypesPopup;
    const QList<PopupEntry>& entries = categories ? mLogic.categoryEntries() : mLogic.typeEntries();
    const bool editEnabled =
        categories ? bool(mHooks.displayEditCategoryPanel) : bool(mHooks.displayEditTypesPanel);
    popup->blockSignals(true);
    if (popup->count() == entries.size()) {
        // Retitled in place, as the counts change with every refresh.
        for (int i = 0; i < entries.size(); ++i)
            popup->setItemText(i, entries.at(i).title);
    } else {
        popup->clear();
        for (const PopupEntry& e : entries) {
            if (e.kind == PopupEntry::Kind::Edit)
                popup->insertSeparator(popup->count());
            popup->addItem(e.title, e.tag);
        }
    }
    // Separators shift positions; map entry indexes to combo rows.
    int row = 0;
    auto* model = qobject_cast<QStandardItemModel*>(popup->model());
    for (int i = 0; i < entries.size(); ++i, ++row) {
        if (entries.at(i).kind == PopupEntry::Kind::Edit) {
            ++row; // the separator
            if (model && model->item(row))
                model->item(row)->setEnabled(editEnabled);
        }
    }
    popup->setCurrentIndex(categories ? mLogic.categoryIndex() : mLogic.typeIndex());
    popup->blockSignals(false);
}

void MVController::changeCategory(int index) {
    const int editRow = mUi->mCategoriesPopup->count() - 1;
    if (index == editRow) {
        mUi->mCategoriesPopup->setCurrentIndex(mPreviousCategory);
        if (mHooks.displayEditCategoryPanel) {
            mHooks.displayEditCategoryPanel();
            initCategoryUIControl();
        }
        updateTables();
        return;
    }
    mLogic.selectCategoryIndex(index);
    updateTables();
}

void MVController::changeType(int index) {
    const int editRow = mUi->mTypesPopup->count() - 1;
    if (index == editRow) {
        mUi->mTypesPopup->setCurrentIndex(mPreviousType);
        if (mHooks.displayEditTypesPanel) {
            mHooks.displayEditTypesPanel();
            initTypesUIControl();
        }
    } else {
        mLogic.selectTypeIndex(index);
    }
    // The stored sort is taken before the rows are rebuilt, so rows and arrow agree.
    initTableColumnSorting();
    updateTables();
    validateUIControls();
    updateTableColumnsWithSelectedItem();
    // The columns shown are the chosen type's.
    if (mLogic.mode() == DisplayMode::List)
        listViewColumnsVisiblityChanged();
}

void MVController::performSearch() {
    mLogic.setSearchText(mUi->mSearchField->text());
    updateTables();
    validateUIControls();
}

void MVController::controlTextDidEndEditing() {
    const QString text = mUi->mSearchField->text();
    if (text.isEmpty())
        return;
    mRecentSearches.removeAll(text);
    mRecentSearches.prepend(text);
    while (mRecentSearches.size() > kMaxRecentSearches)
        mRecentSearches.removeLast();
}

void MVController::setupResentSearchHistory() {
    if (mSearchMenu)
        return;
    // The field's menu: a title over the recent searches (or a line saying there
    // are none), then Clear.
    mSearchMenu = new QMenu(localized("Search Menu"), mUi->mSearchField);
    mSearchMenu->setObjectName(QStringLiteral("mSearchMenu"));
    connect(mSearchMenu, &QMenu::aboutToShow, this, [this] {
        mSearchMenu->clear();
        if (mRecentSearches.isEmpty()) {
            mSearchMenu->addAction(localized("No recent searches"))->setEnabled(false);
            return;
        }
        mSearchMenu->addAction(localized("Recent Searches"))->setEnabled(false);
        for (const QString& search : mRecentSearches) {
            QAction* item = mSearchMenu->addAction(search);
            connect(item, &QAction::triggered, this, [this, search] {
                mUi->mSearchField->setText(search);
                controlTextDidEndEditing();
            });
        }
        mSearchMenu->addSeparator();
        mSearchMenu->addAction(localized("Clear"), this, [this] { mRecentSearches.clear(); });
    });
    QAction* opener = mUi->mSearchField->addAction(AppIcons::recentSearches(), QLineEdit::LeadingPosition);
    opener->setObjectName(QStringLiteral("mSearchMenuAction"));
    opener->setToolTip(localized("Recent Searches"));
    connect(opener, &QAction::triggered, this, [this] {
        mSearchMenu->popup(mUi->mSearchField->mapToGlobal(QPoint(0, mUi->mSearchField->height())));
    });
}

void MVController::focusSearchField() {
    mUi->mSearchField->setFocus(Qt::ShortcutFocusReason);
    mUi->mSearchField->selectAll();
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

void MVController::initCategoryUIControl() {
    mLogic.initCategoryUIControl();
    fillPopup(true);
    // The record context menu follows the same list.
    initContextualCategorySubMenu();
}

void MVController::initTypesUIControl() {
    mLogic.initTypesUIControl();
    fillPopup(false);
    initContextualTypeSubMenu();
}

void MVController::unmask(bool masked) {
    logEvent(QString::fromLatin1(masked ? "Mask Data" : "Unmask Data"));
    mUi->mUnmaskButton->setText(localized(masked ? "Unmask" : "Mask"));
    mUi->mUnmaskButton->setToolTip(mUi->mUnmaskButton->text());
    if (mMaskMenuItem)
        mMaskMenuItem->setText(mUi->mUnmaskButton->text());
    mLogic.setMasked(masked);
    mListModel->refreshCells();
    refreshDetailView();
}

void MVController::toggleInfoView(bool shown) {
    for (QToolButton* b :
         {mUi->mColumnToggleInfoButton, mUi->mListToggleInfoButton, mUi->mTreeToggleInfoButton})
        b->setChecked(shown);
    if (mShowDetailsMenuItem)
        mShowDetailsMenuItem->setText(localized(shown ? "Hide Details" : "Show Details"));
    if (shown == mUi->mDetailsViewContainer->isVisibleTo(mUi->mMainSplitView))
        return;
    if (!shown)
        mDetailsViewFrame = mUi->mMainSplitView->sizes();
    mUi->mDetailsViewContainer->setVisible(shown);
    // Shown again, the panes take the places they had.
    if (shown && !mDetailsViewFrame.isEmpty())
        mUi->mMainSplitView->setSizes(mDetailsViewFrame);
}

// ---- Sorting and widths ----

void MVController::initTableColumnSorting() {
    const SortDescriptor stored = mService.sortDescriptor();
    bool ok = false;
    const int column = stored.key.toInt(&ok);
    mLogic.setSort(ListSort{ok && column >= 0 && column <= 14 ? column : 3, stored.ascending});
    showSortIndicator();
}

void MVController::applySort() {
    // The stored sort is the list's sort at every moment, not only at quit.
    if (const auto sort = mLogic.sort())
        mService.setSortDescriptor(SortDescriptor{QString::number(sort->column), sort->ascending});
    showSortIndicator();
}

void MVController::showSortIndicator() {
    const ListSort sort = mLogic.sort().value_or(ListSort{});
    QHeaderView* header = mUi->mListViewTypesTable->horizontalHeader();
    header->blockSignals(true);
    header->setSortIndicator(sort.column, sort.ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    header->blockSignals(false);
}

void MVController::saveTableColumnWidthToPreference() {
    MVTableView* table = mUi->mListViewTypesTable;
    // The free width the last column was given is the window's, not the user's.
    const QHeaderView* header = table->horizontalHeader();
    const int filledColumn = header->property("kvFilledColumn").toInt();
    const int filledWidth = header->property("kvFilledWidth").toInt();
    QVariantList widths;
    for (int c = 0; c < kStoredWidthColumns; ++c) {
        const int width = table->columnWidth(c) - (c == filledColumn ? filledWidth : 0);
        widths.append(table->isColumnHidden(c) ? 0.0 : static_cast<double>(width));
    }
    mService.setColumnWidthDetails(widths);
    if (const auto sort = mLogic.sort())
        mService.setSortDescriptor(SortDescriptor{QString::number(sort->column), sort->ascending});
}

void MVController::updateTableColumnWidth() {
    const QVariantList widths = mService.columnWidthDetails().toList();
    if (widths.isEmpty())
        return;
    MVTableView* table = mUi->mListViewTypesTable;
    for (int c = 0; c < kStoredWidthColumns && c < widths.size(); ++c) {
        if (table->isColumnHidden(c))
            continue;
        const double w = widths.at(c).toDouble();
        table->setColumnWidth(c, static_cast<int>(w > 0 ? w : kDefaultColumnWidth));
    }
    fillListFreeWidth();
}

void MVController::updateTableColumnsWithSelectedItem() {
    mListModel->refreshHeaders();
}

} // namespace kv
