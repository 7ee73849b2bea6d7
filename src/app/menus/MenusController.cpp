// The main window's menus and their validation: one snapshot of the selection
// and the window's state, the rules of MenuValidator applied to every command
// of the window after each change and whenever a menu opens; the record
// context menu for right clicks on the record views and the detail card, its
// Type and Category submenus kept in step with the lists, and the moves of the
// selected records to another type or category; the keyboard paths from the
// search field into the results; the user guide and feedback by mail.
#include "app/menus/MenusController.h"

#include "app/menus/AppIcons.h"
#include "app/clipboard/ClipboardGuard.h"
#include "app/views/DisplayModeViews.h"
#include "app/MVController.h"
#include "app/browser/BrowserController.h"
#include "app/exchange/ExchangeController.h"
#include "app/mail/MailController.h"
#include "app/mail/PrintController.h"
#include "app/clipboard/ClipboardController.h"
#include "app/views/ViewsController.h"
#include "app/records/RecordsController.h"
#include "app/sync/SyncController.h"
#include "app/lock/LockController.h"
#include "app/MVRunAlertPanel.h"
#include "app/views/MVTableView.h"
#include "app/records/RecordDrag.h"
#include "panels/MVDetailsView.h"
#include "panels/lock/MVLockPanel.h"
#include "platform/DictionaryKeys.h"
#include "platform/Localization.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "service/MVUserDefaults.h"
#include "service/SaveErrorText.h"
#include "ui_MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QProcess>
#include <QStatusBar>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>

#include <algorithm>
#include <map>

