// The XML exchange file of the BlackBerry and Windows Phone applications:
// what the desktop writes, what it reads back, and what it refuses.
#include "handheld/KVLDataBase.h"
#include "platform/DictionaryKeys.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "sync/KVLBlackBerryXMLParser.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using kv::BlowfishWrapper;
using kv::KevrolinDataBaseWrapper;
using kv::KVLBlackBerryXMLParser;
namespace keys = kv::keys;

// Tests the XML parser class as writer and as reader: a snapshot is written out, given the DBInfo
// element that a device adds, parsed again and compared. Damaged or hostile documents must be
// refused with an error text and, where a prompt is installed, without the user being asked. The
// password a file is checked against is shared state held by KevrolinDataBaseWrapper, not by the
// parser. The fixture stores this one before each test and clears it after, so a test that plays a
// user without a password has to clear it first.
constexpr char kPassword[] = "sync pass";

// Builds a type with ten labelled fields; `masked` gives the numbers, counted from 1, of those to
// be hidden.
QVariantMap typeWithMask(const QString& uid, std::initializer_list<int> masked) {
    QVariantMap type{{QString(keys::kUID), uid}, {QString(keys::kName), "Bank"}, {QString(keys::kIconID), 7},
                     {QString(keys::kTimestamp), 1300000000.5}};
    for (int n = 1; n <= 10; ++n)
        type.insert(keys::fieldKey(n), QVariantMap{{QString(keys::kFieldName), QStringLiteral("Label %1").arg(n)},
                                                   {QString(keys::kMask), std::find(masked.begin(), masked.end(), n) !=
                                                                              masked.end()}});
    return type;
}

// The fractions, .25 here and .5 in typeWithMask, are exact in binary, so the times can be
// compared for equality after their way through text.
QVariantMap record(qlonglong id, const QString& title, const QString& date = "2011-03-04 17:05:00 +0100") {
    return QVariantMap{{QString(keys::kRecordUniqueID), id},
                       {QString(keys::kPalmUID), qlonglong(77)},
                       {QString(keys::kTypeUID), "00000000000000AA"},
                       {QString(keys::kCategoryUID), "0000000000000033"},
                       {QString(keys::kField1), title},
                       {QString(keys::kField2), "user"},
                       {QString(keys::kField10), date},
                       {QString(keys::kNoteColumn), "notes"},
                       {QString(keys::kTimestamp), 1300000123.25}};
}

// The crib a device with that password writes.
QString crib(const QString& password) {
    // A text known to both sides, enciphered with the password: the reader can tell whether two
    // passwords agree without the password being in the file.
    const BlowfishWrapper cipher(password);
    return KVLBlackBerryXMLParser::encryptedStringForString(QString::fromLatin1(kv::kPasswordCrib), cipher);
}

// A device's file: the desktop's document with the device's DBInfo first.
QByteArray deviceFile(const QByteArray& desktopDocument, const QString& passwordCrib, const QString& user = "Ann") {
    QByteArray out = desktopDocument;
    // The search starts at the root's name, which skips the '>' of an XML declaration. In
    // "<Kevrolin6.2></Kevrolin6.2>" the tag ends at 12 and DBInfo goes in at 13. The root needs
    // separate start and end tags; with a self-closed one DBInfo would land outside it.
    const qsizetype rootEnd = out.indexOf('>', out.indexOf("<Kevrolin6.2"));
    // The two-argument arg() fills %1 and both %2 in one pass, so a percent sign in a value is not
    // filled in again. The values go in unescaped and must hold no quotes or markup.
    const QString info = QStringLiteral("<DBInfo PasswordCrib=\"%1\" UserName=\"%2\" UserID=\"id-1\" UserMailID=\"%2\"/>")
                             .arg(passwordCrib, user);
    out.insert(rootEnd + 1, info.toUtf8());
    return out;
}

// Looks at the first element of that name which has the attribute. The word boundary keeps UID
// from matching the end of PalmUID or dUID. A missing attribute gives an empty text, just as an
// empty one does.
QString attribute(const QByteArray& document, const QString& element, const QString& name) {
    const QRegularExpression re(QStringLiteral("<%1 [^>]*\\b%2=\"([^\"]*)\"").arg(element, name));
    return re.match(QString::fromUtf8(document)).captured(1);
}

