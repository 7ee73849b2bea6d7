#pragma once
// The clipboard clearing the application applies: the user's three settings,
// and for each one not chosen yet the application's own behaviour (copies go
// a minute after they were made). The application, its preferences window and
// the browser host read it from here, so they never disagree.
#include <QString>
#include <QVariant>

#include <functional>

namespace kv {

struct ClipboardClearingChoice {
    static constexpr int kDefaultClear = 1;        // "ClearClipBoard": cleared automatically
    static constexpr int kDefaultType = 1;         // "ClearClipBoardType": after the time
    static constexpr double kDefaultMinutes = 1.0; // "ClearClipBoardTime"

    int clearClipBoard = kDefaultClear; // 0: never cleared automatically
    int type = kDefaultType;            // 1: after the time, else only when the application ends
    double minutes = kDefaultMinutes;

    // Seconds after a copy (1 to a day); 0 when cleared only at the end; -1 when never.
    int secondsAfterCopy() const;

    // The stored settings, each one missing or unreadable read as its default.
    static ClipboardClearingChoice fromSettings(const std::function<QVariant(const QString& key)>& stored);
};

} // namespace kv
