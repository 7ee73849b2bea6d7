/*
 * Fills an event log with three entries, shows it in the logger window and checks the table, the
 * sorting and the clearing. The window works on the log it is given rather than on a copy: a click
 * on the date header reorders the log, and the clear button empties it. The log takes its time and
 * user name from callbacks, so the test can set the moment of each entry.
 */
#include "panels/PanelsTestApp.h"
#include "panels/records/MVEventLoggerWindowController.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using kv::MVEventLog;
using kv::MVEventLoggerWindowController;

namespace {

TEST(EventLoggerWindow, ShowsSortsAndClearsTheLog) {
    kv::test::panelsApp();
    QTemporaryDir dir;
    QDateTime now(QDate(2012, 5, 9), QTime(13, 0));
    // The clock captures `now` by reference, so assigning it anew before the next addLogEvent()
    // dates that entry. The entries go in from latest to earliest.
    MVEventLog log(
        dir.filePath("log.plist"), [&] { return now; }, [] { return QStringLiteral("anna"); });
    // The umlaut and the markup characters must come back unchanged, neither escaped nor read as
    // rich text.
    log.addLogEvent("View Record", QString::fromUtf8("Zürich & <Co>"));
    now = QDateTime(QDate(2012, 5, 9), QTime(11, 59, 59));
    log.addLogEvent("Login", "Login");
    now = QDateTime(QDate(2012, 5, 9), QTime(0, 30));
    log.addLogEvent("Lock Application");

    MVEventLoggerWindowController window(log);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
    auto* table = window.findChild<QTableView*>("mLogTable");
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table, window.logTable());
    QAbstractItemModel* model = table->model();
    ASSERT_EQ(model->rowCount(), 3);
    ASSERT_EQ(model->columnCount(), 6);
    QStringList titles;
    for (int c = 0; c < 6; ++c)
        titles << model->headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(titles, (QStringList{"Date", "Event", "Description", "Action", "User", "Computer"}));
    EXPECT_EQ(model->index(0, 2).data().toString(), QString::fromUtf8("Zürich & <Co>"));
    EXPECT_EQ(model->index(1, 0).data().toString(), "2012-05-09 11:59:59 AM");
    EXPECT_FALSE(model->flags(model->index(0, 0)) & Qt::ItemIsEditable);
    EXPECT_TRUE(table->isVisible());

    // A click on the "Date" header sorts the log itself by date.
    table->selectRow(1);
    QTest::mouseClick(table->horizontalHeader()->viewport(), Qt::LeftButton, {},
                      QPoint(table->horizontalHeader()->sectionViewportPosition(0) + 5, 5));
    // The first click may sort either way, so the direction is read from the header. Ascending
    // puts the 00:30 entry in row 0, descending in row 2.
    const bool ascending = table->horizontalHeader()->sortIndicatorOrder() == Qt::AscendingOrder;
    EXPECT_EQ(log.value(ascending ? 0 : 2, "Event"), "Lock Application");
    EXPECT_EQ(log.value(ascending ? 2 : 0, "Event"), "View Record");
    EXPECT_EQ(model->index(ascending ? 0 : 2, 1).data().toString(), "Lock Application");
    EXPECT_FALSE(table->selectionModel()->hasSelection());

    window.findChild<QPushButton*>("mClearButton")->click();
    EXPECT_EQ(model->rowCount(), 0);
    EXPECT_EQ(log.count(), 0);
    window.findChild<QPushButton*>("mOKButton")->click();
    EXPECT_FALSE(window.isVisible());
}

} // namespace
