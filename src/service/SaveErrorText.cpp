#include "service/SaveErrorText.h"

#include "core/CKevrolinDatabase.h"
#include "core/DBRecord.h"
#include "platform/Localization.h"
#include "service/KevrolinDataBaseWrapper.h"

#include <QLocale>

#include <cerrno>
#include <cstring>

namespace kv {

QString saveFailureText(int code) {
    switch (code) {
    case 0:
        return QString();
    case -ENOSPC:
        return localized("The disk is full.");
    case -EDQUOT:
        return localized("Your disk quota is used up.");
    case -EROFS:
        return localized("The disk is read-only.");
    case -EACCES:
    case -EPERM:
        return localized("Kevrolin may not write in the folder of the record file.");
    case -EIO:
        return localized("The disk reported an input/output error.");
    case -EFBIG:
        return localized("The file is larger than the disk allows.");
    // Record-file codes that share their numbers with system errors (EIDRM, EADDRINUSE).
    case kDBErrFileNotFound:
        return localized("The record file could not be found.");
    case kDBErrDuplicateName:
        return localized("A file of that name exists already.");
    case kDBErrMemory:
        return localized("There is not enough memory.");
    case kDBErrLocked:
        return localized("Another Kevrolin is changing this record file.");
    case kDBErrNotOpen:
        return localized("The record file was not open; it has been read again as it is on disk.");
    case kDBErrDamaged:
        return localized("The record file is damaged.");
    case kDBErrVersion:
        return localized("The record file is of a version this application does not write.");
    case kDBErrRecordFileFull:
        return localized("The record file holds the most records it can (%1).")
            .arg(QLocale(QLocale::English).toString(static_cast<qlonglong>(kDBMaxRecords)));
    case KevrolinDataBaseWrapper::kNotCreated:
        return localized("Its attachment could not be stored.");
    case KevrolinDataBaseWrapper::kBadArgument:
        return localized("The record does not fit in the record file.");
    default:
        break;
    }
    if (code < 0 && code > -4096) {
        const char* reason = std::strerror(-code);
        if (reason && *reason)
            return QString::fromLocal8Bit(reason) + QLatin1Char('.');
    }
    return localized("An unexpected error occurred (code %1).").arg(code);
}

QString saveFailureMessage(const QString& what, int code) {
    return localized("%1 could not be saved: %2").arg(what, saveFailureText(code));
}

} // namespace kv
