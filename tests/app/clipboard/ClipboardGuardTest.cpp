// The clipboard guard as a timeline on a fake clipboard and clock: copies,
// watch ticks, the clearing, another application's text, and quit.
#include "app/clipboard/ClipboardGuard.h"

#include <gtest/gtest.h>

using namespace kv;

namespace {

// Stands in for the system clipboard. Both ways of writing raise count, as a real change counter
// would, so the guard can notice a write it did not make. The starting count and text represent
// content that was there before the guard existed.
struct FakePasteboard : Pasteboard {
    qint64 count = 5;
    std::optional<QString> text = QStringLiteral("from before");
    bool secret = false;
    qint64 changeCount() const override { return count; }
    std::optional<QString> string() const override { return text; }
    void setString(const QString& t, bool s) override {
        ++count;
        text = t;
        secret = s;
    }
    // Bypasses the guard, which can learn of this text only by looking at the board later.
    void otherApplicationCopies(const QString& t) {
        ++count;
        text = t;
        secret = false;
    }
};

// One step of a timeline.
struct Step {
    enum Kind { Copy, CopySecret, Other, Tick, TickInactive, Quit, Clear, LockOrSwitch } kind;
    // Measured from the start of the timeline, not from the previous step.
    qint64 atSeconds;
    // Read only by Copy, CopySecret and Other; the remaining kinds leave it empty.
    QString text;
    QString expectedText; // what the clipboard holds after the step
};

struct Timeline {
    const char* label;
    ClipboardClearing settings;
    std::vector<Step> steps;
};

// As the timelines use them, the first value switches clearing on, the second selects the timer
// when it is 1, and the third is the delay in minutes: 2.0 gives 120 s.
const ClipboardClearing kAfterTwoMinutes{1, 1, 2.0};
const ClipboardClearing kOnlyAtQuit{1, 0, 2.0};
const ClipboardClearing kOff{0, 1, 2.0};
// No value is set, which differs from kOff: a secret copy is still cleared at quit, while plain
// text stays.
const ClipboardClearing kAbsent{};

} // namespace

