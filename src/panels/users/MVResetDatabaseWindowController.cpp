/*
 * Runs the three-page reset wizard and carries out the reset the user settles on. The window
 * leaves the decisions to mLogic: the radio buttons are copied into it, a press of Next asks
 * mLogic.next() what to do, and the answer is carried out through the callbacks in Services, whose
 * outcome is reported back to mLogic. show_() then redraws page, buttons and texts from that
 * state, so a handler that changes mLogic has to end with it. The dialog ends through finish(),
 * whose result code tells the caller of runModal() whether a reset was carried out.
 */
#include "panels/users/MVResetDatabaseWindowController.h"

#include "panels/users/WizardStepList.h"
#include "platform/Localization.h"
#include "service/KevrolinDataBaseWrapper.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace kv {

namespace {

// The result label shows a user name and what the reset left behind; plain text keeps characters
// such as < in them from being read as markup.
QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

} // namespace

// mServices has to stay declared before mLogic in the class: members are built in declaration
// order, and mLogic asks the callback in mServices, since the parameter has been moved from by
// then. Without an integrationInstalled callback the integration counts as not installed.
MVResetDatabaseWindowController::MVResetDatabaseWindowController(Services services, QWidget* parent)
    : QDialog(parent), mServices(std::move(services)),
      mLogic(mServices.integrationInstalled && mServices.integrationInstalled()) {
    setObjectName(QStringLiteral("ResetDatabaseWindowController"));
    setWindowTitle(localized("Reset Kevrolin"));
    auto* outer = new QVBoxLayout(this);
    auto* body = new QHBoxLayout;
    outer->addLayout(body);

    mStepsMatrix = new WizardStepList({localized("Choose"), localized("Confirm"), localized("Done")}, this);
    body->addWidget(mStepsMatrix);

    mResetWizardTab = new QStackedWidget(this);
    mResetWizardTab->setObjectName(QStringLiteral("mResetWizardTab"));
    body->addWidget(mResetWizardTab, 1);

    // Page 1: the choices.
    auto* choose = new QWidget(mResetWizardTab);
    auto* chooseLayout = new QVBoxLayout(choose);
    chooseLayout->addWidget(plainLabel(
        localized("Reset removes users from Kevrolin. Their data can be archived (moved aside, next to where it "
                  "was kept) or erased. Kevrolin quits when the reset is done."),
        choose));
    auto* modeBox = new QGroupBox(localized("What happens to the data"), choose);
    auto* modeLayout = new QVBoxLayout(modeBox);
    mArchiveChoice = new QRadioButton(localized("Archive the data"), modeBox);
    mArchiveChoice->setObjectName(QStringLiteral("mArchiveChoice"));
    mEraseChoice = new QRadioButton(localized("Erase the data"), modeBox);
    mEraseChoice->setObjectName(QStringLiteral("mEraseChoice"));
    modeLayout->addWidget(mArchiveChoice);
    modeLayout->addWidget(mEraseChoice);
    // The group reports clicks through idClicked. Its ids 0 and 1 are not read here; the handlers
    // look at the radio buttons themselves.
    auto* modeGroup = new QButtonGroup(this);
    modeGroup->setObjectName(QStringLiteral("mArchiveOrEraseSetting"));
    modeGroup->addButton(mArchiveChoice, 0);
    modeGroup->addButton(mEraseChoice, 1);
    // Has to agree with the starting mode in ResetWizardLogic, Archive, because setChecked() emits
    // no idClicked and so does not reach mLogic.
    mArchiveChoice->setChecked(true);
    chooseLayout->addWidget(modeBox);
    auto* userBox = new QGroupBox(localized("Whose data"), choose);
    auto* userLayout = new QVBoxLayout(userBox);
    const QString current = mServices.currentUser ? mServices.currentUser() : QString();
    mCurrentUserChoice = new QRadioButton(localized("The current user (%1)").arg(current), userBox);
    mCurrentUserChoice->setObjectName(QStringLiteral("mCurrentUserChoice"));
    mAllUsersChoice = new QRadioButton(localized("All users"), userBox);
    mAllUsersChoice->setObjectName(QStringLiteral("mAllUsersChoice"));
    userLayout->addWidget(mCurrentUserChoice);
    userLayout->addWidget(mAllUsersChoice);
    auto* userGroup = new QButtonGroup(this);
    userGroup->setObjectName(QStringLiteral("mResetUserSetting"));
    userGroup->addButton(mCurrentUserChoice, 0);
    userGroup->addButton(mAllUsersChoice, 1);
    // The same holds here: CurrentUser is the starting scope in ResetWizardLogic.
    mCurrentUserChoice->setChecked(true);
    chooseLayout->addWidget(userBox);
    chooseLayout->addStretch();
    mResetWizardTab->addWidget(choose);

    // Page 2: the warning; its Next carries the reset out.
    auto* confirm = new QWidget(mResetWizardTab);
    auto* confirmLayout = new QVBoxLayout(confirm);
    mRestoreWarningLabel = plainLabel(mLogic.warningText(), confirm);
    mRestoreWarningLabel->setObjectName(QStringLiteral("mRestoreWarningLabel"));
    QFont bold = mRestoreWarningLabel->font();
    bold.setBold(true);
    mRestoreWarningLabel->setFont(bold);
    confirmLayout->addWidget(mRestoreWarningLabel);
    confirmLayout->addWidget(plainLabel(localized("Press Next to carry out the reset."), confirm));
    confirmLayout->addStretch();
    mResetWizardTab->addWidget(confirm);

    // Page 3: the result.
    auto* result = new QWidget(mResetWizardTab);
    auto* resultLayout = new QVBoxLayout(result);
    // Empty until resetFinished() has composed the result; show_() copies the text in.
    mResetSuccessfullLabel = plainLabel(QString(), result);
    mResetSuccessfullLabel->setObjectName(QStringLiteral("mResetSuccessfullLabel"));
    // What was left names folders the user may want to copy.
    mResetSuccessfullLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    resultLayout->addWidget(mResetSuccessfullLabel);
    resultLayout->addWidget(plainLabel(localized("Press Finish to quit Kevrolin."), result));
    resultLayout->addStretch();
    mResetWizardTab->addWidget(result);

    auto* buttons = new QHBoxLayout;
    mUninstallsafariPluginButton = new QPushButton(localized("Remove Browser Integration"), this);
    mUninstallsafariPluginButton->setObjectName(QStringLiteral("mUninstallsafariPluginButton"));
    buttons->addWidget(mUninstallsafariPluginButton);
    buttons->addStretch();
    // Made without a title, because show_() sets it: "Cancel" before the reset and "Finish" after
    // it.
    mCancelButton = new QPushButton(this);
    mCancelButton->setObjectName(QStringLiteral("mCancelButton"));
    mBackButton = new QPushButton(localized("Back"), this);
    mBackButton->setObjectName(QStringLiteral("mBackButton"));
    mNextButton = new QPushButton(localized("Next"), this);
    mNextButton->setObjectName(QStringLiteral("mNextButton"));
    mNextButton->setDefault(true);
    buttons->addWidget(mCancelButton);
    buttons->addWidget(mBackButton);
    buttons->addWidget(mNextButton);
    outer->addLayout(buttons);

    connect(mNextButton, &QPushButton::clicked, this, [this] { goNext(); });
    connect(mBackButton, &QPushButton::clicked, this, [this] { goBack(); });
    connect(mCancelButton, &QPushButton::clicked, this, [this] { finish(); });
    connect(mUninstallsafariPluginButton, &QPushButton::clicked, this, [this] { uninstallSafariPlugin(); });
    // idClicked comes from a user's click, not from setChecked(), so checking a button in code
    // leaves mLogic as it was until goNext() reads the buttons again.
    connect(modeGroup, &QButtonGroup::idClicked, this, [this] { archiveOrEraseMatrixSelectionDidChange(); });
    connect(userGroup, &QButtonGroup::idClicked, this, [this] { resetUserSettingMatrixDidChange(); });
    resize(620, 380);
    // Needs the widgets above to exist, as it writes to the pages, buttons and labels and sets the
    // first step in bold.
    show_();
}

