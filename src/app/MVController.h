#pragma once
// The application's controller: start-up and shut-down in their fixed order,
// the main window with its toolbar, split views, filters and record list, and
// the entries from outside (a second start, the browser's add request).
// Commands whose windows come later are reached through ControllerHooks and
// stay disabled while a hook is empty.
#include "app/MasterPassword.h"
#include "app/MenuValidator.h"
#include "app/RecordListLogic.h"
#include "panels/MVDetailsWindowController.h"
#include "panels/MVOptionsWindowController.h"

#include <QDateTime>
#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class QAbstractItemView;
class QAction;
class QComboBox;
class QDialog;
class QLabel;
class QPushButton;
class QUrl;
class QButtonGroup;
class QContextMenuEvent;
class QMenu;
class QPrinter;
class QTimer;

namespace Ui {
class MainWindowContent;
}

namespace kv {

class AppLauncher;
class BrowserIntegration;
class RemovableDiskProbe;
class StartupWizardSteps;
class AttachmentDialogs;
class AttachmentTempFolder;
class AutoLock;
class ExchangeController;
class ClipboardGuard;
class FileRevealer;
class MVDetailsView;
class QtPasteboard;
class ControllerPasswordServices;
class DesktopFileSync;
class DisplayModeViews;
class MVDatabaseSyncWindowController;
class EventLogSink;
class MVEventLog;
class IdleMonitor;
class KevrolinDataBaseWrapper;
class KVLCustomToolBar;
class KVLPatternSetPasswordWindowController;
class LockSound;
class MailTransport;
class MVkVXEmailPanel;
class MVSingleRecordEmailPanel;
class PrintPanels;
class MVCategoryEditWindowController;
class MVController;
class MVLockPanel;
class MVPasswordPanel;
class MVUserDefaults;
class RecordEditorControl;
class RecordListModel;
class SleepWakeMonitor;
class KCServer;
class KVLBlackBerryServer;
class KVLSyncResultsWindowController;
class MVSyncLockPanel;
class MVSyncProgressPanel;
class PhoneSyncController;
class PhoneSyncWindows;
struct SyncListenerSettings;

// The record file side of the service that start-up and quit need.
struct RecordFileHooks {
    std::function<bool()> hasPassword;                   // the open record file has one
    std::function<bool(const QString& password)> unlock; // true when it is the file's password
    std::function<int()> saveToDataBase;                 // 0 or the save's error
    std::function<int()> doBackup;                       // the next rotating backup; 0 or its error
    // The hooks over the service's open record file.
    static RecordFileHooks forService(KevrolinDataBaseWrapper& service);
};

// Commands of windows and services that later work provides. Empty: disabled.
struct ControllerHooks {
    std::function<void(bool atLaunch)> runDatabaseSync;
    std::function<void()> startSyncListeners;
    std::function<void()> stopSyncServer;
    std::function<void(const QVariantMap& newItem)> openRecordEditor;
    std::function<void()> clearTmpFiles;
    std::function<void()> clearClipboardNow;
    std::function<void()> displayOptionsPanel;
    std::function<void()> displayColumnOptionsPanel;
    std::function<void()> displayEditCategoryPanel;
    std::function<void()> displayEditTypesPanel;
    // Offers to mail an exported file.
    std::function<void(const QString& path)> askForSendingMailWithAttachment;
    // Mails a due automatic backup; the last launch task.
    std::function<void()> checkForAutoBackup;
    // Web login through the browser extension's host, by the record's unique ID
    // (the host reads the login itself). False when no host can take it.
    std::function<bool(const QString& recordReference, bool autoSubmit)> sendWebLogin;
    // Record commands of the menus whose windows come later.
    std::function<void()> printRecord;
    std::function<void()> emailTheSelectedItemToKVX;
};

// The main window's frame for a screen's available area: the stored frame (or
// the preferred size, centred) made no larger than the area and moved inside it.
QRect fitWindowFrame(const QRect& stored, const QRect& available, const QSize& preferred);

class MVWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MVWindow(MVController& controller);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;

private:
    MVController& mController;
};

