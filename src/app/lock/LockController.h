#pragma once
// Lock and unlock, the master password panels, auto-lock, sleep and wake: the
// File menu's Set Password and Lock, the start-up unlock, the first-password
// panel and the choice for a record file that went missing.
#include "app/lock/ControllerPasswordServices.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QMenu;

namespace kv {

class AutoLock;
class IdleMonitor;
class KVLPatternSetPasswordWindowController;
class LockSound;
class MVController;
class MVLockPanel;
class MVPasswordPanel;
class SleepWakeMonitor;

class LockController : public QObject {
    Q_OBJECT
public:
    explicit LockController(MVController& app);
    ~LockController() override;
    // The File menu's Set Password and Lock items, first in the menu.
    void setup(QMenu* file);

    // Seams, set before launching: the lock click (none: the application's own),
    // the sleep and wake notices (none: the system's) and the length of an
    // auto-lock minute with its clock.
    void setLockSound(std::unique_ptr<LockSound> sound);
    void setSleepWakeMonitor(std::unique_ptr<SleepWakeMonitor> monitor);
    void setAutoLockMinuteMs(qint64 ms) { mAutoLockMinuteMs = ms; }
    void setAutoLockClock(std::function<QDateTime()> clock) { mAutoLockClock = std::move(clock); }
    // The system's sleep and wake notices, unless a monitor was set.
    void watchSleepAndWake();

    void createLockPanelTabView();
    void initializePasswordPanel();
    // The start-up unlock; false when the user quit on the panel.
    bool performInitialPasswordCheck();
    // The Lock command: hides the data until the panel ends; Quit there quits.
    void displayLockPanel();
    // Runs the lock panel for the user; true after an unlock.
    bool showLockPanel(const QString& user);
    // Told after the next unlock: what the lock cost the user (auto-lock's close of the editor).
    void tellAfterUnlock(const QString& notice) { mAfterUnlockNotice = notice; }
    // The change-password command.
    void setPassword();
    // The first-password panel when it is due; false when the user quit there.
    bool passwordCheckForFirstRun();
    // The current user's record file is missing though he had one: the user
    // chooses a restore from a backup, a new record file through the
    // first-password panel, or to leave (Quit at launch, Cancel on a switch).
    // True once a record file is open; false when he left, with nothing written.
    bool resolveMissingRecordFile(bool switching);
    // A restore of a backup without a password in place of a missing or
    // unreadable record file: the first-password panel chooses the password the
    // restored file is written under; going on without one is asked about by
    // name. Nothing when the user cancelled; nothing is written here.
    std::optional<ControllerPasswordServices::ChosenPassword> choosePasswordForRestoredFile();
    // Once the restore wrote the file under the chosen password: its hint, and the held master password.
    void storeChosenPassword(const ControllerPasswordServices::ChosenPassword& chosen);
    void didPressPatternSetPassword(bool isStartUp);
    void dismissSetPassword();
    void orderOutPasswordPanel();
    void setStringForNewPassword(const QString& newPassword, const QString& confirmPassword);
    // Presses OK of the first-password panel; true when it stored the password and closed.
    bool startupPasswordPanelOK();
    void installInactiveTimerWithTime(double minutes);
    // Installs the idle timer when the current user has a password and auto-lock is on.
    void installInactiveTimerWhenAutoLockApplies();
    bool autoLockApplies();
    void systemDidWakeUp();
    void playLockSound();

    MVLockPanel* lockPanel() const { return mLockPanel.get(); }
    MVPasswordPanel* passwordPanel() const { return mPasswordPanel.get(); }
    MVPasswordPanel* startupPasswordPanel() const { return mStartupPasswordPanel.get(); }
    AutoLock* autoLock() const { return mAutoLock.get(); }
    QAction* setPasswordMenuItem() const { return mSetPasswordMenuItem; }
    QAction* lockMenuItem() const { return mLockMenuItem; }

private:
    // The first-password panel for a new record file in place of a missing
    // one, made when the password is stored. 1 when it was made, 0 when the
    // user left the panel (nothing written).
    int newRecordFileInPlaceOfMissing(bool switching);
    // The first-password panel, made on first use.
    MVPasswordPanel& startupPanel();
    // The first-password panel with its Quit titled `leaveTitle`; true when it stored the choice.
    bool runStartupPasswordPanel(const QString& leaveTitle);
    MVPasswordPanel* runningPasswordPanel() const;

    MVController& mApp;
    std::unique_ptr<ControllerPasswordServices> mPasswordServices;
    std::unique_ptr<MVLockPanel> mLockPanel;
    std::unique_ptr<MVPasswordPanel> mPasswordPanel;
    std::unique_ptr<MVPasswordPanel> mStartupPasswordPanel;
    std::unique_ptr<KVLPatternSetPasswordWindowController> mPatternSetWindowController;
    // What the pattern window just stored, for the status line once the password panel closes.
    QString mPatternStoredStatus;
    QString mAfterUnlockNotice;
    std::unique_ptr<LockSound> mLockSound;
    std::unique_ptr<IdleMonitor> mIdleMonitor;
    std::unique_ptr<AutoLock> mAutoLock;
    std::unique_ptr<SleepWakeMonitor> mSleepWake;
    qint64 mAutoLockMinuteMs = 60000;
    std::function<QDateTime()> mAutoLockClock;
    QAction* mSetPasswordMenuItem = nullptr;
    QAction* mLockMenuItem = nullptr;
};

} // namespace kv
