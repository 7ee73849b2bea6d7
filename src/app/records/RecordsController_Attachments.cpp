// Attachment commands: add (size checked on the opened file), delete with a
// question, and from the card's attachment icon a menu with Open With and
// Save As over a decrypted copy in the private temporary folder.
#include "app/records/RecordsController.h"

#include "app/records/AttachmentSupport.h"
#include "app/records/ExtractAccessoryView.h"
#include "app/MVController.h"
#include "app/menus/MenusController.h"
#include "app/views/ViewsController.h"
#include "app/MVRunAlertPanel.h"
#include "platform/DictionaryKeys.h"
#include "platform/Localization.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "service/MVUserDefaults.h"
#include "ui_MainWindow.h"
#include "service/SaveErrorText.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace kv {

namespace {

constexpr int kAttachmentMenuItemTag = 307;
constexpr char kExtractAttachmentMenuItem[] = "mExtractAttachmentMenuItem";
// Keys in the user defaults. Saving and adding each remember their own folder, so an extraction to
// one place does not move where the next Add Attachment starts. Renaming a key loses the folder
// stored under the old one.
const QString kLastAttachmentSaveFolder = QStringLiteral("LastAttachmentSaveFolder");
const QString kLastAttachmentAddFolder = QStringLiteral("LastAttachmentAddFolder");

// The Qt file dialogs behind the controller's AttachmentDialogs seam. Each method blocks in exec()
// and answers a cancelled dialog with an empty value, which callers take as "do nothing". The
// parent widget is only borrowed and must outlive this object.
class FileDialogs : public AttachmentDialogs {
public:
    explicit FileDialogs(QWidget* parent) : mParent(parent) {}
    QString chooseFileToAttach(const QString& folder) override {
        // Over the window that asks: the record editor when its own button does.
        QWidget* modal = QApplication::activeModalWidget();
        QFileDialog dialog(modal ? modal : mParent);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setDirectory(folder);
        dialog.setLabelText(QFileDialog::Accept, localized("Add"));
        dialog.setWindowModality(Qt::WindowModal);
        return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().first()
                                                                                        : QString();
    }
    QString chooseSavePath(const QString& folder, const QString& name, const QString& extension) override {
        QFileDialog dialog(mParent);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        // The controller asks about the final name, with the extension added.
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        dialog.setDirectory(folder);
        dialog.selectFile(name);
        dialog.setWindowModality(Qt::WindowModal);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return QString();
        const QFileInfo chosen(dialog.selectedFiles().first());
        // The final name is built here, after the dialog has closed, so it can differ from the one
        // the user saw. That is why the overwrite question belongs to placeAttachmentCopy().
        return chosen.dir().filePath(requiredFileName(chosen.fileName(), true, extension));
    }
    std::optional<ExtractChoice> chooseExtractPath(const QString& folder, const QString& name,
                                                   const QString& extension,
                                                   const QList<OpenWithEntry>& apps) override {
        // Filled by makeExtractDialog() with the view inside the dialog that holds the user's
        // choice of what happens after saving. It is read once the dialog is accepted, while the
        // dialog still exists.
        ExtractAccessoryView* accessory = nullptr;
        std::unique_ptr<QFileDialog> dialog(makeExtractDialog(mParent, folder, name, apps, &accessory));
        if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
            return std::nullopt;
        ExtractChoice choice = accessory->choice();
        const QFileInfo chosen(dialog->selectedFiles().first());
        // The accessory supplies the follow-up and the application; the path comes from the dialog
        // itself, with the same name rule as in chooseSavePath().
        choice.path = chosen.dir().filePath(requiredFileName(chosen.fileName(), true, extension));
        return choice;
    }

private:
    QWidget* mParent;
};

} // namespace

std::unique_ptr<AttachmentDialogs> createAttachmentDialogs(QWidget* parent) {
    return std::make_unique<FileDialogs>(parent);
}

// Takes ownership and destroys the launcher held before. setupAttachments() installs its own, so a
// replacement has to be set after that call. Menu actions look the launcher up when clicked, so an
// attachment menu already built uses the new one too.
void RecordsController::setAppLauncher(std::unique_ptr<AppLauncher> launcher) {
    mAppLauncher = std::move(launcher);
}
void RecordsController::setFileRevealer(std::unique_ptr<FileRevealer> revealer) {
    mFileRevealer = std::move(revealer);
}
void RecordsController::setAttachmentDialogs(std::unique_ptr<AttachmentDialogs> dialogs) {
    mAttachmentDialogs = std::move(dialogs);
}