class MVController : public QObject {
    Q_OBJECT
public:
    // Application-wide preference keys of the window.
    static constexpr char kFirstRunKey[] = "Kevrolin First Run";
    static constexpr char kTipOfTheDayKey[] = "Tip of the day";
    static constexpr char kTypesItemPresenceKey[] = "Types ToolBar Item Presence";
    static constexpr char kClearFiltersOnExitKey[] = "ClearFiltersOnExit";
    static constexpr char kPlaySoundKey[] = "PlaySoundOnLockAndUnlock";
    static constexpr char kDatabaseUpdatedKey[] = "DatabaseUpdated";
    static constexpr char kSetupWizardKey[] = "Kevrolin should run Setup Wizard";
    static constexpr char kDisplayModeKey[] = "Kevrolin selected display Mode";
    static constexpr char kMaskKey[] = "Mask / Unmask Key";
    static constexpr char kShowInfoKey[] = "ShowInfoMode";
    static constexpr char kMainSplitKey[] = "Main SplitView Autosave Key";
    static constexpr char kSubSplitKey[] = "Sub SplitView Autosave Key";
    static constexpr char kSmartTypeSplitKey[] = "SmartType SplitView Autosave Key";

    MVController(MVUserDefaults& defaults, KevrolinDataBaseWrapper& service, const RecordListService& lists,
                 RecordFileHooks recordFile, ControllerHooks hooks = {});
    ~MVController() override;

    // ---- Start-up and shut-down ----
    // Runs the launch sequence; false when the user quit during it (a cancelled unlock).
    bool applicationDidFinishLaunching();
    // The quit work that may still change the window's state: layouts, mode, filters.
    void applicationShouldTerminate();
    // Saves, backs up, writes the log once, however often it is called.
    void applicationWillTerminate();
    bool appDidFinishLaunching() const { return mAppDidFinishLaunching; }
    void setShouldTerminateImmediately(bool v) { mShouldTerminateImmediately = v; }
    // Quitting on a termination signal: no one may be there to answer an
    // alert, so failures of the quit work are logged instead of shown.
    void setTerminatingOnSignal(bool v) { mTerminatingOnSignal = v; }
    void setNeedToDoSynchOnExit(bool v) { mNeedToDoSynchOnExit = v; }

    // ---- Entries from outside ----
    void addNewRec(const QString& url);
    // A document handed over: checked (.kvx or .csv), asked about, then
    // imported now or at the end of the launch.
    void openFile(const QString& path);
    void importOpenedFile(const QString& path);
    void activate();

    // ---- The master password, read from other threads ----
    QString mPassword() const { return mMasterPassword.mPassword(); }
    void setMPassword(const QString& password) { mMasterPassword.setMPassword(password); }
    bool mIsBlackBerrySync() const { return mBlackBerrySync; }
    void setMIsBlackBerrySync(bool v) { mBlackBerrySync = v; }

    // ---- What the feature pieces share ----
    MVUserDefaults& defaults() { return mDefaults; }
    KevrolinDataBaseWrapper& service() { return mService; }
    const KevrolinDataBaseWrapper& service() const { return mService; }
    const RecordListService& lists() const { return mLists; }
    Ui::MainWindowContent& ui() { return *mUi; }
    const Ui::MainWindowContent& ui() const { return *mUi; }
    RecordFileHooks& recordFile() { return mRecordFile; }
    MasterPassword& masterPassword() { return mMasterPassword; }

    // ---- Window ----
    MVWindow* mainWindow() const { return mMainWindow.get(); }
    RecordListLogic& listLogic() { return mLogic; }
    RecordListModel& listModel() { return *mListModel; }
    KVLCustomToolBar* toolbar() const { return mToolbar; }
    int selectedTypeFromPopup() const { return mLogic.typeIndex(); }

    void changeView(int mode);
    void updateTables();
    void changeCategory(int index);
    void changeType(int index);
    void performSearch();
    // The end of a search (Return, or the field losing focus with text): it goes
    // first in the recent searches, once, and at most kMaxRecentSearches stay.
    void controlTextDidEndEditing();
    static constexpr int kMaxRecentSearches = 20;
    const QStringList& recentSearches() const { return mRecentSearches; }
    void setupResentSearchHistory();
    void focusSearchField();
    void initWindowTitle();
    // The toolbar's Preferences item and the menu command.
    void displayOptionsPanel();
    void initCategoryUIControl();
    void initTypesUIControl();
    void unmask(bool masked);
    void toggleInfoView(bool shown);
    // The View menu's items 400 and 401: what their titles say, then the same as the buttons.
    void toggleInfoViewFromMenu();
    void unmaskFromMenu();
    QAction* showDetailsMenuItem() const { return mShowDetailsMenuItem; }
    QAction* maskMenuItem() const { return mMaskMenuItem; }
    // The toolbar's customization palette ("Customize Toolbar...").
    void runToolbarCustomization();
    void initTableColumnSorting();
    void saveTableColumnWidthToPreference();
    void updateTableColumnWidth();
    void updateTableColumnsWithSelectedItem();
    // Whether a command is available (its hook is present).
    bool commandEnabled(const QString& name) const;

