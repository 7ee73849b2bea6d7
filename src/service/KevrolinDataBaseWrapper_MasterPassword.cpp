// Master password, password hints, failed attempts and the pattern flag of
// the database service. The password itself lives only in the record file.
#include "service/KevrolinDataBaseWrapper.h"

#include "core/CKevrolinDatabase.h"
#include "core/SecureRandom.h"
#include "platform/Localization.h"
#include "service/MVUserDefaults.h"
#include "service/PasswordHintCipher.h"

#include <QFile>
#include <QFileInfo>

namespace kv {

namespace {

using W = KevrolinDataBaseWrapper;

QString key(const char* k) {
    return QLatin1String(k);
}

QString questionText(qlonglong number) {
    return localized(QString::number(number));
}

bool isPhonePartner(const QVariantMap& user) {
    return user.contains(key(W::kPalmUserID)) || user.contains(key(W::kiPhoneUserID));
}

std::string nativePath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

} // namespace

void WrapperUsers::setUserServiceHooks(UserServiceHooks hooks) {
    mHooks = std::move(hooks);
}

void WrapperUsers::setApplicationCallbacks(std::function<void(const QString&)> setMPassword,
                                           std::function<void(const QString&, const QString&)> alert) {
    mHooks.setMPassword = std::move(setMPassword);
    mHooks.alert = std::move(alert);
}

QString WrapperUsers::builtInHintAnswer() const {
    const QVariant stored = mDefaults->valueForKey(key(kHintWithoutQuestionAnswerKey));
    if (stored.typeId() == QMetaType::QString && !stored.toString().isEmpty())
        return stored.toString();
    return localized(QString::number(kHintWithoutQuestion));
}

QVariantMap WrapperUsers::encryptHintDictionary(const QVariantMap& hintDictionary) const {
    const QVariant number = hintDictionary.value(key(kUserPasswordHintQuestionNumber));
    const QString answer = hintDictionary.value(key(kUserPasswordHintAnswer)).toString();
    const QString hint = hintDictionary.value(key(kUserPasswordHint)).toString();
    return {
        {key(kUserPasswordHintQuestionNumber), number},
        {key(kUserPasswordHintEncryptedQuestion),
         PasswordHintEncrypt(questionText(number.toLongLong()), answer)},
        {key(kUserPasswordHintEncrypted), PasswordHintEncrypt(hint, answer)},
    };
}

QString WrapperUsers::decryptPasswordHintFromDict(const QVariantMap& storedHint,
                                                  const QString& answer) const {
    return PasswordHintDecrypt(storedHint.value(key(kUserPasswordHintEncrypted)).toByteArray(), answer);
}

// ---- Setting the password ----

namespace {

// What the two ways of setting a password share; `hint` null removes the
// stored hint, an empty map keeps it.
int setPasswordCommon(W& w, const QString& password, const QVariantMap* hint, bool showAlert,
                      const W::UserServiceHooks& hooks, const std::function<QVariantMap*()>& currentUser,
                      const std::function<int()>& save) {
    if (!currentUser())
        return W::kNoSuchUser;
    if (!hooks.storePassword || !hooks.storePassword(password))
        return W::kNotCreated; // the record file keeps its password; so does everything else
    // Looked up again: storing may have re-read the preferences.
    QVariantMap* user = currentUser();
    if (!user)
        return W::kNoSuchUser;
    if (!hint)
        user->remove(key(W::kUserPasswordHintDictionary));
    else if (!hint->isEmpty())
        user->insert(key(W::kUserPasswordHintDictionary), w.encryptHintDictionary(*hint));
    user->insert(key(W::kAutoLock), !password.isEmpty());
    const bool partner = isPhonePartner(*user);
    if (hooks.setMPassword)
        hooks.setMPassword(password);
    const int result = save();
    if (showAlert && partner && hooks.alert)
        hooks.alert(localized("Kevrolin"), localized("Password set successfully."));
    return result;
}

} // namespace

int WrapperUsers::setPassword(const QString& password, const QString& /*hint*/, bool isStartUp) {
    return setPasswordCommon(
        wrapper(), password, nullptr, !isStartUp, mHooks, [this] { return mutableCurrentUser(); },
        [this] { return saveResult(); });
}

int WrapperUsers::setPasswordWithHintDictionary(const QString& password, const QVariantMap& hintDictionary) {
    return setPasswordCommon(
        wrapper(), password, &hintDictionary, true, mHooks, [this] { return mutableCurrentUser(); },
        [this] { return saveResult(); });
}

int WrapperUsers::setHint(const QString& hint, const QString& userName) {
    QVariantMap* user = mutableUser(userName);
    if (!user)
        return kNoSuchUser;
    const QVariantMap input{{key(kUserPasswordHintQuestionNumber), qlonglong{kHintWithoutQuestion}},
                            {key(kUserPasswordHintAnswer), builtInHintAnswer()},
                            {key(kUserPasswordHint), hint}};
    user->insert(key(kUserPasswordHintDictionary), encryptHintDictionary(input));
    return saveResult();
}

// ---- Checking passwords ----

bool WrapperUsers::isPasswordEnableForUser(const QString& userName, int* returnCode) {
    if (!userDictionary(userName)) {
        if (returnCode)
            *returnCode = kNoSuchUser;
        return false;
    }
    if (returnCode)
        *returnCode = kSuccess;
    if (userName == getDefaultUser() && mHooks.openFileHasPassword)
        return mHooks.openFileHasPassword();
    // Only a look: asking about another user creates none of his folders.
    const QString path = recordFilePathForUser(userName);
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return false;
    return CKevrolinDatabase::HasPasswordDB(nativePath(path));
}

bool WrapperUsers::validatePasswordForUser(const QString& userName, const QString& password,
                                           int* returnCode) {
    if (!userDictionary(userName)) {
        if (returnCode)
            *returnCode = kNoSuchUser;
        return false;
    }
    if (returnCode)
        *returnCode = kSuccess;
    if (userName == getDefaultUser() && mHooks.openFilePasswordMatches)
        return mHooks.openFilePasswordMatches(password);
    // Only a look: asking about another user creates none of his folders.
    const QString path = recordFilePathForUser(userName);
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return false;
    return wrapper().doesPasswordMatch(path, password);
}

// ---- Reading hints ----

namespace {

std::optional<QVariantMap> storedHint(const QVariantMap* user) {
    if (!user)
        return std::nullopt;
    const QVariant hint = user->value(key(W::kUserPasswordHintDictionary));
    if (hint.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return hint.toMap();
}

} // namespace

bool WrapperUsers::validatePasswordHintAnswerForUser(const QString& userName, const QString& answer,
                                                     int /*questionNumber*/, int* returnCode) const {
    const QVariantMap* user = userDictionary(userName);
    if (returnCode)
        *returnCode = user ? kSuccess : kNoSuchUser;
    const std::optional<QVariantMap> hint = storedHint(user);
    if (!hint)
        return false;
    bool ok = false;
    const qlonglong number = hint->value(key(kUserPasswordHintQuestionNumber)).toLongLong(&ok);
    if (!ok)
        return false;
    const QString decrypted =
        PasswordHintDecrypt(hint->value(key(kUserPasswordHintEncryptedQuestion)).toByteArray(), answer);
    return !decrypted.isNull() && decrypted == questionText(number);
}

QString WrapperUsers::passwordHintForUserUsingAnswer(const QString& userName, const QString& answer,
                                                     int* outreturnCode) const {
    const std::optional<QVariantMap> hint = storedHint(userDictionary(userName));
    if (outreturnCode)
        *outreturnCode = hint ? kSuccess : kNoSuchUser;
    return hint ? decryptPasswordHintFromDict(*hint, answer) : QString();
}

std::optional<int> WrapperUsers::passwordHintQuestionNumberForUser(const QString& userName,
                                                                   int* returnCode) const {
    const std::optional<QVariantMap> hint = storedHint(userDictionary(userName));
    bool ok = false;
    const int number = hint ? hint->value(key(kUserPasswordHintQuestionNumber)).toInt(&ok) : 0;
    if (returnCode)
        *returnCode = ok ? kSuccess : kNoSuchUser;
    return ok ? std::optional<int>(number) : std::nullopt;
}

QString WrapperUsers::passwordHintForUser(const QString& userName, int* returnCode) const {
    const QVariantMap* user = userDictionary(userName);
    if (returnCode)
        *returnCode = user ? kSuccess : kNoSuchUser;
    return user ? user->value(key(kUserPasswordHint)).toString() : QString();
}

// ---- Attempts and pattern ----

int WrapperUsers::setNumberofAttemptsLeft(int attempts, const QString& userName) {
    return setUserValue(userName, kNumberOfAttempts, qlonglong{attempts});
}

int WrapperUsers::numberofAttemptsLeft(const QString& userName, int* returnCode) const {
    const QVariantMap* user = userDictionary(userName);
    if (returnCode)
        *returnCode = user ? kSuccess : kNoSuchUser;
    return user ? user->value(key(kNumberOfAttempts)).toInt() : 0;
}

int WrapperUsers::setPasswordTypePattern(bool pattern, const QString& userName) {
    return setUserValue(userName, kPasswordSetUsingPattern, pattern);
}

bool WrapperUsers::passwordTypePatternForUser(const QString& userName) const {
    const QVariantMap* user = userDictionary(userName);
    return user && user->value(key(kPasswordSetUsingPattern)).toBool();
}

} // namespace kv
