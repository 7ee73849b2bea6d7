/*
 * Checks pattern drawing on a grid of three by three dots, from single dots up to a stored
 * password. The tests climb layer by layer: the tracker is fed dot numbers, the view gets Qt mouse
 * events through drag, the set flow gets text actions through act, and the last tests drive the
 * whole window by mouse and keyboard. The fakes record what they are called with, so the tests
 * compare the results and the order in which they arrive. A flow is started before it takes
 * actions, and the widget tests bring up the application before they build a widget.
 */
#include "panels/lock/KVLPatternSetPasswordWindowController.h"
#include "panels/lock/KVLPatternView.h"
#include "panels/lock/KVLPatternViewController.h"
#include "panels/lock/PatternSetFlow.h"
#include "panels/lock/PatternTracker.h"

#include "panels/PanelsTestApp.h"

#include <QMouseEvent>
#include <QPushButton>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

using namespace kv;

TEST(PatternTracker, TagsAndNeighbours) {
    // The grid has 6 horizontal, 6 vertical and 8 diagonal links between neighbouring dots, which
    // makes 20.
    EXPECT_EQ(PatternTracker::allBarTags().size(), 20u);
    // A bar has no direction, so the lower dot comes first whichever way it was drawn: 5 to 4
    // gives 4 * 10 + 5 = 45.
    EXPECT_EQ(PatternTracker::barTag(5, 4), 45);
    // An arrow does have a direction: it is 100 plus the bar tag, and negative when the drag runs
    // from the higher dot to the lower. So 5 to 4 is -(100 + 45), while 4 to 5 is 145. The sign
    // follows the dot numbers and not the side the arrow points to, as 3 to 5 shows below.
    EXPECT_EQ(PatternTracker::arrowTag(5, 4), -145);
    EXPECT_EQ(PatternTracker::arrowTag(4, 5), 145);
    EXPECT_EQ(PatternTracker::arrowTag(3, 5), 135); // down and left
    EXPECT_TRUE(PatternTracker::areNeighbours(1, 5));
    // Diagonal steps count: 8 lies one row below 6 and one column to its left.
    EXPECT_TRUE(PatternTracker::areNeighbours(6, 8));
    // 1 and 3 share a row, but 2 lies between them.
    EXPECT_FALSE(PatternTracker::areNeighbours(1, 3));
    EXPECT_FALSE(PatternTracker::areNeighbours(1, 9));
    EXPECT_FALSE(PatternTracker::areNeighbours(3, 4)); // 34 is no bar: end of one row, start of the next
    EXPECT_FALSE(PatternTracker::areNeighbours(5, 5));
}

TEST(PatternTracker, DragSequences) {
    struct Case {
        std::vector<int> moves; // dots under the pointer, 0 = between dots
        QString pattern;
        // Compared as a whole vector, so the order in which the links were made counts too. In the
        // row 1, 2, 1, 5 the return to 1 does not move the end of the drag back, so 5 links from 2
        // and gives bar 25, not 15.
        std::vector<int> bars;
        // Holds one arrow for each bar, at the same index: bar 45 drawn from 5 to 4 goes with
        // arrow -145.
        std::vector<int> arrows;
    } cases[] = {
        {{1, 0, 2, 2, 0, 3}, "123", {12, 23}, {112, 123}},
        {{5, 5, 0, 5}, "5", {}, {}},
        {{1, 0, 3}, "1", {}, {}},                    // 3 is no neighbour of 1: ignored
        {{1, 3, 2, 3}, "123", {12, 23}, {112, 123}}, // ignored dot can join later from a neighbour
        {{5, 4}, "54", {45}, {-145}},
        {{1, 2, 1, 5}, "125", {12, 25}, {112, 125}}, // back over a taken dot adds nothing
        {{0, 0}, "", {}, {}},
    };
    for (const Case& c : cases) {
        PatternTracker t;
        t.begin();
        for (int dot : c.moves)
            t.dragOver(dot);
        // The pattern comes back from release, but the bars and arrows must outlive that call
        // because both are read after it.
        EXPECT_EQ(t.release(), c.pattern);
        EXPECT_EQ(t.bars(), c.bars) << c.pattern.toStdString();
        EXPECT_EQ(t.arrows(), c.arrows) << c.pattern.toStdString();
    }
}

