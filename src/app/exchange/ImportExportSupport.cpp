/*
 * Turns menu tags, panel rows, paths and error codes into the values and texts that the import,
 * export, backup and restore commands work with, and supplies the Qt file dialogs for them. A tag
 * becomes an ImportCommand, whose kind picks the name filters for an open dialog. The path that
 * comes back can then be tested as a kVX file, an archive or a package folder, and a package path
 * is mapped to the file inside it. The free functions keep no state between calls; the path tests
 * and the write failure check look at the disk at the moment they are called.
 */
#include "app/exchange/ImportExportSupport.h"

#include "core/CKevrolinDatabase.h"
#include "core/ExchangeErrors.h"
#include "core/ImportReaders.h"
#include "core/KVXArchive.h"
#include "platform/Localization.h"
#include "service/SaveErrorText.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStorageInfo>

namespace kv {

// A restore offers only .kvx, while a kVX import also takes .kvxa. The CSV and text kinds add an
// all-files filter, since such files may carry another extension. The secret store kind reads no
// chosen file and falls to the empty list.
QStringList ImportCommand::nameFilters() const {
    switch (kind) {
    case Kind::KVX:
        return {localized("kVX files (*.kvx *.kvxa)")};
    case Kind::Restore:
        return {localized("kVX files (*.kvx)")};
    case Kind::CSV:
        return {localized("CSV files (*.csv)"), localized("All files (*)")};
    case Kind::Text:
        return {localized("Text files (*.txt)"), localized("All files (*)")};
    default:
        return {};
    }
}

// An unknown tag gives a default-built command. The titles and questions are left untranslated
// here, unlike the name filters above. Only the eWallet and 1Password commands carry a question as
// their last value, because their files need preparing by hand first; the others have nullptr
// there.
ImportCommand importCommandForTag(int tag) {
    using K = ImportCommand::Kind;
    switch (tag) {
    case kImportKVXMenuItemTag:
        return {K::KVX, 0, "Import kVX File", nullptr};
    case kImportCSVMenuItemTag:
        return {K::CSV, 1, "Import CSV File", nullptr};
    case kImportCryptInfoMenuItemTag:
        return {K::Text, 7, "Import CryptInfo Text File", nullptr};
    case kImportWalletMenuItemTag:
        return {K::Text, 11, "Import eWallet Text File",
                "You would need to modify your eWallet TXT file to Import into Kevrolin. Open your eWallet export "
                "file in a text editor like Notepad or TextEdit. Add a colon \":\" after each field label (eg. "
                "Credit card number). Then save the file (keep the file type as TXT). Now import it into "
                "Kevrolin. Are you ready to perform the eWallet TXT import?"};
    case kImportMobileSafeMenuItemTag:
        return {K::Text, 10, "Import Mobile AM Text File", nullptr};
    case kImportTopSecretMenuItemTag:
        return {K::Text, 8, "Import TopSecret Text File", nullptr};
    case kImportYapsMenuItemTag:
        return {K::Text, 9, "Import YAPS Text File", nullptr};
    case kImportKeychainMenuItemTag:
        return {K::Keychain, 0, "Import from the Secret Store", nullptr};
    case kImport1PasswordMenuItemTag:
        return {K::Text, 12, "Import 1Password Text File",
                "To import a 1Password TXT file, open 1Password, go to File > Export All Text File. Uncheck the "
                "following fields: contentsHash, tags, securityLevel. Are you ready to perform the 1Password TXT "
                "import?"};
    case kRestoreMenuItemTag:
        return {K::Restore, 0, "Restore", nullptr};
    default:
        return {};
    }
}

// Negative indexes are dropped: cast to an unsigned 32-bit number, -1 would become 4294967295 and
// name a record far past the end of the list.
MVIndexSet toIndexSet(const QList<int>& indexes) {
    MVIndexSet set;
    for (int i : indexes)
        if (i >= 0)
            set.addIndex(static_cast<std::uint32_t>(i));
    return set;
}

// Rows and scopes are not in the same order: row 1 gives scope 2 and row 2 gives scope 1. Other
// rows, including -1 for no selection, also give 1, so a new row needs its own case.
int exportScopeForRow(int row) {
    switch (row) {
    case 0:
        return 0;
    case 1:
        return 2;
    default:
        return 1;
    }
}

// The tick counts only for tags other than these two: kExportKVX2Tag gives 0 and a backup gives 2
// whether or not attachments are ticked. For the rest, ticked gives 2 and unticked 1.
int exportKindForTag(int tag, bool attachmentsTicked) {
    if (tag == kExportKVX2Tag)
        return 0;
    if (tag == kBackupMenuItemTag)
        return 2;
    return attachmentsTicked ? 2 : 1;
}

// Judges by content, not by extension. A file that cannot be opened counts as not kVX, so false
// does not prove that it is of another kind.
bool isKVXFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Only the first 64 KB are read, so a huge file is not loaded just to learn its type. The view
    // passed on points into head and copies nothing.
    const QByteArray head = file.read(64 * 1024);
    const EFileType kind = GetFileType(std::string_view(head.constData(), static_cast<std::size_t>(head.size())));
    // A range test over the enum: a type added between these two values would count as kVX here,
    // and one added outside them would not.
    return kind >= kFileTypeKVX1 && kind <= kFileTypeKVXUnknown;
}

