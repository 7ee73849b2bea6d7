/*
 * Runs a modal list editor in which categories and users are renamed in the table and types are
 * edited in a separate settings panel. An in-place edit travels from the item delegate through a
 * zero-delay timer to the list logic, which calls the service; the table is then rebuilt from what
 * the service returns. mRows mirrors the table row by row, so a row number is valid for both after
 * reloadTable. mEditingRow marks a row opened for editing by the code, whose text is shown without
 * its count, and mReloading keeps selection signals raised by a rebuild from starting another one.
 */
#include "panels/records/MVCategoryEditWindowController.h"

#include "panels/records/MVDetailsWindowController.h"
#include "panels/PanelAlert.h"
#include "platform/DictionaryKeys.h"
#include "platform/Localization.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "service/SaveErrorText.h"
#include "service/ServiceInterfaces.h"
#include "ui_CategoryEditWindowController.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTimer>

namespace kv {

namespace {

QString typeExistsMessage(const QString& name) {
    return localized("A type named \"%1\" exists already.").arg(name);
}

} // namespace

namespace {

// Holds the bare name beside the displayed text, which may read "Work (3)".
constexpr int kNameRole = Qt::UserRole;

// Edits the bare name (the row shows its count beside it) and hands the text
// to the window rather than to the item.
class NameDelegate : public QStyledItemDelegate {
public:
    NameDelegate(std::function<void(int, const QString&)> committed, QObject* parent)
        : QStyledItemDelegate(parent), mCommitted(std::move(committed)) {}
    // Fills the editor from kNameRole; the default would take the item's own text, count included.
    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        if (auto* line = qobject_cast<QLineEdit*>(editor)) {
            line->setText(index.data(kNameRole).toString());
            line->selectAll();
        }
    }
    // Leaves the model untouched, so a refused rename needs no undoing in the item: it still shows
    // the old text. The window's callback decides what happens to the typed name.
    void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override {
        if (auto* line = qobject_cast<QLineEdit*>(editor))
            mCommitted(index.row(), line->text());
    }

private:
    std::function<void(int, const QString&)> mCommitted;
};

} // namespace

// ---- MVCategoryTableView ----

MVCategoryTableView::MVCategoryTableView(QWidget* parent) : QTableWidget(parent) {
    setColumnCount(1);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    horizontalHeader()->setStretchLastSection(true);
    verticalHeader()->hide();
    // A starting value for editable modes; displayCategoryEditWindow sets the triggers again to
    // suit the mode it chose.
    setEditTriggers(QAbstractItemView::DoubleClicked);
}

// Return opens the editor only when no edit is running, a row is current and mayEditRow is set and
// agrees. In that case the base class is not called and the event stays accepted, so Return does
// not travel on to the dialog and press its default button. Other keys keep their usual table
// behaviour.
void MVCategoryTableView::keyPressEvent(QKeyEvent* event) {
    const bool returnKey = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const int row = currentRow();
    if (returnKey && state() != QAbstractItemView::EditingState && row >= 0 && mayEditRow && mayEditRow(row)) {
        editItem(item(row, 0));
        return;
    }
    QTableWidget::keyPressEvent(event);
}

void MVCategoryTableView::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    // Return ends the edit here; it never moves on to edit the next row.
    if (hint == QAbstractItemDelegate::EditNextItem || hint == QAbstractItemDelegate::EditPreviousItem)
        hint = QAbstractItemDelegate::NoHint;
    // The base class closes the editor first; then focus returns to the table and the signal goes
    // out. This happens for a cancelled edit as well as a committed one, so a listener cannot take
    // editingEnded to mean that a name was entered.
    QTableWidget::closeEditor(editor, hint);
    setFocus();
    emit editingEnded();
}

// ---- MVCategoryEditWindowController ----