// Blocks until finish() calls done(), and returns kStopped or kAborted. Neither equals
// QDialog::Accepted or Rejected, so the caller has to compare with these two constants.
int MVResetDatabaseWindowController::runModal() {
    setWindowModality(Qt::ApplicationModal);
    return exec();
}

// Copies the whole state of mLogic into the widgets, whatever has changed, so it can be called
// after any step. It writes nothing back to mLogic.
void MVResetDatabaseWindowController::show_() {
    mResetWizardTab->setCurrentIndex(mLogic.page());
    mNextButton->setEnabled(mLogic.nextEnabled());
    mNextButton->setVisible(mLogic.nextVisible());
    mBackButton->setEnabled(mLogic.backEnabled());
    // After the reset Back and Next are both hidden, which leaves the button now titled "Finish".
    mBackButton->setVisible(!mLogic.resetDone());
    mCancelButton->setText(mLogic.cancelTitle());
    // One flag drives both calls: the button is shown while the integration is installed and
    // disappears once it has been removed.
    mUninstallsafariPluginButton->setEnabled(mLogic.uninstallEnabled());
    mUninstallsafariPluginButton->setVisible(mLogic.uninstallEnabled());
    mRestoreWarningLabel->setText(mLogic.warningText());
    mResetSuccessfullLabel->setText(mLogic.resultText());
    for (QRadioButton* b : {mArchiveChoice, mEraseChoice, mCurrentUserChoice, mAllUsersChoice})
        b->setEnabled(!mLogic.resetDone());
    updateMatrixSelection();
}