// Creates the helpers before the menu entries whose handlers dereference them. The main window
// must already exist, since it is the parent of the dialogs and holds the menu bar.
void RecordsController::setupAttachments() {
    mAppLauncher = createGioAppLauncher();
    mFileRevealer = createFileManagerRevealer();
    mAttachmentDialogs = createAttachmentDialogs(mApp.mainWindow());
    mAttachmentTemp = std::make_unique<AttachmentTempFolder>();
    // Copies an earlier run left behind (a crash, a power cut) go now.
    mAttachmentTemp->clearTmpFiles();

    // Reuses the Item menu when the window already has one and otherwise creates it under the same
    // object name, so a later lookup by that name finds it.
    QMenu* item = mApp.mainWindow()->menuBar()->findChild<QMenu*>(QStringLiteral("mItemMenu"));
    if (!item) {
        item = mApp.mainWindow()->menuBar()->addMenu(localized("Item"));
        item->setObjectName(QStringLiteral("mItemMenu"));
    }
    QAction* attach = item->addAction(localized("Add Attachment"), this, [this] { attachmentAction(); });
    attach->setData(kAttachmentMenuItemTag);
    attach->setObjectName(QStringLiteral("kAttachmentMenuItemTag"));
    MenusController::setMenuCommand(attach, MenuCommand::AttachmentAction);
    QAction* extract = item->addAction(localized("Extract Attachment..."), this, [this] { ExtractAttachment(); });
    extract->setObjectName(QString::fromLatin1(kExtractAttachmentMenuItem));
    // The state of the extract entry depends on the selection, the lock and the attachment, which
    // can all change between two openings, so it is worked out again each time the menu is about
    // to show.
    connect(item, &QMenu::aboutToShow, this, [this, extract] {
        mApp.validateUIControls();
        extract->setEnabled(extractAttachmentIndex() >= 0 && mApp.menus().commandAllowed(MenuCommand::ExtractAttachment));
    });
}

// The shared test for extraction, used both to enable the menu entry and to guard the command. A
// missing selection, a locked application or a record without the attachment key all give -1;
// otherwise the result is the list index that the service calls expect, not the row in the table.
int RecordsController::extractAttachmentIndex() const {
    int index = -1;
    const auto record = mApp.listLogic().itemPropertiesForTableViewSelectedRow(&index);
    if (!record || index < 0 || mApp.isLocked() || !record->contains(keys::kAttachment))
        return -1;
    return index;
}

