/*
 * Tests smaller parts of the application on their own, from divider limits and type-to-select to
 * the held master password, the instance lock and the calls a second start makes over the session
 * bus. Tests that need widgets or an event loop call app() first, which provides one QApplication
 * for the whole process. They use real threads, a real lock file in a temporary directory and the
 * real bus, and the bus test is skipped where no session bus is reachable.
 */
#include "app/ApplicationBus.h"
#include "app/MVRunAlertPanel.h"
#include "app/views/MVSplitView.h"
#include "app/views/MVTableView.h"
#include "app/lock/MasterPassword.h"
#include "core/SecureMemory.h"
#include "support/WaitFor.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFileInfo>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace kv;

// The font library keeps a cache for the life of the process; not ours to free.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace {
// QApplication keeps a reference to argc and uses argv for as long as it lives, so both are
// static. An application that already exists is reused, because Qt allows one per process.
QApplication& app() {
    static int argc = 1;
    static char name[] = "kvapp_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = qApp ? static_cast<QApplication*>(qApp) : new QApplication(argc, argv);
    return *instance;
}
} // namespace

TEST(SplitView, DividerLimits) {
    struct Case {
        SplitKind kind;
        int proposed, extent, expected;
    };
    // With an extent of 1000, Main holds the divider between 400 and 700 and Sub between 300 and
    // 550, while Other lets 17 through. For SmartType, 590 is too far down in a height of 600: 600
    // - 5 - 92 gives 503.
    const Case cases[] = {
        {SplitKind::Main, 100, 1000, 400},
        {SplitKind::Main, 900, 1000, 700},
        {SplitKind::Main, 555, 1000, 555},
        {SplitKind::Sub, 100, 1000, 300},
        {SplitKind::Sub, 900, 1000, 550},
        {SplitKind::Other, 17, 1000, 17},
        // The smart-lists pane below keeps 92 points plus the divider; the pane above half the height.
        {SplitKind::SmartType, 590, 600, 600 - (5 + 92)},
        {SplitKind::SmartType, 100, 600, 300},
    };
    for (const Case& c : cases)
        EXPECT_EQ(constrainDivider(c.kind, c.proposed, c.extent, 5), c.expected)
            << static_cast<int>(c.kind) << " " << c.proposed;
}

TEST(SplitView, ShrinkingKeepsTheLowerPaneAtItsMinimum) {
    app();
    MVSplitView split;
    split.setOrientation(Qt::Vertical);
    split.setKind(SplitKind::SmartType);
    split.setHandleWidth(5);
    split.addWidget(new QWidget);
    split.addWidget(new QWidget);
    split.resize(200, 600);
    split.show();
    // 560 and 35 add up to 595, the height less the handle, so the splitter has nothing to rescale
    // and the lower pane starts below its minimum of 92.
    split.setSizes({560, 35});
    split.applyConstraints();
    EXPECT_EQ(split.sizes().at(1), 92);
    split.close();
}

TEST(TableView, TypeToSelectOnTheSortColumn) {
    app();
    QStandardItemModel model(4, 2);
    const char* names[] = {"Zulu", "bank two", "Banana", "cherry"};
    for (int r = 0; r < 4; ++r) {
        model.setItem(r, 0, new QStandardItem(QString::number(r)));
        model.setItem(r, 1, new QStandardItem(QString::fromLatin1(names[r])));
    }
    MVTableView table;
    table.setModel(&model);
    table.setSearchColumnProvider([] { return 1; });
    // Sends a key press with a chosen time stamp, so the one-second limit is tested without
    // waiting, and returns the row that is current afterwards.
    auto key = [&](const QString& text, quint64 ms) {
        QKeyEvent e(QEvent::KeyPress, 0, Qt::NoModifier, text);
        e.setTimestamp(ms);
        QApplication::sendEvent(&table, &e);
        return table.currentIndex().row();
    };
    EXPECT_EQ(key("b", 1000), 1);
    EXPECT_EQ(key("a", 1500), 1); // "ba", any case: first row from the top
    EXPECT_EQ(key("n", 1900), 1); // "ban"
    EXPECT_EQ(key("c", 4000), 3); // more than a second later: "c" alone
    EXPECT_EQ(key("q", 4100), 3); // no match keeps the selection
    table.hideTableColumn(1);
    EXPECT_TRUE(table.tableColumnIsHidden(1));
    // "Zulu" in row 0 would match if the column were shown.
    EXPECT_EQ(key("z", 9000), 3); // a hidden search column matches nothing
}

TEST(MasterPassword, HeldCopyIsKeptOutOfCoreDumps) {
    MasterPassword holder;
    holder.setMPassword(QStringLiteral("correct horse"));
    ASSERT_NE(holder.heldAddress(), nullptr);
    EXPECT_TRUE(IsExcludedFromCoreDumps(holder.heldAddress()));
    EXPECT_EQ(holder.mPassword(), "correct horse");
    holder.clear();
    EXPECT_EQ(holder.heldAddress(), nullptr);
}

