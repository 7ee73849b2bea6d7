// Record commands of the main window: add, edit, duplicate and delete
// records through the record editor, add a type, give one record its own
// field labels, the list editor, the event log and Select All.
#include "app/MVController.h"
#include "app/mail/PrintController.h"
#include "app/browser/BrowserController.h"
#include "app/MVControllerRecordCommands.h"

#include "app/MVRunAlertPanel.h"
#include "app/MVTableView.h"
#include "app/RecordEditorControl.h"
#include "app/RecordListModel.h"
#include "app/TreeViewModel.h"
#include "panels/MVCategoryEditWindowController.h"
#include "panels/MVDetailsWindowController.h"
#include "panels/MVEventLoggerWindowController.h"
#include "panels/MVPasswordWindowController.h"
#include "panels/WebLogin.h"
#include "platform/DictionaryKeys.h"
#include "platform/Localization.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "service/MVUserDefaults.h"
#include "service/ServiceInterfaces.h"
#include "ui_MainWindow.h"
#include "service/SaveErrorText.h"

#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMenuBar>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>

#include <optional>

namespace kv {

namespace {


// Shows a file selected in the file manager, or opens its folder when no file manager answers.
void revealInFileManager(const QString& path) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes a list of file URIs, not plain paths, and a startup ID, which is left empty.
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    // Waits at most 3000 ms. A missing service, an error or a timeout gives something other than a
    // reply message, and the folder is opened instead.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
    if (reply.type() != QDBusMessage::ReplyMessage)
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

} // namespace

// An empty second callback means that each left double click is taken. Both callbacks get the
// position in the coordinates of the watched widget.
DoubleClickFilter::DoubleClickFilter(std::function<void(QPoint)> onDoubleClick, std::function<bool(QPoint)> takes)
    : mOnDoubleClick(std::move(onDoubleClick)), mTakes(std::move(takes)) {}

// Returning true for a double click that was taken keeps it from the view, which then does nothing
// of its own with it. Other events go on as usual.
bool DoubleClickFilter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonDblClick) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && (!mTakes || mTakes(mouse->position().toPoint()))) {
            // Copied out because the event is gone by the time the timer fires. The timer has this
            // filter as its context, so the call is dropped if the filter is destroyed first.
            const QPoint position = mouse->position().toPoint();
            // After the event: the editor runs its own loop.
            QTimer::singleShot(0, this, [this, position] { mOnDoubleClick(position); });
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}


// Needs setupRecordCommands to have run, since that creates mRecordCommands. It must also come
// before the first call of detailsController, which reads these services just once, when it builds
// the editor.
void MVController::setEditorServices(const MVDetailsWindowController::Services& services) {
    mRecordCommands->services = services;
}

// Builds the editor on first use and returns the same one afterwards. It works on a copy of the
// given services and fills in only the callbacks left empty, so a callback that was set from
// outside wins over the default.
MVDetailsWindowController& MVController::detailsController() {
    RecordCommands& c = *mRecordCommands;
    if (!c.editor) {
        MVDetailsWindowController::Services s = c.services;
        if (!s.log)
            s.log = mEventLog;
        if (!s.alert)
            s.alert = [](const QString& title, const QString& message, const QString& def, const QString& alt,
                         const QString& other) { return MVRunAlertPanel(title, message, def, alt, other); };
        if (!s.generatePassword)
            s.generatePassword = [this](QWidget* sender) {
                return MVPasswordWindowController::sharedPasswordController(mService)
                    .displayPasswordGenerationPanel(sender);
            };
        if (!s.sendWebLogin)
            s.sendWebLogin = [this](const QString& reference, bool autoSubmit) {
                return browser().sendWebLogin(reference, autoSubmit);
            };
        if (!s.revealFile)
            s.revealFile = revealInFileManager;
        if (!s.quitApplication)
            s.quitApplication = [this] {
                // After the editor's loop has ended: the ordinary quit, which saves everything.
                QTimer::singleShot(0, mMainWindow.get(), [this] { mMainWindow->close(); });
            };
        if (!s.shortDateFormat)
            s.shortDateFormat = [this] {
                return mDefaults.valueForKey(QStringLiteral("NSShortDateFormatString")).toString();
            };
        if (!s.printCard)
            s.printCard = [this](MVDetailsView& card, QWidget* parent) { printing().printCard(card, parent); };
        // The masked state is asked for at each call, so the editor follows a change made after it
        // was built.
        if (!s.printMasked)
            s.printMasked = [this] { return mLogic.masked(); };
        if (!s.fieldsMasked)
            s.fieldsMasked = [this] { return mLogic.masked(); };
        c.editor = std::make_unique<MVDetailsWindowController>(mService, s);
    }
    return *c.editor;
}