// One command with two directions: a selected record that has an attachment is asked about and
// loses it, one without gets a file chosen by the user. Without a selected record, or when the
// menus disallow the command, nothing happens.
void RecordsController::attachmentAction() {
    int index = -1;
    const std::optional<QVariantMap> record = mApp.listLogic().itemPropertiesForTableViewSelectedRow(&index);
    if (!record || index < 0 || !mApp.menus().commandAllowed(MenuCommand::AttachmentAction))
        return;
    const QString uniqueID = record->value(keys::kRecordUniqueID).toString();
    if (record->contains(keys::kAttachment)) {
        // Only -1, the answer of the third button, "Yes", goes on to delete. Every other result
        // keeps the attachment.
        if (MVRunAlertPanel(localized("Kevrolin"), localized("Are you sure you want to delete attachment?"),
                            localized("No"), QString(), localized("Yes")) != -1)
            return;
        // A failed save puts the attachment back: the record stays as the file has it.
        bool removed = false;
        // Two answers come back: removed tells whether the deletion itself worked, result whether
        // the save did. The call stands in the initializer so that removed is already set when the
        // condition reads it. removed false gives the short message, removed true with a nonzero
        // result the save failure, and removed true with 0 is success.
        if (const int result = mApp.service().deleteAttachmentAndSave(index, &removed); !removed) {
            MVRunAlertPanel(localized("Kevrolin"), localized("The attachment could not be deleted."),
                            localized("OK"));
        } else if (result != 0) {
            MVRunAlertPanel(localized("Kevrolin"),
                            saveFailureMessage(localized("The record file"), result, mApp.service()) +
                                QStringLiteral("\n\n") + localized("The attachment was not deleted."),
                            localized("OK"));
        } else {
            mApp.service().addRecentlyModifiedRecord(uniqueID);
            reportAttachmentFilesLeft();
        }
        // Reached after a failure as well as a success, so the tables and controls are brought in
        // line with whatever the record now holds.
        mApp.views().updateTables();
        mApp.validateUIControls();
        return;
    }
    const QString path = chooseFileToAttach();
    if (path.isEmpty())
        return;
    // From here on the work is done on a copy in the temporary folder, not on the user's file, so
    // a change to that file after the size check cannot alter what gets attached.
    const AttachmentSource source = takeAttachmentSource(path, *mAttachmentTemp);
    if (source.result == AttachmentSource::Result::TooLarge) {
        MVRunAlertPanel(localized("Kevrolin"), localized("The attachment size exceeds 1MB limit."), localized("OK"));
        return;
    }
    if (source.result != AttachmentSource::Result::Ok) {
        MVRunAlertPanel(localized("Kevrolin"),
                        localized("The file could not be attached: %1").arg(source.error), localized("OK"));
        return;
    }
    const int result = mApp.service().addAttachment(source.copyPath, index);
    // Removed before the result is looked at, so the copy goes whether or not the attachment was
    // added.
    mAttachmentTemp->removeCopy(source.copyPath);
    if (result != 0) {
        // A failed save of the record file leaves no attachment error of its own.
        const QString why = mApp.service().attachmentError().isEmpty() ? saveFailureAdvice(result, mApp.service())
                                                                 : mApp.service().attachmentError();
        MVRunAlertPanel(localized("Kevrolin"), localized("The file could not be attached: %1").arg(why),
                        localized("OK"));
        return;
    }
    const int saved = mApp.service().saveToDataBase();
    if (saved != 0)
        MVRunAlertPanel(localized("Kevrolin"),
                        saveFailureMessage(localized("The record file"), saved, mApp.service()), localized("OK"));
    QVariantMap updated;
    // The record is read again after the change, and is noted as recently modified only if that
    // read succeeds.
    if (mApp.service().propertiesofItem(index, &updated) == 0)
        mApp.service().addRecentlyModifiedRecord(updated.value(keys::kRecordUniqueID).toString());
    mApp.views().updateTables();
    mApp.validateUIControls();
}

// Stays silent when no file was left behind. Several leftovers are joined into one message,
// separated by "; ". attachmentAction() calls it only after a deletion that was also saved.
void RecordsController::reportAttachmentFilesLeft() {
    // The saved record file names them no more, so the attachments stay
    // deleted; their files, still encrypted, are left where they are.
    const QStringList left = mApp.service().attachmentFilesLeft();
    if (left.isEmpty())
        return;
    MVRunAlertPanel(localized("Kevrolin"),
                    localized("The attachment was deleted, but its encrypted file could not be removed from the "
                              "\"Files\" folder (%1). Kevrolin tries again the next time it opens this record "
                              "file.")
                        .arg(left.join(QStringLiteral("; "))),
                    localized("OK"));
}

