// The record menus over the real bundle, the fill request, the toolbar item's
// menu and the host's lock with its clock.
#include "PluginTestSupport.h"

#include "plugin/BrowserHost.h"
#include "plugin/FilterAdditions.h"
#include "plugin/KVLPluginInterface.h"
#include "plugin/KVLToolbarItem.h"
#include "plugin/SecuritySettingsController.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using kv::KevrolinDataBaseWrapper;
using kv::PluginMenu;

namespace {

// Reads one menu level in display order and does not go down into submenus, so a single comparison
// with a list checks the entries, their number and their sorting together. Submenus are checked by
// passing them in themselves.
QStringList titles(const PluginMenu& menu) {
    QStringList out;
    for (const kv::PluginMenuItem& item : menu.items)
        out << item.title;
    return out;
}

// Tests on this fixture write records through application() first and then read them back as menus
// through bridge(). The two sides share the fixture's test data, not a menu object.
class Menus : public kvtest::PluginFixture {
protected:
    // Each call builds a new bridge and destroys the one before it, so a reference from an earlier
    // call must not be used after a second call.
    kv::KVLPluginInterface& bridge() {
        mBridge = kvtest::bundleBridge(mDefaults, "com.morrowvale.KevrolinTest.menus");
        return *mBridge;
    }
    // A type other than Web Logins with a masked field: its UID, field number and label.
    std::tuple<QString, int, QString> maskedType() const {
        // mApp is used without a check, so a test calls application() before this.
        for (const QVariant& v : mApp->mTypes()) {
            const QVariantMap type = v.toMap();
            if (type.value("UID").toString() == KevrolinDataBaseWrapper::kWebLoginsUID)
                continue;
            // Field 1 is left out because the test below uses it for the record's title.
            for (int n = 2; n <= 3; ++n) {
                const QVariantMap field = type.value(QString("Field %1").arg(n)).toMap();
                if (field.value("Mask").toBool())
                    return {type.value("UID").toString(), n, field.value("Field_Name").toString()};
            }
        }
        // With no masked field found the UID is empty and the number 0; the caller asserts on the
        // UID before it builds a record from them.
        return {};
    }
    // Declared before mBridge, which is handed these defaults: members are destroyed in reverse
    // order, so the bridge goes first.
    kv::PluginDefaultsInMemory mDefaults;
    std::unique_ptr<kv::KVLPluginInterface> mBridge;
};

TEST_F(Menus, SortedFilteredMaskedAndSearched) {
    KevrolinDataBaseWrapper& app = application();
    // The logins are added out of order, and each search word used below occurs in one record
    // alone.
    addRecord(KevrolinDataBaseWrapper::kWebLoginsUID, "beta", "bob", "pw-b", "https://beta.example");
    addRecord(KevrolinDataBaseWrapper::kWebLoginsUID, "Alpha", "al", "hidden-GOLD", "https://alpha.example");
    addRecord(KevrolinDataBaseWrapper::kWebLoginsUID, "gamma", "gus", "pw-g", "https://treasure.example/login");
    const auto [typeUID, maskedField, label] = maskedType();
    ASSERT_FALSE(typeUID.isEmpty());
    // Two fields are filled, Field 1 and the masked one, which is why the submenu below must have
    // exactly two entries.
    QVariantMap item{{"TypeUID", typeUID}, {"Type", app.typeNameWithUID(typeUID)},
                     {"CategoryUID", QString(KevrolinDataBaseWrapper::kUnfiledUID)}, {"Field 1", "Locker"},
                     {QString("Field %1").arg(maskedField), "s3cret"}};
    ASSERT_EQ(app.addNewItem(item), 0);
    kv::KVLPluginInterface& b = bridge();

    // An empty search string filters nothing. Alpha would also come first in a case-sensitive
    // sort, so this shows that sorting happens; the FilterAdditions test covers the case rule.
    EXPECT_EQ(titles(b.menuWithWebLoginsasTitles("")), QStringList({"Alpha", "beta", "gamma"}));
    const PluginMenu others = b.menuWithAllTypesItemsTitles("");
    // The three web logins must not appear here.
    ASSERT_EQ(titles(others), QStringList({"Locker"}));
    // Empty fields give no entry; the masked one shows its label and the mask, Copy carries the value.
    const PluginMenu& fields = *others.items[0].submenu;
    // Stops the test before items[1] is read from a shorter list.
    ASSERT_EQ(fields.items.size(), 2u);
    EXPECT_EQ(fields.items[1].title, label + " : ********");
    ASSERT_EQ(titles(*fields.items[1].submenu), QStringList({"Copy"}));
    EXPECT_EQ(fields.items[1].submenu->items[0].representedObject.toString(), "s3cret");
    EXPECT_EQ(fields.items[1].submenu->items[0].action, kv::kActionCopy);

    // A search in capitals finds a URL and a password; one matching only other records has that item alone.
    const PluginMenu found = b.menuForSearchString("GOLD");
    // Results are grouped under one top entry for each kind of record, and a kind without a match
    // gets no entry.
    ASSERT_EQ(titles(found), QStringList({"Web Logins"}));
    EXPECT_EQ(titles(*found.items[0].submenu), QStringList({"Alpha"}));
    EXPECT_EQ(titles(*b.menuForSearchString("TREASURE").items[0].submenu), QStringList({"gamma"}));
    // The stored value is lower case and sits in the masked field, so masking hides a value from
    // the title but not from the search.
    EXPECT_EQ(titles(b.menuForSearchString("S3CRET")), QStringList({"Other Types"}));
    EXPECT_TRUE(b.menuForSearchString("nowhere").empty());
}

// The record does exist, so the empty menus come from the password that was never given to the
// bridge, not from a lack of data.
TEST_F(Menus, LockedFileGivesEmptyMenus) {
    KevrolinDataBaseWrapper& app = application();
    ASSERT_EQ(app.storePassword("pw"), 0);
    addRecord(KevrolinDataBaseWrapper::kWebLoginsUID, "Bank", "anna", "secret");
    kv::KVLPluginInterface& b = bridge();
    EXPECT_TRUE(b.menuWithWebLoginsasTitles("").empty());
    EXPECT_TRUE(b.menuForSearchString("Bank").empty());
}

TEST(FilterAdditions, MatchesStringValuesOnlyIgnoringCase) {
    // The key "Description " ends in a space, and lookups need it spelled exactly so. Count holds
    // a number, not text, which is why searching for 42 finds nothing.
    const QVariantMap login{{"Description ", "Bank"}, {"URL", "https://gold.example"}, {"Count", 42}};
    EXPECT_TRUE(kv::FilterAdditions::containsString(login, "GOLD"));
    EXPECT_FALSE(kv::FilterAdditions::containsString(login, "42"));
    EXPECT_TRUE(kv::FilterAdditions::passesFilter(login, ""));
    // By character code "B" comes before "a", so a negative result is possible only when case is
    // ignored.
    EXPECT_LT(kv::FilterAdditions::compareWebloginItems({{"Description ", "alpha"}}, {{"Description ", "Beta"}}), 0);
    EXPECT_EQ(kv::FilterAdditions::compareAllItems({{"Field 1", "X"}}, {{"Field 1", "x"}}), 0);
}

TEST(FillRequest, AddressIsTrimmedAndGivenASchemeOnlyForWww) {
    const struct {
        const char* in;
        const char* out; // nullptr: nothing to open
    } cases[] = {
        {" \twww.bank.example/login \t", "http://www.bank.example/login"},
        {"https://www.bank.example", "https://www.bank.example"},
        {"bank.example", "bank.example"},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const auto fill = kv::KVLPluginInterface::fillRequestFor(
            {{"URL", c.in}, {"UserName", "a'b\"c\\d"}, {"PassWord", "p\nw"}}, true);
        // An empty address gives no request, so the loop moves on before fill is dereferenced.
        if (!c.out) {
            EXPECT_FALSE(fill) << c.in;
            continue;
        }
        ASSERT_TRUE(fill) << c.in;
        EXPECT_EQ(fill->url, c.out);
        // The values go as they are: they travel as data, never inside script text.
        EXPECT_EQ(fill->userName, "a'b\"c\\d");
        EXPECT_EQ(fill->password, "p\nw");
        EXPECT_TRUE(fill->autoSubmit);
    }
    // A login with no URL key at all is treated like one with an empty URL.
    EXPECT_FALSE(kv::KVLPluginInterface::fillRequestFor({{"UserName", "x"}}, false));
}

TEST(DMPageNumberFormatter, WholeNumbersInRangeOnly) {
    using P = kv::DMPageNumberFormatter::Partial;
    const kv::DMPageNumberFormatter formatter(1, 120);
    // Refused means a whole number outside 1 to 120: "121" still converts to 121. RefusedWithBeep
    // means the text is no whole number that fits, as with "1.5" or "99999999999"; the value
    // column is not read for those rows.
    const struct {
        const char* text;
        P partial;
        int value; // when it converts
    } cases[] = {
        {"1a", P::RefusedWithBeep, 0}, {"", P::Accepted, 1},      {"  15 ", P::Accepted, 15}, {"+7", P::Accepted, 7},
        {"0", P::Refused, 0},          {"121", P::Refused, 121}, {"-3", P::Refused, -3},    {"1.5", P::RefusedWithBeep, 0},
        {"-", P::RefusedWithBeep, 0},  {"99999999999", P::RefusedWithBeep, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatter.isPartialStringValid(QString(c.text)), c.partial) << c.text;
        // No row expects -100, so a conversion that reports success without writing a value fails
        // the comparison.
        int value = -100;
        if (c.partial != P::RefusedWithBeep) {
            ASSERT_TRUE(formatter.getObjectValue(&value, QString(c.text))) << c.text;
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
    const int five = 5;
    EXPECT_EQ(formatter.stringForObjectValue(&five), "5");
    // Without a value the text is "1", matching the 1 that an empty text converts to.
    EXPECT_EQ(formatter.stringForObjectValue(nullptr), "1");
}

TEST(SecuritySettingsController, LockTimeOnTheSteadyClockAndGrowingDelays) {
    // The lock reads this variable through the lambda's reference, so adding to it moves the
    // lock's clock with no real waiting.
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    kv::SecuritySettingsController lock([&] { return now; });
    EXPECT_FALSE(lock.IsIntialPassCheckComplete());
    lock.unlockFor(1);
    now += std::chrono::seconds(59);
    EXPECT_TRUE(lock.IsIntialPassCheckComplete());
    // A correct password again restarts the full time.
    lock.unlockFor(1);
    // Now 118 seconds after the first unlock but 59 after the second; still being open proves the
    // restart.
    now += std::chrono::seconds(59);
    EXPECT_TRUE(lock.IsIntialPassCheckComplete());
    // Exactly 60 seconds after the unlock counts as locked: the end is not part of the open time.
    now += std::chrono::seconds(1);
    EXPECT_FALSE(lock.IsIntialPassCheckComplete());
    // At least a minute, and a user change locks at once.
    lock.unlockFor(0);
    EXPECT_EQ(lock.remaining(), std::chrono::minutes(1));
    lock.handleUserSwitch();
    EXPECT_FALSE(lock.IsIntialPassCheckComplete());

    EXPECT_EQ(lock.wrongPassword(), std::chrono::milliseconds(500));
    EXPECT_EQ(lock.wrongPassword(), std::chrono::milliseconds(1000));
    // The clock has not moved since the last wrong password, so its whole delay is still to be
    // waited.
    EXPECT_EQ(lock.waitBeforeNextAttempt(), std::chrono::milliseconds(1000));
    // These make twelve wrong passwords. Doubling from 500 ms without a limit would reach 500 *
    // 2^11 = 1024000 ms, so the next check shows the cap.
    for (int i = 0; i < 10; ++i)
        lock.wrongPassword();
    EXPECT_EQ(lock.waitBeforeNextAttempt(), kv::SecuritySettingsController::kLongestWrongPasswordDelay);
    // Clears the wait at once, although the clock still stands where it was.
    lock.rightPassword();
    EXPECT_EQ(lock.waitBeforeNextAttempt(), std::chrono::milliseconds(0));
}

TEST(KVLToolbarItem, MainMenuTagsCommandsAndSearch) {
    using C = kv::KVLToolbarItem::Command;
    using R = kv::KVLToolbarItem::Reaction;
    const kv::KVLToolbarItem toolbar("Maker", "https://maker.example/");
    PluginMenu logins;
    logins.items.push_back({.title = "Bank"});
    const PluginMenu open = toolbar.mainMenu(true, true, logins, {});
    ASSERT_EQ(open.items.size(), 8u);
    // An item's tag equals its position in the menu.
    for (int tag = 0; tag < 8; ++tag)
        EXPECT_EQ(open.items[static_cast<std::size_t>(tag)].tag, tag);
    EXPECT_EQ(open.items[1].title, "Maker");
    EXPECT_EQ(open.items[2].title, "Web Logins...");
    ASSERT_TRUE(open.items[2].submenu);
    EXPECT_TRUE(open.items[6].state);
    EXPECT_EQ(open.items[6].image, "AutofillPressed.png");
    const PluginMenu closed = toolbar.mainMenu(false, false, logins, {});
    // The same logins are passed in as before, yet the closed menu must not carry them.
    EXPECT_FALSE(closed.items[2].submenu);
    EXPECT_EQ(closed.items[6].image, "AutofillDisabled.png");

    // Entry 2 needs an open lock, while entry 4 gives its command even when the lock is closed.
    EXPECT_EQ(kv::KVLToolbarItem::kVLPopClicked(2, false), C::SessionExpired);
    EXPECT_EQ(kv::KVLToolbarItem::kVLPopClicked(2, true), C::None);
    EXPECT_EQ(kv::KVLToolbarItem::kVLPopClicked(4, false), C::NewRecord);
    EXPECT_EQ(kv::KVLToolbarItem::kVLPopClicked(3, true), C::None);
    // A closed lock asks for the password; once open, the text decides, and an empty one shows no
    // menu.
    EXPECT_EQ(kv::KVLToolbarItem::searchBoxAction("x", false), R::AskPassword);
    EXPECT_EQ(kv::KVLToolbarItem::searchBoxAction("", true), R::Nothing);
    EXPECT_EQ(kv::KVLToolbarItem::searchBoxAction("x", true), R::ShowMenu);
    EXPECT_EQ(toolbar.makerSiteLogin().value("URL").toString(), "https://maker.example/");
}

} // namespace