MVCategoryEditWindowController::MVCategoryEditWindowController(KevrolinDataBaseWrapper& service,
                                                               MVDetailsWindowController& fieldSettings,
                                                               EventLogSink* log, AlertFunction alertFunction,
                                                               QWidget* parent)
    : QDialog(parent), mService(service), mFieldSettings(fieldSettings), mLog(log), mAlert(std::move(alertFunction)),
      mUi(std::make_unique<Ui::CategoryEditWindowController>()), mLogic(service) {
    mUi->setupUi(this);
    setWindowModality(Qt::ApplicationModal);
    MVCategoryTableView* table = mUi->mCategoryTableView;
    // The table is the delegate's parent and so deletes it; setItemDelegate does not take
    // ownership. The timer below uses the window as its context, so a pending rename is dropped if
    // the window is destroyed first.
    table->setItemDelegate(new NameDelegate([this](int row, const QString& text) {
        // Applied once the editor has closed, so a reload does not pull the editor away.
        QTimer::singleShot(0, this, [this, row, text] {
            // The row was recorded before the timer ran, and the list may have been reloaded
            // since, so the range is checked again.
            if (row < 0 || row >= mRows.size())
                return;
            if (mLogic.mode() == ListEditorLogic::Mode::Users) {
                // Copied, because a reload replaces mRows.
                const QString old = mRows.at(row).name;
                switch (mLogic.renameUser(old, text)) {
                case ListEditorLogic::UserRename::Unchanged: return;
                // An empty or invalid address reopens the editor on the same row after the alert.
                // It starts again from the stored name, not from the rejected text.
                case ListEditorLogic::UserRename::Empty:
                    alert(QStringLiteral("Please enter your e-mail ID."), QStringLiteral("OK"), QString(),
                          QStringLiteral("Missing: Email ID"));
                    editRowAgain(row);
                    return;
                case ListEditorLogic::UserRename::Invalid:
                    alert(QStringLiteral("Please enter valid e-mail ID."), QStringLiteral("OK"), QString(),
                          QStringLiteral("Error: Email ID"));
                    editRowAgain(row);
                    return;
                // No reload is needed here: the delegate did not change the item, so the row still
                // shows the old name.
                case ListEditorLogic::UserRename::Exists:
                    alert(localized("User name already exists"), localized("OK"));
                    return;
                case ListEditorLogic::UserRename::BadName:
                    alert(localized("Invalid user name"), localized("OK"));
                    return;
                case ListEditorLogic::UserRename::Failed:
                    alert(localized("The user could not be renamed."), localized("OK"));
                    reloadTable();
                    return;
                case ListEditorLogic::UserRename::Renamed:
                    // Finds the user by the new name, as the reloaded list may place it on another
                    // row.
                    selectRowNamed(text, false);
                    return;
                }
                return;
            }
            // Types are changed through the settings panel, so text from an in-place edit is not
            // applied to them.
            if (mLogic.mode() != ListEditorLogic::Mode::Categories)
                return;
            const ListEditorLogic::Row old = mRows.at(row);
            // Trimmed in the same way as in renameCategory, so that the comparison below uses the
            // name that was sent to the service.
            const QString name = text.trimmed();
            const int result = mLogic.renameCategory(old, text);
            // Cleared before the table is rebuilt, so the row gets its count back.
            mEditingRow = -1;
            // kSuccess alone does not prove a rename, since empty or unchanged text returns it
            // too. Typing blanks over "Work" gives an empty name, so nothing is logged and control
            // falls through to the plain reload.
            if (result == KevrolinDataBaseWrapper::kSuccess && !name.isEmpty() && name != old.name) {
                logEvent(QStringLiteral("Edit Category"), name);
                selectRowNamed(name, false);
                return;
            }
            if (result == KevrolinDataBaseWrapper::kNameExists)
                alert(localized("A category named \"%1\" exists already.").arg(name), localized("OK"));
            else if (result != KevrolinDataBaseWrapper::kSuccess)
                alert(saveFailureMessage(localized("The category"), result, mService), localized("OK"));
            reloadTable();
        });
    }, table));
    // Lets Return open an editor for categories and users but not for types; the edit triggers set
    // in displayCategoryEditWindow do the same for the mouse.
    table->mayEditRow = [this](int) { return mLogic.mode() != ListEditorLogic::Mode::Types; };
    // Moving to another row ends the special display of the row being edited. mEditingRow is
    // cleared before the reload, so the rebuilt row shows its count again.
    connect(table, &QTableWidget::itemSelectionChanged, this, [this] {
        if (!mReloading && mEditingRow >= 0) {
            mEditingRow = -1;
            reloadTable();
        }
    });
    // Covers an edit begun by selectRowNamed that ends without a selection change, such as a
    // cancelled one. The signal is sent from inside closeEditor, so the rebuild waits for the
    // event loop. After an ordinary double-click edit mEditingRow is -1 and nothing happens here.
    connect(table, &MVCategoryTableView::editingEnded, this, [this] {
        if (mEditingRow >= 0) {
            mEditingRow = -1;
            QTimer::singleShot(0, this, [this] { reloadTable(); });
        }
    });
    connect(table, &QTableWidget::cellDoubleClicked, this, [this](int, int) {
        if (mLogic.mode() == ListEditorLogic::Mode::Types)
            editTypeDoubleAction();
    });
    connect(mUi->mAddButton, &QPushButton::clicked, this, [this] { addNewEntry(); });
    connect(mUi->mDeleteButton, &QPushButton::clicked, this, [this] { deleteSelectedEntry(); });
    connect(mUi->mEditButton, &QPushButton::clicked, this, [this] { editTypeDoubleAction(); });
    connect(mUi->mDoneButton, &QPushButton::clicked, this, [this] { doneEditing(); });
}

