// Reminders that have come due (against a fixed clock) and the reset wizard's
// page rules, without a window; then both windows as a user drives them.
#include "panels/PanelsTestApp.h"
#include "panels/records/KVLRemindersTableController.h"
#include "panels/users/MVResetDatabaseWindowController.h"
#include "panels/records/ReminderExpiry.h"
#include "panels/users/ResetWizardLogic.h"

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace kv;

namespace {

// Tests the reminder rules and the reset wizard first as plain logic and then through their
// windows. The reminder cases hand over a map of ids to dates, a name lookup and this fixed
// instant, so the results do not depend on the machine's clock. The wizard logic returns an Action
// from next(), the test plays the caller that carries it out, and the outcome goes back in through
// confirmationEnded() or resetFinished(). The window case swaps the services for lambdas that
// count resets.
const QDateTime kNow(QDate(2012, 3, 6), QTime(9, 30, 0), Qt::UTC);

// An id without an entry, such as "22", gives a null QString, which stands for a record that no
// longer exists.
QString nameOf(const QString& id) {
    static const QMap<QString, QString> records{{"11", "Bank"}, {"33", "Visa"}, {"44", ""}};
    return records.contains(id) ? records.value(id) : QString();
}

} // namespace

TEST(ReminderExpiry, OnlyDatesBeforeNowAreExpiredAndOnlyExistingRecordsAreShown) {
    // QVariantMap iterates in ascending key order, so the expected lists follow the ids as strings
    // and not the order written here.
    const QVariantMap reminders{
        {"Key", "Value"},                                   // the placeholder
        {"11", kNow.addSecs(-1)},                           // a second ago: expired
        {"22", QDateTime(QDate(2012, 3, 5), QTime(8, 0), Qt::UTC)}, // expired, record gone
        {"33", QDateTime(QDate(2012, 3, 5), QTime(8, 0), Qt::UTC)}, // expired
        {"44", kNow},                                       // due now: not yet
        {"55", kNow.addSecs(1)},                            // a second from now
        {"66", QStringLiteral("2012-01-01")},               // not a date: never a reminder
    };
    // The comparison is strict: 09:29:59 is expired, while 09:30:00 and 09:30:01 are not.
    const ExpiredReminders e = computeExpiredReminders(reminders, nameOf, kNow);
    // "22" stays among the keys although its record is gone, so that its leftover reminder can be
    // deleted with the others.
    EXPECT_EQ(e.keys, (QStringList{"11", "22", "33"}));
    EXPECT_EQ(e.names, (QStringList{"Bank", "Visa"}));
    // Dates run parallel to names, not to keys: index 1 is "33" here but "22" in keys. The size is
    // asserted because at(1) needs two entries.
    ASSERT_EQ(e.dates.size(), 2);
    EXPECT_EQ(reminderDateText(e.dates.at(1)), "05-03-2012");
    // count() covers every expired key, shown() only those with a name.
    EXPECT_EQ(e.count(), 3);
    EXPECT_EQ(e.shown(), 2);
}

TEST(ReminderExpiry, WindowListsNamesAsPlainTextAndOkDeletesEveryExpiredKey) {
    kv::test::panelsApp();
    QStringList deleted;
    // The handler writes to a local by reference, so that list is declared before the window and
    // outlives it.
    KVLRemindersTableController window([&](const QStringList& keys) {
        deleted = keys;
        return true;
    });
    window.setMRemindersDictionary(
        {{"11", kNow.addDays(-2)}, {"22", kNow.addDays(-1)}, {"33", kNow.addDays(-1)}, {"Key", "Value"}},
        [](const QString& id) { return id == "11" ? QStringLiteral("<b>Bank</b>") : id == "33" ? "Visa" : QString(); },
        kNow);
    // The header counts the rows shown, 2, and not the 3 expired keys.
    EXPECT_EQ(window.headerLabel()->text(), "2 Reminders expired today");
    ASSERT_EQ(window.tableView()->rowCount(), 2);
    EXPECT_EQ(window.tableView()->item(0, 0)->text(), "<b>Bank</b>");
    // Row 1 is "33", as "22" gets no row; one day before 6 March gives 05-03-2012.
    EXPECT_EQ(window.tableView()->item(1, 1)->text(), "05-03-2012");
    // OK() hands over the hidden key "22" too.
    window.OK();
    EXPECT_EQ(deleted, (QStringList{"11", "22", "33"}));
}