class BlackBerryXML : public ::testing::Test {
protected:
    void SetUp() override { KevrolinDataBaseWrapper::savePasswordForSync(QString::fromLatin1(kPassword)); }
    void TearDown() override { KevrolinDataBaseWrapper::clearSyncPassword(); }

    QByteArray write(const QVariantMap& snapshot, bool encrypted, bool twentyFourHour = false) {
        KVLBlackBerryXMLParser writer;
        // The password is set in either case; this switch alone decides whether the values are
        // enciphered.
        writer.setPasswordEnabled(encrypted);
        writer.setPasswordString(QString::fromLatin1(kPassword));
        // With this flag set, dates are written in the 24-hour form, otherwise with AM or PM.
        writer.setMIsFromSimulator(twentyFourHour);
        return writer.documentForSnapshot(snapshot);
    }
};

TEST_F(BlackBerryXML, RoundTripTable) {
    struct Case {
        const char* what;
        QVariantMap snapshot;
        bool encrypted;
        bool twentyFourHour;
        // `written` is the desktop's own document, before deviceFile adds DBInfo to it; `read`
        // comes from the completed file.
        std::function<void(const QByteArray& written, const QVariantMap& read)> check;
    };
    // Nine bytes in UTF-8 need two cipher blocks of 8, hence 32 hexadecimal digits. Counted as
    // three characters they would seem to fit into one block.
    const QString nine = QString::fromUtf8("\u4e2d\u6587\u5b57"); // three characters of three bytes
    QVariantMap custom = record(5, "custom");
    // The type has an empty UID, so the writer must supply one to tie the record to its custom
    // type.
    custom.insert(QString(keys::kCustomFields), typeWithMask("", {2}));
    custom.insert(QString(keys::kIconID), 42);
    const std::vector<Case> cases = {
        {"8 and 9 letters, empty text", {{"Categories", QVariantList{QVariantMap{{"UID", "0000000000000033"}, {"Name", "ABCDEFGH"}}, QVariantMap{{"UID", "0000000000000034"}, {"Name", "ABCDEFGHI"}}, QVariantMap{{"UID", "0000000000000035"}, {"Name", ""}}}}}, true, false,
         [](const QByteArray& written, const QVariantMap& read) {
             const QString doc = QString::fromUtf8(written);
             const QRegularExpression names("<Category Name=\"([0-9A-F]*)\"");
             auto it = names.globalMatch(doc);
             ASSERT_TRUE(it.hasNext());
             // Blowfish works on blocks of 8 bytes, and each byte becomes two digits. Eight
             // letters fill one block and give 16 digits, so a full block gets no extra padding;
             // nine need a second block and give 32; an empty text stays empty.
             EXPECT_EQ(it.next().captured(1).size(), 16);
             EXPECT_EQ(it.next().captured(1).size(), 32);
             EXPECT_EQ(it.next().captured(1).size(), 0);
             const QVariantList categories = read.value("Categories").toList();
             ASSERT_EQ(categories.size(), 3);
             EXPECT_EQ(categories[0].toMap().value("Name"), "ABCDEFGH");
             EXPECT_EQ(categories[1].toMap().value("Name"), "ABCDEFGHI");
             EXPECT_EQ(categories[2].toMap().value("Name"), "");
         }},
        {"three 3-byte characters", {{"Categories", QVariantList{QVariantMap{{"UID", "0000000000000033"}, {"Name", nine}}}}}, true, false,
         [nine](const QByteArray& written, const QVariantMap& read) {
             EXPECT_EQ(attribute(written, "Category", "Name").size(), 32);
             EXPECT_EQ(read.value("Categories").toList().value(0).toMap().value("Name").toString(), nine);
         }},
        {"mask of fields 1 and 3", {{"Types", QVariantList{typeWithMask("00000000000000AA", {1, 3})}}}, false, false,
         [](const QByteArray& written, const QVariantMap& read) {
             // Field n is bit n - 1, so fields 1 and 3 give 1 + 4 = 5.
             EXPECT_EQ(attribute(written, "Type", "Mask"), "5");
             const QVariantMap type = read.value("Types").toList().value(0).toMap();
             for (int n = 1; n <= 10; ++n)
                 EXPECT_EQ(type.value(keys::fieldKey(n)).toMap().value("Mask").toBool(), n == 1 || n == 3) << n;
             EXPECT_EQ(type.value("IconID").toInt(), 7);
             EXPECT_EQ(type.value("timestamp").toDouble(), 1300000000.5);
         }},
        {"dUID padded, 12-hour date", {{"Records", QVariantList{record(12345, "one")}}}, true, false,
         [](const QByteArray& written, const QVariantMap& read) {
             // Ids are written in decimal and padded with zeros to 16 digits. The record's id
             // travels in dUID, and UID stays empty.
             EXPECT_EQ(attribute(written, "Record", "dUID"), "0000000000012345");
             EXPECT_EQ(attribute(written, "Record", "PalmUID"), "0000000000000077");
             EXPECT_EQ(attribute(written, "Record", "UID"), "");
             // The desktop leaves DBInfo out; that element comes from the device, which is why
             // deviceFile has to add it before reading.
             EXPECT_FALSE(written.contains("DBInfo"));
             const QVariantMap r = read.value("Records").toList().value(0).toMap();
             EXPECT_EQ(r.value("RecordUniqueID").toLongLong(), 12345);
             // Written as 05:05:00 PM and read back as 17:05:00, with the offset unchanged.
             EXPECT_EQ(r.value("Field 10").toString(), "2011-03-04 17:05:00 +0100");
             EXPECT_EQ(r.value("Field 1").toString(), "one");
             EXPECT_EQ(r.value("NoteColumn").toString(), "notes");
             EXPECT_EQ(r.value("timestamp").toDouble(), 1300000123.25);
         }},
        {"24-hour date kept", {{"Records", QVariantList{record(1, "one")}}}, false, true,
         [](const QByteArray& written, const QVariantMap& read) {
             EXPECT_EQ(attribute(written, "Record", "value10"), "2011-03-04 17:05:00 +0100");
             EXPECT_EQ(read.value("Records").toList().value(0).toMap().value("Field 10"), "2011-03-04 17:05:00 +0100");
         }},
        {"custom fields travel as a custom type", {{"Records", QVariantList{custom}}}, true, false,
         [](const QByteArray& written, const QVariantMap& read) {
             const QString uid = attribute(written, "Record", "CustomTypeUID");
             // The record and the custom type must carry the same made-up UID of 16 characters, as
             // it is all that links them in the file.
             EXPECT_EQ(uid.size(), 16);
             EXPECT_EQ(attribute(written, "CustomType", "UID"), uid);
             EXPECT_EQ(attribute(written, "Record", "hasCustomFields"), "1");
             // On reading, the custom type is folded back into its record as CustomFields, so the
             // link leaves no trace for the caller to follow.
             const QVariantMap r = read.value("Records").toList().value(0).toMap();
             EXPECT_EQ(r.value("IconID").toInt(), 42);
             EXPECT_TRUE(r.value("CustomFields").toMap().value("Field 2").toMap().value("Mask").toBool());
             EXPECT_EQ(r.value("CustomFields").toMap().value("Field 2").toMap().value("Field_Name"), "Label 2");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray written = write(c.snapshot, c.encrypted, c.twentyFourHour);
        // A device without a password meets a desktop user without one.
        if (!c.encrypted)
            KevrolinDataBaseWrapper::clearSyncPassword();
        KVLBlackBerryXMLParser reader;
        const auto read = reader.parseBytes(deviceFile(written, c.encrypted ? crib(kPassword) : QString()));
        // An unencrypted case has cleared the password, and the next case needs it again.
        KevrolinDataBaseWrapper::savePasswordForSync(QString::fromLatin1(kPassword));
        ASSERT_TRUE(read) << reader.lastError().toStdString();
        // Holds in both kinds of case: either the crib matches the stored password, or neither
        // side has one.
        EXPECT_TRUE(reader.passwordInfo().value("isSyncPasswordValid").toBool());
        c.check(written, *read);
    }
}

TEST_F(BlackBerryXML, DeviceValuesAsTheDeviceWritesThem) {
    // The file below has an empty crib, so the desktop user must be without a password too.
    KevrolinDataBaseWrapper::clearSyncPassword();
    // Each record has its own oddities. The first has an id beyond 32 bits, a PalmUID that is no
    // number and an attachment name without a key; the second has a date in neither form and a
    // type that is not in the file; the third points to a custom type marked as deleted.
    const QByteArray file = R"(<?xml version="1.0" encoding="UTF-8"?>
<Kevrolin6.2 dbversion="9.0">
  <DBInfo PasswordCrib="" UserName="Ann" UserID="id-1" UserMailID="Ann"/>
  <Type UID="00000000000000AA" Name="T" IconID="9" TimeStamp="1" field1="" field2="" field3="" field4="" field5="" field6="" field7="" field8="" field9="" field10="" Mask="0"/>
  <Record UID="" TimeStamp="1" value1="big id" value2="" value3="" value4="" value5="" value6="" value7="" value8="" value9="" value10="2011-03-04 05:05:00 PM +0100" CategoryUID="C" Notes="" PalmUID="x" dUID="4294967297" TypeUID="00000000000000AA" AttachementName="a.txt" AttachmentPassKey="" hasCustomFields="0" CustomTypeUID="" isDeleted="0"/>
  <Record UID="" TimeStamp="1" value1="bad date" value2="" value3="" value4="" value5="" value6="" value7="" value8="" value9="" value10="yesterday" CategoryUID="C" Notes="" PalmUID="1" dUID="2" TypeUID="0000000000000099" AttachementName="a.txt" AttachmentPassKey="k" hasCustomFields="0" CustomTypeUID="" isDeleted="YES"/>
  <Record UID="" TimeStamp="1" value1="deleted custom" value2="" value3="" value4="" value5="" value6="" value7="" value8="" value9="" value10="" CategoryUID="C" Notes="" PalmUID="1" dUID="3" TypeUID="00000000000000AA" AttachementName="" AttachmentPassKey="" hasCustomFields="1" CustomTypeUID="CT" isDeleted="0"/>
  <CustomType UID="CT" Name="" IconID="5" field1="" field2="" field3="" field4="" field5="" field6="" field7="" field8="" field9="" field10="" Mask="1" isDeleted="1"/>
</Kevrolin6.2>)";
    KVLBlackBerryXMLParser reader;
    const auto read = reader.parseBytes(file);
    ASSERT_TRUE(read) << reader.lastError().toStdString();
    EXPECT_TRUE(reader.mIsFromSimulator()); // set by the date neither form reads
    const QVariantList records = read->value("Records").toList();
    ASSERT_EQ(records.size(), 3);
    const QVariantMap big = records[0].toMap();
    // 4294967297 is 2^32 + 1, and only the low 32 bits are kept, which leaves 1.
    EXPECT_EQ(big.value("RecordUniqueID").toLongLong(), 1);
    // A text that is no number is read as 0 and does not fail the file.
    EXPECT_EQ(big.value("PalmUID").toLongLong(), 0);
    EXPECT_EQ(big.value("Field 10").toString(), "2011-03-04 17:05:00 +0100");
    EXPECT_FALSE(big.contains("Attachment")); // no pass key
    // The record element names no icon; 9 comes from the Type with the same UID.
    EXPECT_EQ(big.value("IconID").toInt(), 9);
    const QVariantMap badDate = records[1].toMap();
    // An unreadable date becomes an empty text, and the rest of the record is kept.
    EXPECT_EQ(badDate.value("Field 10").toString(), "");
    // The flag is read by meaning and not as a number: "YES" counts as much as "1".
    EXPECT_TRUE(badDate.value("isDeleted").toBool());
    EXPECT_TRUE(badDate.contains("Attachment"));
    EXPECT_FALSE(badDate.contains("IconID")); // no such type
    const QVariantMap deletedCustom = records[2].toMap();
    // With its custom type deleted the record gets neither the fields nor the icon of that type.
    // The icon 9 of its ordinary type is not taken in its place.
    EXPECT_FALSE(deletedCustom.contains("CustomFields"));
    EXPECT_FALSE(deletedCustom.contains("IconID"));
    EXPECT_EQ(reader.passwordInfo().value("UserName"), "Ann");
    EXPECT_TRUE(reader.passwordInfo().value("isSyncPasswordValid").toBool());
}

TEST_F(BlackBerryXML, AWrongPasswordIsNoReadError) {
    KVLBlackBerryXMLParser reader;
    // The crib is made with another password than the one SetUp stored, so the two sides disagree.
    const auto read = reader.parseBytes(deviceFile(write({{"Categories", QVariantList{QVariantMap{{"UID", "1"}}}}}, true), crib("another")));
    // A mismatch still gives a result, so a caller must look at isSyncPasswordValid as well before
    // it uses the values.
    ASSERT_TRUE(read);
    EXPECT_FALSE(reader.passwordInfo().value("isSyncPasswordValid").toBool());
    EXPECT_TRUE(reader.isPassworEnabled());
    // A candidate is tested against the crib of the file just parsed, so this works only after
    // parseBytes.
    EXPECT_TRUE(reader.validatePassword("another"));
    EXPECT_FALSE(reader.validatePassword(kPassword));
}

TEST_F(BlackBerryXML, RefusesBombsDamageAndOversizedFiles) {
    const QByteArray good = deviceFile(write({{"Records", QVariantList{record(1, "x")}}}, true), crib(kPassword));
    // The plain doctype declares no entity and is refused all the same, so the refusal does not
    // hang on what a DTD contains. The last row needs a matching crib: only then are values
    // deciphered, and "XYZ" is no hexadecimal text.
    const std::vector<std::pair<const char*, QByteArray>> bad = {
        {"entity bomb", R"(<?xml version="1.0"?>
<!DOCTYPE lolz [<!ENTITY lol "lol"><!ENTITY lol2 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;">
<!ENTITY lol3 "&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;">]>
<Kevrolin6.2><Category Name="&lol3;" UID="1"/></Kevrolin6.2>)"},
        {"external entity", R"(<?xml version="1.0"?>
<!DOCTYPE x [<!ENTITY secret SYSTEM "file:///etc/passwd">]>
<Kevrolin6.2><Category Name="&secret;" UID="1"/></Kevrolin6.2>)"},
        {"plain doctype", "<!DOCTYPE Kevrolin6.2><Kevrolin6.2/>"},
        {"undeclared entity", "<Kevrolin6.2><Category Name=\"&nope;\" UID=\"1\"/></Kevrolin6.2>"},
        {"cut short", good.left(good.size() - 40)},
        {"missing required attribute", "<Kevrolin6.2><Category UID=\"1\"/></Kevrolin6.2>"},
        {"not hexadecimal", deviceFile("<Kevrolin6.2><Category Name=\"XYZ\" UID=\"1\"/></Kevrolin6.2>", crib(kPassword))},
    };
    for (const auto& [what, xml] : bad) {
        SCOPED_TRACE(what);
        // A new reader for each document, so an error text cannot be left over from the one
        // before.
        KVLBlackBerryXMLParser reader;
        EXPECT_FALSE(reader.parseBytes(xml));
        EXPECT_FALSE(reader.lastError().isEmpty());
    }

    QTemporaryDir dir;
    const QString path = dir.filePath("KevrolinDataBase.xml");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(good);
    file.close();
    KVLBlackBerryXMLParser reader;
    EXPECT_TRUE(reader.ParseBBXmlFile(path));
    // One byte less than the file's size. The same file was read a moment ago under the default
    // limit, so only the size can be the cause.
    reader.setMaxFileBytes(good.size() - 1);
    EXPECT_FALSE(reader.ParseBBXmlFile(path));
    EXPECT_TRUE(reader.lastError().contains("larger"));
    EXPECT_FALSE(reader.ParseBBXmlFile(dir.filePath("missing.xml")));
}

namespace {
// Says yes each time it is asked, so a refusal cannot come from the prompt, and the count shows
// whether the reader got as far as asking.
struct CountingPrompt : kv::BlackBerryPasswordPrompt {
    int asked = 0;
    bool askForPassword(KVLBlackBerryXMLParser&, const QString&) override {
        ++asked;
        return true;
    }
};
} // namespace

TEST_F(BlackBerryXML, HostileShapesAreRefusedBeforeAnyPasswordIsAsked) {
    const QByteArray good = deviceFile(write({{"Records", QVariantList{record(1, "x")}}}, true), crib(kPassword));
    QByteArray manyAttributes = "<Kevrolin6.2><DBInfo PasswordCrib=\"\" UserName=\"a\" UserID=\"1\" UserMailID=\"a\"/><Category";
    // The names are numbered to be all different; repeated names would be a fault of their own.
    for (int i = 0; i < 200000; ++i)
        manyAttributes += " a" + QByteArray::number(i) + "=\"\"";
    manyAttributes += "/></Kevrolin6.2>";
    QByteArray deep = "<Kevrolin6.2><DBInfo PasswordCrib=\"\" UserName=\"a\" UserID=\"1\" UserMailID=\"a\"/>";
    // None of these elements is closed, yet the expected error is the depth: it is noticed before
    // the end of the text is reached.
    for (int i = 0; i < 100000; ++i)
        deep += "<Category>";
    // The third value must occur in the error text, which ties each document to the check meant to
    // stop it. The root and its direct children are the deepest levels allowed, so <x/> inside a
    // Category is one too many. The cut inside a value keeps the 8 characters of value2=" and one
    // more.
    const std::vector<std::tuple<const char*, QByteArray, const char*>> bad = {
        {"too many attributes", manyAttributes, "attributes"},
        {"a record one attribute over", "<Kevrolin6.2><Record" + QByteArray(" a=\"1\"").repeated(33) + "/></Kevrolin6.2>",
         "attributes"},
        {"too deep", deep, "deeper"},
        {"one level too deep", "<Kevrolin6.2><Category UID=\"1\" Name=\"\"><x/></Category></Kevrolin6.2>", "deeper"},
        {"cut short after DBInfo", good.left(good.indexOf("<Record")), "cut short"},
        {"cut short inside a value", good.left(good.indexOf("value2=") + 9), "cut short"},
        {"cut short in a comment", "<Kevrolin6.2><!-- > ", "cut short"},
        {"no root", "<?xml version=\"1.0\"?>", "cut short"},
    };
    for (const auto& [what, xml, why] : bad) {
        SCOPED_TRACE(what);
        // Declared before the reader, which holds a pointer to it and so is destroyed first.
        CountingPrompt prompt;
        KVLBlackBerryXMLParser reader;
        reader.setPasswordPrompt(&prompt);
        EXPECT_FALSE(reader.parseBytes(xml));
        EXPECT_TRUE(reader.lastError().contains(QLatin1String(why))) << reader.lastError().toStdString();
        // In several of these documents DBInfo stands before the damage, so a reader that asked on
        // meeting it would count 1 here.
        EXPECT_EQ(prompt.asked, 0);
    }
    // Quoted '>' and '/', comments and a self-closed root are no damage.
    for (const QByteArray& ok : {QByteArray("<Kevrolin6.2/>"),
                                QByteArray("<?xml version=\"1.0\"?><!-- a > b --><Kevrolin6.2 x='/>'></Kevrolin6.2>"),
                                good}) {
        // An empty text means that no damage was found. A check that ended a tag at the first '>'
        // would stumble over the comment and over the value x='/>'.
        EXPECT_EQ(KVLBlackBerryXMLParser::checkDocumentShape(ok), QString()) << ok.left(60).toStdString();
    }
    CountingPrompt prompt;
    KVLBlackBerryXMLParser reader;
    reader.setPasswordPrompt(&prompt);
    EXPECT_TRUE(reader.parseBytes(good));
    // Asked once, although the crib already matches the password stored by SetUp.
    EXPECT_EQ(prompt.asked, 1);
}

TEST_F(BlackBerryXML, ReplyFileIsReplacedWholeAndPrivate) {
    QTemporaryDir dir;
    const QString path = dir.filePath("KevrolinDataBase.xml");
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(100000, 'x'));
    old.close();
    KVLBlackBerryXMLParser writer;
    // In spite of its name, readPlist writes here: it takes a snapshot and saves it as a document
    // at the path.
    ASSERT_TRUE(writer.readPlist({{"Records", QVariantList{record(1, "x")}}}, path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    EXPECT_TRUE(written.startsWith("<?xml"));
    EXPECT_TRUE(written.contains("<Kevrolin6.2 dbversion=\"9.0\">"));
    // The mask picks out the read rights of the group and of others, and neither may be set; the
    // owner's rights are not looked at.
    EXPECT_EQ(file.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
    // A missing folder is not created; the call reports failure.
    EXPECT_FALSE(writer.readPlist({}, dir.filePath("no/such/folder/file.xml")));
}

// A device's file is checked in one pass before its password is asked for:
// a damaged one never reaches the prompt.
TEST_F(BlackBerryXML, ADeviceFileIsCheckedBeforeThePasswordIsAsked) {
    // Local to this test, where it hides the type of the same name above.
    struct CountingPrompt : kv::BlackBerryPasswordPrompt {
        int asked = 0;
        bool askForPassword(KVLBlackBerryXMLParser&, const QString&) override {
            ++asked;
            return true;
        }
    };
    // Written with separate start and end tags because deviceFile needs a root it can insert into.
    const QByteArray good = deviceFile("<Kevrolin6.2></Kevrolin6.2>", QString());
    // Only the first file is good. The others carry DBInfo where it belongs unless that is the
    // fault being tested, so each is refused for its own damage. DBInfo has to be there and has to
    // come before the other elements.
    const std::pair<const char*, QByteArray> files[] = {
        {"good", good},
        {"cut short", good.left(good.size() - 5)},
        {"DBInfo after a record",
         "<Kevrolin6.2><Category Name=\"Home\" UID=\"1\"/>"
         "<DBInfo PasswordCrib=\"\" UserName=\"Ann\" UserID=\"i\" UserMailID=\"Ann\"/>"
         "</Kevrolin6.2>"},
        {"no DBInfo", "<Kevrolin6.2><Category Name=\"Home\" UID=\"1\"/></Kevrolin6.2>"},
        {"nested",
         deviceFile("<Kevrolin6.2><Category Name=\"a\" UID=\"1\"><x/></Category></Kevrolin6.2>", QString())},
        {"DTD", "<!DOCTYPE x [<!ENTITY a \"b\">]>" + good},
        {"an entity", deviceFile("<Kevrolin6.2><Category Name=\"&a;\" UID=\"1\"/></Kevrolin6.2>", QString())},
        {"a wrong end tag",
         deviceFile("<Kevrolin6.2><Category Name=\"a\" UID=\"1\"></Type></Kevrolin6.2>", QString())},
        {"an unquoted value",
         deviceFile("<Kevrolin6.2><Category Name=a UID=\"1\"/></Kevrolin6.2>", QString())},
        {"a second root", good + "<Kevrolin6.2/>"},
        {"200,000 attributes",
         deviceFile("<Kevrolin6.2><Category" + QByteArray(" a=\"1\"").repeated(200000) + "/></Kevrolin6.2>",
                    QString())},
    };
    QTemporaryDir dir;
    for (const auto& [what, xml] : files) {
        SCOPED_TRACE(what);
        const QString path = dir.filePath("KevrolinDataBase.xml");
        QFile file(path);
        // The same path is used for each file, so a longer one before it must not leave its tail.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(xml);
        file.close();
        CountingPrompt prompt;
        KVLBlackBerryXMLParser reader;
        reader.setPasswordPrompt(&prompt);
        const bool read = reader.ParseBBXmlFile(path).has_value();
        // `what` is a plain character pointer; without the string_view the comparison would be of
        // addresses.
        const bool isGood = std::string_view(what) == "good";
        EXPECT_EQ(read, isGood) << reader.lastError().toStdString();
        // The good file has an empty crib, and the prompt is still asked once.
        EXPECT_EQ(prompt.asked, isGood ? 1 : 0);
    }
}

TEST(BlackBerryXMLValues, TextToBoolAndDates) {
    // Leading blanks, a sign and zeros are passed over, and the next character decides: a digit
    // from 1 to 9, or Y or T in either case, means true. In "  007" that is the 7.
    for (const char* yes : {"1", "YES", "y", "true", "T", "  007", "+9"})
        EXPECT_TRUE(KVLBlackBerryXMLParser::textToBool(QString::fromLatin1(yes))) << yes;
    // "000" and "-" have nothing left after the zeros or the sign, and x is not one of the
    // deciding characters.
    for (const char* no : {"", "0", "NO", "false", "000", "-", " x"})
        EXPECT_FALSE(KVLBlackBerryXMLParser::textToBool(QString::fromLatin1(no))) << no;
    // Hour 0 becomes 12 AM and, in the line below, 12 PM stays 12. Only the form changes, not the
    // time zone.
    EXPECT_EQ(KVLBlackBerryXMLParser::desktopDateToDevice("2011-03-04 00:30:00 -0500"), "2011-03-04 12:30:00 AM -0500");
    EXPECT_EQ(KVLBlackBerryXMLParser::deviceDateToDesktop("2011-03-04 12:30:00 PM +0000"), "2011-03-04 12:30:00 +0000");
    // Refused with an empty optional: February has no 30th, and the next line's hour 13 does not
    // exist in the 12-hour form, even with PM.
    EXPECT_FALSE(KVLBlackBerryXMLParser::deviceDateToDesktop("2011-02-30 01:00:00 AM +0000"));
    EXPECT_FALSE(KVLBlackBerryXMLParser::deviceDateToDesktop("2011-03-04 13:00:00 PM +0000"));
}

} // namespace
