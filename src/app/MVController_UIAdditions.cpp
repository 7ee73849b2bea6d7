// The record context menu: one menu for right clicks on the record views and
// the detail card, its Type and Category submenus kept in step with the lists,
// and the moves of the selected records to another type or category.
#include "app/AppIcons.h"
#include "app/DisplayModeViews.h"
#include "app/MVController.h"
#include "app/RecordDrag.h"
#include "app/MVRunAlertPanel.h"
#include "panels/MVDetailsView.h"
#include "platform/DictionaryKeys.h"
#include "platform/Localization.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "ui_MainWindow.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPixmap>

namespace kv {

namespace {

constexpr int kContextTypeTag = 701;
constexpr int kContextCategoryTag = 702;

QIcon blankIcon() {
    QPixmap blank(16, 16);
    blank.fill(Qt::transparent);
    return QIcon(blank);
}

} // namespace

void MVController::createItemContextualMenu() {
    if (mItemContextualMenu)
        return;
    mItemContextualMenu = new QMenu(mMainWindow.get());
    mItemContextualMenu->setObjectName(QStringLiteral("mItemContextualMenu"));
    struct Entry {
        const char* title;
        MenuCommand command;
        const char* icon; // the desktop theme's name for the image
        std::function<void()> action;
    };
    const Entry entries[] = {
        {"Edit Item", MenuCommand::EditItem, "document-edit", [this] { editItemDoubleAction(false); }},
        {"Type", MenuCommand::MoveToTypeOrCategory, nullptr, {}},
        {"Category", MenuCommand::MoveToTypeOrCategory, nullptr, {}},
        {"Customize Fields", MenuCommand::DisplayFieldCustomizePanel, "preferences-system",
         [this] { displayFieldCustomizePanel(); }},
        {"Cut", MenuCommand::Cut, "edit-cut", [this] { cut(); }},
        {"Copy", MenuCommand::Copy, "edit-copy", [this] { copy(); }},
        {"Paste", MenuCommand::Paste, "edit-paste", [this] { paste(); }},
        {"Delete", MenuCommand::DeleteSelected, "edit-delete", [this] { deleteSelected(); }},
        {"Duplicate", MenuCommand::DuplicateItem, "edit-copy", [this] { duplicateItem(); }},
        {"Export/Email kVX", MenuCommand::ExportRecords, "document-export", [this] {
             if (commandAllowed(MenuCommand::ExportRecords))
                 exportItemsToKVX();
         }},
        {"Email Only This Record", MenuCommand::EmailSelectedRecord, "mail-send", [this] {
             if (commandAllowed(MenuCommand::EmailSelectedRecord))
                 mHooks.emailTheSelectedItemToKVX();
         }},
        {"Print...", MenuCommand::PrintRecord, "document-print", [this] {
             if (commandAllowed(MenuCommand::PrintRecord))
                 mHooks.printRecord();
         }},
        {"AutoFill", MenuCommand::WebLogin, "applications-internet", [this] {
             webLogin();
         }},
        {"Add Attachment", MenuCommand::AttachmentAction, nullptr, [this] { attachmentAction(); }},
    };
    int tag = 700;
    for (const Entry& e : entries) {
        QAction* item = nullptr;
        if (tag == kContextTypeTag || tag == kContextCategoryTag) {
            QMenu* sub = mItemContextualMenu->addMenu(blankIcon(), localized(e.title));
            sub->setObjectName(QString::fromLatin1(tag == kContextTypeTag ? "mContextTypeMenu" : "mContextCategoryMenu"));
            (tag == kContextTypeTag ? mContextTypeMenu : mContextCategoryMenu) = sub;
            item = sub->menuAction();
        } else {
            item = mItemContextualMenu->addAction(localized(e.title), this, e.action);
            if (e.icon)
                item->setIcon(QIcon::fromTheme(QString::fromLatin1(e.icon), blankIcon()));
            else
                item->setIcon(AppIcons::paperClip());
        }
        item->setData(tag);
        setMenuCommand(item, e.command);
        ++tag;
    }
    // The separator stands between "Customize Fields" and "Cut"; the tags were
    // counted before it.
    mItemContextualMenu->insertSeparator(mItemContextualMenu->actions().at(4));
    initContextualTypeSubMenu();
    initContextualCategorySubMenu();
    mDisplayModes->setRecordContextMenu(mItemContextualMenu);
    mDetailCard->setMenuProvider(
        [this](MVDetailsView* card, QContextMenuEvent* event) { return extendMenuForEvent(card, event); });
}

// One entry per type or category of the list, tagged with its position in it.
void MVController::fillContextSubMenu(QMenu* menu, const QVariantList& list, void (MVController::*move)(int)) {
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

void MVController::initContextualTypeSubMenu() {
    if (!mContextTypeMenu)
        return;
    mPriviousContextualType = -1;
    fillContextSubMenu(mContextTypeMenu, mService.types(), &MVController::contextTypeMenuChanged);
}

void MVController::initContextualCategorySubMenu() {
    if (!mContextCategoryMenu)
        return;
    mPriviousContextualCategory = -1;
    fillContextSubMenu(mContextCategoryMenu, mService.categories(), &MVController::contextCategoryMenuChanged);
}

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
            const bool match = !uid.isEmpty() && entry->property(kMenuEntryUIDProperty).toString() == uid;
            entry->setChecked(match);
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

void MVController::moveSelectedRecords(const std::function<void(QVariantMap&)>& change) {
    if (!commandAllowed(MenuCommand::MoveToTypeOrCategory))
        return;
    QList<std::pair<int, QVariantMap>> edits;
    for (int index : selectedRecordIndexes()) {
        QVariantMap item;
        if (mService.propertiesofItem(index, &item) != 0)
            continue;
        change(item);
        edits.append({index, item});
    }
    if (edits.isEmpty())
        return;
    // One save for all of them; the selection stays on the moved records.
    const int result = mService.replaceItems(edits);
    if (result != 0)
        MVRunAlertPanel(localized("Kevrolin"), moveRefusedMessage(mService.recordFileAccessMessage(), result),
                        localized("OK"));
    updateTables();
    validateUIControls();
}

void MVController::contextTypeMenuChanged(int tag) {
    const QVariantList types = mService.types();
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
        if (mService.propertiesofItem(index, &item) != 0 || item.value(keys::kTypeUID).toString() == uid)
            continue;
        const QVariantMap present = item.contains(keys::kCustomFields)
                                        ? item.value(keys::kCustomFields).toMap()
                                        : mService.typeProperties(item.value(keys::kTypeUID).toString());
        for (const QString& label : fieldsUnmaskedByMove(item, present, newType))
            if (!unmasked.contains(label))
                unmasked.append(label);
    }
    if (!unmasked.isEmpty() &&
        MVRunAlertPanel(localized("Kevrolin"), unmaskQuestion(name, unmasked), localized("No"), localized("Yes")) != 0)
        return;
    moveSelectedRecords([&](QVariantMap& item) {
        item.insert(QString(keys::kTypeUID), uid);
        item.insert(QString(keys::kIconID), icon);
        item.insert(QString(keys::kType), name);
        // The labels of the old type do not fit the new one.
        item.remove(keys::kCustomFields);
    });
}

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
