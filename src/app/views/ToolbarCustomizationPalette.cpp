/*
 * Shows a toolbar's allowed items beside its current ones and lets the user edit the arrangement
 * by button, double-click or drag. The toolbar holds the state: a handler copies its identifier
 * list, changes the copy, hands it back with setItemIdentifiers and then calls showItems to refill
 * the right-hand list from what the toolbar now reports. The two list widgets are therefore views,
 * and a row in the right-hand one is an index into the toolbar's identifiers. Drops take the same
 * path, after ItemList has turned the mouse position into a row and passed the drag's data on.
 */
#include "app/views/ToolbarCustomizationPalette.h"

#include "app/views/KVLCustomToolBar.h"
#include "platform/Localization.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QDropEvent>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace kv {

namespace {

// Holds an entry's toolbar identifier. The visible text is a label from the toolbar and can't
// serve to find the item again.
constexpr int kIdentifierRole = Qt::UserRole + 1;

// A list whose entries are dragged as toolbar items and that hands drops to
// the palette, with the row they land before.
class ItemList : public QListWidget {
public:
    // The arrangement flag decides two things: whether a dragged entry also carries its row, and
    // which of the two formats this list takes on a drop.
    ItemList(bool arrangement, QWidget* parent) : QListWidget(parent), mArrangement(arrangement) {
        setDragEnabled(true);
        setAcceptDrops(true);
        setDropIndicatorShown(true);
        setDragDropMode(QAbstractItemView::DragDrop);
        setDefaultDropAction(Qt::MoveAction);
    }
    // Called at the end of a drop with the drag's data and the row to insert before, from 0 to
    // count(). It may rebuild the list it is called from.
    std::function<void(const QMimeData*, int)> onDrop;

protected:
    QStringList mimeTypes() const override {
        return {QString::fromLatin1(ToolbarCustomizationPalette::kItemMimeType),
                QString::fromLatin1(ToolbarCustomizationPalette::kRowMimeType)};
    }
    // Packs one entry for a drag. The identifier goes along in both lists, the row only from the
    // arrangement, so the presence of the row format tells a receiver that an item is being moved
    // and not added.
    QMimeData* mimeData(const QList<QListWidgetItem*>& items) const override {
        // Without data the view starts no drag, so an empty or multiple selection can't be
        // dragged.
        if (items.size() != 1)
            return nullptr;
        auto* data = new QMimeData;
        data->setData(QString::fromLatin1(ToolbarCustomizationPalette::kItemMimeType),
                      items.first()->data(kIdentifierRole).toString().toUtf8());
        if (mArrangement)
            data->setData(QString::fromLatin1(ToolbarCustomizationPalette::kRowMimeType),
                          QByteArray::number(row(items.first())));
        return data;
    }
    void dragEnterEvent(QDragEnterEvent* event) override { acceptIfOurs(event); }
    // The base class runs first because it places the drop indicator and scrolls near the edges.
    // Its own verdict on the drop is then replaced by acceptIfOurs.
    void dragMoveEvent(QDragMoveEvent* event) override {
        QListWidget::dragMoveEvent(event);
        acceptIfOurs(event);
    }
    // Replaces the base class's drop handling, which would insert rows into this widget without
    // the toolbar knowing.
    void dropEvent(QDropEvent* event) override {
        if (!accepts(event->mimeData())) {
            event->ignore();
            return;
        }
        const QPoint at = event->position().toPoint();
        const QModelIndex index = indexAt(at);
        // Below the last entry, or in an empty list, the drop goes to the end. Over an entry the
        // vertical middle decides: on row 2, the upper half gives 2 and the lower half gives 3.
        // This must be worked out before onDrop, which may rebuild the rows.
        int before = count();
        if (index.isValid())
            before = at.y() > visualRect(index).center().y() ? index.row() + 1 : index.row();
        // The palette rebuilds both lists; the drag's source must not remove its entry too.
        event->setDropAction(Qt::CopyAction);
        event->accept();
        if (onDrop)
            onDrop(event->mimeData(), before);
    }

private:
    // Both lists' entries have the item format, so the arrangement takes drags from either list,
    // its own included.
    bool accepts(const QMimeData* data) const {
        // The allowed items take only entries of the arrangement (to take them out).
        return data && data->hasFormat(QString::fromLatin1(mArrangement ? ToolbarCustomizationPalette::kItemMimeType
                                                                         : ToolbarCustomizationPalette::kRowMimeType));
    }
    void acceptIfOurs(QDragMoveEvent* event) {
        if (accepts(event->mimeData())) {
            event->setDropAction(Qt::MoveAction);
            event->accept();
        } else {
            event->ignore();
        }
    }
    bool mArrangement;
};

// The title is localized, while the object name stays fixed so that the button can be found in any
// language.
QPushButton* button(const char* title, const char* name, QWidget* parent) {
    auto* b = new QPushButton(localized(title), parent);
    b->setObjectName(QString::fromLatin1(name));
    // Push buttons in a dialog are auto-default, so Enter could otherwise press Add or Remove.
    b->setAutoDefault(false);
    return b;
}

} // namespace