// The list editor is handed the record editor, so building it builds that one too if needed.
// Editor services therefore have to be set before either of the two is first used.
MVCategoryEditWindowController& MVController::categoryEditController() {
    RecordCommands& c = *mRecordCommands;
    if (!c.listEditor) {
        auto alert = c.services.alert;
        if (!alert)
            alert = [](const QString& title, const QString& message, const QString& def, const QString& alt,
                       const QString& other) { return MVRunAlertPanel(title, message, def, alt, other); };
        c.listEditor = std::make_unique<MVCategoryEditWindowController>(mService, detailsController(),
                                                                        mEventLog, alert);
    }
    return *c.listEditor;
}

// Has to run before the other record commands, because they reach their editors through
// mRecordCommands. A record editor or hook that is already set is kept, and the menu entries are
// placed ahead of those already in the Item menu.
void MVController::setupRecordCommands() {
    mRecordCommands = std::make_unique<RecordCommands>();
    RecordCommands& c = *mRecordCommands;
    // The editor is made when first needed, but auto-lock must see it from the start.
    c.editorControl = std::make_unique<DetailsEditorControl>([this] { return mRecordCommands->editor.get(); },
                                                             [this]() -> MVDetailsWindowController& {
                                                                 return detailsController();
                                                             });
    // A plain pointer: the control stays owned by mRecordCommands.
    if (!mRecordEditor)
        mRecordEditor = c.editorControl.get();
    if (!mHooks.openRecordEditor)
        mHooks.openRecordEditor = [this](const QVariantMap& item) { addRecordWithEditor(item); };
    if (!mHooks.displayEditCategoryPanel)
        mHooks.displayEditCategoryPanel = [this] {
            categoryEditController().displayCategoryEditWindow(localized("Edit Categories"), 0);
        };
    if (!mHooks.displayEditTypesPanel)
        mHooks.displayEditTypesPanel = [this] {
            categoryEditController().displayCategoryEditWindow(localized("Edit Types"), 0);
        };

    // One Item menu: the attachment command may have made it already; the
    // record commands go first.
    QMenu* item = mMainWindow->menuBar()->findChild<QMenu*>(QStringLiteral("mItemMenu"));
    if (!item) {
        item = mMainWindow->menuBar()->addMenu(localized("Item"));
        item->setObjectName(QStringLiteral("mItemMenu"));
    }
    // Taken once, before anything is added. Each entry and separator goes in front of this same
    // action, so they keep the order of the calls: adding A and B to a menu holding X gives A, B,
    // X. In an empty menu it is null, and Qt then appends.
    QAction* const firstExisting = item->actions().isEmpty() ? nullptr : item->actions().first();
    // Items without a tag of their own carry none, so no tag stands twice.
    auto add = [&](const char* title, std::optional<int> tag, const char* name, auto slot) {
        QAction* a = new QAction(localized(title), item);
        connect(a, &QAction::triggered, this, slot);
        item->insertAction(firstExisting, a);
        if (tag)
            a->setData(*tag);
        a->setObjectName(QString::fromLatin1(name));
        return a;
    };
    c.add = add("Add Record...", 300, "kAddRecordMenuItem", [this] { addItemsToDetail(); });
    c.add->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    c.edit = add("Edit Record...", 301, "kEditRecordMenuItem", [this] { editItemDoubleAction(false); });
    c.edit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    c.duplicate = add("Duplicate Record", 303, "kDuplicateRecordMenuItem", [this] { duplicateItem(); });
    c.duplicate->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    c.remove = add("Delete Record...", 302, "kDeleteRecordMenuItem", [this] { deleteSelected(); });
    c.remove->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Backspace));
    item->insertSeparator(firstExisting);
    c.addType = add("Add Type...", std::nullopt, "kAddTypeMenuItem", [this] { addTypes(); });
    c.customize = add("Customize Fields...", 304, "kCustomizeFieldsMenuItem", [this] { displayFieldCustomizePanel(); });
    item->insertSeparator(firstExisting);
    c.editCategories = add("Edit Categories", 102, "kEditCategoriesMenuItemTag", [this] {
        categoryEditController().displayCategoryEditWindow(localized("Edit Categories"), 102);
        afterListEditor();
    });
    c.editTypes = add("Edit Types", 101, "kEditTypesMenuItemTag", [this] { editTypes(); });
    c.editUsers = add("Edit Users", 218, "kEditUsersMenuItemTag", [this] {
        categoryEditController().displayCategoryEditWindow(localized("Edit Users"), 218);
    });
    item->insertSeparator(firstExisting);
    c.eventLog = add("Event Log", std::nullopt, "kEventLogMenuItem", [this] { eventLogger(); });
    c.selectAll = add("Select All", std::nullopt, "kSelectAllMenuItem", [this] { selectAll(); });
    c.selectAll->setShortcut(QKeySequence::SelectAll);
    item->insertSeparator(firstExisting);
    c.webLogin = add("Web Login", 305, "kWebLoginMenuItem", [this] { browser().webLogin(); });

    // Sets the record commands apart from the older entries. When the menu was empty there are
    // none, and a separator here would be left at its end.
    if (firstExisting)
        item->insertSeparator(firstExisting);

    connect(mUi->mRecordAddButton, &QToolButton::clicked, this, [this] { addItemsToDetail(); });
    connect(mUi->mTypeAddButton, &QToolButton::clicked, this, [this] { addTypes(); });
    // A double click on a record row edits it. Read from the viewport's own
    // events: the table's signal needs the press and the double click to land
    // on one index, which a refresh of the selection in between can spoil.
    // The column view's records table and the tree's record rows likewise; a
    // type row of the tree keeps its own double click (expand or collapse).
    const auto onRecordRows = [this](QAbstractItemView* view, std::function<bool(const QModelIndex&)> isRecord) {
        // The position is looked up twice. The second callback decides during the event whether
        // the filter takes the click; the first looks again when the timer fires, as the view's
        // rows may have changed in between.
        auto* filter = new DoubleClickFilter(
            [this, view](QPoint position) {
                if (view->indexAt(position).isValid())
                    editItemDoubleAction(true);
            },
            [view, isRecord](QPoint position) { return isRecord(view->indexAt(position)); });
        // The view owns the filter, so it lasts as long as the viewport it watches.
        filter->setParent(view);
        // Item views get their mouse events through the viewport, and indexAt expects positions in
        // viewport coordinates.
        view->viewport()->installEventFilter(filter);
    };
    const auto anyRow = [](const QModelIndex& index) { return index.isValid(); };
    onRecordRows(mUi->mListViewTypesTable, anyRow);
    onRecordRows(mUi->mColumnViewDescriptionTable, anyRow);
    onRecordRows(mUi->mTreeViewOutlineView, [](const QModelIndex& index) { return TreeViewModel::isRecord(index); });
}