    // ---- Lock and unlock, master password panels, auto-lock (MVController_Lock.cpp) ----
    // Seams, set before launching: the lock click (none: the application's own),
    // the sleep and wake notices (none: the system's), the length of an
    // auto-lock minute, the event log and the record editor (none: never open).
    void setLockSound(std::unique_ptr<LockSound> sound);
    void setSleepWakeMonitor(std::unique_ptr<SleepWakeMonitor> monitor);
    void setAutoLockMinuteMs(qint64 ms) { mAutoLockMinuteMs = ms; }
    void setAutoLockClock(std::function<QDateTime()> clock) { mAutoLockClock = std::move(clock); }
    // Where events go; the application's log is also written at quit.
    void setEventLog(EventLogSink* log) { mEventLog = log; }
    void setEventLog(MVEventLog* log);
    void setRecordEditor(RecordEditorControl* editor) { mRecordEditor = editor; }
    RecordEditorControl* recordEditor() const { return mRecordEditor; }

    void createLockPanelTabView();
    void initializePasswordPanel();
    // The start-up unlock; false when the user quit on the panel.
    bool performInitialPasswordCheck();
    // The Lock command: hides the data until the panel ends; Quit there quits.
    void displayLockPanel();
    // Runs the lock panel for the user; true after an unlock.
    bool showLockPanel(const QString& user);
    bool isLocked() const { return mShouldLockInfoDisplay; }
    // The change-password command.
    void setPassword();
    // The first-password panel when it is due; false when the user quit there.
    bool passwordCheckForFirstRun();
    // The current user's record file is missing though he had one: the user
    // chooses a restore from a backup, a new record file through the
    // first-password panel, or to leave (Quit at launch, Cancel on a switch).
    // True once a record file is open; false when he left, with nothing written.
    bool resolveMissingRecordFile(bool switching);
    void didPressPatternSetPassword(bool isStartUp);
    void dismissSetPassword();
    void orderOutPasswordPanel();
    void setStringForNEwPassword(const QString& newPassword, const QString& confirmPassword);
    // Presses OK of the first-password panel; true when it stored the password and closed.
    bool startupPasswordPanelOK();
    void installInactiveTimerWithTime(double minutes);
    // Installs the idle timer when the current user has a password and auto-lock is on.
    void installInactiveTimerWhenAutoLockApplies();
    bool autoLockApplies();
    void systmeDidWakeUp();
    void playLockSound();
    void logEvent(const QString& event, const QString& description = QString());
    // The tenth wrong password removed the record file: nothing is saved over it at quit.
    void recordFileRemoved();
    // Set when a panel's Quit asked the application to end.
    bool terminationRequested() const { return mTerminationRequested; }

    // ---- Record commands (MVController_RecordCommands.cpp) ----
    // Seams of the record editor (alerts, file choosers, the generator), set before its first use.
    void setEditorServices(const MVDetailsWindowController::Services& services);
    MVDetailsWindowController& detailsController();
    MVCategoryEditWindowController& categoryEditController();
    void addItemsToDetail();
    // From a table: nothing without a selected row.
    void editItemDoubleAction(bool fromTable);
    // Edits the record at a list index (the detail card's double click too).
    void editRecordAtIndex(int index);
    void duplicateItem();
    void deleteSelected();
    void addTypes();
    void editTypes();
    void displayFieldCustomizePanel();
    void eventLogger();
    void selectAll();
    // The selected web login's page, filled by the browser extension (the AutoFill command).
    void webLogin();

    // ---- Preferences (MVController_Options.cpp) ----
    // The preferences window, made on first use; its seams (folder, font and
    // colour choosers, the address, the autostart folder) may be set before.
    void setOptionsWindowServices(std::function<void(MVOptionsWindowController::Services&)> adjust) {
        mOptionsServicesAdjust = std::move(adjust);
    }
    MVOptionsWindowController& sharedOptionsWindowController();
    // Runs the window; at its "Show Columns" pane with `showColumns`.
    void orderFrontOptionsPanel(bool showColumns);
    // The sync mode chosen in the preferences (0, 1 or 2).
    int syncMode() const;
    void resetSyncSetting();
    QAction* preferencesMenuItem() const { return mPreferencesMenuItem; }

    // ---- Desktop-file sync (MVController_DatabaseSync.cpp) ----
    MVDatabaseSyncWindowController& sharedDatabaseSyncController();
    // The File menu's command: the sync window, then the lists again.
    void displayDatabaseSyncPanel();
    QAction* datasyncMenuItem() const { return mDatasyncMenuItem; }

