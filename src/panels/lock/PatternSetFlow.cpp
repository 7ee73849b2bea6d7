/*
 * Leads the user through replacing the current password with a drawn pattern. A drawing waits in
 * mCurrentPatternString until Continue is pressed, and the current step decides whether it becomes
 * the old password, the new pattern or the confirmation. The confirming press leads to
 * setPassword, which checks everything again before it stores the result or hands it to the
 * first-password panel. start() picks the first step, so it comes before any press.
 */
#include "panels/lock/PatternSetFlow.h"

#include "core/SecureRandom.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace kv {

namespace {
constexpr char kOldIncorrect[] = "Your old password is incorrect.";
constexpr char kNoMatch[] = "Your new password doesn't match the confirm password.";
constexpr char kRule[] = "Password must be atleast 2 characters and have atleast 2 unique characters.";
constexpr char kCouldNotStore[] = "The password could not be stored.";
} // namespace

void wipeString(QString& text) {
    // data() gives this string its own buffer first; a copy still shared
    // elsewhere is its holder's to wipe.
    if (!text.isEmpty())
        SecureZero(text.data(), static_cast<std::size_t>(text.size()) * sizeof(QChar));
    // The overwrite has to come first: after clear() the old characters can no longer be reached
    // through this string.
    text.clear();
}

QString patternWeaknessWarning(const QString& pattern, const QString& typedPassword) {
    // Patterns of n dots: 9 x 8 x ... (n factors), each dot used once.
    double patterns = 1;
    // Four dots give 9 * 8 * 7 * 6 = 3024. This is an upper bound, since PatternTracker joins
    // neighbouring dots only. Stopping at nine keeps a zero factor out of the product.
    for (int i = 0; i < pattern.size() && i < 9; ++i)
        patterns *= 9 - i;
    // The typed password: its length over the character classes it uses.
    bool lower = false, upper = false, digit = false, other = false;
    for (const QChar c : typedPassword) {
        lower = lower || c.isLower();
        upper = upper || c.isUpper();
        digit = digit || c.isDigit();
        other = other || !c.isLetterOrNumber();
    }
    // "abc12" uses lower case and digits, so the pool is 36 and the count 36^5 = 60466176.
    // Caseless letters set no flag; the floor of 1 below then keeps the count at 1 instead of 0.
    const int pool = (lower ? 26 : 0) + (upper ? 26 : 0) + (digit ? 10 : 0) + (other ? 32 : 0);
    const double typed = std::pow(std::max(pool, 1), typedPassword.size());
    const QLocale locale;
    const auto amount = [&locale](double n) {
        // Large counts are cut to a power of ten, which also keeps the cast to qlonglong in range:
        // 36^10 is shown as 10^15.
        return n < 1e12 ? locale.toString(static_cast<qlonglong>(n))
                        : QStringLiteral("10^%1").arg(static_cast<int>(std::floor(std::log10(n))));
    };
    QString text = QStringLiteral(
                       "The pattern will replace your typed password. A pattern of %1 dots is one of at most %2 "
                       "patterns of its length; your typed password is one of about %3.")
                       .arg(pattern.size())
                       .arg(amount(patterns), amount(typed));
    // The ratio loses its fraction: "1234" gives 10000 / 3024, shown as 3.
    if (typed > patterns)
        text += QStringLiteral(" The pattern is about %1 times easier to guess.").arg(amount(typed / patterns));
    return text + QStringLiteral("\n\nReplace the typed password with this pattern?");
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
    // Without a stored password there is nothing to check, so the flow begins at the drawing.
    if (!mServices.userHasPassword()) {
        mStatusKey = QStringLiteral("Draw an unlock pattern");
        mStep = Draw;
    } else {
        mStatusKey = oldPasswordStatus();
        mStep = OldPassword;
    }
}

QString PatternSetFlow::oldPasswordStatus() const {
    // Asks for what the check really takes: the pattern drawn, or the password typed.
    return mServices.userPasswordIsPattern() ? QStringLiteral("Draw your current pattern, then click Continue")
                                             : QStringLiteral("Type your current password, then click Continue");
}

bool PatternSetFlow::showsOldPasswordField(bool userPasswordIsPattern) const {
    return mServices.userHasPassword() && !userPasswordIsPattern;
}

