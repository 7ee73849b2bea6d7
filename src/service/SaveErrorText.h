#pragma once
// What a failed change of the record file tells the user: the cause in words
// (the disk is full, the file is held by another Kevrolin, ...), never a bare
// number, for every code the record file, the service and the system give,
// followed by what the user can do about it.
#include <QString>

namespace kv {

class KevrolinDataBaseWrapper;

// The cause of a failed save or change as a sentence; "" for success.
QString saveFailureText(int code);

// What to do about the failure; "" for success. `recordFile` (may be empty)
// names the file and its folder; `openedReadOnly` when the service opened the
// file read-only, so only a new start can make it writable again.
QString saveFailureRemedy(int code, const QString& recordFile = QString(), bool openedReadOnly = false);

// The cause and the remedy, for a sentence that names what failed itself.
QString saveFailureAdvice(int code, const QString& recordFile = QString(), bool openedReadOnly = false);
QString saveFailureAdvice(int code, const KevrolinDataBaseWrapper& service);

// "<what> could not be saved: <cause> <remedy>" for an alert.
QString saveFailureMessage(const QString& what, int code, const QString& recordFile = QString(),
                           bool openedReadOnly = false);
// The same for the service's open record file.
QString saveFailureMessage(const QString& what, int code, const KevrolinDataBaseWrapper& service);

} // namespace kv