namespace {

// Plays one complete left-button drag through the given points. Only these points are sent, with
// no positions in between, so a test that wants the pointer seen in a gap has to list a point
// there. The list must not be empty, since its first and last entries are used without a check.
void drag(KVLPatternView& view, const std::vector<QPointF>& points) {
    auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, view.mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        // sendEvent delivers before it returns, so the event can live on the stack and the view
        // can be checked as soon as drag is done.
        QApplication::sendEvent(&view, &event);
    };
    send(QEvent::MouseButtonPress, points.front(), Qt::LeftButton);
    // The first move repeats the pressed point, so even a list of one point gives a press, a move
    // and a release.
    for (QPointF p : points)
        send(QEvent::MouseMove, p, Qt::LeftButton);
    // Qt's buttons argument tells what is still held after the event: none on release, the left
    // button during the moves.
    send(QEvent::MouseButtonRelease, points.back(), Qt::NoButton);
}

// Notes each pattern handed over and answers nothing to the controller, so the look and tracker
// stay as the drag left them until the test acts.
struct RecordingDelegate : PatternViewDelegate {
    std::vector<QString> verified;
    void verifyPatternLockPassword(const QString& p, KVLPatternViewController*) override {
        verified.push_back(p);
    }
};

} // namespace

TEST(PatternView, MouseDragsHandPatternsToTheDelegate) {
    test::panelsApp();
    RecordingDelegate delegate;
    KVLPatternViewController controller(&delegate, true);
    KVLPatternView& view = *controller.view();
    // Set before any dot position is asked for, because the centres are read from the view at each
    // use. The fixed offset of 30 and the point (2, 2) used below were chosen against this size,
    // so changing it means checking both again.
    view.resize(300, 300);
    auto at = [&](int dot) { return view.dotCentre(dot); };

    // 1 over 2 to 3, passing between dots.
    drag(view, {at(1), (at(1) + at(2)) / 2, at(2), at(3)});
    // The centre dot only.
    drag(view, {at(5)});
    // 1 straight to 3 misses 2 (gap between hit areas): 3 is ignored.
    drag(view, {at(1), (at(1) + at(2)) / 2 + QPointF(0, 30), at(3)});
    // 5 to 4 shows bar 45 and the left arrow.
    drag(view, {at(5), at(4)});
    // The braces make a vector with the single element 45; round brackets would make 45 zeros. The
    // tracker still holds the last drag here, although it was released.
    EXPECT_EQ(view.tracker().bars(), std::vector<int>{45});
    EXPECT_EQ(view.tracker().arrows(), std::vector<int>{-145});
    EXPECT_EQ(view.look(), KVLPatternView::Look::Green);
    // A press and release on no dot hands nothing on.
    drag(view, {QPointF(2, 2)});
    // Five drags were played and the last touched no dot, so four patterns are expected. ASSERT
    // stops the test here on a shorter list, before the lines below index into it.
    ASSERT_EQ(delegate.verified.size(), 4u);
    EXPECT_EQ(delegate.verified[0], "123");
    EXPECT_EQ(delegate.verified[1], "5");
    EXPECT_EQ(delegate.verified[2], "1");
    EXPECT_EQ(delegate.verified[3], "54");

    // The drag left the look Green, and this call takes it back to Neutral, whatever its name
    // suggests.
    controller.makeViewGreen();
    EXPECT_EQ(view.look(), KVLPatternView::Look::Neutral);
    // Disabled: drags record nothing, a press still resets.
    controller.disablePatternView();
    drag(view, {at(1), at(2)});
    // Still the four patterns from before: the drag over 1 and 2 was not handed on.
    EXPECT_EQ(delegate.verified.size(), 4u);
    EXPECT_TRUE(view.tracker().dots().empty());
}