TEST(ResetWizardLogic, WarningsAndConfirmationsForEachChoice) {
    const struct {
        ResetWizardLogic::Mode mode;
        ResetWizardLogic::Scope scope;
        const char* warning;
        bool confirms;
        int serviceMode;
    } cases[] = {
        {ResetWizardLogic::Mode::Archive, ResetWizardLogic::Scope::CurrentUser,
         "Warning! The current user will be removed and its data will be archived. Continue?", false, 2},
        {ResetWizardLogic::Mode::Archive, ResetWizardLogic::Scope::AllUsers,
         "Warning! All users will be removed and their data will be archived. Continue?", false, 2},
        {ResetWizardLogic::Mode::Erase, ResetWizardLogic::Scope::CurrentUser,
         "Warning! The current user will be removed and its data will be erased. Continue?", true, 1},
        {ResetWizardLogic::Mode::Erase, ResetWizardLogic::Scope::AllUsers,
         "Warning! All users will be removed and their data will be erased. Continue?", true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.warning);
        // With false there is no integration to wait for, so Next works on page 1 straight away.
        ResetWizardLogic w(false);
        w.setMode(c.mode);
        w.setScope(c.scope);
        EXPECT_EQ(w.warningText(), c.warning);
        EXPECT_EQ(w.serviceMode(), c.serviceMode);
        // The question's wording follows the scope alone, so it is checked for archiving too,
        // where next() never asks for it.
        EXPECT_EQ(w.confirmationText().contains(c.scope == ResetWizardLogic::Scope::CurrentUser ? "this user"
                                                                                                 : "these users"),
                  true);
        if (c.confirms) {
            // While the question is open the wizard stays on page 0; only confirmationEnded(true)
            // moves it to page 1.
            ASSERT_EQ(w.next(), ResetWizardLogic::Action::ConfirmErase);
            w.confirmationEnded(false); // Cancel: stays, Next on again
            EXPECT_EQ(w.page(), 0);
            EXPECT_TRUE(w.nextEnabled());
            ASSERT_EQ(w.next(), ResetWizardLogic::Action::ConfirmErase);
            w.confirmationEnded(true);
        } else {
            EXPECT_EQ(w.next(), ResetWizardLogic::Action::None);
        }
        EXPECT_EQ(w.page(), 1);
        EXPECT_TRUE(w.backEnabled());
        EXPECT_FALSE(w.finish()); // Cancel here changes nothing
        // next() on page 1 only requests the reset; the page changes when the caller reports back
        // through resetFinished().
        ASSERT_EQ(w.next(), ResetWizardLogic::Action::Reset);
        // The result text uses the name passed here, so the current-user cases also read "all
        // users".
        w.resetFinished("all users", true);
        EXPECT_EQ(w.page(), 2);
        EXPECT_FALSE(w.nextEnabled());
        EXPECT_FALSE(w.backEnabled());
        EXPECT_EQ(w.cancelTitle(), "Finish");
        EXPECT_TRUE(w.finish());
        EXPECT_EQ(w.resultText(), c.mode == ResetWizardLogic::Mode::Archive
                                      ? "You successfully archived the data for all users."
                                      : "You successfully erased the data for all users.");
    }
}

TEST(ResetWizardLogic, AFailedResetIsSaidAsOneAndNextWaitsForTheIntegrationsRemoval) {
    // With true, page 1 keeps Next off until integrationRemoved() is called.
    ResetWizardLogic w(true);
    EXPECT_TRUE(w.uninstallEnabled());
    EXPECT_EQ(w.next(), ResetWizardLogic::Action::None);
    EXPECT_EQ(w.page(), 1);
    EXPECT_FALSE(w.nextEnabled());
    EXPECT_EQ(w.next(), ResetWizardLogic::Action::None); // nothing happens while it is off
    w.integrationRemoved();
    EXPECT_TRUE(w.nextEnabled());
    EXPECT_FALSE(w.uninstallEnabled());
    // Going back does not undo the removal: after the return to page 1 below, next() gives Reset
    // without a second wait.
    w.back();
    EXPECT_EQ(w.page(), 0);
    EXPECT_FALSE(w.backEnabled());
    w.setMode(ResetWizardLogic::Mode::Erase);
    ASSERT_EQ(w.next(), ResetWizardLogic::Action::ConfirmErase);
    w.confirmationEnded(true);
    ASSERT_EQ(w.next(), ResetWizardLogic::Action::Reset);
    w.resetFinished("anna", false);
    EXPECT_FALSE(w.resultText().contains("successfully"));
    EXPECT_TRUE(w.resultText().contains("anna"));
    // finish() is true after a failed reset as well, so it means that the last page was reached
    // and not that the reset worked.
    EXPECT_TRUE(w.finish());
}

TEST(ResetWizardWindow, CancelOrClosingBeforeTheResetChangesNothing) {
    kv::test::panelsApp();
    int resets = 0;
    MVResetDatabaseWindowController::Services s;
    s.currentUser = [] { return QStringLiteral("anna"); };
    // The comma expression counts the call and then returns 0.
    s.resetUserData = [&](int, QStringList*) { return ++resets, 0; };
    s.resetAllUserData = [&](int, QStringList*) { return ++resets, 0; };
    // Answers yes at once, so a click on Next reaches page 1 without a dialog that would block the
    // test.
    s.confirmErase = [](QWidget*, const QString&) { return true; };
    // Each way of leaving gets a fresh wizard, and the counter checked after the loop covers both.
    for (bool close : {false, true}) {
        MVResetDatabaseWindowController wizard(s);
        wizard.show();
        wizard.eraseChoice()->click();
        wizard.nextButton()->click();
        EXPECT_EQ(wizard.logic().page(), 1);
        EXPECT_EQ(wizard.warningLabel()->text(),
                  "Warning! The current user will be removed and its data will be erased. Continue?");
        if (close)
            wizard.close();
        else
            wizard.cancelButton()->click();
        EXPECT_EQ(wizard.result(), MVResetDatabaseWindowController::kAborted);
    }
    EXPECT_EQ(resets, 0);
}
