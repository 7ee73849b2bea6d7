#pragma once
// The window of reminders that have come due: each record's name and due
// date; OK removes those reminders from the reminders file.
#include "panels/records/ReminderExpiry.h"

#include <QDialog>

#include <functional>

class QLabel;
class QPushButton;
class QTableWidget;

namespace kv {

class KVLRemindersTableController : public QDialog {
    Q_OBJECT
public:
    // `deleteRemindersWithKeys` removes the keys from the reminders file.
    explicit KVLRemindersTableController(std::function<bool(const QStringList& keys)> deleteRemindersWithKeys,
                                         QWidget* parent = nullptr);

    // Works out the expired reminders of the dictionary against the records.
    void setMRemindersDictionary(const QVariantMap& reminders,
                                 const std::function<QString(const QString& uniqueID)>& recordName,
                                 const QDateTime& now);
    const ExpiredReminders& expired() const { return mExpired; }
    int numberOfExpiredReminders() const { return mExpired.count(); }

    // Removes the expired reminders and ends the window's loop.
    void OK();
    // Removes them without showing anything (none of their records exists).
    bool deleteExpiredReminders();

    QLabel* headerLabel() const { return mHeaderLabel; }
    QTableWidget* tableView() const { return mRemindersTableView; }

private:
    std::function<bool(const QStringList&)> mDelete;
    ExpiredReminders mExpired;
    QLabel* mHeaderLabel;
    QTableWidget* mRemindersTableView;
    QPushButton* mOKButton;
};

} // namespace kv
