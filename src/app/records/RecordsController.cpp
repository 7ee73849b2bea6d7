// Record commands of the main window: add, edit, duplicate and delete
// records through the record editor, add a type, give one record its own
// field labels, the list editor, the event log and Select All.
#include "app/records/RecordsController.h"
#include "app/records/RecordCommands.h"

#include "app/records/AttachmentSupport.h"
#include "app/MVController.h"
#include "app/menus/MenusController.h"
#include "app/views/ViewsController.h"
#include "app/mail/PrintController.h"
#include "app/browser/BrowserController.h"

#include "app/MVRunAlertPanel.h"
#include "app/views/MVTableView.h"
#include "app/records/RecordEditorControl.h"
#include "app/views/RecordListModel.h"
#include "app/views/TreeViewModel.h"
#include "panels/records/MVCategoryEditWindowController.h"
#include "panels/records/MVDetailsWindowController.h"
#include "panels/records/MVEventLoggerWindowController.h"
#include "panels/lock/MVPasswordWindowController.h"
#include "panels/browser/WebLogin.h"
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
    // ShowItems takes a list of file URIs and a startup id, which stays empty here. The call
    // blocks the caller for up to 3000 ms; an error or a timeout gives a reply of another type,
    // and then the containing folder is opened instead.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
    if (reply.type() != QDBusMessage::ReplyMessage)
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

} // namespace

DoubleClickFilter::DoubleClickFilter(std::function<void(QPoint)> onDoubleClick, std::function<bool(QPoint)> takes)
    : mOnDoubleClick(std::move(onDoubleClick)), mTakes(std::move(takes)) {}

// Takes only left double clicks at positions that mTakes accepts; an empty mTakes accepts every
// position. Everything else runs on to the view unchanged.
bool DoubleClickFilter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonDblClick) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && (!mTakes || mTakes(mouse->position().toPoint()))) {
            // The position is copied because the event no longer exists when the timer fires. With
            // this filter as the timer's context, the call is dropped if the filter is destroyed
            // first.
            const QPoint position = mouse->position().toPoint();
            // After the event: the editor runs its own loop.
            QTimer::singleShot(0, this, [this, position] { mOnDoubleClick(position); });
            // Consuming the event keeps the view from acting on the same double click, for example
            // by starting its own edit or expanding a row.
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}


RecordsController::RecordsController(MVController& app) : mApp(app) {}

// Defined here, where RecordCommands is a complete type, because destroying an owned
// RecordCommands needs its full definition.
RecordsController::~RecordsController() = default;

// Needs setupRecordCommands() to have run, since that creates mRecordCommands. It must also come
// before the first use of detailsController(): the editor receives a copy of the services when it
// is made, and later changes here do not reach that copy.
void RecordsController::setEditorServices(const MVDetailsWindowController::Services& services) {
    mRecordCommands->services = services;
}

const MVDetailsWindowController::Services& RecordsController::editorServices() const {
    return mRecordCommands->services;
}

