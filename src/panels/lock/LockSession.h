#pragma once
// The decisions of the unlock panel: who is being unlocked, wrong-password
// counting (the attempts line from the fifth failure in a row, the record
// file removed at the tenth), the master password on success, the hint flow.
// The panel window only shows what this says.
#include <QString>
#include <QStringList>

#include <optional>

namespace kv {

class LockServices {
public:
    virtual ~LockServices() = default;
    // Service.
    virtual void setCurrentUser(const QString& user) = 0;
    virtual bool isPasswordEnabled(const QString& user) = 0;
    virtual bool validatePassword(const QString& user, const QString& password) = 0;
    virtual int failureCount(const QString& user) = 0;
    virtual void setFailureCount(int count, const QString& user) = 0;
    virtual bool passwordTypePattern(const QString& user) = 0;
    virtual void setPasswordTypePattern(bool pattern, const QString& user) = 0;
    virtual std::optional<int> hintQuestionNumber(const QString& user) = 0;
    virtual bool validateHintAnswer(const QString& user, const QString& answer, int question) = 0;
    virtual QString hintUsingAnswer(const QString& user, const QString& answer) = 0;
    virtual QString builtInHintAnswer() = 0;
    // The user's record file, when the service can name it.
    virtual std::optional<QString> recordFilePath(const QString& user) = 0;
    virtual void setInstallSampleRecords(bool install) = 0;
    virtual void savePasswordForSync(const QString& password) = 0;
    // Application.
    virtual void setMPassword(const std::optional<QString>& password) = 0;
    virtual bool playSoundOnLockAndUnlock() = 0;
    virtual void playLockSound() = 0;
    virtual void logEvent(const QString& event, const QString& description = {}) = 0;
    // An alert with a title and a message, both shown as plain text.
    virtual void alert(const QString& title, const QString& message) = 0;
    virtual bool removeFile(const QString& path) = 0;
};

class LockSession {
public:
    static constexpr int kWipeLimit = 10;
    static constexpr int kAttemptsLineFrom = 5;
    static constexpr int kHintWithoutQuestion = 9999;

    enum class End { Running, Unlocked, Quit };

    explicit LockSession(LockServices& services) : mServices(services) {}

    // Opens the panel for `user`. False: the user has no password, he is
    // made current and nothing is shown (the panel counts as passed).
    bool begin(const QString& user);
    // OK with the typed (or drawn) text.
    void ok(const QString& text, bool fromPattern);
    void quit() { mEnd = End::Quit; }
    void popupUserChange(const QString& user);
    // Hint: the question key to ask, or nothing (an alert was shown).
    std::optional<QString> hint();
    // The answer to the question asked.
    void hintAnswer(const QString& answer);

    const QString& user() const { return mUser; }
    int attempts() const { return mNumberOfAttempts; }
    bool attemptsLineVisible() const { return mAttemptsLineVisible; }
    QString attemptsLine() const;
    bool okEnabled() const { return mOkEnabled; }
    bool patternDisabled() const { return mPatternDisabled; }
    bool opensOnPatternTab() const { return mPatternTab; }
    End end() const { return mEnd; }
    // Set while a panel is up.
    bool locked() const { return mLocked; }
    void setLocked(bool locked) { mLocked = locked; }

private:
    void showAttemptsLine(bool clampToLimit);

    LockServices& mServices;
    QString mUser;
    int mNumberOfAttempts = 0;
    bool mAttemptsLineVisible = false;
    bool mOkEnabled = true;
    bool mPatternDisabled = false;
    bool mPatternTab = false;
    bool mLocked = false;
    std::optional<int> mAskedQuestion;
    End mEnd = End::Running;
};

} // namespace kv