    MVLockPanel* lockPanel() const { return mLockPanel.get(); }
    MVPasswordPanel* passwordPanel() const { return mPasswordPanel.get(); }
    MVPasswordPanel* startupPasswordPanel() const { return mStartupPasswordPanel.get(); }
    AutoLock* autoLock() const { return mAutoLock.get(); }
    QAction* setPasswordMenuItem() const { return mSetPasswordMenuItem; }
    QAction* lockMenuItem() const { return mLockMenuItem; }

    // ---- Selection and the detail card (MVController_Selection.cpp) ----
    MVDetailsView* detailCard() const { return mDetailCard; }
    // The view-record step: counts a view, logs it, fills the card.
    void viewRecord(int listIndex);
    void tableViewSelectionDidChange();
    // The card's double click: the editor on the record, its answer applied.
    void editRecordFromCard(int listIndex);

    // ---- Column and tree views (MVController_DisplayModes.cpp) ----
    DisplayModeViews& displayModes() { return *mDisplayModes; }
    // A short message in the window's status bar, and the one shown now.
    // Shown for a few seconds; `milliseconds` 0 keeps it until the next message.
    void showStatus(const QString& message, int milliseconds = -1);
    QString statusMessage() const;

    // ---- Clipboard (MVController_Clipboard.cpp) ----
    ClipboardGuard& clipboardGuard() { return *mClipboardGuard; }
    void setClipboardClock(std::function<qint64()> clock);
    void copy();
    void cut();
    void paste();
    // Tags 206 (category), 207-215 (Field 1-9), 216 (Field 10 as a date), 217 (notes).
    void copyFieldValue(int tag);
    void clearClipBoardAction();
    void checkClipBoard();
    void startClipboardWatch();
    QAction* editMenuAction(int tag) const;

    // ---- Attachments (MVController_Attachments.cpp) ----
    void setAppLauncher(std::unique_ptr<AppLauncher> launcher);
    void setFileRevealer(std::unique_ptr<FileRevealer> revealer);
    void setAttachmentDialogs(std::unique_ptr<AttachmentDialogs> dialogs);
    AttachmentTempFolder& attachmentTempFolder() { return *mAttachmentTemp; }
    void attachmentAction();
    // The attachment menu for the card's record: the copy decrypted, Open With and Save As.
    QMenu* addExtractAttachmentMenu(int listIndex);
    void saveAsAttachment(const QString& tempPath, const QString& attachmentName);
    // Saves a plain copy of the selected record's attachment where the user picks,
    // then opens it with the application chosen in the sheet or shows it in its folder.
    void ExtractAttachment();
    // The list index of the selected record when it has an attachment to extract, else -1.
    int extractAttachmentIndex() const;
    void clearTmpFiles();

    // ---- Menu and control validation (MVController_Validation.cpp) ----
    // The selection and window state the menus are validated against.
    SelectionSnapshot selectionSnapshot() const;
    // Whether the command may run now; every command asks before it acts.
    bool commandAllowed(MenuCommand command, int tag = -1) const;
    // Marks a menu item or button as a command: it is enabled by the rules from then on.
    static void setMenuCommand(QAction* action, MenuCommand command);
    // The window's menu items and record buttons from a fresh snapshot.
    void validateUIControls();
    // Set while a print dialog runs: only Help stays enabled.
    void setPrintDialogOn(bool on);

    // ---- Record context menu (MVController_UIAdditions.cpp) ----
    QMenu* itemContextualMenu() const { return mItemContextualMenu; }
    void createItemContextualMenu();
    void initContextualTypeSubMenu();
    void initContextualCategorySubMenu();
    // The detail card's right click: the menu with the record's type and category ticked.
    QMenu* extendMenuForEvent(MVDetailsView* card, QContextMenuEvent* event);
    // Moves the selected records to the type or category at that position of the service's list.
    void contextTypeMenuChanged(int tag);
    void contextCategoryMenuChanged(int tag);

    // ---- Option changes and list columns (MVController_Options.cpp) ----
    // Observes the preference-changed notice: colours, fonts, columns, timers.
    void optionsDidChange();
    void updateFontForTable(QAbstractItemView* table);
    void listViewColumnsVisiblityChanged();
    void updateTableColumn(quint16 bit, int identifier);
    void rearrangeTableColumns();

