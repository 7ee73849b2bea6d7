#pragma once
// The application's controller: start-up and shut-down in their fixed order,
// the main window, the service, and the wiring between the feature pieces
// (lock, users, sync, records, clipboard, browser, mail and printing,
// exchange, views, preferences, menus), and the entries from outside (a
// second start, the browser's add request).
#include "app/lock/MasterPassword.h"
#include "app/menus/MenuValidator.h"
#include "app/views/RecordListLogic.h"
#include "panels/records/MVDetailsWindowController.h"
#include "panels/views/MVOptionsWindowController.h"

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
class QTimer;

namespace Ui {
class MainWindowContent;
}

namespace kv {

class BrowserController;
enum class NewRecordDecision : int;
class ClipboardController;
class MailController;
class PrintController;
class ExchangeController;
class MVDetailsView;
class DisplayModeViews;
class EventLogSink;
class MVEventLog;
class KevrolinDataBaseWrapper;
class KVLCustomToolBar;
class MenusController;
class LockController;
class MVController;
class MVUserDefaults;
class RecordListModel;
class RecordsController;
class SyncController;
class UsersController;
class PreferencesController;
class ViewsController;

// The record file side of the service that start-up and quit need.
struct RecordFileHooks {
    std::function<bool()> hasPassword;                   // the open record file has one
    std::function<bool(const QString& password)> unlock; // true when it is the file's password
    std::function<int()> saveToDataBase;                 // 0 or the save's error
    std::function<int()> doBackup;                       // the next rotating backup; 0 or its error
    // The hooks over the service's open record file.
    static RecordFileHooks forService(KevrolinDataBaseWrapper& service);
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
                 RecordFileHooks recordFile);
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
    // Nothing is saved or backed up at quit (the launch ended early, the user left).
    void setSaveBackUpIsDone(bool v) { mSaveBackUpIsDone = v; }
    // Set when a panel's Quit asked the application to end.
    bool terminationRequested() const { return mTerminationRequested; }
    void setTerminationRequested(bool v) { mTerminationRequested = v; }
    // A panel's Quit: the quit work, then the application ends.
    void terminateFromPanel();
    // The tenth wrong password removed the record file: nothing is saved over it at quit.
    void recordFileRemoved();

    // ---- Entries from outside ----
    NewRecordDecision addNewRec(const QString& url, QString* why = nullptr);
    // A document handed over: checked (.kvx or .csv), asked about, then
    // imported now or at the end of the launch.
    void openFile(const QString& path);
    void importOpenedFile(const QString& path);
    void activate();

    // ---- The master password, read from other threads ----
    WipedString mPassword() const { return mMasterPassword.mPassword(); }
    void setMPassword(const QString& password) { mMasterPassword.setMPassword(password); }

    // ---- What the feature pieces share ----
    MVUserDefaults& defaults() { return mDefaults; }
    KevrolinDataBaseWrapper& service() { return mService; }
    const KevrolinDataBaseWrapper& service() const { return mService; }
    const RecordListService& lists() const { return mLists; }
    Ui::MainWindowContent& ui() { return *mUi; }
    const Ui::MainWindowContent& ui() const { return *mUi; }
    RecordFileHooks& recordFile() { return mRecordFile; }
    MasterPassword& masterPassword() { return mMasterPassword; }
    // The lock hides the data: the lists show nothing and the commands wait for the unlock.
    bool isLocked() const { return mShouldLockInfoDisplay; }
    void setLocked(bool locked);
    EventLogSink* eventLog() const { return mEventLog; }
    void saveWindowFrame();
    // The window's menu items and record buttons from a fresh snapshot.
    void validateUIControls();
    // Lists may show rows (the launch got past the unlock).
    bool shouldCreateDatabase() const { return mShouldCreateDatabase; }

    // ---- Window ----
    MVWindow* mainWindow() const { return mMainWindow.get(); }
    RecordListLogic& listLogic() { return mLogic; }
    RecordListModel& listModel() { return *mListModel; }
    KVLCustomToolBar* toolbar() const;
    ViewsController& views() { return *mViews; }
    const ViewsController& views() const { return *mViews; }
    void initWindowTitle();

