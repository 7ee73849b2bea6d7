#pragma once
// Which menu items and record buttons of the main window are enabled, decided
// from one snapshot of the selection and the window's state. The window takes
// a fresh snapshot after every change and when a menu opens, and each command
// asks again before it acts, so a shortcut of an enabled item cannot act on a
// selection that has changed since.
#include "app/views/RecordListLogic.h"

#include <QString>

#include <optional>
#include <set>

namespace kv {

// What a menu item or button does; the validation rules go by this.
enum class MenuCommand {
    Other, // not governed by a rule: always enabled (outside the window-hidden and print rules)
    Cut,
    Copy,
    Paste,
    DisplayFieldCustomizePanel,
    DuplicateItem,
    EditItem,
    PrintRecord,
    AttachmentAction,
    DeleteSelected,
    WebLogin,
    EmailSelectedRecord,
    MailSelectedRecords, // the selected records with their attachments
    SelectAll,
    ChangeView, // with the item's tag: the display mode it chooses
    ClearClipBoard,
    ShowHelp,
    LockUserEntry,      // an entry of the lock sheet's user popup
    MoveToTypeOrCategory, // the record context menu's Type and Category entries
    // Commands on the open record file: off while it is locked or an import or export runs.
    AddRecord,
    AddType,
    EditLists,
    ExportRecords,
    Exchange, // import, export, backup, restore
    DatabaseSync,
    Preferences,
    Lock,
    SetPassword,
    EventLog,
    CopyField, // a copy item of the Edit menu; enabled only while its field has a value
    ExtractAttachment, // reads the record only: open also on a read-only record file
};

struct SelectionSnapshot {
    DisplayMode mode = DisplayMode::List;
    int listSelectedRows = 0;           // list view: the records list's selected rows
    bool columnRecordSelected = false;  // column view: its record table has a selected row
    int treeLevel = -1;                 // tree view: -1 no row, 0 a type row, 1 a record row
    QString selectedTypeUID;            // the one selected record's "TypeUID"; empty with none
    bool selectedHasAttachment = false; // the one selected record has an "Attachment"
    std::optional<QString> clipboardText;
    bool clipboardStillOurs = false; // the clipboard holds the change this application last took
    bool printDialogRunning = false;
    bool mainWindowShown = true;
    bool lockSheetShown = false;
    bool locked = false;       // the records are hidden behind the lock panel
    bool exchangeRunning = false;
    bool readOnly = false; // the record file was opened read-only: nothing that changes it
    bool recordFileUnreadable = false; // only a restore from a backup can replace it
    bool searchFieldHasSelection = false; // text selected in the focused search field: cut and copy are its own
    // Commands that cannot run in this state (no record file open).
    std::set<MenuCommand> unavailable;
};

// The record buttons of the window.
struct RecordControls {
    bool columnDuplicate = false;
    bool listDuplicate = false;
    bool treeDuplicate = false;
    bool autoFill = false;
    bool remove = false;
    bool edit = false;
    bool printRecord = false;
    bool attachment = false;
    bool attachmentIsDelete = false; // the attachment controls read "Delete Attachment"
};

class MenuValidator {
public:
    explicit MenuValidator(SelectionSnapshot snapshot) : mS(std::move(snapshot)) {}

    // Exactly one selected row in the current view (the name is the window's old one).
    bool isItemNotSelected() const;
    // One record (in the tree: not a type row).
    bool oneRecordSelected() const;
    bool validateAttachmentButton() const;
    bool validateEmailSingleRecord() const;
    bool validateWebLogin() const;

    // `tag` is the item's tag; only ChangeView reads it.
    bool validateMenuItem(MenuCommand command, int tag = -1) const;
    RecordControls validateUIControls() const;

    const SelectionSnapshot& snapshot() const { return mS; }

private:
    bool openForRecords() const { return !mS.locked && !mS.exchangeRunning; }
    bool available(MenuCommand command) const { return !mS.unavailable.count(command); }

    SelectionSnapshot mS;
};

} // namespace kv
