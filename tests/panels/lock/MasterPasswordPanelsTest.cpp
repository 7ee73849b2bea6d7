/*
 * Tests the master password rules and the panels around them against fakes that record calls
 * instead of storing anything. The rule tests pass filled-in panel inputs straight to the OK
 * functions and compare both the outcome and the ordered call log. The panel tests drive real
 * widgets with key, mouse and drag events, then check the widgets and the state left in the fake.
 * The final test fills the panels with sample text and takes their pictures. Each test that builds
 * widgets calls panelsApp() first, because Qt widgets need an application object.
 */
#include "panels/lock/KVLPatternView.h"
#include "panels/lock/MVLockPanel.h"
#include "panels/lock/MVPasswordPanel.h"
#include "panels/lock/MVPasswordStrengthMeter.h"
#include "panels/lock/MVPasswordWindowController.h"
#include "panels/lock/MasterPasswordRules.h"

#include "panels/LockFakes.h"
#include "panels/PanelsTestApp.h"
#include "support/ModalDriver.h"
#include "support/Pictures.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>

using namespace kv;

namespace {

// Stands in for the password store. Actions append one line to calls, while the two password
// queries leave no trace, so a test can compare the log's order without knowing how often a rule
// asked. An empty password string means the user has none.
struct FakeMasterServices : MasterPasswordServices {
    QString password = "secret";
    int storeResult = 0;
    int samplesResult = 0;
    std::vector<QString> calls;
    bool currentUserHasPassword() override { return !password.isEmpty(); }
    // With no password set, this refuses even an empty old password, so an empty string can't
    // match an empty store.
    bool validateCurrentPassword(const QString& p) override { return !password.isEmpty() && p == password; }
    int setPassword(const QString& p, const QString& h, bool startUp) override {
        calls.push_back(QString("set %1 [%2] %3").arg(p, h).arg(startUp));
        // Zero means success. Any other result leaves the old password in place, yet the attempt
        // is already in calls, so a failing store still shows up as the first entry.
        if (storeResult == 0)
            password = p;
        return storeResult;
    }
    int setPasswordWithHintDictionary(const QString& p, const QVariantMap& h) override {
        // Absent map keys turn into empty strings here. A hint "pet" with answer "rex" on question
        // 3 gives "setWithHint n3w! 3 rex pet".
        calls.push_back(QString("setWithHint %1 %2 %3 %4")
                            .arg(p, h.value("UserPasswordHintQuestionNumber").toString(),
                                 h.value("UserPasswordHintAnswer").toString(),
                                 h.value("UserPasswordHint").toString()));
        if (storeResult == 0)
            password = p;
        return storeResult;
    }
    void setPasswordTypePattern(bool p) override { calls.push_back(QString("pattern %1").arg(p)); }
    QString builtInHintAnswer() override { return "built-in"; }
    int importSampleRecords() override {
        calls.push_back("samples");
        return samplesResult;
    }
    void setDatabaseUpdated() override { calls.push_back("databaseUpdated"); }
    void logEvent(const QString& e) override { calls.push_back("log " + e); }
    void alert(const QString& m) override { calls.push_back("alert " + m); }
};

// Builds the input as if typed into the panel. The question is fixed at 3, so the 9999 expected
// for a hint without an answer must come from the rule, not from the input.
PasswordPanelInput in(QString old, QString pw, QString confirm, QString hint = {}, QString answer = {}) {
    PasswordPanelInput i;
    i.oldPassword = old;
    i.newPassword = pw;
    i.confirmPassword = confirm;
    i.hint = hint;
    i.hintAnswer = answer;
    i.hintQuestion = 3;
    return i;
}

} // namespace

