#pragma once
// The steps of setting an unlock pattern: give the old password (typed or
// drawn), draw the new pattern, draw it again; then store it or hand it to the
// first-password panel. Plain logic; the window shows what it says.
#include <QString>

#include <functional>
#include <optional>

namespace kv {

class PatternSetServices {
public:
    virtual ~PatternSetServices() = default;
    virtual bool userHasPassword() = 0;
    virtual bool validateOldPassword(const QString& password) = 0;
    // The new-password rule, outside the first run.
    virtual bool isValidPassword(const QString& password) = 0;
    virtual bool databaseUpdatedIsSet() = 0;
    // Fills the first-password panel and presses its OK; false when that panel
    // refused or could not store it (it has told the user and stays open).
    virtual bool handToStartupPanel(const QString& newPattern, const QString& confirmPattern) = 0;
    // Stores the current user's password (empty removes it); false when it failed.
    virtual bool storePassword(const QString& password) = 0;
    virtual void setDatabaseUpdated() = 0;
    virtual void orderOutPasswordPanel() = 0;
    virtual void markPatternUser() = 0;
    // Asks before an empty pattern removes an existing password.
    virtual bool confirmPasswordRemoval() = 0;
    // Whether the current password was set as a pattern.
    virtual bool userPasswordIsPattern() { return false; }
    // Asks before a pattern replaces a typed password, with the warning given.
    virtual bool confirmPatternReplacesTyped(const QString& warning) {
        (void)warning;
        return true;
    }
    virtual void alert(const QString& messageKey) = 0;
};

// How much weaker a pattern is than the typed password it replaces, in words.
QString patternWeaknessWarning(const QString& pattern, const QString& typedPassword);

class PatternSetFlow {
public:
    enum Step { OldPassword = 1, Draw = 2, Confirm = 3 };
    enum class Outcome { Running, Stored, Cancelled };

    PatternSetFlow(PatternSetServices& services, bool isStartUp, std::function<void()> resetGrid = {});
    void setStartUp(bool isStartUp) { mIsStartUp = isStartUp; }
    ~PatternSetFlow();

    // The window was opened.
    void start();
    // A pattern was drawn (recorded, not yet used).
    void patternDrawn(const QString& pattern) { mCurrentPatternString = pattern; }
    // Continue, with the typed old password (may be empty).
    void pressContinue(const QString& typedOldPassword = {});
    void pressRetry();
    void pressCancel();
    // Forgets every password held (the window closes).
    void clearSecrets();

    Step step() const { return mStep; }
    Outcome outcome() const { return mOutcome; }
    QString statusKey() const { return mStatusKey; }
    QString buttonKey() const { return mButtonKey; }
    bool showsOldPasswordField(bool userPasswordIsPattern) const;

    const QString& currentPattern() const { return mCurrentPatternString; }
    const std::optional<QString>& oldPassword() const { return mOldPasswordString; }
    const QString& newPattern() const { return mNewPasswordString; }
    const QString& confirmPattern() const { return mConfirmPatternString; }

private:
    void backToOldPassword();
    QString oldPasswordStatus() const;
    void setPassword();
    void dismissModalWindow();
    void resetGrid();

    PatternSetServices& mServices;
    bool mIsStartUp;
    std::function<void()> mResetGrid;
    Step mStep = OldPassword;
    Outcome mOutcome = Outcome::Running;
    QString mStatusKey;
    QString mButtonKey = QStringLiteral("Continue");
    QString mCurrentPatternString;
    std::optional<QString> mOldPasswordString;
    QString mNewPasswordString;
    QString mConfirmPatternString;
};

// Overwrites a string's characters before it is let go.
void wipeString(QString& text);

} // namespace kv
