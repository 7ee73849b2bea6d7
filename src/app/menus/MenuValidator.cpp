#include "app/menus/MenuValidator.h"

#include "app/exchange/ImportExportSupport.h"

namespace kv {

namespace {

constexpr char kRecordsClipboardHeader[] = "Kevrolin kVX File -v3.0";

} // namespace

bool MenuValidator::isItemNotSelected() const {
    switch (mS.mode) {
    case DisplayMode::Column:
        return mS.columnRecordSelected;
    case DisplayMode::List:
        return mS.listSelectedRows == 1;
    case DisplayMode::Tree:
        return mS.treeLevel >= 0; // a type row counts
    }
    return true;
}

bool MenuValidator::oneRecordSelected() const {
    if (mS.mode == DisplayMode::Tree)
        return isItemNotSelected() && mS.treeLevel != 0;
    return isItemNotSelected();
}

bool MenuValidator::validateAttachmentButton() const {
    if (mS.mode == DisplayMode::List)
        return mS.listSelectedRows == 1;
    return mS.columnRecordSelected;
}

bool MenuValidator::validateEmailSingleRecord() const {
    switch (mS.mode) {
    case DisplayMode::List:
        return mS.listSelectedRows == 1;
    case DisplayMode::Tree:
        return oneRecordSelected();
    case DisplayMode::Column:
        return mS.columnRecordSelected;
    }
    return false;
}

bool MenuValidator::validateWebLogin() const {
    const bool webLogin = mS.selectedTypeUID == QLatin1String(kWebLoginsTypeUID);
    if (mS.mode == DisplayMode::List)
        return mS.listSelectedRows == 1 && webLogin;
    return oneRecordSelected() && webLogin;
}

bool MenuValidator::validateMenuItem(MenuCommand command, int tag) const {
    if (!mS.mainWindowShown)
        return mS.lockSheetShown && command == MenuCommand::LockUserEntry;
    if (mS.printDialogRunning)
        return command == MenuCommand::ShowHelp;
    const bool list = mS.mode == DisplayMode::List;
    const bool open = openForRecords();
    // Text selected in the search field is what cut and copy take.
    if (mS.searchFieldHasSelection && (command == MenuCommand::Cut || command == MenuCommand::Copy))
        return true;
    // A read-only record file: the commands that would change it are off, not refused later.
    const bool writable = !mS.readOnly;
    switch (command) {
    case MenuCommand::Cut:
        return writable && open && (list ? mS.listSelectedRows >= 1 : isItemNotSelected());
    case MenuCommand::Copy:
        return open && (list ? mS.listSelectedRows >= 1 : isItemNotSelected());
    case MenuCommand::Paste:
        return writable && open && mS.clipboardText &&
               mS.clipboardText->startsWith(QLatin1String(kRecordsClipboardHeader));
    case MenuCommand::DisplayFieldCustomizePanel:
    case MenuCommand::DuplicateItem:
    case MenuCommand::EditItem:
    case MenuCommand::AttachmentAction:
        return writable && open && oneRecordSelected();
    case MenuCommand::ExtractAttachment:
        return open && oneRecordSelected();
    case MenuCommand::PrintRecord:
        return open && available(command) && oneRecordSelected();
    case MenuCommand::DeleteSelected:
        return writable && open && (list ? mS.listSelectedRows >= 1 : oneRecordSelected());
    case MenuCommand::MoveToTypeOrCategory:
        // Enabled like any other item (a move without a record changes nothing),
        // but not while the records are locked away, an import owns them or the file is read-only.
        return writable && open;
    case MenuCommand::MailSelectedRecords:
        return open && !mS.printDialogRunning && (list ? mS.listSelectedRows >= 1 : oneRecordSelected());
    case MenuCommand::WebLogin:
        return open && available(command) && validateWebLogin();
    case MenuCommand::EmailSelectedRecord:
        return open && available(command) && validateEmailSingleRecord();
    case MenuCommand::SelectAll:
        return list && !mS.locked;
    case MenuCommand::ChangeView:
        return tag != static_cast<int>(mS.mode);
    case MenuCommand::ClearClipBoard:
        return mS.clipboardStillOurs;
    case MenuCommand::Exchange:
        // Imports and restores write the record file: not a read-only one; only a restore replaces one
        // that could not be read.
        if (tag == kRestoreMenuItemTag && mS.recordFileUnreadable)
            return open && writable;
        if (tag == kRestoreMenuItemTag || tag == kImportMenuItemTag ||
            (tag >= kImportKVXMenuItemTag && tag <= kImport1PasswordMenuItemTag))
            return writable && open && available(command);
        return open && available(command);
    case MenuCommand::AddRecord:
    case MenuCommand::AddType:
    case MenuCommand::EditLists:
        return writable && open && available(command);
    case MenuCommand::ExportRecords:
    case MenuCommand::DatabaseSync:
    case MenuCommand::Preferences:
        return open && available(command);
    case MenuCommand::Lock:
    case MenuCommand::SetPassword:
        return !mS.locked;
    case MenuCommand::LockUserEntry:
    case MenuCommand::ShowHelp:
    case MenuCommand::EventLog:
    case MenuCommand::CopyField:
    case MenuCommand::Other:
        return true;
    }
    return true;
}

RecordControls MenuValidator::validateUIControls() const {
    RecordControls c;
    if (!openForRecords())
        return c;
    const bool one = isItemNotSelected();
    c.columnDuplicate = one;
    c.listDuplicate = one;
    if (mS.mode == DisplayMode::Tree) {
        const bool record = oneRecordSelected();
        c.treeDuplicate = record;
        c.remove = record;
        c.edit = record;
        c.printRecord = record && available(MenuCommand::PrintRecord);
        c.attachment = record;
    } else {
        c.treeDuplicate = one;
        c.remove = mS.mode == DisplayMode::List ? mS.listSelectedRows >= 1 : mS.columnRecordSelected;
        c.edit = one;
        c.printRecord = validateAttachmentButton() && available(MenuCommand::PrintRecord);
        c.attachment = validateAttachmentButton();
    }
    c.autoFill = validateWebLogin() && available(MenuCommand::WebLogin);
    c.attachmentIsDelete = one && mS.selectedHasAttachment;
    if (mS.readOnly) {
        c.columnDuplicate = c.listDuplicate = c.treeDuplicate = false;
        c.remove = c.edit = c.attachment = false;
    }
    return c;
}

} // namespace kv
