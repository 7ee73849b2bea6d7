/*
 * Implements three dialogs of a phone sync: a progress window that polls a status callback, a
 * panel that collects a typed or drawn password, and a results sheet with an optional restore. On
 * the lock panel both kinds of input end in the password field, and syncLockPanelOK hands its text
 * to KevrolinDataBaseWrapper, so callers of the panel get just an exit code. Which tab is shown
 * depends on a button tag kept in step with a stored user default. The progress and results
 * windows get their content through callbacks and strings set beforehand.
 */
#include "panels/sync/PhoneSyncPanels.h"

#include "panels/lock/KVLPatternView.h"
#include "platform/Localization.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "service/MVUserDefaults.h"

#include "ui_SyncLockPanel.h"
#include "ui_SyncProgressPanel.h"
#include "ui_SyncResultsWindowController.h"

#include <QCloseEvent>
#include <QLayout>
#include <QTabBar>
#include <QTimer>

namespace kv {

// ---- Progress ----

MVSyncProgressPanel::MVSyncProgressPanel(QWidget* parent)
    : QDialog(parent), mUi(std::make_unique<Ui::SyncProgressPanel>()), mTimer(new QTimer(this)) {
    mUi->setupUi(this);
    setWindowTitle(localized("Kevrolin"));
    setWindowModality(Qt::ApplicationModal);
    setWindowFlag(Qt::WindowCloseButtonHint, false);
    mTimer->setInterval(1000);
    // Without a source the tick does nothing, so text set through updateSyncProgressStatus stays.
    connect(mTimer, &QTimer::timeout, this, [this] {
        if (mSource)
            updateSyncProgressStatus(mSource());
    });
}

// Defaulted here because unique_ptr needs the complete Ui type to delete it, and the header only
// forward-declares it.
MVSyncProgressPanel::~MVSyncProgressPanel() = default;

void MVSyncProgressPanel::setRefreshInterval(int ms) {
    mTimer->setInterval(ms);
}

void MVSyncProgressPanel::updateSyncProgressStatus(const QString& statusLine) {
    mUi->mIphoneSyncProgressTextFeild->setText(statusLine);
}

// Reads the status once before showing, since the first tick comes only after a full interval and
// the line would be stale until then.
void MVSyncProgressPanel::displaySyncProgress() {
    if (mSource)
        updateSyncProgressStatus(mSource());
    // A range of 0 to 0 turns the bar into a busy indicator with no percentage.
    mUi->mIphoneSyncProgress->setRange(0, 0);
    show();
    raise();
    mTimer->start();
}

void MVSyncProgressPanel::dismissSyncProgress() {
    mTimer->stop();
    hide();
}

QString MVSyncProgressPanel::statusLine() const {
    return mUi->mIphoneSyncProgressTextFeild->text();
}

QProgressBar* MVSyncProgressPanel::progressIndicator() const {
    return mUi->mIphoneSyncProgress;
}

// Refuses close requests from the window system; together with the empty reject(), this leaves
// dismissSyncProgress to hide the window.
void MVSyncProgressPanel::closeEvent(QCloseEvent* event) {
    event->ignore();
}

// ---- Sync lock panel ----

MVSyncLockPanel::MVSyncLockPanel(MVUserDefaults& defaults, QWidget* parent)
    : QDialog(parent), mUi(std::make_unique<Ui::SyncLockPanel>()), mDefaults(defaults),
      mPatternViewController(std::make_unique<KVLPatternViewController>(this, true)) {
    mUi->setupUi(this);
    setWindowTitle(localized("Kevrolin"));
    addPatternTab(*mUi->mSyncLockPanelTabView, *mPatternViewController, localized("Pattern"));
    connect(mUi->mSyncLockPanelOKButton, &QPushButton::clicked, this, &MVSyncLockPanel::syncLockPanelOK);
    connect(mUi->mSyncLockPanelQuitButton, &QPushButton::clicked, this, &MVSyncLockPanel::syncLockPanelQuit);
    connect(mUi->mSyncLockPanelPatternButton, &QPushButton::clicked, this, &MVSyncLockPanel::syncLockPanelPattern);
    // Keeps Return from pressing either of these two buttons.
    for (QPushButton* b : {mUi->mSyncLockPanelPatternButton, mUi->mSyncLockPanelQuitButton})
        b->setAutoDefault(false);
}

MVSyncLockPanel::~MVSyncLockPanel() = default;

QLineEdit* MVSyncLockPanel::passwordField() const {
    return mUi->mSyncPasswordField;
}
QTabWidget* MVSyncLockPanel::tabView() const {
    return mUi->mSyncLockPanelTabView;
}
QPushButton* MVSyncLockPanel::patternButton() const {
    return mUi->mSyncLockPanelPatternButton;
}

void MVSyncLockPanel::prepare() {
    mPatternViewController->makeViewGreen();
    mUi->mSyncPasswordField->clear();
    const QVariant last = mDefaults.valueForKey(QString::fromLatin1(kLastSyncPasswordTypeKey));
    // The tag names the tab the next call of syncLockPanelPattern will show, so the stored choice
    // is loaded and the toggle run once. A stored 1 opens the pattern tab and leaves the tag at 2;
    // a missing value reads as 0, gives 2 and opens the keyboard tab.
    mPatternButtonTag = last.toInt() == 1 ? 1 : 2;
    syncLockPanelPattern();
}

// Blocks in exec(), whose event loop drives both local timers. Each ends the panel through
// syncLockPanelQuit, so a timeout, an abandoned sync and Cancel all return kAborted.
int MVSyncLockPanel::showSyncPasswordPanelForNewUser(std::chrono::milliseconds answerWithin,
                                                    std::function<bool()> abandoned) {
    prepare();
    // Queued so that the focus is set once the event loop of exec() runs.
    QTimer::singleShot(0, mUi->mSyncPasswordField, qOverload<>(&QWidget::setFocus));
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, this, [this] {
        if (isVisible())
            syncLockPanelQuit();
    });
    deadline.start(answerWithin);
    QTimer watch;
    if (abandoned) {
        // Capturing the parameter by reference holds because the timer is local and is destroyed
        // before it.
        connect(&watch, &QTimer::timeout, this, [this, &abandoned] {
            if (isVisible() && abandoned())
                syncLockPanelQuit();
        });
        watch.start(50);
    }
    return exec();
}

