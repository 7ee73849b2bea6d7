// Lock and unlock, the master password panels, auto-lock, sleep and wake.
#include "app/lock/LockController.h"

#include "app/clipboard/ClipboardGuard.h"
#include "app/lock/ControllerPasswordServices.h"
#include "app/exchange/ImportExportSupport.h"
#include "app/MVController.h"
#include "app/menus/MenusController.h"
#include "app/records/RecordsController.h"
#include "app/views/ViewsController.h"
#include "app/clipboard/ClipboardController.h"
#include "app/exchange/ExchangeController.h"
#include "app/MVRunAlertPanel.h"
#include "app/views/RecordListModel.h"
#include "core/CKevrolinDatabase.h"
#include "panels/lock/AutoLock.h"
#include "panels/lock/KVLPatternSetPasswordWindowController.h"
#include "panels/lock/LockSound.h"
#include "panels/lock/MVLockPanel.h"
#include "panels/lock/MVMissingRecordFilePanel.h"
#include "panels/lock/MVPasswordPanel.h"
#include "platform/IdleMonitor.h"
#include "platform/Localization.h"
#include "platform/SleepWakeMonitor.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "service/MVEventLog.h"
#include "service/MVUserDefaults.h"
#include "service/SaveErrorText.h"
#include "service/ServiceInterfaces.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>

#include <cstdio>
#include <utility>