// Each row gives one input and the first call it must cause. Because the checks before a store are
// unrecorded queries, that call is either the refusal's alert or the store itself.
TEST(MasterPasswordRules, ChangePanelOutcomes) {
    struct Case {
        const char* name;
        PasswordPanelInput input;
        PanelOutcome outcome;
        QString firstCall;
    } cases[] = {
        {"wrong old", in("nope", "abc", "abc"), PanelOutcome::StayOpen,
         "alert Your old password is incorrect."},
        {"mismatch", in("secret", "abc", "abd"), PanelOutcome::StayOpen,
         "alert Your new password doesn't match the confirm password."},
        {"rule", in("secret", "aa", "aa"), PanelOutcome::StayOpen,
         "alert Password must be atleast 2 characters and have atleast 2 unique characters."},
        {"same as old", in("secret", "secret", "secret"), PanelOutcome::ClearFields,
         "alert The new password and old password are the same. If you wish to change it,please enter "
         "something "
         "different for the new password."},
        {"empty removes", in("secret", "", ""), PanelOutcome::Close, "set  [] 0"},
        {"plain", in("secret", "n3w!", "n3w!"), PanelOutcome::Close, "set n3w! [] 0"},
        {"hint with answer", in("secret", "n3w!", "n3w!", "pet", "rex"), PanelOutcome::Close,
         "setWithHint n3w! 3 rex pet"},
        {"hint without answer", in("secret", "n3w!", "n3w!", "pet"), PanelOutcome::Close,
         "setWithHint n3w! 9999 built-in pet"},
    };
    // A fresh fake for each row keeps the old password at "secret" and the log empty, so a row
    // that changes the password can't affect the next one.
    for (Case& c : cases) {
        FakeMasterServices s;
        EXPECT_EQ(changePasswordOK(s, c.input), c.outcome) << c.name;
        ASSERT_FALSE(s.calls.empty()) << c.name;
        // Every stored change is logged, with a hint or without.
        EXPECT_EQ(std::count(s.calls.begin(), s.calls.end(), "log Set Password"),
                  c.outcome == PanelOutcome::Close ? 1 : 0)
            << c.name;
        EXPECT_EQ(s.calls.front(), c.firstCall) << c.name;
        EXPECT_EQ(s.calls.back(), "pattern 0") << c.name; // on every path
    }
    // A failed store is reported, the panel stays open.
    FakeMasterServices s;
    // The store is tried and logged at index 0, so the alert must be at index 1. The input is
    // valid, which leaves the failing store as the only reason to stay open.
    s.storeResult = 7;
    auto i = in("secret", "n3w!", "n3w!");
    EXPECT_EQ(changePasswordOK(s, i), PanelOutcome::StayOpen);
    EXPECT_EQ(s.calls.at(1), "alert The password could not be stored.");
}

TEST(MasterPasswordRules, StartupPanelAndFirstRunDecision) {
    FakeMasterServices s;
    s.password.clear();
    // The two texts differ on purpose: with the no-password box ticked, the mismatch must not be
    // reported. The rule also empties newPassword in the caller's own struct, which is checked
    // below.
    auto noPassword = in("", "typed", "other");
    noPassword.noPassword = true;
    EXPECT_EQ(startupPasswordOK(s, noPassword), PanelOutcome::Close);
    EXPECT_EQ(s.calls.front(), "set  [] 1"); // the typed text is discarded
    EXPECT_TRUE(noPassword.newPassword.isEmpty());

    // The fake keeps its log between steps, so it is cleared before each one. The whole list is
    // compared here, which fixes the order too: the password is stored before the samples are
    // imported, and the database is marked as updated after that.
    s.calls.clear();
    auto withSamples = in("", "ab", "ab");
    withSamples.sampleRecords = true;
    EXPECT_EQ(startupPasswordOK(s, withSamples), PanelOutcome::Close);
    EXPECT_EQ(s.calls, (std::vector<QString>{"set ab [] 1", "samples", "databaseUpdated", "pattern 0"}));

    // A failed import is told; the password is stored already, so the setup completes.
    s.calls.clear();
    s.samplesResult = 5;
    // The fake already holds "ab" from the step before, yet an empty old password is accepted: the
    // startup rule doesn't ask for the old one.
    auto failing = in("", "cd", "cd");
    failing.sampleRecords = true;
    EXPECT_EQ(startupPasswordOK(s, failing), PanelOutcome::Close);
    EXPECT_EQ(s.calls,
              (std::vector<QString>{"set cd [] 1", "samples", "alert The sample records could not be loaded.",
                                    "databaseUpdated", "pattern 0"}));
    s.samplesResult = 0;

    s.calls.clear();
    // Empty fields remove the password in the change panel, but are refused here unless the
    // no-password box is ticked.
    auto empty = in("", "", "");
    EXPECT_EQ(startupPasswordOK(s, empty), PanelOutcome::StayOpen);
    EXPECT_EQ(s.calls.size(), 1u);

    using D = FirstRunDecision;
    // A true third argument gives MarkDoneAndSkip in both rows that have it, even where the first
    // argument would otherwise show the panel. An unset second argument shows the panel, unlike a
    // true one.
    EXPECT_EQ(passwordCheckForFirstRun(false, true, false), D::Skip);
    EXPECT_EQ(passwordCheckForFirstRun(true, true, false), D::ShowPanel);
    EXPECT_EQ(passwordCheckForFirstRun(false, std::nullopt, false), D::ShowPanel);
    EXPECT_EQ(passwordCheckForFirstRun(false, false, true), D::MarkDoneAndSkip);
    EXPECT_EQ(passwordCheckForFirstRun(true, true, true), D::MarkDoneAndSkip);
}

