#pragma once
// The unlock panel: the master password typed or drawn, a popup of the users,
// Hint, OK and Quit. Ends with -1000 after an unlock and -1001 on Quit.
#include "panels/lock/KVLPatternViewController.h"
#include "panels/lock/LockSession.h"

#include <QDialog>

#include <functional>
#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace Ui {
class LockPanel;
}

namespace kv {

class MVLockPanel : public QDialog, public PatternViewDelegate {
    Q_OBJECT
public:
    static constexpr int kStopped = -1000;
    static constexpr int kAborted = -1001;
    static constexpr int kKeyboardHeight = 240;
    static constexpr int kPatternHeight = 552;

    explicit MVLockPanel(LockServices& services, QWidget* parent = nullptr);
    ~MVLockPanel() override;

    void initializePasswordPanel(const QStringList& users, const QString& defaultUser);
    // Runs the panel for the user: true after an unlock (or for a user without password).
    bool showLockPanel(const QString& user);
    // Sets the panel up for the user without running it; false: no password, nothing to show.
    bool prepare(const QString& user);

    void lockPanelOK(bool fromPattern = false);
    void lockPanelQuit();
    void lockPanelHint();
    void popupUserChange();
    void lockPanelPattern();

    // PatternViewDelegate: a drawn pattern is submitted like a typed password.
    void verifyPatternLockPassword(const QString& pattern, KVLPatternViewController* sender) override;

    // Asks the hint question; the answer, or nothing on Cancel. Replaceable for tests.
    void setHintAsker(std::function<std::optional<QString>(const QString& question)> asker) {
        mHintAsker = std::move(asker);
    }
    void setQuitTitle(const QString& title);

    LockSession& session() { return mSession; }
    KVLPatternViewController& patternViewController() { return *mPatternViewController; }
    QLineEdit* passwordField() const;
    QLabel* attemptsLabel() const;
    QPushButton* okButton() const;
    QPushButton* patternButton() const;
    QTabWidget* tabView() const;
    QComboBox* userPopup() const;

protected:
    void done(int result) override;

private:
    void showSession();
    // Focus in the password field with its text selected, as after every failure.
    void selectPasswordText();
    // Overwrites what the password field holds where it lies, then empties it
    // with room for the next password.
    void wipePasswordField();
    std::optional<QString> askHintQuestion(const QString& question);

    std::unique_ptr<Ui::LockPanel> mUi;
    LockSession mSession;
    std::unique_ptr<KVLPatternViewController> mPatternViewController;
    std::function<std::optional<QString>(const QString&)> mHintAsker;
    int mPatternButtonTag = 1;
};

} // namespace kv