// Add, edit, duplicate and delete come here once their dialog is closed, also after a cancel or a
// failed store, so the tables follow what the service holds now.
void MVController::afterRecordChange() {
    updateTables();
    validateUIControls();
}

// Without an event log nothing is written and the command simply carries on.
void MVController::logRecordEvent(const QString& event, const QString& description) {
    if (mEventLog)
        mEventLog->addLogEvent(event, description, QString(), QString());
}

// ---- Add ----

void MVController::addRecordWithEditor(const QVariantMap& start) {
    int operation = MVDetailsWindowController::kOperationNew;
    // Has to be read before the editor opens, since the store happens while it is open and the
    // count afterwards would include the new record.
    const int before = static_cast<int>(mService.mItems().size());
    // Stored before the editor closes: a refused store keeps the editor open with the user's text.
    const auto result = detailsController().orderFrontDetailsWindowWithInfo(
        start, &operation, [this](const QVariantMap& item, int) { return mService.addNewItem(item); });
    if (result)
        logRecordEvent(QStringLiteral("Add Record"), result->value(keys::kField1).toString());
    afterRecordChange();
    if (result) {
        // Comes after the refresh, because the new record has no row to select until the tables
        // are updated.
        selectNewRecordAfter(before);
        showSavedStatus(*result);
    }
}