// Makes the record editor on the first call and returns the same one afterwards. Services that
// were set beforehand win; each of those handled below that is still empty gets a default that
// leads to the application's own parts.
MVDetailsWindowController& RecordsController::detailsController() {
    RecordCommands& c = *mRecordCommands;
    if (!c.editor) {
        // The defaults go into a copy, so editorServices() keeps returning exactly what was set,
        // with the gaps still empty.
        MVDetailsWindowController::Services s = c.services;
        if (!s.log)
            s.log = mApp.eventLog();
        if (!s.alert)
            s.alert = [](const QString& title, const QString& message, const QString& def, const QString& alt,
                         const QString& other) { return MVRunAlertPanel(title, message, def, alt, other); };
        if (!s.generatePassword)
            s.generatePassword = [this](QWidget* sender) {
                return MVPasswordWindowController::sharedPasswordController(mApp.service())
                    .displayPasswordGenerationPanel(sender);
            };
        if (!s.chooseAttachment)
            s.chooseAttachment = [this](QWidget*) { return chooseFileToAttach(); };
        if (!s.sendWebLogin)
            s.sendWebLogin = [this](const QString& reference, bool autoSubmit) {
                return mApp.browser().sendWebLogin(reference, autoSubmit);
            };
        if (!s.revealFile)
            s.revealFile = revealInFileManager;
        if (!s.quitApplication)
            s.quitApplication = [this] {
                // After the editor's loop has ended: the ordinary quit, which saves everything.
                QTimer::singleShot(0, mApp.mainWindow(), [this] { mApp.mainWindow()->close(); });
            };
        if (!s.shortDateFormat)
            s.shortDateFormat = [this] {
                return mApp.defaults().valueForKey(QStringLiteral("NSShortDateFormatString")).toString();
            };
        if (!s.printCard)
            s.printCard = [this](MVDetailsView& card, QWidget* parent) { mApp.printing().printCard(card, parent); };
        // Like the date format above, the masked state is asked for at each call and not fixed
        // here, so the long-lived editor follows later changes.
        if (!s.printMasked)
            s.printMasked = [this] { return mApp.listLogic().masked(); };
        if (!s.fieldsMasked)
            s.fieldsMasked = [this] { return mApp.listLogic().masked(); };
        c.editor = std::make_unique<MVDetailsWindowController>(mApp.service(), s);
    }
    return *c.editor;
}

// Made on first use like the record editor, which it is given and which this call therefore
// creates too if needed. In RecordCommands listEditor is declared after editor, so it is destroyed
// first; keep that order.
MVCategoryEditWindowController& RecordsController::categoryEditController() {
    RecordCommands& c = *mRecordCommands;
    if (!c.listEditor) {
        // The alert has to be defaulted again here, because detailsController() fills in its
        // defaults only on its own copy.
        auto alert = c.services.alert;
        if (!alert)
            alert = [](const QString& title, const QString& message, const QString& def, const QString& alt,
                       const QString& other) { return MVRunAlertPanel(title, message, def, alt, other); };
        c.listEditor = std::make_unique<MVCategoryEditWindowController>(mApp.service(), detailsController(),
                                                                        mApp.eventLog(), alert);
    }
    return *c.listEditor;
}

