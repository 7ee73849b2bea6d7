// Attachment commands: add (size checked on the opened file), delete with a
// question, and from the card's attachment icon a menu with Open With and
// Save As over a decrypted copy in the private temporary folder.
#include "app/AttachmentSupport.h"
#include "app/ExtractAccessoryView.h"
#include "app/MVController.h"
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

// Moves attachments between the user's disk and the selected record, always by way of a
// short-lived copy in the temporary folder. Adding takes a copy of the picked file, hands that
// copy to the service and saves the record file. Extracting has the service write a decrypted
// copy, which is then opened with an application or placed at a chosen path. The code relies on
// setupAttachments having created the launcher, revealer, dialogs and temporary folder. Each path
// must settle who removes its copy, and mAttachmentMenuCopy tracks the one behind a menu nobody
// has used yet.
constexpr int kAttachmentMenuItemTag = 307;
constexpr char kExtractAttachmentMenuItem[] = "mExtractAttachmentMenuItem";
const QString kLastAttachmentSaveFolder = QStringLiteral("LastAttachmentSaveFolder");
const QString kLastAttachmentAddFolder = QStringLiteral("LastAttachmentAddFolder");

// The file dialogs behind the attachment commands, kept behind an interface so that
// setAttachmentDialogs can put others in their place. A cancelled dialog gives an empty string or
// nullopt, and callers take either as "do nothing".
class FileDialogs : public AttachmentDialogs {
public:
    explicit FileDialogs(QWidget* parent) : mParent(parent) {}
    QString chooseFileToAttach(const QString& folder) override {
        QFileDialog dialog(mParent);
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
        // The name goes through requiredFileName after the dialog has closed, so the path returned
        // can differ from the one the user saw. That is why placeAttachmentCopy has to ask about
        // overwriting.
        return chosen.dir().filePath(requiredFileName(chosen.fileName(), true, extension));
    }
    std::optional<ExtractChoice> chooseExtractPath(const QString& folder, const QString& name,
                                                   const QString& extension,
                                                   const QList<OpenWithEntry>& apps) override {
        // Filled in by makeExtractDialog and read only after the dialog was accepted, while the
        // dialog still exists.
        ExtractAccessoryView* accessory = nullptr;
        std::unique_ptr<QFileDialog> dialog(makeExtractDialog(mParent, folder, name, apps, &accessory));
        if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
            return std::nullopt;
        // The accessory view supplies what to do after saving; the path is added from the dialog's
        // own selection below.
        ExtractChoice choice = accessory->choice();
        const QFileInfo chosen(dialog->selectedFiles().first());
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

// setupAttachments assigns the launcher, revealer and dialogs unconditionally, so a replacement
// set through these three setters lasts only when it is set after that call.
void MVController::setAppLauncher(std::unique_ptr<AppLauncher> launcher) {
    mAppLauncher = std::move(launcher);
}
void MVController::setFileRevealer(std::unique_ptr<FileRevealer> revealer) {
    mFileRevealer = std::move(revealer);
}
void MVController::setAttachmentDialogs(std::unique_ptr<AttachmentDialogs> dialogs) {
    mAttachmentDialogs = std::move(dialogs);
}

// Call once the main window exists: the dialogs take it as parent and the menu items go into its
// menu bar. The other attachment methods use the objects made here without checking for null.
void MVController::setupAttachments() {
    mAppLauncher = createGioAppLauncher();
    mFileRevealer = createFileManagerRevealer();
    mAttachmentDialogs = createAttachmentDialogs(mMainWindow.get());
    mAttachmentTemp = std::make_unique<AttachmentTempFolder>();
    // Copies an earlier run left behind (a crash, a power cut) go now.
    mAttachmentTemp->clearTmpFiles();
    // A hook that is already set is kept; only an empty one gets the default.
    if (!mHooks.clearTmpFiles)
        mHooks.clearTmpFiles = [this] { clearTmpFiles(); };

    // The Item menu is looked up by object name and created only when the menu bar has none, so
    // these actions join an existing menu instead of adding a second one.
    QMenu* item = mMainWindow->menuBar()->findChild<QMenu*>(QStringLiteral("mItemMenu"));
    if (!item) {
        item = mMainWindow->menuBar()->addMenu(localized("Item"));
        item->setObjectName(QStringLiteral("mItemMenu"));
    }
    QAction* attach = item->addAction(localized("Add Attachment"), this, [this] { attachmentAction(); });
    attach->setData(kAttachmentMenuItemTag);
    attach->setObjectName(QStringLiteral("kAttachmentMenuItemTag"));
    setMenuCommand(attach, MenuCommand::AttachmentAction);
    QAction* extract = item->addAction(localized("Extract Attachment..."), this, [this] { ExtractAttachment(); });
    extract->setObjectName(QString::fromLatin1(kExtractAttachmentMenuItem));
    // Runs each time the menu opens. The extract action is set after validateUIControls so that
    // its state also depends on the selected record having an attachment, which can change between
    // openings.
    connect(item, &QMenu::aboutToShow, this, [this, extract] {
        validateUIControls();
        extract->setEnabled(extractAttachmentIndex() >= 0 && commandAllowed(MenuCommand::ExtractAttachment));
    });
}

// Gives the selected row's index only when a record is selected, the data is not locked and the
// record has an attachment; otherwise -1. Both the menu's enabled state and ExtractAttachment rely
// on it, so they can't disagree about the rule.
int MVController::extractAttachmentIndex() const {
    int index = -1;
    const auto record = mLogic.itemPropertiesForTableViewSelectedRow(&index);
    if (!record || index < 0 || mShouldLockInfoDisplay || !record->contains(keys::kAttachment))
        return -1;
    return index;
}

// One command with two meanings, decided by the selected record: with an attachment it offers to
// delete it, without one it asks for a file to add. A record therefore never gets a second
// attachment here; the first must be deleted before another is added.
void MVController::attachmentAction() {
    int index = -1;
    const std::optional<QVariantMap> record = mLogic.itemPropertiesForTableViewSelectedRow(&index);
    if (!record || index < 0 || !commandAllowed(MenuCommand::AttachmentAction))
        return;
    const QString uniqueID = record->value(keys::kRecordUniqueID).toString();
    if (record->contains(keys::kAttachment)) {
        // -1 is the answer of the third button, Yes. No is the default button, and any answer but
        // -1 leaves the attachment alone.
        if (MVRunAlertPanel(localized("Kevrolin"), localized("Are you sure you want to delete attachment?"),
                            localized("No"), QString(), localized("Yes")) != -1)
            return;
        // A failed save puts the attachment back: the record stays as the file has it.
        bool removed = false;
        // `removed` is looked at before `result`, so a nonzero result is reported as a failed save
        // only when the removal itself had worked.
        if (const int result = mService.deleteAttachmentAndSave(index, &removed); !removed) {
            MVRunAlertPanel(localized("Kevrolin"), localized("The attachment could not be deleted."),
                            localized("OK"));
        } else if (result != 0) {
            MVRunAlertPanel(localized("Kevrolin"),
                            saveFailureMessage(localized("The record file"), result, mService) +
                                QStringLiteral("\n\n") + localized("The attachment was not deleted."),
                            localized("OK"));
        } else {
            mService.addRecentlyModifiedRecord(uniqueID);
            reportAttachmentFilesLeft();
        }
        // Done after all three outcomes, so the lists and buttons show what the record holds now,
        // even after a failure.
        views().updateTables();
        validateUIControls();
        return;
    }
    const QString path = mAttachmentDialogs->chooseFileToAttach(attachmentAddFolder());
    if (path.isEmpty())
        return;
    // Remembered as soon as a file is picked, so a file refused below for its size still sets the
    // folder where the next dialog starts.
    mDefaults.setValue(QFileInfo(path).absolutePath(), kLastAttachmentAddFolder);
    mDefaults.synchronize();
    // From here on the work uses source.copyPath and not the picked path, so a later change to the
    // user's file does not affect what is attached.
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
    const int result = mService.addAttachment(source.copyPath, index);
    // Removed before the result is examined, so success and failure both leave no copy behind.
    mAttachmentTemp->removeCopy(source.copyPath);
    if (result != 0) {
        // A failed save of the record file leaves no attachment error of its own.
        const QString why = mService.attachmentError().isEmpty() ? saveFailureAdvice(result, mService)
                                                                 : mService.attachmentError();
        MVRunAlertPanel(localized("Kevrolin"), localized("The file could not be attached: %1").arg(why),
                        localized("OK"));
        return;
    }
    const int saved = mService.saveToDataBase();
    if (saved != 0)
        MVRunAlertPanel(localized("Kevrolin"),
                        saveFailureMessage(localized("The record file"), saved, mService), localized("OK"));
    // The properties are read again because `record` is a snapshot from before the attachment was
    // added. If the lookup fails, the record is just not listed as recently modified.
    QVariantMap updated;
    if (mService.propertiesofItem(index, &updated) == 0)
        mService.addRecentlyModifiedRecord(updated.value(keys::kRecordUniqueID).toString());
    views().updateTables();
    validateUIControls();
}

void MVController::reportAttachmentFilesLeft() {
    // The saved record file names them no more, so the attachments stay
    // deleted; their files, still encrypted, are left where they are.
    const QStringList left = mService.attachmentFilesLeft();
    if (left.isEmpty())
        return;
    MVRunAlertPanel(localized("Kevrolin"),
                    localized("The attachment was deleted, but its encrypted file could not be removed from the "
                              "\"Files\" folder (%1). Kevrolin tries again the next time it opens this record "
                              "file.")
                        .arg(left.join(QStringLiteral("; "))),
                    localized("OK"));
}

// Builds the menu over a fresh decrypted copy of the row's attachment. Returns null when the row
// has no attachment name or the copy can't be written; only the second case shows an alert. The
// main window is the menu's parent, and the previous menu is deleted when a new one is built.
QMenu* MVController::addExtractAttachmentMenu(int listIndex) {
    const QString name = mService.attachmentName(listIndex);
    if (name.isEmpty())
        return nullptr;
    // The copy of a menu that was dismissed goes when the next one is made.
    if (!mAttachmentMenuCopy.isEmpty())
        mAttachmentTemp->removeCopy(std::exchange(mAttachmentMenuCopy, QString()));
    if (mAttachmentMenu)
        mAttachmentMenu->deleteLater();
    QString error;
    const QString copy = mAttachmentTemp->newCopyPath(name, &error);
    if (copy.isEmpty() || !mService.downloadAttachmentof(listIndex, copy)) {
        mAttachmentTemp->removeCopy(copy);
        MVRunAlertPanel(localized("Kevrolin"), localized("The attachment could not be opened."), localized("OK"));
        return nullptr;
    }
    // While this member holds the path, the copy belongs to a menu that has not been acted on and
    // is removed when the next menu is built. Each action clears it first and so takes the copy
    // over.
    mAttachmentMenuCopy = copy;
    auto* menu = new QMenu(mMainWindow.get());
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
        // The entry's application and the path are captured by value, since `entries` is gone by
        // the time the user picks an item. The comparison keeps an action of an older menu from
        // releasing the copy of a newer one.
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
    // Here the copy's removal passes to saveAsAttachment, which removes it whether or not the user
    // saves.
    menu->addAction(localized("Save As..."), this, [this, copy, name] {
        if (mAttachmentMenuCopy == copy)
            mAttachmentMenuCopy.clear();
        saveAsAttachment(copy, name);
    });
    return menu;
}

QString MVController::attachmentAddFolder() const {
    // A dialog given no folder, or one that is gone, starts in the working folder.
    const QString folder = mDefaults.valueForKey(kLastAttachmentAddFolder).toString();
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QDir::homePath();
}

QString MVController::attachmentSaveFolder() const {
    const QString folder = mDefaults.valueForKey(kLastAttachmentSaveFolder).toString();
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
    QFile source(tempPath);
    if (!source.open(QIODevice::ReadOnly))
        return EIO;
    const QByteArray bytes = source.readAll();
    if (source.error() != QFileDevice::NoError)
        return EIO;
    // The partial file sits in the target's own folder because rename can't cross file systems.
    // For /home/u/a.pdf the template is /home/u/.kevrolin-XXXXXX.part.
    QByteArray partial =
        QFile::encodeName(QFileInfo(chosen).absolutePath() + QStringLiteral("/.kevrolin-XXXXXX.part"));
    // The 5 is the length of ".part", the suffix after the X's. The call fills in the X's within
    // `partial`, so the buffer then holds the real name that rename and unlink need.
    const int fd = ::mkostemps(partial.data(), 5, O_CLOEXEC); // 0600, created exclusively
    if (fd < 0)
        return errno;
    int error = 0;
    // write may take fewer bytes than offered: of 10000 bytes, a return of 4096 makes the next
    // round start at 4096 with 5904 left. An EINTR matches no branch, so the same range is tried
    // again. An empty attachment skips the loop and still gives an empty file.
    for (qsizetype done = 0; done < bytes.size() && error == 0;) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n > 0)
            done += n;
        else if (n < 0 && errno != EINTR)
            error = errno;
        else if (n == 0)
            error = EIO;
    }
    // The data is forced to disk before the rename, so that a crash can't leave the chosen name
    // pointing at content that was never written.
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    // Closed even after an earlier error, but that first error is the one kept for the message.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    // The rename replaces an existing file in one step, and a symbolic link is itself replaced
    // while its target stays untouched. The result keeps the partial file's 0600 mode, whatever
    // mode the replaced file had.
    if (error == 0 && ::rename(partial.constData(), QFile::encodeName(chosen).constData()) != 0)
        error = errno;
    if (error != 0)
        ::unlink(partial.constData()); // ours: made above
    return error;
}

} // namespace