// Builds the widgets, fills them from the toolbar and connects the signals last, so that filling
// the lists and setting the popup doesn't run the handlers. The toolbar is held by reference and
// must outlive the dialog.
ToolbarCustomizationPalette::ToolbarCustomizationPalette(KVLCustomToolBar& toolbar, QWidget* parent)
    : QDialog(parent), mToolbar(toolbar) {
    setObjectName(QStringLiteral("mToolbarCustomizationPalette"));
    setWindowTitle(localized("Customize Toolbar"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(localized("Choose the items of the toolbar and their order."), this));

    auto* lists = new QGridLayout;
    lists->addWidget(new QLabel(localized("Available items:"), this), 0, 0);
    lists->addWidget(new QLabel(localized("Toolbar items, in order:"), this), 0, 2);
    auto* allowedList = new ItemList(false, this);
    auto* arrangedList = new ItemList(true, this);
    // The row is dropped here, since the allowed items keep the toolbar's order and a drop on them
    // means removal wherever it lands.
    allowedList->onDrop = [this](const QMimeData* data, int) { dropOnAllowedItems(data); };
    arrangedList->onDrop = [this](const QMimeData* data, int row) { dropOnArrangement(data, row); };
    mAllowedItemsList = allowedList;
    mAllowedItemsList->setObjectName(QStringLiteral("mAllowedItemsList"));
    mToolbarItemsList = arrangedList;
    mToolbarItemsList->setObjectName(QStringLiteral("mToolbarItemsList"));
    for (QListWidget* list : {mAllowedItemsList, mToolbarItemsList}) {
        list->setIconSize(QSize(180, 28));
        list->setMinimumWidth(300);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
    }
    lists->addWidget(mAllowedItemsList, 1, 0);
    lists->addWidget(mToolbarItemsList, 1, 2);
    auto* middle = new QVBoxLayout;
    mAddItemButton = button("Add", "mAddItemButton", this);
    mRemoveItemButton = button("Remove", "mRemoveItemButton", this);
    mMoveUpButton = button("Move Up", "mMoveUpButton", this);
    mMoveDownButton = button("Move Down", "mMoveDownButton", this);
    middle->addStretch();
    for (QPushButton* b : {mAddItemButton, mRemoveItemButton, mMoveUpButton, mMoveDownButton})
        middle->addWidget(b);
    middle->addStretch();
    lists->addLayout(middle, 1, 1);
    layout->addLayout(lists);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(new QLabel(localized("Show:"), this));
    mDisplayModePopup = new QComboBox(this);
    mDisplayModePopup->setObjectName(QStringLiteral("mDisplayModePopup"));
    mDisplayModePopup->addItem(localized("Icon and Text"), 1);
    mDisplayModePopup->addItem(localized("Icon Only"), 2);
    mDisplayModePopup->addItem(localized("Text Only"), 3);
    bottom->addWidget(mDisplayModePopup);
    QPushButton* defaults = button("Use Default Set", "mDefaultSetButton", this);
    bottom->addWidget(defaults);
    bottom->addStretch();
    auto* done = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    done->button(QDialogButtonBox::Ok)->setText(localized("Done"));
    done->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("mDoneButton"));
    bottom->addWidget(done);
    layout->addLayout(bottom);

    // The allowed items are filled once. Later changes refill the toolbar's list alone, and
    // updateButtons shows whether the current allowed item can still be added.
    for (const QString& identifier : mToolbar.allowedItemIdentifiers()) {
        auto* entry = new QListWidgetItem(QIcon(mToolbar.paletteImage(identifier)),
                                          mToolbar.paletteLabel(identifier), mAllowedItemsList);
        entry->setData(kIdentifierRole, identifier);
    }
    // Needs the four buttons to exist already, as it ends in updateButtons. With -1 no row is made
    // current, so an Add then appends.
    showItems(-1);
    const int mode = mDisplayModePopup->findData(mToolbar.displayMode());
    // A mode that the popup doesn't list is shown as the first entry.
    mDisplayModePopup->setCurrentIndex(mode >= 0 ? mode : 0);

    connect(mAddItemButton, &QPushButton::clicked, this, [this] { addSelected(); });
    connect(mRemoveItemButton, &QPushButton::clicked, this, [this] { removeSelected(); });
    connect(mMoveUpButton, &QPushButton::clicked, this, [this] { moveSelected(-1); });
    connect(mMoveDownButton, &QPushButton::clicked, this, [this] { moveSelected(1); });
    connect(defaults, &QPushButton::clicked, this, [this] { useDefaultSet(); });
    connect(mAllowedItemsList, &QListWidget::itemDoubleClicked, this, [this] { addSelected(); });
    connect(mAllowedItemsList, &QListWidget::currentRowChanged, this, [this] { updateButtons(); });
    connect(mToolbarItemsList, &QListWidget::currentRowChanged, this, [this] { updateButtons(); });
    // The activated signal comes from the user's choice and not from setCurrentIndex, so setting
    // the index inside the handler doesn't call it again.
    connect(mDisplayModePopup, &QComboBox::activated, this, [this](int index) {
        // Text only is not a mode of this toolbar: the choice goes back to the mode it keeps.
        mToolbar.setDisplayMode(mDisplayModePopup->itemData(index).toInt());
        mDisplayModePopup->setCurrentIndex(std::max(0, mDisplayModePopup->findData(mToolbar.displayMode())));
    });
    // The dialog has no Cancel button, because each change has already reached the toolbar by the
    // time it closes.
    connect(done, &QDialogButtonBox::accepted, this, &QDialog::accept);
    updateButtons();
}

