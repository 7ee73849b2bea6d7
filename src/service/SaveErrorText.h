#pragma once
// What a failed change of the record file tells the user: the cause in words
// (the disk is full, the file is held by another Kevrolin, ...), never a bare
// number, for every code the record file, the service and the system give.
#include <QString>

namespace kv {

// The cause of a failed save or change as a sentence; "" for success.
QString saveFailureText(int code);

// "<what> could not be saved: <cause>" for an alert.
QString saveFailureMessage(const QString& what, int code);

} // namespace kv
