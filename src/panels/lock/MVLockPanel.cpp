#include "panels/lock/MVLockPanel.h"

#include "panels/lock/KVLPatternView.h"
#include "panels/lock/MasterPasswordRules.h"
#include "panels/lock/PatternSetFlow.h"
#include "core/SecureRandom.h"
#include "platform/Localization.h"
#include "ui_LockPanel.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace kv {

namespace {

// Room for any password typed, so that the field's text never moves to a
// larger buffer while it is typed (a move leaves the characters so far behind).
constexpr qsizetype kPasswordFieldRoom = 256;

QString emptyWithRoom() {
    QString text;
    text.reserve(kPasswordFieldRoom);
    return text;
}

} // namespace

MVLockPanel::MVLockPanel(LockServices& services, QWidget* parent)
    : QDialog(parent), mUi(std::make_unique<Ui::LockPanel>()), mSession(services),
      mPatternViewController(std::make_unique<KVLPatternViewController>(this, true)) {
    mUi->setupUi(this);
    setWindowTitle(localized("Kevrolin"));
    // The pattern entry is tab 1.
    addPatternTab(*mUi->mLockPanelTabView, *mPatternViewController, localized("Pattern"));
    mUi->mAttemptsLabel->hide();
    connect(mUi->mLackPanelOKButton, &QPushButton::clicked, this, [this] { lockPanelOK(false); });
    connect(mUi->mLockPanelQuitButton, &QPushButton::clicked, this, &MVLockPanel::lockPanelQuit);
    connect(mUi->mLockPanelHintButton, &QPushButton::clicked, this, &MVLockPanel::lockPanelHint);
    connect(mUi->mLockPanelPatternButton, &QPushButton::clicked, this, &MVLockPanel::lockPanelPattern);
    connect(mUi->mUserPopupButton, &QComboBox::activated, this, [this] { popupUserChange(); });
    // Enter belongs to OK whichever button was pressed last.
    for (QPushButton* b :
         {mUi->mLockPanelPatternButton, mUi->mLockPanelHintButton, mUi->mLockPanelQuitButton})
        b->setAutoDefault(false);
}

MVLockPanel::~MVLockPanel() = default;

QLineEdit* MVLockPanel::passwordField() const {
    return mUi->mPasswordField;
}
QLabel* MVLockPanel::attemptsLabel() const {
    return mUi->mAttemptsLabel;
}
QPushButton* MVLockPanel::okButton() const {
    return mUi->mLackPanelOKButton;
}
QPushButton* MVLockPanel::patternButton() const {
    return mUi->mLockPanelPatternButton;
}
QTabWidget* MVLockPanel::tabView() const {
    return mUi->mLockPanelTabView;
}
QComboBox* MVLockPanel::userPopup() const {
    return mUi->mUserPopupButton;
}

void MVLockPanel::setQuitTitle(const QString& title) {
    mUi->mLockPanelQuitButton->setText(title);
}

void MVLockPanel::initializePasswordPanel(const QStringList& users, const QString& defaultUser) {
    mUi->mUserPopupButton->clear();
    mUi->mUserPopupButton->addItems(users);
    mUi->mUserPopupButton->setCurrentText(defaultUser);
}

void MVLockPanel::wipePasswordField() {
    QLineEdit* field = mUi->mPasswordField;
    {
        // text() shares the field's own buffer: its characters are overwritten
        // where they lie. Only when no one else holds them (the master password
        // keeps its own copy in protected memory); text that code set from a
        // string it keeps is that code's.
        QString shared = field->text();
        QString::DataPointer& d = shared.data_ptr(); // no detach: the buffer stays the field's
        if (!shared.isEmpty() && d.isMutable() && d.d_ptr()->ref_.loadRelaxed() == 2)
            SecureZero(const_cast<QChar*>(shared.constData()), static_cast<std::size_t>(shared.size()) * sizeof(QChar));
    }
    // Also empties the field's undo history.
    field->setText(emptyWithRoom());
}

bool MVLockPanel::prepare(const QString& user) {
    mPatternViewController->makeViewGreen();
    wipePasswordField();
    if (!mSession.begin(user))
        return false;
    mUi->mUserPopupButton->setCurrentText(user);
    mUi->mLackPanelOKButton->setEnabled(true);
    mPatternViewController->enablePatternView();
    showSession();
    mPatternButtonTag = mSession.opensOnPatternTab() ? 1 : 2;
    lockPanelPattern();
    return true;
}

