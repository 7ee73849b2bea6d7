#include "ServiceTestSupport.h"

#include "core/CKevrolinDatabase.h"
#include "platform/PropertyList.h"
#include "service/PasswordHintCipher.h"

#include <openssl/evp.h>

using kvtest::ServiceFixture;
using W = kv::KevrolinDataBaseWrapper;

namespace {

// AES-128 in ECB without padding, by libcrypto.
QByteArray referenceAes(const QByteArray& key16, const QByteArray& plain) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    QByteArray out(plain.size(), '\0');
    int n = 0, tail = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr,
                       reinterpret_cast<const unsigned char*>(key16.constData()), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                      reinterpret_cast<const unsigned char*>(plain.constData()),
                      static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &tail);
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

// The stored layout, built independently: key = answer bytes cut or
// zero-filled to 16; text = UTF-8 plus zeros up to (length / 16 + 1) blocks.
QByteArray expectedHint(const QString& text, const QString& answer) {
    QByteArray key = answer.toUtf8().left(16);
    key.append(QByteArray(16 - key.size(), '\0'));
    QByteArray plain = text.toUtf8();
    plain.append(QByteArray((plain.size() / 16 + 1) * 16 - plain.size(), '\0'));
    return referenceAes(key, plain);
}

} // namespace

TEST(PasswordHintCipher, MatchesLibcryptoAndRoundTrips) {
    struct Case {
        QString text, answer;
        qsizetype storedSize;
    };
    const QString sixteen = "exactly16bytes!!";
    const Case cases[] = {
        {"", "blue", 16},
        {"fifteen bytes..", "blue", 16},
        {sixteen, "blue", 32}, // the second block encrypts 16 zero bytes
        {"seventeen bytes!!", "an answer of twenty b", 32},
        {QString::fromUtf8("Grüße, Zoë ☃ 名前"), QString::fromUtf8("Straße"), 32},
        {"hint", "", 16}, // an empty answer is an all-zero key
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString() + " / " + c.answer.toStdString());
        const QByteArray stored = kv::PasswordHintEncrypt(c.text, c.answer);
        EXPECT_EQ(stored.size(), c.storedSize);
        EXPECT_EQ(stored.toHex(), expectedHint(c.text, c.answer).toHex());
        const QString back = kv::PasswordHintDecrypt(stored, c.answer);
        EXPECT_FALSE(back.isNull());
        EXPECT_EQ(back, c.text);
    }
    EXPECT_EQ(kv::PasswordHintEncrypt(sixteen, "k").right(16),
              referenceAes(QByteArray("k").append(15, '\0'), QByteArray(16, '\0')));
}

TEST(PasswordHintCipher, DecryptionEdges) {
    const QByteArray stored = kv::PasswordHintEncrypt("the hint", "abcdefghijklmnopqrst");
    // Only the first 16 bytes of an answer count.
    EXPECT_EQ(kv::PasswordHintDecrypt(stored, "abcdefghijklmnop"), "the hint");
    // A tail shorter than a block is ignored.
    EXPECT_EQ(kv::PasswordHintDecrypt(stored + QByteArray(5, 'x'), "abcdefghijklmnop"), "the hint");
    // Bytes that are no UTF-8 give no text (and an empty hint is not "no text").
    const QByteArray key = QByteArray("k").append(15, '\0');
    EXPECT_TRUE(kv::PasswordHintDecrypt(referenceAes(key, QByteArray("\xff\xfe abc").append(10, '\0')), "k")
                    .isNull());
    EXPECT_FALSE(kv::PasswordHintDecrypt(kv::PasswordHintEncrypt("", "k"), "k").isNull());
    // Each block stops at its own first zero byte; later blocks still count.
    QByteArray plain("ab");
    plain.append(14, '\0').append("cdefghijklmnopqr");
    EXPECT_EQ(kv::PasswordHintDecrypt(referenceAes(key, plain), "k"), "abcdefghijklmnopqr");
}

namespace {

class MasterPassword : public ServiceFixture {
protected:
    W& startWithHooks() {
        W& w = start();
        W::UserServiceHooks hooks;
        hooks.storePassword = [this](const QString& p) {
            mStored << p;
            return mStoreSucceeds;
        };
        hooks.setMPassword = [this](const QString& p) { mHandedOver << p; };
        hooks.alert = [this](const QString& title, const QString& message) {
            mAlerts << title + ": " + message;
        };
        w.setUserServiceHooks(hooks);
        return w;
    }
    QVariantMap storedUser(const QString& name) {
        const QVariantMap root = kv::PropertyList::readFile(mDefaults->preferncePath()).toMap();
        for (const QVariant& u : root.value("User_Preference").toMap().value("Users").toList())
            if (u.toMap().value("UserName").toString() == name)
                return u.toMap();
        return {};
    }
    QVariantMap hintInput(int question, const QString& answer, const QString& hint) {
        return {{"UserPasswordHintQuestionNumber", question},
                {"UserPasswordHintAnswer", answer},
                {"UserPasswordHint", hint}};
    }

    bool mStoreSucceeds = true;
    QStringList mStored, mHandedOver;
};

} // namespace

