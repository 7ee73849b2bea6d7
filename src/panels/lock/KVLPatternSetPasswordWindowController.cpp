/*
 * Joins the window's buttons, the pattern view and the steps kept in mFlow for setting an unlock
 * pattern. Continue and Retry are passed to mFlow, and showFlowState then copies its status and
 * button texts into the window. A stored pattern, Cancel and Escape all end in done, which clears
 * what was typed or drawn. Help runs beside this: a timer replaces the drawing area with a looping
 * example until the help is closed.
 */
#include "panels/lock/KVLPatternSetPasswordWindowController.h"

#include "panels/lock/KVLPatternView.h"
#include "platform/Localization.h"
#include "ui_PatternSetPasswordWindowController.h"

#include <QPainter>
#include <QTimer>

namespace kv {

namespace {

// Shared by every set window for the life of the process; closing the help keeps it.
int gHelpFrame = 1;

// A help picture: the example pattern 1-2-3-5-7 drawn up to its n-th dot.
QPixmap helpPicture(int frame) {
    QPixmap picture(240, 240);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::black);
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(picture.rect(), 10, 10);
    const int example[] = {1, 2, 3, 5, 7};
    // Dots are numbered 1 to 9 by rows, 80 pixels apart: dot 6 has column 2 and row 1, so its
    // centre is (200, 120).
    auto centre = [](int dot) { return QPointF(40 + ((dot - 1) % 3) * 80, 40 + ((dot - 1) / 3) * 80); };
    painter.setPen(QPen(QColor(0x30, 0xc0, 0x40), 6, Qt::SolidLine, Qt::RoundCap));
    // Frame 1 has no line, frame 3 joins 1-2 and 2-3. The lines are painted before the dots so
    // that the circles cover their ends.
    for (int i = 1; i < frame && i < 5; ++i)
        painter.drawLine(centre(example[i - 1]), centre(example[i]));
    for (int dot = 1; dot <= 9; ++dot) {
        bool on = false;
        // A dot is lit if it is among the first frame entries of the example: frame 4 lights 1, 2,
        // 3 and 5.
        for (int i = 0; i < frame && i < 5; ++i)
            on = on || example[i] == dot;
        painter.setPen(QPen(QColor(0x90, 0x90, 0x90), 2));
        painter.setBrush(on ? QColor(0x30, 0xc0, 0x40) : QColor(0x50, 0x50, 0x50));
        painter.drawEllipse(centre(dot), 14, 14);
    }
    return picture;
}

} // namespace

// The lambda given to mFlow uses mPatternViewController, so the flow must not call it before that
// member is built.
KVLPatternSetPasswordWindowController::KVLPatternSetPasswordWindowController(PatternSetServices& services,
                                                                             bool userPasswordIsPattern,
                                                                             QWidget* parent)
    : QDialog(parent), mUi(std::make_unique<Ui::PatternSetPasswordWindowController>()),
      mFlow(services, false, [this] { mPatternViewController->makeViewGreen(); }),
      mPatternViewController(std::make_unique<KVLPatternViewController>(this, false)),
      mHelpAnimationTimer(new QTimer(this)) {
    mUi->setupUi(this);
    setWindowTitle(localized("Set Unlock Pattern"));
    // The pattern view becomes a child of mCustomView, so hiding mCustomView for the help hides
    // the pattern as well.
    mUi->mCustomView->layout()->addWidget(mPatternViewController->view());
    mUi->mCurrentHelpImageView->hide();
    // Five frames at 400 ms make one round of the example last two seconds.
    mHelpAnimationTimer->setInterval(400);
    connect(mHelpAnimationTimer, &QTimer::timeout, this, &KVLPatternSetPasswordWindowController::helpTick);
    connect(mUi->mContinueButton, &QPushButton::clicked, this,
            &KVLPatternSetPasswordWindowController::didPressContinue);
    connect(mUi->mRetryButton, &QPushButton::clicked, this,
            &KVLPatternSetPasswordWindowController::didPressRetry);
    connect(mUi->mHelpButton, &QPushButton::clicked, this,
            &KVLPatternSetPasswordWindowController::didPressHelp);
    connect(mUi->mCancelButton, &QPushButton::clicked, this,
            &KVLPatternSetPasswordWindowController::didPressCanel);
    prepare(userPasswordIsPattern);
}

KVLPatternSetPasswordWindowController::~KVLPatternSetPasswordWindowController() = default;

