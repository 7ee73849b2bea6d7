/*
 * Collects a new master password with its hint and hands the typed values to changePasswordOK or
 * startupPasswordOK, whose outcome decides whether the dialog closes, is emptied or stays open.
 * One form serves both modes: widgets that belong to the other mode are hidden, and input()
 * ignores their state. run() calls prepare() to bring the rows and the hint in line with the
 * services before the dialog shows. Typing feeds the strength meter through textChanged, and
 * closing passes through done(), which empties the fields.
 */
#include "panels/lock/MVPasswordPanel.h"

#include "panels/lock/MVPasswordStrengthMeter.h"
#include "panels/lock/PasswordStrength.h"
#include "platform/Localization.h"
#include "ui_PasswordPanel.h"

namespace kv {

// The services are kept by reference and must outlive the panel. The keep-hint box is made here
// and not in the form, and it has to exist before the closing prepare(), which shows or hides its
// row.
MVPasswordPanel::MVPasswordPanel(MasterPasswordServices& services, Mode mode, QWidget* parent)
    : QDialog(parent), mServices(services), mMode(mode), mUi(std::make_unique<Ui::PasswordPanel>()) {
    mUi->setupUi(this);
    // The tag travels as item data, so input() reads the question's number whatever its translated
    // text or position.
    for (const auto& [tag, text] : hintQuestions())
        mUi->mHintQuestion->addItem(hintQuestionText(tag), tag);
    const bool startUp = mode == Mode::StartUp;
    setObjectName(startUp ? QStringLiteral("mStartupPasswordPanel") : QStringLiteral("mPasswordPanel"));
    setWindowTitle(localized(startUp ? "Welcome to Kevrolin" : "Set Password"));
    mUi->mStartupExplanationLabel->setVisible(startUp);
    mUi->mStartupExplanationLabel->setText(localized(
        "Your master password encrypts this user's records and cannot be recovered if you forget it. "
        "The hint and its question help you remember it."));
    mUi->mStartupConfirmButton->setVisible(startUp);
    mUi->mSampleRecordsButton->setVisible(startUp);
    if (startUp)
        mUi->mCancelButton->setText(localized("Quit"));
    connect(mUi->mNewPasswordField, &QLineEdit::textChanged, this, &MVPasswordPanel::controlTextDidChange);
    connect(mUi->mOKButton, &QPushButton::clicked, this, &MVPasswordPanel::passwordPanelOK);
    connect(mUi->mCancelButton, &QPushButton::clicked, this, &MVPasswordPanel::passwordPanelCancel);
    // Until setPatternOpener has been called, the button does nothing.
    connect(mUi->mPatternButton, &QPushButton::clicked, this, [this] {
        if (mPatternOpener)
            mPatternOpener(mMode == Mode::StartUp);
    });
    mKeepHintBox = new QCheckBox(this);
    mKeepHintBox->setObjectName(QStringLiteral("mKeepHintBox"));
    // The position is counted from the end: in a form of 8 rows the box goes in at index 5 and the
    // last three rows move down. A row added below the hint rows would need another offset.
    mUi->fieldsLayout->insertRow(mUi->fieldsLayout->rowCount() - 3, mKeepHintBox); // above the hint rows
    mUi->fieldsLayout->setRowVisible(mKeepHintBox, false);
    // While the hint is kept its fields are of no use; unticking opens them for a replacement.
    connect(mKeepHintBox, &QCheckBox::toggled, this, [this](bool keep) {
        for (QWidget* w : std::initializer_list<QWidget*>{mUi->mHintField, mUi->mHintQuestion, mUi->mHintAnswer})
            w->setEnabled(!keep);
    });
    // Without a password there is nothing to type and nothing to hint at.
    connect(mUi->mStartupConfirmButton, &QCheckBox::toggled, this, [this](bool ticked) {
        // Disabling leaves typed text in place; startupPasswordOK drops the passwords when the box
        // is ticked. In start-up mode the keep-hint box is hidden and unticked, so its handler
        // does not compete for the hint fields.
        for (QWidget* w : std::initializer_list<QWidget*>{
                 mUi->mNewPasswordField, mUi->mConfirmPasswordField, mUi->mPatternButton, mUi->mHintField,
                 mUi->mHintQuestion, mUi->mHintAnswer, mUi->hintLabel, mUi->questionLabel, mUi->answerLabel})
            w->setEnabled(!ticked);
    });
    prepare();
}

// Defined here, where Ui::PasswordPanel is a complete type, because the unique_ptr to it cannot be
// destroyed from the header's forward declaration.
MVPasswordPanel::~MVPasswordPanel() = default;

void MVPasswordPanel::setCancelTitle(const QString& title) {
    mUi->mCancelButton->setText(title);
}

QLineEdit* MVPasswordPanel::oldPasswordField() const {
    return mUi->mOldPasswordField;
}
QLineEdit* MVPasswordPanel::newPasswordField() const {
    return mUi->mNewPasswordField;
}
QLineEdit* MVPasswordPanel::confirmPasswordField() const {
    return mUi->mConfirmPasswordField;
}
QLineEdit* MVPasswordPanel::hintField() const {
    return mUi->mHintField;
}
QLineEdit* MVPasswordPanel::hintAnswerField() const {
    return mUi->mHintAnswer;
}
QLabel* MVPasswordPanel::strengthLabel() const {
    return mUi->mtPassWordStrengthLabel;
}
MVPasswordStrengthMeter* MVPasswordPanel::strengthMeter() const {
    return mUi->mPassWordStrengthIndicator;
}
QCheckBox* MVPasswordPanel::noPasswordBox() const {
    return mUi->mStartupConfirmButton;
}
QCheckBox* MVPasswordPanel::sampleRecordsBox() const {
    return mUi->mSampleRecordsButton;
}

void MVPasswordPanel::clearFields() {
    mUi->mOldPasswordField->clear();
    mUi->mNewPasswordField->clear();
    mUi->mConfirmPasswordField->clear();
    mUi->mHintField->clear();
    mUi->mHintAnswer->clear();
    // Emptying the new-password field fires textChanged, which writes a strength word for the
    // empty text. The meter and its label are therefore reset after the fields.
    mUi->mPassWordStrengthIndicator->setStrenth(0.0f);
    mUi->mtPassWordStrengthLabel->clear();
}

// Called again by run(), since the user's password or hint may have changed after the panel was
// built.
void MVPasswordPanel::prepare() {
    const bool oldRow = mMode == Mode::Change && mServices.currentUserHasPassword();
    mUi->mOldPAsswordLabel->setVisible(oldRow);
    mUi->mOldPasswordField->setVisible(oldRow);
    // A hidden row leaves no gap.
    mUi->fieldsLayout->setRowVisible(mUi->mOldPasswordField, oldRow);
    // The order matters: clearFields would remove the hint text that fillCurrentHint puts in.
    clearFields();
    fillCurrentHint();
    // As high as the rows shown need.
    resize(width(), sizeHint().height());
    (oldRow ? mUi->mOldPasswordField : mUi->mNewPasswordField)->setFocus();
}

int MVPasswordPanel::run() {
    prepare();
    setWindowModality(Qt::ApplicationModal);
    return exec();
}

// There are three cases: no question number (as in start-up mode), where the box is hidden and the
// fields stay free; a hint behind a question, offered only as a whole; and a hint without a
// question, whose text can be shown and edited.
void MVPasswordPanel::fillCurrentHint() {
    // A new password keeps the hint unless the user removes it.
    const std::optional<int> question =
        mMode == Mode::Change ? mServices.currentHintQuestion() : std::optional<int>();
    const bool withQuestion = question && *question != kHintWithoutQuestionTag;
    mUi->fieldsLayout->setRowVisible(mKeepHintBox, withQuestion);
    // Ticking runs the toggled handler, which disables the hint fields; a later call without a
    // question unticks the box and so enables them again.
    mKeepHintBox->setChecked(withQuestion);
    if (!question)
        return;
    if (withQuestion) {
        // Only its answer opens that hint: it is kept whole or replaced.
        mKeepHintBox->setText(localized("Keep the current hint (question: %1)").arg(hintQuestionText(*question)));
        // A stored tag that is not in the list gives -1, and the selection is then left alone.
        const int index = mUi->mHintQuestion->findData(*question);
        if (index >= 0)
            mUi->mHintQuestion->setCurrentIndex(index);
    } else {
        mUi->mHintField->setText(mServices.currentHintWithoutQuestion());
    }
}

PasswordPanelInput MVPasswordPanel::input() const {
    PasswordPanelInput in;
    in.oldPassword = mUi->mOldPasswordField->text();
    in.newPassword = mUi->mNewPasswordField->text();
    in.confirmPassword = mUi->mConfirmPasswordField->text();
    in.hint = mUi->mHintField->text();
    in.hintAnswer = mUi->mHintAnswer->text();
    in.hintQuestion = mUi->mHintQuestion->currentData().toInt();
    in.noPassword = mMode == Mode::StartUp && mUi->mStartupConfirmButton->isChecked();
    in.sampleRecords = mMode == Mode::StartUp && mUi->mSampleRecordsButton->isChecked();
    // isHidden() tells whether the row itself was hidden. isVisible() would also be false while
    // the whole panel is off screen, and the tick would then be ignored.
    in.keepHint = mMode == Mode::Change && !mKeepHintBox->isHidden() && mKeepHintBox->isChecked();
    return in;
}

// The rule functions show the alerts and do the storing; this method only acts on their outcome.
// Its copy of the typed text is wiped before the dialog can close.
PanelOutcome MVPasswordPanel::passwordPanelOK() {
    PasswordPanelInput in = input();
    const PanelOutcome outcome =
        mMode == Mode::Change ? changePasswordOK(mServices, in) : startupPasswordOK(mServices, in);
    in.wipe();
    switch (outcome) {
    case PanelOutcome::Close:
        done(kStopped);
        break;
    // Clearing empties the hint too, so it is filled in again as on opening.
    case PanelOutcome::ClearFields:
        clearFields();
        fillCurrentHint();
        break;
    // In change mode the entries and the focus stay as they are, so that the wrong one can be
    // corrected.
    case PanelOutcome::StayOpen:
        if (mMode == Mode::StartUp) {
            mUi->mNewPasswordField->setFocus();
            mUi->mNewPasswordField->selectAll();
        }
        break;
    }
    return outcome;
}

void MVPasswordPanel::passwordPanelCancel() {
    done(kAborted);
}

void MVPasswordPanel::controlTextDidChange() {
    const float strength = typedPasswordStrength(mUi->mNewPasswordField->text());
    mUi->mPassWordStrengthIndicator->setStrenth(strength);
    mUi->mtPassWordStrengthLabel->setText(localized(passwordStrengthWordKey(strength)));
}

// Setting the first field fires textChanged, so the meter rates a pattern just like a typed
// password.
void MVPasswordPanel::setStringForNewPassword(const QString& newPassword, const QString& confirmPassword) {
    mUi->mNewPasswordField->setText(newPassword);
    mUi->mConfirmPasswordField->setText(confirmPassword);
}

// Escape and the window's close button arrive as QDialog::Rejected (0) and are reported as
// kAborted, so callers of run() see one value for a cancel.
void MVPasswordPanel::done(int result) {
    // Typed passwords do not outlive the panel.
    clearFields();
    QDialog::done(result == QDialog::Rejected ? kAborted : result);
}

} // namespace kv