// Defined here, where the Ui class is complete, because the unique_ptr in the header sees just a
// forward declaration and could not delete it there.
MVCategoryEditWindowController::~MVCategoryEditWindowController() = default;

MVCategoryTableView* MVCategoryEditWindowController::table() const { return mUi->mCategoryTableView; }

// Shows a message through the supplied function if there is one, else through the panel alert.
// Null arguments, which the defaults are, select the standard title and button; an empty but
// non-null string is passed on as it is. Callers that ask a question read 1 as the default button
// and 0 as the alternate.
int MVCategoryEditWindowController::alert(const QString& message, const QString& defaultButton,
                                          const QString& alternate, const QString& title) const {
    const QString t = title.isNull() ? localized("Kevrolin") : title;
    const QString def = defaultButton.isNull() ? localized("OK") : defaultButton;
    if (mAlert)
        return mAlert(t, message, def, alternate, QString());
    return runPanelAlert(const_cast<MVCategoryEditWindowController*>(this), t, message, def, alternate);
}

void MVCategoryEditWindowController::logEvent(const QString& event, const QString& description) {
    if (mLog)
        mLog->addLogEvent(event, description, QString(), QString());
}

void MVCategoryEditWindowController::displayCategoryEditWindow(const QString& senderTitle, int senderTag) {
    // If neither title nor tag names a mode, the earlier mode, header, title and edit triggers
    // stay together unchanged.
    if (mLogic.chooseMode(senderTitle, senderTag)) {
        const char* header = "Categories";
        const char* title = "Edit Categories";
        if (mLogic.mode() == ListEditorLogic::Mode::Types) {
            header = "Types";
            title = "Edit Types";
        } else if (mLogic.mode() == ListEditorLogic::Mode::Users) {
            header = "Users";
            title = "Edit Users";
        }
        table()->setHorizontalHeaderLabels({localized(header)});
        setWindowTitle(localized(title));
        // The Edit button serves types alone; the other modes are edited in the table.
        mUi->mEditButton->setVisible(mLogic.mode() == ListEditorLogic::Mode::Types);
        table()->setEditTriggers(mLogic.mode() == ListEditorLogic::Mode::Types
                                     ? QAbstractItemView::NoEditTriggers
                                     : QAbstractItemView::DoubleClicked);
    }
    mEditingRow = -1;
    reloadTable();
    // Needed after the reload, which restores the row number selected when the window was last
    // used.
    table()->clearSelection();
    // exec() blocks until the window ends. Done and the close control both give Accepted and so
    // lead to one more reload; a rejected dialog skips it.
    if (exec() == QDialog::Accepted)
        reloadTable();
}