// The page number serves as the step number too, so the titles given to WizardStepList must keep
// the order of the pages: 0 Choose, 1 Confirm, 2 Done.
void MVResetDatabaseWindowController::updateMatrixSelection() {
    mStepsMatrix->setCurrentStep(mLogic.page());
}

void MVResetDatabaseWindowController::archiveOrEraseMatrixSelectionDidChange() {
    mLogic.setMode(mEraseChoice->isChecked() ? ResetWizardLogic::Mode::Erase : ResetWizardLogic::Mode::Archive);
    show_();
}

void MVResetDatabaseWindowController::resetUserSettingMatrixDidChange() {
    mLogic.setScope(mAllUsersChoice->isChecked() ? ResetWizardLogic::Scope::AllUsers
                                                 : ResetWizardLogic::Scope::CurrentUser);
    show_();
}

// Runs one step of the wizard. mLogic.next() may move the page itself, or ask for a confirmation
// or for the reset; in those two cases the page moves when the outcome is handed back.
void MVResetDatabaseWindowController::goNext() {
    // Both choices are read again before next() decides, so a radio button checked from code,
    // which sends no idClicked, still counts.
    archiveOrEraseMatrixSelectionDidChange();
    resetUserSettingMatrixDidChange();
    switch (mLogic.next()) {
    case ResetWizardLogic::Action::None:
        break;
    case ResetWizardLogic::Action::ConfirmErase:
        // Without a confirmErase callback this passes false, which is the same as declining: the
        // wizard stays on the first page and nothing is erased.
        mLogic.confirmationEnded(mServices.confirmErase && mServices.confirmErase(this, mLogic.confirmationText()));
        break;
    case ResetWizardLogic::Action::Reset: {
        const bool current = mLogic.scope() == ResetWizardLogic::Scope::CurrentUser;
        const QString shown = current && mServices.currentUser ? mServices.currentUser() : localized("all users");
        // Takes the callback that fits the scope; it may be empty, which the call below allows
        // for.
        const auto reset = current ? mServices.resetUserData : mServices.resetAllUserData;
        QStringList left;
        // 0 means done. A missing callback gives -1, which is reported as a failure with nothing
        // listed in `left`. kPartlyErased is a failure too, but one after which the user is no
        // longer listed.
        const int result = reset ? reset(mLogic.serviceMode(), &left) : -1;
        mLogic.resetFinished(shown, result == 0, left, result == KevrolinDataBaseWrapper::kPartlyErased);
        break;
    }
    }
    show_();
}

void MVResetDatabaseWindowController::goBack() {
    mLogic.back();
    show_();
}

// Cancel, Escape and closing the window all end here, so the result depends on whether the reset
// was carried out and not on how the window was left. A reset that failed also gives kStopped,
// because mLogic counts it as carried out.
void MVResetDatabaseWindowController::finish() {
    if (mLogic.finish())
        done(kStopped);
    else
        done(kAborted);
}

void MVResetDatabaseWindowController::reject() {
    // Escape: as Cancel before the reset; after it only Finish ends the wizard.
    finish();
}

// Does not pass the event to QDialog, so finish() alone sets the result code for a closed window.
void MVResetDatabaseWindowController::closeEvent(QCloseEvent* event) {
    event->accept();
    finish();
}

// integrationRemoved() lifts the block that next() puts on the confirm page, and show_() then
// turns Next on and hides this button.
void MVResetDatabaseWindowController::uninstallSafariPlugin() {
    if (mServices.removeIntegration)
        mServices.removeIntegration();
    mLogic.integrationRemoved();
    show_();
}

} // namespace kv
