#pragma once
// The plain parts of the attachment commands: the size check of a file to
// attach (on the opened descriptor, so a link or a swapped file cannot slip a
// large file past it), the private folder of decrypted copies, the name rule
// of Save As, the Open With list, and the seams to the desktop (applications
// that open a file, showing a saved file).
#include <QList>
#include <QString>

#include <memory>
#include <optional>

class QWidget;

namespace kv {

// A file of this many bytes or more is refused as an attachment.
inline constexpr qint64 kAttacmentMaxSize = 1048576;

// Decrypted copies of attachments live only here: a 0700 folder of this user
// under the runtime folder, one fresh 0700 sub-folder per copy. Everything in
// it is removed after use, at a user switch, at quit, and at launch (stale
// copies of an earlier run).
class AttachmentTempFolder {
public:
    // root: the folder itself; the default is "<runtime folder>/kevrolin/attachments".
    explicit AttachmentTempFolder(QString root = defaultRoot());
    static QString defaultRoot();
    const QString& root() const { return mRoot; }

    // A new, empty path for a copy named `name` (a safe last component); empty on failure.
    QString newCopyPath(const QString& name, QString* error = nullptr);
    // Removes a copy and its sub-folder.
    void removeCopy(const QString& path);
    // Removes every copy (the folder stays, empty); false when something stayed.
    bool clearTmpFiles();
    // The copies now present (for checks).
    QStringList copies() const;

private:
    bool ensureRoot(QString* error);
    QString mRoot;
};

// The outcome of taking a file to attach.
struct AttachmentSource {
    enum class Result { Ok, TooLarge, NotAFile, Unreadable };
    Result result = Result::Unreadable;
    QString copyPath; // a private copy of exactly the bytes checked (Ok only)
    QString error;
};
// Opens the file (a link is followed), checks the opened file's size against
// kAttacmentMaxSize and copies the checked bytes into the temporary folder
// under the file's own name, for the service to encrypt. The caller removes the copy.
AttachmentSource takeAttachmentSource(const QString& path, AttachmentTempFolder& folder,
                                      qint64 maxSize = kAttacmentMaxSize);

// Save As: the typed name, with "." and the required extension behind it
// unless it already ends in that extension; unconfirmed, the typed name.
QString requiredFileName(const QString& typed, bool confirmed, const QString& requiredExtension);
// The extension of an attachment name ("" for none).
QString attachmentExtension(const QString& name);
// Why the copy of an attachment could not be written at `path`, from the
// system error of the write: "The attachment could not be saved as "<file>": <cause>".
QString attachmentSaveFailureText(const QString& path, int error);

// An application that can open a file.
struct AppInfo {
    QString id;   // the desktop entry's id
    QString name; // shown
    QString path; // its executable, as the tooltip
    bool operator==(const AppInfo&) const = default;
};

class AppLauncher {
public:
    virtual ~AppLauncher() = default;
    virtual std::optional<AppInfo> defaultApplicationFor(const QString& path) = 0;
    virtual QList<AppInfo> applicationsFor(const QString& path) = 0;
    virtual bool launch(const AppInfo& app, const QString& path, QString* error) = 0;
};
// Through GIO's application information.
std::unique_ptr<AppLauncher> createGioAppLauncher();

// The entries of an Open With menu: the default application first with
// " (default)" behind it, every other one once, a separator at position 1
// when more than one application can open the file.
struct OpenWithEntry {
    bool separator = false;
    QString title;
    AppInfo app;
};
QList<OpenWithEntry> openWithEntries(const std::optional<AppInfo>& defaultApp, const QList<AppInfo>& all);

// What the extract command does after it saved a copy.
struct ExtractChoice {
    enum class Then { Show, OpenWith };
    QString path; // where the copy goes
    Then then = Then::Show;
    AppInfo app; // with OpenWith
};

// The file dialogs of the attachment commands.
class AttachmentDialogs {
public:
    virtual ~AttachmentDialogs() = default;
    // The file to attach ("Add"), the dialog starting in `folder`; empty when cancelled.
    virtual QString chooseFileToAttach(const QString& folder) = 0;
    // Where to save a copy, in the folder, named `name`; the required extension
    // is applied to the typed name. Empty when cancelled.
    virtual QString chooseSavePath(const QString& folder, const QString& name, const QString& extension) = 0;
    // The extract sheet: a save path as above and what to do with the copy, offering
    // the applications listed; nullopt when cancelled. By default the save path, shown.
    virtual std::optional<ExtractChoice> chooseExtractPath(const QString& folder, const QString& name,
                                                           const QString& extension,
                                                           const QList<OpenWithEntry>& apps);
};

// The file dialogs the attachment commands show, over `parent`.
std::unique_ptr<AttachmentDialogs> createAttachmentDialogs(QWidget* parent);

// Shows a saved file in the file manager.
class FileRevealer {
public:
    virtual ~FileRevealer() = default;
    virtual void reveal(const QString& path) = 0;
};
// org.freedesktop.FileManager1.ShowItems, else the folder opened.
std::unique_ptr<FileRevealer> createFileManagerRevealer();

} // namespace kv