namespace {

// Stands in for everything the set flow asks of the program around it. Calls that act or put a
// question to the user go into one list, so a test can check their order across different methods;
// plain queries only answer from the fields and leave no entry. Tests change the fields before
// they drive the flow.
struct FakePatternServices : PatternSetServices {
    bool hasPassword = true;
    QString password = "secret";
    bool databaseUpdated = true;
    bool confirmRemoval = false;
    // Decides both ways of storing: handing to the startup panel and storing directly.
    bool storeWorks = true;
    std::vector<QString> calls;

    bool userHasPassword() override { return hasPassword; }
    bool validateOldPassword(const QString& p) override { return p == password; }
    // Looks at the length alone, so the pattern "5" is refused and "12" passes. An empty password
    // fails here too, yet a confirmed removal stores one, so the flow cannot let this check block
    // that path.
    bool isValidPassword(const QString& p) override { return p.size() >= 2; }
    bool databaseUpdatedIsSet() override { return databaseUpdated; }
    bool handToStartupPanel(const QString& n, const QString& c) override {
        calls.push_back("startup " + n + "/" + c);
        return storeWorks;
    }
    bool storePassword(const QString& p) override {
        calls.push_back("store " + p);
        return storeWorks;
    }
    void setDatabaseUpdated() override { calls.push_back("databaseUpdated"); }
    void orderOutPasswordPanel() override { calls.push_back("orderOut"); }
    void markPatternUser() override { calls.push_back("patternUser"); }
    bool confirmPasswordRemoval() override {
        calls.push_back("confirm?");
        return confirmRemoval;
    }
    // True by default, so the transition table never meets the question about replacing a typed
    // password; a test that wants it sets this to false.
    bool patternUser = true;
    bool replaceTyped = true;
    QString warning;
    bool userPasswordIsPattern() override { return patternUser; }
    bool confirmPatternReplacesTyped(const QString& w) override {
        // Kept apart from the call list, which gets just the short mark "replace?", so the wording
        // can be checked without spelling it out in each expected list.
        warning = w;
        calls.push_back("replace?");
        return replaceTyped;
    }
    void alert(const QString& m) override { calls.push_back("alert " + m); }
};

// One action of the set window: a drawn pattern ("draw:1235"), Continue with a
// typed old password ("continue:text"), "retry" or "cancel".
void act(PatternSetFlow& flow, const QString& action) {
    // mid(5) cuts off "draw:" and leaves the pattern. For "continue:secret", mid(9) leaves
    // "secret"; a bare "continue" has 8 characters, so mid(9) gives an empty string, which means
    // nothing was typed. An action that matches no branch does nothing, so a misspelt one shows up
    // only through the results of its row.
    if (action.startsWith("draw:"))
        flow.patternDrawn(action.mid(5));
    else if (action.startsWith("continue"))
        flow.pressContinue(action.mid(9));
    else if (action == "retry")
        flow.pressRetry();
    else if (action == "cancel")
        flow.pressCancel();
}

} // namespace

