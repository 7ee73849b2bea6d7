/*
 * Drives the database wrapper against a real file and checks what callers, other readers and
 * listeners get to see of each change. The fixture's open() builds a wrapper whose notices, clock
 * and event log are under the test's control; a test then edits through it and often calls open()
 * again, so that the next checks read the file and not memory. Each open() destroys the wrapper
 * before it, so a reference taken earlier is dead from then on. Notices gather in mPosted and log
 * lines in mLog across reopenings, and a test clears them just before the step it measures. Failed
 * saves are produced by swapping the database's file IO, and two tests need no fixture because
 * they check plain text conversion.
 */
#include "ServiceTestSupport.h"

#include "core/CKevrolinDatabase.h"
#include "platform/DictionaryKeys.h"
#include "platform/DistributedNotice.h"
#include "platform/DistributedNoticeListener.h"
#include "service/KevrolinString.h"
#include "service/SaveErrorText.h"
#include "service/ServiceInterfaces.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>

#include <cstring>

namespace keys = kv::keys;
using W = kv::KevrolinDataBaseWrapper;

namespace {

// UIDs are handled here as 16-character text, and the tests compare them as strings, so leading
// zeros matter.
constexpr char kWeb[] = "0000000000000012";
constexpr char kUnfiled[] = "0000000000000000";

// One captured post. The arguments are kept because a delete notice carries the index of the
// deleted item, which the tests compare along with the order of posting.
struct Notice {
    QString name;
    QVariantList arguments;
};

// Keeps the event and its description as one string, such as "Delete Record: item 3", and drops
// the last two arguments, so tests can compare whole entries in order.
class FakeLog : public kv::EventLogSink {
public:
    void addLogEvent(const QString& event, const QString& description, const QString&,
                     const QString&) override {
        entries << event + ": " + description;
    }
    QStringList entries;
};

// Makes each WriteAll() fail as a full disk would. It answers a plain errno value, which callers
// of the wrapper see converted by DBErrorFromErrno(); the other file operations stay those of the
// base class.
class FailingIO : public kv::RecordFileIO {
public:
    int WriteAll(int, const std::uint8_t*, std::size_t) override { return ENOSPC; }
};

class DatabaseService : public kvtest::ServiceFixture {
protected:
    // Starts a fresh service on the same environment, so what it shows after init() comes from
    // stored state and not from the previous wrapper's memory. The returned reference is valid
    // until the next open() or mWrapper.reset().
    W& open(W::Mode mode = W::Mode::ReadWrite) {
        // The old wrapper must go first: it was given a raw pointer to the defaults that the next
        // line replaces.
        mWrapper.reset();
        mDefaults = std::make_unique<kv::MVUserDefaults>(environment());
        mWrapper = std::make_unique<W>(mDefaults.get(), mode);
        // The poster, clock and log are set before init(), so that whatever init() does is already
        // seen by the test, for example that creating a new file posts nothing.
        mWrapper->setNoticePosterWithArguments([this](const QString& name, const QVariantList& arguments) {
            mPosted.push_back({name, arguments});
        });
        mWrapper->setClock([this] { return mNow; });
        mWrapper->setEventLog(&mLog);
        mWrapper->init();
        return *mWrapper;
    }

    // Builds the item with the help of the current wrapper, so one must be open already. Entries
    // in extra can replace the defaults, as when a test passes its own CategoryUID and Category.
    QVariantMap webLogin(const QString& title, const QVariantMap& extra = {}) const {
        return kvtest::itemFor(*mWrapper, title, kWeb, kUnfiled, extra);
    }

    // The item as stored: written, then read back by a fresh service from the file.
    QVariantMap roundTrip(const QVariantMap& item) {
        // Callers build the item with the previous wrapper, which this call destroys; the item is
        // a value and outlives it. Records from earlier calls in the same test are still in the
        // file, so the new one is the last in the list. An empty map comes back if nothing could
        // be read.
        W& w = open();
        EXPECT_EQ(w.addNewItem(item), 0);
        open();
        return mWrapper->mItems().isEmpty() ? QVariantMap() : mWrapper->mItems().last().toMap();
    }

    QStringList names(const QVariantList& list) const {
        QStringList result;
        for (const QVariant& entry : list)
            result << entry.toMap().value(keys::kName).toString();
        return result;
    }

    QStringList postedNames() const {
        QStringList result;
        for (const Notice& n : mPosted)
            result << n.name;
        return result;
    }

    // open() does not clear this, so a test that expects an exact list of notices must clear it
    // after its own setup.
    std::vector<Notice> mPosted;
    FakeLog mLog;
};

// Returns the one application object Qt allows per process, creating it on first use.
// QCoreApplication keeps references to argc and argv, so both are static and live as long as it
// does. If an application already exists, instance stays null and the existing object is returned.
QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "kvservice_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance =
        QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    return instance ? *instance : *QCoreApplication::instance();
}

} // namespace