// A record whose first field is empty gets the general message instead of a pair of empty quotes.
void MVController::showSavedStatus(const QVariantMap& item) {
    const QString name = item.value(keys::kField1).toString();
    showStatus(name.isEmpty() ? localized("Record saved") : localized("\"%1\" saved").arg(name));
}

// The old count is also the index of the record appended after it: with 12 records before and 13
// now, index 12 is selected. If the count has not grown, the selection is left alone.
void MVController::selectNewRecordAfter(int countBefore) {
    // A new record is added at the end of the list.
    if (static_cast<int>(mService.mItems().size()) > countBefore)
        selectAddedRecord(countBefore);
}

// Reached from the toolbar button as well as from the menu, so it asks for permission itself
// instead of relying on the menu item's state.
void MVController::addItemsToDetail() {
    if (!commandAllowed(MenuCommand::AddRecord))
        return;
    QVariantMap item = mLogic.newRecordTemplate();
    // A template without a type gets the web login type. UID and name are set together so that the
    // two agree in the record handed to the editor.
    if (item.value(keys::kTypeUID).toString().isEmpty()) {
        item.insert(QString(keys::kTypeUID), QString::fromLatin1(KevrolinDataBaseWrapper::kWebLoginsUID));
        item.insert(QString(keys::kType),
                    mService.typeNameWithUID(QString::fromLatin1(KevrolinDataBaseWrapper::kWebLoginsUID)));
    }
    addRecordWithEditor(item);
}

// ---- Edit ----

void MVController::editItemDoubleAction(bool fromTable) {
    if (!commandAllowed(MenuCommand::EditItem))
        return;
    int index = -1;
    if (!mLogic.itemPropertiesForTableViewSelectedRow(&index)) {
        // A double click on a row that is no single record (a type row) does nothing.
        if (!fromTable)
            afterRecordChange();
        return;
    }
    editRecordAtIndex(index);
}

// Handles the three ways an edit can end: stored in place, stored as a copy, or a request to
// delete. It leaves at once when the display is locked, the index is negative or the record cannot
// be read.
void MVController::editRecordAtIndex(int index) {
    QVariantMap item;
    if (mShouldLockInfoDisplay || index < 0 || mService.propertiesofItem(index, &item) != 0)
        return;
    // Goes in as an edit and comes back changed if the user chose another way out; the branches
    // below depend on it.
    int operation = MVDetailsWindowController::kOperationEdit;
    const int before = static_cast<int>(mService.mItems().size());
    const auto result = detailsController().orderFrontDetailsWindowWithInfo(
        item, &operation, [this, index](const QVariantMap& edited, int op) {
            // A copy is appended and the record at this index stays as it was. Otherwise the
            // edited record takes the place of the old one.
            if (op == MVDetailsWindowController::kOperationSavedAsCopy)
                return mService.addNewItem(edited);
            QVariantMap stored = edited;
            return mService.replaceItem(stored, index);
        });
    // A request to delete comes back as an empty result, just as a cancel does, so the operation
    // has to tell them apart. The record is still stored at this point and is removed only after
    // the question below.
    if (!result && operation == MVDetailsWindowController::kOperationDeleted) {
        // The editor's Delete: the delete command's question, for this record.
        if (MVRunAlertPanel(localized("Kevrolin"),
                            localized("Are you realy sure you want to delete the selected item(s)?"),
                            localized("No"), QString(), localized("Yes")) == -1) {
            // Uses the index the editor was opened with. A result other than 0 is reported, and
            // the tables are refreshed in either case.
            const int removed = mService.removeItemAtIndex(index);
            if (removed != 0)
                MVRunAlertPanel(localized("Kevrolin"),
                                saveFailureMessage(localized("The record file"), removed, mService),
                                localized("OK"));
        }
        afterRecordChange();
        return;
    }
    if (result)
        reportAttachmentFilesLeft(); // one the editor took off
    // A copy is logged and then selected at the end of the list. An edit in place keeps its index,
    // so there is no new record to look for.
    const bool copied = result && operation == MVDetailsWindowController::kOperationSavedAsCopy;
    if (copied)
        logRecordEvent(QStringLiteral("Duplicate Record"), result->value(keys::kField1).toString());
    afterRecordChange();
    if (copied)
        selectNewRecordAfter(before);
    if (result)
        showSavedStatus(*result);
}

