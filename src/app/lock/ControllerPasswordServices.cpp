/*
 * Answers the questions of the lock panel, the password panels, the pattern window and auto-lock,
 * mostly by forwarding them to the service, the preferences or the controller. Its own state is
 * small: the target set by setPasswordFor, a password kept for a restored file, and the text of a
 * failed file creation. Each way of storing a password first goes through
 * storeForRecordFileToCome, which keeps the password, makes the missing file or leaves the work to
 * the service. For a restored file the order is setPasswordFor, run the panel, takeChosenPassword,
 * then setPasswordFor back to OpenRecordFile.
 */
#include "app/lock/ControllerPasswordServices.h"

#include "app/MVController.h"
#include "app/views/ViewsController.h"
#include "app/MVRunAlertPanel.h"
#include "app/records/RecordEditorControl.h"
#include "app/lock/LockController.h"
#include "app/records/RecordsController.h"
#include "panels/lock/PasswordStrength.h"
#include "platform/Localization.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "service/MVUserDefaults.h"
#include "service/SaveErrorText.h"

#include <QFile>

#include <utility>

namespace kv {

// Holds references, so the controller, the service and the preferences must outlive this object.
ControllerPasswordServices::ControllerPasswordServices(MVController& controller,
                                                       KevrolinDataBaseWrapper& service,
                                                       MVUserDefaults& defaults)
    : mController(controller), mService(service), mDefaults(defaults) {}

// Asked of the service on each call, so a change of user needs no update here.
QString ControllerPasswordServices::currentUser() {
    return mService.getDefaultUser();
}

// ---- LockServices ----

void ControllerPasswordServices::setCurrentUser(const QString& user) {
    // Making the current user current again would only read his file afresh.
    if (user != mService.getDefaultUser())
        mService.setCurrentUser(user);
}

bool ControllerPasswordServices::isPasswordEnabled(const QString& user) {
    return mService.isPasswordEnableForUser(user);
}

bool ControllerPasswordServices::validatePassword(const QString& user, const QString& password) {
    return mService.validatePasswordForUser(user, password);
}

// The number passes through unchanged here and in setFailureCount, so the panel and the service
// must count in the same sense.
int ControllerPasswordServices::failureCount(const QString& user) {
    return mService.numberofAttemptsLeft(user);
}

void ControllerPasswordServices::setFailureCount(int count, const QString& user) {
    mService.setNumberofAttemptsLeft(count, user);
}

bool ControllerPasswordServices::passwordTypePattern(const QString& user) {
    return mService.passwordTypePatternForUser(user);
}

void ControllerPasswordServices::setPasswordTypePattern(bool pattern, const QString& user) {
    mService.setPasswordTypePattern(pattern, user);
}

std::optional<int> ControllerPasswordServices::hintQuestionNumber(const QString& user) {
    return mService.passwordHintQuestionNumberForUser(user);
}

bool ControllerPasswordServices::validateHintAnswer(const QString& user, const QString& answer,
                                                    int question) {
    return mService.validatePasswordHintAnswerForUser(user, answer, question);
}

QString ControllerPasswordServices::hintUsingAnswer(const QString& user, const QString& answer) {
    return mService.passwordHintForUserUsingAnswer(user, answer);
}

QString ControllerPasswordServices::builtInHintAnswer() {
    return mService.builtInHintAnswer();
}

std::optional<QString> ControllerPasswordServices::recordFilePath(const QString& user) {
    // Starts as success and is set by the call below. An error code and an empty path both end as
    // nullopt, so a returned path is never empty.
    int code = KevrolinDataBaseWrapper::kSuccess;
    const QString path = mService.recordFilePathForUser(user, &code);
    if (code != KevrolinDataBaseWrapper::kSuccess || path.isEmpty())
        return std::nullopt;
    return path;
}

void ControllerPasswordServices::setInstallSampleRecords(bool install) {
    mService.setMInstallSampleRecords(install);
}

void ControllerPasswordServices::savePasswordForSync(const QString& password) {
    KevrolinDataBaseWrapper::savePasswordForSync(password);
}

// No password and an empty password reach the controller alike, as an empty string.
void ControllerPasswordServices::setMPassword(const std::optional<QString>& password) {
    mController.setMPassword(password.value_or(QString()));
}

bool ControllerPasswordServices::playSoundOnLockAndUnlock() {
    // The value 1 alone switches the sound on; a missing preference converts to 0 and stays
    // silent.
    return mDefaults.valueForKey(QStringLiteral("PlaySoundOnLockAndUnlock")).toInt() == 1;
}

void ControllerPasswordServices::playLockSound() {
    mController.lock().playLockSound();
}

void ControllerPasswordServices::logEvent(const QString& event, const QString& description) {
    mController.logEvent(event, description);
}

void ControllerPasswordServices::alert(const QString& title, const QString& message) {
    MVRunAlertPanel(title, message, localized("OK"));
}

bool ControllerPasswordServices::removeFile(const QString& path) {
    const bool removed = QFile::remove(path);
    // The controller hears only of a file that is really gone; after a failed removal it must go
    // on treating the file as present.
    if (removed)
        mController.recordFileRemoved();
    return removed;
}

// ---- MasterPasswordServices ----

bool ControllerPasswordServices::currentUserHasPassword() {
    return mService.isPasswordEnableForUser(currentUser());
}

bool ControllerPasswordServices::validateCurrentPassword(const QString& password) {
    return mService.validatePasswordForUser(currentUser(), password);
}

std::optional<int> ControllerPasswordServices::currentHintQuestion() {
    return mService.passwordHintQuestionNumberForUser(mService.getDefaultUser());
}

QString ControllerPasswordServices::currentHintWithoutQuestion() {
    // The service's built-in answer stands in for one typed by the user, so no question has to be
    // asked first.
    return mService.passwordHintForUserUsingAnswer(mService.getDefaultUser(), mService.builtInHintAnswer());
}

// Each call starts afresh, the one back to OpenRecordFile included: a kept password and a failure
// text are dropped. Whoever wants the choice must call takeChosenPassword before changing the
// target.
void ControllerPasswordServices::setPasswordFor(PasswordFor target) {
    mPasswordFor = target;
    // The wipe has to come before the reset, which destroys the string and leaves nothing to wipe.
    if (mChosen)
        wipeString(mChosen->password);
    mChosen.reset();
    mStoreFailure.clear();
}

std::optional<ControllerPasswordServices::ChosenPassword> ControllerPasswordServices::takeChosenPassword() {
    // Moves the choice out and leaves none behind, so a second call returns nullopt.
    return std::exchange(mChosen, std::nullopt);
}

// A returned value settles the store and is its result code; nullopt tells the caller to store
// through the service. With no file open, a RestoredRecordFile target keeps the password and
// returns kSuccess, while a MissingRecordFile target makes the file first and then returns
// nullopt, or returns the error if that failed.
std::optional<int>
ControllerPasswordServices::storeForRecordFileToCome(const QString& password,
                                                     const std::optional<QVariantMap>& hint) {
    // An open database overrides the target: the password then belongs to that file and is stored
    // as usual.
    if (mPasswordFor == PasswordFor::OpenRecordFile || mService.database())
        return std::nullopt;
    if (mPasswordFor == PasswordFor::RestoredRecordFile) {
        mChosen = ChosenPassword{password, hint};
        return KevrolinDataBaseWrapper::kSuccess;
    }
    // Made now, under this password: until here nothing of it was written.
    if (const int made = mService.createMissingRecordFile(password);
        made != KevrolinDataBaseWrapper::kSuccess) {
        // Kept for the alert the panel shows next; alert(message) appends it once and empties it.
        mStoreFailure =
            localized("No new record file could be made: %1").arg(saveFailureAdvice(made, mService));
        return made;
    }
    return std::nullopt; // then stored as for any open file, with the hint
}

int ControllerPasswordServices::setPassword(const QString& password, const QString& hint, bool isStartUp) {
    // Passing nullopt records that no hint dictionary was given;
    // LockController::storeChosenPassword later turns that back into a plain setPassword.
    if (const std::optional<int> handled = storeForRecordFileToCome(password, std::nullopt))
        return *handled;
    return mService.setPassword(password, hint, isStartUp);
}

int ControllerPasswordServices::setPasswordWithHintDictionary(const QString& password,
                                                              const QVariantMap& hint) {
    if (const std::optional<int> handled = storeForRecordFileToCome(password, hint))
        return *handled;
    return mService.setPasswordWithHintDictionary(password, hint);
}

void ControllerPasswordServices::setPasswordTypePattern(bool pattern) {
    mService.setPasswordTypePattern(pattern, currentUser());
}

int ControllerPasswordServices::importSampleRecords() {
    // A restored file gets the backup's records, not the samples.
    if (mPasswordFor == PasswordFor::RestoredRecordFile)
        return KevrolinDataBaseWrapper::kSuccess;
    const int result = mService.installSampleRecords();
    // During the launch its later steps build the popups and the lists.
    if (mController.appDidFinishLaunching()) {
        // The popups and lists are rebuilt whatever the result code is, as the code is only handed
        // back to the caller.
        mController.views().initCategoryUIControl();
        mController.views().initTypesUIControl();
        mController.views().updateTables();
    }
    return result;
}

void ControllerPasswordServices::setDatabaseUpdated() {
    mDefaults.setValue(true, QStringLiteral("DatabaseUpdated"));
    mDefaults.synchronize();
}

void ControllerPasswordServices::logEvent(const QString& event) {
    mController.logEvent(event);
}

void ControllerPasswordServices::alert(const QString& message) {
    // A store that failed because the record file could not be made says why.
    const QString cause = std::exchange(mStoreFailure, QString());
    // The message is an English key and is looked up here; the cause was translated when it was
    // made, so it is appended as it is.
    MVRunAlertPanel(localized("Kevrolin"),
                    cause.isEmpty() ? localized(message) : localized(message) + QLatin1Char(' ') + cause,
                    localized("OK"));
}

// ---- PatternSetServices ----

bool ControllerPasswordServices::isValidPassword(const QString& password) {
    // Without the namespace the name would find this member, which takes no second argument.
    return kv::isValidPassword(password, false);
}

bool ControllerPasswordServices::databaseUpdatedIsSet() {
    // Tests whether a value exists, not what it is: a stored false would count as set too.
    return mDefaults.valueForKey(QStringLiteral("DatabaseUpdated")).isValid();
}

bool ControllerPasswordServices::handToStartupPanel(const QString& newPattern,
                                                    const QString& confirmPattern) {
    // Both drawings must be in the startup panel before its OK runs on them. If that panel was not
    // built yet, the first call does nothing and the second returns false.
    mController.lock().setStringForNewPassword(newPattern, confirmPattern);
    return mController.lock().startupPasswordPanelOK();
}

bool ControllerPasswordServices::storePassword(const QString& password) {
    // A new pattern keeps the hint (an empty dictionary keeps the stored one).
    const std::optional<QVariantMap> hint =
        password.isEmpty() ? std::nullopt : std::optional<QVariantMap>(QVariantMap());
    // A restored file's password is only kept (nothing is stored yet, nothing to log).
    if (const std::optional<int> handled = storeForRecordFileToCome(password, hint))
        return *handled == KevrolinDataBaseWrapper::kSuccess;
    // The same split as for the hint above: an empty pattern goes to setPassword with no hint and
    // removes the password, while a drawn one goes with an empty dictionary.
    const int result = password.isEmpty() ? mService.setPassword(password, QString(), false)
                                          : mService.setPasswordWithHintDictionary(password, QVariantMap());
    if (result != KevrolinDataBaseWrapper::kSuccess)
        return false;
    mController.logEvent(QStringLiteral("Set Password"));
    return true;
}

void ControllerPasswordServices::orderOutPasswordPanel() {
    mController.lock().orderOutPasswordPanel();
}

void ControllerPasswordServices::markPatternUser() {
    mService.setPasswordTypePattern(true, currentUser());
}

bool ControllerPasswordServices::userPasswordIsPattern() {
    return mService.passwordTypePatternForUser(currentUser());
}

bool ControllerPasswordServices::confirmPatternReplacesTyped(const QString& warning) {
    // The alert returns -1 for its third button, here "Use Pattern"; the second has no title. Any
    // other result keeps the typed password.
    return MVRunAlertPanel(localized("Kevrolin"), warning, localized("Keep Typed Password"), QString(),
                           localized("Use Pattern")) == -1;
}

bool ControllerPasswordServices::confirmPasswordRemoval() {
    // Again -1 stands for the last button, so only "Yes" removes the password.
    return MVRunAlertPanel(localized("Kevrolin"),
                           localized("An empty pattern removes your password. Do you want to remove it?"),
                           localized("No"), QString(), localized("Yes")) == -1;
}

// ---- AutoLockHost ----

bool ControllerPasswordServices::autoLockApplies() {
    // More than a query: while an import or export runs, the lock controller answers false and
    // arranges for the lock to follow it.
    return mController.lock().autoLockApplies();
}

int ControllerPasswordServices::lockTimeMinutes() {
    return mService.getLockTime();
}

bool ControllerPasswordServices::recordEditorVisible() {
    const RecordEditorControl* editor = mController.records().recordEditor();
    // There may be no editor at all, which counts as not visible.
    return editor && editor->isVisible();
}

void ControllerPasswordServices::closeRecordEditor() {
    // The user hears of dropped typing once he is back, not under the lock panel.
    if (RecordEditorControl* editor = mController.records().recordEditor())
        mController.lock().tellAfterUnlock(editor->closeWithoutSaving());
}

void ControllerPasswordServices::displayLockPanel() {
    mController.lock().displayLockPanel();
}

} // namespace kv