bool isKVXArchiveFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Reads just as many bytes as the signature has. A shorter file yields fewer, and the view
    // carries the real length.
    const QByteArray head = file.read(static_cast<qint64>(kKVXArchiveSignature.size()));
    return IsKVXArchive(std::string_view(head.constData(), static_cast<std::size_t>(head.size())));
}

// A package is a folder holding a file of its own name: the folder /b/My.kvx maps to
// /b/My.kvx/My.kvx. The inner file is not checked to exist; isKVXPackage does that. A folder path
// must come without a trailing slash, as QFileInfo::fileName() would then be empty.
QString kvxFileForPath(const QString& path) {
    const QFileInfo info(path);
    if (info.isDir())
        return QDir(path).filePath(info.fileName());
    return path;
}

bool isKVXPackage(const QString& path) {
    const QFileInfo info(path);
    return info.isDir() && QFileInfo(QDir(path).filePath(info.fileName())).isFile();
}

QString pathWithSuffix(const QString& path, const QString& suffix) {
    if (path.isEmpty() || suffix.isEmpty() ||
        path.endsWith(QLatin1Char('.') + suffix, Qt::CaseInsensitive))
        return path;
    return path + QLatin1Char('.') + suffix;
}

// Call it only for failures: 0 has no case and would get the general failure text. The texts
// written here first say what went wrong, then what the user can do about it.
QString importFailureText(int code) {
    switch (code) {
    case kExchangeErrNotText:
        return localized("The file is not a text file of the kind chosen.") + QLatin1Char(' ') +
               localized("Choose the import command for the file's own kind, then try again.");
    case kExchangeErrWrongPassword:
        return localized("That is not the correct password for this import file.") + QLatin1Char(' ') +
               localized("Type the password the file was exported with.");
    case kExchangeErrPasswordRequired:
        return localized("The file is protected by a password.") + QLatin1Char(' ') +
               localized("Import it again and type its password when asked.");
    case kExchangeErrUnknownVersion:
        return localized("The file is not a kVX file of a version this application reads.") +
               QLatin1Char(' ') +
               localized(
                   "Choose a kVX file exported by Kevrolin, or the import command for the file's own kind.");
    case kExchangeErrNotABackup:
        return localized("The file is not a backup: only a kVX file can be restored.") + QLatin1Char(' ') +
               localized("Choose a backup file (.kvx) written by Kevrolin, or its backup folder.");
    case kExchangeErrArchiveDamaged:
        return localized("The file of records with their attachments is damaged or incomplete; nothing of it "
                         "was imported.") +
               QLatin1Char(' ') + localized("Ask for the file again, then import it again.");
    case kExchangeErrArchiveBadName:
        return localized("The file of records with their attachments holds a file that is not an attachment "
                         "file; nothing of it was imported.") +
               QLatin1Char(' ') + localized("Ask for the file again, written by Kevrolin, then import it again.");
    case kExchangeErrFileTooLarge:
        return localized("The file is too large to import.") + QLatin1Char(' ') +
               localized("Split it into smaller files and import them one by one.");
    case kExchangeErrDatabaseLocked:
        return localized("The record file is locked.") + QLatin1Char(' ') +
               localized("Quit the other Kevrolin, then try again.");
    case kExchangeErrTooManyColumns:
        return localized("A line of the file has more columns than a Kevrolin CSV file holds (12 and the "
                         "category); nothing of that line was imported.") +
               QLatin1Char(' ') +
               localized("Remove the extra columns from that line, then import the file again.");
    case kExchangeErrFileCutShort:
        return localized("The file was cut short: it stops inside a record.") + QLatin1Char(' ') +
               localized("Copy or export the file again in full, then import it again.");
    case kExchangeErrRecordTooLarge:
        return localized("A record of the file is larger than a record can hold (65,535 bytes for its fields and "
                         "notes together); nothing of that record was imported.") +
               QLatin1Char(' ') +
               localized("Shorten that record's notes or longest fields in the file, then import it again.");
    case kExchangeErrNotRegularFile:
        return localized("It is not a regular file (a named pipe, a device or a folder); nothing was read from it.") +
               QLatin1Char(' ') + localized("Choose a file that was saved to disk, then try again.");
    // The advice for a full record file comes from the shared save texts, so an import and a save
    // word it alike.
    case kDBErrRecordFileFull:
        return saveFailureAdvice(code);
    case -43:
        return localized("The file could not be found.") + QLatin1Char(' ') +
               localized(
                   "Check that it is still there (a disk that was removed, a folder that was moved), then "
                   "try again.");
    case -108:
        return localized("There is not enough memory.") + QLatin1Char(' ') +
               localized("Quit some other applications, then try again.");
    case -12000:
        return localized("The file is damaged.") + QLatin1Char(' ') +
               localized("Import another copy of it, or an older backup.");
    case -12001:
        return localized("The file is of a version this application does not read.") + QLatin1Char(' ') +
               localized("Open it with the newer Kevrolin that wrote it.");
    // Codes without a case take their first sentence from saveFailureText, with advice that covers
    // both files.
    default:
        // The import's own file or the record file the records go into.
        return saveFailureText(code) + QLatin1Char(' ') +
               localized(
                   "Check that the file can be read and that the disk of the record file has space, then "
                   "try again.");
    }
}