// Rebuilds the table from the service and keeps the selection by row number, not by name. A caller
// that wants to follow an entry to a new position uses selectRowNamed instead.
void MVCategoryEditWindowController::reloadTable() {
    // Changing rows and selecting again can emit itemSelectionChanged; without this flag the
    // handler would clear mEditingRow and call reloadTable from within itself.
    mReloading = true;
    // Read before the rows change, since the selection may be lost with them.
    const int selected = selectedRow();
    mRows = mLogic.rows();
    MVCategoryTableView* t = table();
    t->setRowCount(int(mRows.size()));
    for (int r = 0; r < mRows.size(); ++r) {
        auto* item = new QTableWidgetItem(ListEditorLogic::rowText(mRows.at(r), r == mEditingRow));
        item->setData(kNameRole, mRows.at(r).name);
        Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        // Without the editable flag Qt opens no editor for a type's item.
        if (mLogic.mode() != ListEditorLogic::Mode::Types)
            flags |= Qt::ItemIsEditable;
        item->setFlags(flags);
        // The table takes ownership of the new item and deletes the one it replaces.
        t->setItem(r, 0, item);
    }
    // The list may have become shorter, in which case the old row number no longer exists and
    // nothing is selected.
    if (selected >= 0 && selected < mRows.size())
        t->selectRow(selected);
    mReloading = false;
}

// Selection is limited to one row and the table has one column, so the first selected item
// identifies the row; -1 means none.
int MVCategoryEditWindowController::selectedRow() const {
    const QList<QTableWidgetItem*> items = table()->selectedItems();
    return items.isEmpty() ? -1 : items.first()->row();
}

// Reloads, then selects the first row whose name matches exactly, including case. If none matches,
// the table is left with no selection.
void MVCategoryEditWindowController::selectRowNamed(const QString& name, bool startEditing) {
    // Cleared first so that reloadTable does not restore the old row number.
    table()->clearSelection();
    reloadTable();
    for (int r = 0; r < mRows.size(); ++r) {
        if (mRows.at(r).name != name)
            continue;
        table()->selectRow(r);
        table()->scrollToItem(table()->item(r, 0));
        if (startEditing) {
            // Set after selectRow, because the selection change would otherwise make the handler
            // reset it to -1 and rebuild the table. The reload above ran before this was set, so
            // the next line removes any count from the text by hand.
            mEditingRow = r;
            table()->item(r, 0)->setText(name);
            table()->editItem(table()->item(r, 0));
        }
        return;
    }
}

void MVCategoryEditWindowController::editRowAgain(int row) {
    // Checked against the table, because the row number comes from before an alert whose event
    // loop may have let the list change.
    if (row < 0 || row >= table()->rowCount())
        return;
    table()->selectRow(row);
    table()->editItem(table()->item(row, 0));
}

void MVCategoryEditWindowController::addNewEntry() {
    switch (mLogic.mode()) {
    case ListEditorLogic::Mode::Categories: {
        table()->clearSelection();
        int result = 0;
        // The category is stored in the service before its editor opens. Typing a name is then an
        // ordinary rename, and cancelling the edit leaves the category under its generated name.
        const QString name = mLogic.addNewCategory(&result);
        if (name.isEmpty()) {
            alert(result != KevrolinDataBaseWrapper::kSuccess
                      ? saveFailureMessage(localized("The category"), result, mService)
                      : localized("Could not add item."));
            reloadTable();
            return;
        }
        logEvent(QStringLiteral("Add Category"), name);
        selectRowNamed(name, true);
        return;
    }
    case ListEditorLogic::Mode::Types: {
        // Both flags are set before each panel run in this class, so adding and editing a type
        // start from the same setup.
        mFieldSettings.setCustomizing(false);
        mFieldSettings.setShouldHideControls(false);
        // Passing no type asks for a new one; an empty answer ends the action with nothing added.
        const std::optional<QVariantMap> type = mFieldSettings.runCustomSettingsPanelForWindow(this, std::nullopt);
        if (!type)
            return;
        if (const int code = mService.addType(*type); code != KevrolinDataBaseWrapper::kSuccess) {
            alert(code == KevrolinDataBaseWrapper::kNameExists
                      ? typeExistsMessage(type->value(keys::kName).toString())
                      : saveFailureMessage(localized("The type"), code, mService));
            reloadTable();
            return;
        }
        logEvent(QStringLiteral("Add Type"), type->value(keys::kName).toString());
        // Selects the new type without opening an editor, as its properties were already entered
        // in the panel.
        selectRowNamed(type->value(keys::kName).toString(), false);
        return;
    }
    case ListEditorLogic::Mode::Users: {
        table()->clearSelection();
        const QString name = mLogic.addNewUser();
        if (name.isEmpty()) {
            alert(localized("Could not add item."));
            return;
        }
        // As with a category, the user already exists under the generated name, and the editor
        // opened here renames it.
        selectRowNamed(name, true);
        return;
    }
    }
}