// Must run before anything else that touches mRecordCommands. It creates the command state, fills
// the Item menu, and connects the add buttons and the double clicks of the three record views.
void RecordsController::setupRecordCommands() {
    mRecordCommands = std::make_unique<RecordCommands>();
    RecordCommands& c = *mRecordCommands;
    // The editor is made when first needed, but auto-lock must see it from the start.
    c.editorControl = std::make_unique<DetailsEditorControl>([this] { return mRecordCommands->editor.get(); },
                                                             [this]() -> MVDetailsWindowController& {
                                                                 return detailsController();
                                                             });
    // An editor control that was put in place earlier is kept; ours only fills the gap.
    if (!mRecordEditor)
        mRecordEditor = c.editorControl.get();

    // One Item menu: the attachment command may have made it already; the
    // record commands go first.
    QMenu* item = mApp.mainWindow()->menuBar()->findChild<QMenu*>(QStringLiteral("mItemMenu"));
    if (!item) {
        item = mApp.mainWindow()->menuBar()->addMenu(localized("Item"));
        item->setObjectName(QStringLiteral("mItemMenu"));
    }
    // Every new entry is inserted in front of this action, so the entries keep the order in which
    // they are added here. If the menu already holds an action A, the result is Add Record to Web
    // Login, a separator, then A. With an empty menu the pointer is null and insertAction()
    // appends.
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
    c.webLogin = add("Web Login", 305, "kWebLoginMenuItem", [this] { mApp.browser().webLogin(); });

    // The closing separator is wanted only when older entries follow it.
    if (firstExisting)
        item->insertSeparator(firstExisting);

    connect(mApp.ui().mRecordAddButton, &QToolButton::clicked, this, [this] { addItemsToDetail(); });
    connect(mApp.ui().mTypeAddButton, &QToolButton::clicked, this, [this] { addTypes(); });
    // A double click on a record row edits it. Read from the viewport's own
    // events: the table's signal needs the press and the double click to land
    // on one index, which a refresh of the selection in between can spoil.
    // The column view's records table and the tree's record rows likewise; a
    // type row of the tree keeps its own double click (expand or collapse).
    const auto onRecordRows = [this](QAbstractItemView* view, std::function<bool(const QModelIndex&)> isRecord) {
        // The filter becomes a child of the view, so the raw view pointer captured in both lambdas
        // cannot outlive the view.
        auto* filter = new DoubleClickFilter(
            [this, view](QPoint position) {
                // The call arrives after the event has been handled, and the rows may have changed
                // by then, so the position is tested again.
                if (view->indexAt(position).isValid())
                    editItemDoubleAction(true);
            },
            [view, isRecord](QPoint position) { return isRecord(view->indexAt(position)); });
        filter->setParent(view);
        // An item view receives its mouse events on the viewport, and indexAt() expects viewport
        // coordinates, so the event position can be used as it is.
        view->viewport()->installEventFilter(filter);
    };
    const auto anyRow = [](const QModelIndex& index) { return index.isValid(); };
    onRecordRows(mApp.ui().mListViewTypesTable, anyRow);
    onRecordRows(mApp.ui().mColumnViewDescriptionTable, anyRow);
    onRecordRows(mApp.ui().mTreeViewOutlineView, [](const QModelIndex& index) { return TreeViewModel::isRecord(index); });

    // Ties each action to the command it stands for. The command methods test the same MenuCommand
    // values through commandAllowed(), so a new action needs its value here and in its method. The
    // three list editors share EditLists.
    MenusController::setMenuCommand(c.add, MenuCommand::AddRecord);
    MenusController::setMenuCommand(c.edit, MenuCommand::EditItem);
    MenusController::setMenuCommand(c.duplicate, MenuCommand::DuplicateItem);
    MenusController::setMenuCommand(c.remove, MenuCommand::DeleteSelected);
    MenusController::setMenuCommand(c.addType, MenuCommand::AddType);
    MenusController::setMenuCommand(c.customize, MenuCommand::DisplayFieldCustomizePanel);
    for (QAction* a : {c.editCategories, c.editTypes, c.editUsers})
        MenusController::setMenuCommand(a, MenuCommand::EditLists);
    MenusController::setMenuCommand(c.eventLog, MenuCommand::EventLog);
    MenusController::setMenuCommand(c.selectAll, MenuCommand::SelectAll);
    MenusController::setMenuCommand(c.webLogin, MenuCommand::WebLogin);
}

// Called after a command whether or not it stored something, so that the tables and the enabled
// state of the controls match the service again.
void RecordsController::afterRecordChange() {
    mApp.views().updateTables();
    mApp.validateUIControls();
}

void RecordsController::logRecordEvent(const QString& event, const QString& description) {
    if (mApp.eventLog())
        mApp.eventLog()->addLogEvent(event, description, QString(), QString());
}

// ---- Add ----

void RecordsController::addRecordWithEditor(const QVariantMap& start) {
    // The shared way of adding: the editor runs modally and the callback stores the record while
    // it is still open. A result therefore means the record is already in the service, and what
    // follows only logs, refreshes and selects.
    int operation = MVDetailsWindowController::kOperationNew;
    // Has to be read before the editor runs, since the count before the addition is also the index
    // of the added record.
    const int before = static_cast<int>(mApp.service().mItems().size());
    // Stored before the editor closes: a refused store keeps the editor open with the user's text.
    const auto result = detailsController().orderFrontDetailsWindowWithInfo(
        start, &operation, [this](const QVariantMap& item, int) { return mApp.service().addNewItem(item); });
    if (result)
        logRecordEvent(QStringLiteral("Add Record"), result->value(keys::kField1).toString());
    // The tables are updated before the selection, so that the new record has its row when it is
    // selected. This also runs after a cancel.
    afterRecordChange();
    if (result) {
        selectNewRecordAfter(before);
        showSavedStatus(*result);
    }
}

