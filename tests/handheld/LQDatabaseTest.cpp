#include "handheld/LQDatabase.h"

#include "FakeClock.h"
#include "TempDir.h"

#include <sqlite3.h>

using namespace kv;
using kv::test::FakeClock;

namespace {

class LQDatabaseTest : public kv::test::TempDirTest {
protected:
    void SetUp() override {
        db = std::make_unique<LQDatabase>(path("a.db"), &clock);
        ASSERT_TRUE(db->open());
        ASSERT_TRUE(
            db->executeUpdate("create table T (UID text PRIMARY KEY, DUID long UNIQUE, V blob, N integer)"));
        ASSERT_EQ(db->lastErrorCode(), 0);
    }
    FakeClock clock;
    std::unique_ptr<LQDatabase> db;
};

TEST_F(LQDatabaseTest, ArgumentCountRules) {
    // Too few values: nothing runs and the connection is free afterwards; extra values are ignored.
    EXPECT_FALSE(db->executeUpdate("insert into T (UID, N) values (?, ?)", {"a"}));
    EXPECT_FALSE(db->executeUpdate("insert into T (UID, N) values (?, ?)", {"a", LQValue(), 3}));
    EXPECT_EQ(db->executeQuery("select * from T where UID = ? and N = ?", {"a"}), nullptr);
    EXPECT_FALSE(db->inUse());
    EXPECT_TRUE(db->executeUpdate("insert into T (UID, N) values (?, ?)", {"a", 1, "ignored"}));
    auto rs = db->executeQuery("select count(*) as C from T");
    ASSERT_TRUE(rs && rs->next());
    EXPECT_EQ(rs->intForColumn("c"), 1);
}

TEST_F(LQDatabaseTest, PrepareFailureAnswersTrueWithErrorCode) {
    EXPECT_TRUE(db->executeUpdate("alter table T add column N integer"));
    EXPECT_NE(db->lastErrorCode(), 0);
    EXPECT_FALSE(db->succeeded("alter table T add column N integer"));
    EXPECT_TRUE(db->executeUpdate("insert into T (UID) values ('x')"));
    EXPECT_EQ(db->lastErrorCode(), 0);
    EXPECT_EQ(db->executeQuery("select * from NOSUCHTABLE"), nullptr);
    EXPECT_FALSE(db->inUse());

    // With both error switches on, a failed prepare raises instead.
    db->setLogsErrors(true);
    db->setCrashOnErrors(true);
    try {
        db->executeUpdate("select * from NOSUCHTABLE");
        FAIL();
    } catch (const LQDatabaseException& e) {
        EXPECT_EQ(e.name(), "LQDatabaseException");
        EXPECT_TRUE(e.reason().startsWith("(1) \"no such table")) << e.reason().toStdString();
    }
    EXPECT_FALSE(db->inUse());
}

TEST_F(LQDatabaseTest, ColumnGettersAndConversions) {
    const std::uint32_t duid = 3'000'000'000u;
    ASSERT_TRUE(db->succeeded("insert into T (UID, DUID, V, N) values (?, ?, ?, ?)",
                              {"Ab", duid, QByteArray("x\0y", 3), 7}));
    ASSERT_TRUE(db->succeeded("insert into T (UID) values ('nulls')"));
    auto rs = db->executeQuery("select * from T order by UID");
    ASSERT_TRUE(rs && rs->next());
    for (const char* name : {"uid", "UID", "Uid"})
        EXPECT_EQ(rs->stringForColumn(name), QString("Ab"));
    EXPECT_EQ(rs->stringForColumn("nope"), std::nullopt);
    EXPECT_EQ(rs->intForColumn("nope"), 0);
    EXPECT_EQ(rs->dataForColumn("nope"), std::nullopt);
    EXPECT_EQ(rs->dataForColumn("V"), QByteArray("x\0y", 3));
    EXPECT_LT(rs->longForColumn("DUID"), 0);
    EXPECT_EQ(static_cast<std::uint32_t>(rs->longForColumn("DUID")), duid);
    ASSERT_TRUE(rs->next());
    EXPECT_EQ(rs->stringForColumn("V"), std::nullopt);
    EXPECT_EQ(rs->dataForColumn("V"), QByteArray());
    EXPECT_FALSE(rs->next());
    // The last step closed the set: the connection runs the next statement at once.
    EXPECT_FALSE(db->inUse());
    EXPECT_TRUE(db->succeeded("delete from T"));
    EXPECT_TRUE(clock.sleeps.empty());
}

TEST_F(LQDatabaseTest, BindsEachKindAsItsStorageClass) {
    const QDateTime date = QDateTime::fromSecsSinceEpoch(1'000'000'000, Qt::UTC);
    struct Case {
        LQValue value;
        const char* type;
    } cases[] = {
        {QByteArray("b"), "blob"},     {date, "real"},         {true, "integer"},
        {std::int32_t(-5), "integer"}, {1.5f, "real"},         {2.5, "real"},
        {std::uint32_t(9), "text"},    {QString("t"), "text"},
    };
    for (const Case& c : cases) {
        auto rs = db->executeQuery("select typeof(?) as K", {c.value});
        ASSERT_TRUE(rs && rs->next());
        EXPECT_EQ(rs->stringForColumn("K"), QString(c.type));
    }
    auto rs = db->executeQuery("select ? as D", {date});
    ASSERT_TRUE(rs && rs->next());
    EXPECT_EQ(rs->dateForColumn("D"), date);
}

TEST_F(LQDatabaseTest, InUseWaitGivesUpAfterTenSeconds) {
    auto open = db->executeQuery("select * from T");
    ASSERT_TRUE(open);
    EXPECT_EQ(db->executeQuery("select * from T"), nullptr);
    EXPECT_FALSE(db->executeUpdate("delete from T"));
    ASSERT_EQ(clock.sleeps.size(), 20u);
    EXPECT_EQ(clock.sleeps[0], std::chrono::seconds(1));

    db->setCrashOnErrors(true);
    try {
        db->executeUpdate("delete from T");
        FAIL();
    } catch (const LQDatabaseException& e) {
        EXPECT_EQ(e.name(), "LQDatabase in use");
    }
    EXPECT_TRUE(db->inUse()); // the flag belongs to the open set
    open->close();
    db->setCrashOnErrors(false);
    EXPECT_TRUE(db->succeeded("delete from T"));

    // A set freed during the wait lets the statement run.
    auto again = db->executeQuery("select * from T");
    clock.sleeps.clear();
    clock.onSleep = [&](std::size_t n) {
        if (n == 3)
            again->close();
    };
    EXPECT_TRUE(db->succeeded("delete from T"));
    EXPECT_EQ(clock.sleeps.size(), 3u);
}

TEST_F(LQDatabaseTest, StepErrorsRaiseNamedExceptionsAndFreeTheConnection) {
    ASSERT_TRUE(db->succeeded("insert into T (UID, N) values ('a', 1)"));
    struct Case {
        const char* sql;
        const char* name;
    } cases[] = {
        {"update T set N = abs(-9223372036854775808)", "SQLITE_ERROR eu"},
        {"insert into T (UID) values ('a')", "sqlite unknown eu"},
    };
    for (const Case& c : cases) {
        try {
            db->executeUpdate(c.sql);
            ADD_FAILURE() << c.sql;
        } catch (const LQDatabaseException& e) {
            EXPECT_EQ(e.name(), c.name);
            EXPECT_EQ(e.reason(), "sqlite3_step");
        }
        EXPECT_FALSE(db->inUse());
    }
    auto rs = db->executeQuery("select abs(-9223372036854775808)");
    ASSERT_TRUE(rs);
    try {
        rs->next();
        FAIL();
    } catch (const LQDatabaseException& e) {
        EXPECT_EQ(e.name(), "SQLITE_ERROR");
    }
    EXPECT_FALSE(db->inUse());
}

TEST_F(LQDatabaseTest, BusyRetriesStopAtTheLimit) {
    LQDatabase other(path("a.db"));
    ASSERT_TRUE(other.open());
    ASSERT_TRUE(other.beginTransaction());
    ASSERT_TRUE(other.succeeded("insert into T (UID) values ('lock')"));

    db->setBusyRetryTimeout(2);
    try {
        db->executeUpdate("insert into T (UID) values ('mine')");
        FAIL();
    } catch (const LQDatabaseException& e) {
        EXPECT_EQ(e.name(), "LQDatabaseException");
        EXPECT_EQ(e.reason(), "Database too busy.");
    }
    EXPECT_EQ(clock.sleeps.size(), 4u);
    EXPECT_EQ(clock.sleeps[0], std::chrono::microseconds(20));
    EXPECT_FALSE(db->inUse());

    // Without a limit the layer retries until the other side lets go.
    db->setBusyRetryTimeout(0);
    clock.sleeps.clear();
    clock.onSleep = [&](std::size_t n) {
        if (n == 50)
            other.commit();
    };
    EXPECT_TRUE(db->succeeded("insert into T (UID) values ('mine')"));
    EXPECT_EQ(clock.sleeps.size(), 50u);
}

TEST_F(LQDatabaseTest, TransactionsAndTableCount) {
    std::size_t tables = 99;
    EXPECT_TRUE(db->goodConnection(&tables));
    EXPECT_EQ(tables, 1u);
    ASSERT_TRUE(db->beginTransaction());
    EXPECT_TRUE(db->inTransaction());
    EXPECT_TRUE(db->succeeded("insert into T (UID) values ('r')"));
    ASSERT_TRUE(db->rollback());
    EXPECT_FALSE(db->inTransaction());
    auto rs = db->executeQuery("select count(*) from T");
    ASSERT_TRUE(rs && rs->next());
    EXPECT_EQ(rs->intForColumnIndex(0), 0);
    rs.reset();

    LQDatabase fresh(path("new.db"));
    EXPECT_FALSE(fresh.goodConnection());
    ASSERT_TRUE(fresh.open());
    EXPECT_TRUE(fresh.goodConnection(&tables));
    EXPECT_EQ(tables, 0u);
    EXPECT_FALSE(LQDatabase::sqliteLibVersion().isEmpty());
}

} // namespace
