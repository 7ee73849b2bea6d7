#pragma once
// The change-password panel and, in start-up mode, the first-password panel:
// new password and confirmation with a strength meter, a hint with a question
// and answer; old password (change) or the no-password and sample-record
// boxes (start-up). Ends with -1000 when stored, -1001 on Cancel or Quit.
#include "panels/lock/MasterPasswordRules.h"

#include <QDialog>

#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace Ui {
class PasswordPanel;
}

namespace kv {

class MVPasswordStrengthMeter;

class MVPasswordPanel : public QDialog {
    Q_OBJECT
public:
    static constexpr int kStopped = -1000;
    static constexpr int kAborted = -1001;
    enum class Mode { Change, StartUp };

    MVPasswordPanel(MasterPasswordServices& services, Mode mode, QWidget* parent = nullptr);
    ~MVPasswordPanel() override;

    // Empties the fields and shows the old-password row only for a user with a password.
    void prepare();
    int run();
    PanelOutcome passwordPanelOK();
    void passwordPanelCancel();
    // The start-up panel's Quit reads "Cancel" while it runs for a switch of user.
    void setCancelTitle(const QString& title);
    void controlTextDidChange();
    // Fills new and confirmation (a pattern handed over by the set-pattern window).
    void setStringForNewPassword(const QString& newPassword, const QString& confirmPassword);
    // Opens the set-pattern window (given by the application).
    void setPatternOpener(std::function<void(bool isStartUp)> opener) { mPatternOpener = std::move(opener); }

    QLineEdit* oldPasswordField() const;
    QLineEdit* newPasswordField() const;
    QLineEdit* confirmPasswordField() const;
    QLineEdit* hintField() const;
    QLineEdit* hintAnswerField() const;
    QLabel* strengthLabel() const;
    MVPasswordStrengthMeter* strengthMeter() const;
    QCheckBox* noPasswordBox() const;
    QCheckBox* sampleRecordsBox() const;

protected:
    void done(int result) override;

private:
    void clearFields();
    void fillCurrentHint();
    PasswordPanelInput input() const;

    MasterPasswordServices& mServices;
    Mode mMode;
    QCheckBox* mKeepHintBox = nullptr;
    std::unique_ptr<Ui::PasswordPanel> mUi;
    std::function<void(bool)> mPatternOpener;
};

} // namespace kv
