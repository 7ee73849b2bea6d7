/*
 * Drives the setting of a pattern password as a small state machine: prove the old password, draw
 * a new pattern, draw it again. start() picks the first step and each pressContinue() takes the
 * pattern drawn so far, keeps it for its step and moves on; the confirm step ends in
 * setPassword(), which checks everything and stores through mServices. The flow finishes in
 * dismissModalWindow() or pressCancel(), and both wipe the kept strings, as the destructor does.
 */
#include "panels/PatternSetFlow.h"

#include "core/SecureRandom.h"

namespace kv {

namespace {
constexpr char kOldIncorrect[] = "Your old password is incorrect.";
constexpr char kNoMatch[] = "Your new password doesn't match the confirm password.";
constexpr char kRule[] = "Password must be atleast 2 characters and have atleast 2 unique characters.";
constexpr char kCouldNotStore[] = "The password could not be stored.";
} // namespace

// The length is converted to bytes because a QChar takes two: a pattern of 6 characters zeroes 12
// bytes.
void wipeString(QString& text) {
    // data() gives this string its own buffer first; a copy still shared
    // elsewhere is its holder's to wipe.
    if (!text.isEmpty())
        SecureZero(text.data(), static_cast<std::size_t>(text.size()) * sizeof(QChar));
    text.clear();
}

PatternSetFlow::PatternSetFlow(PatternSetServices& services, bool isStartUp, std::function<void()> resetGrid)
    : mServices(services), mIsStartUp(isStartUp), mResetGrid(std::move(resetGrid)) {}

PatternSetFlow::~PatternSetFlow() {
    clearSecrets();
}

void PatternSetFlow::resetGrid() {
    if (mResetGrid)
        mResetGrid();
}

void PatternSetFlow::start() {
    mOutcome = Outcome::Running;
    mButtonKey = QStringLiteral("Continue");
    // With no user password there is nothing to prove, so the flow begins at the drawing step.
    if (!mServices.userHasPassword()) {
        mStatusKey = QStringLiteral("Draw an unlock pattern");
        mStep = Draw;
    } else {
        mStatusKey = QStringLiteral("Draw the old pattern and tap continue");
        mStep = OldPassword;
    }
}

// An old pattern is drawn on the grid, so the typed field is needed only for an existing password
// of another kind.
bool PatternSetFlow::showsOldPasswordField(bool userPasswordIsPattern) const {
    return mServices.userHasPassword() && !userPasswordIsPattern;
}

void PatternSetFlow::backToOldPassword() {
    mStatusKey = QStringLiteral("Draw an unlock pattern");
    resetGrid();
    mButtonKey = QStringLiteral("Continue");
    mStep = OldPassword;
}

void PatternSetFlow::pressContinue(const QString& typedOldPassword) {
    switch (mStep) {
    case OldPassword: {
        std::optional<QString> old;
        if (!mCurrentPatternString.isEmpty())
            old = mCurrentPatternString;
        // Typed text wins over a drawn pattern, but only from two characters on: with one typed
        // character a drawn pattern still counts as the old password. With neither, old stays
        // without a value.
        if (typedOldPassword.size() > 1)
            old = typedOldPassword;
        mOldPasswordString = old;
        wipeString(mCurrentPatternString);
        // Without a user password this step passes whatever was entered. With one, a missing entry
        // fails before validateOldPassword() is asked.
        if (!mServices.userHasPassword() ||
            (mOldPasswordString && mServices.validateOldPassword(*mOldPasswordString))) {
            resetGrid();
            mButtonKey = QStringLiteral("Continue");
            mStatusKey = QStringLiteral("Draw an unlock pattern");
            mStep = Draw;
        } else {
            mServices.alert(kOldIncorrect);
            backToOldPassword();
            if (mOldPasswordString)
                wipeString(*mOldPasswordString);
            mOldPasswordString.reset();
        }
        break;
    }
    // An empty drawing is let through here; whether two empty drawings mean removal is decided in
    // setPassword().
    case Draw:
        resetGrid();
        mButtonKey = QStringLiteral("Confirm");
        mStatusKey = QStringLiteral("Draw the pattern again to confirm");
        // The two strings share a buffer after this assignment. wipeString() detaches
        // mCurrentPatternString before zeroing it, so the copy in mNewPasswordString keeps its
        // characters.
        mNewPasswordString = mCurrentPatternString;
        wipeString(mCurrentPatternString);
        mStep = Confirm;
        break;
    case Confirm:
        mConfirmPatternString = mCurrentPatternString;
        wipeString(mCurrentPatternString);
        // Set before setPassword() runs, because that method replaces the step with Draw or
        // Confirm where the user continues from there.
        mStep = OldPassword;
        // At start-up an empty confirmation stops here, so the removal branch of setPassword(),
        // which needs both strings empty, cannot be reached.
        if (mIsStartUp && mConfirmPatternString.isEmpty()) {
            mServices.alert(kRule);
            return;
        }
        setPassword();
        break;
    }
}

// Storing comes last, after the old password, the removal question, the comparison and the rule.
// Each early return leaves mOutcome as it was, so the flow is not finished by a refusal.
void PatternSetFlow::setPassword() {
    const bool hasPassword = mServices.userHasPassword();
    if (hasPassword && (!mOldPasswordString || !mServices.validateOldPassword(*mOldPasswordString))) {
        mServices.alert(kOldIncorrect);
        backToOldPassword();
        return;
    }
    // Both must be empty: an empty first drawing with a non-empty confirmation goes on to the
    // mismatch alert instead.
    if (mNewPasswordString.isEmpty() && mConfirmPatternString.isEmpty()) {
        // Drawing nothing twice removes the password, but only when the user says so.
        if (hasPassword && !mServices.confirmPasswordRemoval()) {
            resetGrid();
            mButtonKey = QStringLiteral("Continue");
            mStatusKey = QStringLiteral("Draw an unlock pattern");
            mStep = Draw;
            return;
        }
        if (!mServices.storePassword(QString())) {
            mServices.alert(kCouldNotStore);
            return;
        }
        dismissModalWindow();
        return;
    }
    if (mNewPasswordString != mConfirmPatternString) {
        mServices.alert(kNoMatch);
        resetGrid();
        mButtonKey = QStringLiteral("Confirm");
        // mNewPasswordString is kept, so only the confirmation has to be drawn again.
        mStep = Confirm;
        return;
    }
    if (!mServices.isValidPassword(mNewPasswordString)) {
        mServices.alert(kRule);
        return;
    }
    // While the database is not marked as updated, the startup panel receives both strings in
    // place of a store here. If it declines, the flow stays open without an alert from this
    // method.
    if (!mServices.databaseUpdatedIsSet()) {
        if (!mServices.handToStartupPanel(mNewPasswordString, mConfirmPatternString))
            return;
    } else if (!mServices.storePassword(mNewPasswordString)) {
        mServices.alert(kCouldNotStore);
        return;
    }
    dismissModalWindow();
}

// Shared ending for a stored, a removed and a handed-over password, so Outcome::Stored covers all
// three. The secrets are wiped last.
void PatternSetFlow::dismissModalWindow() {
    mOutcome = Outcome::Stored;
    mServices.setDatabaseUpdated();
    mServices.orderOutPasswordPanel();
    mServices.markPatternUser();
    clearSecrets();
}

// Discards what the current step would replace. In the Confirm step the new pattern survives, so a
// retry there repeats only the confirmation.
void PatternSetFlow::pressRetry() {
    resetGrid();
    if (mStep == OldPassword) {
        wipeString(mNewPasswordString);
        if (mOldPasswordString)
            wipeString(*mOldPasswordString);
        mOldPasswordString.reset();
    } else if (mStep == Draw) {
        wipeString(mNewPasswordString);
    }
    wipeString(mConfirmPatternString);
}

void PatternSetFlow::pressCancel() {
    mOutcome = Outcome::Cancelled;
    clearSecrets();
}

// May run repeatedly, as it does when the destructor follows a finished flow: wipeString() skips
// empty strings.
void PatternSetFlow::clearSecrets() {
    wipeString(mCurrentPatternString);
    if (mOldPasswordString)
        wipeString(*mOldPasswordString);
    mOldPasswordString.reset();
    wipeString(mNewPasswordString);
    wipeString(mConfirmPatternString);
}

} // namespace kv
