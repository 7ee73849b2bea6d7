#pragma once
// The column and tree views in the main window: their models and cells on
// the window's tables, the selection kept across reloads and mode switches,
// the focus moves, record drags onto types and the right-click hook.
#include "app/views/ColumnViewModels.h"
#include "app/views/TreeViewModel.h"

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QPointer>

#include <array>
#include <functional>
#include <memory>

class QAbstractItemView;


class QTableView;
class QTreeView;

namespace kv {

// The property of a context menu's type or category entry that holds its UID:
// entries are ticked by it, as names need not be unique in older files.
inline constexpr char kMenuEntryUIDProperty[] = "kvEntryUID";

class ImageAndTextCell;
class MVTableView;

class DisplayModeViews : public QObject {
    Q_OBJECT
public:
    struct Widgets {
        QTableView* types = nullptr;
        QTableView* smartLists = nullptr;
        MVTableView* records = nullptr;
        QTreeView* tree = nullptr;
        MVTableView* list = nullptr; // the list view's records list: its right-click and image cells
    };
    struct Callbacks {
        std::function<void(int listIndex)> viewRecord; // the view-record step
        std::function<void()> resetCard;
        std::function<void()> validate;
        std::function<void()> refresh; // updateTables, after a drop
    };

    DisplayModeViews(RecordListLogic& filters, const RecordListService& lists,
                     std::unique_ptr<DisplayModeSource> source, Widgets widgets, Callbacks callbacks,
                     QObject* parent = nullptr);
    ~DisplayModeViews() override;

    ColumnViewLogic& columnLogic() { return *mColumn; }
    ColumnTypesModel& typesModel() { return *mTypesModel; }
    ColumnSmartListsModel& smartListsModel() { return *mSmartModel; }
    ColumnRecordsModel& recordsModel() { return *mRecordsModel; }
    TreeViewModel& treeModel() { return *mTree; }
    ImageAndTextCell& cell() { return *mCell; }

    // Reloads the tables of a mode, keeping their selections.
    void reload(DisplayMode mode);
    void reloadSmartLists();
    // Selects the record in the column or tree view without counting a view;
    // false when the view does not show it.
    bool selectRecord(DisplayMode mode, int listIndex);

    // The record context menu the right-click shows (items 701 types and 702 categories).
    void setRecordContextMenu(QMenu* menu) { mContextMenu = menu; }
    // The right-click on a table or the tree at a point of its viewport: selects the
    // row as the view's rule says and answers the context menu, or none.
    QMenu* extendMenuforEvent(QAbstractItemView* view, const QPoint& viewportPos);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::array<QObject*, 2> mDropViewports{}; // the types table's and the tree's
    void typesSelectionChanged();
    void smartSelectionChanged();
    void recordsChoiceChanged();
    void recordsSelectionChanged();
    void treeSelectionChanged();
    void selectRow(QAbstractItemView* view, int row);
    void clearSilently(QAbstractItemView* view);
    void reloadColumn();
    void reloadTree();
    void markContextMenu(const std::optional<QVariantMap>& item);

    RecordListLogic& mFilters;
    const RecordListService& mLists;
    std::unique_ptr<DisplayModeSource> mSource;
    Widgets mWidgets;
    Callbacks mCallbacks;
    std::unique_ptr<ColumnViewLogic> mColumn;
    ColumnTypesModel* mTypesModel = nullptr;
    ColumnSmartListsModel* mSmartModel = nullptr;
    ColumnRecordsModel* mRecordsModel = nullptr;
    TreeViewModel* mTree = nullptr;
    ImageAndTextCell* mCell = nullptr;
    QPointer<QMenu> mContextMenu;
    QPointer<QAction> mPreviousContextualType;
    QPointer<QAction> mPreviousContextualCategory;
    bool mRestoring = false;
};

} // namespace kv
