#include "panels/lock/LockSession.h"

#include "panels/LockFakes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kv;
using kv::test::FakeLockServices;

namespace {
void touch(const QString& path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
}
} // namespace

TEST(LockSession, AttemptSequenceRemovesOnlyTheRecordFileAtTheTenth) {
    QTemporaryDir dir;
    const QString record = dir.filePath("KevrolinDataBase.kvd");
    touch(record);
    QDir(dir.path()).mkpath("Files");
    touch(dir.filePath("Files/0001.kva"));
    touch(dir.filePath("Backup 0.kvx"));
    touch(dir.filePath("other.kvd"));

    FakeLockServices s;
    s.recordFiles["anna"] = record;
    LockSession session(s);
    ASSERT_TRUE(session.begin("anna"));
    EXPECT_TRUE(session.locked());

    const QString fiveLeft = "Kevrolin: Only 5 attempts left !!!";
    for (int failure = 1; failure <= 10; ++failure) {
        s.alerts.clear();
        session.ok("wrong", false);
        EXPECT_EQ(s.failures["anna"], failure == 10 ? 0 : failure) << failure;
        EXPECT_EQ(session.attemptsLineVisible(), failure >= 5) << failure;
        if (failure >= 5)
            EXPECT_EQ(session.attemptsLine(), QString("%1 attempts left").arg(10 - failure));
        EXPECT_EQ(s.alerts.front(), "Kevrolin: That is not the correct password.");
        EXPECT_EQ(std::count(s.alerts.begin(), s.alerts.end(), fiveLeft), failure == 5 ? 1 : 0) << failure;
        EXPECT_EQ(QFile::exists(record), failure < 10) << failure;
        EXPECT_EQ(session.okEnabled(), failure < 10);
    }
    EXPECT_TRUE(
        s.alerts.back().startsWith("Kevrolin: Since you have entered an incorrect password 10 times"));
    EXPECT_TRUE(session.patternDisabled());
    EXPECT_EQ(session.attemptsLine(), "0 attempts left");
    // Only the record file went.
    EXPECT_TRUE(QFile::exists(dir.filePath("Files/0001.kva")));
    EXPECT_TRUE(QFile::exists(dir.filePath("Backup 0.kvx")));
    EXPECT_TRUE(QFile::exists(dir.filePath("other.kvd")));
    EXPECT_EQ(s.events.size(), 10u);
    // OK stays dead: even the right password no longer unlocks this panel.
    session.ok("secret", false);
    EXPECT_EQ(session.end(), LockSession::End::Running);
}

TEST(LockSession, CountsCarryOverAndARightPasswordResetsThem) {
    FakeLockServices s;
    s.failures["anna"] = 3; // three failures before the last quit
    s.sound = true;
    LockSession session(s);
    ASSERT_TRUE(session.begin("anna"));
    EXPECT_FALSE(session.attemptsLineVisible());
    session.ok("x", false);
    session.ok("y", false);
    EXPECT_EQ(std::count(s.alerts.begin(), s.alerts.end(), "Kevrolin: Only 5 attempts left !!!"), 1);
    session.ok("secret", true); // drawn
    EXPECT_EQ(session.end(), LockSession::End::Unlocked);
    EXPECT_EQ(s.failures["anna"], 0);
    EXPECT_EQ(s.masterPassword, QString("secret"));
    EXPECT_TRUE(s.patternUser["anna"]);
    EXPECT_EQ(s.soundsPlayed, 1);
    EXPECT_EQ(s.events.back(), "Login");

    // The next lock opens on the pattern tab; a typed password makes him a keyboard user.
    ASSERT_TRUE(session.begin("anna"));
    EXPECT_TRUE(session.opensOnPatternTab());
    session.ok("secret", false);
    EXPECT_FALSE(s.patternUser["anna"]);

    // A stored count above the limit shows 0 and is not written back.
    s.failures["anna"] = 12;
    ASSERT_TRUE(session.begin("anna"));
    EXPECT_EQ(session.attemptsLine(), "0 attempts left");
    EXPECT_EQ(s.failures["anna"], 12);
}

TEST(LockSession, UserWithoutPasswordClearsTheMasterPassword) {
    FakeLockServices s;
    LockSession session(s);
    // Straight to a user without a password.
    EXPECT_FALSE(session.begin("ben"));
    EXPECT_EQ(s.current, "ben");
    EXPECT_TRUE(s.sampleRecords);
    EXPECT_FALSE(s.masterPassword);
    // Chosen in the popup, then an empty OK.
    s.masterPassword = QString("held");
    ASSERT_TRUE(session.begin("anna"));
    s.failures["ben"] = 7;
    session.popupUserChange("ben");
    EXPECT_FALSE(session.attemptsLineVisible()); // no password: no line whatever the count
    session.ok("", false);
    EXPECT_EQ(session.end(), LockSession::End::Unlocked);
    EXPECT_FALSE(s.masterPassword);
    s.failures["anna"] = 6;
    session.popupUserChange("anna");
    EXPECT_TRUE(session.attemptsLineVisible());
}

// A user without a password has nothing to guess: typed text never counts as
// an attempt, and his unprotected record file is never removed.
TEST(LockSession, NoAttemptsCountedForAUserWithoutPassword) {
    QTemporaryDir dir;
    const QString file = dir.filePath("ben.kvr");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    FakeLockServices s;
    s.recordFiles["ben"] = file;
    LockSession session(s);
    ASSERT_TRUE(session.begin("anna"));
    session.popupUserChange("ben");
    for (int i = 0; i < 10; ++i) {
        session.ok(QStringLiteral("guess %1").arg(i), false);
        EXPECT_EQ(session.end(), LockSession::End::Unlocked);
    }
    EXPECT_TRUE(QFile::exists(file));
    EXPECT_EQ(s.failures.value("ben"), 0);
    EXPECT_TRUE(s.alerts.empty());
    EXPECT_TRUE(s.events.empty());
    EXPECT_FALSE(s.masterPassword);
    EXPECT_TRUE(session.okEnabled());
}

TEST(LockSession, HintFlow) {
    FakeLockServices s;
    LockSession session(s);
    ASSERT_TRUE(session.begin("anna"));
    EXPECT_FALSE(session.hint());
    EXPECT_EQ(s.alerts.back(), "The Hint: You have not set any hint.");

    s.hintQuestion = 9999; // a hint without question is shown at once, as typed
    EXPECT_FALSE(session.hint());
    EXPECT_EQ(s.alerts.back(), "The Hint: 100% my dog");

    s.hintQuestion = 3;
    const auto question = session.hint();
    ASSERT_TRUE(question);
    EXPECT_EQ(*question, "3");
    session.hintAnswer("cat");
    EXPECT_EQ(s.alerts.back(), "Kevrolin: Hint Challenge Answer is incorrect.");
    EXPECT_EQ(s.events.back(), "Failed Hint Question Answer");
    session.hintAnswer("rex"); // one answer per press of Hint
    EXPECT_EQ(s.alerts.back(), "Kevrolin: Hint Challenge Answer is incorrect.");
    ASSERT_TRUE(session.hint());
    session.hintAnswer("rex");
    EXPECT_EQ(s.alerts.back(), "The Hint: 100% my dog");
}