    // ---- Import, export, backup and restore, the duplicate finder (exchange/ExchangeController.cpp) ----
    ExchangeController& exchange() { return *mExchange; }
    const ExchangeController& exchange() const { return *mExchange; }

    // ---- Users (MVController_Users.cpp) ----
    QMenu* usersMenu() const { return mUsersMenu; }
    // Rebuilds the Users menu (the users above its two fixed items) and the lock panel's popup.
    void updateUsers();
    // Switches to the user: his password is asked, his file opened and every control rebuilt.
    void userChanged(const QString& userName);
    // Removes the phone users other than the current one from the user list (their folders stay).
    void deleteAllUsers();
    // Fills the merge panel's popup with the other users; false when there is no one to merge.
    bool setUpMergeUserdPopUpButon();
    // Adds the users of the phone sync preference files.
    void showMergeUserPanel();
    // Runs the merge panel modally (the Users menu's Merge command).
    void runMergeUserPanel();
    void mergeWithSelectedUser();
    void createSeparatUser();
    // Merges the selected user's record file into the open one: 0, or the merge's failure
    // (4 wrong password, kExchangeCancelled when the password was not given).
    int mergeTheNewUserWithExistingUsers();
    QDialog* mergeUserPanel() const { return mMergeUserPanel; }

    // ---- First-run wizard (MVController_StartupWizard.cpp) ----
    // Shows the wizard (not modal). At launch its Cancel quits; from the menu it only closes.
    void runStartUpWizard(bool atLaunch);
    void goNext();
    void goBack();
    void finishWizard(bool finish);
    // A phone sync finished and brought in the user of that name.
    void finalizeTheSync(const QString& syncUserName);
    QWidget* startupWizardWindow() const { return mStartupWizardWindow; }

    // ---- Launch-time tasks (MVController_LaunchTasks.cpp) ----
    bool checkForOldDBFile() const;
    // False when the user cancelled the password panel (the application quits).
    bool performOldDBUpgrade();
    void moveAllUsersDataToNewPath();
    void showTipoftheDay();
    void showExpiredReminders();
    // Seams: the reminders' clock and the tips' random number.
    void setReminderClock(std::function<QDateTime()> clock) { mReminderClock = std::move(clock); }
    void setTipRandom(std::function<quint32()> random) { mTipRandom = std::move(random); }
    QMenu* searchMenu() const { return mSearchMenu; }

    // ---- Installers, help, feedback and reset (MVController_Installers.cpp) ----
    // Seams: the folder chooser, the removable-disk probe and what opens URLs and files.
    void setFolderChooser(std::function<QString()> chooser) { mFolderChooser = std::move(chooser); }
    void setRemovableDiskProbe(std::shared_ptr<const RemovableDiskProbe> probe) { mRemovableProbe = std::move(probe); }
    void setUrlOpener(std::function<bool(const QUrl&)> opener) { mUrlOpener = std::move(opener); }
    void setBrowserIntegration(std::unique_ptr<BrowserIntegration> integration);
    BrowserIntegration& browserIntegration();
    void installtoRemovableDevice();
    // Checks the folder and installs there; true when the copy ran and succeeded.
    bool installToRemovableFolder(const QString& folder);
    void installBrowserIntegration();
    void removeBrowserIntegration();
    void showHelp();
    void sendFeedback();
    // Runs the reset wizard; after Finish the application quits without saving.
    void resetKevrolin();
    static QString userGuidePath();
    // ---- Phone sync (MVController_iPhoneSync.cpp) ----
    // The application-wide switch; while it is off no listener or discovery socket is open.
    static constexpr char kPhoneSyncEnabledKey[] = "Phone Sync Enabled";
    // The IPv4 address the sync listeners bind to; missing or empty: every address.
    static constexpr char kSyncListenAddressKey[] = "Sync Listen Address"; // optionkey::kSyncListenAddress
    bool phoneSyncEnabled() const;
    // Seam, before the listeners start: a server of the caller's (loopback, port 0) and its settings.
    void setPhoneSyncServer(KCServer* server, const SyncListenerSettings& settings);
    PhoneSyncController& phoneSync();
    // The BlackBerry and Windows Phone server the switch starts with the phone server (MVController_BlackBerrySync.cpp).
    KVLBlackBerryServer& blackBerrySyncServer();
    // Opens every sync listener and discovery socket / closes them (the switch's two hooks).
    void startListner();
    void stopServer();
    MVSyncProgressPanel* syncProgressPanel() const;
    MVSyncLockPanel* syncLockPanel() const;
    KVLSyncResultsWindowController* syncResultsWindowController() const;
    // The first-run wizard's sync step: done, and for which user.
    bool mIsSyncingComplete() const { return mSyncingComplete; }
    const QString& mSyncUserName() const { return mSyncUser; }
    // While a phone sync runs the merge owns the service: the lists show nothing meanwhile.
    void beginPhoneSync();
    void endPhoneSync();
    void completeWizardSyncStep(const QString& userName);