void RecordsController::showSavedStatus(const QVariantMap& item) {
    const QString name = item.value(keys::kField1).toString();
    mApp.showStatus(name.isEmpty() ? localized("Record saved") : localized("\"%1\" saved").arg(name));
}

void RecordsController::selectNewRecordAfter(int countBefore) {
    // A new record is added at the end of the list.
    if (static_cast<int>(mApp.service().mItems().size()) > countBefore)
        selectAddedRecord(countBefore);
}

void RecordsController::addItemsToDetail() {
    // Checked here as well as in the menu, because the add button calls this method directly.
    if (!mApp.menus().commandAllowed(MenuCommand::AddRecord))
        return;
    QVariantMap item = mApp.listLogic().newRecordTemplate();
    // A template without a type falls back to the Web Logins type. UID and name are set together,
    // so the record does not show one type and refer to another.
    if (item.value(keys::kTypeUID).toString().isEmpty()) {
        item.insert(QString(keys::kTypeUID), QString::fromLatin1(KevrolinDataBaseWrapper::kWebLoginsUID));
        item.insert(QString(keys::kType),
                    mApp.service().typeNameWithUID(QString::fromLatin1(KevrolinDataBaseWrapper::kWebLoginsUID)));
    }
    addRecordWithEditor(item);
}

// ---- Edit ----

void RecordsController::editItemDoubleAction(bool fromTable) {
    // fromTable tells a double click from the menu command. Both act on the selected record and
    // not on the clicked position.
    if (!mApp.menus().commandAllowed(MenuCommand::EditItem))
        return;
    int index = -1;
    if (!mApp.listLogic().itemPropertiesForTableViewSelectedRow(&index)) {
        // A double click on a row that is no single record (a type row) does nothing.
        if (!fromTable)
            afterRecordChange();
        return;
    }
    editRecordAtIndex(index);
}

