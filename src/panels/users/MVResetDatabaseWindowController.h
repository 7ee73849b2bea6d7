#pragma once
// The reset wizard: archive or erase the data of the current user or of all
// users, in three pages; the caller quits the application after Finish.
#include "panels/users/ResetWizardLogic.h"

#include <QDialog>

#include <functional>

class QLabel;
class QPushButton;
class QRadioButton;
class QStackedWidget;

namespace kv {
class WizardStepList;
}

namespace kv {

class MVResetDatabaseWindowController : public QDialog {
    Q_OBJECT
public:
    static constexpr int kStopped = -1000; // Finish after the reset
    static constexpr int kAborted = -1001; // Cancel, or the window closed before it

    struct Services {
        std::function<QString()> currentUser;
        // The service's resets with its mode number (2 archive, 1 erase); 0 when
        // done, else `left` says what stayed and why.
        std::function<int(int mode, QStringList* left)> resetUserData;
        std::function<int(int mode, QStringList* left)> resetAllUserData;
        // The browser integration is installed / remove it.
        std::function<bool()> integrationInstalled;
        std::function<void()> removeIntegration;
        // The erase confirmation: true for Continue.
        std::function<bool(QWidget* parent, const QString& message)> confirmErase;
    };

    explicit MVResetDatabaseWindowController(Services services, QWidget* parent = nullptr);

    int runModal();
    void goNext();
    void goBack();
    void finish();
    void uninstallSafariPlugin();
    void archiveOrEraseMatrixSelectionDidChange();
    void resetUserSettingMatrixDidChange();

    const ResetWizardLogic& logic() const { return mLogic; }
    QPushButton* nextButton() const { return mNextButton; }
    QPushButton* backButton() const { return mBackButton; }
    QPushButton* cancelButton() const { return mCancelButton; }
    QPushButton* uninstallButton() const { return mUninstallsafariPluginButton; }
    QRadioButton* eraseChoice() const { return mEraseChoice; }
    QRadioButton* allUsersChoice() const { return mAllUsersChoice; }
    QLabel* warningLabel() const { return mRestoreWarningLabel; }
    QLabel* resultLabel() const { return mResetSuccessfullLabel; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void show_();
    void updateMatrixSelection();

    Services mServices;
    ResetWizardLogic mLogic;
    WizardStepList* mStepsMatrix;
    QStackedWidget* mResetWizardTab;
    QRadioButton* mArchiveChoice;
    QRadioButton* mEraseChoice;
    QRadioButton* mCurrentUserChoice;
    QRadioButton* mAllUsersChoice;
    QLabel* mRestoreWarningLabel;
    QLabel* mResetSuccessfullLabel;
    QPushButton* mBackButton;
    QPushButton* mNextButton;
    QPushButton* mCancelButton;
    QPushButton* mUninstallsafariPluginButton;
};

} // namespace kv
