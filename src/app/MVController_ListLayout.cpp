// The records list's width: the last text column takes what the others leave
// free, so no column is cut short while the table stands half empty.
#include "app/MVController.h"
#include "app/MVTableView.h"
#include "app/RecordListModel.h"
#include "ui_MainWindow.h"

#include <QEvent>
#include <QHeaderView>

#include <algorithm>

namespace kv {

namespace {

// Read again when the widths are stored (MVController::saveTableColumnWidthToPreference).
constexpr char kFilledColumn[] = "kvFilledColumn";
constexpr char kFilledWidth[] = "kvFilledWidth";

class ResizeWatcher : public QObject {
public:
    ResizeWatcher(QObject* parent, std::function<void()> onResize)
        : QObject(parent), mOnResize(std::move(onResize)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize)
            mOnResize();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> mOnResize;
};

} // namespace

void MVController::setupListLayout() {
    MVTableView* table = mUi->mListViewTypesTable;
    table->viewport()->installEventFilter(new ResizeWatcher(table, [this] { fillListFreeWidth(); }));
}

void MVController::fillListFreeWidth() {
    MVTableView* table = mUi->mListViewTypesTable;
    QHeaderView* header = table->horizontalHeader();
    // The image columns (0, 13 and 14) keep their width.
    int last = -1;
    for (int column = 12; column >= 1 && last < 0; --column)
        if (!table->isColumnHidden(column))
            last = column;
    if (last < 0)
        return;
    int used = 0;
    for (int column = 0; column < header->count(); ++column)
        if (!table->isColumnHidden(column))
            used += header->sectionSize(column);
    // What this added before goes again when the table narrows; the user's own width stays.
    const int added = header->property(kFilledColumn).toInt() == last ? header->property(kFilledWidth).toInt() : 0;
    const int free = table->viewport()->width() - used;
    const int change = std::max(free, -added);
    if (change == 0)
        return;
    header->resizeSection(last, header->sectionSize(last) + change);
    header->setProperty(kFilledColumn, last);
    header->setProperty(kFilledWidth, added + change);
}

} // namespace kv
