#pragma once
// The toolbar's customization palette: every allowed item with its view, the
// toolbar's items in their order, and the display mode. Each change goes to the
// toolbar at once, which stores it.
#include <QDialog>

class QComboBox;
class QListWidget;
class QPushButton;

namespace kv {

class KVLCustomToolBar;

class ToolbarCustomizationPalette : public QDialog {
    Q_OBJECT
public:
    explicit ToolbarCustomizationPalette(KVLCustomToolBar& toolbar, QWidget* parent = nullptr);

    QListWidget* allowedItems() const { return mAllowedItemsList; }
    QListWidget* toolbarItems() const { return mToolbarItemsList; }

private:
    void addSelected();
    void removeSelected();
    void moveSelected(int step);
    void useDefaultSet();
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