TEST(MasterPasswordPanel, StrengthLineFollowsTypingAndClosingClearsFields) {
    test::panelsApp();
    FakeMasterServices s;
    MVPasswordPanel panel(s, MVPasswordPanel::Mode::Change);
    // isHidden() is used because the panel is never shown: isVisible() would be false for each
    // child, whatever the mode.
    EXPECT_FALSE(panel.oldPasswordField()->isHidden());
    // Three lower-case letters rate 0.275, just over the 0.25 bound where Weak ends.
    QTest::keyClicks(panel.newPasswordField(), "abc");
    EXPECT_EQ(panel.strengthLabel()->text(), "Password Strength: Fair");
    EXPECT_FLOAT_EQ(panel.strengthMeter()->strength(), 0.275f);
    panel.oldPasswordField()->setText("secret");
    panel.confirmPasswordField()->setText("abc");
    panel.passwordPanelOK();
    // The panel closes with kStopped, and the fields are emptied so that no password stays behind
    // in a panel that can be prepared again.
    EXPECT_EQ(panel.result(), MVPasswordPanel::kStopped);
    EXPECT_TRUE(panel.newPasswordField()->text().isEmpty());
    EXPECT_TRUE(panel.oldPasswordField()->text().isEmpty());
    EXPECT_EQ(s.password, "abc");

    s.password.clear(); // no password: no old-password row
    // prepare() asks the service again whether a password exists, so the same panel object drops
    // the old-password row once the password is gone.
    panel.prepare();
    EXPECT_TRUE(panel.oldPasswordField()->isHidden());
}

TEST(MasterPasswordPanel, FirstPasswordPanelExplainsAndHintsFollowTheNoPasswordBox) {
    test::panelsApp();
    FakeMasterServices s;
    s.password.clear();
    MVPasswordPanel first(s, MVPasswordPanel::Mode::StartUp);
    auto* explanation = first.findChild<QLabel*>("mStartupExplanationLabel");
    ASSERT_TRUE(explanation);
    EXPECT_FALSE(explanation->isHidden());
    EXPECT_TRUE(explanation->text().contains("cannot be recovered"));
    const QList<QWidget*> hintRows{first.hintField(), first.hintAnswerField(),
                                   first.findChild<QComboBox*>("mHintQuestion")};
    // Ticked comes first, then unticked, so the second round proves that the fields are enabled
    // again and not just left alone.
    for (bool ticked : {true, false}) {
        first.noPasswordBox()->setChecked(ticked);
        for (QWidget* w : hintRows)
            EXPECT_EQ(w->isEnabled(), !ticked) << w->objectName().toStdString();
        EXPECT_EQ(first.newPasswordField()->isEnabled(), !ticked);
    }
    // The change panel has no such paragraph.
    MVPasswordPanel change(s, MVPasswordPanel::Mode::Change);
    EXPECT_TRUE(change.findChild<QLabel*>("mStartupExplanationLabel")->isHidden());
}

namespace {
// Draws a pattern by pressing on the first dot, moving over each dot in turn and releasing on the
// last. The list must not be empty, and the view needs its final size beforehand, since the
// positions come from dotCentre(). sendEvent() delivers at once, so the result can be checked
// right after the call.
void dragDots(KVLPatternView& view, std::initializer_list<int> dots) {
    auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, view.mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(&view, &event);
    };
    send(QEvent::MouseButtonPress, view.dotCentre(*dots.begin()), Qt::LeftButton);
    for (int d : dots)
        send(QEvent::MouseMove, view.dotCentre(d), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, view.dotCentre(*(dots.end() - 1)), Qt::NoButton);
}
} // namespace

