/*
 * Runs the two modal password dialogs for exchange files. The export dialog compares and checks
 * two fields and may ask before a file is written without a password; the import dialog passes the
 * typed text to a test supplied by its caller. Their OK handlers call accept() only after these
 * checks, so a refused entry keeps the dialog open. The password lives in the input field: a
 * caller reads it with password() after runModal() returns and before clear(), another run or the
 * destructor empties it.
 */
#include "panels/exchange/MVExchangePasswordPanels.h"

#include "core/CKevrolinDatabase.h"
#include "core/CharTranslation.h"
#include "core/KevrolinExport.h"
#include "core/SecureRandom.h"
#include "panels/lock/PasswordStrength.h"
#include "platform/Localization.h"
#include "service/SaveErrorText.h"
#include "ui_ExportPasswordPanel.h"
#include "ui_ImportPasswordPanel.h"

#include <QFileInfo>
#include <QPushButton>

namespace kv {

namespace {

void wipeField(QLineEdit* field) {
    QString text = field->text();
    text.fill(QChar(0));
    field->clear();
}

// The text from the form serves as the lookup key, so this belongs after setupUi() and once per
// button; a second pass would look up text that is already translated.
void translateButtons(std::initializer_list<QAbstractButton*> buttons) {
    for (QAbstractButton* b : buttons)
        b->setText(localized(b->text()));
}

} // namespace

// ---- export ----

MVExportPasswordPanel::Problem MVExportPasswordPanel::checkPassword(const QString& password,
                                                                    const QString& confirmation) {
    if (password != confirmation)
        return Problem::Mismatch;
    // Comes after the comparison, so two different entries are reported as a mismatch even if the
    // first also breaks the rule.
    if (!isValidPassword(password, false))
        return Problem::Rule;
    if (!password.isEmpty()) {
        // Exchange files carry the password in Mac OS Roman, at most 98 bytes.
        std::optional<std::string> roman = Utf8ToMacRoman(password.toStdString());
        // The length is measured after conversion, because the limit is in Mac OS Roman bytes: an
        // é takes two bytes in UTF-8 but one here. Text with no conversion result counts as not
        // fitting.
        const bool fits = roman && roman->size() <= kMaxExportPasswordLength;
        // The converted copy holds the password in plain bytes, so it is zeroed whether it fits or
        // not.
        if (roman)
            SecureZero(roman->data(), roman->size());
        if (!fits)
            return Problem::NotExchangeable;
    }
    return Problem::None;
}

QString MVExportPasswordPanel::problemText(Problem problem) {
    switch (problem) {
    case Problem::None:
        return QString();
    case Problem::Mismatch:
        return localized("Your new password doesn't match the confirm password.");
    case Problem::Rule:
        return localized("Password must be atleast 2 characters and have atleast 2 unique characters.");
    case Problem::NotExchangeable:
        return localized("An export password can hold at most 98 characters, all of them letters, digits or "
                         "signs of the Western European languages.");
    }
    // Reached only with a value outside the enumerators. The switch has no default, which lets
    // compilers warn when a new Problem is not handled.
    return QString();
}

MVExportPasswordPanel::MVExportPasswordPanel(PanelAlert alert, PanelQuestion question, QWidget* parent)
    : QDialog(parent), mUi(std::make_unique<Ui::ExportPasswordPanel>()), mAlert(std::move(alert)),
      mQuestion(std::move(question)) {
    mUi->setupUi(this);
    setWindowTitle(localized("Export Password"));
    mUi->mExplanationLabel->setText(localized(mUi->mExplanationLabel->text()));
    mUi->newLabel->setText(localized(mUi->newLabel->text()));
    mUi->confirmLabel->setText(localized(mUi->confirmLabel->text()));
    translateButtons({mUi->mOKButton, mUi->mCancelButton});
    setWindowModality(Qt::ApplicationModal);
    // OK goes through the checks instead of straight to accept(); Cancel needs none and rejects at
    // once.
    connect(mUi->mOKButton, &QPushButton::clicked, this, [this] { kvxExportpasswordPanelOK(); });
    connect(mUi->mCancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

// The destructor body runs before mUi and the child widgets are destroyed, so the fields can still
// be reached here.
MVExportPasswordPanel::~MVExportPasswordPanel() {
    clear();
}

void MVExportPasswordPanel::clear() {
    wipeField(mUi->mkvxExportNewPasswordField);
    wipeField(mUi->mkvxExportConfirmPasswordField);
}

// Clearing first keeps the entries of an earlier run out of a reused panel. The question is
// replaced on each run, so a call without one also switches off the question of the run before.
int MVExportPasswordPanel::runModal(const QString& plainFileQuestion) {
    clear();
    mPlainFileQuestion = plainFileQuestion;
    mUi->mkvxExportNewPasswordField->setFocus();
    return exec();
}

void MVExportPasswordPanel::kvxExportpasswordPanelOK() {
    const Problem problem = checkPassword(mUi->mkvxExportNewPasswordField->text(),
                                          mUi->mkvxExportConfirmPasswordField->text());
    if (problem != Problem::None) {
        if (mAlert)
            mAlert(problemText(problem));
        return;
    }
    // Looking at the first field is enough, since checkPassword() has already found both equal.
    if (mUi->mkvxExportNewPasswordField->text().isEmpty() && !mPlainFileQuestion.isEmpty()) {
        // Without a question to answer there is no explicit answer: no plain file.
        const int answer = mQuestion ? mQuestion(mPlainFileQuestion, localized("Set a Password"),
                                                 localized("Write Without Password"))
                                     : 1;
        // Tested against -1 rather than 1, so an unexpected answer such as 0 keeps the sheet open
        // instead of leading to a file without a password.
        if (answer != -1) {
            mUi->mkvxExportNewPasswordField->setFocus();
            return;
        }
    }
    accept();
}

// After an accepted run both fields were equal, so the first stands for both. An empty result then
// means a file without a password.
QString MVExportPasswordPanel::password() const {
    return mUi->mkvxExportNewPasswordField->text();
}
QLineEdit* MVExportPasswordPanel::passwordField() const {
    return mUi->mkvxExportNewPasswordField;
}
QLineEdit* MVExportPasswordPanel::confirmField() const {
    return mUi->mkvxExportConfirmPasswordField;
}
QAbstractButton* MVExportPasswordPanel::okButton() const {
    return mUi->mOKButton;
}
QAbstractButton* MVExportPasswordPanel::cancelButton() const {
    return mUi->mCancelButton;
}

// ---- import ----

MVImportPasswordPanel::MVImportPasswordPanel(PasswordTest test, PanelAlert alert, QWidget* parent)
    : QDialog(parent), mUi(std::make_unique<Ui::ImportPasswordPanel>()), mTest(std::move(test)),
      mAlert(std::move(alert)) {
    mUi->setupUi(this);
    setWindowTitle(localized("Import Password"));
    mUi->passwordLabel->setText(localized(mUi->passwordLabel->text()));
    mUi->mExplanationLabel->setTextFormat(Qt::PlainText); // the file name is outside text
    translateButtons({mUi->mOKButton, mUi->mCancelButton});
    setWindowModality(Qt::ApplicationModal);
    connect(mUi->mOKButton, &QPushButton::clicked, this, [this] { kvxImportpasswordPanelOK(); });
    connect(mUi->mCancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

// As in the export panel, the field is emptied while the form still exists.
MVImportPasswordPanel::~MVImportPasswordPanel() {
    clear();
}

void MVImportPasswordPanel::clear() {
    wipeField(mUi->mkvxImportPasswordField);
}

int MVImportPasswordPanel::runModal(const QString& fileName) {
    clear();
    // The file name is inserted after the lookup, so the key stays the same for every file and a
    // translation has to keep its %1.
    mUi->mExplanationLabel->setText(
        localized("The file \"%1\" is protected by a password. Type its password:").arg(fileName));
    mUi->mkvxImportPasswordField->setFocus();
    return exec();
}

// Ends in one of three ways: a read error closes the sheet, a wrong password leaves it open with
// the typed text in place, and an accepted one closes it with Accepted. Without a test the default
// Answer applies, which has no error but is not accepted, so the password is refused.
void MVImportPasswordPanel::kvxImportpasswordPanelOK() {
    const Answer answer = mTest ? mTest(mUi->mkvxImportPasswordField->text()) : Answer{};
    // The error is looked at before accepted, so a file that could not be read is not reported as
    // a wrong password.
    if (answer.error != 0) {
        // The file cannot be read: another password would not help.
        if (mAlert)
            mAlert(
                localized("The import file could not be read: %1 Check that the file is still there and that "
                          "you may read it, then choose it again.")
                    .arg(answer.error == kDBErrFileNotFound ? localized("The file could not be found.")
                         : answer.error == kDBErrDamaged    ? localized("The file is damaged.")
                                                            : saveFailureText(answer.error)));
        // Gives the same dialog result as Cancel; the return value of runModal() does not tell the
        // two apart.
        reject();
        return;
    }
    if (!answer.accepted) {
        if (mAlert)
            mAlert(localized("That is not the correct password for this import file."));
        return;
    }
    accept();
}

// Neither accept() nor reject() empties the field, so the text that passed the test can still be
// read here after the loop ends.
QString MVImportPasswordPanel::password() const {
    return mUi->mkvxImportPasswordField->text();
}
QLineEdit* MVImportPasswordPanel::passwordField() const {
    return mUi->mkvxImportPasswordField;
}
QAbstractButton* MVImportPasswordPanel::okButton() const {
    return mUi->mOKButton;
}
QAbstractButton* MVImportPasswordPanel::cancelButton() const {
    return mUi->mCancelButton;
}

} // namespace kv