TEST(PatternSetFlow, TransitionTable) {
    const QString oldWrong = "alert Your old password is incorrect.";
    const QString noMatch = "alert Your new password doesn't match the confirm password.";
    const QString rule = "alert Password must be atleast 2 characters and have atleast 2 unique characters.";
    // The order matters: the password is stored before setup is marked as updated, and the panel
    // closes before the user is marked as a pattern user.
    const std::vector<QString> stored = {"store 1235", "databaseUpdated", "orderOut", "patternUser"};
    struct Case {
        const char* name;
        bool hasPassword;
        bool databaseUpdated;
        // Together with databaseUpdated being false this makes the first run, where the pattern
        // goes to the startup panel, both entries in one call, instead of to storePassword.
        bool startUp;
        bool confirmRemoval;
        // Typed text and a drawn pattern can both answer for the old password. With "draw:secret"
        // and then "continue:s", the single typed character does not count and the drawn text is
        // checked.
        std::vector<QString> actions;
        // Where the flow stands at the end. A stored pattern puts it back at OldPassword, while
        // cancelling leaves it at the step it was in. After a mismatch it stays in Confirm with
        // the first pattern kept, so 1235, then 1236, then 1235 again still stores 1235.
        PatternSetFlow::Step step;
        PatternSetFlow::Outcome outcome;
        // The complete list, so an extra call fails the row as much as a missing one. Cancelling
        // expects an empty list: not even the panel is ordered out through the services.
        std::vector<QString> calls;
    } cases[] = {
        {"typed old, draw, confirm",
         true,
         true,
         false,
         false,
         {"continue:secret", "draw:1235", "continue", "draw:1235", "continue"},
         PatternSetFlow::OldPassword,
         PatternSetFlow::Outcome::Stored,
         stored},
        {"drawn old password",
         true,
         true,
         false,
         false,
         {"draw:secret", "continue", "draw:1235", "continue", "draw:1235", "continue"},
         PatternSetFlow::OldPassword,
         PatternSetFlow::Outcome::Stored,
         stored},
        {"one typed character: the drawn pattern counts",
         true,
         true,
         false,
         false,
         {"draw:secret", "continue:s", "draw:1235", "continue", "draw:1235", "continue"},
         PatternSetFlow::OldPassword,
         PatternSetFlow::Outcome::Stored,
         stored},
        {"wrong old password stays at step 1",
         true,
         true,
         false,
         false,
         {"continue:nope"},
         PatternSetFlow::OldPassword,
         PatternSetFlow::Outcome::Running,
         {oldWrong}},
        {"no password starts at drawing",
         false,
         true,
         false,
         false,
         {"draw:1235", "continue", "draw:1235", "continue"},
         PatternSetFlow::OldPassword,
         PatternSetFlow::Outcome::Stored,
         stored},
        {"mismatch returns to confirm",
         true,
         true,
         false,
         false,
         {"continue:secret", "draw:1235", "continue", "draw:1236", "continue"},
         PatternSetFlow::Confirm,
         PatternSetFlow::Outcome::Running,
         {noMatch}},
        {"mismatch, then confirm again",
         true,
         true,
         false,
         false,
         {"continue:secret", "draw:1235", "continue", "draw:1236", "continue", "draw:1235", "continue"},
         PatternSetFlow::OldPassword,
         PatternSetFlow::Outcome::Stored,
         {noMatch, "store 1235", "databaseUpdated", "orderOut", "patternUser"}},
        {"one dot refused",
         false,
         true,
         false,
         false,
         {"draw:5", "continue", "draw:5", "continue"},
         PatternSetFlow::OldPassword,
         PatternSetFlow::Outcome::Running,
         {rule}},
        {"two dots accepted",
         false,
         true,
         false,
         false,
         {"draw:12", "continue", "draw:12", "continue"},
         PatternSetFlow::OldPassword,
         PatternSetFlow::Outcome::Stored,
         {"store 12", "databaseUpdated", "orderOut", "patternUser"}},
        {"empty pattern without confirmation keeps the password",
         true,
         true,
         false,
         false,
         {"continue:secret", "continue", "continue"},
         PatternSetFlow::Draw,
         PatternSetFlow::Outcome::Running,
         {"confirm?"}},
        {"empty pattern confirmed removes the password",
         true,
         true,
         false,
         true,
         {"continue:secret", "continue", "continue"},
         PatternSetFlow::OldPassword,
         PatternSetFlow::Outcome::Stored,
         {"confirm?", "store ", "databaseUpdated", "orderOut", "patternUser"}},
        {"first run: empty confirm refused",
         false,
         false,
         true,
         false,
         {"draw:1235", "continue", "continue"},
         PatternSetFlow::OldPassword,
         PatternSetFlow::Outcome::Running,
         {rule}},
        {"first run: handed to the first-password panel",
         false,
         false,
         true,
         false,
         {"draw:1235", "continue", "draw:1235", "continue"},
         PatternSetFlow::OldPassword,
         PatternSetFlow::Outcome::Stored,
         {"startup 1235/1235", "databaseUpdated", "orderOut", "patternUser"}},
        {"retry in confirm keeps the new pattern",
         true,
         true,
         false,
         false,
         {"continue:secret", "draw:1235", "continue", "draw:9", "retry", "draw:1235", "continue"},
         PatternSetFlow::OldPassword,
         PatternSetFlow::Outcome::Stored,
         stored},
        {"cancel stores nothing",
         true,
         true,
         false,
         false,
         {"continue:secret", "draw:1235", "continue", "cancel"},
         PatternSetFlow::Confirm,
         PatternSetFlow::Outcome::Cancelled,
         {}},
    };
    for (const Case& c : cases) {
        FakePatternServices services;
        services.hasPassword = c.hasPassword;
        services.databaseUpdated = c.databaseUpdated;
        services.confirmRemoval = c.confirmRemoval;
        int resets = 0;
        PatternSetFlow flow(services, c.startUp, [&] { ++resets; });
        flow.start();
        for (const QString& a : c.actions)
            act(flow, a);
        // The row's name is added to each message, since a failing line number is the same for the
        // whole table.
        EXPECT_EQ(flow.step(), c.step) << c.name;
        EXPECT_EQ(flow.outcome(), c.outcome) << c.name;
        EXPECT_EQ(services.calls, c.calls) << c.name;
        // Only finished flows are held to this; a running one may still need the pattern, as the
        // confirm step does after a mismatch.
        if (flow.outcome() != PatternSetFlow::Outcome::Running) {
            // Nothing drawn or typed is held once the window is done.
            EXPECT_TRUE(flow.newPattern().isEmpty() && flow.confirmPattern().isEmpty() && !flow.oldPassword())
                << c.name;
        }
    }
}

