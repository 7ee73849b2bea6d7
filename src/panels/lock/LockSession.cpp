/*
 * Decides how an unlock goes and leaves the outcome in members that the panel reads after a call.
 * begin() must come first: it sets the user and loads the stored failure count, which ok() then
 * raises or clears both in memory and in the services. hint() and hintAnswer() form a pair joined
 * by mAskedQuestion and leave the count alone.
 */
#include "panels/lock/LockSession.h"

#include "platform/Localization.h"

namespace kv {

namespace {
constexpr char kTitle[] = "Kevrolin";
constexpr char kHintTitle[] = "The Hint";
} // namespace

QString LockSession::attemptsLine() const {
    return QStringLiteral("%1 %2").arg(kWipeLimit - mNumberOfAttempts).arg(localized("attempts left"));
}

// Clamping keeps the line from going below zero when the panel opens: a stored count of 12 becomes
// 10 and shows 0 attempts left instead of -2.
void LockSession::showAttemptsLine(bool clampToLimit) {
    if (clampToLimit && mNumberOfAttempts > kWipeLimit - 1)
        mNumberOfAttempts = kWipeLimit; // in memory only
    mAttemptsLineVisible = true;
}

bool LockSession::begin(const QString& user) {
    mUser = user;
    mEnd = End::Running;
    mOkEnabled = true;
    mAskedQuestion.reset();
    if (!mServices.isPasswordEnabled(user)) {
        mServices.setInstallSampleRecords(true);
        mServices.setCurrentUser(user);
        // A user without a password holds no master password.
        mServices.setMPassword(std::nullopt);
        mEnd = End::Unlocked;
        return false;
    }
    mNumberOfAttempts = mServices.failureCount(user);
    mAttemptsLineVisible = false;
    mLocked = true;
    if (mNumberOfAttempts >= kAttemptsLineFrom)
        showAttemptsLine(true);
    mPatternTab = mServices.passwordTypePattern(user);
    return true;
}

void LockSession::ok(const QString& text, bool fromPattern) {
    if (!mOkEnabled)
        return;
    // Asked again here because popupUserChange() may have switched to a user other than the one
    // begin() checked.
    if (!mServices.isPasswordEnabled(mUser)) {
        // A user without a password has nothing to guess: whatever was typed,
        // no attempt is counted and his unprotected file is never removed.
        mServices.setMPassword(std::nullopt);
        mEnd = End::Unlocked;
        return;
    }
    if (mServices.validatePassword(mUser, text)) {
        mServices.savePasswordForSync(text);
        mServices.setMPassword(text);
        if (mServices.playSoundOnLockAndUnlock())
            mServices.playLockSound();
        mServices.logEvent(QStringLiteral("Login"), QStringLiteral("Login"));
        mNumberOfAttempts = 0;
        mServices.setFailureCount(0, mUser);
        mEnd = End::Unlocked;
    } else {
        mServices.logEvent(QStringLiteral("Failed login attempt"));
        mServices.alert(localized(kTitle), localized("That is not the correct password."));
        ++mNumberOfAttempts;
        // Stored at once, so closing and reopening the panel does not give attempts back: begin()
        // reads this count.
        mServices.setFailureCount(mNumberOfAttempts, mUser);
        if (mNumberOfAttempts >= kAttemptsLineFrom) {
            // The number in the alert is fixed text and holds because 10 - 5 is 5; changing either
            // constant means changing the text.
            if (mNumberOfAttempts == kAttemptsLineFrom)
                mServices.alert(localized(kTitle), localized("Only 5 attempts left !!!"));
            showAttemptsLine(false);
        }
        if (mNumberOfAttempts == kWipeLimit) {
            // From here ok() returns at once until begin() runs again. The stored count goes back
            // to 0 below while mNumberOfAttempts stays 10, so the line reads 0 attempts left.
            mOkEnabled = false;
            mServices.alert(localized(kTitle),
                            localized("Since you have entered an incorrect password 10 times, your data "
                                      "will now be deleted.\nQuit Kevrolin, and you can start the app "
                                      "again and start entering data from scratch."));
            mServices.setFailureCount(0, mUser);
            mPatternDisabled = true;
            // Only the record file goes; backups, attachments and settings stay.
            if (const auto path = mServices.recordFilePath(mUser))
                mServices.removeFile(*path);
        }
    }
    // Remembers how the last password was entered, right or wrong, so that begin() can choose the
    // tab to open on.
    mServices.setPasswordTypePattern(false, mUser);
    if (fromPattern)
        mServices.setPasswordTypePattern(true, mUser);
}

void LockSession::popupUserChange(const QString& user) {
    mUser = user;
    mNumberOfAttempts = mServices.failureCount(user);
    // The line stays hidden for a user without a password, even if 5 or more failures are stored.
    mAttemptsLineVisible = mNumberOfAttempts >= kAttemptsLineFrom && mServices.isPasswordEnabled(user);
}

std::optional<QString> LockSession::hint() {
    const std::optional<int> question = mServices.hintQuestionNumber(mUser);
    if (!question) {
        mServices.alert(localized(kHintTitle), localized("You have not set any hint."));
        return std::nullopt;
    }
    mServices.logEvent(QStringLiteral("Request Hint"));
    // This number needs no answer from the user: the hint is shown at once and the panel gets no
    // question to ask.
    if (*question == kHintWithoutQuestion) {
        mServices.alert(localized(kHintTitle),
                        mServices.hintUsingAnswer(mUser, mServices.builtInHintAnswer()));
        return std::nullopt;
    }
    mAskedQuestion = question;
    return QString::number(*question);
}

void LockSession::hintAnswer(const QString& answer) {
    if (!mAskedQuestion)
        return;
    // The answer is checked against the question the user chose when he set the hint.
    if (mServices.validateHintAnswer(mUser, answer, *mAskedQuestion)) {
        mServices.alert(localized(kHintTitle), mServices.hintUsingAnswer(mUser, answer));
    } else {
        mServices.logEvent(QStringLiteral("Failed Hint Question Answer"));
        mServices.alert(localized(kTitle), localized("Hint Challenge Answer is incorrect."));
    }
    // One answer per request, right or wrong: another try has to go through hint() again.
    mAskedQuestion.reset();
}

} // namespace kv