    // ---- The event log and the record editor ----
    // auto-lock minute and the event log.
    // Where events go; the application's log is also written at quit.
    void setEventLog(EventLogSink* log) { mEventLog = log; }
    void setEventLog(MVEventLog* log);
    // The record editor, for auto-lock (none: never open).
    void logEvent(const QString& event, const QString& description = QString());

    // ---- Lock and unlock, master password panels, auto-lock (lock/LockController.cpp) ----
    LockController& lock() { return *mLock; }

    // ---- Records, attachments, the selection and the detail card ----
    RecordsController& records() { return *mRecords; }

    // ---- Preferences ----
    PreferencesController& preferences() { return *mPreferences; }



    // ---- The status bar ----
    // A short message in the window's status bar, and the one shown now.
    // Shown for a few seconds; `milliseconds` 0 keeps it until the next message.
    void showStatus(const QString& message, int milliseconds = -1);
    QString statusMessage() const;

    // ---- Clipboard (clipboard/ClipboardController.cpp) ----
    ClipboardController& clipboard() { return *mClipboard; }

    // ---- Menus, their validation, the record context menu, keyboard paths and help ----
    MenusController& menus() { return *mMenus; }

    // ---- Import, export, backup and restore, the duplicate finder (exchange/ExchangeController.cpp) ----
    ExchangeController& exchange() { return *mExchange; }
    const ExchangeController& exchange() const { return *mExchange; }

    // ---- Users, the first-run wizard, launch-time tasks, removable install and reset ----
    UsersController& users() { return *mUsers; }

    // Seam: what opens URLs and files.
    // Seams: the folder chooser and the removable-disk probe.
    // ---- Desktop-file sync and phone sync ----
    SyncController& sync() { return *mSync; }
    // ---- Web Login and the browser integration (browser/BrowserController.cpp) ----
    BrowserController& browser() { return *mBrowser; }

    // ---- E-mailing records and the automatic backup (mail/MailController.cpp) ----
    MailController& mail() { return *mMail; }

    // ---- Printing (mail/PrintController.cpp) ----
    PrintController& printing() { return *mPrint; }

private:
    bool unlockOrSetFirstPassword();
    void wireCommands();
    void saveLog();
    void restoreWindowFrame();


    MVUserDefaults& mDefaults;
    KevrolinDataBaseWrapper& mService;
    RecordFileHooks mRecordFile;
    const RecordListService& mLists;
    RecordListLogic mLogic;
    std::unique_ptr<MVWindow> mMainWindow;
    std::unique_ptr<Ui::MainWindowContent> mUi;
    RecordListModel* mListModel = nullptr;
    std::unique_ptr<ViewsController> mViews;
    MasterPassword mMasterPassword;

    bool mShouldLockInfoDisplay = false;
    bool mNeedToDoSynchOnExit = false;
    bool mShouldCreateDatabase = false;
    bool mSaveBackUpIsDone = true;
    bool mAppDidFinishLaunching = false;
    bool mShouldTerminateImmediately = false;
    bool mTerminatingOnSignal = false;
    bool mShouldTerminateDone = false;
    QString mimportFileName;

    std::unique_ptr<LockController> mLock;
    EventLogSink* mEventLog = nullptr;
    MVEventLog* mEventLogFile = nullptr;
    bool mLogSaved = false;
    bool mRecordFileRemoved = false;
    std::unique_ptr<MenusController> mMenus;
    std::unique_ptr<PreferencesController> mPreferences;
    bool mTerminationRequested = false;
    std::unique_ptr<RecordsController> mRecords;

    std::unique_ptr<ClipboardController> mClipboard;

    std::unique_ptr<ExchangeController> mExchange;

    std::unique_ptr<UsersController> mUsers;

    std::unique_ptr<BrowserController> mBrowser;
    std::unique_ptr<SyncController> mSync;
    std::unique_ptr<MailController> mMail;

    std::unique_ptr<PrintController> mPrint;
};

} // namespace kv