// Runs the same four actions against a store that fails, first for a direct store and then at
// first run, where the two paths differ in who tells the user.
TEST(PatternSetFlow, FailedStoreIsReportedAndKeepsTheWindowOpen) {
    FakePatternServices services;
    services.hasPassword = false;
    services.storeWorks = false;
    PatternSetFlow flow(services, false);
    flow.start();
    for (QString a : {"draw:1235", "continue", "draw:1235", "continue"})
        act(flow, a);
    EXPECT_EQ(flow.outcome(), PatternSetFlow::Outcome::Running);
    // The alert has to be the last call: nothing that belongs to a successful store may follow it.
    EXPECT_EQ(services.calls.back(), "alert The password could not be stored.");

    // At first run the first-password panel stores it; when that fails (it has
    // told the user), setup is not marked done and no panel closes.
    FakePatternServices firstRun;
    firstRun.hasPassword = false;
    firstRun.databaseUpdated = false;
    firstRun.storeWorks = false;
    PatternSetFlow startUp(firstRun, true);
    startUp.start();
    for (QString a : {"draw:1235", "continue", "draw:1235", "continue"})
        act(startUp, a);
    EXPECT_EQ(startUp.outcome(), PatternSetFlow::Outcome::Running);
    // A single entry means that the flow adds no alert of its own and makes none of the closing
    // calls.
    EXPECT_EQ(firstRun.calls, std::vector<QString>{"startup 1235/1235"});
}

TEST(PatternSetWindow, DrawsStoresAndEndsAbortedWithHelpFrames) {
    test::panelsApp();
    FakePatternServices services;
    services.hasPassword = false;
    KVLPatternSetPasswordWindowController window(services, false);
    window.resize(380, 520);
    window.show();
    KVLPatternView& view = *window.patternViewController().view();
    auto at = [&](int dot) { return view.dotCentre(dot); };
    // Found by its object name, so renaming the widget breaks the test at the assertion below and
    // not at compile time.
    auto continueButton = window.findChild<QPushButton*>("mContinueButton");
    ASSERT_TRUE(continueButton);

    const int first = window.helpFrame();
    window.didPressHelp();
    EXPECT_TRUE(window.helpShown());
    window.helpTick();
    window.helpTick();
    window.didPressHelp();                                  // closing keeps the frame where it is
    // Frames run from 1 to 5, and frame % 5 + 1 is one step. Starting at 4, the first tick gives 5
    // and the second gives 5 % 5 + 1 = 1.
    EXPECT_EQ(window.helpFrame(), (first % 5 + 1) % 5 + 1); // two ticks on, wrapping 5 to 1
    EXPECT_FALSE(window.helpShown());

    drag(view, {at(1), at(2), at(5)});
    QTest::mouseClick(continueButton, Qt::LeftButton);
    // The same button serves both rounds, and its text shows that the first pattern was taken and
    // the second is awaited.
    EXPECT_EQ(continueButton->text(), "Confirm");
    drag(view, {at(1), at(2), at(5)});
    QTest::mouseClick(continueButton, Qt::LeftButton);
    // kAborted is the result even after a successful store, so it cannot tell success from
    // failure; the recorded calls do that.
    EXPECT_EQ(window.result(), KVLPatternSetPasswordWindowController::kAborted);
    EXPECT_EQ(services.calls.front(), "store 125");
    EXPECT_TRUE(view.tracker().dots().empty());
}

