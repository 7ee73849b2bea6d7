#pragma once
// Result codes in words: for every code a change of the record file can end
// with, a sentence saying what went wrong and what the user can do about it.
// One table for every window, so the same failure reads the same everywhere.
#include <QString>

namespace kv {

// The reason and the remedy for a result code of a record-file change
// (record-file, file-system and service codes), ending with the code itself.
QString recordFileErrorReason(int code);

// "<failure>: <reason>", e.g. failure "The record could not be saved".
QString failureText(const QString& failure, int code);

} // namespace kv