// Puts a copy at the chosen path after asking about any replacement. Returns false when the user
// declines or the write fails, having already shown the failure, so callers need no alert of their
// own. The temporary copy is left for the caller to remove.
bool MVController::placeAttachmentCopy(const QString& tempPath, const QString& chosen) {
    // The file dialog's own check saw the typed name, not the one with the extension added.
    const QFileInfo target(chosen);
    // exists() follows links and is false for a link whose target is gone, so isSymLink() is
    // needed for the question to cover those too.
    if (target.exists() || target.isSymLink()) {
        // 0 is the second button, Replace; any other answer keeps the existing file.
        if (MVRunAlertPanel(localized("Kevrolin"),
                            localized("\"%1\" already exists. Do you want to replace it?").arg(target.fileName()),
                            localized("Cancel"), localized("Replace")) != 0)
            return false;
    }
    if (const int error = writeBeside(tempPath, chosen); error != 0) {
        MVRunAlertPanel(localized("Kevrolin"), attachmentSaveFailureText(chosen, error), localized("OK"));
        return false;
    }
    // Only a finished save changes the remembered folder, unlike the add folder, which is stored
    // as soon as a file is picked.
    mDefaults.setValue(QFileInfo(chosen).absolutePath(), kLastAttachmentSaveFolder);
    mDefaults.synchronize();
    return true;
}

