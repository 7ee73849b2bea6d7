#pragma once
// Users: the master password, its hint and the attempts left; device users
// (phones, BlackBerry) and users taken over from the other edition.
#include "service/wrapper/WrapperPaths.h"

namespace kv {

class WrapperUsers : public WrapperPaths {
public:
    static constexpr char kUserPasswordHintQuestionNumber[] = "UserPasswordHintQuestionNumber";
    static constexpr char kUserPasswordHintAnswer[] = "UserPasswordHintAnswer";
    static constexpr char kUserPasswordHintEncryptedQuestion[] = "UserPasswordHintEncryptedQuestion";
    static constexpr char kUserPasswordHintEncrypted[] = "UserPasswordHintEncrypted";
    // A hint stored without a chosen question (an old plain hint, or one from a phone).
    static constexpr int kHintWithoutQuestion = 9999;
    // Application-wide setting holding the answer such hints are encrypted with.
    static constexpr char kHintWithoutQuestionAnswerKey[] = "PasswordHintBuiltInAnswer";
    static constexpr char kManualID[] = "manual";
    // Per-user mark of a user taken over from another edition's preference file.
    static constexpr char kMergedFromEdition[] = "MergedFromEdition";

    void setUserServiceHooks(UserServiceHooks hooks);
    // The application's part of the hooks; init() sets the record-file part
    // (storing the password, the password checks, saving, a moved file).
    void setApplicationCallbacks(std::function<void(const QString& password)> setMPassword,
                                 std::function<void(const QString& title, const QString& message)> alert);

    // Master password and hints. Setting a password answers 7 when the record
    // file did not take it; nothing else changes then.
    int setPassword(const QString& password, const QString& hint, bool isStartUp);
    // An empty dictionary keeps the stored hint.
    int setPasswordWithHintDictionary(const QString& password, const QVariantMap& hintDictionary);
    QVariantMap encryptHintDictionary(const QVariantMap& hintDictionary) const;
    int setHint(const QString& hint, const QString& userName);
    QString builtInHintAnswer() const;
    bool isPasswordEnableForUser(const QString& userName, int* returnCode = nullptr);
    bool validatePasswordForUser(const QString& userName, const QString& password, int* returnCode = nullptr);
    QString decryptPasswordHintFromDict(const QVariantMap& storedHint, const QString& answer) const;
    // The question number argument is not consulted: the stored number decides.
    bool validatePasswordHintAnswerForUser(const QString& userName, const QString& answer, int questionNumber,
                                           int* returnCode = nullptr) const;
    QString passwordHintForUserUsingAnswer(const QString& userName, const QString& answer,
                                           int* outreturnCode = nullptr) const;
    std::optional<int> passwordHintQuestionNumberForUser(const QString& userName,
                                                         int* returnCode = nullptr) const;
    QString passwordHintForUser(const QString& userName, int* returnCode = nullptr) const; // old plain entry
    int setNumberofAttemptsLeft(int attempts, const QString& userName);
    int numberofAttemptsLeft(const QString& userName, int* returnCode = nullptr) const;
    int setPasswordTypePattern(bool pattern, const QString& userName);
    bool passwordTypePatternForUser(const QString& userName) const;

    // Device users.
    bool isIphoneUser(const QString& userName) const;
    QStringList getiPhoneUsersIDs() const;
    QStringList getiPhoneUsers() const;
    int iPhoneUserIndexWithUsername(const QString& userName) const;
    int iPhoneUserIndexWithID(const QString& identifier) const;
    // 1 added, 0 nothing to add, 2 the current user's name took the new case;
    // 3 a name that cannot name a folder or clashes in case with another user.
    int addiPhoneUser(const QString& userName, const QString& identifier);
    int addBlackBerryUser(const QString& userName, const QString& identifier, const QString& location);
    int addUser(const QString& userName);
    int deleteUser(const QString& userName);
    void deleteUserFromPreferenceListOnly(const QString& userName);
    int replaceUser(const QString& oldName, const QString& newName);
    void checkAndAddiPhoneUsers();
    void checkAndAddBlackBerryUsers();
    void saveOldDBUsers();
    // The other desktop edition's preference file.
    static QString otherEditionPreferencePath();

protected:
    using WrapperPaths::WrapperPaths;

    QVariantMap makeDeviceUser(const QString& userName) const;
    void mergeUsersFromEditionFile(const QString& path);
    bool isInsideOurLocations(const QString& folder) const;
    // Whether the service may move or remove the user's folder: folders another edition keeps outside our
    // locations are left to it.
    bool isOurs(const QVariantMap& user, const QString& folder) const;
    int renameUserFolders(int index, const QString& newName);
    // Renames the user and his folders (and sets the data location unless it is null);
    // a failed move or save, else 2 for the current user and kSuccess for another.
    int renameDeviceUser(int index, const QString& newName, const QString& newLocation = QString());
};

} // namespace kv