TEST_F(MasterPassword, FailedStoreChangesNothing) {
    W& w = startWithHooks();
    ASSERT_EQ(w.setPasswordWithHintDictionary("old", hintInput(3, "rex", "dog")), 0);
    w.setAutoLock(true, 5);
    mHandedOver.clear();
    const QVariantMap before = storedUser("Stand alone");

    mStoreSucceeds = false;
    EXPECT_EQ(w.setPassword("new", "ignored", false), 7);
    EXPECT_EQ(w.setPasswordWithHintDictionary("", hintInput(4, "x", "y")), 7);
    EXPECT_TRUE(mHandedOver.isEmpty());
    EXPECT_EQ(storedUser("Stand alone"), before);
    EXPECT_EQ(*w.userDictionary("Stand alone"), before);

    // Without a record file to take it, no password is set either.
    w.setUserServiceHooks({});
    EXPECT_EQ(w.setPassword("new", "", false), 7);
}

TEST_F(MasterPassword, SettingThePassword) {
    W& w = startWithHooks();
    ASSERT_EQ(w.setPasswordWithHintDictionary("secret", hintInput(3, "rex", "dog")), 0);
    EXPECT_EQ(mStored, QStringList{"secret"});
    EXPECT_EQ(mHandedOver, QStringList{"secret"});
    QVariantMap user = storedUser("Stand alone");
    EXPECT_TRUE(user.value("AutoLock").toBool());
    const QVariantMap hint = user.value("UserPasswordHintDictionary").toMap();
    EXPECT_EQ(hint.value("UserPasswordHintQuestionNumber").toInt(), 3);
    EXPECT_EQ(hint.value("UserPasswordHintEncrypted").toByteArray(), expectedHint("dog", "rex"));
    EXPECT_EQ(hint.value("UserPasswordHintEncryptedQuestion").toByteArray(), expectedHint("3", "rex"));
    EXPECT_FALSE(hint.contains("UserPasswordHintAnswer"));

    // No dictionary keeps the stored hint.
    ASSERT_EQ(w.setPasswordWithHintDictionary("other", {}), 0);
    EXPECT_EQ(storedUser("Stand alone").value("UserPasswordHintDictionary").toMap(), hint);

    // A plain set removes it; an empty password turns auto-lock off.
    ASSERT_EQ(w.setPassword("", "plain hint", true), 0);
    user = storedUser("Stand alone");
    EXPECT_FALSE(user.contains("UserPasswordHintDictionary"));
    EXPECT_FALSE(user.value("AutoLock").toBool());
    EXPECT_EQ(mHandedOver.last(), "");
    EXPECT_TRUE(mAlerts.isEmpty()); // not a phone partner

    // A phone partner is told, except on the start-up panel.
    addUser("Phone", {{"iPhoneUserID", "device"}});
    ASSERT_EQ(w.setCurrentUser("Phone"), 0);
    EXPECT_EQ(w.setPassword("p", "", true), 0);
    EXPECT_TRUE(mAlerts.isEmpty());
    EXPECT_EQ(w.setPassword("p", "", false), 0);
    EXPECT_EQ(w.setPasswordWithHintDictionary("p", {}), 0);
    EXPECT_EQ(mAlerts, QStringList(2, "Kevrolin: Password set successfully."));

    w.resetCurrentUser();
    w.resetCurrentUser();
    EXPECT_EQ(w.setPassword("p", "", false), 2);
}

TEST_F(MasterPassword, HintQuestionAndAnswer) {
    W& w = startWithHooks();
    const QString hint = QString::fromUtf8("Größe des Hundes");
    ASSERT_EQ(w.setPasswordWithHintDictionary("pw", hintInput(3, "an answer longer than sixteen", hint)), 0);
    int code = -1;
    EXPECT_EQ(w.passwordHintQuestionNumberForUser("Stand alone", &code), 3);
    EXPECT_EQ(code, 0);
    // The stored number decides which question text is expected, not the argument.
    EXPECT_TRUE(w.validatePasswordHintAnswerForUser("Stand alone", "an answer longer", 7, &code));
    EXPECT_FALSE(w.validatePasswordHintAnswerForUser("Stand alone", "wrong", 3, &code));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(w.passwordHintForUserUsingAnswer("Stand alone", "an answer longer than 16", &code), hint);

    EXPECT_FALSE(w.validatePasswordHintAnswerForUser("Nobody", "x", 3, &code));
    EXPECT_EQ(code, 2);
    EXPECT_TRUE(w.passwordHintForUserUsingAnswer("Nobody", "x", &code).isNull());
    EXPECT_EQ(code, 2);
    EXPECT_FALSE(w.passwordHintQuestionNumberForUser("Nobody", &code));
    EXPECT_EQ(code, 2);
    ASSERT_EQ(w.setPassword("pw", "", false), 0);
    EXPECT_FALSE(w.passwordHintQuestionNumberForUser("Stand alone", &code));
    EXPECT_EQ(code, 2);
    EXPECT_FALSE(w.validatePasswordHintAnswerForUser("Stand alone", "x", 3, &code));
}

