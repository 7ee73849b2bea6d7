/*
 * Picks the reminders that lie before the given time and formats their dates. Keys of all expired
 * ones are collected, while names and dates grow together only for records that still exist, so an
 * index into names does not fit keys.
 */
#include "panels/records/ReminderExpiry.h"

namespace kv {

ExpiredReminders computeExpiredReminders(const QVariantMap& reminders,
                                         const std::function<QString(const QString&)>& recordName,
                                         const QDateTime& now) {
    ExpiredReminders expired;
    for (auto it = reminders.begin(); it != reminders.end(); ++it) {
        if (it.key() == QLatin1String("Key") || it->typeId() != QMetaType::QDateTime)
            continue;
        const QDateTime due = it->toDateTime();
        // A reminder due exactly now has not expired yet.
        if (!due.isValid() || !(due < now))
            continue;
        expired.keys.append(it.key());
        const QString name = recordName ? recordName(it.key()) : QString();
        // Tests for null, not empty: a record with an empty name is still shown.
        if (name.isNull())
            continue; // its record is gone: deleted with the others, not shown
        expired.names.append(name);
        expired.dates.append(due);
    }
    return expired;
}

QString reminderDateText(const QDateTime& date) {
    return date.toLocalTime().toString(QStringLiteral("dd-MM-yyyy"));
}

} // namespace kv
