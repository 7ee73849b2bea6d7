// MVController: lock and unlock, the master password panels, auto-lock, sleep and wake.
#include "app/ControllerPasswordServices.h"
#include "app/ClipboardGuard.h"
#include "app/ImportExportSupport.h"
#include "app/MVController.h"
#include "app/exchange/ExchangeController.h"
#include "app/MVRunAlertPanel.h"
#include "app/RecordListModel.h"
#include "core/CKevrolinDatabase.h"
#include "panels/AutoLock.h"
#include "panels/KVLPatternSetPasswordWindowController.h"
#include "panels/LockSound.h"
#include "panels/MVMissingRecordFilePanel.h"
#include "panels/MVLockPanel.h"
#include "panels/MVPasswordPanel.h"
#include "platform/IdleMonitor.h"
#include "platform/Localization.h"
#include "platform/SleepWakeMonitor.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "service/MVEventLog.h"
#include "service/MVUserDefaults.h"
#include "service/SaveErrorText.h"
#include "service/ServiceInterfaces.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>

#include <utility>

namespace kv {

// Runs the locked state of the window, from the password check at launch to the locks that follow,
// together with the panels that set a master password or replace a lost record file. A lock saves
// pending changes, empties the lists and waits in the modal lock panel; a correct answer refills
// them, and leaving the panel ends the program. The shared flag mShouldLockInfoDisplay keeps a
// second lock from starting meanwhile. A running import or export postpones locking. Password
// panels report success as kStopped, which the pattern window reaches by closing the panel that
// opened it.
RecordFileHooks RecordFileHooks::forService(KevrolinDataBaseWrapper& service) {
    // The hooks capture the service by reference, so the service must outlive every copy of them.
    RecordFileHooks hooks;
    hooks.hasPassword = [&service] { return service.hasPasswordDB(QString()); };
    hooks.unlock = [&service](const QString& password) {
        return service.decryptWrapperWithPassword(password);
    };
    hooks.saveToDataBase = [&service] { return service.saveToDataBase(); };
    hooks.doBackup = [&service] { return service.doBackup(); };
    return hooks;
}

void MVController::setLockSound(std::unique_ptr<LockSound> sound) {
    mLockSound = std::move(sound);
}

// A null monitor is accepted and simply ends the wake notices. The old one is disconnected first,
// because the assignment below destroys it.
void MVController::setSleepWakeMonitor(std::unique_ptr<SleepWakeMonitor> monitor) {
    if (mSleepWake)
        disconnect(mSleepWake.get(), nullptr, this, nullptr);
    mSleepWake = std::move(monitor);
    if (mSleepWake)
        connect(mSleepWake.get(), &SleepWakeMonitor::didWake, this, [this] { systmeDidWakeUp(); });
}

// The default sound is made on first use, so one handed to setLockSound before that takes its
// place, and passing null there brings the default back.
void MVController::playLockSound() {
    if (!mLockSound)
        mLockSound = LockSound::createDefault();
    mLockSound->stopAndPlay();
}

void MVController::logEvent(const QString& event, const QString& description) {
    if (mEventLog)
        mEventLog->addLogEvent(event, description, QString(), QString());
}

// The controls are validated last, when both the controller's flag and the logic's own already
// hold the new state.
void MVController::setLocked(bool locked) {
    mShouldLockInfoDisplay = locked;
    mLogic.setLocked(locked);
    validateUIControls();
}

void MVController::recordFileRemoved() {
    // The file is gone on purpose: a save or backup at quit would bring it back.
    // The log is still written, so the failed attempts stay on record.
    mSaveBackUpIsDone = true;
    mRecordFileRemoved = true;
}

// The request is flagged before applicationShouldTerminate runs, and the event loop is told to
// quit afterwards whatever that call returns.
void MVController::terminateFromPanel() {
    mTerminationRequested = true;
    applicationShouldTerminate();
    QApplication::quit();
}

// ---- The lock panel ----

void MVController::createLockPanelTabView() {
    // The panel is built once and then reused. Later calls leave its user list alone;
    // initializePasswordPanel is what reloads it.
    if (mLockPanel)
        return;
    mLockPanel = std::make_unique<MVLockPanel>(*mPasswordServices, mMainWindow.get());
    mLockPanel->setObjectName(QStringLiteral("mLockPanel"));
    initializePasswordPanel();
}

void MVController::initializePasswordPanel() {
    if (mLockPanel)
        mLockPanel->initializePasswordPanel(mService.getUsers(), mService.getDefaultUser());
}

// Blocks until the panel closes. The locked state is lifted on either result, so a caller that
// gets false must itself leave or terminate.
bool MVController::showLockPanel(const QString& user) {
    setLocked(true);
    const bool unlocked = mLockPanel->showLockPanel(user);
    setLocked(false);
    return unlocked;
}

// True lets the launch go on, at once if the remembered user has no password. Each false return
// first sets mSaveBackUpIsDone, so that termination does not save or back up a record file that
// was never opened.
bool MVController::performInitialPasswordCheck() {
    createLockPanelTabView();
    const QString remembered = mService.getDefaultUser();
    if (!mService.isPasswordEnableForUser(remembered))
        return true;
    // Another user may be chosen and unlocked at start.
    mLockPanel->userPopup()->setEnabled(true);
    if (!showLockPanel(remembered)) {
        mSaveBackUpIsDone = true;
        return false;
    }
    // The popup still holds the choice after the panel has closed. From here on the checks concern
    // the chosen user, who can differ from the remembered one.
    const QString chosen = mLockPanel->userPopup()->currentText();
    if (chosen != remembered)
        mService.setCurrentUser(chosen); // announces the change of user itself
    // Another user chosen on the panel may have lost his record file.
    if (!mService.missingRecordFile().isEmpty() && !resolveMissingRecordFile(false)) {
        mSaveBackUpIsDone = true;
        return false;
    }
    // The panel empties its field when it closes: the accepted password is the one held.
    if (mService.isPasswordEnableForUser(chosen) && mRecordFile.unlock && !mRecordFile.unlock(mPassword())) {
        MVRunAlertPanel(localized("Kevrolin"), localized("The record file could not be opened."),
                        localized("OK"));
        mSaveBackUpIsDone = true;
        return false;
    }
    // During the launch its later steps build the title, the popups and the lists.
    if (mAppDidFinishLaunching) {
        initWindowTitle();
        mListModel->setRowColor(mService.color());
        initCategoryUIControl();
        initTypesUIControl();
        updateTables();
    }
    mLockPanel->userPopup()->setCurrentText(mService.getDefaultUser());
    installInactiveTimerWhenAutoLockApplies();
    return true;
}

void MVController::displayLockPanel() {
    // The flag stays set while the lock panel is up, so an auto-lock or a second command in that
    // time does not open another one.
    if (mShouldLockInfoDisplay)
        return;
    if (exchange().exchangeRunning()) { // locks once the import or export has ended
        exchange().lockAfterExchange();
        return;
    }
    // The panel must exist before the lines below use it; the launch check may already have made
    // it. Since it is reused, the attempts label is hidden again for each new lock.
    createLockPanelTabView();
    mLockPanel->patternViewController().makeViewGreen();
    mLockPanel->attemptsLabel()->hide();
    const QString user = mService.getDefaultUser();
    // Without a password there would be nothing to unlock with, so this returns before anything is
    // locked or emptied.
    if (!mService.isPasswordEnableForUser(user)) {
        MVRunAlertPanel(localized("Kevrolin"), localized("You need to set password first."), localized("OK"));
        return;
    }
    if (mPasswordServices->playSoundOnLockAndUnlock())
        playLockSound();
    // What changed before the lock is written now, so nothing is written
    // later over a record file that ten wrong passwords removed.
    if (CKevrolinDatabase* file = mService.database();
        file && file->NeedsSaving() && mRecordFile.saveToDataBase)
        mRecordFile.saveToDataBase();
    // A locked application is unlocked as its current user only.
    mLockPanel->userPopup()->setEnabled(false);
    // The locked lists are empty: the record on the card comes back with the unlock.
    const ShownRecord shown = shownRecord();
    // showLockPanel sets the same state again, but the tables have to be emptied before the panel
    // appears, and updateTables does that only once the logic is locked.
    setLocked(true);
    updateTables();
    mLockPanel->userPopup()->setCurrentText(user);
    logEvent(QStringLiteral("Lock Application"));
    // A locked application leaves nothing of the record file to paste.
    if (mClipboardGuard)
        mClipboardGuard->clearOwnCopy();
    validateUIControls();
    if (showLockPanel(user)) {
        setLocked(false);
        // The lists are refilled first, because reselectRecord looks the record up in them.
        updateTables();
        reselectRecord(shown);
        validateUIControls();
        return;
    }
    // The panel was left without unlocking: the synchronization on exit is switched off before
    // termination begins.
    mNeedToDoSynchOnExit = false;
    terminateFromPanel();
}

// ---- The master password panels ----

void MVController::setPassword() {
    if (!mPasswordPanel) {
        mPasswordPanel = std::make_unique<MVPasswordPanel>(*mPasswordServices, MVPasswordPanel::Mode::Change,
                                                           mMainWindow.get());
        mPasswordPanel->setPatternOpener([this](bool isStartUp) { didPressPatternSetPassword(isStartUp); });
    }
    // The startup panel also lets the pattern window write this text but never takes it out, so a
    // leftover from there is dropped before it could be shown as the result of this run.
    mPatternStoredStatus.clear();
    if (mPasswordPanel->run() != MVPasswordPanel::kStopped)
        return;
    // Taken and emptied in one step. It is filled only if the pattern window stored a pattern
    // while the panel was running, which is how the message below tells a drawn pattern from a
    // typed password.
    const QString pattern = std::exchange(mPatternStoredStatus, QString());
    // An empty password or two empty drawings removed it.
    showStatus(!mService.hasPasswordDB() ? localized("Master password removed")
               : pattern.isEmpty()       ? localized("Master password changed")
                                         : pattern);
}

// Returns true also when the user goes on without a password; in that case hasPasswordDB is false
// and no status is shown. The leave button carries the caller's title for this run only and then
// reads Quit again.
bool MVController::runStartupPasswordPanel(const QString& leaveTitle) {
    if (!mStartupPasswordPanel) {
        mStartupPasswordPanel = std::make_unique<MVPasswordPanel>(
            *mPasswordServices, MVPasswordPanel::Mode::StartUp, mMainWindow.get());
        mStartupPasswordPanel->setPatternOpener(
            [this](bool isStartUp) { didPressPatternSetPassword(isStartUp); });
    }
    mStartupPasswordPanel->setCancelTitle(leaveTitle);
    const bool stored = mStartupPasswordPanel->run() == MVPasswordPanel::kStopped;
    mStartupPasswordPanel->setCancelTitle(localized("Quit"));
    if (stored && mService.hasPasswordDB())
        showStatus(localized(mService.passwordTypePatternForUser(mService.getDefaultUser()) ? "Unlock pattern set"
                                                                                              : "Master password set"));
    return stored;
}

bool MVController::passwordCheckForFirstRun() {
    if (runStartupPasswordPanel(localized("Quit")))
        return true;
    // Quit: the panel comes again at the next start; nothing is saved at termination.
    mDefaults.setValue(true, QString::fromLatin1(kFirstRunKey));
    mDefaults.synchronize();
    mSaveBackUpIsDone = true;
    // Only flags the request; the caller acts on the false result.
    mTerminationRequested = true;
    return false;
}

// ---- A record file that went missing ----

bool MVController::resolveMissingRecordFile(bool switching) {
    // Each round asks the service again, so a successful restore ends the loop through the empty
    // path, while a cancelled one shows the panel once more.
    for (;;) {
        const QString missing = mService.missingRecordFile();
        if (missing.isEmpty())
            break;
        MVMissingRecordFilePanel panel(
            KevrolinDataBaseWrapper::userNameByRemovingStandaloneKeyFromString(mService.getDefaultUser()), missing,
            localized(switching ? "Cancel" : "Quit"), mMainWindow.get());
        const MVMissingRecordFilePanel::Choice choice = panel.run();
        if (choice == MVMissingRecordFilePanel::Leave)
            return false;
        if (choice == MVMissingRecordFilePanel::RestoreFromBackup) {
            // The restore of the File menu: a cancelled or failed one comes back here.
            exchange().importSelectedFile(kRestoreMenuItemTag);
            continue;
        }
        // The result is 1 for a file made and kept, 0 for the password panel left, -1 for a file
        // that could not be made. With 0, a launch gives up but a switch of user returns to the
        // choice; -1 returns to it in both cases.
        const int made = newRecordFileInPlaceOfMissing(switching);
        if (made > 0)
            break;
        if (made == 0 && !switching)
            return false; // Quit on the first-password panel
    }
    // No missing path does not yet mean an open database, and the timer is installed only for one
    // that is there.
    if (!mService.database())
        return false;
    installInactiveTimerWhenAutoLockApplies();
    return true;
}

int MVController::newRecordFileInPlaceOfMissing(bool switching) {
    if (const int made = mService.createMissingRecordFile(); made != KevrolinDataBaseWrapper::kSuccess) {
        MVRunAlertPanel(localized("Kevrolin"),
                        localized("No new record file could be made: %1").arg(saveFailureAdvice(made, mService)),
                        localized("OK"));
        return -1;
    }
    // As on a first run: the password is the user's choice on the panel, going
    // on without one included. Leaving the panel leaves nothing behind.
    if (runStartupPasswordPanel(localized(switching ? "Cancel" : "Quit"))) {
        // The user went on without a password, so the one held in memory is emptied to match the
        // new file.
        if (!mService.hasPasswordDB())
            setMPassword(QString());
        return 1;
    }
    mService.discardNewRecordFile(false);
    return 0;
}

// Returns null when neither panel is visible. A panel that was built earlier but is closed does
// not count.
MVPasswordPanel* MVController::runningPasswordPanel() const {
    for (MVPasswordPanel* panel : {mStartupPasswordPanel.get(), mPasswordPanel.get()})
        if (panel && panel->isVisible())
            return panel;
    return nullptr;
}

void MVController::didPressPatternSetPassword(bool isStartUp) {
    const bool patternUser = mService.passwordTypePatternForUser(mService.getDefaultUser());
    if (!mPatternSetWindowController) {
        mPatternSetWindowController = std::make_unique<KVLPatternSetPasswordWindowController>(
            *mPasswordServices, patternUser, mMainWindow.get());
        mPatternSetWindowController->setObjectName(QStringLiteral("mPatternSetWindowController"));
    }
    // The window is kept between uses, so the constructor's patternUser holds for the first
    // opening only; prepare passes the current value each time.
    mPatternSetWindowController->prepare(patternUser);
    mPatternSetWindowController->setMIsStartUp(isStartUp);
    mPatternSetWindowController->setWindowTitle(localized("Set Unlock Pattern"));
    mPatternSetWindowController->setWindowModality(Qt::ApplicationModal);
    // Here kStopped means that no pattern was stored, the reverse of its meaning for
    // MVPasswordPanel. Any other result closes the password panel underneath with kStopped, so
    // that its waiting run() reports a stored password.
    if (mPatternSetWindowController->exec() != KVLPatternSetPasswordWindowController::kStopped) {
        mPatternStoredStatus =
            patternUser ? localized("Unlock pattern changed") : localized("Unlock pattern set");
        dismissSetPassword();
    }
}

void MVController::dismissSetPassword() {
    if (MVPasswordPanel* panel = runningPasswordPanel())
        static_cast<QDialog*>(panel)->done(MVPasswordPanel::kStopped);
}

// Closes the startup panel alone, as if its password had been stored: runStartupPasswordPanel then
// returns true.
void MVController::orderOutPasswordPanel() {
    if (mStartupPasswordPanel && mStartupPasswordPanel->isVisible())
        static_cast<QDialog*>(mStartupPasswordPanel.get())->done(MVPasswordPanel::kStopped);
}

void MVController::setStringForNEwPassword(const QString& newPassword, const QString& confirmPassword) {
    if (mStartupPasswordPanel)
        mStartupPasswordPanel->setStringForNEwPassword(newPassword, confirmPassword);
}

// False while no startup panel has been built; otherwise the panel handles its OK, and only an
// outcome of Close counts as true.
bool MVController::startupPasswordPanelOK() {
    return mStartupPasswordPanel && mStartupPasswordPanel->passwordPanelOK() == PanelOutcome::Close;
}

// ---- Auto-lock, sleep and wake ----

bool MVController::autoLockApplies() {
    // Asking has an effect here: during an import or export the answer is no, but a lock is booked
    // for its end.
    if (exchange().exchangeRunning()) {
        exchange().lockAfterExchange();
        return false;
    }
    if (!mService.isPasswordEnableForUser(mService.getDefaultUser()))
        return false;
    int minutes = 0;
    // Enabled with 0 minutes counts as off; enabled with 5 gives true.
    return mService.autoLockEnabledWithInactiveTime(&minutes) && minutes > 0;
}

void MVController::installInactiveTimerWithTime(double minutes) {
    if (!mIdleMonitor)
        mIdleMonitor = std::make_unique<IdleMonitor>();
    // AutoLock is built on the idle monitor, so the monitor comes first. The clock and the minute
    // length are read only at this creation; later calls just install a new time.
    if (!mAutoLock)
        mAutoLock =
            std::make_unique<AutoLock>(*mPasswordServices, *mIdleMonitor, mAutoLockClock, mAutoLockMinuteMs);
    mAutoLock->installInactiveTimerWithTime(minutes);
}

// Makes the same password and minutes test as autoLockApplies, but without its exchange check, so
// calling this never books a lock.
void MVController::installInactiveTimerWhenAutoLockApplies() {
    int minutes = 0;
    if (mService.isPasswordEnableForUser(mService.getDefaultUser()) &&
        mService.autoLockEnabledWithInactiveTime(&minutes) && minutes > 0)
        installInactiveTimerWithTime(minutes);
}

// A wake during an import or export books the lock for its end. Otherwise AutoLock decides, and if
// no timer was ever installed nothing happens.
void MVController::systmeDidWakeUp() {
    if (exchange().exchangeRunning()) {
        exchange().lockAfterExchange();
        return;
    }
    if (mAutoLock)
        mAutoLock->systmeDidWakeUp();
}

} // namespace kv