TEST(LockPanel, DrawnPatternUnlocksAndTabsFollowTheLastWay) {
    test::panelsApp();
    test::FakeLockServices s;
    // The drawn dots 1, 2, 3, 5 are read as the text "1235", so the password must be spelled that
    // way for the drawing to unlock. Six stored failures out of ten leave the 4 attempts expected
    // below.
    s.passwords["anna"] = "1235";
    s.failures["anna"] = 6;
    MVLockPanel panel(s);
    panel.initializePasswordPanel({"anna", "ben"}, "anna");
    ASSERT_TRUE(panel.prepare("anna"));
    EXPECT_EQ(panel.tabView()->currentIndex(), 0);
    EXPECT_EQ(panel.height(), MVLockPanel::kKeyboardHeight);
    EXPECT_FALSE(panel.attemptsLabel()->isHidden());
    EXPECT_EQ(panel.attemptsLabel()->text(), "4 attempts left");

    // This call toggles: it goes to the pattern tab here, and the same call further down goes back
    // to the keyboard.
    panel.lockPanelPattern();
    EXPECT_EQ(panel.tabView()->currentIndex(), 1);
    EXPECT_EQ(panel.height(), MVLockPanel::kPatternHeight);
    EXPECT_EQ(panel.patternButton()->text(), "Keyboard");
    KVLPatternView& view = *panel.patternViewController().view();
    view.resize(300, 300);
    dragDots(view, {1, 2, 3, 5});
    EXPECT_EQ(panel.result(), MVLockPanel::kStopped);
    EXPECT_EQ(s.masterPassword, QString("1235"));
    EXPECT_TRUE(s.patternUser["anna"]);
    EXPECT_EQ(s.failures["anna"], 0);
    EXPECT_TRUE(panel.passwordField()->text().isEmpty()); // cleared on close

    // Next time it opens on the pattern tab.
    ASSERT_TRUE(panel.prepare("anna"));
    EXPECT_EQ(panel.tabView()->currentIndex(), 1);
    EXPECT_EQ(panel.height(), MVLockPanel::kPatternHeight);
    // A wrong typed password keeps it open; Quit aborts.
    panel.lockPanelPattern();
    QTest::keyClicks(panel.passwordField(), "nope");
    QTest::mouseClick(panel.okButton(), Qt::LeftButton);
    // The count is 1 and not 7, because the drawn unlock set it back to 0.
    EXPECT_EQ(s.failures["anna"], 1);
    EXPECT_EQ(s.alerts.back(), "Kevrolin: That is not the correct password.");
    panel.lockPanelQuit();
    EXPECT_EQ(panel.result(), MVLockPanel::kAborted);
}

// The hint sheet asks the question's text and takes the typing; afterwards,
// and after going back to the keyboard tab, typing goes to the password field
// of a keyboard-high panel.
TEST(LockPanel, HintSheetAndKeyboardTabTakeTheFocus) {
    test::panelsApp();
    test::FakeLockServices s;
    s.patternUser["anna"] = true;
    s.hintQuestion = 1;
    MVLockPanel panel(s);
    panel.initializePasswordPanel({"anna", "ben"}, "anna");
    ASSERT_TRUE(panel.prepare("anna"));
    panel.show();
    // QApplication::focusWidget() reports a widget only while one of the application's windows is
    // active, so the focus checks below depend on this activation.
    QApplication::setActiveWindow(&panel);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel, 30000));
    ASSERT_EQ(panel.height(), MVLockPanel::kPatternHeight);

    panel.patternButton()->click();
    EXPECT_EQ(panel.tabView()->currentIndex(), 0);
    EXPECT_EQ(panel.height(), MVLockPanel::kKeyboardHeight);
    EXPECT_EQ(QApplication::focusWidget(), panel.passwordField());

    QString question;
    QString focusInSheet;
    // The step is queued before the Hint button is clicked, because the sheet runs inside that
    // click and has to be answered before click() returns.
    test::ModalDriver driver;
    driver.then(
        [&](QWidget* sheet) {
            // The sheet is up once it holds the focus: the typing must reach it.
            QWidget* focus = QApplication::focusWidget();
            if (sheet == &panel || !sheet->isVisible() || !focus || focus->window() != sheet)
                return false;
            if (auto* label = sheet->findChild<QLabel*>("mHintToQuestion"))
                question = label->text();
            focusInSheet = focus->objectName();
            QTest::keyClicks(focus, "rex");
            QTest::keyClick(focus, Qt::Key_Return);
            return true;
        },
        "the hint sheet, with the focus");
    panel.findChild<QPushButton*>("mLockPanelHintButton")->click();
    EXPECT_TRUE(driver.finished());
    EXPECT_EQ(question, "What is the name of your first pet?");
    EXPECT_EQ(focusInSheet, "mHintAnswerToQuestion");
    EXPECT_EQ(s.alerts.back(), "The Hint: 100% my dog");
    EXPECT_EQ(panel.focusWidget(), panel.passwordField()); // the panel's focus once it is active again
    // Enter now belongs to OK, not to the last button pressed.
    EXPECT_FALSE(panel.findChild<QPushButton*>("mLockPanelHintButton")->autoDefault());
    // Dialog buttons are auto-default unless told otherwise, and such a button takes over Enter
    // when it gets the focus.
    EXPECT_TRUE(panel.okButton()->isDefault());
}