namespace kv {

// The adapter takes the service and the preferences by reference, so the application must be able
// to hand out both before this controller is built.
LockController::LockController(MVController& app)
    : mApp(app),
      mPasswordServices(std::make_unique<ControllerPasswordServices>(app, app.service(), app.defaults())) {}

LockController::~LockController() = default;

void LockController::setup(QMenu* file) {
    // The menu owns the action. Passing this controller as the context object ends the connection
    // if the controller is destroyed first.
    mSetPasswordMenuItem = file->addAction(localized("Set Password..."), this, [this] { setPassword(); });
    mSetPasswordMenuItem->setData(100);
    mSetPasswordMenuItem->setObjectName(QStringLiteral("kSetPasswordMenuItemTag"));
    mLockMenuItem = file->addAction(localized("Lock"), this, [this] { displayLockPanel(); });
    mLockMenuItem->setData(103);
    mLockMenuItem->setObjectName(QStringLiteral("kLockMenuItemTag"));
    mLockMenuItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    MenusController::setMenuCommand(mSetPasswordMenuItem, MenuCommand::SetPassword);
    MenusController::setMenuCommand(mLockMenuItem, MenuCommand::Lock);
}

void LockController::setLockSound(std::unique_ptr<LockSound> sound) {
    mLockSound = std::move(sound);
}

void LockController::setSleepWakeMonitor(std::unique_ptr<SleepWakeMonitor> monitor) {
    // The old monitor is disconnected before it is replaced, so it can no longer reach
    // systemDidWakeUp. A null monitor is accepted and leaves wake-ups unwatched.
    if (mSleepWake)
        disconnect(mSleepWake.get(), nullptr, this, nullptr);
    mSleepWake = std::move(monitor);
    if (mSleepWake)
        connect(mSleepWake.get(), &SleepWakeMonitor::didWake, this, [this] { systemDidWakeUp(); });
}

void LockController::watchSleepAndWake() {
    // A monitor set earlier is kept, and repeated calls do not connect a second time.
    if (!mSleepWake)
        setSleepWakeMonitor(SleepWakeMonitor::createDefault());
}

void LockController::playLockSound() {
    // The default sound is made at the first play, unless setLockSound has supplied another.
    if (!mLockSound)
        mLockSound = LockSound::createDefault();
    mLockSound->stopAndPlay();
}

// ---- The lock panel ----

void LockController::createLockPanelTabView() {
    // Built once and then reused, so the user list is filled here only the first time; later
    // changes of it need initializePasswordPanel.
    if (mLockPanel)
        return;
    mLockPanel = std::make_unique<MVLockPanel>(*mPasswordServices, mApp.mainWindow());
    mLockPanel->setObjectName(QStringLiteral("mLockPanel"));
    initializePasswordPanel();
}

void LockController::initializePasswordPanel() {
    if (mLockPanel)
        mLockPanel->initializePasswordPanel(mApp.service().getUsers(), mApp.service().getDefaultUser());
}

// Needs createLockPanelTabView first, as the panel is not checked for null. The locked flag is
// cleared even when the panel was left without unlocking, so the return value is the only sign of
// a refusal and callers must act on it.
bool LockController::showLockPanel(const QString& user) {
    mApp.setLocked(true);
    const bool unlocked = mLockPanel->showLockPanel(user);
    mApp.setLocked(false);
    return unlocked;
}

bool LockController::performInitialPasswordCheck() {
    createLockPanelTabView();
    const QString remembered = mApp.service().getDefaultUser();
    // Without a password there is nothing to ask, and no auto-lock timer is needed either, since
    // auto-lock applies only to users with a password.
    if (!mApp.service().isPasswordEnableForUser(remembered))
        return true;
    // Another user may be chosen and unlocked at start.
    mLockPanel->userPopup()->setEnabled(true);
    if (!showLockPanel(remembered)) {
        // Marks the closing save as done, so that leaving from here saves nothing at termination.
        // The later failures in this method do the same.
        mApp.setSaveBackUpIsDone(true);
        return false;
    }
    // Read after the panel has closed, as another name may have been picked. The switch must come
    // before the checks below, because they ask about the current user's record file.
    const QString chosen = mLockPanel->userPopup()->currentText();
    if (chosen != remembered)
        mApp.service().setCurrentUser(chosen); // announces the change of user itself
    // Another user chosen on the panel may have lost his record file.
    if (!mApp.service().missingRecordFile().isEmpty() && !resolveMissingRecordFile(false)) {
        mApp.setSaveBackUpIsDone(true);
        return false;
    }
    // The panel empties its field when it closes: the accepted password is the one held.
    if (mApp.service().isPasswordEnableForUser(chosen) && mApp.recordFile().unlock &&
        !mApp.recordFile().unlock(mApp.mPassword())) {
        // Reached when the unlock hook is set and refuses the held password; without a hook this
        // step is skipped.
        MVRunAlertPanel(localized("Kevrolin"), localized("The record file could not be opened."),
                        localized("OK"));
        mApp.setSaveBackUpIsDone(true);
        return false;
    }
    // During the launch its later steps build the title, the popups and the lists.
    if (mApp.appDidFinishLaunching()) {
        mApp.initWindowTitle();
        mApp.listModel().setRowColor(mApp.service().color());
        mApp.views().initCategoryUIControl();
        mApp.views().initTypesUIControl();
        mApp.views().updateTables();
    }
    // Puts the popup on the current user again, whom a later lock will accept alone.
    mLockPanel->userPopup()->setCurrentText(mApp.service().getDefaultUser());
    installInactiveTimerWhenAutoLockApplies();
    return true;
}

// Locks in a fixed order: save, remember the shown record, raise the flag, empty the lists, clear
// the own clipboard copy, then run the panel. Unlocking restores lists and record; leaving the
// panel ends the application.
void LockController::displayLockPanel() {
    // A second request, from the menu or the idle timer, must not run the panel again on top of
    // itself.
    if (mApp.isLocked())
        return;
    if (mApp.exchange().exchangeRunning()) { // locks once the import or export has ended
        mApp.exchange().lockAfterExchange();
        return;
    }
    createLockPanelTabView();
    mLockPanel->patternViewController().makeViewGreen();
    mLockPanel->attemptsLabel()->hide();
    const QString user = mApp.service().getDefaultUser();
    // Checked before the sound, the save and the locked flag, so a user without a password gets
    // the message and nothing else has changed.
    if (!mApp.service().isPasswordEnableForUser(user)) {
        MVRunAlertPanel(localized("Kevrolin"), localized("You need to set password first."), localized("OK"));
        return;
    }
    if (mPasswordServices->playSoundOnLockAndUnlock())
        playLockSound();
    // What changed before the lock is written now, so nothing is written
    // later over a record file that ten wrong passwords removed.
    if (CKevrolinDatabase* file = mApp.service().database();
        file && file->NeedsSaving() && mApp.recordFile().saveToDataBase)
        mApp.recordFile().saveToDataBase();
    // A locked application is unlocked as its current user only.
    mLockPanel->userPopup()->setEnabled(false);
    // The locked lists are empty: the record on the card comes back with the unlock.
    const RecordsController::ShownRecord shown = mApp.records().shownRecord();
    // The flag must be up before updateTables, which otherwise would fill the lists with records
    // again.
    mApp.setLocked(true);
    mApp.views().updateTables();
    mLockPanel->userPopup()->setCurrentText(user);
    mApp.logEvent(QStringLiteral("Lock Application"));
    // A locked application leaves nothing of the record file to paste.
    mApp.clipboard().clipboardGuard().clearOwnCopy();
    mApp.validateUIControls();
    if (showLockPanel(user)) {
        mApp.setLocked(false);
        // The lists have to be filled before the record is selected again, as empty ones have no
        // row to select.
        mApp.views().updateTables();
        mApp.records().reselectRecord(shown);
        mApp.validateUIControls();
        // Taken and emptied in one step, so a notice appears after one unlock and not again after
        // the next.
        if (const QString notice = std::exchange(mAfterUnlockNotice, QString()); !notice.isEmpty())
            MVRunAlertPanel(localized("Kevrolin"), notice, localized("OK"));
        return;
    }
    // Switched off before terminateFromPanel, since the exit that call starts is where the setting
    // matters.
    mApp.setNeedToDoSynchOnExit(false);
    mApp.terminateFromPanel();
}

// ---- The master password panels ----

void LockController::setPassword() {
    if (!mPasswordPanel) {
        mPasswordPanel = std::make_unique<MVPasswordPanel>(*mPasswordServices, MVPasswordPanel::Mode::Change,
                                                           mApp.mainWindow());
        // Lets the panel open the pattern window, which lies outside it; a pattern stored there
        // closes this panel through dismissSetPassword.
        mPasswordPanel->setPatternOpener([this](bool isStartUp) { didPressPatternSetPassword(isStartUp); });
    }
    // Emptied before the run, so that only a pattern stored during this run is reported below.
    mPatternStoredStatus.clear();
    if (mPasswordPanel->run() != MVPasswordPanel::kStopped)
        return;
    const QString pattern = std::exchange(mPatternStoredStatus, QString());
    // An empty password or two empty drawings removed it.
    mApp.showStatus(!mApp.service().hasPasswordDB() ? localized("Master password removed")
                    : pattern.isEmpty()             ? localized("Master password changed")
                                                    : pattern);
}

// One panel serves the first run, the missing file and the restored file, so whatever a caller
// changes on it has to be put back afterwards.
MVPasswordPanel& LockController::startupPanel() {
    if (!mStartupPasswordPanel) {
        mStartupPasswordPanel = std::make_unique<MVPasswordPanel>(
            *mPasswordServices, MVPasswordPanel::Mode::StartUp, mApp.mainWindow());
        mStartupPasswordPanel->setPatternOpener(
            [this](bool isStartUp) { didPressPatternSetPassword(isStartUp); });
    }
    return *mStartupPasswordPanel;
}

bool LockController::runStartupPasswordPanel(const QString& leaveTitle) {
    startupPanel().setCancelTitle(leaveTitle);
    const bool stored = mStartupPasswordPanel->run() == MVPasswordPanel::kStopped;
    // Back to the title of a first run, whichever way the panel ended.
    mStartupPasswordPanel->setCancelTitle(localized("Quit"));
    // Going on without a password also counts as stored, but then no password exists and no status
    // is shown.
    if (stored && mApp.service().hasPasswordDB())
        mApp.showStatus(localized(mApp.service().passwordTypePatternForUser(mApp.service().getDefaultUser())
                                      ? "Unlock pattern set"
                                      : "Master password set"));
    return stored;
}

bool LockController::passwordCheckForFirstRun() {
    if (runStartupPasswordPanel(localized("Quit")))
        return true;
    // Quit: the panel comes again at the next start; nothing is saved at termination.
    mApp.defaults().setValue(true, QString::fromLatin1(MVController::kFirstRunKey));
    mApp.defaults().synchronize();
    mApp.setSaveBackUpIsDone(true);
    mApp.setTerminationRequested(true);
    return false;
}

// ---- A record file that went missing ----

bool LockController::resolveMissingRecordFile(bool switching) {
    // Goes round until no file is missing or the user leaves. The flag tells a change of user,
    // which can be cancelled, from a start, which can only be quit.
    for (;;) {
        const QString missing = mApp.service().missingRecordFile();
        if (missing.isEmpty())
            break;
        MVMissingRecordFilePanel panel(KevrolinDataBaseWrapper::userNameByRemovingStandaloneKeyFromString(
                                           mApp.service().getDefaultUser()),
                                       missing, localized(switching ? "Cancel" : "Quit"), mApp.mainWindow());
        const MVMissingRecordFilePanel::Choice choice = panel.run();
        if (choice == MVMissingRecordFilePanel::Leave)
            return false;
        if (choice == MVMissingRecordFilePanel::RestoreFromBackup) {
            // The restore of the File menu: a cancelled or failed one comes back here.
            mApp.exchange().importSelectedFile(kRestoreMenuItemTag);
            // Whether the restore worked is read from missingRecordFile at the top of the loop,
            // not from the call itself.
            continue;
        }
        const int made = newRecordFileInPlaceOfMissing(switching);
        if (made > 0)
            break;
        // At a start, leaving the password panel ends everything with false; during a change of
        // user the same 0 leads back to the choice between restoring and a new file.
        if (made == 0 && !switching)
            return false; // Quit on the first-password panel
    }
    // That no file is missing does not yet mean one is open, and callers rely on an open one after
    // true.
    if (!mApp.service().database())
        return false;
    installInactiveTimerWhenAutoLockApplies();
    return true;
}

int LockController::newRecordFileInPlaceOfMissing(bool switching) {
    // As on a first run: the password is the user's choice on the panel, going
    // on without one included. The file is made only when that choice is
    // stored, under it: leaving the panel, or a crash while it is up, leaves
    // the file missing and nothing written.
    mPasswordServices->setPasswordFor(ControllerPasswordServices::PasswordFor::MissingRecordFile);
    const bool stored = runStartupPasswordPanel(localized(switching ? "Cancel" : "Quit"));
    // Reset whether or not a password was stored, so that a later store is not taken for one that
    // may create a file.
    mPasswordServices->setPasswordFor(ControllerPasswordServices::PasswordFor::OpenRecordFile);
    if (!stored || !mApp.service().database())
        return 0;
    // The user went on without a password, so one still held from before must not stay with the
    // new file.
    if (!mApp.service().hasPasswordDB())
        mApp.setMPassword(QString());
    return 1;
}

// Returns the password for a restored file without writing anything, or nullopt when the user
// cancels. An empty password needs a Yes; a No shows the panel again.
std::optional<ControllerPasswordServices::ChosenPassword> LockController::choosePasswordForRestoredFile() {
    MVPasswordPanel& panel = startupPanel();
    for (;;) {
        // Set in each round, because the end of the round before put the target back and a second
        // choice would otherwise not be kept.
        mPasswordServices->setPasswordFor(ControllerPasswordServices::PasswordFor::RestoredRecordFile);
        const QString title = panel.windowTitle();
        panel.setWindowTitle(localized("Master Password for the Restored Record File"));
        // The backup's records take the samples' place.
        panel.sampleRecordsBox()->setChecked(false);
        panel.sampleRecordsBox()->setVisible(false);
        const bool chosen = runStartupPasswordPanel(localized("Cancel"));
        panel.sampleRecordsBox()->setVisible(true);
        panel.setWindowTitle(title);
        // Must precede the change of target below, which wipes and drops a choice not yet taken.
        std::optional<ControllerPasswordServices::ChosenPassword> choice =
            mPasswordServices->takeChosenPassword();
        mPasswordServices->setPasswordFor(ControllerPasswordServices::PasswordFor::OpenRecordFile);
        // Both are checked: the panel can end as stored while nothing was kept, as happens when a
        // database is open.
        if (!chosen || !choice)
            return std::nullopt;
        if (!choice->password.isEmpty())
            return choice;
        // Going on without a password is said for what it is, and only a Yes keeps it.
        if (MVRunAlertPanel(localized("Kevrolin"),
                            localized("The restored record file will have no master password: anyone who can "
                                      "read the file can read every password in it.\n Restore it without a "
                                      "master password? "),
                            localized("No"), QString(), localized("Yes")) == -1)
            return choice;
    }
}

void LockController::storeChosenPassword(const ControllerPasswordServices::ChosenPassword& chosen) {
    // The restored file is under this password already; stored again through the
    // service it takes the hint, the auto-lock default and the held master password with it.
    const int stored = chosen.hint
                           ? mApp.service().setPasswordWithHintDictionary(chosen.password, *chosen.hint)
                           : mApp.service().setPassword(chosen.password, QString(), true);
    // A failure is only reported and the steps below still run, because the file is already under
    // this password and the held one must match it.
    if (stored != KevrolinDataBaseWrapper::kSuccess)
        std::fprintf(stderr, "kevrolin: the restored record file's hint could not be stored (%d)\n", stored);
    KevrolinDataBaseWrapper::savePasswordForSync(chosen.password);
    mApp.setMPassword(chosen.password);
}

MVPasswordPanel* LockController::runningPasswordPanel() const {
    // Both panels live on after use, so being visible, not existing, marks the running one.
    for (MVPasswordPanel* panel : {mStartupPasswordPanel.get(), mPasswordPanel.get()})
        if (panel && panel->isVisible())
            return panel;
    return nullptr;
}

void LockController::didPressPatternSetPassword(bool isStartUp) {
    // Read before the window runs, as storing a pattern can make the user a pattern user. A first
    // pattern is thus reported as "set", a later one as "changed".
    const bool patternUser = mApp.service().passwordTypePatternForUser(mApp.service().getDefaultUser());
    if (!mPatternSetWindowController) {
        mPatternSetWindowController = std::make_unique<KVLPatternSetPasswordWindowController>(
            *mPasswordServices, patternUser, mApp.mainWindow());
        mPatternSetWindowController->setObjectName(QStringLiteral("mPatternSetWindowController"));
    }
    // The window is built once and reused, so the user's present kind of password is handed over
    // at each opening.
    mPatternSetWindowController->prepare(patternUser);
    mPatternSetWindowController->setMIsStartUp(isStartUp);
    mPatternSetWindowController->setWindowTitle(localized("Set Unlock Pattern"));
    mPatternSetWindowController->setWindowModality(Qt::ApplicationModal);
    // The result reads the other way round from the password panels: here kStopped means no
    // pattern was stored, while there it means the panel finished its work.
    if (mPatternSetWindowController->exec() != KVLPatternSetPasswordWindowController::kStopped) {
        mPatternStoredStatus =
            patternUser ? localized("Unlock pattern changed") : localized("Unlock pattern set");
        dismissSetPassword();
    }
}

void LockController::dismissSetPassword() {
    // Ends the panel with kStopped, so the run() waiting in setPassword or runStartupPasswordPanel
    // takes the pattern as a stored password.
    if (MVPasswordPanel* panel = runningPasswordPanel())
        static_cast<QDialog*>(panel)->done(MVPasswordPanel::kStopped);
}

void LockController::orderOutPasswordPanel() {
    // Closes the startup panel alone, unlike dismissSetPassword, which ends whichever of the two
    // is visible.
    if (mStartupPasswordPanel && mStartupPasswordPanel->isVisible())
        static_cast<QDialog*>(mStartupPasswordPanel.get())->done(MVPasswordPanel::kStopped);
}

void LockController::setStringForNewPassword(const QString& newPassword, const QString& confirmPassword) {
    if (mStartupPasswordPanel)
        mStartupPasswordPanel->setStringForNewPassword(newPassword, confirmPassword);
}

bool LockController::startupPasswordPanelOK() {
    // False without a startup panel, so the pattern window cannot take an unhandled password for a
    // stored one.
    return mStartupPasswordPanel && mStartupPasswordPanel->passwordPanelOK() == PanelOutcome::Close;
}

// ---- Auto-lock, sleep and wake ----

bool LockController::autoLockApplies() {
    // An import or export must not be interrupted, so the answer is no for now and the lock is
    // left to follow at its end.
    if (mApp.exchange().exchangeRunning()) {
        mApp.exchange().lockAfterExchange();
        return false;
    }
    if (!mApp.service().isPasswordEnableForUser(mApp.service().getDefaultUser()))
        return false;
    int minutes = 0;
    // The call fills minutes before they are compared: enabled with 5 gives true, enabled with 0
    // gives false.
    return mApp.service().autoLockEnabledWithInactiveTime(&minutes) && minutes > 0;
}

void LockController::installInactiveTimerWithTime(double minutes) {
    // The monitor has to exist before AutoLock, which is given a reference to it. Both are made on
    // first use and kept, so later calls only hand over a new time.
    if (!mIdleMonitor)
        mIdleMonitor = std::make_unique<IdleMonitor>();
    if (!mAutoLock)
        mAutoLock =
            std::make_unique<AutoLock>(*mPasswordServices, *mIdleMonitor, mAutoLockClock, mAutoLockMinuteMs);
    mAutoLock->installInactiveTimerWithTime(minutes);
}

void LockController::installInactiveTimerWhenAutoLockApplies() {
    // The same conditions as in autoLockApplies except for a running exchange, which matters when
    // locking and not when starting the timer.
    int minutes = 0;
    if (mApp.service().isPasswordEnableForUser(mApp.service().getDefaultUser()) &&
        mApp.service().autoLockEnabledWithInactiveTime(&minutes) && minutes > 0)
        installInactiveTimerWithTime(minutes);
}

void LockController::systemDidWakeUp() {
    // A wake-up during an exchange is not passed to auto-lock; it becomes a lock once the exchange
    // has ended.
    if (mApp.exchange().exchangeRunning()) {
        mApp.exchange().lockAfterExchange();
        return;
    }
    // Until a timer has been installed there is no AutoLock, and waking up then has no effect.
    if (mAutoLock)
        mAutoLock->systemDidWakeUp();
}

} // namespace kv