// Serves both the Edit button and a double click. It does nothing in the other modes or without a
// selected row.
void MVCategoryEditWindowController::editTypeDoubleAction() {
    const int row = selectedRow();
    if (mLogic.mode() != ListEditorLogic::Mode::Types || row < 0 || row >= mRows.size())
        return;
    // The UID is copied before the panel runs, so the later replaceType call does not depend on
    // mRows or the row number staying the same.
    const QString uid = mRows.at(row).uid;
    const QVariantMap type = mService.typeProperties(uid);
    mFieldSettings.setCustomizing(false);
    mFieldSettings.setShouldHideControls(false);
    mFieldSettings.setResetInfo(type);
    const std::optional<QVariantMap> answer = mFieldSettings.runCustomSettingsPanelForWindow(this, type);
    // A cancelled panel and an answer equal to the original both end here, without a write to the
    // service or a log entry.
    if (!answer || *answer == type)
        return;
    if (const int code = mService.replaceType(*answer, uid); code != KevrolinDataBaseWrapper::kSuccess) {
        alert(code == KevrolinDataBaseWrapper::kNameExists
                  ? typeExistsMessage(answer->value(keys::kName).toString())
                  : saveFailureMessage(localized("The type"), code, mService));
        reloadTable();
        return;
    }
    logEvent(QStringLiteral("Edit Type"), answer->value(keys::kName).toString());
    reloadTable();
}

void MVCategoryEditWindowController::deleteSelectedEntry() {
    const int row = selectedRow();
    if (row < 0 || row >= mRows.size())
        return;
    // A copy, since the name and UID are still needed after the confirmation and the table is
    // rebuilt further down.
    const ListEditorLogic::Row entry = mRows.at(row);
    switch (mLogic.mode()) {
    // The buttons are the other way round from the two cases below: NO is the default here, so YES
    // is the alternate and returns 0. For categories and types YES is the default and returns 1.
    // Changing the button order means changing the number tested.
    case ListEditorLogic::Mode::Users:
        // The user's data and backup folders go with him: ask first.
        if (alert(localized("Deleting the user \"%1\" removes the user's records, attachments and backups "
                            "from this computer.\n\nAre you sure you want to do this?")
                      .arg(entry.name),
                  localized("NO"), localized("YES")) != 0)
            return;
        break;
    case ListEditorLogic::Mode::Categories:
        if (alert(localized("Deleting a category will cause all entries with that category to be moved to the "
                            "Unfiled category.\n\nAre you sure you want to do this?"),
                  localized("YES"), localized("NO")) != 1)
            return;
        logEvent(QStringLiteral("Delete Category"), entry.name);
        break;
    case ListEditorLogic::Mode::Types:
        if (alert(localized("Deleting a type will cause all entries with that type to be moved to the Unfiled "
                            "type.\n\nAre you sure you want to do this?"),
                  localized("YES"), localized("NO")) != 1)
            return;
        logEvent(QStringLiteral("Delete Type"), entry.name);
        break;
    }
    // deleteRow picks the service call by mode, using the UID for categories and types and the
    // name for users.
    const int result = mLogic.deleteRow(entry);
    if (result != KevrolinDataBaseWrapper::kSuccess)
        alert(mLogic.mode() == ListEditorLogic::Mode::Users
                  ? localized("Could not delete item.")
                  : saveFailureMessage(localized("The record file"), result, mService));
    // Cleared before the reload so the old row is not restored; the row to select is worked out
    // below from the new row count.
    table()->clearSelection();
    reloadTable();
    // Works after a failed deletion too: with row 1 of 3 still present the count stays 3 and row 1
    // is selected again. An emptied list gives -1 and selects nothing.
    const int next = ListEditorLogic::rowAfterDeleting(row, table()->rowCount());
    if (next >= 0)
        table()->selectRow(next);
}

void MVCategoryEditWindowController::doneEditing() {
    QDialog::done(QDialog::Accepted);
}

// QDialog's own handler would reject the dialog, and displayCategoryEditWindow would then skip its
// final reload.
void MVCategoryEditWindowController::closeEvent(QCloseEvent* event) {
    // The close control ends the window as Done does.
    QDialog::done(QDialog::Accepted);
    event->accept();
}

} // namespace kv