// The panels' pictures, checked on every run and written when KV_SCREENSHOT_DIR names a folder.
TEST(Screenshots, WritePanelPictures) {
    test::panelsApp();
    auto save = [](QWidget& w, const char* name, std::initializer_list<const QWidget*> parts) {
        w.show();
        kvtest::takePicture(&w, name, parts);
    };

    test::FakeLockServices s;
    s.failures["anna"] = 6;
    MVLockPanel lock(s);
    lock.initializePasswordPanel({"anna", "ben"}, "anna");
    ASSERT_TRUE(lock.prepare("anna"));
    lock.passwordField()->setText("password");
    lock.resize(400, MVLockPanel::kKeyboardHeight);
    save(lock, "lock-panel-keyboard.png", {lock.passwordField(), lock.okButton(), lock.patternButton()});
    lock.lockPanelPattern();
    KVLPatternView& view = *lock.patternViewController().view();
    save(lock, "lock-panel-pattern.png", {&view});
    // Taken while no dots are drawn, so the comparison below can show that the drag changed the
    // view.
    const QImage before = view.grab().toImage();
    dragDots(view, {7, 4, 5, 3});
    lock.patternViewController().makeViewRed(); // the refused pattern, in red
    save(lock, "lock-panel-pattern-drawn.png", {&view});
    EXPECT_TRUE(view.grab().toImage() != before) << "the drawn pattern is not on the picture";

    // Two fakes are needed: the change panel shows its old-password row only for a user with a
    // password, and the first-password panel is for one without.
    FakeMasterServices m;
    FakeMasterServices none;
    none.password.clear();
    MVPasswordPanel first(none, MVPasswordPanel::Mode::StartUp);
    QTest::keyClicks(first.newPasswordField(), "correct horse");
    first.confirmPasswordField()->setText("correct horse");
    first.hintField()->setText("the stable");
    save(first, "first-password-panel.png",
         {first.newPasswordField(), first.confirmPasswordField(), first.hintField(), first.strengthMeter()});

    MVPasswordPanel change(m, MVPasswordPanel::Mode::Change);
    change.oldPasswordField()->setText("secret");
    QTest::keyClicks(change.newPasswordField(), "Tr0ub4dor&3");
    change.confirmPasswordField()->setText("Tr0ub4dor&3");
    change.hintField()->setText("the horse");
    save(change, "change-password-panel.png",
         {change.oldPasswordField(), change.newPasswordField(), change.hintField(), change.strengthMeter()});

    // The stored flags 1 + 2 + 4 + 32 are the same set that preset 2 ticks, and the setter drops
    // what it is given because nothing here reads it back.
    MVPasswordWindowController generator(
        MVPasswordWindowController::Services{[] { return quint8(1 | 2 | 4 | 32); }, [](quint8) {}, {}});
    generator.strengthChange(2);
    generator.lengthField()->setValue(14);
    generator.generatePassword();
    generator.candidateList()->setCurrentRow(2);
    // Row 2 exists only with three or more candidates. With fewer, the picture would lack the
    // selected row, so the test stops before taking it.
    ASSERT_GT(generator.candidateList()->count(), 2);
    save(generator, "password-generator-panel.png",
         {generator.lengthField(), generator.meter(), generator.candidateList()});
}
