#pragma once
// Which reminders have come due, worked out from the reminders dictionary
// (record unique ID as decimal text -> due date) and the records that exist.
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

namespace kv {

struct ExpiredReminders {
    // Every expired reminder, in the dictionary's order; also those of
    // records that no longer exist.
    QStringList keys;
    // The rows shown: the record's name and its due date, step by step.
    QStringList names;
    QList<QDateTime> dates;
    int count() const { return int(keys.size()); }
    // Rows to show: reminders whose record still exists.
    int shown() const { return int(names.size()); }
};

// `recordName` answers a record's "Field 1" by its unique ID text, or a null
// string when no record has that ID. A reminder is expired when its date lies
// before `now`; the placeholder entry "Key" and entries that hold no date are
// never reminders.
ExpiredReminders computeExpiredReminders(const QVariantMap& reminders,
                                         const std::function<QString(const QString& uniqueID)>& recordName,
                                         const QDateTime& now);

// The due date as the reminders window shows it: day-month-year.
QString reminderDateText(const QDateTime& date);

} // namespace kv
