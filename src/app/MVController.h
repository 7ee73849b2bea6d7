#pragma once
// The application's controller: start-up and shut-down in their fixed order,
// the main window with its toolbar, split views, filters and record list, and
// the entries from outside (a second start, the browser's add request).
// Commands whose windows come later are reached through ControllerHooks and
// stay disabled while a hook is empty.
#include "app/MasterPassword.h"
#include "app/RecordListLogic.h"

#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>

class QAction;
class QButtonGroup;
class QMenu;

namespace Ui {
class MainWindowContent;
}

namespace kv {

class KevrolinDataBaseWrapper;
class KVLCustomToolBar;
class MVController;
class MVUserDefaults;
class RecordListModel;

// The record file side of the service that start-up and quit need.
struct RecordFileHooks {
    std::function<bool()> hasPassword;                   // the open record file has one
    std::function<bool(const QString& password)> unlock; // true when it is the file's password
    std::function<int()> saveToDataBase;                 // 0 or the save's error
};

// Commands of windows and services that later work provides. Empty: disabled.
struct ControllerHooks {
    // The start-up unlock: the password typed, or nothing when the user cancelled (quit).
    std::function<std::optional<QString>(int attempt)> askStartupPassword;
    std::function<void(MVController&)> firstPasswordSheet;
    std::function<void(bool atLaunch)> runDatabaseSync;
    std::function<void()> startSyncListeners;
    std::function<void()> stopSyncServer;
    std::function<void(const QVariantMap& newItem)> openRecordEditor;
    std::function<void(const QString& path)> importFile;
    std::function<void()> doBackup;
    std::function<void()> saveLog;
    std::function<void()> clearTmpFiles;
    std::function<void()> clearClipboardNow;
    std::function<void()> displayLockPanel;
    std::function<void()> displayOptionsPanel;
    std::function<void()> displayEditCategoryPanel;
    std::function<void()> displayEditTypesPanel;
    // The column (0) and tree (2) views come with their own work; until then only the list shows.
    std::function<bool(int mode)> viewAvailable;
};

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
    void setNeedToDoSynchOnExit(bool v) { mNeedToDoSynchOnExit = v; }

    // ---- Entries from outside ----
    void addNewRec(const QString& url);
    void openFile(const QString& path);
    void activate();

    // ---- The master password, read from other threads ----
    QString mPassword() const { return mMasterPassword.mPassword(); }
    void setMPassword(const QString& password) { mMasterPassword.setMPassword(password); }
    bool mIsBlackBerrySync() const { return mBlackBerrySync; }
    void setMIsBlackBerrySync(bool v) { mBlackBerrySync = v; }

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
    void focusSearchField();
    void initWindowTitle();
    void initCategoryUIControl();
    void initTypesUIControl();
    void unmask(bool masked);
    void toggleInfoView(bool shown);
    void initTableColumnSorting();
    void saveTableColumnWidthToPreference();
    void updateTableColumnWidth();
    void updateTableColumnsWithSelectedItem();
    // Whether a command is available (its hook is present).
    bool commandEnabled(const QString& name) const;

private:
    void setupToolbarForWindow();
    void removeTypesToolbarItem(bool remove);
    void correctTabNextKeyViews();
    void fillPopup(bool categories);
    void restoreFilters();
    void storeFilters();
    void refreshDetailView();
    void onSelectionChanged();
    bool runStartupUnlock();
    void wireCommands();
    void validateUIControls();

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
    bool mShouldTerminateDone = false;
    bool mBlackBerrySync = false;
    bool mFillingPopups = false;
    QString mimportFileName;
    std::optional<QVariantMap> mAENewItemDetails;
};

} // namespace kv
