/*
 * Fills a dialog from the reminders found expired at a given moment and deletes those reminders
 * when the user presses OK. setMRemindersDictionary must run first: it stores the result in
 * mExpired, which feeds the header, the table rows and the later deletion. The deletion itself
 * goes through the callback handed to the constructor, so the dialog does no file work of its own.
 */
#include "panels/records/KVLRemindersTableController.h"

#include "platform/Localization.h"

#include <QHeaderView>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kv {

KVLRemindersTableController::KVLRemindersTableController(std::function<bool(const QStringList&)> deleteRemindersWithKeys,
                                                         QWidget* parent)
    : QDialog(parent), mDelete(std::move(deleteRemindersWithKeys)) {
    setObjectName(QStringLiteral("RemindersTableWindow"));
    setWindowTitle(localized("Reminders"));
    auto* layout = new QVBoxLayout(this);
    mHeaderLabel = new QLabel(this);
    mHeaderLabel->setObjectName(QStringLiteral("mHeaderLabel"));
    // Plain text stops Qt from guessing that a label is rich text and interpreting tags in it.
    mHeaderLabel->setTextFormat(Qt::PlainText);
    QFont bold = mHeaderLabel->font();
    bold.setBold(true);
    mHeaderLabel->setFont(bold);
    layout->addWidget(mHeaderLabel);
    mRemindersTableView = new QTableWidget(0, 2, this);
    mRemindersTableView->setObjectName(QStringLiteral("mRemindersTableView"));
    mRemindersTableView->setHorizontalHeaderLabels({localized("Event Name"), localized("Due Date")});
    mRemindersTableView->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    mRemindersTableView->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    mRemindersTableView->verticalHeader()->hide();
    mRemindersTableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    mRemindersTableView->setSelectionMode(QAbstractItemView::NoSelection);
    layout->addWidget(mRemindersTableView);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    mOKButton = new QPushButton(localized("OK"), this);
    mOKButton->setObjectName(QStringLiteral("mOKButton"));
    mOKButton->setDefault(true);
    buttons->addWidget(mOKButton);
    layout->addLayout(buttons);
    connect(mOKButton, &QPushButton::clicked, this, [this] { OK(); });
    resize(420, 300);
}

void KVLRemindersTableController::setMRemindersDictionary(const QVariantMap& reminders,
                                                          const std::function<QString(const QString&)>& recordName,
                                                          const QDateTime& now) {
    mExpired = computeExpiredReminders(reminders, recordName, now);
    mHeaderLabel->setText(localized("%1 Reminders expired today").arg(mExpired.shown()));
    // The row count is set before the items, since setItem needs an existing row; a smaller count
    // on a second call also drops the surplus old rows.
    mRemindersTableView->setRowCount(mExpired.shown());
    for (int row = 0; row < mExpired.shown(); ++row) {
        // Record names are the user's text: plain table items, never markup.
        mRemindersTableView->setItem(row, 0, new QTableWidgetItem(mExpired.names.at(row)));
        mRemindersTableView->setItem(row, 1, new QTableWidgetItem(reminderDateText(mExpired.dates.at(row))));
    }
}

// Works from the keys in mExpired, not from the table, so it can run without the dialog being
// shown. With no keys or no callback it returns true without deleting; otherwise it returns the
// callback's answer.
bool KVLRemindersTableController::deleteExpiredReminders() {
    return mExpired.keys.isEmpty() || !mDelete || mDelete(mExpired.keys);
}

void KVLRemindersTableController::OK() {
    // Runs before accept(), so the deletion has been attempted by the time a caller's exec()
    // returns.
    deleteExpiredReminders();
    accept();
}

} // namespace kv
