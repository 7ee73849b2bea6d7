/*
 * Turns a save's result code into text for the user: what went wrong, what to do about it, or a
 * full "could not be saved" message joining both. One switch supplies the cause and a second one
 * the remedy; the advice functions join the two and the message functions put the name of the
 * unsaved thing in front. Callers give either the record file's path and a read-only flag, or the
 * service itself, which is then asked for both and can replace a misleading cause. No state is
 * kept here, so the answer depends on the arguments and, in the service overloads, on the
 * service's state at the time of the call.
 */
#include "service/SaveErrorText.h"

#include "core/CKevrolinDatabase.h"
#include "core/DBRecord.h"
#include "platform/Localization.h"
#include "service/KevrolinDataBaseWrapper.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include <cerrno>
#include <cstring>

namespace kv {

// System failures arrive as negated errno values, beside the record file's and the service's own
// codes. The cases here and in saveFailureRemedy are the same set; a code added to only one of
// them gets a specific sentence from one and a general one from the other.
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
    // The English locale fixes the digit grouping whatever the user's locale is: a limit of 12000
    // would read "12,000".
    case kDBErrRecordFileFull:
        return localized("The record file holds the most records it can (%1).")
            .arg(QLocale(QLocale::English).toString(static_cast<qlonglong>(kDBMaxRecords)));
    case KevrolinDataBaseWrapper::kNotCreated:
        return localized("Its attachment could not be stored.");
    // This wording blames the record itself. The advice overload that takes the service first
    // sorts out the cases where the record file's state is the cause.
    case KevrolinDataBaseWrapper::kBadArgument:
        return localized("The record does not fit in the record file.");
    case KevrolinDataBaseWrapper::kRecordFileReadOnly:
        return localized("Kevrolin opened the record file read-only.");
    default:
        break;
    }
    // Only codes without a case above get here. The lower bound keeps the negated value within 1
    // to 4095, so -4095 still asks strerror, while -4096 or a positive code gets the numbered
    // sentence below. The reason is in the locale's encoding and is copied into a QString at once,
    // since strerror may reuse its buffer.
    if (code < 0 && code > -4096) {
        const char* reason = std::strerror(-code);
        if (reason && *reason)
            return QString::fromLocal8Bit(reason) + QLatin1Char('.');
    }
    return localized("An unexpected error occurred (code %1).").arg(code);
}

namespace {

// The folder is absolute even for a relative path, which is resolved against the current
// directory: "/data/a/records" gives "/data/a". The file need not exist.
QString nativeFolderOf(const QString& recordFile) {
    return QDir::toNativeSeparators(QFileInfo(recordFile).absolutePath());
}

} // namespace

// openedReadOnly changes the answer only for the two permission errors and for a locked file:
// there a plain retry cannot help, so the advice is to quit and start again.
QString saveFailureRemedy(int code, const QString& recordFile, bool openedReadOnly) {
    // Without a path the sentences fall back to general wording. Both phrases are inserted in
    // mid-sentence, hence their lower-case start.
    const bool named = !recordFile.isEmpty();
    const QString folder = named ? localized("the folder \"%1\"").arg(nativeFolderOf(recordFile))
                                 : localized("the record file's folder");
    const QString file = named ? localized("the record file \"%1\"").arg(QDir::toNativeSeparators(recordFile))
                               : localized("the record file");
    switch (code) {
    case 0:
        return QString();
    case -ENOSPC:
        return localized("Free some space on the disk, then try again.");
    case -EDQUOT:
        return localized(
            "Delete some of your own files, or ask the administrator for a larger quota, then try "
            "again.");
    case -EROFS:
        return localized(
            "Make the disk writable again (or choose another data folder in the Preferences), then "
            "quit Kevrolin and start it again.");
    case -EACCES:
    case -EPERM:
        // The service turns a file it could only open for reading into this code too.
        if (openedReadOnly)
            return localized(
                       "Kevrolin opened the record file read-only because it could not write it. Give your "
                       "user the right to write in %1 and to %2, then quit Kevrolin and start it again.")
                .arg(folder, file);
        // Both phrases go into one arg call, so a "%2" inside a folder name stays as it is;
        // chained calls would replace it.
        return localized("Check that your user may write in %1 and to %2, then try again.").arg(folder, file);
    case -EIO:
        return localized(
            "Check that the disk is still connected and sound, then try again. If it fails again, "
            "copy your backups to another disk.");
    case -EFBIG:
        return localized(
            "Choose a data folder on another disk in the Preferences, or delete records you no longer "
            "need, then try again.");
    case kDBErrFileNotFound:
        return localized("Check that %1 is still there (a disk that was removed, a folder that was moved or "
                         "renamed), then quit Kevrolin and start it again.")
            .arg(folder);
    case kDBErrDuplicateName:
        return localized("Choose another name, or move the other file away, then try again.");
    case kDBErrMemory:
        return localized("Quit some other applications, then try again.");
    case kDBErrLocked:
        if (openedReadOnly)
            return localized(
                "Kevrolin opened the record file read-only. Quit the other Kevrolin, then quit this one "
                "and start it again.");
        return localized("Quit the other Kevrolin, then try again.");
    case kDBErrNotOpen:
        return localized("Make the change again.");
    case kDBErrDamaged:
        return localized("Restore the record file from a backup (File > Restore from Backup...).");
    case kDBErrVersion:
        return localized(
            "Open the record file with the newer Kevrolin that wrote it, or restore a backup (File > "
            "Restore from Backup...).");
    case kDBErrRecordFileFull:
        return localized("Delete records you no longer need, then try again.");
    case KevrolinDataBaseWrapper::kNotCreated:
        return localized(
            "Check that the attached file can still be read and that the disk has space, then try "
            "again.");
    case KevrolinDataBaseWrapper::kBadArgument:
        return localized("Shorten its notes or its longest fields, then try again.");
    case KevrolinDataBaseWrapper::kRecordFileReadOnly:
        return localized("Another Kevrolin has it open, or your user may not write it. Quit the other Kevrolin "
                         "(or give your user the right to write in %1 and to %2), then quit this one and start "
                         "it again.")
            .arg(folder, file);
    default:
        break;
    }
    return localized(
               "Check %1 and the disk it is on, then try again. If it fails again, restore a backup (File > "
               "Restore from Backup...).")
        .arg(file);
}