TEST_F(MasterPassword, HintWithoutQuestionRoundTrip) {
    W& w = start();
    EXPECT_EQ(w.builtInHintAnswer(), "9999");
    addUser("Phone", {{"iPhoneUserID", "device"}});
    ASSERT_EQ(w.setHint("the cat's name", "Phone"), 0);
    EXPECT_EQ(w.setHint("x", "Nobody"), 2);

    W& again = start();
    EXPECT_EQ(again.passwordHintQuestionNumberForUser("Phone"), 9999);
    EXPECT_TRUE(again.validatePasswordHintAnswerForUser("Phone", again.builtInHintAnswer(), 0));
    EXPECT_EQ(again.passwordHintForUserUsingAnswer("Phone", again.builtInHintAnswer()), "the cat's name");
    EXPECT_EQ(
        storedUser("Phone").value("UserPasswordHintDictionary").toMap().value("UserPasswordHintEncrypted"),
        expectedHint("the cat's name", "9999"));

    // The answer is a setting; stored hints follow it.
    mDefaults->setObject("another answer", "PasswordHintBuiltInAnswer");
    EXPECT_EQ(again.builtInHintAnswer(), "another answer");
    ASSERT_EQ(again.setHint("new hint", "Phone"), 0);
    EXPECT_EQ(again.passwordHintForUserUsingAnswer("Phone", "another answer"), "new hint");
}

TEST_F(MasterPassword, OldPlainHintIsEncryptedAtLoad) {
    start();
    addUser("Old", {{"UserPasswordHint", "under the mat"}});
    // addUser re-reads the file: the plain text is gone from it.
    const QVariantMap user = storedUser("Old");
    EXPECT_FALSE(user.contains("UserPasswordHint"));
    EXPECT_EQ(
        user.value("UserPasswordHintDictionary").toMap().value("UserPasswordHintQuestionNumber").toInt(),
        9999);
    EXPECT_EQ(mWrapper->passwordHintForUserUsingAnswer("Old", mWrapper->builtInHintAnswer()),
              "under the mat");
    EXPECT_EQ(mWrapper->passwordHintForUser("Old"), "");
}

TEST_F(MasterPassword, AttemptsAndPattern) {
    W& w = start();
    int code = -1;
    EXPECT_EQ(w.numberofAttemptsLeft("Stand alone", &code), 0);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(w.setNumberofAttemptsLeft(4, "Stand alone"), 0);
    EXPECT_FALSE(w.passwordTypePatternForUser("Stand alone"));
    EXPECT_EQ(w.setPasswordTypePattern(true, "Stand alone"), 0);

    W& again = start();
    EXPECT_EQ(again.numberofAttemptsLeft("Stand alone"), 4);
    EXPECT_TRUE(again.passwordTypePatternForUser("Stand alone"));
    EXPECT_EQ(again.setNumberofAttemptsLeft(1, "Nobody"), 2);
    EXPECT_EQ(again.setPasswordTypePattern(true, "Nobody"), 2);
    EXPECT_FALSE(again.passwordTypePatternForUser("Nobody"));
    EXPECT_EQ(again.numberofAttemptsLeft("Nobody", &code), 0);
    EXPECT_EQ(code, 2);
}

TEST_F(MasterPassword, PasswordChecksOnRecordFiles) {
    W& w = start();
    addUser("Other", {{"iPhoneUserID", "device"}});
    int code = -1;
    // No file yet: no password, nothing matches, and asking creates none of his folders.
    const QStringList before = tree();
    EXPECT_FALSE(w.isPasswordEnableForUser("Other", &code));
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(w.validatePasswordForUser("Other", "pässword"));
    EXPECT_EQ(tree(), before);
    {
        kv::CKevrolinDatabase db(QFile::encodeName(w.databaseFilePathForUser("Other")).toStdString());
        ASSERT_EQ(db.LoadDatabase(false), 0);
        ASSERT_TRUE(db.SetPassword(QString("pässword").toUtf8().constData()));
        ASSERT_EQ(db.SaveDatabase(), 0);
    }
    EXPECT_TRUE(w.isPasswordEnableForUser("Other"));
    EXPECT_TRUE(w.validatePasswordForUser("Other", "pässword", &code));
    EXPECT_FALSE(w.validatePasswordForUser("Other", "password"));
    EXPECT_FALSE(w.isPasswordEnableForUser("Nobody", &code));
    EXPECT_EQ(code, 2);
    EXPECT_FALSE(w.validatePasswordForUser("Nobody", "x", &code));
    EXPECT_EQ(code, 2);

    // The current user is answered by the open record file.
    W::UserServiceHooks hooks;
    hooks.openFileHasPassword = [] { return true; };
    hooks.openFilePasswordMatches = [](const QString& p) { return p == "open"; };
    w.setUserServiceHooks(hooks);
    EXPECT_TRUE(w.isPasswordEnableForUser("Stand alone"));
    EXPECT_TRUE(w.validatePasswordForUser("Stand alone", "open"));
    EXPECT_FALSE(w.validatePasswordForUser("Stand alone", "pässword"));
}