// ---- Duplicate ----

void MVController::duplicateItem() {
    if (!commandAllowed(MenuCommand::DuplicateItem))
        return;
    const auto source = mLogic.itemPropertiesForTableViewSelectedRow();
    if (!source)
        return;
    // Everything in the source record is carried over and only the first field changes: "Mail"
    // becomes "Mail Copy", with the second word localized. Nothing is stored until the editor
    // calls back, so a cancel leaves no copy behind.
    QVariantMap copy = *source;
    copy.insert(QString(keys::kField1), QStringLiteral("%1 %2").arg(source->value(keys::kField1).toString(),
                                                                    localized("Copy")));
    int operation = MVDetailsWindowController::kOperationDuplicate;
    const int before = static_cast<int>(mService.mItems().size());
    const auto result = detailsController().orderFrontDetailsWindowWithInfo(
        copy, &operation, [this](const QVariantMap& item, int) { return mService.addNewItem(item); });
    if (result)
        logRecordEvent(QStringLiteral("Duplicate Record"), result->value(keys::kField1).toString());
    afterRecordChange();
    if (result) {
        selectNewRecordAfter(before);
        showSavedStatus(*result);
    }
}

// ---- Delete ----

void MVController::deleteSelected() {
    if (!commandAllowed(MenuCommand::DeleteSelected))
        return;
    // The list view's selected rows, or the one record of the column and tree views.
    QList<int> indexes = selectedRecordIndexes();
    if (indexes.isEmpty())
        return;
    // Yes is passed as the third button, whose answer is -1. Every other answer keeps the records
    // and just refreshes the window.
    if (MVRunAlertPanel(localized("Kevrolin"), localized("Are you realy sure you want to delete the selected item(s)?"),
                        localized("No"), QString(), localized("Yes")) != -1) {
        afterRecordChange();
        return;
    }
    std::sort(indexes.begin(), indexes.end());
    // These are rows of the table, kept apart from the record indexes above. They are read before
    // the removal because the selection is cleared further down. The other views have none.
    const QList<int> rows = mLogic.mode() == DisplayMode::List ? mLogic.selectedRows() : QList<int>{};
    // With rows 5, 3 and 4 selected this is 3, and row 2 is selected at the end. A value of 0,
    // from the top row or an empty list, leaves nothing to select above.
    const int firstRow = rows.isEmpty() ? 0 : *std::min_element(rows.begin(), rows.end());
    // A result other than 0 is reported, but the steps below still run, so the window is rebuilt
    // after a failure too.
    const int result = mService.removeItemsAtIndexes(indexes);
    if (result != 0)
        MVRunAlertPanel(localized("Kevrolin"),
                        saveFailureMessage(localized("The record file"), result, mService), localized("OK"));
    else
        reportAttachmentFilesLeft();
    // The deleted records take their selection with them; the rebuild must
    // not carry it over to the records that now stand at their places.
    mUi->mListViewTypesTable->clearSelection();
    // The selection is held both in the table and in the logic, so both have to be emptied before
    // the rebuild.
    mLogic.setSelectedRows({});
    // Has to come before the new row is chosen: the row count tested next must be the one after
    // the deletion.
    afterRecordChange();
    // The selection moves to the row above the first deleted one.
    if (firstRow > 0 && firstRow - 1 < mListModel->rowCount())
        mUi->mListViewTypesTable->selectRow(firstRow - 1);
    // Selecting a row came after the refresh had already checked the controls, so they are checked
    // again for the new selection.
    validateUIControls();
}

// ---- Types and field labels ----

