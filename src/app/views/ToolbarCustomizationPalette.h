#pragma once
// The toolbar's customization palette: every allowed item with its view, the
// toolbar's items in their order, and the display mode. Each change goes to the
// toolbar at once, which stores it.
#include <QDialog>

class QComboBox;
class QListWidget;
class QMimeData;
class QPushButton;

namespace kv {

class KVLCustomToolBar;

class ToolbarCustomizationPalette : public QDialog {
    Q_OBJECT
public:
    // What a dragged entry carries: its item's identifier, and for an entry of
    // the arrangement its row there.
    static constexpr char kItemMimeType[] = "application/x-kevrolin-toolbar-item";
    static constexpr char kRowMimeType[] = "application/x-kevrolin-toolbar-row";

    explicit ToolbarCustomizationPalette(KVLCustomToolBar& toolbar, QWidget* parent = nullptr);

    QListWidget* allowedItems() const { return mAllowedItemsList; }
    QListWidget* toolbarItems() const { return mToolbarItemsList; }

private:
    void addSelected();
    void removeSelected();
    void moveSelected(int step);
    void useDefaultSet();
    // Drops: an allowed item or a moved one into the arrangement at `row`;
    // an arranged item back onto the allowed items takes it out.
    void dropOnArrangement(const QMimeData* data, int row);
    void dropOnAllowedItems(const QMimeData* data);
    void showItems(int selectRow);
    void updateButtons();

    KVLCustomToolBar& mToolbar;
    QListWidget* mAllowedItemsList = nullptr;
    QListWidget* mToolbarItemsList = nullptr;
    QPushButton* mAddItemButton = nullptr;
    QPushButton* mRemoveItemButton = nullptr;
    QPushButton* mMoveUpButton = nullptr;
    QPushButton* mMoveDownButton = nullptr;
    QComboBox* mDisplayModePopup = nullptr;
};

} // namespace kv