// Takes over tempPath and removes it on every outcome, including a cancelled dialog, so the caller
// must not use it afterwards.
void MVController::saveAsAttachment(const QString& tempPath, const QString& attachmentName) {
    const QString chosen = mAttachmentDialogs->chooseSavePath(attachmentSaveFolder(), attachmentName,
                                                              attachmentExtension(attachmentName));
    if (!chosen.isEmpty() && placeAttachmentCopy(tempPath, chosen))
        mFileRevealer->reveal(chosen);
    mAttachmentTemp->removeCopy(tempPath);
}

void MVController::ExtractAttachment() {
    // Checked again here: the command may come from a shortcut or a stale menu.
    const int index = extractAttachmentIndex();
    if (index < 0)
        return;
    const QString name = mService.attachmentName(index);
    QString error;
    const QString copy = mAttachmentTemp->newCopyPath(name, &error);
    if (copy.isEmpty() || !mService.downloadAttachmentof(index, copy)) {
        mAttachmentTemp->removeCopy(copy);
        MVRunAlertPanel(localized("Kevrolin"), localized("The attachment could not be opened."), localized("OK"));
        return;
    }
    // The applications are looked up for the decrypted copy, so it must exist before the dialog
    // that offers them is shown.
    const QList<OpenWithEntry> apps =
        openWithEntries(mAppLauncher->defaultApplicationFor(copy), mAppLauncher->applicationsFor(copy));
    const std::optional<ExtractChoice> choice =
        mAttachmentDialogs->chooseExtractPath(attachmentSaveFolder(), name, attachmentExtension(name), apps);
    if (choice && !choice->path.isEmpty() && placeAttachmentCopy(copy, choice->path)) {
        QString failure;
        if (choice->then == ExtractChoice::Then::OpenWith) {
            // Opens the saved file and not the temporary copy, which is what allows the copy to be
            // removed below at once. The Open With menu launches on the copy itself and has to
            // leave it in place.
            if (!mAppLauncher->launch(choice->app, choice->path, &failure))
                MVRunAlertPanel(localized("Kevrolin"),
                                localized("The attachment could not be opened: %1").arg(failure), localized("OK"));
        } else {
            mFileRevealer->reveal(choice->path);
        }
    }
    mAttachmentTemp->removeCopy(copy);
}

// The remembered path is dropped first because its file goes with the rest, so the next menu won't
// try to remove it again. The null check allows a call before setupAttachments has made the
// folder.
void MVController::clearTmpFiles() {
    mAttachmentMenuCopy.clear();
    if (mAttachmentTemp)
        mAttachmentTemp->clearTmpFiles();
}

} // namespace kv