bool MVLockPanel::showLockPanel(const QString& user) {
    if (!prepare(user))
        return true;
    setWindowModality(Qt::ApplicationModal);
    QTimer::singleShot(0, mUi->mPasswordField, [this] { mUi->mPasswordField->setFocus(); });
    const int result = exec();
    mSession.setLocked(false);
    return result != kAborted;
}

void MVLockPanel::showSession() {
    mUi->mAttemptsLabel->setVisible(mSession.attemptsLineVisible());
    mUi->mAttemptsLabel->setText(mSession.attemptsLine());
    mUi->mLackPanelOKButton->setEnabled(mSession.okEnabled());
    if (mSession.patternDisabled())
        mPatternViewController->disablePatternView();
}

void MVLockPanel::lockPanelOK(bool fromPattern) {
    mSession.ok(mUi->mPasswordField->text(), fromPattern);
    mPatternViewController->makeViewGreen();
    showSession();
    if (mSession.end() == LockSession::End::Unlocked) {
        done(kStopped);
        return;
    }
    selectPasswordText();
}

void MVLockPanel::lockPanelQuit() {
    mSession.quit();
    done(kAborted);
}

void MVLockPanel::popupUserChange() {
    mSession.popupUserChange(mUi->mUserPopupButton->currentText());
    mUi->mAttemptsLabel->setVisible(mSession.attemptsLineVisible());
    mUi->mAttemptsLabel->setText(mSession.attemptsLine());
}

void MVLockPanel::lockPanelPattern() {
    showLockPanelTab(*this, *mUi->mLockPanelTabView, mPatternButtonTag == 1, kKeyboardHeight, kPatternHeight);
    if (mPatternButtonTag == 1) {
        mPatternViewController->makeViewGreen();
        mPatternButtonTag = 2;
        mUi->mLockPanelPatternButton->setText(localized("Keyboard"));
    } else {
        mPatternButtonTag = 1;
        wipePasswordField();
        mUi->mLockPanelPatternButton->setText(localized("Pattern"));
        mUi->mPasswordField->selectAll();
        mUi->mPasswordField->setFocus();
    }
}

void MVLockPanel::verifyPatternLockPassword(const QString& pattern, KVLPatternViewController* sender) {
    if (sender != mPatternViewController.get())
        return;
    mUi->mPasswordField->setText(pattern);
    lockPanelOK(true);
}

void MVLockPanel::lockPanelHint() {
    const auto question = mSession.hint();
    if (question) {
        // The sheet asks the question's text, never its number.
        const QString text = hintQuestionText(question->toInt());
        auto answer = mHintAsker ? mHintAsker(text) : askHintQuestion(text);
        if (answer) {
            mSession.hintAnswer(*answer);
            wipeString(*answer);
        }
    }
    // Typing goes on in the password field and replaces the wrong password,
    // which would otherwise take the right one on its end and fail again.
    selectPasswordText();
}

void MVLockPanel::selectPasswordText() {
    mUi->mPasswordField->setFocus();
    mUi->mPasswordField->selectAll();
}

std::optional<QString> MVLockPanel::askHintQuestion(const QString& question) {
    QDialog sheet(this);
    sheet.setObjectName(QStringLiteral("mHintQuestionAnswerPanel"));
    sheet.setWindowTitle(localized("The Hint"));
    auto* layout = new QVBoxLayout(&sheet);
    auto* questionLabel = new QLabel(question, &sheet);
    questionLabel->setObjectName(QStringLiteral("mHintToQuestion"));
    questionLabel->setTextFormat(Qt::PlainText);
    auto* answerField = new QLineEdit(&sheet);
    answerField->setObjectName(QStringLiteral("mHintAnswerToQuestion"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &sheet);
    layout->addWidget(questionLabel);
    layout->addWidget(answerField);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &sheet, [&sheet] { sheet.done(kStopped); });
    connect(buttons, &QDialogButtonBox::rejected, &sheet, [&sheet] { sheet.done(kAborted); });
    sheet.setWindowModality(Qt::ApplicationModal);
    answerField->setFocus();
    std::optional<QString> answer;
    if (sheet.exec() == kStopped)
        answer = answerField->text();
    answerField->clear();
    return answer;
}

void MVLockPanel::done(int result) {
    // Nothing typed or drawn stays in a closed panel: the password it was
    // opened for has been read by now.
    wipePasswordField();
    mPatternViewController->clearPattern();
    QDialog::done(result == QDialog::Rejected ? kAborted : result);
}

} // namespace kv
