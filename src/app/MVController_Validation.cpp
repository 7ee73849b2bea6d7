// Menu and control validation: one snapshot of the selection and the window's
// state, the rules of MenuValidator applied to every command of the window
// after each change and whenever a menu opens.
#include "app/AppIcons.h"
#include "app/ClipboardGuard.h"
#include "app/DisplayModeViews.h"
#include "app/MVController.h"
#include "app/exchange/ExchangeController.h"
#include "app/MVControllerRecordCommands.h"
#include "panels/MVLockPanel.h"
#include "platform/DictionaryKeys.h"
#include "platform/Localization.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "ui_MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QToolButton>

namespace kv {

namespace {

constexpr char kCommandProperty[] = "kvMenuCommand";
constexpr char kHasValueProperty[] = "kvHasValue";
constexpr char kWatchedProperty[] = "kvValidated";
constexpr int kItemAttachmentTag = 307;
constexpr int kContextAttachmentTag = 713;

std::optional<MenuCommand> commandOf(const QObject* object) {
    const QVariant v = object->property(kCommandProperty);
    if (!v.isValid())
        return std::nullopt;
    return static_cast<MenuCommand>(v.toInt());
}

} // namespace

void MVController::setMenuCommand(QAction* action, MenuCommand command) {
    action->setProperty(kCommandProperty, static_cast<int>(command));
}

SelectionSnapshot MVController::selectionSnapshot() const {
    SelectionSnapshot s;
    s.mode = mLogic.mode();
    if (s.mode == DisplayMode::List)
        s.listSelectedRows = static_cast<int>(mLogic.selectedRows().size());
    if (mDisplayModes) {
        ColumnViewLogic& column = mDisplayModes->columnLogic();
        s.columnRecordSelected = column.recordRow() >= 0 && column.listIndexAtRow(column.recordRow()) >= 0;
        const QModelIndex treeRow = mDisplayModes->treeModel().selectedIndex();
        s.treeLevel = !treeRow.isValid() ? -1 : TreeViewModel::isRecord(treeRow) ? 1 : 0;
    }
    if (const auto item = mLogic.itemPropertiesForTableViewSelectedRow()) {
        s.selectedTypeUID = item->value(keys::kTypeUID).toString();
        s.selectedHasAttachment = item->contains(keys::kAttachment);
    }
    if (mPasteboard)
        s.clipboardText = mPasteboard->string();
    s.clipboardStillOurs = mClipboardGuard && mClipboardGuard->canClear();
    s.printDialogRunning = mPrintDialogON;
    s.mainWindowShown = mMainWindow->isVisible();
    s.lockSheetShown = mLockPanel && mLockPanel->isVisible();
    s.locked = mShouldLockInfoDisplay || !mShouldCreateDatabase;
    s.exchangeRunning = exchange().exchangeRunning();
    s.readOnly = mService.isReadOnly();
    // A missing record file, like an unreadable one, takes only a restore.
    s.recordFileUnreadable = !mService.database() &&
                             (!mService.unreadableRecordFile().isEmpty() || !mService.missingRecordFile().isEmpty());
    s.searchFieldHasSelection = searchFieldHasSelection();
    const auto missing = [&s](bool present, MenuCommand command) {
        if (!present)
            s.unavailable.insert(command);
    };
    missing(bool(mHooks.printRecord), MenuCommand::PrintRecord);
    missing(bool(mHooks.emailTheSelectedItemToKVX), MenuCommand::EmailSelectedRecord);
    missing(bool(mHooks.displayOptionsPanel), MenuCommand::Preferences);
    missing(bool(mHooks.openRecordEditor), MenuCommand::AddRecord);
    missing(bool(mHooks.displayEditCategoryPanel) && bool(mHooks.displayEditTypesPanel), MenuCommand::EditLists);
    missing(mService.database() != nullptr, MenuCommand::Exchange);
    missing(mService.database() != nullptr, MenuCommand::ExportRecords);
    return s;
}

bool MVController::commandAllowed(MenuCommand command, int tag) const {
    return MenuValidator(selectionSnapshot()).validateMenuItem(command, tag);
}

bool MVController::searchFieldHasSelection() const {
    return mMainWindow->focusWidget() == mUi->mSearchField && mUi->mSearchField->hasSelectedText();
}

void MVController::setPrintDialogOn(bool on) {
    mPrintDialogON = on;
    validateUIControls();
}

void MVController::applyMenuValidation() {
    if (mValidating)
        return;
    mValidating = true;
    const MenuValidator validator(selectionSnapshot());
    for (QAction* action : mMainWindow->findChildren<QAction*>()) {
        const auto command = commandOf(action);
        if (!command)
            continue;
        bool enabled = validator.validateMenuItem(*command, action->data().toInt());
        if (*command == MenuCommand::CopyField)
            enabled = enabled && action->property(kHasValueProperty).toBool();
        action->setEnabled(enabled);
    }
    // Every menu validates its items again as it opens, menus added later too.
    for (QMenu* menu : mMainWindow->findChildren<QMenu*>()) {
        if (menu->property(kWatchedProperty).toBool())
            continue;
        menu->setProperty(kWatchedProperty, true);
        connect(menu, &QMenu::aboutToShow, this, [this] { applyMenuValidation(); });
    }
    mUi->mToolbarLockButton->setEnabled(validator.validateMenuItem(MenuCommand::Lock));
    mUi->mToolbarOptionButton->setEnabled(validator.validateMenuItem(MenuCommand::Preferences));
    mUi->mRecordAddButton->setEnabled(validator.validateMenuItem(MenuCommand::AddRecord));
    mUi->mTypeAddButton->setEnabled(validator.validateMenuItem(MenuCommand::AddType));
    mValidating = false;
}

void MVController::updateAttachmentTitles(bool deleteAttachment) {
    const QString title = localized(deleteAttachment ? "Delete Attachment" : "Add Attachment");
    const QIcon image = AppIcons::image(deleteAttachment ? "DeleteAttachment" : "AddAttachment");
    for (QAction* action : mMainWindow->findChildren<QAction*>()) {
        if (commandOf(action) != MenuCommand::AttachmentAction)
            continue;
        const int tag = action->data().toInt();
        if (tag == kItemAttachmentTag || tag == kContextAttachmentTag) {
            action->setText(title);
            action->setIcon(image);
        }
    }
    mUi->mAttachmentButton->setIcon(image);
    mUi->mAttachmentButton->setToolTip(title);
}

void MVController::validateUIControls() {
    const MenuValidator validator(selectionSnapshot());
    const RecordControls controls = validator.validateUIControls();
    mUi->mColumnDuplicateButton->setEnabled(controls.columnDuplicate);
    mUi->mListDuplicateButton->setEnabled(controls.listDuplicate);
    mUi->mTreeDuplicateButton->setEnabled(controls.treeDuplicate);
    mUi->mAutoFillButton->setEnabled(controls.autoFill);
    mUi->mDeleteButton->setEnabled(controls.remove);
    mUi->mEditButton->setEnabled(controls.edit);
    mUi->mPrintRecordButton->setEnabled(controls.printRecord);
    mUi->mAttachmentButton->setEnabled(controls.attachment);
    updateEditMenu();
    updateAttachmentTitles(controls.attachmentIsDelete);
    applyMenuValidation();
}

void MVController::setupRecordButtons() {
    for (QToolButton* duplicate : {mUi->mColumnDuplicateButton, mUi->mListDuplicateButton, mUi->mTreeDuplicateButton})
        connect(duplicate, &QToolButton::clicked, this, [this] { duplicateItem(); });
    connect(mUi->mEditButton, &QToolButton::clicked, this, [this] { editItemDoubleAction(false); });
    connect(mUi->mDeleteButton, &QToolButton::clicked, this, [this] { deleteSelected(); });
    connect(mUi->mAutoFillButton, &QToolButton::clicked, this, [this] { webLogin(); });
    connect(mUi->mPrintRecordButton, &QToolButton::clicked, this, [this] {
        if (commandAllowed(MenuCommand::PrintRecord))
            mHooks.printRecord();
    });
    connect(mUi->mAttachmentButton, &QToolButton::clicked, this, [this] { attachmentAction(); });
    const struct {
        QToolButton* button;
        const char* image;
    } images[] = {{mUi->mColumnDuplicateButton, "16x16_Copy"}, {mUi->mListDuplicateButton, "16x16_Copy"},
                  {mUi->mTreeDuplicateButton, "16x16_Copy"},   {mUi->mEditButton, "16x16_Edit"},
                  {mUi->mDeleteButton, "16x16_Delete"},        {mUi->mAutoFillButton, "16x16_Globe"},
                  {mUi->mPrintRecordButton, "print_16"},       {mUi->mAttachmentButton, "AddAttachment"}};
    for (const auto& b : images) {
        b.button->setIcon(AppIcons::image(b.image));
        b.button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    }
    mUi->mAttachmentButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
}

void MVController::setupValidation() {
    setMenuCommand(mSetPasswordMenuItem, MenuCommand::SetPassword);
    setMenuCommand(mLockMenuItem, MenuCommand::Lock);
    setMenuCommand(mDatasyncMenuItem, MenuCommand::DatabaseSync);
    RecordCommands& c = *mRecordCommands;
    setMenuCommand(c.add, MenuCommand::AddRecord);
    setMenuCommand(c.edit, MenuCommand::EditItem);
    setMenuCommand(c.duplicate, MenuCommand::DuplicateItem);
    setMenuCommand(c.remove, MenuCommand::DeleteSelected);
    setMenuCommand(c.addType, MenuCommand::AddType);
    setMenuCommand(c.customize, MenuCommand::DisplayFieldCustomizePanel);
    for (QAction* a : {c.editCategories, c.editTypes, c.editUsers})
        setMenuCommand(a, MenuCommand::EditLists);
    setMenuCommand(c.eventLog, MenuCommand::EventLog);
    setMenuCommand(c.selectAll, MenuCommand::SelectAll);
    setMenuCommand(c.webLogin, MenuCommand::WebLogin);
    setupRecordButtons();
    applyMenuValidation();
}

// ---- The records a command works on ----

QList<int> MVController::selectedRecordIndexes() const {
    QList<int> indexes;
    if (mLogic.mode() == DisplayMode::List) {
        QList<int> rows = mLogic.selectedRows();
        std::sort(rows.begin(), rows.end());
        for (int row : rows)
            if (const int index = mLogic.listIndexAtRow(row); index >= 0)
                indexes.append(index);
        return indexes;
    }
    int index = -1;
    if (mLogic.itemPropertiesForTableViewSelectedRow(&index) && index >= 0)
        indexes.append(index);
    return indexes;
}

} // namespace kv