void PatternSetFlow::backToOldPassword() {
    mStatusKey = oldPasswordStatus();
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
        // Typed text of two or more characters wins over a drawing. A single typed character is
        // ignored, which leaves the drawing, or nothing at all.
        if (typedOldPassword.size() > 1)
            old = typedOldPassword;
        mOldPasswordString = old;
        // The string just assigned may share this buffer. wipeString detaches before it
        // overwrites, so mOldPasswordString keeps its characters.
        wipeString(mCurrentPatternString);
        if (!mServices.userHasPassword() ||
            (mOldPasswordString && mServices.validateOldPassword(*mOldPasswordString))) {
            resetGrid();
            mButtonKey = QStringLiteral("Continue");
            mStatusKey = QStringLiteral("Draw an unlock pattern");
            mStep = Draw;
        } else {
            mServices.alert(kOldIncorrect);
            backToOldPassword();
            // The refused entry is dropped, so a later attempt is judged on new input alone.
            if (mOldPasswordString)
                wipeString(*mOldPasswordString);
            mOldPasswordString.reset();
        }
        break;
    }
    case Draw:
        resetGrid();
        mButtonKey = QStringLiteral("Confirm");
        mStatusKey = QStringLiteral("Draw the pattern again to confirm");
        // An empty drawing is let through here, because drawing nothing twice is how a password is
        // removed.
        mNewPasswordString = mCurrentPatternString;
        wipeString(mCurrentPatternString);
        mStep = Confirm;
        break;
    case Confirm:
        mConfirmPatternString = mCurrentPatternString;
        wipeString(mCurrentPatternString);
        // Set before setPassword() runs, so that a step chosen there, Draw or Confirm, is the one
        // that stands.
        mStep = OldPassword;
        // In the first run an empty confirmation stops here and so never reaches the removal
        // branch of setPassword().
        if (mIsStartUp && mConfirmPatternString.isEmpty()) {
            mServices.alert(kRule);
            return;
        }
        setPassword();
        break;
    }
}

void PatternSetFlow::setPassword() {
    const bool hasPassword = mServices.userHasPassword();
    // Checked again right before storing. If the flow began without a password and one has been
    // set since, mOldPasswordString is empty and the change is refused.
    if (hasPassword && (!mOldPasswordString || !mServices.validateOldPassword(*mOldPasswordString))) {
        mServices.alert(kOldIncorrect);
        backToOldPassword();
        return;
    }
    // Both drawings must be empty to mean removal. If only one is, the comparison further down
    // reports a mismatch.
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
    // mNewPasswordString is kept, so after "1235" and then "1236" the user repeats only the
    // confirmation.
    if (mNewPasswordString != mConfirmPatternString) {
        mServices.alert(kNoMatch);
        resetGrid();
        mButtonKey = QStringLiteral("Confirm");
        mStep = Confirm;
        return;
    }
    if (!mServices.isValidPassword(mNewPasswordString)) {
        mServices.alert(kRule);
        return;
    }
    // Asked only when a typed password gives way to a pattern, and only after the two drawings
    // have matched and passed the rule.
    if (hasPassword && !mServices.userPasswordIsPattern() && mOldPasswordString &&
        !mServices.confirmPatternReplacesTyped(patternWeaknessWarning(mNewPasswordString, *mOldPasswordString))) {
        // Kept as it was; the user may draw another pattern or cancel.
        wipeString(mNewPasswordString);
        wipeString(mConfirmPatternString);
        resetGrid();
        mButtonKey = QStringLiteral("Continue");
        mStatusKey = QStringLiteral("Draw an unlock pattern");
        mStep = Draw;
        return;
    }
    // While the database is not marked as updated, the first-password panel does the storing. It
    // receives both drawings and reports its own errors, so a false result returns without an
    // alert.
    if (!mServices.databaseUpdatedIsSet()) {
        if (!mServices.handToStartupPanel(mNewPasswordString, mConfirmPatternString))
            return;
    } else if (!mServices.storePassword(mNewPasswordString)) {
        mServices.alert(kCouldNotStore);
        return;
    }
    dismissModalWindow();
}

// Reached only after the password was stored, removed or taken by the first-password panel. The
// strings are wiped last.
void PatternSetFlow::dismissModalWindow() {
    mOutcome = Outcome::Stored;
    mServices.setDatabaseUpdated();
    mServices.orderOutPasswordPanel();
    mServices.markPatternUser();
    clearSecrets();
}

// What is forgotten depends on the step. At Confirm the new pattern survives and only its
// repetition is drawn again; at Draw the new pattern goes, and at OldPassword the old password
// goes too.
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

// May be called repeatedly, as wiping an empty string only clears it. Resetting the optional makes
// oldPassword() report none instead of an empty text.
void PatternSetFlow::clearSecrets() {
    wipeString(mCurrentPatternString);
    if (mOldPasswordString)
        wipeString(*mOldPasswordString);
    mOldPasswordString.reset();
    wipeString(mNewPasswordString);
    wipeString(mConfirmPatternString);
}

} // namespace kv