// Decrypts the attachment into a fresh temporary copy and builds a menu whose actions work on that
// copy. Returns null when the record has no attachment name or the copy cannot be made. The main
// window is the menu's parent, so the caller shows it but must not delete it.
QMenu* RecordsController::addExtractAttachmentMenu(int listIndex) {
    const QString name = mApp.service().attachmentName(listIndex);
    if (name.isEmpty())
        return nullptr;
    // The copy of a menu that was dismissed goes when the next one is made.
    if (!mAttachmentMenuCopy.isEmpty())
        mAttachmentTemp->removeCopy(std::exchange(mAttachmentMenuCopy, QString()));
    // Deferred deletion, so an old menu that is still handling an event is not destroyed under its
    // own code. The QPointer becomes null by itself if the window destroyed the menu first.
    if (mAttachmentMenu)
        mAttachmentMenu->deleteLater();
    QString error;
    const QString copy = mAttachmentTemp->newCopyPath(name, &error);
    // The empty path is tested first, so the service is never asked to decrypt into a file without
    // a name.
    if (copy.isEmpty() || !mApp.service().downloadAttachmentof(listIndex, copy)) {
        mAttachmentTemp->removeCopy(copy);
        MVRunAlertPanel(localized("Kevrolin"), localized("The attachment could not be opened."), localized("OK"));
        return nullptr;
    }
    // While this field holds the path, the next menu removes the copy. An action that takes the
    // copy over clears the field first, but only if it still names that same copy, so it cannot
    // drop the path of a newer menu.
    mAttachmentMenuCopy = copy;
    auto* menu = new QMenu(mApp.mainWindow());
    menu->setObjectName(QStringLiteral("mAttachmentMenu"));
    mAttachmentMenu = menu;
    QMenu* openWith = menu->addMenu(localized("Open With"));
    openWith->setObjectName(QStringLiteral("mOpenWithMenu"));
    const QList<OpenWithEntry> entries =
        openWithEntries(mAppLauncher->defaultApplicationFor(copy), mAppLauncher->applicationsFor(copy));
    for (const OpenWithEntry& e : entries) {
        if (e.separator) {
            openWith->addSeparator();
            continue;
        }
        // The application and the path are captured by value: the entries and the local strings
        // are gone by the time the user clicks.
        QAction* a = openWith->addAction(e.title, this, [this, app = e.app, copy] {
            QString failure;
            // The copy stays while the application may read it; it goes at the next clearing.
            if (mAttachmentMenuCopy == copy)
                mAttachmentMenuCopy.clear();
            if (!mAppLauncher->launch(app, copy, &failure))
                MVRunAlertPanel(localized("Kevrolin"), localized("The attachment could not be opened: %1").arg(failure),
                                localized("OK"));
        });
        a->setToolTip(e.app.path);
    }
    openWith->setEnabled(!entries.isEmpty());
    // Save As takes over the copy, and saveAsAttachment() removes it when done, whatever the user
    // decides.
    menu->addAction(localized("Save As..."), this, [this, copy, name] {
        if (mAttachmentMenuCopy == copy)
            mAttachmentMenuCopy.clear();
        saveAsAttachment(copy, name);
    });
    return menu;
}

QString RecordsController::attachmentAddFolder() const {
    // A dialog given no folder, or one that is gone, starts in the working folder.
    const QString folder = mApp.defaults().valueForKey(kLastAttachmentAddFolder).toString();
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QDir::homePath();
}

QString RecordsController::chooseFileToAttach() {
    const QString path = mAttachmentDialogs->chooseFileToAttach(attachmentAddFolder());
    if (path.isEmpty())
        return path;
    // Stores the folder, not the file: after choosing /home/u/docs/a.pdf the next dialog starts in
    // /home/u/docs. It is remembered as soon as a file is chosen, even if attaching it fails
    // later.
    mApp.defaults().setValue(QFileInfo(path).absolutePath(), kLastAttachmentAddFolder);
    mApp.defaults().synchronize();
    return path;
}

// Tries the folder of the last successful save, then the user's documents folder, then home. Each
// of the first two counts only if it exists as a folder now, so one deleted or unmounted since is
// passed over.
QString RecordsController::attachmentSaveFolder() const {
    const QString folder = mApp.defaults().valueForKey(kLastAttachmentSaveFolder).toString();
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        return folder;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // A dialog given a folder that does not exist starts in the working folder.
    return !documents.isEmpty() && QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

namespace {

// Writes the copy beside the chosen name under a fresh name of our own and
// renames it over the chosen one: nothing is half-replaced, and no file we
// did not create is ever removed. 0, or the system error of the step that failed.
int writeBeside(const QString& tempPath, const QString& chosen) {
    // The whole copy is read into memory before anything is created, so a read failure leaves
    // nothing in the target folder.
    QFile source(tempPath);
    if (!source.open(QIODevice::ReadOnly))
        return EIO;
    const QByteArray bytes = source.readAll();
    if (source.error() != QFileDevice::NoError)
        return EIO;
    // For /home/u/a.pdf the template is /home/u/.kevrolin-XXXXXX.part. It must be in the target's
    // own folder, because rename() cannot move a file across file systems. The 5 passed below is
    // the length of ".part", and the six X must stand right before that suffix.
    QByteArray partial =
        QFile::encodeName(QFileInfo(chosen).absolutePath() + QStringLiteral("/.kevrolin-XXXXXX.part"));
    const int fd = ::mkostemps(partial.data(), 5, O_CLOEXEC); // 0600, created exclusively
    if (fd < 0)
        return errno;
    int error = 0;
    // write() may take fewer bytes than offered, so the loop goes on from where it stopped: of
    // 10000 bytes, a first write of 4096 leaves 5904 for the next. An interrupted call is repeated
    // with done unchanged. An empty attachment skips the loop and gives an empty file.
    for (qsizetype done = 0; done < bytes.size() && error == 0;) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n > 0)
            done += n;
        else if (n < 0 && errno != EINTR)
            error = errno;
        else if (n == 0)
            error = EIO;
    }
    // The data is forced to disk before the rename, so that a power cut does not leave the chosen
    // name on a file whose contents were never written.
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    // Always closes, even after an error, but an earlier error is kept since it is the one that
    // explains the failure.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(partial.constData(), QFile::encodeName(chosen).constData()) != 0)
        error = errno;
    if (error != 0)
        ::unlink(partial.constData()); // ours: made above
    return error;
}

} // namespace

