#include "service/MVEventLog.h"

#include "platform/DictionaryKeys.h"
#include "platform/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

#include <unistd.h>

using kv::MVEventLog;

namespace {

class EventLogTest : public ::testing::Test {
protected:
    MVEventLog make() {
        return MVEventLog(
            path, [this] { return now; }, [] { return QStringLiteral("anna"); });
    }

    QTemporaryDir dir;
    QString path = dir.filePath("Documents/Kevrolin/KevrolinLogFile.plist");
    QDateTime now{QDate(2012, 5, 9), QTime(15, 7, 45)};
};

TEST_F(EventLogTest, RecordsRoundTripThroughTheFile) {
    MVEventLog log = make();
    ASSERT_TRUE(log.load()); // no file yet: empty
    log.addLogEvent("Add Record", QString::fromUtf8("Bank & <Co> \"Zürich\" 日本"));
    log.addLogEvent("Lock Application");
    log.addLogEvent("Sync", "Sync Completed", "act", "bob");
    ASSERT_EQ(log.count(), 3);
    EXPECT_EQ(log.value(0, "Date"), "2012-05-09 03:07:45 PM");
    EXPECT_EQ(log.value(1, "User"), "anna");
    EXPECT_EQ(log.value(2, "User"), "bob");
    EXPECT_FALSE(log.value(0, "Computer").isEmpty());
    // Absent texts are empty texts, not missing keys.
    const QVariantMap second = log.logArray().at(1).toMap();
    EXPECT_EQ(second.keys().size(), 6);
    EXPECT_TRUE(second.contains("Description") && second.value("Description").toString().isEmpty());

    QString error;
    ASSERT_TRUE(log.saveLog(&error)) << error.toStdString(); // makes the folder
    MVEventLog again = make();
    ASSERT_TRUE(again.load());
    EXPECT_EQ(again.logArray(), log.logArray());

    again.clearLog();
    ASSERT_TRUE(again.saveLog());
    EXPECT_EQ(kv::PropertyList::readFile(path), QVariant(QVariantList{}));
}

TEST_F(EventLogTest, DateSortIsChronologicalAndSurvivesSaving) {
    MVEventLog log = make();
    const QDate day(2012, 5, 9);
    for (QTime t : {QTime(13, 0), QTime(11, 59, 59), QTime(1, 0), QTime(0, 30)}) {
        now = QDateTime(day, t);
        log.addLogEvent(t.toString());
    }
    log.sort({{"Date", true}});
    QStringList dates;
    for (int i = 0; i < log.count(); ++i)
        dates << log.value(i, "Date");
    EXPECT_EQ(dates, (QStringList{"2012-05-09 12:30:00 AM", "2012-05-09 01:00:00 AM",
                                  "2012-05-09 11:59:59 AM", "2012-05-09 01:00:00 PM"}));
    log.sort({{"Event", false}});
    const QVariantList sorted = log.logArray();
    ASSERT_TRUE(log.saveLog());
    MVEventLog again = make();
    ASSERT_TRUE(again.load());
    EXPECT_EQ(again.logArray(), sorted);

    EXPECT_EQ(MVEventLog::compareEventByDate("2012-05-09 11:59:59 AM", "2012-05-09 01:00:00 PM"), -1);
    EXPECT_EQ(MVEventLog::compareEventByDate("junk", "2012-05-09 01:00:00 PM"), 1);
    EXPECT_EQ(MVEventLog::compareEventByDate("2012-05-09 01:00:00 PM", "2012-05-09 01:00:00 PM"), 0);
}

TEST_F(EventLogTest, UnreadableLogIsKeptAside) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    const QByteArray damaged = "<plist><array><dict><key>Date</key>";
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(damaged);
    }
    MVEventLog log = make();
    QString error;
    EXPECT_TRUE(log.load(&error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(log.count(), 0);
    QFile aside(path + ".unreadable");
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), damaged);
    log.addLogEvent("Login", "Login");
    ASSERT_TRUE(log.saveLog());

    // A root that is not a list of records counts as unreadable too.
    ASSERT_TRUE(kv::PropertyList::writeFile(path, QVariantMap{{"a", 1}}));
    ASSERT_TRUE(log.load());
    EXPECT_TRUE(QFile::exists(path + ".unreadable-1"));
}

TEST_F(EventLogTest, FailedSaveLeavesTheOldFile) {
    MVEventLog log = make();
    log.addLogEvent("Login", "Login");
    ASSERT_TRUE(log.saveLog());
    const QVariant before = kv::PropertyList::readFile(path);
    // The disk refuses part-way through the write (file size limit; works as root too).
    log.addLogEvent("Lock Application", QString(100000, QLatin1Char('x')));
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    QString error;
    const bool savedOk = log.saveLog(&error);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(savedOk);
    EXPECT_EQ(kv::PropertyList::readFile(path), before);
}

TEST(EventLogText, MaskedFieldIsHidden) {
    namespace keys = kv::keys;
    const auto field = [](const char* name, bool mask) {
        return QVariantMap{{QString(keys::kFieldName), name}, {QString(keys::kMask), mask}};
    };
    const QVariantMap maskedType{{QString(keys::kField1), field("PIN", true)}};
    const QVariantMap plainType{{QString(keys::kField1), field("Name", false)}};
    const QVariantMap item{{QString(keys::kField1), "1234"}};
    EXPECT_EQ(MVEventLog::descriptionForItem(item, maskedType), "******");
    EXPECT_EQ(MVEventLog::descriptionForItem(item, plainType), "1234");
    QVariantMap own = item;
    own.insert(QString(keys::kCustomFields), QVariantMap{{QString(keys::kField1), field("PIN", true)}});
    EXPECT_EQ(MVEventLog::descriptionForItem(own, plainType), "******");
    EXPECT_EQ(MVEventLog::descriptionForItem(QVariantMap{{QString(keys::kField1), ""}}, maskedType), "");
}

TEST(EventLogPath, DocumentsFolderOfTheUser) {
    QTemporaryDir home;
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(".config").toUtf8());
    const QString logPath = MVEventLog::defaultLogFilePath();
    qputenv("HOME", oldHome);
    if (oldConfig.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", oldConfig);
    EXPECT_EQ(logPath, home.filePath("Documents/Kevrolin/KevrolinLogFile.plist"));
}

} // namespace