// Refills the right-hand list from the toolbar, not from the list the caller just built, so it
// shows what the toolbar kept. The old entries are deleted, so pointers to them must not be held
// across this call. A selectRow outside the list, such as -1, makes no row current.
void ToolbarCustomizationPalette::showItems(int selectRow) {
    mToolbarItemsList->clear();
    for (const QString& identifier : mToolbar.itemIdentifiers()) {
        auto* entry = new QListWidgetItem(QIcon(mToolbar.paletteImage(identifier)),
                                          mToolbar.paletteLabel(identifier), mToolbarItemsList);
        entry->setData(kIdentifierRole, identifier);
    }
    if (selectRow >= 0 && selectRow < mToolbarItemsList->count())
        mToolbarItemsList->setCurrentRow(selectRow);
    // Called even if no row was selected, since whether the current allowed item can be inserted
    // has to be asked again after a change.
    updateButtons();
}

// With three toolbar items and row 2 current, Move Up is on and Move Down is off, as 2 + 1 is not
// below 3. With no current row (-1), Remove and both moves are off.
void ToolbarCustomizationPalette::updateButtons() {
    const QListWidgetItem* allowed = mAllowedItemsList->currentItem();
    mAddItemButton->setEnabled(allowed && mToolbar.canInsertItem(allowed->data(kIdentifierRole).toString()));
    const int row = mToolbarItemsList->currentRow();
    mRemoveItemButton->setEnabled(row >= 0);
    mMoveUpButton->setEnabled(row > 0);
    mMoveDownButton->setEnabled(row >= 0 && row + 1 < mToolbarItemsList->count());
}

