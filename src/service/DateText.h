#pragma once
// The standard date text of a record's "Field 10" (modification date):
// "2012-05-09 15:07:45 +0200", local time with its offset from UTC.
#include <QDateTime>
#include <QString>
#include <optional>

namespace kv {

QString standardDateText(const QDateTime& moment);
// Reads that form back (surrounding white space allowed); nullopt for anything else.
std::optional<QDateTime> parseStandardDateText(QStringView text);

} // namespace kv
