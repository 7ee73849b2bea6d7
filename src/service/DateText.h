#pragma once
// The standard date text of a record's "Field 10" (modification date):
// "2012-05-09 15:07:45 +0200", local time with its offset from UTC. The
// record file's stored date form (core/DateText.h) seen through QDateTime.
#include <QDateTime>
#include <QString>
#include <optional>

namespace kv {

QString standardDateText(const QDateTime& moment);
// Reads that form back (surrounding white space allowed, the zone also as "+02:00", "GMT+0200"
// or "GMT" as the core reads it); nullopt for anything else.
std::optional<QDateTime> parseStandardDateText(QStringView text);

} // namespace kv
