#include "platform/PropertyList.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPoint>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

namespace pl = kv::PropertyList;

QByteArray wrap(const QByteArray& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body + "\n</plist>\n";
}

QVariant roundTrip(const QVariant& value) {
    QString error;
    const QByteArray xml = pl::serialize(value, &error);
    EXPECT_FALSE(xml.isEmpty()) << error.toStdString();
    const QVariant back = pl::parse(xml, &error);
    EXPECT_TRUE(back.isValid()) << error.toStdString() << "\n" << xml.toStdString();
    return back;
}

QString nested(const QString& open, const QString& close, int levels, const QString& inner) {
    return open.repeated(levels) + inner + close.repeated(levels);
}

TEST(PropertyList, RoundTripKeepsEveryType) {
    QByteArray allBytes;
    for (int i = 0; i < 256; ++i)
        allBytes.append(char(i));
    const QString tricky = QString::fromUtf8("Ünïcödé ✓ 😀 &amp; <tag> \"q\" 'a' ]]> \r\n\ttab  ");
    QVariantMap inner{
        {QStringLiteral("empty dict"), QVariantMap()},
        {QStringLiteral("empty array"), QVariantList()},
        {QStringLiteral("empty string"), QString()},
        {QStringLiteral("empty data"), QByteArray()},
        {QStringLiteral("list"), QVariantList{qlonglong(1), QStringLiteral("two"), QVariantList{false}}},
    };
    const QVariantMap root{
        {QStringLiteral("max"), std::numeric_limits<qlonglong>::max()},
        {QStringLiteral("min"), std::numeric_limits<qlonglong>::min()},
        {QStringLiteral("minus one"), qlonglong(-1)},
        {QStringLiteral("zero"), qlonglong(0)},
        {QStringLiteral("pi"), 3.141592653589793},
        {QStringLiteral("tiny"), -4.9e-324},
        {QStringLiteral("huge"), 1.7976931348623157e308},
        {QStringLiteral("inf"), std::numeric_limits<double>::infinity()},
        {QStringLiteral("-inf"), -std::numeric_limits<double>::infinity()},
        {QStringLiteral("yes"), true},
        {QStringLiteral("no"), false},
        {QStringLiteral("date"), QDateTime(QDate(2024, 2, 29), QTime(23, 59, 58), Qt::UTC)},
        {QStringLiteral("first year"), QDateTime(QDate(1, 1, 1), QTime(0, 0, 0), Qt::UTC)},
        {QStringLiteral("bytes"), allBytes},
        {QStringLiteral("text"), tricky},
        {QString::fromUtf8("kéy &<> \r ✓"), QStringLiteral("value")},
        {QStringLiteral("inner"), inner},
    };
    const QVariant back = roundTrip(root);
    EXPECT_EQ(back, QVariant(root));
    // Exact types, not just values that compare equal after conversion.
    const QVariantMap map = back.toMap();
    EXPECT_EQ(map.value(QStringLiteral("min")).typeId(), QMetaType::LongLong);
    EXPECT_EQ(map.value(QStringLiteral("pi")).typeId(), QMetaType::Double);
    EXPECT_EQ(map.value(QStringLiteral("date")).toDateTime().timeSpec(), Qt::UTC);
    EXPECT_EQ(map.value(QStringLiteral("inner")).toMap().value(QStringLiteral("empty dict")).typeId(),
              QMetaType::QVariantMap);

    EXPECT_TRUE(std::isnan(roundTrip(std::numeric_limits<double>::quiet_NaN()).toDouble()));
    EXPECT_TRUE(std::signbit(roundTrip(-0.0).toDouble()));
}

TEST(PropertyList, WriterAcceptsOtherNumericTypesAndDates) {
    struct Case {
        QVariant in;
        QVariant out;
    };
    const Case cases[] = {
        {int(-7), qlonglong(-7)},
        {uint(4000000000u), qlonglong(4000000000)},
        {qulonglong(9223372036854775807ull), qlonglong(9223372036854775807ll)},
        {1.5f, 1.5},
        {QStringList{QStringLiteral("a"), QStringLiteral("b")},
         QVariantList{QStringLiteral("a"), QStringLiteral("b")}},
        {QVariantHash{{QStringLiteral("k"), 1}}, QVariantMap{{QStringLiteral("k"), qlonglong(1)}}},
        // Another offset is stored as the same instant in UTC; milliseconds do not fit the format.
        {QDateTime(QDate(2020, 1, 1), QTime(1, 30, 0, 999), Qt::OffsetFromUTC, 3600),
         QDateTime(QDate(2020, 1, 1), QTime(0, 30, 0), Qt::UTC)},
    };
    for (const Case& c : cases) {
        const QVariant back = roundTrip(c.in);
        EXPECT_EQ(back, c.out) << c.in.typeName();
        EXPECT_EQ(back.typeId(), c.out.typeId()) << c.in.typeName();
    }
}