TEST_F(DatabaseService, NewFileComesFromDefaultContentWithUnfiledLast) {
    W& w = open();
    const QString path = w.databasePath();
    ASSERT_TRUE(QFile::exists(path));
    EXPECT_TRUE(mPosted.empty()) << "the first save of a new file announces nothing";

    // The first pass checks the lists as built in memory; the open() at the end of the body then
    // makes the second pass check the same things as read from the file.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "as created" : "read back from the file");
        W& s = *mWrapper;
        ASSERT_EQ(s.mCategories().size(), 6);
        EXPECT_EQ(names(s.mCategories()),
                  QStringList({"Business", "Personal", "Financial", "Family", "Internet", "Unfiled"}));
        // Unfiled is expected at the end of both lists, after the entries that come from the
        // default content.
        EXPECT_EQ(s.mCategories().last().toMap().value(keys::kUID).toString(), kUnfiled);
        ASSERT_GE(s.mTypes().size(), 2);
        EXPECT_EQ(s.mTypes().last().toMap().value(keys::kUID).toString(), kUnfiled);
        EXPECT_EQ(s.mTypes().last().toMap().value(keys::kIconID).toInt(), 24);
        EXPECT_EQ(s.typeNameWithUID(kWeb), "Web Logins");
        const QVariantMap web = s.typeProperties(kWeb);
        EXPECT_EQ(web.value(keys::kName).toString(), "Web Logins");
        EXPECT_EQ(web.value("Field 10").toMap().value(keys::kFieldName).toString(), "Date Mod");
        EXPECT_TRUE(s.mItems().isEmpty());
        open();
        EXPECT_EQ(mWrapper->databasePath(), path);
    }
    // The stored entries are records; Unfiled is never one.
    EXPECT_EQ(mWrapper->removeCategory(kUnfiled), W::kBadArgument);
    EXPECT_EQ(mWrapper->removeTypeFromID(kUnfiled), W::kBadArgument);
}

TEST_F(DatabaseService, MissingDefaultContentLeavesOnlyUnfiled) {
    start();
    // The path has to be set before init(), because init() is what fills a new file from the
    // default content. With no such content it still succeeds in offering the Unfiled entries.
    mWrapper->setDefaultContentPath(path("nowhere/DB.plist"));
    mWrapper->init();
    EXPECT_EQ(names(mWrapper->mCategories()), QStringList({"Unfiled"}));
    EXPECT_EQ(names(mWrapper->mTypes()), QStringList({"Unfiled"}));
}

// Writing prefers one byte per character: "é" is 8E in Mac OS Roman. The two Japanese characters
// have no place there, so the string becomes UTF-8 with three bytes for each. Reading has to tell
// the two apart from the bytes alone: a lone 8E is not valid UTF-8 and so is taken as Mac OS
// Roman.
TEST(CoreText, MacRomanWhenItFitsElseUtf8) {
    EXPECT_EQ(kv::CKevrolString("abc"), "abc");
    EXPECT_EQ(kv::CKevrolString(QString::fromUtf8("caf\u00e9")), "caf\x8e");
    EXPECT_EQ(kv::CKevrolString(QString::fromUtf8("\u65e5\u672c")), "\xe6\x97\xa5\xe6\x9c\xac");
    EXPECT_EQ(kv::stringWithInternationalCharacters("caf\x8e"), QString::fromUtf8("caf\u00e9"));
    // Mac OS Roman bytes that form valid UTF-8 read back as that UTF-8: "√©" is C3 A9, which is "é".
    EXPECT_EQ(kv::CKevrolString(QString::fromUtf8("\u221a\u00a9")), "\xc3\xa9");
    EXPECT_EQ(kv::stringWithInternationalCharacters("\xc3\xa9"), QString::fromUtf8("\u00e9"));
    // The given length of 5 is an upper bound; the text ends at the first NUL, so "cd" is dropped.
    EXPECT_EQ(kv::stringWithCCharacters("ab\0cd", 5), "ab");
}

TEST(CoreText, FileSizes) {
    // The step to the next unit comes one byte early: 1022 is still shown in bytes, while 1023 /
    // 1024 = 0.999 is already shown as "1.0 KB". 1536 / 1024 gives exactly 1.5.
    const std::pair<qint32, const char*> cases[] = {{0, "0 bytes"},      {1022, "1022 bytes"},
                                                    {1023, "1.0 KB"},    {1536, "1.5 KB"},
                                                    {1048576, "1.0 MB"}, {1073741824, "1.0 GB"}};
    for (const auto& [size, text] : cases)
        EXPECT_EQ(kv::stringFromFileSize(size), text) << size;
}

TEST_F(DatabaseService, TextSurvivesTheFile) {
    // webLogin() below needs an open wrapper before roundTrip() opens its own.
    open();
    // The second text fits Mac OS Roman and the third does not. The last mixes both: "é" would fit
    // but the Cyrillic letter does not, so the whole string has to be stored as UTF-8.
    const QString texts[] = {"plain", QString::fromUtf8("caf\u00e9 \u00fc\u2122"),
                             QString::fromUtf8("\u65e5\u672c\u8a9e"),
                             QString::fromUtf8("mixed \u00e9 \u0416")};
    for (const QString& text : texts) {
        const QVariantMap stored = roundTrip(webLogin(text, {{"Field 2", text}}));
        EXPECT_EQ(stored.value("Field 1").toString(), text) << text.toStdString();
        EXPECT_EQ(stored.value("Field 2").toString(), text) << text.toStdString();
    }
}