namespace kv {

namespace {

constexpr char kCommandProperty[] = "kvMenuCommand";
constexpr char kHasValueProperty[] = "kvHasValue";
constexpr char kWatchedProperty[] = "kvValidated";
constexpr int kItemAttachmentTag = 307;
constexpr int kContextAttachmentTag = 713;
constexpr int kContextTypeTag = 701;
constexpr int kContextCategoryTag = 702;
constexpr int kContextEmailRecordTag = 710;
constexpr int kContextMailItemsTag = 714;
constexpr char kFeedbackAddressKey[] = "Feedback Address";
constexpr char kGuideFileName[] = "Kevrolin User Guide.pdf";

std::optional<MenuCommand> commandOf(const QObject* object) {
    const QVariant v = object->property(kCommandProperty);
    if (!v.isValid())
        return std::nullopt;
    return static_cast<MenuCommand>(v.toInt());
}

QIcon blankIcon() {
    QPixmap blank(16, 16);
    blank.fill(Qt::transparent);
    return QIcon(blank);
}

QAction* quitItem(QMenu* file) {
    QAction* quit = nullptr;
    for (QAction* a : file->actions())
        if (a->shortcut() == QKeySequence(QKeySequence::Quit))
            quit = a;
    return quit;
}

// Calls a function for chosen keys pressed without modifiers; the key is then used up.
class KeyHandler : public QObject {
public:
    using Handler = std::function<bool(int key)>; // true: handled
    KeyHandler(QObject* parent, Handler handler) : QObject(parent), mHandler(std::move(handler)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (!(key->modifiers() & ~Qt::KeypadModifier) && mHandler(key->key())) {
                key->accept();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    Handler mHandler;
};

// Leaves a key combination to the window's shortcut: a line edit would take
// Ctrl+E as "end of line" on X11 and the Edit Record command would never see it.
class ShortcutPassThrough : public QObject {
public:
    ShortcutPassThrough(QObject* parent, QKeyCombination key) : QObject(parent), mKey(key) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ShortcutOverride &&
            static_cast<QKeyEvent*>(event)->keyCombination() == mKey) {
            event->ignore();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QKeyCombination mKey;
};

} // namespace

MenusController::MenusController(MVController& app) : mApp(app) {}

MenusController::~MenusController() = default;

// ---- The File and View menus ----

void MenusController::setupMenus() {
    // Items carry their menu tags; commands of later work are not shown until they exist.
    QMenu* file = mApp.mainWindow()->menuBar()->addMenu(localized("File"));
    file->setObjectName(QStringLiteral("mFileMenu"));
    mApp.lock().setup(file);
    mApp.sync().addDatabaseSyncMenuItem(file);
    file->addSeparator();
    QAction* quit =
        file->addAction(localized("Quit"), mApp.mainWindow(), [this] { mApp.mainWindow()->close(); });
    quit->setShortcut(QKeySequence::Quit);
}

QAction* MenusController::addFileMenuItem(QMenu* file, const QString& title, const char* objectName,
                                          std::function<void()> action) {
    auto* item = new QAction(title, file);
    item->setObjectName(QString::fromLatin1(objectName));
    connect(item, &QAction::triggered, this, std::move(action));
    file->insertAction(quitItem(file), item);
    return item;
}

void MenusController::addFileMenuSeparator(QMenu* file) {
    file->insertSeparator(quitItem(file));
}

bool MenusController::commandEnabled(const QString& name) const {
    if (name == QLatin1String("lock") || name == QLatin1String("setPassword") ||
        name == QLatin1String("databaseSync"))
        return !mApp.isLocked();
    if (name == QLatin1String("options") || name == QLatin1String("editCategories") ||
        name == QLatin1String("editTypes"))
        return true;
    if (name == QLatin1String("addRecord"))
        return !mApp.isLocked();
    return false;
}

// ---- Validation ----

void MenusController::setMenuCommand(QAction* action, MenuCommand command) {
    action->setProperty(kCommandProperty, static_cast<int>(command));
}

SelectionSnapshot MenusController::selectionSnapshot() const {
    SelectionSnapshot s;
    s.mode = mApp.listLogic().mode();
    if (s.mode == DisplayMode::List)
        s.listSelectedRows = static_cast<int>(mApp.listLogic().selectedRows().size());
    {
        ColumnViewLogic& column = mApp.views().displayModes().columnLogic();
        s.columnRecordSelected = column.recordRow() >= 0 && column.listIndexAtRow(column.recordRow()) >= 0;
        const QModelIndex treeRow = mApp.views().displayModes().treeModel().selectedIndex();
        s.treeLevel = !treeRow.isValid() ? -1 : TreeViewModel::isRecord(treeRow) ? 1 : 0;
    }
    if (const auto item = mApp.listLogic().itemPropertiesForTableViewSelectedRow()) {
        s.selectedTypeUID = item->value(keys::kTypeUID).toString();
        s.selectedHasAttachment = item->contains(keys::kAttachment);
    }
    s.clipboardText = mApp.clipboard().clipboardText();
    s.clipboardStillOurs = mApp.clipboard().clipboardStillOurs();
    s.printDialogRunning = mApp.printing().printDialogOn();
    s.mainWindowShown = mApp.mainWindow()->isVisible();
    s.lockSheetShown = mApp.lock().lockPanel() && mApp.lock().lockPanel()->isVisible();
    s.locked = mApp.isLocked() || !mApp.shouldCreateDatabase();
    s.exchangeRunning = mApp.exchange().exchangeRunning();
    s.readOnly = mApp.service().isReadOnly();
    // A missing record file, like an unreadable one, takes only a restore.
    s.recordFileUnreadable =
        !mApp.service().database() &&
        (!mApp.service().unreadableRecordFile().isEmpty() || !mApp.service().missingRecordFile().isEmpty());
    s.searchFieldHasSelection = searchFieldHasSelection();
    const auto missing = [&s](bool present, MenuCommand command) {
        if (!present)
            s.unavailable.insert(command);
    };
    missing(mApp.service().database() != nullptr, MenuCommand::Exchange);
    missing(mApp.service().database() != nullptr, MenuCommand::ExportRecords);
    // No record file to store a record, a type or a category in (unreadable or missing).
    missing(mApp.service().database() != nullptr, MenuCommand::AddRecord);
    missing(mApp.service().database() != nullptr, MenuCommand::AddType);
    missing(mApp.service().database() != nullptr, MenuCommand::EditLists);
    return s;
}

bool MenusController::commandAllowed(MenuCommand command, int tag) const {
    return MenuValidator(selectionSnapshot()).validateMenuItem(command, tag);
}

bool MenusController::searchFieldHasSelection() const {
    return mApp.mainWindow()->focusWidget() == mApp.ui().mSearchField &&
           mApp.ui().mSearchField->hasSelectedText();
}

void MenusController::applyMenuValidation() {
    if (mValidating)
        return;
    mValidating = true;
    const MenuValidator validator(selectionSnapshot());
    for (QAction* action : mApp.mainWindow()->findChildren<QAction*>()) {
        const auto command = commandOf(action);
        if (!command)
            continue;
        bool enabled = validator.validateMenuItem(*command, action->data().toInt());
        if (*command == MenuCommand::CopyField)
            enabled = enabled && action->property(kHasValueProperty).toBool();
        action->setEnabled(enabled);
    }
    // Every menu validates its items again as it opens, menus added later too.
    for (QMenu* menu : mApp.mainWindow()->findChildren<QMenu*>()) {
        if (menu->property(kWatchedProperty).toBool())
            continue;
        menu->setProperty(kWatchedProperty, true);
        connect(menu, &QMenu::aboutToShow, this, [this] { applyMenuValidation(); });
    }
    mApp.ui().mToolbarLockButton->setEnabled(validator.validateMenuItem(MenuCommand::Lock));
    mApp.ui().mToolbarOptionButton->setEnabled(validator.validateMenuItem(MenuCommand::Preferences));
    mApp.ui().mRecordAddButton->setEnabled(validator.validateMenuItem(MenuCommand::AddRecord));
    mApp.ui().mTypeAddButton->setEnabled(validator.validateMenuItem(MenuCommand::AddType));
    mValidating = false;
}

void MenusController::updateAttachmentTitles(bool deleteAttachment) {
    const QString title = localized(deleteAttachment ? "Delete Attachment" : "Add Attachment");
    const QIcon image = AppIcons::image(deleteAttachment ? "DeleteAttachment" : "AddAttachment");
    for (QAction* action : mApp.mainWindow()->findChildren<QAction*>()) {
        if (commandOf(action) != MenuCommand::AttachmentAction)
            continue;
        const int tag = action->data().toInt();
        if (tag == kItemAttachmentTag || tag == kContextAttachmentTag) {
            action->setText(title);
            action->setIcon(image);
        }
    }
    mApp.ui().mAttachmentButton->setIcon(image);
    mApp.ui().mAttachmentButton->setToolTip(title);
}

void MenusController::validateUIControls() {
    const MenuValidator validator(selectionSnapshot());
    const RecordControls controls = validator.validateUIControls();
    mApp.ui().mColumnDuplicateButton->setEnabled(controls.columnDuplicate);
    mApp.ui().mListDuplicateButton->setEnabled(controls.listDuplicate);
    mApp.ui().mTreeDuplicateButton->setEnabled(controls.treeDuplicate);
    mApp.ui().mAutoFillButton->setEnabled(controls.autoFill);
    mApp.ui().mDeleteButton->setEnabled(controls.remove);
    mApp.ui().mEditButton->setEnabled(controls.edit);
    mApp.ui().mPrintRecordButton->setEnabled(controls.printRecord);
    mApp.ui().mAttachmentButton->setEnabled(controls.attachment);
    mApp.clipboard().updateEditMenu();
    updateAttachmentTitles(controls.attachmentIsDelete);
    applyMenuValidation();
}

void MenusController::setupRecordButtons() {
    for (QToolButton* duplicate :
         {mApp.ui().mColumnDuplicateButton, mApp.ui().mListDuplicateButton, mApp.ui().mTreeDuplicateButton})
        connect(duplicate, &QToolButton::clicked, this, [this] { mApp.records().duplicateItem(); });
    connect(mApp.ui().mEditButton, &QToolButton::clicked, this, [this] { mApp.records().editItemDoubleAction(false); });
    connect(mApp.ui().mDeleteButton, &QToolButton::clicked, this, [this] { mApp.records().deleteSelected(); });
    connect(mApp.ui().mAutoFillButton, &QToolButton::clicked, this, [this] { mApp.browser().webLogin(); });
    connect(mApp.ui().mPrintRecordButton, &QToolButton::clicked, this, [this] {
        if (commandAllowed(MenuCommand::PrintRecord))
            mApp.printing().printRecord();
    });
    connect(mApp.ui().mAttachmentButton, &QToolButton::clicked, this, [this] { mApp.records().attachmentAction(); });
    const struct {
        QToolButton* button;
        const char* image;
    } images[] = {
        {mApp.ui().mColumnDuplicateButton, "16x16_Copy"}, {mApp.ui().mListDuplicateButton, "16x16_Copy"},
        {mApp.ui().mTreeDuplicateButton, "16x16_Copy"},   {mApp.ui().mEditButton, "16x16_Edit"},
        {mApp.ui().mDeleteButton, "16x16_Delete"},        {mApp.ui().mAutoFillButton, "16x16_Globe"},
        {mApp.ui().mPrintRecordButton, "print_16"},       {mApp.ui().mAttachmentButton, "AddAttachment"}};
    for (const auto& b : images) {
        b.button->setIcon(AppIcons::image(b.image));
        b.button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    }
    mApp.ui().mAttachmentButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
}

void MenusController::setupValidation() {
    setMenuCommand(mApp.sync().datasyncMenuItem(), MenuCommand::DatabaseSync);
    setupRecordButtons();
    applyMenuValidation();
}

// ---- The records a command works on ----

QList<int> MenusController::selectedRecordIndexes() const {
    QList<int> indexes;
    if (mApp.listLogic().mode() == DisplayMode::List) {
        QList<int> rows = mApp.listLogic().selectedRows();
        std::sort(rows.begin(), rows.end());
        for (int row : rows)
            if (const int index = mApp.listLogic().listIndexAtRow(row); index >= 0)
                indexes.append(index);
        return indexes;
    }
    int index = -1;
    if (mApp.listLogic().itemPropertiesForTableViewSelectedRow(&index) && index >= 0)
        indexes.append(index);
    return indexes;
}

// ---- Record context menu ----

void MenusController::createItemContextualMenu() {
    if (mItemContextualMenu)
        return;
    mItemContextualMenu = new QMenu(mApp.mainWindow());
    mItemContextualMenu->setObjectName(QStringLiteral("mItemContextualMenu"));
    struct Entry {
        const char* title;
        MenuCommand command;
        const char* icon; // the image in the application's resources
        std::function<void()> action;
    };
    const Entry entries[] = {
        {"Edit Item", MenuCommand::EditItem, "16x16_Edit", [this] { mApp.records().editItemDoubleAction(false); }},
        {"Type", MenuCommand::MoveToTypeOrCategory, nullptr, {}},
        {"Category", MenuCommand::MoveToTypeOrCategory, nullptr, {}},
        {"Customize Fields", MenuCommand::DisplayFieldCustomizePanel, "16x16_Preferences",
         [this] { mApp.records().displayFieldCustomizePanel(); }},
        {"Cut", MenuCommand::Cut, "16x16_Cut", [this] { mApp.clipboard().cut(); }},
        {"Copy", MenuCommand::Copy, "16x16_Copy", [this] { mApp.clipboard().copy(); }},
        {"Paste", MenuCommand::Paste, "16x16_Paste", [this] { mApp.clipboard().paste(); }},
        {"Delete", MenuCommand::DeleteSelected, "16x16_Delete", [this] { mApp.records().deleteSelected(); }},
        {"Duplicate", MenuCommand::DuplicateItem, "16x16_Copy", [this] { mApp.records().duplicateItem(); }},
        {"Export/Email kVX", MenuCommand::ExportRecords, "kvx_16x16",
         [this] {
             if (commandAllowed(MenuCommand::ExportRecords))
                 mApp.exchange().exportItemsToKVX();
         }},
        {"Email Only This Record", MenuCommand::EmailSelectedRecord, "kvx_16x16",
         [this] {
             if (commandAllowed(MenuCommand::EmailSelectedRecord))
                 mApp.mail().emailTheSelectedItemToKVX();
         }},
        {"Print...", MenuCommand::PrintRecord, "print_16",
         [this] {
             if (commandAllowed(MenuCommand::PrintRecord))
                 mApp.printing().printRecord();
         }},
        {"AutoFill", MenuCommand::WebLogin, "16x16_Globe", [this] { mApp.browser().webLogin(); }},
        {"Add Attachment", MenuCommand::AttachmentAction, "AddAttachment",
         [this] { mApp.records().attachmentAction(); }},
    };
    int tag = 700;
    for (const Entry& e : entries) {
        QAction* item = nullptr;
        if (tag == kContextTypeTag || tag == kContextCategoryTag) {
            QMenu* sub = mItemContextualMenu->addMenu(blankIcon(), localized(e.title));
            sub->setObjectName(
                QString::fromLatin1(tag == kContextTypeTag ? "mContextTypeMenu" : "mContextCategoryMenu"));
            (tag == kContextTypeTag ? mContextTypeMenu : mContextCategoryMenu) = sub;
            item = sub->menuAction();
        } else {
            item = mItemContextualMenu->addAction(localized(e.title), this, e.action);
            item->setIcon(AppIcons::image(e.icon));
        }
        item->setData(tag);
        setMenuCommand(item, e.command);
        ++tag;
    }
    // The separator stands between "Customize Fields" and "Cut"; the tags were
    // counted before it.
    mItemContextualMenu->insertSeparator(mItemContextualMenu->actions().at(4));
    // Beside the other e-mail entry; its own tag keeps the others' numbers.
    QAction* mailOne = nullptr;
    for (QAction* a : mItemContextualMenu->actions())
        if (a->data().toInt() == kContextEmailRecordTag)
            mailOne = a;
    const qsizetype after = mItemContextualMenu->actions().indexOf(mailOne);
    QAction* mailItemsEntry =
        new QAction(AppIcons::image("kvx_16x16"), localized("Email Selected Records with Attachments"),
                    mItemContextualMenu);
    mailItemsEntry->setObjectName(QStringLiteral("mContextMailItems"));
    connect(mailItemsEntry, &QAction::triggered, this, [this] {
        if (commandAllowed(MenuCommand::MailSelectedRecords))
            mApp.mail().mailItems();
    });
    mItemContextualMenu->insertAction(mItemContextualMenu->actions().value(after + 1), mailItemsEntry);
    mailItemsEntry->setData(kContextMailItemsTag);
    setMenuCommand(mailItemsEntry, MenuCommand::MailSelectedRecords);
    initContextualTypeSubMenu();
    initContextualCategorySubMenu();
    mApp.views().displayModes().setRecordContextMenu(mItemContextualMenu);
    mApp.records().detailCard()->setMenuProvider(
        [this](MVDetailsView* card, QContextMenuEvent* event) { return extendMenuForEvent(card, event); });
}

void MenusController::setIconToMenuItems() {
    // By tag: the File and Edit commands without a picture of their own keep one
    // blank column so their titles line up with those that have one.
    const std::map<int, const char*> byTag{
        {103, "16x16_Encrypt"},     {200, "16x16_Cut"},   {201, "16x16_Copy"},   {202, "16x16_Paste"},
        {300, "16x16_Add"},         {301, "16x16_Edit"},  {302, "16x16_Delete"}, {303, "16x16_Copy"},
        {304, "16x16_Preferences"}, {305, "16x16_Globe"}, {306, "print_16"},     {307, "AddAttachment"},
    };
    const auto blankTag = [](int tag) {
        return (tag >= 100 && tag <= 110) || (tag >= 112 && tag <= 116) || tag == 130 ||
               (tag >= 203 && tag <= 219);
    };
    // The untagged Preferences command keeps the picture of its toolbar button.
    const std::map<MenuCommand, const char*> byCommand{
        {MenuCommand::Preferences, "16x16_Preferences"},
    };
    for (const char* name : {"mFileMenu", "mEditMenu", "mItemMenu"}) {
        QMenu* menu = mApp.mainWindow()->menuBar()->findChild<QMenu*>(QString::fromLatin1(name));
        if (!menu)
            continue;
        for (QAction* action : menu->actions()) {
            if (action->isSeparator())
                continue;
            const QVariant data = action->data();
            const int tag = data.typeId() == QMetaType::Int ? data.toInt() : -1;
            if (const auto it = byTag.find(tag); it != byTag.end()) {
                action->setIcon(AppIcons::image(it->second));
            } else if (blankTag(tag)) {
                action->setIcon(blankIcon());
            } else if (const QVariant command = action->property("kvMenuCommand"); command.isValid()) {
                const auto known = byCommand.find(static_cast<MenuCommand>(command.toInt()));
                if (known != byCommand.end() && action->icon().isNull())
                    action->setIcon(AppIcons::image(known->second));
            }
        }
    }
}

// One entry per type or category of the list, tagged with its position in it.
void MenusController::fillContextSubMenu(QMenu* menu, const QVariantList& list,
                                         void (MenusController::*move)(int)) {
    menu->clear();
    for (int i = 0; i < list.size(); ++i) {
        const QVariantMap listEntry = list.at(i).toMap();
        QAction* entry = menu->addAction(listEntry.value(keys::kName).toString());
        entry->setData(i);
        entry->setProperty(kMenuEntryUIDProperty, listEntry.value(keys::kUID).toString());
        entry->setCheckable(true);
        setMenuCommand(entry, MenuCommand::MoveToTypeOrCategory);
        connect(entry, &QAction::triggered, this, [this, move, i] { (this->*move)(i); });
    }
}

void MenusController::initContextualTypeSubMenu() {
    if (!mContextTypeMenu)
        return;
    mPreviousContextualType = -1;
    fillContextSubMenu(mContextTypeMenu, mApp.service().types(), &MenusController::contextTypeMenuChanged);
}

void MenusController::initContextualCategorySubMenu() {
    if (!mContextCategoryMenu)
        return;
    mPreviousContextualCategory = -1;
    fillContextSubMenu(mContextCategoryMenu, mApp.service().categories(),
                       &MenusController::contextCategoryMenuChanged);
}

QMenu* MenusController::extendMenuForEvent(MVDetailsView*, QContextMenuEvent*) {
    const auto item = mApp.listLogic().itemPropertiesForTableViewSelectedRow();
    const QString typeUID = item ? item->value(keys::kTypeUID).toString() : QString();
    const QString categoryUID = item ? item->value(keys::kCategoryUID).toString() : QString();
    // The tick moves from the previous record's entries to this one's; the
    // record views tick the same menu, so no stale tick is left anywhere.
    // By UID: an older file may hold two entries of one name.
    const auto tick = [](QMenu* menu, const QString& uid) {
        int tagged = -1;
        for (QAction* entry : menu->actions()) {
            const bool match = !uid.isEmpty() && entry->property(kMenuEntryUIDProperty).toString() == uid;
            entry->setChecked(match);
            if (match && tagged < 0)
                tagged = entry->data().toInt();
        }
        return tagged;
    };
    mPreviousContextualType = tick(mContextTypeMenu, typeUID);
    mPreviousContextualCategory = tick(mContextCategoryMenu, categoryUID);
    validateUIControls();
    return mItemContextualMenu;
}

void MenusController::moveSelectedRecords(const std::function<void(QVariantMap&)>& change) {
    if (!commandAllowed(MenuCommand::MoveToTypeOrCategory))
        return;
    QList<std::pair<int, QVariantMap>> edits;
    for (int index : selectedRecordIndexes()) {
        QVariantMap item;
        if (mApp.service().propertiesofItem(index, &item) != 0)
            continue;
        change(item);
        edits.append({index, item});
    }
    if (edits.isEmpty())
        return;
    // One save for all of them; the selection stays on the moved records.
    const int result = mApp.service().replaceItems(edits);
    if (result != 0)
        MVRunAlertPanel(localized("Kevrolin"),
                        moveRefusedMessage(mApp.service().recordFileAccessMessage(), result,
                                           mApp.service().databasePath()),
                        localized("OK"));
    mApp.views().updateTables();
    validateUIControls();
}

void MenusController::contextTypeMenuChanged(int tag) {
    const QVariantList types = mApp.service().types();
    if (tag < 0 || tag >= types.size())
        return;
    const QVariantMap entry = types.at(tag).toMap();
    const QString uid = entry.value(keys::kUID).toString();
    const QVariant icon = mApp.service().typeProperties(uid).value(keys::kIconID);
    const QString name = entry.value(keys::kName).toString();
    // Asked once for all the selected records: a masked value must not show in clear unasked.
    const QVariantMap newType = mApp.service().typeProperties(uid);
    QStringList unmasked;
    for (int index : selectedRecordIndexes()) {
        QVariantMap item;
        if (mApp.service().propertiesofItem(index, &item) != 0 ||
            item.value(keys::kTypeUID).toString() == uid)
            continue;
        const QVariantMap present =
            item.contains(keys::kCustomFields)
                ? item.value(keys::kCustomFields).toMap()
                : mApp.service().typeProperties(item.value(keys::kTypeUID).toString());
        for (const QString& label : fieldsUnmaskedByMove(item, present, newType))
            if (!unmasked.contains(label))
                unmasked.append(label);
    }
    if (!unmasked.isEmpty() && MVRunAlertPanel(localized("Kevrolin"), unmaskQuestion(name, unmasked),
                                               localized("No"), localized("Yes")) != 0)
        return;
    moveSelectedRecords([&](QVariantMap& item) {
        item.insert(QString(keys::kTypeUID), uid);
        item.insert(QString(keys::kIconID), icon);
        item.insert(QString(keys::kType), name);
        // The labels of the old type do not fit the new one.
        item.remove(keys::kCustomFields);
    });
}

void MenusController::contextCategoryMenuChanged(int tag) {
    const QVariantList categories = mApp.service().categories();
    if (tag < 0 || tag >= categories.size())
        return;
    const QVariantMap entry = categories.at(tag).toMap();
    const QString uid = entry.value(keys::kUID).toString();
    const QString name = entry.value(keys::kName).toString();
    moveSelectedRecords([&](QVariantMap& item) {
        item.insert(QString(keys::kCategoryUID), uid);
        item.insert(QString(keys::kCategory), name);
    });
}

// ---- Keyboard paths ----

void MenusController::setupKeyboardPaths() {
    // The status bar is there from the start: its first message moves nothing.
    mApp.mainWindow()->statusBar()->setObjectName(QStringLiteral("mStatusBar"));
    const QString hint = localized("No records to show.\nChoose Add Record... (Ctrl+N) to add one.");
    for (MVTableView* table : {mApp.ui().mListViewTypesTable, mApp.ui().mColumnViewDescriptionTable}) {
        table->setEmptyText(hint);
        connect(table, &MVTableView::openRequested, this, [this] { mApp.records().editItemDoubleAction(false); });
        connect(table, &MVTableView::deleteRequested, this, [this] { mApp.records().deleteSelected(); });
    }
    QTreeView* tree = mApp.ui().mTreeViewOutlineView;
    tree->installEventFilter(new KeyHandler(tree, [this](int key) {
        if (!mApp.listLogic().itemPropertiesForTableViewSelectedRow())
            return false; // a type row: the tree opens and closes it
        if (key == Qt::Key_Return || key == Qt::Key_Enter)
            mApp.records().editItemDoubleAction(false);
        else if (key == Qt::Key_Delete || key == Qt::Key_Backspace)
            mApp.records().deleteSelected();
        else
            return false;
        return true;
    }));
    QLineEdit* search = mApp.ui().mSearchField;
    search->installEventFilter(new KeyHandler(search, [this](int key) {
        if (key == Qt::Key_Escape && !mApp.ui().mSearchField->text().isEmpty()) {
            mApp.ui().mSearchField->clear();
            return true;
        }
        if (key == Qt::Key_Down)
            return focusFirstResult();
        return false;
    }));
    search->installEventFilter(
        new ShortcutPassThrough(search, QKeyCombination(Qt::ControlModifier, Qt::Key_E)));
    // Queued: the field first ends its editing (the recent searches), then the editor opens.
    connect(
        search, &QLineEdit::returnPressed, this, [this] { openSelectedFromSearch(); }, Qt::QueuedConnection);
}

void MenusController::openSelectedFromSearch() {
    if (mApp.listLogic().itemPropertiesForTableViewSelectedRow())
        mApp.records().editItemDoubleAction(true);
}

bool MenusController::focusFirstResult() {
    switch (mApp.listLogic().mode()) {
    case DisplayMode::List:
    case DisplayMode::Column: {
        MVTableView* table = mApp.listLogic().mode() == DisplayMode::List
                                 ? mApp.ui().mListViewTypesTable
                                 : mApp.ui().mColumnViewDescriptionTable;
        if (table->model()->rowCount() == 0)
            return false;
        table->selectionModel()->setCurrentIndex(
            table->model()->index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // After the selection: filling the card must not keep the focus.
        table->setFocus(Qt::OtherFocusReason);
        return true;
    }
    case DisplayMode::Tree: {
        QTreeView* tree = mApp.ui().mTreeViewOutlineView;
        QAbstractItemModel* model = tree->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex type = model->index(row, 0);
            if (model->rowCount(type) == 0)
                continue;
            tree->expand(type);
            tree->selectionModel()->setCurrentIndex(model->index(0, 0, type),
                                                    QItemSelectionModel::ClearAndSelect);
            tree->setFocus(Qt::OtherFocusReason);
            return true;
        }
        return false;
    }
    }
    return false;
}

// ---- Help and feedback ----

QString MenusController::userGuidePath() {
    QStringList candidates;
    if (QCoreApplication::instance()) {
        const QDir app(QCoreApplication::applicationDirPath());
        candidates << app.filePath(QLatin1String(KevrolinDataBaseWrapper::kPortableResourceFolder) +
                                   QLatin1Char('/') + QLatin1String(kGuideFileName))
                   << QDir::cleanPath(app.filePath(QStringLiteral("../share/kevrolin/")) + QLatin1Char('/') +
                                      QLatin1String(kGuideFileName));
    }
    candidates << QStringLiteral(KV_INSTALLED_DATA_PATH "/") + QLatin1String(kGuideFileName)
               << QStringLiteral(KV_BUILD_GUIDE_PATH);
    for (const QString& path : candidates)
        if (QFileInfo(path).isFile())
            return path;
    return QString();
}

namespace {

// The desktop's opener says only later whether an application took the file
// or address (it may wait for the application to close): its answer is
// checked then, and a failure runs `failed`.
void openWithDesktopOpener(QObject* owner, const QString& target, std::function<void()> failed) {
    auto* opener = new QProcess(owner);
    opener->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    opener->setStandardOutputFile(QProcess::nullDevice());
    QObject::connect(opener, &QProcess::finished, owner,
                     [opener, failed](int code, QProcess::ExitStatus status) {
                         opener->deleteLater();
                         if (status != QProcess::NormalExit || code != 0)
                             failed();
                     });
    QObject::connect(opener, &QProcess::errorOccurred, owner, [opener, failed](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        opener->deleteLater();
        failed();
    });
    opener->start(QStringLiteral("xdg-open"), {target});
}

} // namespace

void MenusController::showHelp() {
    const QString guide = userGuidePath();
    if (guide.isEmpty()) {
        MVRunAlertPanel(localized("Kevrolin"), localized("The user guide is not installed."),
                        localized("OK"));
        return;
    }
    const auto notShown = [guide] {
        MVRunAlertPanel(
            localized("Kevrolin"),
            localized("No application to show the user guide was found. The guide is a PDF file: open "
                      "%1 with a PDF viewer.")
                .arg(QDir::toNativeSeparators(guide)),
            localized("OK"));
    };
    if (mUrlOpener) {
        if (!mUrlOpener(QUrl::fromLocalFile(guide)))
            notShown();
        return;
    }
    openWithDesktopOpener(this, guide, notShown);
}

void MenusController::sendFeedback() {
    QString address = mApp.defaults().valueForKey(QString::fromLatin1(kFeedbackAddressKey)).toString();
    if (address.isEmpty())
        address = QStringLiteral(KV_FEEDBACK_ADDRESS);
    // Only a plain address goes into the mail link; nothing else rides along.
    if (address.isEmpty() || !KevrolinDataBaseWrapper::checkForEmailValidity(address))
        return;
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(address);
    url.setQuery(QStringLiteral("subject=Kevrolin%20Feedback"));
    const auto notOpened = [address] {
        MVRunAlertPanel(localized("Kevrolin"),
                        localized("No mail application is set up. Please write to %1.").arg(address),
                        localized("OK"));
    };
    if (mUrlOpener) {
        if (!mUrlOpener(url))
            notOpened();
        return;
    }
    openWithDesktopOpener(this, url.toString(QUrl::FullyEncoded), notOpened);
}

} // namespace kv
