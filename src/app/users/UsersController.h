#pragma once
// The application's users: the Users menu, switching to another user, merging
// another user's records, the first-run wizard, the tasks of the launch that
// stand on their own (the earlier generation's database, the move of every
// user's data, the tip of the day, due reminders), the copy of Kevrolin on a
// removable disk and the reset that ends with a quit.
#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QDialog;
class QLabel;
class QMenu;
class QPushButton;
class QWidget;

namespace kv {

class MVController;
class RemovableDiskProbe;
class StartupWizardSteps;

class UsersController : public QObject {
    Q_OBJECT
public:
    explicit UsersController(MVController& app);
    ~UsersController() override;
    // The Users menu (after the Item menu, whose Edit Users it follows).
    void setup();

    // ---- Users (UsersController.cpp) ----
    QMenu* usersMenu() const { return mUsersMenu; }
    // Rebuilds the Users menu (the users above its two fixed items) and the lock panel's popup.
    void updateUsers();
    // Switches to the user: his password is asked, his file opened and every control rebuilt.
    void userChanged(const QString& userName);
    // Removes the phone users other than the current one from the user list (their folders stay).
    void deleteAllUsers();
    // Fills the merge panel's popup with the other users; false when there is no one to merge.
    bool setUpMergeUserPopUpButton();
    // Adds the users of the phone sync preference files.
    void showMergeUserPanel();
    // Runs the merge panel modally (the Users menu's Merge command).
    void runMergeUserPanel();
    void mergeWithSelectedUser();
    void createSeparateUser();
    // Merges the selected user's record file into the open one: 0, or the merge's failure
    // (4 wrong password, kExchangeCancelled when the password was not given).
    int mergeTheNewUserWithExistingUsers();
    QDialog* mergeUserPanel() const { return mMergeUserPanel; }

    // ---- First-run wizard (UsersController_StartupWizard.cpp) ----
    // Shows the wizard (not modal). At launch its Cancel quits; from the menu it only closes.
    void runStartUpWizard(bool atLaunch);
    void goNext();
    void goBack();
    void finishWizard(bool finish);
    // A phone sync finished and brought in the user of that name.
    void finalizeTheSync(const QString& syncUserName);
    QWidget* startupWizardWindow() const { return mStartupWizardWindow; }

    // ---- Launch-time tasks (UsersController_LaunchTasks.cpp) ----
    bool checkForOldDBFile() const;
    // False when the user cancelled the password panel (the application quits).
    bool performOldDBUpgrade();
    void moveAllUsersDataToNewPath();
    void showTipoftheDay();
    void showExpiredReminders();
    // Seams: the reminders' clock and the tips' random number.
    void setReminderClock(std::function<QDateTime()> clock) { mReminderClock = std::move(clock); }
    void setTipRandom(std::function<quint32()> random) { mTipRandom = std::move(random); }

    // ---- Removable disk and reset (UsersController_Install.cpp) ----
    // Seams: the folder chooser and the removable-disk probe.
    void setFolderChooser(std::function<QString()> chooser) { mFolderChooser = std::move(chooser); }
    void setRemovableDiskProbe(std::shared_ptr<const RemovableDiskProbe> probe) { mRemovableProbe = std::move(probe); }
    void installToRemovableDevice();
    // Checks the folder and installs there; true when the copy ran and succeeded.
    bool installToRemovableFolder(const QString& folder);
    // Runs the reset wizard; after Finish the application quits without saving.
    void resetKevrolin();

private:
    void showWizardStep();
    void pressWizardDefault();
    void rebuildForCurrentUser();
    // The Users menu's switch to a user whose record file is missing; the
    // leaving user is current again (and unlocked) when nothing was chosen.
    bool switchToUserWithMissingRecordFile(const QString& newUser, const QString& leaving);
    // The password of another record file, checked before the panel closes; none after Cancel.
    std::optional<QString> askRecordFilePassword(const QString& path, const QString& shownName, QWidget* parent);

    MVController& mApp;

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
};

} // namespace kv