// To be called after a write has failed: it tries no write itself but looks for a likely cause,
// from the folder to the file to the disk. The first match is returned, so the order matters: a
// missing folder is also not writable, and would be reported as a matter of permission if that
// were tested first.
QString writeFailureReason(const QString& path) {
    const QFileInfo target(path);
    const QFileInfo folder(target.absolutePath());
    if (!folder.exists() || !folder.isDir())
        return localized("The folder \"%1\" does not exist.").arg(folder.absoluteFilePath());
    if (!folder.isWritable())
        return localized("You may not write in the folder \"%1\".").arg(folder.absoluteFilePath());
    if (target.exists() && !target.isWritable())
        return localized("The file \"%1\" may not be replaced.").arg(target.absoluteFilePath());
    // An invalid QStorageInfo tells nothing useful about space or mode, so both disk tests ask
    // isValid() first and otherwise fall through to the general text.
    const QStorageInfo storage(folder.absoluteFilePath());
    if (storage.isValid() && storage.isReadOnly())
        return localized("The disk is read-only.");
    // Less than 1 MiB (1,048,576 bytes) counts as full: 1,000,000 bytes free gives this text,
    // 2,000,000 the general one.
    if (storage.isValid() && storage.bytesAvailable() < 1024 * 1024)
        return localized("The disk is full.");
    return localized("The file could not be written.");
}

