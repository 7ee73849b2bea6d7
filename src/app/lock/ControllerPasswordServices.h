#pragma once
// What the lock panel, the password panels, the set-pattern window and
// auto-lock ask of the application: the service's users, passwords, hints and
// attempts, the preferences, alerts, the event log and the controller.
#include "panels/lock/AutoLock.h"
#include "panels/lock/LockSession.h"
#include "panels/lock/MasterPasswordRules.h"
#include "panels/lock/PatternSetFlow.h"

#include <optional>

namespace kv {

class KevrolinDataBaseWrapper;
class MVController;
class MVUserDefaults;

class ControllerPasswordServices : public LockServices,
                                   public MasterPasswordServices,
                                   public PatternSetServices,
                                   public AutoLockHost {
public:
    ControllerPasswordServices(MVController& controller, KevrolinDataBaseWrapper& service,
                               MVUserDefaults& defaults);

    // The record file the password panels choose a password for while none is
    // open: the current user's, or one not made yet. A missing file is made
    // under the chosen password when it is stored (never before); the password
    // for a restored file is only kept, for the restore to write the file under it.
    enum class PasswordFor { OpenRecordFile, MissingRecordFile, RestoredRecordFile };
    void setPasswordFor(PasswordFor target);
    // What was chosen for a restored file: the password (empty: none) and the
    // hint to store with it (none: the stored hint goes; empty: it stays).
    struct ChosenPassword {
        QString password;
        std::optional<QVariantMap> hint;
    };
    std::optional<ChosenPassword> takeChosenPassword();

    // LockServices
    void setCurrentUser(const QString& user) override;
    bool isPasswordEnabled(const QString& user) override;
    bool validatePassword(const QString& user, const QString& password) override;
    int failureCount(const QString& user) override;
    void setFailureCount(int count, const QString& user) override;
    bool passwordTypePattern(const QString& user) override;
    void setPasswordTypePattern(bool pattern, const QString& user) override;
    std::optional<int> hintQuestionNumber(const QString& user) override;
    bool validateHintAnswer(const QString& user, const QString& answer, int question) override;
    QString hintUsingAnswer(const QString& user, const QString& answer) override;
    QString builtInHintAnswer() override;
    std::optional<QString> recordFilePath(const QString& user) override;
    void setInstallSampleRecords(bool install) override;
    void savePasswordForSync(const QString& password) override;
    void setMPassword(const std::optional<QString>& password) override;
    bool playSoundOnLockAndUnlock() override;
    void playLockSound() override;
    void logEvent(const QString& event, const QString& description) override;
    void alert(const QString& title, const QString& message) override;
    bool removeFile(const QString& path) override;

    // MasterPasswordServices
    bool currentUserHasPassword() override;
    bool validateCurrentPassword(const QString& password) override;
    int setPassword(const QString& password, const QString& hint, bool isStartUp) override;
    int setPasswordWithHintDictionary(const QString& password, const QVariantMap& hint) override;
    void setPasswordTypePattern(bool pattern) override;
    int importSampleRecords() override;
    void setDatabaseUpdated() override;
    void logEvent(const QString& event) override;
    // Both the panels' messages and the pattern window's keys: English texts, looked up here.
    void alert(const QString& message) override;
    std::optional<int> currentHintQuestion() override;
    QString currentHintWithoutQuestion() override;

    // PatternSetServices
    bool userHasPassword() override { return currentUserHasPassword(); }
    bool validateOldPassword(const QString& password) override { return validateCurrentPassword(password); }
    bool isValidPassword(const QString& password) override;
    bool databaseUpdatedIsSet() override;
    bool handToStartupPanel(const QString& newPattern, const QString& confirmPattern) override;
    bool storePassword(const QString& password) override;
    void orderOutPasswordPanel() override;
    void markPatternUser() override;
    bool confirmPasswordRemoval() override;
    bool userPasswordIsPattern() override;
    bool confirmPatternReplacesTyped(const QString& warning) override;

    // AutoLockHost
    bool autoLockApplies() override;
    int lockTimeMinutes() override;
    bool recordEditorVisible() override;
    void closeRecordEditor() override;
    void displayLockPanel() override;

private:
    QString currentUser();
    // What storing `password` means while no record file is open: nothing
    // (the service stores it), the chosen password kept (0), or the missing
    // file made under it, with its error when that failed.
    std::optional<int> storeForRecordFileToCome(const QString& password,
                                                const std::optional<QVariantMap>& hint);

    PasswordFor mPasswordFor = PasswordFor::OpenRecordFile;
    std::optional<ChosenPassword> mChosen;
    // Why the missing record file could not be made, added to the panel's alert that follows.
    QString mStoreFailure;

    MVController& mController;
    KevrolinDataBaseWrapper& mService;
    MVUserDefaults& mDefaults;
};

} // namespace kv