TEST(ClipboardGuard, Timelines) {
    // The delay runs from the latest copy or take-up: a copy at 90 s is due at 210 s, so it
    // survives the tick at 121 and goes at 211. Foreign text first seen by an active tick at 50 s
    // is due at 170 s. The timer may therefore clear another application's text, but quit and lock
    // clear only text equal to the guard's own copy.
    const Timeline timelines[] = {
        {"cleared 120 s after the copy",
         kAfterTwoMinutes,
         {{Step::Copy, 0, "ann", "ann"},
          {Step::Tick, 1, "", "ann"},
          {Step::Tick, 119, "", "ann"},
          {Step::Tick, 121, "", ""}}},
        {"a second copy 90 s later restarts the delay",
         kAfterTwoMinutes,
         {{Step::Copy, 0, "ann", "ann"},
          {Step::Copy, 90, "pw", "pw"},
          {Step::Tick, 121, "", "pw"},
          {Step::Tick, 211, "", ""}}},
        {"armed by the copy although the application is left before the tick",
         kAfterTwoMinutes,
         {{Step::CopySecret, 0, "pw", "pw"}, {Step::TickInactive, 1, "", "pw"}, {Step::TickInactive, 121, "", ""}}},
        {"another application's text while inactive is left alone",
         kAfterTwoMinutes,
         {{Step::CopySecret, 0, "pw", "pw"},
          {Step::Other, 10, "theirs", "theirs"},
          {Step::TickInactive, 11, "", "theirs"},
          {Step::TickInactive, 200, "", "theirs"},
          {Step::Quit, 300, "", "theirs"}}},
        {"another application's text taken up once active again",
         kAfterTwoMinutes,
         {{Step::Other, 0, "theirs", "theirs"},
          {Step::TickInactive, 1, "", "theirs"},
          {Step::Tick, 50, "", "theirs"},
          {Step::Tick, 171, "", ""}}},
        {"type other than 1: no timer, cleared at quit",
         kOnlyAtQuit,
         {{Step::Copy, 0, "ann", "ann"}, {Step::Tick, 500, "", "ann"}, {Step::Quit, 501, "", ""}}},
        {"switched off: kept at quit",
         kOff,
         {{Step::CopySecret, 0, "pw", "pw"}, {Step::Tick, 500, "", "pw"}, {Step::Quit, 501, "", "pw"}}},
        {"settings absent: a secret still goes at quit",
         kAbsent,
         {{Step::CopySecret, 0, "pw", "pw"}, {Step::Tick, 500, "", "pw"}, {Step::Quit, 501, "", ""}}},
        {"settings absent: plain text stays at quit",
         kAbsent,
         {{Step::Copy, 0, "ann", "ann"}, {Step::Quit, 1, "", "ann"}}},
        {"another application's text taken up while active stays at quit",
         kOnlyAtQuit,
         {{Step::CopySecret, 0, "pw", "pw"},
          {Step::Other, 10, "theirs", "theirs"},
          {Step::Tick, 11, "", "theirs"},
          {Step::Quit, 12, "", "theirs"}}},
        {"another application copying our very text: the text is what counts",
         kOnlyAtQuit,
         {{Step::Copy, 0, "ann", "ann"}, {Step::Other, 1, "ann", "ann"}, {Step::Tick, 2, "", "ann"},
          {Step::Quit, 3, "", ""}}},
        {"a lock or a user switch clears our copy even with clearing off",
         kOff,
         {{Step::CopySecret, 0, "pw", "pw"}, {Step::LockOrSwitch, 1, "", ""}, {Step::Quit, 2, "", ""}}},
        {"a lock or a user switch leaves another application's text",
         kAfterTwoMinutes,
         {{Step::CopySecret, 0, "pw", "pw"},
          {Step::Other, 1, "theirs", "theirs"},
          {Step::Tick, 2, "", "theirs"},
          {Step::LockOrSwitch, 3, "", "theirs"}}},
        {"the Clear command clears and disarms",
         kAfterTwoMinutes,
         {{Step::Copy, 0, "ann", "ann"}, {Step::Clear, 5, "", ""}, {Step::Copy, 6, "b", "b"}, {Step::Tick, 7, "", "b"}}},
    };
    for (const Timeline& t : timelines) {
        SCOPED_TRACE(t.label);
        FakePasteboard board;
        qint64 now = 0;
        // The guard gets its settings and time through callbacks, so changing now moves its clock
        // without any real waiting. board and now are declared first because they must outlive the
        // guard that uses them.
        ClipboardGuard guard(board, [&] { return t.settings; }, [&] { return now; });
        guard.applicationDidFinishLaunching();
        for (const Step& s : t.steps) {
            SCOPED_TRACE(s.atSeconds);
            // The clock is in milliseconds and is set before the step runs, so a copy made in this
            // step counts its delay from this moment.
            now = s.atSeconds * 1000;
            switch (s.kind) {
            case Step::Copy:
            case Step::CopySecret:
                guard.copy(s.text, s.kind == Step::CopySecret);
                // The secret mark has to reach the clipboard itself with the text, and a later
                // plain copy has to reset it.
                EXPECT_EQ(board.secret, s.kind == Step::CopySecret);
                break;
            case Step::Other:
                board.otherApplicationCopies(s.text);
                break;
            case Step::Tick:
                guard.checkClipBoard(true);
                break;
            case Step::TickInactive:
                guard.checkClipBoard(false);
                break;
            case Step::Quit:
                guard.applicationWillTerminate();
                break;
            case Step::Clear:
                guard.clearClipBoard();
                break;
            case Step::LockOrSwitch:
                // Unlike the Clear command, this depends on whose text is on the board, and it
                // works even when the settings switch clearing off.
                guard.clearOwnCopy();
                break;
            }
            EXPECT_EQ(board.text.value_or("<none>"), s.expectedText);
        }
    }
}

TEST(ClipboardGuard, ClearCommandOfferedOnlyForTheLastTakenChange) {
    FakePasteboard board;
    qint64 now = 0;
    ClipboardGuard guard(board, [] { return kAfterTwoMinutes; }, [&] { return now; });
    guard.applicationDidFinishLaunching();
    EXPECT_FALSE(guard.canClear()); // the content at launch is a change not yet taken
    // An active check takes up the content found at launch, and from then on the command is
    // offered for it.
    guard.checkClipBoard(true);
    EXPECT_TRUE(guard.canClear());
    // The guard's own copy counts as taken at once, with no check in between.
    guard.copy("ann", false);
    EXPECT_TRUE(guard.canClear());
    board.otherApplicationCopies("theirs");
    // The foreign write raised the change count past the last one taken, so the command is
    // withdrawn before any check runs.
    EXPECT_FALSE(guard.canClear());

    // An empty clipboard text is no change of interest: nothing is armed.
    board.otherApplicationCopies("");
    // The copy of "ann" had set a deadline under these settings. Finding the board empty must
    // leave none behind, or the timer would later act on text it was not set for.
    guard.checkClipBoard(true);
    EXPECT_FALSE(guard.clearingDeadline().has_value());
}