    // ---- E-mailing records and the automatic backup (MVController_Mail.cpp) ----
    // The sender (none: the application's own, the form-to-e-mail service).
    void setMailTransport(std::unique_ptr<MailTransport> transport);
    MailTransport& mailTransport() { return *mPostMaster; }
    // The File menu's E-mail command: the kVX e-mail panel.
    void emailSelectedFile();
    void kVXEmailSelectionChange();
    void kVXEmailOKPressed();
    // Mails the one selected record.
    void emailTheSelectedItemToKVX();
    // Mails the selected records with their attachment files as one kVX archive, under the
    // password of the export password sheet.
    void mailItems();
    // Offers to mail a file just written by an export.
    void askForSendingMailWithAttachment(const QString& path, const QString& note = QString());
    // The message panel for a file (a kVX package: its kVX file); returns when it closes.
    // `note` is shown under the file's name (what goes with it, or what does not).
    void sendMailWithAttachment(const QString& path, const QString& note = QString());
    void sendSingleRecordSendPressed();
    void removeSingleRecordEmailPanel();
    // The last launch task: mails a due backup; recorded as sent once the service said so.
    void checkForAutoBackup();
    // The mail service's settings; true when the user pressed OK.
    bool displayMailServiceSettings();
    MVkVXEmailPanel* kVXEmailPanel() const { return mkVXEmailPanel.get(); }
    MVSingleRecordEmailPanel* singleRecordEmailPanel() const { return mSingleRecordEmailPanel.get(); }

    // ---- Printing (MVController_Print.cpp) ----
    // The print and page setup panels (none: Qt's, window-modal on the main window).
    void setPrintPanels(std::unique_ptr<PrintPanels> panels);
    // The list view's records as a table.
    void print();
    // The selected record's detail card.
    void printRecord();
    void runPageLayout();
    bool printDialogOn() const { return mPrintDialogON; }
    QPrinter& sharedPrinter();
    // Prints a detail card laid out for the page after the print panel on the parent.
    void printCard(MVDetailsView& card, QWidget* parent);

private:
    // An item of the File menu, put before Quit; a separator there.
    QAction* addFileMenuItem(QMenu* file, const QString& title, const char* objectName, std::function<void()> action);
    static void addFileMenuSeparator(QMenu* file);
    void setupMail();
    bool ensureMailService();
    void mailOutcome(const QString& to, bool ok, const QString& reason);
    void setupPrinting();
    void setupPhoneSync();
    // The preferences' listen address and sync limits for both servers (taken by their next start).
    void applySyncSettings();
    bool syncSettingsChanged();
    // After the preferences changed: running listeners start again with them, unless a sync runs.
    void restartListenersForChangedSettings();
    void registerBlackBerrySync(PhoneSyncController& sync);
    void setupDetailCard();
    void setupDisplayModes();
    void setupKeyboardPaths();
    void setupListLayout();
    void fillListFreeWidth();
    bool focusFirstResult();
    // After Add, Duplicate or Paste: the new record selected and on the card.
    void selectAddedRecord(int listIndex);
    // The record on the card, kept over a lock or a change of view, and selected again
    // (shown, not viewed) when it is still there.
    struct ShownRecord {
        QVariant uniqueID;
        int listIndex = -1;
    };
    ShownRecord shownRecord() const;
    void reselectRecord(const QVariant& uniqueID, int listIndex);
    void reselectRecord(const ShownRecord& record) { reselectRecord(record.uniqueID, record.listIndex); }
    // Return in the search field: the selected record opens, as from the list.
    void openSelectedFromSearch();
    void selectNewRecordAfter(int countBefore);
    void showCopiedStatus(const QString& what);
    void showSavedStatus(const QVariantMap& item);
    QString clipboardClearingNote() const;
    // Fills the main window's card, or another one (a card made for printing).
    void fillDetailCard(int listIndex, const QVariantMap& item, MVDetailsView* card = nullptr);
    void setupClipboard();
    void updateEditMenu();
    void setupAttachments();
    QString attachmentSaveFolder() const;
    // Where Add Attachment starts: the folder of the last file attached, else home.
    QString attachmentAddFolder() const;
    // Tells of attachment files the last save should have removed but could not.
    void reportAttachmentFilesLeft();
    bool placeAttachmentCopy(const QString& tempPath, const QString& chosen);
    bool mainWindowIsKey() const;
    void setupToolbarForWindow();
    void removeTypesToolbarItem(bool remove);
    void resetTypesLabel(bool restore);
    // The toolbar's mode buttons: the mode, then the Types item's tool tip.
    void selectTabView(int tag);
    void correctTabNextKeyViews();
    void fillPopup(bool categories);
    void restoreFilters();
    void storeFilters();
    void refreshDetailView();
    void onSelectionChanged();
    bool unlockOrSetFirstPassword();
    // A new record file in place of a missing one, then the first-password
    // panel; leaving that panel removes the new file. 1 when it was kept, 0
    // when the user left the panel, -1 when no file could be made (said).
    int newRecordFileInPlaceOfMissing(bool switching);
    // The first-password panel with its Quit titled `leaveTitle`; true when it stored the choice.
    bool runStartupPasswordPanel(const QString& leaveTitle);
    // The Users menu's switch to a user whose record file is missing; the
    // leaving user is current again (and unlocked) when nothing was chosen.
    bool switchToUserWithMissingRecordFile(const QString& newUser, const QString& leaving);
    void wireCommands();
    void applyMenuValidation();
    bool searchFieldHasSelection() const;
    void updateAttachmentTitles(bool deleteAttachment);
    void setupValidation();
    void setupRecordButtons();
    void setIconToMenuItems();
    void setupOptions();
    void setupViewMenu();
    // The records a command works on: the list view's selected rows in row
    // order, or the one selected record of the other views.
    QList<int> selectedRecordIndexes() const;
    void moveSelectedRecords(const std::function<void(QVariantMap&)>& change);
    void fillContextSubMenu(QMenu* menu, const QVariantList& list, void (MVController::*move)(int));
    void setupMenus();
    void addDatabaseSyncMenuItem(QMenu* file);
    void saveLog();
    void restoreWindowFrame();
    void saveWindowFrame();
    void applySort();
    void showSortIndicator();
    void setLocked(bool locked);
    void terminateFromPanel();
    MVPasswordPanel* runningPasswordPanel() const;
    void setupRecordCommands();
    void setupOptionsWindow();
    void addRecordWithEditor(const QVariantMap& start);
    void afterRecordChange();
    void afterListEditor();
    void logRecordEvent(const QString& event, const QString& description);

