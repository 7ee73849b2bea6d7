#pragma once
// The windows of a phone sync: the progress panel with its status line, the
// sync lock panel that asks for the password of a phone's database (typed or
// drawn), and the results sheet with the counts and a way to restore.
#include "panels/lock/KVLPatternViewController.h"
#include "panels/lock/MVLockPanel.h"

#include <QDialog>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTimer;

namespace Ui {
class SyncProgressPanel;
class SyncResultsWindowController;
class SyncLockPanel;
} // namespace Ui

namespace kv {

class MVUserDefaults;

class MVSyncProgressPanel : public QDialog {
    Q_OBJECT
public:
    explicit MVSyncProgressPanel(QWidget* parent = nullptr);
    ~MVSyncProgressPanel() override;
    // Where the status line is read once a refresh interval.
    void setStatusSource(std::function<QString()> source) { mSource = std::move(source); }
    void setRefreshInterval(int ms);
    void updateSyncProgressStatus(const QString& statusLine);
    // Shown application-modal, refreshed until stopped.
    void displaySyncProgress();
    void dismissSyncProgress();
    QString statusLine() const;
    QProgressBar* progressIndicator() const;

protected:
    void reject() override {} // only the sync ends it
    void closeEvent(QCloseEvent* event) override;

private:
    std::unique_ptr<Ui::SyncProgressPanel> mUi;
    std::function<QString()> mSource;
    QTimer* mTimer;
};

class MVSyncLockPanel : public QDialog, public PatternViewDelegate {
    Q_OBJECT
public:
    // As the unlock panel's.
    static constexpr int kStopped = MVLockPanel::kStopped;
    static constexpr int kAborted = MVLockPanel::kAborted;
    static constexpr int kKeyboardHeight = MVLockPanel::kKeyboardHeight;
    static constexpr int kPatternHeight = MVLockPanel::kPatternHeight;
    static constexpr char kLastSyncPasswordTypeKey[] = "Last Sync Password Type";

    MVSyncLockPanel(MVUserDefaults& defaults, QWidget* parent = nullptr);
    ~MVSyncLockPanel() override;
    // Runs the panel on the tab last chosen; kStopped after OK (the text is
    // then the synchronisation password), kAborted on Cancel.
    // A panel left unanswered for `answerWithin` ends as Cancel, so the sync
    // thread waiting for it (and the listeners it holds closed) goes on; so
    // does one whose sync was `abandoned` meanwhile (asked a few times a second).
    int showSyncPasswordPanelForNewUser(std::chrono::milliseconds answerWithin = kAnswerDeadline,
                                        std::function<bool()> abandoned = {});
    static constexpr std::chrono::milliseconds kAnswerDeadline{120000};
    // Prepares the panel as a run does, without running it.
    void prepare();
    void syncLockPanelOK();
    void syncLockPanelQuit();
    void syncLockPanelPattern();
    void verifySyncPatternLockPassword(const QString& pattern);
    void verifyPatternLockPassword(const QString& pattern, KVLPatternViewController* sender) override;
    // Escape and the window's close control are Cancel.
    void reject() override;

    QLineEdit* passwordField() const;
    QTabWidget* tabView() const;
    QPushButton* patternButton() const;
    KVLPatternViewController& patternViewController() { return *mPatternViewController; }

private:
    std::unique_ptr<Ui::SyncLockPanel> mUi;
    MVUserDefaults& mDefaults;
    std::unique_ptr<KVLPatternViewController> mPatternViewController;
    int mPatternButtonTag = 1;
};

class KVLSyncResultsWindowController : public QDialog {
    Q_OBJECT
public:
    explicit KVLSyncResultsWindowController(QWidget* parent = nullptr);
    ~KVLSyncResultsWindowController() override;
    void setMNumberOfRecordsAdded(const QString& count) { mAdded = count; }
    void setMNumberOfRecordsDeleted(const QString& count) { mDeleted = count; }
    void setMNumberOfRecordsModified(const QString& count) { mModified = count; }
    const QString& mNumberOfRecordsAdded() const { return mAdded; }
    const QString& mNumberOfRecordsDeleted() const { return mDeleted; }
    const QString& mNumberOfRecordsModified() const { return mModified; }
    // Restore: the record file from a backup (the main window's command).
    void setRestoreHandler(std::function<void()> handler) { mRestore = std::move(handler); }
    // Puts each count that is set into its label.
    void updateLabels();
    void didPressDone();
    void didPressRestore();
    QLabel* addedLabel() const;
    QLabel* deletedLabel() const;
    QLabel* modifiedLabel() const;

private:
    std::unique_ptr<Ui::SyncResultsWindowController> mUi;
    QString mAdded, mDeleted, mModified;
    std::function<void()> mRestore;
};

} // namespace kv