QString saveFailureAdvice(int code, const QString& recordFile, bool openedReadOnly) {
    // Without this return, success would give a lone space, as both halves are empty for 0.
    if (code == 0)
        return QString();
    return saveFailureText(code) + QLatin1Char(' ') + saveFailureRemedy(code, recordFile, openedReadOnly);
}

QString saveFailureAdvice(int code, const KevrolinDataBaseWrapper& service) {
    // The service answers "bad argument" also when there is no record file to store in, or
    // only one opened read-only: the cause is the record file's state, not the record.
    if (code == KevrolinDataBaseWrapper::kBadArgument && !service.database()) {
        // An unreadable file is reported before a missing one, and each of these branches returns
        // complete advice without consulting the two switches.
        if (const QString unreadable = service.unreadableRecordFile(); !unreadable.isEmpty())
            return localized("The record file \"%1\" could not be read, so nothing can be stored in it.")
                       .arg(QDir::toNativeSeparators(unreadable)) +
                   QLatin1Char(' ') +
                   localized("Restore it from a backup (File > Restore from Backup...); the unreadable file is "
                             "kept aside.");
        if (const QString missing = service.missingRecordFile(); !missing.isEmpty())
            return localized("The record file \"%1\" is missing, so nothing can be stored in it.")
                       .arg(QDir::toNativeSeparators(missing)) +
                   QLatin1Char(' ') +
                   localized("Restore it from a backup (File > Restore from Backup...), or quit Kevrolin and start "
                             "it again to make a new one.");
        return localized("No record file is open, so nothing can be stored.") + QLatin1Char(' ') +
               localized("Quit Kevrolin and start it again.");
    }
    // With a database open read-only, the bad-argument remedy would tell the user to shorten a
    // record that may be fine. Only the local copy of the code changes.
    if (code == KevrolinDataBaseWrapper::kBadArgument && service.isReadOnly())
        code = KevrolinDataBaseWrapper::kRecordFileReadOnly;
    // Every access state other than Writable counts as opened read-only.
    return saveFailureAdvice(code, service.databasePath(),
                             service.recordFileAccess() !=
                                 KevrolinDataBaseWrapper::RecordFileAccess::Writable);
}

// For code 0 the text after the colon is empty, so call this for failures only.
QString saveFailureMessage(const QString& what, int code, const QString& recordFile, bool openedReadOnly) {
    return localized("%1 could not be saved: %2")
        .arg(what, saveFailureAdvice(code, recordFile, openedReadOnly));
}

// The service is queried now, so call this before it reopens or switches its record file;
// otherwise the advice describes the new state, not the one the save failed in.
QString saveFailureMessage(const QString& what, int code, const KevrolinDataBaseWrapper& service) {
    return localized("%1 could not be saved: %2").arg(what, saveFailureAdvice(code, service));
}

} // namespace kv
