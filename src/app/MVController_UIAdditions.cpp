// The record context menu: one menu for right clicks on the record views and
// the detail card, its Type and Category submenus kept in step with the lists,
// and the moves of the selected records to another type or category.
#include "app/AppIcons.h"
#include "app/DisplayModeViews.h"
#include "app/MVController.h"
#include "app/exchange/ExchangeController.h"
#include "app/RecordDrag.h"
#include "app/MVRunAlertPanel.h"
#include "panels/MVDetailsView.h"
#include "platform/DictionaryKeys.h"
#include "platform/Localization.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "ui_MainWindow.h"
#include "service/SaveErrorText.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>

#include <map>

namespace kv {

namespace {

// These numbers follow from the entry table below: the first entry gets 700 and each next one
// more, so "Type" is 701, "Category" 702 and "Email Only This Record" 710. The table ends at 713,
// which makes 714 the first free number for the entry added after the loop.
constexpr int kContextTypeTag = 701;
constexpr int kContextCategoryTag = 702;
constexpr int kContextEmailRecordTag = 710;
constexpr int kContextMailItemsTag = 714;

// A new pixmap has undefined contents, so it is filled with transparency before use; the result
// takes up the icon column without showing anything.
QIcon blankIcon() {
    QPixmap blank(16, 16);
    blank.fill(Qt::transparent);
    return QIcon(blank);
}

} // namespace

// Builds the menu once; later calls return at the first test. The display modes and the detail
// card must exist by then, as both are given the menu at the end.
void MVController::createItemContextualMenu() {
    if (mItemContextualMenu)
        return;
    mItemContextualMenu = new QMenu(mMainWindow.get());
    mItemContextualMenu->setObjectName(QStringLiteral("mItemContextualMenu"));
    struct Entry {
        const char* title;
        MenuCommand command;
        const char* icon; // the image in the application's resources
        std::function<void()> action;
    };
    // The order of this table fixes the tags, so a new entry in the middle renumbers all that
    // follow and the constants above must follow too. "Type" and "Category" have no icon and no
    // action because the loop turns them into submenus and reads neither.
    const Entry entries[] = {
        {"Edit Item", MenuCommand::EditItem, "16x16_Edit", [this] { editItemDoubleAction(false); }},
        {"Type", MenuCommand::MoveToTypeOrCategory, nullptr, {}},
        {"Category", MenuCommand::MoveToTypeOrCategory, nullptr, {}},
        {"Customize Fields", MenuCommand::DisplayFieldCustomizePanel, "16x16_Preferences",
         [this] { displayFieldCustomizePanel(); }},
        {"Cut", MenuCommand::Cut, "16x16_Cut", [this] { cut(); }},
        {"Copy", MenuCommand::Copy, "16x16_Copy", [this] { copy(); }},
        {"Paste", MenuCommand::Paste, "16x16_Paste", [this] { paste(); }},
        {"Delete", MenuCommand::DeleteSelected, "16x16_Delete", [this] { deleteSelected(); }},
        {"Duplicate", MenuCommand::DuplicateItem, "16x16_Copy", [this] { duplicateItem(); }},
        {"Export/Email kVX", MenuCommand::ExportRecords, "kvx_16x16", [this] {
             // The permission is asked again when the entry is triggered, before control passes to
             // the exchange code; the mail and print entries below do the same before they call
             // their hooks.
             if (commandAllowed(MenuCommand::ExportRecords))
                 exchange().exportItemsToKVX();
         }},
        {"Email Only This Record", MenuCommand::EmailSelectedRecord, "kvx_16x16", [this] {
             if (commandAllowed(MenuCommand::EmailSelectedRecord))
                 mHooks.emailTheSelectedItemToKVX();
         }},
        {"Print...", MenuCommand::PrintRecord, "print_16", [this] {
             if (commandAllowed(MenuCommand::PrintRecord))
                 mHooks.printRecord();
         }},
        {"AutoFill", MenuCommand::WebLogin, "16x16_Globe", [this] {
             webLogin();
         }},
        {"Add Attachment", MenuCommand::AttachmentAction, "AddAttachment", [this] { attachmentAction(); }},
    };
    int tag = 700;
    for (const Entry& e : entries) {
        QAction* item = nullptr;
        // The submenus are kept in members so that they can be refilled when the lists change.
        // Their menu action stands in for the entry, so it takes a tag and a command like the
        // others.
        if (tag == kContextTypeTag || tag == kContextCategoryTag) {
            QMenu* sub = mItemContextualMenu->addMenu(blankIcon(), localized(e.title));
            sub->setObjectName(QString::fromLatin1(tag == kContextTypeTag ? "mContextTypeMenu" : "mContextCategoryMenu"));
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
    // The separator has shifted the positions: tag 710 now stands at index 11, so the new entry
    // goes in before index 12, "Print...". value() yields null past the end, and inserting before
    // null appends.
    const qsizetype after = mItemContextualMenu->actions().indexOf(mailOne);
    QAction* mailItemsEntry =
        new QAction(AppIcons::image("kvx_16x16"),
                    localized("Email Selected Records with Attachments"), mItemContextualMenu);
    mailItemsEntry->setObjectName(QStringLiteral("mContextMailItems"));
    connect(mailItemsEntry, &QAction::triggered, this, [this] {
        if (commandAllowed(MenuCommand::MailSelectedRecords))
            mailItems();
    });
    mItemContextualMenu->insertAction(mItemContextualMenu->actions().value(after + 1), mailItemsEntry);
    mailItemsEntry->setData(kContextMailItemsTag);
    setMenuCommand(mailItemsEntry, MenuCommand::MailSelectedRecords);
    // Both submenus must exist before they are filled, since each fill returns at once when its
    // menu is null.
    initContextualTypeSubMenu();
    initContextualCategorySubMenu();
    mDisplayModes->setRecordContextMenu(mItemContextualMenu);
    // The detail card asks for its menu at each request, so the ticks and enabled states are
    // worked out for the record selected at that moment.
    mDetailCard->setMenuProvider(
        [this](MVDetailsView* card, QContextMenuEvent* event) { return extendMenuForEvent(card, event); });
}

void MVController::setIconToMenuItems() {
    // By tag: the File and Edit commands without a picture of their own keep one
    // blank column so their titles line up with those that have one.
    const std::map<int, const char*> byTag{
        {103, "16x16_Encrypt"},   {200, "16x16_Cut"},  {201, "16x16_Copy"},  {202, "16x16_Paste"},
        {300, "16x16_Add"},       {301, "16x16_Edit"}, {302, "16x16_Delete"}, {303, "16x16_Copy"},
        {304, "16x16_Preferences"}, {305, "16x16_Globe"}, {306, "print_16"}, {307, "AddAttachment"},
    };
    // The picture table is consulted before these ranges. Tag 103 is in both and gets its picture,
    // 101 is only in a range and gets the blank icon, and 111 is in neither and goes on to the
    // test by command.
    const auto blankTag = [](int tag) {
        return (tag >= 100 && tag <= 110) || (tag >= 112 && tag <= 116) || tag == 130 || (tag >= 203 && tag <= 219);
    };
    // The untagged Preferences command keeps the picture of its toolbar button.
    const std::map<MenuCommand, const char*> byCommand{
        {MenuCommand::Preferences, "16x16_Preferences"},
    };
    for (const char* name : {"mFileMenu", "mEditMenu", "mItemMenu"}) {
        QMenu* menu = mMainWindow->menuBar()->findChild<QMenu*>(QString::fromLatin1(name));
        if (!menu)
            continue;
        for (QAction* action : menu->actions()) {
            if (action->isSeparator())
                continue;
            const QVariant data = action->data();
            // Only data stored as an int counts as a tag. An action with no data would otherwise
            // convert to 0; -1 matches neither the table nor the blank ranges.
            const int tag = data.typeId() == QMetaType::Int ? data.toInt() : -1;
            if (const auto it = byTag.find(tag); it != byTag.end()) {
                action->setIcon(AppIcons::image(it->second));
            } else if (blankTag(tag)) {
                action->setIcon(blankIcon());
            } else if (const QVariant command = action->property("kvMenuCommand"); command.isValid()) {
                const auto known = byCommand.find(static_cast<MenuCommand>(command.toInt()));
                // An icon that the action already has is kept; this last lookup only fills a gap.
                if (known != byCommand.end() && action->icon().isNull())
                    action->setIcon(AppIcons::image(known->second));
            }
        }
    }
}

// One entry per type or category of the list, tagged with its position in it.
void MVController::fillContextSubMenu(QMenu* menu, const QVariantList& list, void (MVController::*move)(int)) {
    // Clearing deletes the entries the menu owns, and their connections with them, so no old entry
    // can fire with a position from an earlier list.
    menu->clear();
    for (int i = 0; i < list.size(); ++i) {
        const QVariantMap listEntry = list.at(i).toMap();
        QAction* entry = menu->addAction(listEntry.value(keys::kName).toString());
        // The position is fixed at the time of filling and is also what the move method receives.
        // After the types or categories change, the submenu must be filled again, or an entry
        // would point at its neighbour.
        entry->setData(i);
        entry->setProperty(kMenuEntryUIDProperty, listEntry.value(keys::kUID).toString());
        entry->setCheckable(true);
        setMenuCommand(entry, MenuCommand::MoveToTypeOrCategory);
        connect(entry, &QAction::triggered, this, [this, move, i] { (this->*move)(i); });
    }
}

void MVController::initContextualTypeSubMenu() {
    if (!mContextTypeMenu)
        return;
    // Freshly made entries carry no tick, so there is no previous one to remember until the menu
    // is next opened for a record.
    mPriviousContextualType = -1;
    fillContextSubMenu(mContextTypeMenu, mService.types(), &MVController::contextTypeMenuChanged);
}

void MVController::initContextualCategorySubMenu() {
    if (!mContextCategoryMenu)
        return;
    mPriviousContextualCategory = -1;
    fillContextSubMenu(mContextCategoryMenu, mService.categories(), &MVController::contextCategoryMenuChanged);
}

// The record comes from the table's selection, not from the card or the event passed in. With no
// single record to read, both UIDs are empty, all ticks are cleared and both remembered tags
// become -1.
QMenu* MVController::extendMenuForEvent(MVDetailsView*, QContextMenuEvent*) {
    const auto item = mLogic.itemPropertiesForTableViewSelectedRow();
    const QString typeUID = item ? item->value(keys::kTypeUID).toString() : QString();
    const QString categoryUID = item ? item->value(keys::kCategoryUID).toString() : QString();
    // The tick moves from the previous record's entries to this one's; the
    // record views tick the same menu, so no stale tick is left anywhere.
    // By UID: an older file may hold two entries of one name.
    const auto tick = [](QMenu* menu, const QString& uid) {
        int tagged = -1;
        for (QAction* entry : menu->actions()) {
            // An empty UID must match nothing: otherwise a record without a type would tick an
            // entry that has no UID, as the two empty strings are equal.
            const bool match = !uid.isEmpty() && entry->property(kMenuEntryUIDProperty).toString() == uid;
            entry->setChecked(match);
            // The first match supplies the tag. If entries 2 and 5 carried the same UID, both
            // would be ticked and 2 returned.
            if (match && tagged < 0)
                tagged = entry->data().toInt();
        }
        return tagged;
    };
    mPriviousContextualType = tick(mContextTypeMenu, typeUID);
    mPriviousContextualCategory = tick(mContextCategoryMenu, categoryUID);
    validateUIControls();
    return mItemContextualMenu;
}

// Shared by the type and category moves. The callback edits a copy of each selected record, and
// nothing is stored until all the copies are ready. It is called before this method returns, so
// callers may capture their locals by reference.
void MVController::moveSelectedRecords(const std::function<void(QVariantMap&)>& change) {
    if (!commandAllowed(MenuCommand::MoveToTypeOrCategory))
        return;
    QList<std::pair<int, QVariantMap>> edits;
    for (int index : selectedRecordIndexes()) {
        QVariantMap item;
        // A record that cannot be read is left out, and the rest still move.
        if (mService.propertiesofItem(index, &item) != 0)
            continue;
        change(item);
        edits.append({index, item});
    }
    if (edits.isEmpty())
        return;
    // One save for all of them; the selection stays on the moved records.
    const int result = mService.replaceItems(edits);
    // A refused save is reported, but the tables are refreshed in either case so that they show
    // what the service holds now.
    if (result != 0)
        MVRunAlertPanel(
            localized("Kevrolin"),
            moveRefusedMessage(mService.recordFileAccessMessage(), result, mService.databasePath()),
            localized("OK"));
    updateTables();
    validateUIControls();
}

// Runs in two passes over the selection: the first only reads, to find fields the new type would
// no longer mask, and the second makes the move once that is settled.
void MVController::contextTypeMenuChanged(int tag) {
    const QVariantList types = mService.types();
    // The tag was a position when the menu was filled and the list is fetched anew here, so it is
    // checked against the present size.
    if (tag < 0 || tag >= types.size())
        return;
    const QVariantMap entry = types.at(tag).toMap();
    const QString uid = entry.value(keys::kUID).toString();
    const QVariant icon = mService.typeProperties(uid).value(keys::kIconID);
    const QString name = entry.value(keys::kName).toString();
    // Asked once for all the selected records: a masked value must not show in clear unasked.
    const QVariantMap newType = mService.typeProperties(uid);
    QStringList unmasked;
    for (int index : selectedRecordIndexes()) {
        QVariantMap item;
        // Records already of this type cannot lose a mask by the move, so they add nothing to the
        // question.
        if (mService.propertiesofItem(index, &item) != 0 || item.value(keys::kTypeUID).toString() == uid)
            continue;
        // The labels in force now are the record's own if it has that key at all, even with an
        // empty map, and otherwise those of its present type.
        const QVariantMap present = item.contains(keys::kCustomFields)
                                        ? item.value(keys::kCustomFields).toMap()
                                        : mService.typeProperties(item.value(keys::kTypeUID).toString());
        // Each label is listed once: two records that would both uncover "PIN" give one "PIN" in
        // the question.
        for (const QString& label : fieldsUnmaskedByMove(item, present, newType))
            if (!unmasked.contains(label))
                unmasked.append(label);
    }
    // With nothing to uncover the panel is not opened and the move goes straight on. Any answer
    // other than 0 returns here, before a record has been touched.
    if (!unmasked.isEmpty() &&
        MVRunAlertPanel(localized("Kevrolin"), unmaskQuestion(name, unmasked), localized("No"), localized("Yes")) != 0)
        return;
    // UID, icon and name are changed together, so the record's stored type name and picture agree
    // with its type UID. Records already of this type pass through here as well, and also lose
    // their own labels.
    moveSelectedRecords([&](QVariantMap& item) {
        item.insert(QString(keys::kTypeUID), uid);
        item.insert(QString(keys::kIconID), icon);
        item.insert(QString(keys::kType), name);
        // The labels of the old type do not fit the new one.
        item.remove(keys::kCustomFields);
    });
}

// No question is needed here: the category move replaces only the category's UID and name and
// leaves type, icon and field labels as they are.
void MVController::contextCategoryMenuChanged(int tag) {
    const QVariantList categories = mService.categories();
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

} // namespace kv