TEST(PropertyList, WritesTheStandardLayout) {
    const QVariantMap root{
        {QStringLiteral("b"), QVariantList{qlonglong(-3), QVariantMap()}},
        {QStringLiteral("a & <z>"), QStringLiteral("x\ry")},
        {QStringLiteral("c"), QVariantList()},
        {QStringLiteral("d"), QByteArray("hi")},
        {QStringLiteral("e"), true},
        {QStringLiteral("f"), 0.1},
        {QStringLiteral("g"), QString()},
    };
    const QByteArray expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                                "<plist version=\"1.0\">\n"
                                "<dict>\n"
                                "\t<key>a &amp; &lt;z&gt;</key>\n"
                                "\t<string>x&#13;y</string>\n"
                                "\t<key>b</key>\n"
                                "\t<array>\n"
                                "\t\t<integer>-3</integer>\n"
                                "\t\t<dict/>\n"
                                "\t</array>\n"
                                "\t<key>c</key>\n"
                                "\t<array/>\n"
                                "\t<key>d</key>\n"
                                "\t<data>aGk=</data>\n"
                                "\t<key>e</key>\n"
                                "\t<true/>\n"
                                "\t<key>f</key>\n"
                                "\t<real>0.1</real>\n"
                                "\t<key>g</key>\n"
                                "\t<string></string>\n"
                                "</dict>\n"
                                "</plist>\n";
    EXPECT_EQ(pl::serialize(root).toStdString(), expected.toStdString());
}

TEST(PropertyList, ReadsTheAcceptedForms) {
    struct Case {
        const char* body;
        QVariant expected;
    };
    const Case cases[] = {
        {"<integer>+42</integer>", qlonglong(42)},
        {"<integer> -9223372036854775808 </integer>", std::numeric_limits<qlonglong>::min()},
        {"<integer>-0</integer>", qlonglong(0)},
        {"<real>-2.5e3</real>", -2500.0},
        {"<real>inf</real>", std::numeric_limits<double>::infinity()},
        {"<real>-Infinity</real>", -std::numeric_limits<double>::infinity()},
        {"<real>7</real>", 7.0},
        {"<string/>", QString()},
        {"<string>  a&amp;b&lt;&gt;&quot;&apos;&#x263A;&#13;  </string>",
         QString::fromUtf8("  a&b<>\"'☺\r  ")},
        {"<string><![CDATA[<not a tag>]]></string>", QStringLiteral("<not a tag>")},
        {"<string>a<!-- note -->b</string>", QStringLiteral("ab")},
        {"<data/>", QByteArray()},
        {"<data>\n\taGVs\n\tbG8=\n</data>", QByteArray("hello")},
        {"<date>1999-12-31T23:59:59Z</date>", QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59), Qt::UTC)},
        {"<dict/>", QVariantMap()},
        {"<array/>", QVariantList()},
        {"<array><true/><false></false></array>", QVariantList{true, false}},
    };
    for (const Case& c : cases) {
        QString error;
        const QVariant v = pl::parse(wrap(c.body), &error);
        EXPECT_EQ(v, c.expected) << c.body << " : " << error.toStdString();
        EXPECT_EQ(v.typeId(), c.expected.typeId()) << c.body;
    }
    // With the standard prolog and the keys in any order.
    const QByteArray apple = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                             "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                             "<plist version=\"1.0\"><dict><key>z</key><integer>1</integer>"
                             "<key>a</key><string>x</string></dict></plist>";
    EXPECT_EQ(pl::parse(apple), QVariant(QVariantMap{{QStringLiteral("z"), qlonglong(1)},
                                                     {QStringLiteral("a"), QStringLiteral("x")}}));
}