void RecordsController::editRecordAtIndex(int index) {
    QVariantMap item;
    // The index must belong to a readable record and the application must be unlocked; otherwise
    // nothing happens and no message is shown.
    if (mApp.isLocked() || index < 0 || mApp.service().propertiesofItem(index, &item) != 0)
        return;
    // operation goes in as edit and comes back as what the user did. Together with the result it
    // separates four endings: saved in place, saved as a copy, Delete, and Cancel.
    int operation = MVDetailsWindowController::kOperationEdit;
    const int before = static_cast<int>(mApp.service().mItems().size());
    const auto result = detailsController().orderFrontDetailsWindowWithInfo(
        item, &operation, [this, index](const QVariantMap& edited, int op) {
            // Saving as a copy appends a new record and leaves the one at index untouched; every
            // other save overwrites that record. The returned code tells the editor whether it may
            // close.
            if (op == MVDetailsWindowController::kOperationSavedAsCopy)
                return mApp.service().addNewItem(edited);
            QVariantMap stored = edited;
            return mApp.service().replaceItem(stored, index);
        });
    // Delete and Cancel both return no result. Cancel leaves operation at its edit value, so only
    // Delete gets into this branch.
    if (!result && operation == MVDetailsWindowController::kOperationDeleted) {
        // The editor's Delete: the delete command's question, for this record.
        if (MVRunAlertPanel(localized("Kevrolin"),
                            localized("Are you realy sure you want to delete the selected item(s)?"),
                            localized("No"), QString(), localized("Yes")) == -1) {
            const int removed = mApp.service().removeItemAtIndex(index);
            if (removed != 0)
                MVRunAlertPanel(localized("Kevrolin"),
                                saveFailureMessage(localized("The record file"), removed, mApp.service()),
                                localized("OK"));
        }
        afterRecordChange();
        return;
    }
    if (result)
        reportAttachmentFilesLeft(); // one the editor took off
    // Only a copy is logged here and takes the selection; a record edited in place keeps its
    // index.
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

void RecordsController::duplicateItem() {
    if (!mApp.menus().commandAllowed(MenuCommand::DuplicateItem))
        return;
    // Without a single selected record there is nothing to duplicate, and the command ends
    // silently.
    const auto source = mApp.listLogic().itemPropertiesForTableViewSelectedRow();
    if (!source)
        return;
    QVariantMap copy = *source;
    // A record named Mail is offered as "Mail Copy". The two-argument arg() fills both places in
    // one pass, so a name that itself contains %2 is kept as typed.
    copy.insert(QString(keys::kField1), QStringLiteral("%1 %2").arg(source->value(keys::kField1).toString(),
                                                                    localized("Copy")));
    int operation = MVDetailsWindowController::kOperationDuplicate;
    const int before = static_cast<int>(mApp.service().mItems().size());
    // The duplicate reaches the service only when the user saves it; a cancel leaves the list as
    // it was.
    const auto result = detailsController().orderFrontDetailsWindowWithInfo(
        copy, &operation, [this](const QVariantMap& item, int) { return mApp.service().addNewItem(item); });
    if (result)
        logRecordEvent(QStringLiteral("Duplicate Record"), result->value(keys::kField1).toString());
    afterRecordChange();
    if (result) {
        selectNewRecordAfter(before);
        showSavedStatus(*result);
    }
}

// ---- Delete ----

void RecordsController::deleteSelected() {
    if (!mApp.menus().commandAllowed(MenuCommand::DeleteSelected))
        return;
    // The list view's selected rows, or the one record of the column and tree views.
    QList<int> indexes = mApp.menus().selectedRecordIndexes();
    if (indexes.isEmpty())
        return;
    // The answer -1 stands for the third button, here Yes. No is passed as the default button, and
    // any answer other than Yes keeps the records.
    if (MVRunAlertPanel(localized("Kevrolin"), localized("Are you realy sure you want to delete the selected item(s)?"),
                        localized("No"), QString(), localized("Yes")) != -1) {
        afterRecordChange();
        return;
    }
    std::sort(indexes.begin(), indexes.end());
    // These are rows of the list view, whereas indexes holds positions in the record list. They
    // are read before the removal, because the selection is cleared afterwards. In the other views
    // the list stays empty and firstRow becomes 0.
    const QList<int> rows = mApp.listLogic().mode() == DisplayMode::List ? mApp.listLogic().selectedRows() : QList<int>{};
    const int firstRow = rows.isEmpty() ? 0 : *std::min_element(rows.begin(), rows.end());
    const int result = mApp.service().removeItemsAtIndexes(indexes);
    if (result != 0)
        MVRunAlertPanel(localized("Kevrolin"),
                        saveFailureMessage(localized("The record file"), result, mApp.service()), localized("OK"));
    else
        reportAttachmentFilesLeft();
    // The deleted records take their selection with them; the rebuild must
    // not carry it over to the records that now stand at their places.
    mApp.ui().mListViewTypesTable->clearSelection();
    // The selection is held twice, in the table widget and in the list logic, and both must be
    // emptied before the rebuild.
    mApp.listLogic().setSelectedRows({});
    afterRecordChange();
    // The selection moves to the row above the first deleted one.
    if (firstRow > 0 && firstRow - 1 < mApp.listModel().rowCount())
        mApp.ui().mListViewTypesTable->selectRow(firstRow - 1);
    // Needed again, because the selection may have changed since afterRecordChange() set the
    // controls.
    mApp.validateUIControls();
}

// ---- Types and field labels ----

void RecordsController::addTypes() {
    if (!mApp.menus().commandAllowed(MenuCommand::AddType))
        return;
    MVDetailsWindowController& editor = detailsController();
    // The editor is shared with displayFieldCustomizePanel(), which leaves its controls hidden, so
    // both switches are set explicitly before each use.
    editor.setShouldHideControls(false);
    editor.setCustomizing(false);
    const auto type = editor.runCustomSettingsPanelForWindow(nullptr, std::nullopt);
    if (!type)
        return;
    const int result = mApp.service().addType(*type);
    // A name that is already taken ends the command without a refresh; every other failure goes on
    // to the reload below.
    if (result == KevrolinDataBaseWrapper::kNameExists) {
        MVRunAlertPanel(localized("Kevrolin"), localized("Could not replace item."), localized("OK"));
        return;
    }
    if (result != 0)
        MVRunAlertPanel(localized("Kevrolin"), saveFailureMessage(localized("The type"), result, mApp.service()),
                        localized("OK"));
    // Also after a failure: the lists were read again as the file holds them.
    mApp.views().initTypesUIControl();
    afterRecordChange();
}

void RecordsController::editTypes() {
    categoryEditController().displayCategoryEditWindow(localized("Edit Types"), 101);
    afterListEditor();
}

void RecordsController::displayEditCategoryPanel() {
    categoryEditController().displayCategoryEditWindow(localized("Edit Categories"), 0);
}

void RecordsController::displayEditTypesPanel() {
    categoryEditController().displayCategoryEditWindow(localized("Edit Types"), 0);
}

void RecordsController::afterListEditor() {
    // The selection is remembered by UID and not by row, because the list editor may have added,
    // removed or moved entries. It is read before both lists are refilled and put back before the
    // tables are updated from it.
    const QString categoryUID = mApp.listLogic().selectedCategoryUID();
    const QString typeUID = mApp.listLogic().selectedTypeUID();
    mApp.views().initCategoryUIControl();
    mApp.views().initTypesUIControl();
    mApp.listLogic().selectCategoryUID(categoryUID);
    mApp.listLogic().selectTypeUID(typeUID);
    afterRecordChange();
    // Comes last, since the columns depend on the item that is selected after the refresh.
    mApp.views().updateTableColumnsWithSelectedItem();
}

void RecordsController::displayFieldCustomizePanel() {
    if (!mApp.menus().commandAllowed(MenuCommand::DisplayFieldCustomizePanel))
        return;
    int index = -1;
    const auto item = mApp.listLogic().itemPropertiesForTableViewSelectedRow(&index);
    if (!item)
        return;
    // The type's labels serve three purposes: the reset target of the panel, its starting values
    // when the record has no labels of its own, and the yardstick for whether the answer needs
    // storing.
    const QVariantMap type = mApp.service().typeProperties(item->value(keys::kTypeUID).toString());
    MVDetailsWindowController& editor = detailsController();
    editor.setCustomizing(true);
    editor.setShouldHideControls(true);
    editor.setResetInfo(type);
    const QVariantMap start =
        item->contains(keys::kCustomFields) ? item->value(keys::kCustomFields).toMap() : type;
    const auto answer = editor.runCustomSettingsPanelForWindow(mApp.mainWindow(), start);
    // Switched off before any return, because the same editor is used for ordinary records
    // afterwards.
    editor.setCustomizing(false);
    if (!answer || *answer == start)
        return;
    // The answer can differ from the start as a map and still have the same labels, so the plain
    // comparison above is not enough.
    if (!item->contains(keys::kCustomFields) && editor::sameFieldLabels(*answer, type))
        return; // still the type's labels: nothing to store
    QVariantMap record;
    // The record is read again because item dates from before the panel was shown; only its field
    // labels are changed in the fresh copy.
    if (mApp.service().propertiesofItem(index, &record) != 0)
        return;
    // Labels equal to the type's are removed and not stored as a copy, so the record goes back to
    // showing the type's field names.
    if (editor::sameFieldLabels(*answer, type))
        record.remove(keys::kCustomFields); // the type's own labels
    else
        record.insert(QString(keys::kCustomFields), *answer);
    const int result = mApp.service().replaceItem(record, index);
    if (result != 0)
        MVRunAlertPanel(localized("Kevrolin"), saveFailureMessage(localized("The record"), result, mApp.service()),
                        localized("OK"));
    afterRecordChange();
}

// ---- Event log and selection ----

void RecordsController::eventLogger() {
    MVEventLoggerWindowController::sharedEventLoggerWindowController().displayEventLogger();
}

void RecordsController::selectAll() {
    // Selects the rows of the list view's table, and only while the command is allowed.
    if (mApp.menus().commandAllowed(MenuCommand::SelectAll))
        mApp.ui().mListViewTypesTable->selectAll();
}

} // namespace kv