namespace {

// Choosing a kVX package folder chooses it, instead of opening it.
class PackageFileDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;
    // QFileDialog::accept() would enter a chosen folder in ExistingFile mode. Calling
    // QDialog::accept() directly skips that and closes the dialog as accepted, with the folder
    // kept in mPackage. Plain files and other folders take the usual way.
    void accept() override {
        const QStringList files = selectedFiles();
        if (files.size() == 1 && isKVXPackage(files.first())) {
            mPackage = files.first();
            QDialog::accept();
            return;
        }
        QFileDialog::accept();
    }
    // Meant for after an accepted exec(). A package wins over the dialog's own selection.
    QString chosen() const {
        if (!mPackage.isEmpty())
            return mPackage;
        return selectedFiles().isEmpty() ? QString() : selectedFiles().first();
    }

private:
    QString mPackage;
};

// A dialog is built on the stack for the length of one call, so no choice carries over to the
// next. An empty string means that the user cancelled.
class QtExchangeFileDialogs : public ExchangeFileDialogs {
public:
    explicit QtExchangeFileDialogs(QWidget* parent) : mParent(parent) {}
    QString chooseFileToOpen(const QString& title, const QStringList& nameFilters) override {
        QFileDialog dialog(mParent, title);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setNameFilters(nameFilters);
        // Window modal: it blocks the parent window rather than the whole application.
        dialog.setWindowModality(Qt::WindowModal);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return QString();
        return dialog.selectedFiles().first();
    }
    QString chooseFileToOpenIn(const QString& title, const QStringList& nameFilters,
                               const QString& folder) override {
        // The accept() override takes effect only when Qt's own widgets drive the dialog, so this
        // class and the option below belong together.
        PackageFileDialog dialog(mParent, title);
        dialog.setObjectName(QStringLiteral("mRestoreFileDialog"));
        // Qt's own dialog: the desktop's would open a package folder instead of choosing it.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setNameFilters(nameFilters);
        // A folder that is gone, such as one on a removed disk, is passed over and the dialog
        // starts where Qt would by default.
        if (!folder.isEmpty() && QFileInfo(folder).isDir())
            dialog.setDirectory(folder);
        dialog.setWindowModality(Qt::WindowModal);
        if (dialog.exec() != QDialog::Accepted)
            return QString();
        return dialog.chosen();
    }
    QString chooseSavePath(const QString& title, const QString& folder, const QString& name, const QString& suffix,
                           const QStringList& nameFilters) override {
        QFileDialog dialog(mParent, title);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        // AnyFile lets the user type the name of a file that does not exist yet.
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setNameFilters(nameFilters);
        dialog.setDefaultSuffix(suffix);
        dialog.setDirectory(folder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
                                             : folder);
        // Comes after setDirectory(), so that the suggested name is taken within that folder.
        dialog.selectFile(name);
        dialog.setWindowModality(Qt::WindowModal);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return QString();
        // Qt adds its default suffix only to a name that has none. This covers the others:
        // Keys.old with "kvx" becomes Keys.old.kvx.
        return pathWithSuffix(dialog.selectedFiles().first(), suffix);
    }

private:
    // Not owned; it must outlive this object, as later dialogs are opened on it.
    QWidget* mParent;
};

} // namespace

// The caller owns the result, and ExchangeController::setExchangeFileDialogs() accepts another
// implementation in its place.
std::unique_ptr<ExchangeFileDialogs> createExchangeFileDialogs(QWidget* parent) {
    return std::make_unique<QtExchangeFileDialogs>(parent);
}

} // namespace kv
