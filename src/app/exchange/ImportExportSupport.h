#pragma once
// The plain parts of the import, export, backup and restore commands: what
// each menu tag imports or exports, the scope and kind of an export, the kVX
// file inside a package folder, the texts of failures, and the seam of the
// file dialogs.
#include "service/MVIndexSet.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class QWidget;

namespace kv {

// Menu tags of the commands.
inline constexpr int kImportMenuItemTag = 106;
inline constexpr int kExportMenuItemTag = 107;
inline constexpr int kBackupMenuItemTag = 108;
inline constexpr int kRestoreMenuItemTag = 109;
inline constexpr int kImportKVXMenuItemTag = 1060;
inline constexpr int kImportCSVMenuItemTag = 1061;
inline constexpr int kImportCryptInfoMenuItemTag = 1062;
inline constexpr int kImportWalletMenuItemTag = 1063;
inline constexpr int kImportMobileSafeMenuItemTag = 1064;
inline constexpr int kImportTopSecretMenuItemTag = 1065;
inline constexpr int kImportYapsMenuItemTag = 1066;
inline constexpr int kImportKeychainMenuItemTag = 1067;
inline constexpr int kImport1PasswordMenuItemTag = 1068;
inline constexpr int kExportKVXTag = 1070;
inline constexpr int kExportKVX2Tag = 1071;
inline constexpr int kExportCSVTag = 1072;

// What an import tag does.
struct ImportCommand {
    enum class Kind { None, KVX, CSV, Text, Keychain, Restore };
    Kind kind = Kind::None;
    int fileType = 0;            // the import kind of a text import (7..12)
    const char* title = nullptr; // the menu title (untranslated key)
    const char* question = nullptr; // asked first ("Yes" goes on), or none
    QStringList nameFilters() const;
};
ImportCommand importCommandForTag(int tag);

// The list indexes of a selection as the service takes them (negative ones dropped).
MVIndexSet toIndexSet(const QList<int>& indexes);

// Export scope from the sheet's row: 0 all, 1 the current view -> 2, 2 the selection -> 1.
int exportScopeForRow(int row);
// Export kind (0 kVX 2, 1 kVX 3, 2 kVX 4 package) for a tag and the attachments box.
int exportKindForTag(int tag, bool attachmentsTicked);

// Whether the file starts as a kVX file does (its first 64 KB are read).
bool isKVXFile(const QString& path);
// Whether the file starts as a kVX archive (records with their attachment files) does.
bool isKVXArchiveFile(const QString& path);
// A kVX package is a folder holding the kVX file of its own name.
QString kvxFileForPath(const QString& path);
// A folder holding the kVX file of its own name.
bool isKVXPackage(const QString& path);
// The path with ".<suffix>" behind it unless it ends so already (any case).
QString pathWithSuffix(const QString& path, const QString& suffix);

// Why an import failed, for its alert (a result code of the service).
QString importFailureText(int code);
// Why a file could not be written at the path, worked out from the folder
// it was to go in; the generic text when nothing more can be told.
QString writeFailureReason(const QString& path);

// The file dialogs of these commands; tests answer them with a fake.
class ExchangeFileDialogs {
public:
    virtual ~ExchangeFileDialogs() = default;
    // One existing file (a kVX package folder may be entered and its file chosen); empty when cancelled.
    virtual QString chooseFileToOpen(const QString& title, const QStringList& nameFilters) = 0;
    // The same, opened in `folder`; a kVX package folder itself may be chosen as well.
    virtual QString chooseFileToOpenIn(const QString& title, const QStringList& nameFilters,
                                       const QString& folder) {
        (void)folder;
        return chooseFileToOpen(title, nameFilters);
    }
    // Where to save; the suffix is added to a typed name without it. Empty when cancelled.
    virtual QString chooseSavePath(const QString& title, const QString& folder, const QString& name,
                                   const QString& suffix, const QStringList& nameFilters) = 0;
};
// Window-modal QFileDialogs on the parent.
std::unique_ptr<ExchangeFileDialogs> createExchangeFileDialogs(QWidget* parent);

} // namespace kv

namespace kv {
// A command the user cancelled on the way (a password sheet): nothing to report.
inline constexpr int kExchangeCancelled = 1000001;
} // namespace kv