// A user with a typed password: the window asks for it in words a mouse user
// follows, and a pattern replaces it only after a warning that says how much
// weaker the pattern is; declining keeps the typed password.
TEST(PatternSetWindow, PatternReplacesATypedPasswordOnlyAfterAWarning) {
    test::panelsApp();
    FakePatternServices services;
    services.patternUser = false;
    services.password = "Tiger-77x";
    KVLPatternSetPasswordWindowController window(services, false);
    window.resize(380, 520);
    window.show();
    KVLPatternView& view = *window.patternViewController().view();
    auto at = [&](int dot) { return view.dotCentre(dot); };
    auto* continueButton = window.findChild<QPushButton*>("mContinueButton");
    auto* status = window.findChild<QLabel*>("mPatternDrawStatus");
    auto* oldField = window.findChild<QLineEdit*>("mOldPasswordTextField");
    ASSERT_TRUE(continueButton && status && oldField);
    EXPECT_TRUE(oldField->isVisible());
    EXPECT_EQ(status->text(), "Type your current password, then click Continue");
    EXPECT_FALSE(status->text().contains("tap"));

    // Goes through all three steps: the old password typed, the new pattern drawn, then drawn
    // again to confirm. It works only while the flow is at the first step, which is why the second
    // attempt below does not use it.
    const auto drawNewPattern = [&] {
        QTest::keyClicks(oldField, "Tiger-77x");
        QTest::mouseClick(continueButton, Qt::LeftButton);
        drag(view, {at(1), at(4), at(7), at(8), at(9)}); // an L: "14789"
        QTest::mouseClick(continueButton, Qt::LeftButton);
        drag(view, {at(1), at(4), at(7), at(8), at(9)});
        QTest::mouseClick(continueButton, Qt::LeftButton);
    };
    // Only read when the last Continue brings up the question, so it can be set after the window
    // was built.
    services.replaceTyped = false;
    drawNewPattern();
    EXPECT_EQ(services.calls, std::vector<QString>{"replace?"}); // nothing stored
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(services.warning.contains("replace your typed password"));
    // 9 x 8 x 7 x 6 x 5 patterns of five dots
    EXPECT_TRUE(services.warning.contains(QRegularExpression("at most 15.?120 patterns"))) << services.warning.toStdString();
    EXPECT_TRUE(services.warning.contains("times easier to guess"));

    // Declined: the user draws again (the old password was given already) and accepts.
    services.replaceTyped = true;
    // Without this the refused "replace?" would still be in front, and the checks below would read
    // the first attempt.
    services.calls.clear();
    drag(view, {at(1), at(4), at(7), at(8), at(9)});
    QTest::mouseClick(continueButton, Qt::LeftButton);
    drag(view, {at(1), at(4), at(7), at(8), at(9)});
    QTest::mouseClick(continueButton, Qt::LeftButton);
    ASSERT_FALSE(services.calls.empty());
    EXPECT_EQ(services.calls.front(), "replace?");
    // The question comes first and the store directly after it, so nothing is written before the
    // user has agreed.
    EXPECT_EQ(services.calls.at(1), "store 14789");
    EXPECT_EQ(window.result(), KVLPatternSetPasswordWindowController::kAborted);

    // A pattern user is asked to draw the current one; no warning replaces pattern by pattern.
    FakePatternServices patternUser;
    patternUser.password = "125";
    KVLPatternSetPasswordWindowController second(patternUser, true);
    second.show();
    EXPECT_EQ(second.findChild<QLabel*>("mPatternDrawStatus")->text(),
              "Draw your current pattern, then click Continue");
}
