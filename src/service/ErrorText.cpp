#include "service/ErrorText.h"

#include "core/CKevrolinDatabase.h"
#include "core/FileLayer.h"
#include "platform/Localization.h"
#include "service/KevrolinDataBaseWrapper.h"

#include <cerrno>

namespace kv {

namespace {

const char* reasonFor(int code) {
    switch (code) {
    case kDBErrFileNotFound:
        return "the record file or its folder is missing. Check that the data folder set in Preferences "
               "still exists and is reachable (an external disk must be attached), then try again.";
    case kDBErrDuplicateName:
        return "a file of the same name is in the way in the data folder. Quit any other copy of Kevrolin "
               "and try again.";
    case kDBErrMemory:
        return "there was not enough memory. Close other applications and try again.";
    case kDBErrDamaged:
        return "the record file is damaged. Restore it from a backup (File > Restore from Backup...).";
    case kDBErrVersion:
        return "the record file is of a version this copy of Kevrolin cannot write. Open it with a newer "
               "Kevrolin.";
    case kDBErrNotOpen:
        return "the record file was not open. It has been read again, so the list shows what it holds; "
               "make the change again.";
    case kDBErrLocked:
        return "another copy of Kevrolin has the record file open for changes. Quit that copy and try again.";
    case kDskFulErr:
    case -ENOSPC:
    case -EDQUOT:
        return "the disk is full. Free some space on it and try again.";
    case kIOErr:
    case -EIO:
        return "the disk reported an error while writing. Check the disk, then try again.";
    case kWPrErr:
    case kPermErr:
    case -EACCES:
    case -EPERM:
        return "Kevrolin may not write in the data folder. Check the folder's permissions, or choose another "
               "data folder in Preferences.";
    case -EROFS:
        return "the data folder is on a disk that cannot be written. Choose another data folder in Preferences.";
    case -ENOTDIR:
    case -EISDIR:
    case -ELOOP:
        return "the data folder's path does not lead to a usable folder. Choose the data folder again in "
               "Preferences.";
    case KevrolinDataBaseWrapper::kBadArgument:
        return "the record was refused: it may be too large for the record file, or the file is open "
               "read-only. Shorten its notes or fields and try again.";
    case KevrolinDataBaseWrapper::kNotCreated:
        return "a file it needs (an attachment or the preferences) could not be written. Check the data "
               "folder and the attached file, then try again.";
    case KevrolinDataBaseWrapper::kNoSuchUser:
        return "the current user could not be found. Choose the user again from the Users menu.";
    case KevrolinDataBaseWrapper::kNameExists:
        return "that name is already in use. Choose another name.";
    default:
        return nullptr;
    }
}

} // namespace

QString recordFileErrorReason(int code) {
    if (const char* reason = reasonFor(code))
        return localized(reason) + QStringLiteral(" ") + localized("(error %1)").arg(code);
    return localized("an unexpected error occurred (error %1). Try again; if it happens again, restore the "
                     "record file from a backup.")
        .arg(code);
}

QString failureText(const QString& failure, int code) {
    return failure + QStringLiteral(": ") + recordFileErrorReason(code);
}

} // namespace kv