// One row per key: what goes in, and what a fresh service reads back from the file.
TEST_F(DatabaseService, ItemKeysRoundTrip) {
    open();
    const QVariantMap web = mWrapper->typeProperties(kWeb);
    // The ten field descriptions exactly as the type has them. The two variants below each change
    // one thing, a label or a mask bit, to show that a single difference is enough to keep custom
    // fields.
    QVariantMap sameAsType;
    for (int n = 1; n <= 10; ++n)
        sameAsType.insert(keys::fieldKey(n), web.value(keys::fieldKey(n)));
    QVariantMap oneLabel = sameAsType;
    oneLabel.insert("Field 4", QVariantMap{{"Field_Name", "Homepage"}, {"Mask", false}});
    QVariantMap oneMask = sameAsType;
    oneMask.insert("Field 1", QVariantMap{{"Field_Name", web.value("Field 1").toMap().value("Field_Name")},
                                          {"Mask", true}});

    // The keys in "in" are laid over a web login, and check gets that item as read back from the
    // file. The text in what is also used as the item's title, so it has to survive the round trip
    // too.
    struct Case {
        const char* what;
        QVariantMap in;
        std::function<void(const QVariantMap&)> check;
    };
    const Case cases[] = {
        {"fields",
         {{"Field 2", "ann"},
          {"Field 3", "s3cret"},
          {"Field 9", "nine"},
          {"Field 10", "2024-03-01 12:00:00 +0000"}},
         [](const QVariantMap& out) {
             EXPECT_EQ(out.value("Field 2").toString(), "ann");
             EXPECT_EQ(out.value("Field 3").toString(), "s3cret");
             EXPECT_EQ(out.value("Field 9").toString(), "nine");
             EXPECT_EQ(out.value("Field 10").toString(), "2024-03-01 12:00:00 +0000");
             EXPECT_EQ(out.value("Field 5").toString(), "") << "a missing field is an empty string";
         }},
        {"notes: LF in the dictionary, CR in the file",
         {{"NoteColumn", "one\ntwo\n\nthree"}},
         [](const QVariantMap& out) { EXPECT_EQ(out.value("NoteColumn").toString(), "one\ntwo\n\nthree"); }},
        {"notes with CR read as LF",
         {{"NoteColumn", "a\rb"}},
         [](const QVariantMap& out) { EXPECT_EQ(out.value("NoteColumn").toString(), "a\nb"); }},
        {"no CustomFields: the type's labels and mask",
         {},
         [](const QVariantMap& out) { EXPECT_FALSE(out.contains("CustomFields")); }},
        {"CustomFields equal to the type are dropped",
         {{"CustomFields", sameAsType}},
         [](const QVariantMap& out) { EXPECT_FALSE(out.contains("CustomFields")); }},
        {"one differing label keeps all ten",
         {{"CustomFields", oneLabel}},
         [](const QVariantMap& out) {
             const QVariantMap c = out.value("CustomFields").toMap();
             ASSERT_EQ(c.size(), 10);
             EXPECT_EQ(c.value("Field 4").toMap().value("Field_Name").toString(), "Homepage");
             EXPECT_EQ(c.value("Field 10").toMap().value("Field_Name").toString(), "Date Mod");
         }},
        {"one differing mask bit keeps all ten",
         {{"CustomFields", oneMask}},
         [](const QVariantMap& out) {
             const QVariantMap c = out.value("CustomFields").toMap();
             ASSERT_EQ(c.size(), 10);
             EXPECT_TRUE(c.value("Field 1").toMap().value("Mask").toBool());
         }},
        {"header values of a new record",
         {{"timestamp", 1700000000.5},
          {"CloudSyncFlag", 7},
          {"ReserveFlagFirst", 1},
          {"ReserveFlagSecond", 2},
          {"ReserveFlagThird", 70000},
          {"RecordViewedCounter", 9},
          {"IconID", 1001}},
         [](const QVariantMap& out) {
             // Exact comparison is sound here: a half is represented exactly in a double at this
             // size, so any difference means the fraction was lost in storage.
             EXPECT_EQ(out.value("timestamp").toDouble(), 1700000000.5);
             EXPECT_EQ(out.value("CloudSyncFlag").toUInt(), 7u);
             EXPECT_EQ(out.value("ReserveFlagFirst").toUInt(), 1u);
             EXPECT_EQ(out.value("ReserveFlagSecond").toUInt(), 2u);
             // 70000 is above 65535, so this value would come back changed if it were stored in 16
             // bits.
             EXPECT_EQ(out.value("ReserveFlagThird").toUInt(), 70000u);
             EXPECT_EQ(out.value("RecordViewedCounter").toUInt(), 9u);
             EXPECT_EQ(out.value("IconID").toInt(), 1001);
             EXPECT_EQ(out.value("PalmUID").toUInt(), 0u);
             // The row gives no RecordUniqueID; adding the item has to assign one, and zero is not
             // accepted as an ID.
             EXPECT_NE(out.value("RecordUniqueID").toUInt(), 0u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Uses the wrapper left open by the previous round trip. The file grows by one record per
        // case, and roundTrip() reads back the last.
        QVariantMap in = webLogin(c.what, c.in);
        const QVariantMap out = roundTrip(in);
        EXPECT_EQ(out.value("Field 1").toString(), c.what);
        EXPECT_EQ(out.value("Type").toString(), "Web Logins");
        EXPECT_EQ(out.value("TypeUID").toString(), kWeb);
        EXPECT_EQ(out.value("CategoryUID").toString(), kUnfiled);
        c.check(out);
    }
}

TEST_F(DatabaseService, NotesAreStoredWithCR) {
    W& w = open();
    ASSERT_EQ(w.addNewItem(webLogin("n", {{"NoteColumn", "x\ny"}})), 0);
    kv::DBRecord* record = w.getDBrecordFromIndex(0);
    ASSERT_NE(record, nullptr);
    // Looks at the stored bytes directly, because reading through mItems() turns CR back into LF
    // and would hide which of the two is in the file.
    kv::ReadableRecord readable(*w.database(), record);
    const std::string data(readable.Text(), record->DataSize());
    EXPECT_NE(data.find("x\ry"), std::string::npos);
    EXPECT_EQ(data.find("x\ny"), std::string::npos);
}

TEST_F(DatabaseService, MaskComesFromTheTypeOrTheCustomFields) {
    W& w = open();
    // getMaskValueFromDict() packs the Mask flags of the ten fields into one number, with field n
    // at bit n - 1. Field 2 alone therefore gives 2, the value expected further down.
    const quint16 typeMask = W::getMaskValueFromDict(w.typeProperties(kWeb));
    EXPECT_NE(typeMask, 0) << "the password field of a web login is masked";
    ASSERT_EQ(w.addNewItem(webLogin("plain")), 0);
    EXPECT_EQ(w.getDBrecordFromIndex(0)->FieldMask(), typeMask);
    // Custom labels equal to the type's store no label block but still their mask bits.
    QVariantMap custom;
    for (int n = 1; n <= 10; ++n)
        custom.insert(
            keys::fieldKey(n),
            QVariantMap{
                {"Field_Name", w.typeProperties(kWeb).value(keys::fieldKey(n)).toMap().value("Field_Name")},
                {"Mask", n == 2}});
    ASSERT_EQ(w.addNewItem(webLogin("custom", {{"CustomFields", custom}})), 0);
    kv::DBRecord* record = w.getDBrecordFromIndex(1);
    // The item's own flags replace the type's mask rather than being added to it: only Field 2 was
    // marked, so the mask is exactly 2.
    EXPECT_EQ(record->FieldMask(), 2);
    std::uint16_t labels = 0;
    kv::ReadableRecord readable(*w.database(), record);
    kv::CKevrolinDatabase::GetCustomFieldLabels(record, &labels);
    EXPECT_EQ(labels, 0);
}

TEST_F(DatabaseService, AddingFilesMismatchedNamesUnderUnfiledWithANewID) {
    W& w = open();
    // An ID brought along by the caller is not kept: the checks below want a RecordUniqueID other
    // than 1234 and a PalmUID of 0, so an added copy cannot pose as an existing record.
    QVariantMap item = webLogin("mismatch", {{"RecordUniqueID", 1234u}, {"PalmUID", 55u}});
    // The category UID and name must agree for an item to be filed there. Here they do not, so the
    // item goes under Unfiled, whereas the pair used for "matching" agrees and is kept.
    item.insert("Category", "Not the name of that UID");
    item.insert("CategoryUID", "0000000000000001");
    ASSERT_EQ(w.addNewItem(item), 0);
    QVariantMap unknown = webLogin("unknown type");
    // The type name is still "Web Logins" but the UID belongs to no type, so both Type and TypeUID
    // come back as Unfiled; the name alone is not used to find the type.
    unknown.insert("TypeUID", "00000000000000AB");
    ASSERT_EQ(w.addNewItem(unknown), 0);
    ASSERT_EQ(
        w.addNewItem(webLogin("matching", {{"CategoryUID", "0000000000000002"}, {"Category", "Personal"}})),
        0);

    open();
    const QVariantList& items = mWrapper->mItems();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0].toMap().value("CategoryUID").toString(), kUnfiled);
    EXPECT_EQ(items[0].toMap().value("Category").toString(), "Unfiled");
    EXPECT_EQ(items[0].toMap().value("TypeUID").toString(), kWeb);
    EXPECT_NE(items[0].toMap().value("RecordUniqueID").toUInt(), 1234u);
    EXPECT_EQ(items[0].toMap().value("PalmUID").toUInt(), 0u);
    EXPECT_EQ(items[1].toMap().value("TypeUID").toString(), kUnfiled);
    EXPECT_EQ(items[1].toMap().value("Type").toString(), "Unfiled");
    EXPECT_EQ(items[2].toMap().value("Category").toString(), "Personal");
    // Nothing to store is refused and changes nothing.
    EXPECT_EQ(mWrapper->addNewItem({}), W::kBadArgument);
    QVariantMap empty = webLogin("");
    // With Field 1 gone the item has no text left to store, which is refused like the empty map
    // above.
    empty.remove("Field 1");
    EXPECT_EQ(mWrapper->addNewItem(empty), W::kBadArgument);
    EXPECT_EQ(mWrapper->mItems().size(), 3);
}

TEST_F(DatabaseService, DeletingAtIndexThreeOfFivePostsThenSaves) {
    W& w = open();
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(w.addNewItem(webLogin(QString("item %1").arg(i))), 0);
    mPosted.clear();
    ASSERT_EQ(w.removeItemAtIndex(3), 0);
    ASSERT_EQ(mPosted.size(), 2u);
    EXPECT_EQ(mPosted[0].name, "KVRLDBRecordDeleted");
    // The argument is the index the item had before it was removed, so a listener can drop the
    // same row.
    EXPECT_EQ(mPosted[0].arguments, QVariantList{3});
    EXPECT_EQ(mPosted[1].name, "KVRLDBModified");
    EXPECT_EQ(mLog.entries.last(), "Delete Record: item 3");
    ASSERT_EQ(w.mItems().size(), 4);
    EXPECT_EQ(w.mItems()[3].toMap().value("Field 1").toString(), "item 4");
    // The item behind each index still is its record.
    for (int i = 0; i < 4; ++i) {
        // If the records behind the list were not shifted along with it, these edits would land on
        // the wrong ones. After the delete, index 3 holds "item 4", so the reader below must find
        // "edit 3" on that item.
        QVariantMap replaced = w.mItems()[i].toMap();
        replaced.insert("Field 2", QString("edit %1").arg(i));
        ASSERT_EQ(w.replaceItem(replaced, i), 0);
    }

    // Saved at once: another reader sees four records.
    W reader(mDefaults.get(), W::Mode::ReadOnly);
    reader.init();
    ASSERT_EQ(reader.mItems().size(), 4);
    EXPECT_EQ(reader.mItems()[3].toMap().value("Field 1").toString(), "item 4");
    EXPECT_EQ(reader.mItems()[3].toMap().value("Field 2").toString(), "edit 3");
    // A delete leaves the record in the file marked as deleted, so it can still be read back.
    EXPECT_EQ(reader.readAllDeletedRecordsFromDB().size(), 1);
    // Four items are left, so 3 is the last valid index.
    EXPECT_EQ(w.removeItemAtIndex(4), W::kBadArgument);
    EXPECT_EQ(w.removeItemAtIndex(-1), W::kBadArgument);
}

TEST_F(DatabaseService, BatchRemovalSavesOnce) {
    W& w = open();
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(w.addNewItem(webLogin(QString("item %1").arg(i))), 0);
    mPosted.clear();
    // The indexes are deliberately unsorted. They are removed from the highest down, 4, then 2,
    // then 1, so that no removal shifts an index still to come; the first notice therefore carries
    // 4. The whole batch ends in a single KVRLDBModified.
    ASSERT_EQ(w.removeItemsAtIndexes({1, 4, 2}), 0);
    EXPECT_EQ(postedNames(), QStringList({"KVRLDBRecordDeleted", "KVRLDBRecordDeleted", "KVRLDBRecordDeleted",
                                          "KVRLDBModified"}));
    EXPECT_EQ(mPosted[0].arguments, QVariantList{4});
    open();
    QStringList left;
    for (const QVariant& item : mWrapper->mItems())
        left << item.toMap().value("Field 1").toString();
    EXPECT_EQ(left, QStringList({"item 0", "item 3", "item 5"}));
}

TEST_F(DatabaseService, WrongPasswordChangesNothing) {
    W& w = open();
    ASSERT_EQ(w.addNewItem(webLogin("secret")), 0);
    mPosted.clear();
    // The password holds a non-ASCII letter, so the same text has to lead to the same key each
    // time it is entered. Storing it posts DefaultUserChanged and no KVRLDBModified.
    ASSERT_EQ(w.storePassword(QString::fromUtf8("p\u00e4ss")), 0);
    EXPECT_EQ(postedNames(), QStringList({"DefaultUserChanged"}));

    open();
    // A fresh service knows that there is a password but has no key, so the lists stay empty,
    // without even Unfiled, and adding is refused until decryptWrapperWithPassword() succeeds.
    W& locked = *mWrapper;
    EXPECT_TRUE(locked.hasPasswordDB());
    EXPECT_TRUE(locked.hasPasswordDB(locked.databasePath()));
    EXPECT_TRUE(locked.mItems().isEmpty());
    EXPECT_TRUE(locked.mCategories().isEmpty());
    EXPECT_FALSE(locked.decryptWrapperWithPassword("wrong"));
    EXPECT_TRUE(locked.mTypes().isEmpty());
    EXPECT_EQ(locked.addNewItem(webLogin("no key")), W::kBadArgument);
    EXPECT_TRUE(locked.doesPasswordMatch(locked.databasePath(), QString::fromUtf8("p\u00e4ss")));
    EXPECT_FALSE(locked.doesPasswordMatch(locked.databasePath(), "wrong"));

    ASSERT_TRUE(locked.decryptWrapperWithPassword(QString::fromUtf8("p\u00e4ss")));
    ASSERT_EQ(locked.mItems().size(), 1);
    // A wrong password after unlocking keeps the key and the lists.
    EXPECT_FALSE(locked.decryptWrapperWithPassword("wrong"));
    EXPECT_EQ(locked.mItems().size(), 1);
    EXPECT_EQ(locked.addNewItem(webLogin("still works")), 0);
    EXPECT_TRUE(locked.doesPasswordMatch(QString(), QString::fromUtf8("p\u00e4ss")));
    EXPECT_FALSE(locked.doesPasswordMatch(QString(), "wrong"));
    // Checking passwords must not disturb the key in use; this add would fail if the wrong
    // password just tried had replaced it.
    EXPECT_EQ(locked.addNewItem(webLogin("after check")), 0);

    ASSERT_EQ(locked.closeDatabaseFile(), 0);
    // Reopening needs the right password even though the lists are still in memory. The three
    // items are "secret", "still works" and "after check".
    EXPECT_EQ(locked.reOpenDatabaseFile("wrong"), W::kBadArgument);
    EXPECT_EQ(locked.mItems().size(), 3) << "the lists stay as they were";
    EXPECT_EQ(locked.reOpenDatabaseFile(QString::fromUtf8("p\u00e4ss")), 0);
    EXPECT_EQ(locked.mItems().size(), 3);
}

TEST_F(DatabaseService, FailedSavesReachTheCaller) {
    W& w = open();
    ASSERT_EQ(w.addNewItem(webLogin("kept")), 0);
    FailingIO failing;
    // The database now uses an object on this test's stack, so it has to be reset with
    // SetFileIO(nullptr) before the test returns. That call also brings back normal writing.
    w.database()->SetFileIO(&failing);
    mPosted.clear();
    EXPECT_EQ(w.addNewItem(webLogin("disk full")), kv::DBErrorFromErrno(ENOSPC));
    EXPECT_EQ(w.addCategory("Work"), kv::DBErrorFromErrno(ENOSPC));
    EXPECT_TRUE(mPosted.empty()) << "a failed save announces nothing";
    w.database()->SetFileIO(nullptr);

    // A released file: the save answers -12002 and the lists show the file.
    ASSERT_EQ(w.closeDatabaseFile(), 0);
    EXPECT_EQ(w.addNewItem(webLogin("closed")), kv::kDBErrNotOpen);
    EXPECT_EQ(w.mItems().size(), 1) << "the failed add was undone, so the later save did not write it";
}

TEST_F(DatabaseService, ChangesWhoseSaveFailsAreUndoneInMemory) {
    W& w = open();
    ASSERT_EQ(w.addNewItem(webLogin("kept")), 0);
    ASSERT_EQ(w.addNewItem(webLogin("other")), 0);
    // Sorted, so the comparisons are about which items exist and not about their order.
    const auto titles = [](W& service) {
        QStringList out;
        for (const QVariant& item : service.mItems())
            out.append(item.toMap().value(kv::keys::kField1).toString());
        out.sort();
        return out;
    };
    FailingIO failing;
    w.database()->SetFileIO(&failing);
    const int diskFull = kv::DBErrorFromErrno(ENOSPC);
    EXPECT_EQ(w.addNewItem(webLogin("retried")), diskFull);
    // Each change below starts from the list as the previous failure left it, so an undo that is
    // incomplete shows up in the next step or in the comparison of titles.
    QVariantMap renamed = w.mItems().at(0).toMap();
    renamed.insert(QString(kv::keys::kField1), "renamed");
    EXPECT_EQ(w.replaceItem(renamed, 0), diskFull);
    EXPECT_EQ(w.removeItemAtIndex(1), diskFull);
    // This item still carries the RecordUniqueID of the original, so undoing the add must remove
    // the copy and leave the original alone.
    QVariantMap copy = w.mItems().at(1).toMap();
    EXPECT_EQ(w.addNewItem(copy), diskFull); // a duplicate
    EXPECT_EQ(titles(w), QStringList({"kept", "other"})) << "the list shows what the file holds";
    w.database()->SetFileIO(nullptr);

    // The retry stores one copy; nothing of the failed tries reaches the file.
    EXPECT_EQ(w.addNewItem(webLogin("retried")), 0);
    EXPECT_EQ(titles(w), QStringList({"kept", "other", "retried"}));
    W& reread = open();
    EXPECT_EQ(titles(reread), QStringList({"kept", "other", "retried"}));
}

TEST_F(DatabaseService, FailedDeleteIsNeitherAnnouncedNorDroppedFromTheRecentLists) {
    W& w = open();
    for (const char* title : {"first", "second", "third"})
        ASSERT_EQ(w.addNewItem(webLogin(title)), 0);
    QStringList ids;
    for (const QVariant& item : w.mItems())
        ids << item.toMap().value(keys::kRecordUniqueID).toString();
    // The two records put on the recent lists are the ones the batch will try to delete. The
    // getters recentlyViewedTypes() and recentlyModifiedTypes() return record IDs here, despite
    // their names.
    w.addRecentlyViewedRecord(ids[1]);
    w.addRecentlyModifiedRecord(ids[2]);
    FailingIO failing;
    w.database()->SetFileIO(&failing);
    mPosted.clear();
    mLog.entries.clear();
    // Notices, log entries and the cleanup of the recent lists all have to wait until the save has
    // succeeded, since none of them could be taken back afterwards.
    EXPECT_EQ(w.removeItemsAtIndexes({1, 2}), kv::DBErrorFromErrno(ENOSPC));
    EXPECT_TRUE(mPosted.empty()) << "a delete that was not saved announces nothing";
    EXPECT_TRUE(mLog.entries.isEmpty());
    EXPECT_EQ(w.mItems().size(), 3);
    EXPECT_EQ(w.recentlyViewedTypes(), QStringList{ids[1]});
    EXPECT_EQ(w.recentlyModifiedTypes(), QStringList{ids[2]});
    w.database()->SetFileIO(nullptr);

    // A fresh start reads the same file and the same stored lists.
    W& again = open();
    EXPECT_EQ(again.mItems().size(), 3);
    EXPECT_EQ(again.recentlyViewedTypes(), QStringList{ids[1]});
    EXPECT_EQ(again.recentlyModifiedTypes(), QStringList{ids[2]});

    // The retry deletes, announces and forgets them once.
    ASSERT_EQ(again.removeItemsAtIndexes({1, 2}), 0);
    // mPosted was last cleared before the failed delete, so this exact list also shows that
    // neither the failure nor the reopening posted anything.
    EXPECT_EQ(postedNames(), QStringList({"KVRLDBRecordDeleted", "KVRLDBRecordDeleted", "KVRLDBModified"}));
    EXPECT_EQ(mPosted[0].arguments, QVariantList{2});
    // The batch runs from the highest index down, so "third" at index 2 is logged before "second"
    // at index 1.
    EXPECT_EQ(mLog.entries, QStringList({"Delete Record: third", "Delete Record: second"}));
    EXPECT_TRUE(again.recentlyViewedTypes().isEmpty());
    EXPECT_TRUE(again.recentlyModifiedTypes().isEmpty());
    W& reread = open();
    ASSERT_EQ(reread.mItems().size(), 1);
    EXPECT_TRUE(reread.recentlyViewedTypes().isEmpty());
    EXPECT_TRUE(reread.recentlyModifiedTypes().isEmpty());
}

TEST_F(DatabaseService, AtTheRecordLimitAddsAndImportsSaySo) {
    W& w = open();
    ASSERT_EQ(w.addNewItem(webLogin("first")), 0);
    const QString file = w.databasePath();
    // Counts the records already in the file, not just the items, since types and categories are
    // records too and use up places under the limit.
    const int used = w.database()->GetRecordCount();
    // The file is extended by hand below, so the wrapper has to let go of it first. From here on w
    // is no longer valid.
    mWrapper.reset();
    {
        // Deleted records keep their places in the record map: room is left for two more.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::Append));
        QByteArray deleted(54, '\0');
        deleted[5] = 3;
        // Fills the file to two short of 65,000. With 30 records in use, for example, 64,968 would
        // be appended, giving 64,998.
        ASSERT_EQ(f.write(deleted.repeated(65000 - used - 2)), 54 * (65000 - used - 2));
    }
    W& full = open();
    ASSERT_EQ(full.mItems().size(), 1);
    const QString csv = path("five.csv");
    // Lines end in CR and the first is the header. Each row has an empty first column and its
    // title in the second.
    kvtest::writeFile(csv, "Kevrolin Export File\r,one\r,two\r,three\r,four\r,five\r");
    QStringList imported;
    // The import stores rows until the file is full and keeps them: "one" and "two" fit, the third
    // row meets the limit, and the error is returned although part of the work was done. With
    // "first" that makes three items.
    EXPECT_EQ(full.importCSVFile(csv, &imported), kv::kDBErrRecordFileFull);
    EXPECT_EQ(imported, QStringList({"one", "two"})) << "only what was stored is listed";
    EXPECT_EQ(full.mItems().size(), 3);
    EXPECT_EQ(full.addNewItem(webLogin("one more")), kv::kDBErrRecordFileFull);
    EXPECT_EQ(full.mItems().size(), 3);
    EXPECT_EQ(kv::saveFailureMessage("The record", kv::kDBErrRecordFileFull),
              "The record could not be saved: The record file holds the most records it can (65,000). Delete "
              "records "
              "you no longer need, then try again.");
    // Read from the file again, to show that the two imported rows were saved in spite of the
    // error.
    EXPECT_EQ(open().mItems().size(), 3);
}

TEST_F(DatabaseService, CategoriesAndTypes) {
    W& w = open();
    mPosted.clear();
    QString work;
    ASSERT_EQ(w.addCategory("work", &work), 0);
    EXPECT_EQ(w.addCategory("Work"), 0) << "the duplicate check is case-sensitive";
    EXPECT_EQ(w.addCategory("Work"), W::kNameExists);
    EXPECT_EQ(w.addCategory(QString()), W::kBadArgument);
    EXPECT_EQ(w.mCategories().last().toMap().value("UID").toString(), kUnfiled);
    // One notice for each of the two categories added; the duplicate and the empty name post
    // nothing.
    EXPECT_EQ(postedNames(), QStringList({"KVRLDBModified", "KVRLDBModified"}));

    // Giving a category the name it already has is not a clash with itself.
    EXPECT_EQ(w.replaceCategory("work", work), 0);
    EXPECT_EQ(w.replaceCategory("Business", work), W::kNameExists) << "Business comes earlier";
    EXPECT_EQ(w.replaceCategory("Jobs", work), 0);
    EXPECT_EQ(w.categoryNameWithUID(work), "Jobs");
    // An unknown UID is answered with the name Unfiled and not with an empty string.
    EXPECT_EQ(w.categoryNameWithUID("00000000000000FF"), "Unfiled");
    QString found;
    EXPECT_EQ(w.findOrAddCategory("Jobs", &found), 0);
    EXPECT_EQ(found, work);
    EXPECT_EQ(w.findOrAddCategory("Brand new", &found), W::kNotFound);
    EXPECT_FALSE(found.isEmpty());

    const QVariantList editing = w.categoriesForEditing(true);
    EXPECT_FALSE(names(editing).contains("Unfiled"));
    EXPECT_TRUE(names(w.categories()).contains("Unfiled"));
    EXPECT_TRUE(std::is_sorted(editing.begin(), editing.end(), W::sortCategoryOrTypesArray));
    for (const QVariant& t : w.typesForEditing(false))
        EXPECT_EQ(t.toMap().keys(), QStringList({"Name", "UID"}));

    // Adding a type, using it, changing a label, then removing it.
    QVariantMap type = w.typeProperties(kWeb);
    type.insert("Name", "Router");
    // An empty label is accepted, but after the file is reread the type shows the field's key,
    // "Field 4", in its place.
    type.insert("Field 4", QVariantMap{{"Field_Name", ""}, {"Mask", false}});
    QString router;
    ASSERT_EQ(w.addType(type, &router), 0);
    EXPECT_EQ(w.addType(type), W::kNameExists);
    const qsizetype typeCount = w.types().size();
    for (const QVariant& name : {QVariant(""), QVariant()}) {
        QVariantMap nameless = type;
        nameless.insert("Name", name);
        // Starts out non-empty to show that a refusal clears the returned UID, so a caller cannot
        // go on with an old one.
        QString none = "x";
        EXPECT_EQ(w.addType(nameless, &none), W::kBadArgument);
        EXPECT_TRUE(none.isEmpty());
    }
    EXPECT_EQ(w.types().size(), typeCount);
    // UID and name are given together for both type and category, because an item whose pair does
    // not match is filed under Unfiled and the removals below would then prove nothing.
    ASSERT_EQ(
        w.addNewItem(webLogin(
            "box", {{"TypeUID", router}, {"Type", "Router"}, {"CategoryUID", work}, {"Category", "Jobs"}})),
        0);
    open();
    W& again = *mWrapper;
    EXPECT_EQ(again.typeProperties(router).value("Field 4").toMap().value("Field_Name").toString(),
              "Field 4");
    QVariantMap edited = again.typeProperties(router);
    edited.insert("Field 2", QVariantMap{{"Field_Name", "Login"}, {"Mask", true}});
    ASSERT_EQ(again.replaceType(edited, router), 0);
    // No type has this UID, yet the answer is kNameExists, because the edited map still carries
    // the name Router, which belongs to another type.
    EXPECT_EQ(again.replaceType(edited, "00000000000000FE"), W::kNameExists);
    // Field 2 is bit value 2. The record was stored before the type was edited, so replaceType()
    // has to rewrite the masks of existing records as well.
    EXPECT_TRUE(again.getDBrecordFromIndex(0)->FieldMask() & 2) << "the type's mask reached its records";

    ASSERT_EQ(again.removeCategory(work), 0);
    ASSERT_EQ(again.removeTypeFromID(router), 0);
    EXPECT_EQ(again.removeTypeFromID(router), W::kBadArgument);
    open();
    // Removing a type or category does not delete the records that use it; they move to Unfiled.
    // The removed UIDs are remembered in the file's deleted lists, which survive the reopening.
    const QVariantMap moved = mWrapper->mItems().at(0).toMap();
    EXPECT_EQ(moved.value("TypeUID").toString(), kUnfiled);
    EXPECT_EQ(moved.value("Type").toString(), "Unfiled");
    EXPECT_EQ(moved.value("CategoryUID").toString(), kUnfiled);
    EXPECT_TRUE(mWrapper->deletedTypes().contains(router));
    EXPECT_TRUE(mWrapper->deletedCategories().contains(work));
}

TEST_F(DatabaseService, ReadOnlyCreatesAndPostsNothing) {
    // No file exists yet, and a reader must not create one, so there is no path and no list, not
    // even the Unfiled entry.
    W& reader = open(W::Mode::ReadOnly);
    EXPECT_TRUE(reader.mCategories().isEmpty());
    EXPECT_TRUE(reader.databasePath().isEmpty());
    EXPECT_TRUE(tree().filter(".kvd").isEmpty());

    W& writer = open();
    ASSERT_EQ(writer.addNewItem(webLogin("one")), 0);
    open(W::Mode::ReadOnly);
    mPosted.clear();
    ASSERT_EQ(mWrapper->mItems().size(), 1);
    EXPECT_EQ(mWrapper->addNewItem(webLogin("two")), W::kBadArgument);
    // Unlike adding, removing answers 0 in read-only mode, but it posts no notice and writes no
    // log entry.
    EXPECT_EQ(mWrapper->removeItemAtIndex(0), 0);
    EXPECT_TRUE(mPosted.empty());
    EXPECT_TRUE(mLog.entries.isEmpty());
}

TEST_F(DatabaseService, GeneratedPasswords) {
    W& w = open();
    EXPECT_EQ(w.generatePasswordWith(1 | 2 | 4, 20).size(), 20);
    EXPECT_EQ(w.generatePasswordWith(1, 63).size(), 63);
    // Lengths above 63 are cut down rather than refused.
    EXPECT_LE(w.generatePasswordWith(1, 200).size(), 63);
    // Equal arguments must still give different passwords; at 32 characters a repeat by chance is
    // not a practical concern.
    EXPECT_NE(w.generatePasswordWith(1 | 2 | 4, 32), w.generatePasswordWith(1 | 2 | 4, 32));
}

// One process changes records; another, read-only, hears "KVRLDBModified" over the bus and reads the new
// state.
TEST_F(DatabaseService, AnotherProcessSeesChangesAfterTheNotice) {
    // Qt needs an application object before notices can be delivered through the event loop below.
    app();
    open();
    mWrapper.reset(); // created the user's file; the other process is its one writer
    W reader(mDefaults.get(), W::Mode::ReadOnly);
    reader.init();
    ASSERT_TRUE(reader.mItems().isEmpty());

    int heard = 0;
    kv::DistributedNoticeListener listener([&](const QString&, const QVariantList&) {
        // Runs on this thread while events are processed, so heard and reader need no locking. The
        // reader does not follow the file by itself; it shows the new records only after this
        // explicit reread.
        ++heard;
        reader.readDatabaseFromUser(reader.getDefaultUser());
    });
    if (!listener.listen(kv::kNoticeDatabaseModified))
        GTEST_SKIP() << "no session bus (run the tests under dbus-run-session)";

    QProcess writer;
    // The last two arguments are the titles of the records to add. Each is saved on its own, hence
    // the two notices expected below; the second title also checks that non-ASCII text gets
    // through.
    writer.start(KV_DB_WRITER, {home() + "/.config", executable(), "from the other process",
                                QString::fromUtf8("zw\u00f6lf")});
    ASSERT_TRUE(writer.waitForFinished(90000));
    ASSERT_EQ(writer.exitCode(), 0) << writer.readAllStandardError().toStdString();
    QDeadlineTimer deadline(30000);
    // The notices may arrive after the writer has exited, so events are processed until both are
    // in or 30 seconds have passed. A timeout is not reported here but by the check of heard that
    // follows.
    while (heard < 2 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    EXPECT_EQ(heard, 2);
    ASSERT_EQ(reader.mItems().size(), 2);
    EXPECT_EQ(reader.mItems()[0].toMap().value("Field 1").toString(), "from the other process");
    EXPECT_EQ(reader.mItems()[1].toMap().value("Field 1").toString(), QString::fromUtf8("zw\u00f6lf"));
    EXPECT_EQ(reader.mItems()[1].toMap().value("Type").toString(), "Web Logins");
}
