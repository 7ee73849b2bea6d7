/*
 * Reads the stored clipboard settings and reduces them to one number of seconds.
 */
#include "service/ClipboardClearingChoice.h"

#include <algorithm>

namespace kv {

int ClipboardClearingChoice::secondsAfterCopy() const {
    if (clearClipBoard == 0)
        return -1;
    if (type != 1)
        return 0;
    // At least 1, because 0 already has its own meaning: 0 minutes gives 1 second, and 2000
    // minutes is held to 86400.
    return std::clamp(static_cast<int>(minutes * 60), 1, 24 * 60 * 60);
}

ClipboardClearingChoice ClipboardClearingChoice::fromSettings(
    const std::function<QVariant(const QString& key)>& stored) {
    ClipboardClearingChoice choice;
    bool ok = false;
    const QVariant clear = stored(QStringLiteral("ClearClipBoard"));
    // A missing or non-numeric setting leaves the member at its default, here and for the two
    // below.
    if (const int value = clear.toInt(&ok); clear.isValid() && ok)
        choice.clearClipBoard = value;
    const QVariant type = stored(QStringLiteral("ClearClipBoardType"));
    if (const int value = type.toInt(&ok); type.isValid() && ok)
        choice.type = value;
    const QVariant minutes = stored(QStringLiteral("ClearClipBoardTime"));
    if (const double value = minutes.toDouble(&ok); minutes.isValid() && ok)
        choice.minutes = value;
    return choice;
}

} // namespace kv