// The last step shared by Save As and Extract: asks before replacing, writes, then remembers the
// folder. It returns true only when the file is in place, so callers reveal or open it on true
// alone. A refusal or a failed write leaves a file already there as it was.
bool RecordsController::placeAttachmentCopy(const QString& tempPath, const QString& chosen) {
    // The file dialog's own check saw the typed name, not the one with the extension added.
    const QFileInfo target(chosen);
    // exists() follows links and is false for a link whose target is gone, so isSymLink() is
    // needed to ask about that case too. The rename replaces the link itself, not the file it
    // points to.
    if (target.exists() || target.isSymLink()) {
        if (MVRunAlertPanel(localized("Kevrolin"),
                            localized("\"%1\" already exists. Do you want to replace it?").arg(target.fileName()),
                            localized("Cancel"), localized("Replace")) != 0)
            return false;
    }
    if (const int error = writeBeside(tempPath, chosen); error != 0) {
        MVRunAlertPanel(localized("Kevrolin"), attachmentSaveFailureText(chosen, error), localized("OK"));
        return false;
    }
    mApp.defaults().setValue(QFileInfo(chosen).absolutePath(), kLastAttachmentSaveFolder);
    mApp.defaults().synchronize();
    return true;
}

// Takes over tempPath: the copy is removed after a cancel, a failure or a success, so the caller
// must not use it afterwards.
void RecordsController::saveAsAttachment(const QString& tempPath, const QString& attachmentName) {
    const QString chosen = mAttachmentDialogs->chooseSavePath(attachmentSaveFolder(), attachmentName,
                                                              attachmentExtension(attachmentName));
    if (!chosen.isEmpty() && placeAttachmentCopy(tempPath, chosen))
        mFileRevealer->reveal(chosen);
    mAttachmentTemp->removeCopy(tempPath);
}

void RecordsController::ExtractAttachment() {
    // Checked again here: the command may come from a shortcut or a stale menu.
    const int index = extractAttachmentIndex();
    if (index < 0)
        return;
    const QString name = mApp.service().attachmentName(index);
    QString error;
    const QString copy = mAttachmentTemp->newCopyPath(name, &error);
    if (copy.isEmpty() || !mApp.service().downloadAttachmentof(index, copy)) {
        mAttachmentTemp->removeCopy(copy);
        MVRunAlertPanel(localized("Kevrolin"), localized("The attachment could not be opened."), localized("OK"));
        return;
    }
    // The applications are looked up for the decrypted copy, since the dialog has to offer them
    // before the user has picked a final path.
    const QList<OpenWithEntry> apps =
        openWithEntries(mAppLauncher->defaultApplicationFor(copy), mAppLauncher->applicationsFor(copy));
    const std::optional<ExtractChoice> choice =
        mAttachmentDialogs->chooseExtractPath(attachmentSaveFolder(), name, attachmentExtension(name), apps);
    if (choice && !choice->path.isEmpty() && placeAttachmentCopy(copy, choice->path)) {
        QString failure;
        // The application gets the saved file, not the temporary copy, which is removed at the end
        // of this method. If the launch fails, the saved file stays and only the message is shown.
        if (choice->then == ExtractChoice::Then::OpenWith) {
            if (!mAppLauncher->launch(choice->app, choice->path, &failure))
                MVRunAlertPanel(localized("Kevrolin"),
                                localized("The attachment could not be opened: %1").arg(failure), localized("OK"));
        } else {
            mFileRevealer->reveal(choice->path);
        }
    }
    mAttachmentTemp->removeCopy(copy);
}

// The remembered path is dropped first, so the next attachment menu does not try to remove a copy
// that is already cleared. The folder object does not exist until setupAttachments() has run, so a
// call before that only resets the path.
void RecordsController::clearTmpFiles() {
    mAttachmentMenuCopy.clear();
    if (mAttachmentTemp)
        mAttachmentTemp->clearTmpFiles();
}

} // namespace kv