void ToolbarCustomizationPalette::addSelected() {
    const QListWidgetItem* allowed = mAllowedItemsList->currentItem();
    if (!allowed)
        return;
    const QString identifier = allowed->data(kIdentifierRole).toString();
    // Checked again here because a double-click gets here without passing the Add button and its
    // enabled state.
    if (!mToolbar.canInsertItem(identifier))
        return;
    // After the selected toolbar item, else at the end.
    QStringList items = mToolbar.itemIdentifiers();
    const int row = mToolbarItemsList->currentRow();
    // With row 1 current among four items the new one goes in at 2. It then becomes the current
    // row, so a further Add lands behind it.
    const int at = row >= 0 ? row + 1 : static_cast<int>(items.size());
    items.insert(at, identifier);
    mToolbar.setItemIdentifiers(items);
    showItems(at);
}

void ToolbarCustomizationPalette::removeSelected() {
    const int row = mToolbarItemsList->currentRow();
    QStringList items = mToolbar.itemIdentifiers();
    if (row < 0 || row >= items.size())
        return;
    items.removeAt(row);
    mToolbar.setItemIdentifiers(items);
    // The row that moved up into the gap becomes current. Removing row 2 of three gives min(2, 1)
    // = 1, and removing the sole item gives min(0, -1) = -1, which selects nothing.
    showItems(std::min(row, static_cast<int>(items.size()) - 1));
}

// The step is -1 for up and 1 for down. A move past either end, or without a current row, changes
// nothing.
void ToolbarCustomizationPalette::moveSelected(int step) {
    const int row = mToolbarItemsList->currentRow();
    QStringList items = mToolbar.itemIdentifiers();
    const int to = row + step;
    if (row < 0 || to < 0 || to >= items.size())
        return;
    items.move(row, to);
    mToolbar.setItemIdentifiers(items);
    showItems(to);
}

// Handles two kinds of drop: a move within the arrangement, known by its row data, and a new item
// from the allowed list. The row data is tried first, since a moved entry carries an identifier as
// well and would otherwise be inserted a second time.
void ToolbarCustomizationPalette::dropOnArrangement(const QMimeData* data, int row) {
    QStringList items = mToolbar.itemIdentifiers();
    row = std::clamp(row, 0, static_cast<int>(items.size()));
    bool fromRow = false;
    // If the format is absent the data is empty and the conversion fails, which leaves fromRow
    // false.
    const int from = data->data(QString::fromLatin1(kRowMimeType)).toInt(&fromRow);
    if (fromRow) {
        if (from < 0 || from >= items.size())
            return;
        // The drop row is counted with the dragged item still in place, so a move down loses one.
        // In A B C D, dragging A (0) before D (3) gives 2 and the order B C A D. Dragging D (3)
        // before B (1) keeps 1 and gives A D B C.
        const int to = row > from ? row - 1 : row;
        items.move(from, to);
        mToolbar.setItemIdentifiers(items);
        showItems(to);
        return;
    }
    const QString identifier = QString::fromUtf8(data->data(QString::fromLatin1(kItemMimeType)));
    // A move skips this check, as its item is already on the toolbar.
    if (!mToolbar.canInsertItem(identifier))
        return;
    items.insert(row, identifier);
    mToolbar.setItemIdentifiers(items);
    showItems(row);
}

// Takes a dragged toolbar item out by its row, not its identifier, so that among several entries
// with the same identifier the dragged one goes.
void ToolbarCustomizationPalette::dropOnAllowedItems(const QMimeData* data) {
    bool fromRow = false;
    const int row = data->data(QString::fromLatin1(kRowMimeType)).toInt(&fromRow);
    QStringList items = mToolbar.itemIdentifiers();
    if (!fromRow || row < 0 || row >= items.size())
        return;
    items.removeAt(row);
    mToolbar.setItemIdentifiers(items);
    showItems(std::min(row, static_cast<int>(items.size()) - 1));
}

// Replaces the whole arrangement at once and leaves the display mode as it is.
void ToolbarCustomizationPalette::useDefaultSet() {
    mToolbar.setItemIdentifiers(mToolbar.defaultItemIdentifiers());
    showItems(-1);
}

} // namespace kv