// Puts the window back to its first step. The flow is started before it is asked about the old
// password and the texts, so that the answers belong to the new run.
void KVLPatternSetPasswordWindowController::prepare(bool userPasswordIsPattern) {
    mFlow.start();
    const bool typed = mFlow.showsOldPasswordField(userPasswordIsPattern);
    mUi->mOldPasswordLabel->setVisible(typed);
    mUi->mOldPasswordTextField->setVisible(typed);
    mUi->mOldPasswordTextField->clear();
    mPatternViewController->clearPattern();
    showFlowState();
}

void KVLPatternSetPasswordWindowController::showFlowState() {
    mUi->mPatternDrawStatus->setText(localized(mFlow.statusKey()));
    mUi->mContinueButton->setText(localized(mFlow.buttonKey()));
}

// The text is shown as given, without a lookup, and lasts until the next showFlowState replaces
// it.
void KVLPatternSetPasswordWindowController::updatePatternDrawStatusLabelTo(const QString& text) {
    mUi->mPatternDrawStatus->setText(text);
}

void KVLPatternSetPasswordWindowController::didPressContinue() {
    // A hidden field counts as no old password. The field keeps its text after the press and is
    // read again at the next one; done and prepare clear it.
    QString typed = !mUi->mOldPasswordTextField->isHidden() ? mUi->mOldPasswordTextField->text() : QString();
    mFlow.pressContinue(typed);
    wipeString(typed);
    if (mFlow.outcome() == PatternSetFlow::Outcome::Stored) {
        // kAborted is the result code for a stored pattern, while Cancel gives kStopped, so a
        // caller must not take kAborted for a failure. Any other outcome keeps the window open at
        // the step the flow reports.
        done(kAborted);
        return;
    }
    showFlowState();
}

void KVLPatternSetPasswordWindowController::didPressRetry() {
    mFlow.pressRetry();
    showFlowState();
}

void KVLPatternSetPasswordWindowController::didPressCanel() {
    mFlow.pressCancel();
    done(kStopped);
}

void KVLPatternSetPasswordWindowController::done(int result) {
    // The timer belongs to the window object, not to its visibility, and would go on ticking after
    // the window closed.
    stopHelpAnimation();
    // Nothing typed or drawn stays behind in a closed window.
    mFlow.clearSecrets();
    mPatternViewController->clearPattern();
    mUi->mOldPasswordTextField->clear();
    // Escape and the close button arrive here as QDialog::Rejected and are turned into kStopped,
    // the same code as Cancel. Other codes pass unchanged.
    QDialog::done(result == QDialog::Rejected ? kStopped : result);
}

int KVLPatternSetPasswordWindowController::helpFrame() const {
    return gHelpFrame;
}
bool KVLPatternSetPasswordWindowController::helpShown() const {
    return mHelpTag == 2;
}

void KVLPatternSetPasswordWindowController::didPressHelp() {
    // Tag 1 means the pattern is shown, 2 the help. One button switches both ways, and the others
    // are hidden during help so that the flow cannot move on. The first picture appears with the
    // first tick, 400 ms after the press.
    if (mHelpTag == 1) {
        mHelpTag = 2;
        mUi->mHelpButton->setText(localized("OK"));
        mUi->mCancelButton->hide();
        mUi->mContinueButton->hide();
        mUi->mRetryButton->hide();
        mHelpAnimationTimer->start();
    } else {
        mHelpTag = 1;
        mUi->mHelpButton->setText(localized("Help"));
        mUi->mCancelButton->show();
        mUi->mContinueButton->show();
        mUi->mRetryButton->show();
        stopHelpAnimation();
    }
}

void KVLPatternSetPasswordWindowController::helpTick() {
    if (!mUi->mCustomView->isHidden())
        mUi->mCustomView->hide();
    mUi->mCurrentHelpImageView->setPixmap(helpPicture(gHelpFrame));
    mUi->mCurrentHelpImageView->show();
    // Counts 1 to 5 and back to 1, since 5 % 5 + 1 is 1. The counter is not reset, so help opened
    // again goes on from the frame after the last one shown.
    gHelpFrame = gHelpFrame % 5 + 1;
}

// done calls this even if help was never opened; stopping an idle timer and hiding a hidden
// picture change nothing.
void KVLPatternSetPasswordWindowController::stopHelpAnimation() {
    mHelpAnimationTimer->stop();
    mUi->mCurrentHelpImageView->hide();
    mUi->mCurrentHelpImageView->clear();
    mUi->mCustomView->show();
}

} // namespace kv