void MVController::addTypes() {
    if (!commandAllowed(MenuCommand::AddType))
        return;
    MVDetailsWindowController& editor = detailsController();
    // The same editor object also shows the field labels of a single record, and
    // displayFieldCustomizePanel leaves its controls hidden. Both settings are therefore put back
    // before a new type is entered.
    editor.setShouldHideControls(false);
    editor.setCustomizing(false);
    // Starts from no existing type; an empty answer means that the user cancelled.
    const auto type = editor.runCustomSettingsPanelForWindow(nullptr, std::nullopt);
    if (!type)
        return;
    const int result = mService.addType(*type);
    // The name is taken, so no type was added and the window needs no refresh.
    if (result == KevrolinDataBaseWrapper::kNameExists) {
        MVRunAlertPanel(localized("Kevrolin"), localized("Could not replace item."), localized("OK"));
        return;
    }
    if (result != 0)
        MVRunAlertPanel(localized("Kevrolin"), saveFailureMessage(localized("The type"), result, mService),
                        localized("OK"));
    // Also after a failure: the lists were read again as the file holds them.
    initTypesUIControl();
    afterRecordChange();
}

void MVController::editTypes() {
    categoryEditController().displayCategoryEditWindow(localized("Edit Types"), 101);
    afterListEditor();
}

void MVController::afterListEditor() {
    // Refilling the two controls can lose or shift the selection, so it is remembered by UID,
    // which does not depend on a place in the list or on a name that was just edited.
    const QString categoryUID = mLogic.selectedCategoryUID();
    const QString typeUID = mLogic.selectedTypeUID();
    initCategoryUIControl();
    initTypesUIControl();
    mLogic.selectCategoryUID(categoryUID);
    mLogic.selectTypeUID(typeUID);
    afterRecordChange();
    // Comes last because the columns follow the selected type, which has only just been restored.
    updateTableColumnsWithSelectedItem();
}

void MVController::displayFieldCustomizePanel() {
    if (!commandAllowed(MenuCommand::DisplayFieldCustomizePanel))
        return;
    int index = -1;
    const auto item = mLogic.itemPropertiesForTableViewSelectedRow(&index);
    if (!item)
        return;
    // The type's own labels are the yardstick for the whole method: they are what a reset goes
    // back to, and they decide whether the record needs labels of its own.
    const QVariantMap type = mService.typeProperties(item->value(keys::kTypeUID).toString());
    MVDetailsWindowController& editor = detailsController();
    // These settings and the reset labels have to be in place before the panel runs.
    editor.setCustomizing(true);
    editor.setShouldHideControls(true);
    editor.setResetInfo(type);
    // A record with labels of its own starts from those, any other from the labels of its type.
    const QVariantMap start =
        item->contains(keys::kCustomFields) ? item->value(keys::kCustomFields).toMap() : type;
    const auto answer = editor.runCustomSettingsPanelForWindow(mMainWindow.get(), start);
    // Switched off before the answer is looked at, so that no early return below leaves the shared
    // editor in this state.
    editor.setCustomizing(false);
    if (!answer || *answer == start)
        return;
    if (!item->contains(keys::kCustomFields) && editor::sameFieldLabels(*answer, type))
        return; // still the type's labels: nothing to store
    QVariantMap record;
    // Read from the service again, so that the record written back differs from the stored one
    // only in its labels.
    if (mService.propertiesofItem(index, &record) != 0)
        return;
    // Labels equal to the type's are removed rather than stored, and the record follows its type
    // again. If the type says "User" and the record "Login", changing it back to "User" drops the
    // entry.
    if (editor::sameFieldLabels(*answer, type))
        record.remove(keys::kCustomFields); // the type's own labels
    else
        record.insert(QString(keys::kCustomFields), *answer);
    // A failure is reported, and the refresh after it shows the record as the service holds it.
    const int result = mService.replaceItem(record, index);
    if (result != 0)
        MVRunAlertPanel(localized("Kevrolin"), saveFailureMessage(localized("The record"), result, mService),
                        localized("OK"));
    afterRecordChange();
}

// ---- Event log and selection ----

void MVController::eventLogger() {
    MVEventLoggerWindowController::sharedEventLoggerWindowController().displayEventLogger();
}

void MVController::selectAll() {
    // Works on the table of the list view; commandAllowed decides beforehand whether the command
    // applies at the moment.
    if (commandAllowed(MenuCommand::SelectAll))
        mUi->mListViewTypesTable->selectAll();
}

} // namespace kv