// The text must be saved before the field is cleared; an empty field is passed on as it is.
void MVSyncLockPanel::syncLockPanelOK() {
    KevrolinDataBaseWrapper::savePasswordForSync(mUi->mSyncPasswordField->text());
    mUi->mSyncPasswordField->clear();
    mPatternViewController->makeViewGreen();
    done(kStopped);
}

void MVSyncLockPanel::syncLockPanelQuit() {
    mUi->mSyncPasswordField->clear();
    done(kAborted);
}

// The base version would end with QDialog's own result code and leave the typed text in the field.
void MVSyncLockPanel::reject() {
    syncLockPanelQuit();
}

void MVSyncLockPanel::syncLockPanelPattern() {
    // Uses the tag before it is flipped below: 1 means show the pattern now. Each branch then
    // stores the tab shown, sets the tag to the other one and labels the button with it.
    showLockPanelTab(*this, *mUi->mSyncLockPanelTabView, mPatternButtonTag == 1, kKeyboardHeight, kPatternHeight);
    const QString key = QString::fromLatin1(kLastSyncPasswordTypeKey);
    if (mPatternButtonTag == 1) {
        mPatternViewController->makeViewGreen();
        mPatternButtonTag = 2;
        mDefaults.setValue(1, key);
        mUi->mSyncLockPanelPatternButton->setText(localized("Keyboard"));
    } else {
        mPatternButtonTag = 1;
        mDefaults.setValue(2, key);
        mUi->mSyncPasswordField->clear();
        mUi->mSyncLockPanelPatternButton->setText(localized("Pattern"));
        mUi->mSyncPasswordField->selectAll();
        mUi->mSyncPasswordField->setFocus();
    }
}

// Goes through the field so that a drawn pattern is saved and cleared by the same path as a typed
// password.
void MVSyncLockPanel::verifySyncPatternLockPassword(const QString& pattern) {
    mUi->mSyncPasswordField->setText(pattern);
    syncLockPanelOK();
}

void MVSyncLockPanel::verifyPatternLockPassword(const QString& pattern, KVLPatternViewController* sender) {
    if (sender == mPatternViewController.get())
        verifySyncPatternLockPassword(pattern);
}

// ---- Results sheet ----

KVLSyncResultsWindowController::KVLSyncResultsWindowController(QWidget* parent)
    : QDialog(parent), mUi(std::make_unique<Ui::SyncResultsWindowController>()) {
    mUi->setupUi(this);
    setWindowTitle(localized("Sync Results"));
    setWindowModality(Qt::WindowModal);
    connect(mUi->mDoneButton, &QPushButton::clicked, this, &KVLSyncResultsWindowController::didPressDone);
    connect(mUi->mRestoreButton, &QPushButton::clicked, this, &KVLSyncResultsWindowController::didPressRestore);
    mUi->mRestoreButton->setAutoDefault(false);
}

KVLSyncResultsWindowController::~KVLSyncResultsWindowController() = default;

// A null count leaves its label's text alone, while an empty but non-null string blanks it.
void KVLSyncResultsWindowController::updateLabels() {
    if (!mAdded.isNull())
        mUi->mAddedRecordsLabel->setText(mAdded);
    if (!mDeleted.isNull())
        mUi->mDeletedRecordsLabel->setText(mDeleted);
    if (!mModified.isNull())
        mUi->mModifiedRecordsLabel->setText(mModified);
}

void KVLSyncResultsWindowController::didPressDone() {
    done(QDialog::Accepted);
}

// Closes the sheet before running the handler. The result code is Accepted as for Done, so only
// the handler tells the two apart.
void KVLSyncResultsWindowController::didPressRestore() {
    done(QDialog::Accepted);
    if (mRestore)
        mRestore();
}

QLabel* KVLSyncResultsWindowController::addedLabel() const {
    return mUi->mAddedRecordsLabel;
}
QLabel* KVLSyncResultsWindowController::deletedLabel() const {
    return mUi->mDeletedRecordsLabel;
}
QLabel* KVLSyncResultsWindowController::modifiedLabel() const {
    return mUi->mModifiedRecordsLabel;
}

} // namespace kv