    void setupUsersMenu();
    void setupInstallerMenus();
    void showWizardStep();
    void pressWizardDefault();
    void rebuildForCurrentUser();
    // The password of another record file, checked before the panel closes; none after Cancel.
    std::optional<QString> askRecordFilePassword(const QString& path, const QString& shownName, QWidget* parent);

    MVUserDefaults& mDefaults;
    KevrolinDataBaseWrapper& mService;
    RecordFileHooks mRecordFile;
    ControllerHooks mHooks;
    const RecordListService& mLists;
    RecordListLogic mLogic;
    std::unique_ptr<MVWindow> mMainWindow;
    std::unique_ptr<Ui::MainWindowContent> mUi;
    RecordListModel* mListModel = nullptr;
    KVLCustomToolBar* mToolbar = nullptr;
    QButtonGroup* mViewsSelectionControl = nullptr;
    MasterPassword mMasterPassword;

    int mPreviousType = 0;
    int mPreviousCategory = 0;
    bool mShouldLockInfoDisplay = false;
    bool mNeedToDoSynchOnExit = false;
    bool mShouldCreateDatabase = false;
    bool mSaveBackUpIsDone = true;
    bool mAppDidFinishLaunching = false;
    bool mShouldTerminateImmediately = false;
    bool mTerminatingOnSignal = false;
    bool mShouldTerminateDone = false;
    bool mBlackBerrySync = false;
    bool mFillingPopups = false;
    QString mimportFileName;
    QStringList mRecentSearches;
    QMenu* mSearchMenu = nullptr;
    std::optional<QVariantMap> mAENewItemDetails;

