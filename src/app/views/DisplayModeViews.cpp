/*
 * Connects the column and tree widgets to their logic and models, and keeps the widgets'
 * selections and the logic's chosen rows in step. A selection made by the user runs a handler that
 * stores the row, reloads what depends on it, and then calls back to show or reset the card and to
 * validate. Reloads and selections made by code set mRestoring, which makes those handlers return
 * at once. The same object filters drag and key events and prepares the context menu for the
 * record under the mouse.
 */
#include "app/views/DisplayModeViews.h"

#include "app/views/ImageAndTextCell.h"
#include "app/views/MVTableView.h"
#include "app/records/RecordDrag.h"
#include "platform/DictionaryKeys.h"

#include <QAction>
#include <QDragMoveEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QScopedValueRollback>
#include <QSignalBlocker>
#include <QSet>
#include <QTableView>
#include <QTimer>
#include <QToolTip>
#include <QTreeView>

namespace kv {

namespace {

// Setting the model gives the table a new selection model, so the selection signals have to be
// connected after this call. The table does not own the cell, which lets several views share one.
void setUpTable(QTableView* table, QAbstractItemModel* model, ImageAndTextCell* cell) {
    table->setModel(model);
    table->setItemDelegate(cell);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setShowGrid(false);
    table->setAlternatingRowColors(false);
    table->setWordWrap(false);
    table->horizontalHeader()->setStretchLastSection(true);
    table->horizontalHeader()->hide();
    table->verticalHeader()->hide();
    table->verticalHeader()->setDefaultSectionSize(24);
}

// Gives -1 for no selection and also for several rows, so callers treat both as nothing chosen.
int selectedRowOf(const QAbstractItemView* view) {
    const QModelIndexList rows = view->selectionModel()->selectedRows();
    return rows.size() == 1 ? rows.first().row() : -1;
}

} // namespace

DisplayModeViews::DisplayModeViews(RecordListLogic& filters, const RecordListService& lists,
                                   std::unique_ptr<DisplayModeSource> source, Widgets widgets,
                                   Callbacks callbacks, QObject* parent)
    : QObject(parent), mFilters(filters), mLists(lists), mSource(std::move(source)), mWidgets(widgets),
      mCallbacks(std::move(callbacks)) {
    // The models keep a reference to this logic object, so it has to exist before they are made.
    mColumn = std::make_unique<ColumnViewLogic>(mFilters, mLists, *mSource);
    mTypesModel = new ColumnTypesModel(*mColumn, this);
    mSmartModel = new ColumnSmartListsModel(*mColumn, this);
    mRecordsModel = new ColumnRecordsModel(*mColumn, this);
    mTree = new TreeViewModel(mFilters, mLists, *mSource, this);
    mCell = new ImageAndTextCell(this);
    // The filters object gets plain pointers to both selections; the destructor takes them back
    // before the objects go.
    mFilters.setViewSelection(DisplayMode::Column, mColumn.get());
    mFilters.setViewSelection(DisplayMode::Tree, mTree);

    setUpTable(mWidgets.types, mTypesModel, mCell);
    setUpTable(mWidgets.smartLists, mSmartModel, mCell);
    setUpTable(mWidgets.records, mRecordsModel, mCell);
    mWidgets.types->setSelectionMode(QAbstractItemView::SingleSelection);
    QTreeView* tree = mWidgets.tree;
    tree->setModel(mTree);
    tree->setItemDelegate(mCell);
    tree->setHeaderHidden(true);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree->setUniformRowHeights(true);

    // The records list's image columns.
    if (mWidgets.list) {
        // The list widget is optional, and as parent of these delegates it also deletes them.
        mWidgets.list->setItemDelegateForColumn(0, new MVImageCell(Qt::AlignCenter, mWidgets.list));
        mWidgets.list->setItemDelegateForColumn(13, new MVImageCell(Qt::AlignLeft, mWidgets.list));
        mWidgets.list->setItemDelegateForColumn(14, new MVImageCell(Qt::AlignLeft, mWidgets.list));
    }

    // A record is dragged from the records table or the tree onto a type.
    mWidgets.records->setDragEnabled(true);
    mWidgets.records->setDragDropMode(QAbstractItemView::DragOnly);
    mWidgets.types->setAcceptDrops(true);
    mWidgets.types->setDragDropMode(QAbstractItemView::DropOnly);
    mWidgets.types->setDropIndicatorShown(true);
    tree->setDragEnabled(true);
    tree->setAcceptDrops(true);
    tree->setDragDropMode(QAbstractItemView::DragDrop);
    tree->setDropIndicatorShown(true);
    // A drop the record file cannot take is refused while it is dragged, and says why.
    mDropViewports = {mWidgets.types->viewport(), tree->viewport()};
    // Drag events reach a scroll area through its viewport, so the filter is installed there and
    // not on the views themselves.
    for (QObject* viewport : mDropViewports)
        viewport->installEventFilter(this);
    const auto refreshSoon = [this](int) {
        // After the drop event has finished with the model.
        QTimer::singleShot(0, this, [this] {
            if (mCallbacks.refresh)
                mCallbacks.refresh();
        });
    };
    // Refreshing at once would reset the model while it is still inside dropMimeData. With this
    // object as context, the timer call is dropped if the object is gone by then.
    connect(mTypesModel, &ColumnTypesModel::recordRetyped, this, refreshSoon);
    connect(mTree, &TreeViewModel::recordRetyped, this, refreshSoon);

    // The selection models belong to the views and exist since setModel, which is why these
    // connections come after the set-up above.
    connect(mWidgets.types->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { typesSelectionChanged(); });
    connect(mWidgets.smartLists->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { smartSelectionChanged(); });
    connect(mWidgets.records->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { recordsSelectionChanged(); });
    connect(tree->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { treeSelectionChanged(); });

    // Right arrow in the types table moves to the records; left arrow there moves back.
    mWidgets.types->installEventFilter(this);
    connect(mWidgets.records, &MVTableView::focusPreviousRequested, this, [this] {
        (mColumn->smartRow() >= 0 ? mWidgets.smartLists : mWidgets.types)->setFocus(Qt::TabFocusReason);
    });

    for (QAbstractItemView* view :
         std::initializer_list<QAbstractItemView*>{mWidgets.records, mWidgets.tree, mWidgets.list}) {
        if (!view)
            continue;
        view->setContextMenuPolicy(Qt::CustomContextMenu);
        // For a scroll area the position comes in viewport coordinates, so it is mapped through
        // the viewport and not through the view.
        connect(view, &QWidget::customContextMenuRequested, this, [this, view](const QPoint& pos) {
            if (QMenu* menu = extendMenuforEvent(view, pos))
                menu->popup(view->viewport()->mapToGlobal(pos));
        });
    }
}

DisplayModeViews::~DisplayModeViews() {
    // The filters object outlives this one by reference, so it must not keep pointers to
    // selections that are about to be destroyed.
    mFilters.setViewSelection(DisplayMode::Column, nullptr);
    mFilters.setViewSelection(DisplayMode::Tree, nullptr);
}

bool DisplayModeViews::eventFilter(QObject* watched, QEvent* event) {
    // Compared by address only: the filter also sees the viewports' last events as they go.
    const bool dropTarget = watched == mDropViewports[0] || watched == mDropViewports[1];
    if (dropTarget && (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove)) {
        // A drag-enter event is derived from the drag-move event, so one cast serves both types.
        auto* drag = static_cast<QDragMoveEvent*>(event);
        // Data that holds no record gets an empty refusal and goes on to the view, which decides
        // about it as usual.
        const QString refusal = RecordMimeData::listIndexOf(drag->mimeData()) >= 0 ? mSource->moveRefusal() : QString();
        if (!refusal.isEmpty()) {
            drag->setDropAction(Qt::IgnoreAction);
            drag->ignore();
            auto* viewport = static_cast<QWidget*>(watched);
            QToolTip::showText(viewport->mapToGlobal(drag->position().toPoint()), refusal, viewport);
            // Ends the event here; otherwise the view would handle it and could accept the drag
            // again.
            return true;
        }
    } else if (dropTarget && (event->type() == QEvent::DragLeave || event->type() == QEvent::Drop)) {
        QToolTip::hideText();
    }
    if (watched == mWidgets.types && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Right) {
        // Focus moves and the key is used up, so the types table does not also act on it.
        mWidgets.records->setFocus(Qt::TabFocusReason);
        return true;
    }
    return QObject::eventFilter(watched, event);
}

// A row outside the model, such as the -1 used for no choice, clears the selection instead of
// building an invalid index.
void DisplayModeViews::selectRow(QAbstractItemView* view, int row) {
    if (row < 0 || row >= view->model()->rowCount())
        view->selectionModel()->clearSelection();
    else
        view->selectionModel()->select(view->model()->index(row, 0),
                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// ---- Reloads ----

void DisplayModeViews::reload(DisplayMode mode) {
    if (mode == DisplayMode::Column)
        reloadColumn();
    else if (mode == DisplayMode::Tree)
        reloadTree();
}

void DisplayModeViews::reloadColumn() {
    // Each table keeps its chosen entry: the type by UID, the record by list index.
    const int typesRow = mColumn->typesRow();
    const QString typeUID = typesRow > 0 ? mColumn->typeAtRow(typesRow).value(keys::kUID).toString() : QString();
    const int smartRow = mColumn->smartRow();
    // Read through the old list, because the reloads below rebuild it and the row number would
    // then point to another record.
    const int record = mColumn->listIndexAtRow(mColumn->recordRow());
    // Holds off the selection handlers until the function returns. They would take each restored
    // row for a new choice, drop the record and reset the card.
    const QScopedValueRollback guard(mRestoring, true);
    mTypesModel->reload();
    // All Types has no UID and is kept by position. Other types are searched by UID, since their
    // rows can move when types come or go.
    int newTypesRow = typesRow == 0 && mColumn->typesRowCount() > 0 ? 0 : -1;
    for (int row = 1; typesRow > 0 && row < mColumn->typesRowCount(); ++row)
        if (mColumn->typeAtRow(row).value(keys::kUID).toString() == typeUID)
            newTypesRow = row;
    // Nothing chosen (a first run, a new start, a type that is gone): every
    // record is shown rather than none.
    if (newTypesRow < 0 && smartRow < 0 && mColumn->typesRowCount() > 0)
        newTypesRow = 0;
    // A smart list stays chosen only if no types row was found. With the lists switched off there
    // are no types, and a choice of -1 is stored.
    if (newTypesRow >= 0 || smartRow < 0)
        mColumn->selectTypesRow(newTypesRow);
    else
        mColumn->selectSmartRow(smartRow);
    // This must follow the choice above, because the records are gathered from the chosen row.
    mRecordsModel->reload();
    // Set after the choice, which clears the record row. If record 9 was at row 1 of 4, 9, 2 and
    // the new list is 9, 2, it is now at row 0; a record that has left the list gives -1.
    mColumn->selectRecordRow(record >= 0 ? static_cast<int>(mColumn->itemSet().indexOf(record)) : -1);
    mSmartModel->reload();
    // The resets emptied the views' selections, so the rows kept by the logic are put back into
    // each table.
    selectRow(mWidgets.types, mColumn->typesRow());
    selectRow(mWidgets.smartLists, mColumn->smartRow());
    selectRow(mWidgets.records, mColumn->recordRow());
}

// The reset drops the highlighted row, and it is put back under the guard. Without that,
// smartSelectionChanged would run and clear the record that has just been viewed.
void DisplayModeViews::reloadSmartLists() {
    const QScopedValueRollback guard(mRestoring, true);
    mSmartModel->reload();
    selectRow(mWidgets.smartLists, mColumn->smartRow());
}

void DisplayModeViews::reloadTree() {
    QTreeView* tree = mWidgets.tree;
    // Expanded types are remembered by UID, because the reset collapses the tree and the rows may
    // come back in another order.
    QSet<QString> expanded;
    for (int row = 0; row < mTree->typeCount(); ++row)
        if (tree->isExpanded(mTree->index(row, 0)))
            expanded.insert(mTree->typeAt(row).value(keys::kUID).toString());
    const QModelIndex selected = mTree->selectedIndex();
    const bool recordSelected = TreeViewModel::isRecord(selected);
    // A record hangs under its type, so the type is the parent row; for a type row it is the row
    // itself.
    const QString selectedType =
        !selected.isValid()
            ? QString()
            : mTree->typeAt(recordSelected ? selected.parent().row() : selected.row()).value(keys::kUID).toString();
    const int selectedRecord = mTree->listIndexOf(selected);
    const QScopedValueRollback guard(mRestoring, true);
    mTree->reload();
    for (int row = 0; row < mTree->typeCount(); ++row)
        if (expanded.contains(mTree->typeAt(row).value(keys::kUID).toString()))
            tree->expand(mTree->index(row, 0));
    QModelIndex again;
    // A record is looked up under its former type only. If it has moved to another type or is
    // gone, the index stays invalid and nothing is selected.
    if (recordSelected)
        again = mTree->indexOfRecord(selectedType, selectedRecord);
    else if (!selectedType.isNull() && mTree->typeRowOf(selectedType) >= 0)
        again = mTree->index(mTree->typeRowOf(selectedType), 0);
    // The model is told even when the index is invalid, so that it does not keep one from before
    // the reset.
    mTree->setSelectedIndex(again);
    if (again.isValid())
        tree->selectionModel()->select(again, QItemSelectionModel::ClearAndSelect);
}

// ---- Selections ----

bool DisplayModeViews::selectRecord(DisplayMode mode, int listIndex) {
    const QScopedValueRollback guard(mRestoring, true);
    if (mode == DisplayMode::Column) {
        int row = static_cast<int>(mColumn->itemSet().indexOf(listIndex));
        // Falling back to All Types helps only if it is not chosen already and the table has rows.
        if (row < 0 && mColumn->typesRowCount() > 0 && mColumn->typesRow() != 0) {
            // Not in the chosen type or smart list: "All Types" holds it.
            mColumn->selectTypesRow(0);
            // The record row is looked up again below, since this reload replaces the list the
            // first search used.
            mRecordsModel->reload();
            mSmartModel->reload();
            selectRow(mWidgets.types, 0);
            selectRow(mWidgets.smartLists, -1);
            row = static_cast<int>(mColumn->itemSet().indexOf(listIndex));
        }
        if (row < 0)
            return false;
        mColumn->selectRecordRow(row);
        selectRow(mWidgets.records, row);
        mWidgets.records->setCurrentIndex(mRecordsModel->index(row, 0));
        mWidgets.records->scrollTo(mRecordsModel->index(row, 0));
        return true;
    }
    if (mode == DisplayMode::Tree) {
        // The tree is searched from the record's own type, so no other type has to be opened.
        const QString typeUID = mLists.item(listIndex).value(keys::kTypeUID).toString();
        const QModelIndex index = mTree->indexOfRecord(typeUID, listIndex);
        if (!index.isValid())
            return false;
        mWidgets.tree->expand(index.parent());
        mTree->setSelectedIndex(index);
        mWidgets.tree->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        mWidgets.tree->scrollTo(index);
        return true;
    }
    return false;
}

void DisplayModeViews::clearSilently(QAbstractItemView* view) {
    // The other table's own selection handler must not run: it would choose its
    // records again and clear this table in turn.
    const QSignalBlocker blocker(view->selectionModel());
    view->selectionModel()->clearSelection();
    view->viewport()->update(); // the view missed the change too
}

// A new type or smart list: the records table starts over with no record chosen.
void DisplayModeViews::recordsChoiceChanged() {
    clearSilently(mWidgets.records);
    {
        const QSignalBlocker blocker(mWidgets.records->selectionModel());
        mRecordsModel->reload();
    }
    // The card is reset before validation, so that validation sees the state without a record.
    if (mCallbacks.resetCard)
        mCallbacks.resetCard();
    if (mCallbacks.validate)
        mCallbacks.validate();
}

void DisplayModeViews::typesSelectionChanged() {
    if (mRestoring)
        return;
    const int row = selectedRowOf(mWidgets.types);
    // Has to be read first, since selectTypesRow clears the smart row when a type is chosen.
    const bool smartWasChosen = mColumn->smartRow() >= 0;
    mColumn->selectTypesRow(row);
    // Only one of the two tables chooses the records.
    if (row >= 0 && smartWasChosen) {
        clearSilently(mWidgets.smartLists);
        // The table is reset while its selection signals are blocked, so smartSelectionChanged
        // cannot run and take the choice back from the types table.
        const QSignalBlocker blocker(mWidgets.smartLists->selectionModel());
        mSmartModel->reload();
    }
    recordsChoiceChanged();
}

void DisplayModeViews::smartSelectionChanged() {
    if (mRestoring)
        return;
    const int row = selectedRowOf(mWidgets.smartLists);
    // Read before selectSmartRow clears it, as in typesSelectionChanged.
    const bool typeWasChosen = mColumn->typesRow() >= 0;
    mColumn->selectSmartRow(row);
    if (row >= 0 && typeWasChosen)
        clearSilently(mWidgets.types);
    recordsChoiceChanged();
}

void DisplayModeViews::recordsSelectionChanged() {
    if (mRestoring)
        return;
    const int row = selectedRowOf(mWidgets.records);
    // Stored before the callbacks run, because they may ask the logic for the selected record.
    mColumn->selectRecordRow(row);
    // The list is built afresh for the record that is viewed.
    const int listIndex = row >= 0 ? mColumn->listIndexAtRow(row) : -1;
    if (listIndex >= 0) {
        if (mCallbacks.viewRecord)
            mCallbacks.viewRecord(listIndex);
        reloadSmartLists(); // the view may have changed their counts
    } else if (mCallbacks.resetCard) {
        mCallbacks.resetCard();
    }
    // Runs for a chosen and for a cleared record alike, after the card has been dealt with.
    if (mCallbacks.validate)
        mCallbacks.validate();
}

void DisplayModeViews::treeSelectionChanged() {
    if (mRestoring)
        return;
    const QModelIndexList rows = mWidgets.tree->selectionModel()->selectedRows();
    // Anything other than exactly one row counts as no selection. A type row has no list index, so
    // choosing one resets the card.
    mTree->setSelectedIndex(rows.size() == 1 ? rows.first() : QModelIndex());
    const int listIndex = mTree->listIndexOf(mTree->selectedIndex());
    if (listIndex >= 0 && mCallbacks.viewRecord)
        mCallbacks.viewRecord(listIndex);
    else if (listIndex < 0 && mCallbacks.resetCard)
        mCallbacks.resetCard();
    if (mCallbacks.validate)
        mCallbacks.validate();
}

// ---- The right-click ----

QMenu* DisplayModeViews::extendMenuforEvent(QAbstractItemView* view, const QPoint& viewportPos) {
    const QModelIndex index = view->indexAt(viewportPos);
    if (!index.isValid())
        return nullptr;
    if (view == mWidgets.tree) {
        if (!TreeViewModel::isRecord(index))
            return nullptr;
        view->setFocus(Qt::MouseFocusReason);
        // The selection handler runs within this call, so the logic already knows the record when
        // the menu is marked below.
        view->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
    } else if (view == mWidgets.list) {
        view->setFocus(Qt::MouseFocusReason);
        // Without the clear flag, rows already selected in the list are kept and this one is
        // added.
        view->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    } else if (view == mWidgets.records) {
        view->setFocus(Qt::MouseFocusReason);
        selectRow(view, index.row());
    } else {
        return nullptr;
    }
    markContextMenu(mFilters.itemPropertiesForTableViewSelectedRow());
    return mContextMenu;
}

void DisplayModeViews::markContextMenu(const std::optional<QVariantMap>& item) {
    for (QAction* previous : {mPreviousContextualType.data(), mPreviousContextualCategory.data()})
        if (previous)
            previous->setChecked(false);
    // The detail card ticks the same menu: no tick of its stays behind.
    if (mContextMenu)
        for (QAction* entry : mContextMenu->actions())
            if ((entry->data().toInt() == 701 || entry->data().toInt() == 702) && entry->menu())
                for (QAction* sub : entry->menu()->actions())
                    sub->setChecked(false);
    mPreviousContextualType = nullptr;
    mPreviousContextualCategory = nullptr;
    if (!mContextMenu || !item)
        return;
    // Ticks the entry with this UID in the submenu tagged 701 for types or 702 for categories, and
    // returns it so that the next call can untick it.
    const auto tick = [this](int tag, const QString& uid) -> QAction* {
        // An entry without the UID property reads as an empty string, so an empty UID would tick
        // the wrong entry.
        if (uid.isEmpty())
            return nullptr;
        for (QAction* entry : mContextMenu->actions()) {
            if (entry->data().toInt() != tag || !entry->menu())
                continue;
            for (QAction* sub : entry->menu()->actions())
                if (sub->property(kMenuEntryUIDProperty).toString() == uid) {
                    // An entry has to be checkable for its tick to show.
                    sub->setCheckable(true);
                    sub->setChecked(true);
                    return sub;
                }
        }
        return nullptr;
    };
    mPreviousContextualType = tick(701, item->value(keys::kTypeUID).toString());
    mPreviousContextualCategory = tick(702, item->value(keys::kCategoryUID).toString());
}

} // namespace kv
