// The keychain import's decisions over a fake secret store: what each item
// becomes, which ones can be imported, and the dictionary the service takes.
#include "panels/exchange/MVExchangePasswordPanels.h"
#include "panels/exchange/MVKeychainImporter.h"
#include "platform/DictionaryKeys.h"

#include <gtest/gtest.h>

using namespace kv;
using Status = KeychainEntry::Status;

namespace {

struct FakeSecrets : SecretSource {
    QList<SecretItem> items;
    SecretStoreContents readUnlockedItems() override { return {items, {"Work"}, {}}; }
};

TEST(KeychainImporter, SortsTheStoresItems) {
    struct Case {
        const char* label;
        SecretItem item;
        Status status;
        const char* user;
    };
    const QByteArray tooLong(MVKeychainImporter::kMaxFieldBytes + 1, 'x');
    const Case cases[] = {
        {"user name first",
         {"Mail", {{"email", "e"}, {"username", "ann"}, {"user", "u"}}, "s1", true},
         Status::New,
         "ann"},
        {"then user", {"A", {{"login", "l"}, {"user", "bob"}}, "s2", true}, Status::New, "bob"},
        {"then account", {"B", {{"email", "e"}, {"account", "acc"}}, "s3", true}, Status::New, "acc"},
        {"then login", {"C", {{"email", "e"}, {"login", "lg"}}, "s4", true}, Status::New, "lg"},
        {"then email", {"D", {{"email", "e@x"}}, "s5", true}, Status::New, "e@x"},
        {"no user", {"E", {{"service", "x"}}, "s6", true}, Status::New, ""},
        {"UTF-8 text", {"F", {}, QByteArray("p\xc3\xa4ss"), true}, Status::New, ""},
        {"not UTF-8", {"G", {}, QByteArray("\xff\xfe", 2), true}, Status::NotText, ""},
        {"a NUL inside", {"H", {}, QByteArray("ab\0cd", 5), true}, Status::NotText, ""},
        {"too long", {"I", {}, tooLong, true}, Status::TooLong, ""},
        {"exactly the limit",
         {"J", {}, tooLong.left(MVKeychainImporter::kMaxFieldBytes), true},
         Status::New,
         ""},
        {"unreadable", {"K", {}, {}, false}, Status::Unreadable, ""},
        {"a record has it", {"Bank", {{"user", "me"}}, "old", true}, Status::AlreadyImported, "me"},
        {"same name and user, new password", {"Bank", {{"user", "me"}}, "new", true}, Status::New, "me"},
        {"twice in the store", {"Mail", {{"username", "ann"}}, "s1", true}, Status::DuplicateInStore, "ann"},
    };
    FakeSecrets store;
    for (const Case& c : cases)
        store.items << c.item;
    MVKeychainImporter importer(store);
    const QVariantList existing{QVariantMap{{QString(keys::kField1), "Bank"},
                                            {QString(keys::kField2), "me"},
                                            {QString(keys::kField3), "old"}}};
    const QList<KeychainEntry>& entries = importer.readEntries(existing);
    ASSERT_EQ(entries.size(), static_cast<qsizetype>(std::size(cases)));
    EXPECT_EQ(importer.lockedCollections(), QStringList{"Work"});
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].label);
        EXPECT_EQ(entries.at(static_cast<qsizetype>(i)).status, cases[i].status);
        EXPECT_EQ(entries.at(static_cast<qsizetype>(i)).userName, QString::fromLatin1(cases[i].user));
        EXPECT_EQ(entries.at(static_cast<qsizetype>(i)).name, cases[i].item.label);
    }
    EXPECT_EQ(entries.at(6).password, QString::fromUtf8("p\xc3\xa4ss"));
    EXPECT_EQ(MVKeychainImporter::statusText(entries.last().status), "Duplicate in the store");

    // Only ticked entries that can be imported go to the service, in step.
    const QVariantMap dictionary = importer.dictionaryForEntries({0, 4, 7, 9, 12, 13});
    EXPECT_EQ(dictionary.value("name").toStringList(), QStringList({"Mail", "D", "Bank"}));
    EXPECT_EQ(dictionary.value("username").toStringList(), QStringList({"ann", "e@x", "me"}));
    EXPECT_EQ(dictionary.value("password").toStringList(), QStringList({"s1", "s5", "new"}));
    EXPECT_EQ(importer.accessKeychain(existing).value("name").toList().size(), 9);
}

TEST(ExportPasswordSheet, ChecksConfirmationRuleAndWhatAFileCanCarry) {
    using P = MVExportPasswordPanel::Problem;
    const struct {
        QString password, confirmation;
        P problem;
    } cases[] = {
        {"", "", P::None}, // no password: a file without one
        {"ab", "ab", P::None},
        {"ab", "ac", P::Mismatch},
        {"aa", "aa", P::Rule},
        {"x", "x", P::Rule},
        {QString::fromUtf8("caf\xc3\xa9-9"), QString::fromUtf8("caf\xc3\xa9-9"), P::None}, // in Mac OS Roman
        {QString::fromUtf8("\xe2\x82\xac\xd0\x96"), QString::fromUtf8("\xe2\x82\xac\xd0\x96"), P::NotExchangeable},
        {QString(98, 'a') + "b", QString(98, 'a') + "b", P::NotExchangeable},
        {QString(97, 'a') + "b", QString(97, 'a') + "b", P::None},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MVExportPasswordPanel::checkPassword(c.password, c.confirmation), c.problem) << c.password.toStdString();
}

} // namespace