    std::unique_ptr<ControllerPasswordServices> mPasswordServices;
    std::unique_ptr<MVLockPanel> mLockPanel;
    std::unique_ptr<MVPasswordPanel> mPasswordPanel;
    std::unique_ptr<MVPasswordPanel> mStartupPasswordPanel;
    std::unique_ptr<KVLPatternSetPasswordWindowController> mPatternSetWindowController;
    // What the pattern window just stored, for the status line once the password panel closes.
    QString mPatternStoredStatus;
    std::unique_ptr<LockSound> mLockSound;
    std::unique_ptr<IdleMonitor> mIdleMonitor;
    std::unique_ptr<AutoLock> mAutoLock;
    std::unique_ptr<SleepWakeMonitor> mSleepWake;
    qint64 mAutoLockMinuteMs = 60000;
    std::function<QDateTime()> mAutoLockClock;
    EventLogSink* mEventLog = nullptr;
    MVEventLog* mEventLogFile = nullptr;
    bool mLogSaved = false;
    bool mRecordFileRemoved = false;
    RecordEditorControl* mRecordEditor = nullptr;
    QAction* mSetPasswordMenuItem = nullptr;
    QAction* mDatasyncMenuItem = nullptr;
    std::unique_ptr<DesktopFileSync> mDesktopFileSync;
    std::unique_ptr<MVDatabaseSyncWindowController> mDatabaseSyncController;
    std::unique_ptr<MVOptionsWindowController> mOptionsWindowController;
    std::function<void(MVOptionsWindowController::Services&)> mOptionsServicesAdjust;
    QAction* mPreferencesMenuItem = nullptr;
    QAction* mLockMenuItem = nullptr;
    QAction* mShowDetailsMenuItem = nullptr;
    QAction* mMaskMenuItem = nullptr;
    QList<int> mDetailsViewFrame; // the split's sizes while the details are hidden
    QMenu* mItemContextualMenu = nullptr;
    QMenu* mContextTypeMenu = nullptr;
    QMenu* mContextCategoryMenu = nullptr;
    int mPriviousContextualType = -1;
    int mPriviousContextualCategory = -1;
    bool mPrintDialogON = false;
    bool mValidating = false;
    bool mTerminationRequested = false;
    struct RecordCommands;
    std::unique_ptr<RecordCommands> mRecordCommands;

    MVDetailsView* mDetailCard = nullptr;
    DisplayModeViews* mDisplayModes = nullptr;
    std::unique_ptr<QtPasteboard> mPasteboard;
    std::unique_ptr<ClipboardGuard> mClipboardGuard;
    std::function<qint64()> mClipboardClock;
    QTimer* mClipboardWatch = nullptr;
    QMenu* mEditMenu = nullptr;
    std::unique_ptr<AppLauncher> mAppLauncher;
    std::unique_ptr<FileRevealer> mFileRevealer;
    std::unique_ptr<AttachmentDialogs> mAttachmentDialogs;
    std::unique_ptr<AttachmentTempFolder> mAttachmentTemp;
    QPointer<QMenu> mAttachmentMenu;
    QString mAttachmentMenuCopy;

    std::unique_ptr<ExchangeController> mExchange;

    QMenu* mUsersMenu = nullptr;
    QDialog* mMergeUserPanel = nullptr;
    QComboBox* mMergeUserUserListPopUp = nullptr;
    QPushButton* mNewUserButton = nullptr;
    QLabel* mMergeUserMessage = nullptr;

    QWidget* mStartupWizardWindow = nullptr;
    std::unique_ptr<StartupWizardSteps> mWizardSteps;
    bool mWizardAtLaunch = false;

    std::function<QDateTime()> mReminderClock;
    std::function<quint32()> mTipRandom;
    std::function<QString()> mFolderChooser;
    std::shared_ptr<const RemovableDiskProbe> mRemovableProbe;
    std::function<bool(const QUrl&)> mUrlOpener;
    std::unique_ptr<BrowserIntegration> mBrowserIntegration;
    std::shared_ptr<PhoneSyncWindows> mPhoneSyncWindows; // shared: complete only in its own file
    std::shared_ptr<PhoneSyncController> mPhoneSync;
    KCServer* mPhoneServer = nullptr;
    QString mSyncConfiguredAddress = QStringLiteral("0.0.0.0"); // the servers' own, for "all"
    std::shared_ptr<KVLBlackBerryServer> mBlackBerryServer; // the shared one, or a test's on loopback
    bool mSyncingComplete = false;
    QString mSyncUser;
    std::unique_ptr<MailTransport> mPostMaster;
    std::unique_ptr<MVkVXEmailPanel> mkVXEmailPanel;
    std::unique_ptr<MVSingleRecordEmailPanel> mSingleRecordEmailPanel;
    QString mAttachmentFileName;
    bool mAttachmentIsPlain = false;
    bool mIskVXEmail = false;

    std::unique_ptr<PrintPanels> mPrintPanels;
    std::unique_ptr<QPrinter> mPrinter;
};

} // namespace kv