TEST(PropertyList, RefusesMalformedInput) {
    const QByteArray deep =
        wrap(nested(QStringLiteral("<array>"), QStringLiteral("</array>"), 513, {}).toUtf8());
    // UTF-16 can spell a lone surrogate, which no XML file can carry back.
    const QString loneSurrogate =
        QStringLiteral("<plist><string>a") + QChar(0xDC00) + QStringLiteral("</string></plist>");
    const QByteArray utf16 =
        QByteArray("\xff\xfe", 2) +
        QByteArray(reinterpret_cast<const char*>(loneSurrogate.utf16()), loneSurrogate.size() * 2);
    const QByteArray malformed[] = {
        "",
        "not xml at all",
        "<?xml version=\"1.0\"?><dict/>",
        wrap(""),
        wrap("<string>a</string><string>b</string>"),
        "<plist><true/></plist><plist><true/></plist>",
        wrap("<string>unterminated"),
        wrap("<dict><key>a</key></dict>"),
        wrap("<dict><key>a</key><key>b</key><true/></dict>"),
        wrap("<dict><key>a</key><true/><key>a</key><false/></dict>"),
        wrap("<dict><string>no key</string></dict>"),
        wrap("<dict>text</dict>"),
        wrap("<array>text</array>"),
        wrap("<string><b>x</b></string>"),
        wrap("<true>x</true>"),
        wrap("<uid>1</uid>"),
        wrap("<integer>9223372036854775808</integer>"),
        wrap("<integer>-9223372036854775809</integer>"),
        wrap("<integer>99999999999999999999999</integer>"),
        wrap("<integer></integer>"),
        wrap("<integer>12a</integer>"),
        wrap("<integer>--1</integer>"),
        wrap("<integer>0x10</integer>"),
        wrap("<integer>1.5</integer>"),
        wrap("<real></real>"),
        wrap("<real>1,5</real>"),
        wrap("<real>1e400</real>"),
        wrap("<data>@@@@</data>"),
        wrap("<data>QUJ</data>"),
        wrap("<data>Q=JD</data>"),
        wrap("<data>QUJDRA===</data>"),
        wrap("<date>2024-13-01T00:00:00Z</date>"),
        wrap("<date>2023-02-29T00:00:00Z</date>"),
        wrap("<date>2024-01-01T24:00:00Z</date>"),
        wrap("<date>2024-01-01T00:00:00</date>"),
        wrap("<date>2024-01-01 00:00:00Z</date>"),
        wrap("<date>0000-01-01T00:00:00Z</date>"),
        wrap("<date>2024-1-01T00:00:00Z</date>"),
        wrap("<string>&undeclared;</string>"),
        wrap("<string>&#1;</string>"),
        wrap("<true/>") + "trailing",
        "<!DOCTYPE html><plist><true/></plist>",
        "<!DOCTYPE plist [<!ENTITY e \"x\">]><plist><string>a</string></plist>",
        "<!DOCTYPE plist [<!ELEMENT plist ANY>]><plist><string>a</string></plist>",
        "<plist><!DOCTYPE plist><true/></plist>",
        utf16,
        deep,
    };
    for (const QByteArray& xml : malformed) {
        QString error;
        EXPECT_FALSE(pl::parse(xml, &error).isValid()) << xml.left(300).toStdString();
        EXPECT_TRUE(error.startsWith(QStringLiteral("line ")))
            << xml.left(300).toStdString() << " : " << error.toStdString();
    }
}

TEST(PropertyList, ErrorNamesTheLine) {
    QString error;
    const QByteArray xml = "<plist>\n<dict>\n<key>a</key>\n<integer>x</integer>\n</dict>\n</plist>";
    EXPECT_FALSE(pl::parse(xml, &error).isValid());
    EXPECT_TRUE(error.startsWith(QStringLiteral("line 4,"))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("integer"))) << error.toStdString();
}

TEST(PropertyList, NestingIsBoundedOnBothSides) {
    const QString body = nested(QStringLiteral("<array>"), QStringLiteral("</array>"), 512, {});
    QString error;
    const QVariant v = pl::parse(wrap(body.toUtf8()), &error);
    ASSERT_TRUE(v.isValid()) << error.toStdString();

    QVariant deep = QVariantList();
    for (int i = 0; i < 512; ++i)
        deep = QVariantList{deep};
    EXPECT_TRUE(pl::serialize(deep).isEmpty());
}