TEST(InstanceLock, OneCopyWithoutTheBus) {
    QTemporaryDir dir;
    // The directories in this path do not exist yet; acquire() has to create them, closed to group
    // and others as the last check shows.
    const QString lockPath = dir.filePath("run/kevrolin/instance.lock");
    auto first = std::make_unique<InstanceLock>();
    ASSERT_TRUE(first->acquire(lockPath));
    InstanceLock second;
    EXPECT_FALSE(second.acquire(lockPath));
    // Destroying the holder frees the lock, and the object that was refused before can then take
    // it.
    first.reset();
    EXPECT_TRUE(second.acquire(lockPath));
    // In Qt's permission bits 0x0070 is the group and 0x0007 is others, so the mask leaves out the
    // owner's bits.
    EXPECT_EQ(QFileInfo(dir.filePath("run/kevrolin")).permissions() & 0x0077, 0);
}

TEST(MasterPassword, ReadersSeeWholeValues) {
    MasterPassword holder;
    EXPECT_TRUE(holder.mPassword().isNull());
    const QString a(64, QChar('a'));
    const QString b(64, QChar('b'));
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!stop) {
            const QString p = holder.mPassword();
            // Null is allowed because the reader may run before the first value is set. A mix of
            // the two strings, or a shortened one, equals neither and is counted.
            if (!p.isNull() && p != a && p != b)
                ++torn;
        }
    });
    for (int i = 0; i < 20000; ++i)
        holder.setMPassword(i % 2 ? a : b);
    stop = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    holder.clear();
    EXPECT_FALSE(holder.isSet());
}

TEST(AlertPanel, AnswersComeFromThePresenter) {
    struct Fake : AlertPresenter {
        QString lastMessage;
        int runAlert(const QString&, const QString& message, const QString&, const QString&,
                     const QString&) override {
            lastMessage = message;
            return -1;
        }
    };
    auto fake = std::make_shared<Fake>();
    setAlertPresenter(fake);
    EXPECT_EQ(MVRunAlertPanel("Kevrolin", "Sure?", "No", QString(), "Yes"), -1);
    EXPECT_EQ(fake->lastMessage, "Sure?");
    // The presenter is set through a free function and would outlast this test, so the fake is
    // taken out again.
    setAlertPresenter(nullptr);
}

TEST(ApplicationBus, OneOwnerAndRequestsReachIt) {
    app();
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no session bus";
    // The process ID keeps test runs going on at the same time from claiming one name.
    const QString name = QStringLiteral("com.morrowvale.KevrolinTest%1").arg(::getpid());
    ApplicationBus first;
    ASSERT_TRUE(first.claim(name));
    // A second owner on another connection is refused.
    QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "second");
    // DontQueueService gives the refusal at once; without it the second connection would wait in
    // line for the name.
    const auto reply = other.interface()->registerService(name, QDBusConnectionInterface::DontQueueService,
                                                          QDBusConnectionInterface::DontAllowReplacement);
    EXPECT_NE(reply.value(), QDBusConnectionInterface::ServiceRegistered);
    QDBusConnection::disconnectFromBus("second");

    QSignalSpy add(&first, &ApplicationBus::addWebLoginRequested);
    QSignalSpy open(&first, &ApplicationBus::openRequested);
    QSignalSpy activate(&first, &ApplicationBus::activateRequested);
    // A second start calls from outside while the running copy's event loop turns.
    std::atomic<int> answered{0};
    std::atomic<bool> done{false};
    std::thread second([&] {
        // Each call that succeeds adds 1, so three successes make the 3 checked below.
        answered += ApplicationBus::addWebLoginInRunning("https://example.org/", name);
        answered += ApplicationBus::openInRunning({"/tmp/a.kvx"}, name);
        answered += ApplicationBus::activateRunning(name);
        done = true;
    });
    // The calls need this event loop: the thread is joined only once they have returned.
    const bool returned = kvtest::waitFor([&] { return done.load(); }, 90000);
    second.join();
    EXPECT_TRUE(returned);
    EXPECT_EQ(answered.load(), 3);
    ASSERT_EQ(add.size(), 1);
    EXPECT_EQ(add.at(0).at(0).toString(), "https://example.org/");
    ASSERT_EQ(open.size(), 1);
    EXPECT_EQ(open.at(0).at(0).toStringList(), QStringList({"/tmp/a.kvx"}));
    EXPECT_EQ(activate.size(), 1);
    // Other actions, other URIs and non-text parameters are not requests.
    first.activateAction("quit", {QString("x")});
    first.activateAction("add-web-login", {42});
    first.open({"https://example.org/file.kvx"});
    EXPECT_EQ(add.size(), 1);
    EXPECT_EQ(open.size(), 1);
    first.release();
}
