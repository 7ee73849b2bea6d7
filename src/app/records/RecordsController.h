#pragma once
// Records and editing: the Item menu's record commands through the record
// editor and the list editor, a record's attachment (add, delete, extract,
// the card's Open With and Save As over a decrypted copy), the selection and
// the detail card that shows the selected record.
#include "panels/records/MVDetailsWindowController.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>

class QMenu;

namespace kv {

class AppLauncher;
class AttachmentDialogs;
class AttachmentTempFolder;
class FileRevealer;
class MVCategoryEditWindowController;
class MVController;
class MVDetailsView;
class RecordEditorControl;

class RecordsController : public QObject {
    Q_OBJECT
public:
    explicit RecordsController(MVController& app);
    ~RecordsController() override;

    // The construction steps, each at its place in the controller's set-up (menu order).
    void setupDetailCard();
    void setupAttachments();
    void setupRecordCommands();

    // ---- Record commands ----
    // Seams of the record editor (alerts, file choosers, the generator), set before its first use.
    void setEditorServices(const MVDetailsWindowController::Services& services);
    const MVDetailsWindowController::Services& editorServices() const;
    // The record editor as auto-lock sees it (none: never open); set before launching.
    void setRecordEditor(RecordEditorControl* editor) { mRecordEditor = editor; }
    RecordEditorControl* recordEditor() const { return mRecordEditor; }
    MVDetailsWindowController& detailsController();
    MVCategoryEditWindowController& categoryEditController();
    void addItemsToDetail();
    // The editor on a new record filled from `start`; the record selected once stored.
    void addRecordWithEditor(const QVariantMap& start);
    // From a table: nothing without a selected row.
    void editItemDoubleAction(bool fromTable);
    // Edits the record at a list index (the detail card's double click too).
    void editRecordAtIndex(int index);
    void duplicateItem();
    void deleteSelected();
    void addTypes();
    void editTypes();
    // The list editor from the popups' edit entries.
    void displayEditCategoryPanel();
    void displayEditTypesPanel();
    void displayFieldCustomizePanel();
    void eventLogger();
    void selectAll();
    // The lists and the menus after records changed.
    void afterRecordChange();
    // A new record is added at the end of the list: it is selected when there is one more.
    void selectNewRecordAfter(int countBefore);

    // ---- Selection and the detail card ----
    MVDetailsView* detailCard() const { return mDetailCard; }
    // The view-record step: counts a view, logs it, fills the card.
    void viewRecord(int listIndex);
    void tableViewSelectionDidChange();
    // The card's double click: the editor on the record, its answer applied.
    void editRecordFromCard(int listIndex);
    // Fills the main window's card, or another one (a card made for printing).
    void fillDetailCard(int listIndex, const QVariantMap& item, MVDetailsView* card = nullptr);
    void refreshDetailView();
    // After Add, Duplicate or Paste: the new record selected and on the card.
    void selectAddedRecord(int listIndex);
    // The record on the card, kept over a lock or a change of view, and selected again
    // (shown, not viewed) when it is still there.
    struct ShownRecord {
        QVariant uniqueID;
        int listIndex = -1;
    };
    ShownRecord shownRecord() const;
    void reselectRecord(const QVariant& uniqueID, int listIndex);
    void reselectRecord(const ShownRecord& record) { reselectRecord(record.uniqueID, record.listIndex); }

    // ---- Attachments ----
    void setAppLauncher(std::unique_ptr<AppLauncher> launcher);
    void setFileRevealer(std::unique_ptr<FileRevealer> revealer);
    void setAttachmentDialogs(std::unique_ptr<AttachmentDialogs> dialogs);
    AttachmentTempFolder& attachmentTempFolder() { return *mAttachmentTemp; }
    void attachmentAction();
    // The attachment menu for the card's record: the copy decrypted, Open With and Save As.
    QMenu* addExtractAttachmentMenu(int listIndex);
    void saveAsAttachment(const QString& tempPath, const QString& attachmentName);
    // Saves a plain copy of the selected record's attachment where the user picks,
    // then opens it with the application chosen in the sheet or shows it in its folder.
    void ExtractAttachment();
    // The list index of the selected record when it has an attachment to extract, else -1.
    int extractAttachmentIndex() const;
    void clearTmpFiles();
    // Tells of attachment files the last save should have removed but could not.
    void reportAttachmentFilesLeft();

private:
    void afterListEditor();
    void logRecordEvent(const QString& event, const QString& description);
    void showSavedStatus(const QVariantMap& item);
    QString attachmentSaveFolder() const;
    // Where Add Attachment starts: the folder of the last file attached, else home.
    QString attachmentAddFolder() const;
    // The file to attach, from Add Attachment and the record editor's own
    // button alike: the dialog starts in attachmentAddFolder(), and the folder
    // of the file chosen is remembered for the next time. Empty when cancelled.
    QString chooseFileToAttach();
    bool placeAttachmentCopy(const QString& tempPath, const QString& chosen);

    MVController& mApp;
    RecordEditorControl* mRecordEditor = nullptr;
    struct RecordCommands;
    std::unique_ptr<RecordCommands> mRecordCommands;

    MVDetailsView* mDetailCard = nullptr;
    std::unique_ptr<AppLauncher> mAppLauncher;
    std::unique_ptr<FileRevealer> mFileRevealer;
    std::unique_ptr<AttachmentDialogs> mAttachmentDialogs;
    std::unique_ptr<AttachmentTempFolder> mAttachmentTemp;
    QPointer<QMenu> mAttachmentMenu;
    QString mAttachmentMenuCopy;
};

} // namespace kv