TEST(PropertyList, NeverExpandsDeclaredEntities) {
    QByteArray laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [\n<!ENTITY l0 \"lol\">\n";
    for (int i = 1; i < 10; ++i) {
        laughs += "<!ENTITY l" + QByteArray::number(i) + " \"";
        for (int k = 0; k < 10; ++k)
            laughs += "&l" + QByteArray::number(i - 1) + ";";
        laughs += "\">\n";
    }
    laughs += "]>\n<plist><string>&l9;</string></plist>";
    const QByteArray external = "<!DOCTYPE plist [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                                "<plist><string>&x;</string></plist>";
    // A declared entity never reaches the value, even a harmless one.
    const QByteArray harmless =
        "<!DOCTYPE plist [<!ENTITY x \"injected\">]><plist><string>&x;</string></plist>";
    for (const QByteArray& xml : {laughs, external, harmless}) {
        QString error;
        EXPECT_FALSE(pl::parse(xml, &error).isValid()) << xml.toStdString();
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST(PropertyList, SerializeRefusesWhatItCannotHold) {
    const QVariant unsupported[] = {
        QVariant(),
        QVariant(QPoint(1, 2)),
        qulonglong(9223372036854775808ull),
        QDateTime(),
        QDateTime(QDate(10000, 1, 1), QTime(0, 0), Qt::UTC),
        QString(QChar(0x01)),
        QString(QChar(0xD800)),
        QVariantMap{{QStringLiteral("ok"), 1}, {QStringLiteral("bad"), QVariantList{QVariant()}}},
        QVariantMap{{QString(QChar(0xFFFF)), 1}},
    };
    for (const QVariant& v : unsupported) {
        QString error;
        EXPECT_TRUE(pl::serialize(v, &error).isEmpty()) << v.typeName();
        EXPECT_FALSE(error.isEmpty()) << v.typeName();
    }
    QString error;
    pl::serialize(QVariantMap{{QStringLiteral("outer"), QVariantMap{{QStringLiteral("inner"), QVariant()}}}},
                  &error);
    EXPECT_TRUE(error.contains(QStringLiteral("outer/inner"))) << error.toStdString();
}

class PropertyListFile : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString path(const QString& name) const { return m_dir.filePath(name); }
    QStringList entries() const {
        return QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    static QByteArray contents(const QString& p) {
        QFile f(p);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QTemporaryDir m_dir;
};

TEST_F(PropertyListFile, WriteReplacesWithMode0600AndReadsBack) {
    const QString file = path(QStringLiteral("prefs.plist"));
    {
        QFile old(file);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old");
        old.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    }
    const QVariantMap root{
        {QStringLiteral("User_Preference"), QVariantMap{{QStringLiteral("n"), qlonglong(-5)}}}};
    QString error;
    ASSERT_TRUE(pl::writeFile(file, root, &error)) << error.toStdString();
    EXPECT_EQ(pl::readFile(file, &error), QVariant(root)) << error.toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(entries(), QStringList{QStringLiteral("prefs.plist")});
}

TEST_F(PropertyListFile, FailedWriteLeavesTheOldFile) {
    const QString file = path(QStringLiteral("prefs.plist"));
    const QVariantMap before{{QStringLiteral("keep"), true}};
    ASSERT_TRUE(pl::writeFile(file, before));
    const QByteArray original = contents(file);

    QString error;
    // A value the format cannot hold: nothing reaches the disk.
    EXPECT_FALSE(pl::writeFile(file, QVariantMap{{QStringLiteral("x"), QVariant()}}, &error));
    EXPECT_FALSE(error.isEmpty());

    // The disk refuses part-way through the write (file size limit): the temporary file goes, the old
    // file stays whole.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written =
        pl::writeFile(file, QVariantMap{{QStringLiteral("big"), QByteArray(100000, 'x')}}, &error);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(written);
    EXPECT_TRUE(error.contains(QStringLiteral("prefs.plist"))) << error.toStdString();
    EXPECT_EQ(contents(file), original);
    EXPECT_EQ(entries(), QStringList{QStringLiteral("prefs.plist")});

    // The folder is missing or is no folder: a clear error, nothing created.
    const QString plainFile = path(QStringLiteral("plain"));
    ASSERT_TRUE(pl::writeFile(plainFile, before));
    error.clear();
    EXPECT_FALSE(pl::writeFile(plainFile + QStringLiteral("/child.plist"), before, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(pl::writeFile(path(QStringLiteral("missing/child.plist")), before, &error));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("missing"))));
}

TEST_F(PropertyListFile, ReadRefusesWhatIsNoGoodFile) {
    QString error;
    EXPECT_FALSE(pl::readFile(path(QStringLiteral("absent.plist")), &error).isValid());
    EXPECT_TRUE(error.contains(QStringLiteral("absent.plist")));
    error.clear();
    EXPECT_FALSE(pl::readFile(m_dir.path(), &error).isValid());
    EXPECT_FALSE(error.isEmpty());

    const QString broken = path(QStringLiteral("broken.plist"));
    QFile f(broken);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<plist>\n<integer>1</integer>\n<integer>2</integer></plist>");
    f.close();
    error.clear();
    EXPECT_FALSE(pl::readFile(broken, &error).isValid());
    EXPECT_TRUE(error.contains(QStringLiteral("broken.plist")) && error.contains(QStringLiteral("line 3")))
        << error.toStdString();
}

} // namespace
