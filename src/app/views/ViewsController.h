#pragma once
// The main window's views: the toolbar, the three display modes, the category
// and type filters, the search field with its recent searches, the records
// list's columns, sort and widths, the mask and details switches and the View menu.
#include <QList>
#include <QObject>
#include <QStringList>

class QAbstractItemView;
class QAction;
class QButtonGroup;
class QMenu;

namespace kv {

class DisplayModeViews;
class KVLCustomToolBar;
class MVController;

class ViewsController : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxRecentSearches = 20;

    explicit ViewsController(MVController& app);
    ~ViewsController() override;

    // The view-mode buttons, and the column and tree views in the window's places for them.
    void setup();
    // The View menu: the modes, the details and mask items, the toolbar's customization.
    void setupViewMenu();
    // The records list's last text column takes the width the others leave free.
    void setupListLayout();

    DisplayModeViews& displayModes() const { return *mDisplayModes; }
    QButtonGroup* viewsSelectionControl() const { return mViewsSelectionControl; }
    int selectedTypeFromPopup() const;

    // ---- Toolbar ----
    KVLCustomToolBar* toolbar() const { return mToolbar; }
    void setupToolbarForWindow();
    // The toolbar's customization palette ("Customize Toolbar...").
    void runToolbarCustomization();
    void removeTypesToolbarItem(bool remove);
    void resetTypesLabel(bool restore);
    // The toolbar's mode buttons: the mode, then the Types item's tool tip.
    void selectTabView(int tag);
    void correctTabNextKeyViews();

    // ---- Display modes and refresh ----
    void changeView(int mode);
    void updateTables();

    // ---- Filters ----
    void fillPopup(bool categories);
    void changeCategory(int index);
    void changeType(int index);
    // The entry selected when a popup opens is where an edit entry returns to.
    void setPreviousCategory(int index) { mPreviousCategory = index; }
    void setPreviousType(int index) { mPreviousType = index; }
    void initCategoryUIControl();
    void initTypesUIControl();
    void restoreFilters();
    void storeFilters();

    // ---- Search ----
    void performSearch();
    // The end of a search (Return, or the field losing focus with text): it goes
    // first in the recent searches, once, and at most kMaxRecentSearches stay.
    void controlTextDidEndEditing();
    const QStringList& recentSearches() const { return mRecentSearches; }
    void setRecentSearches(const QStringList& searches) { mRecentSearches = searches; }
    void setupRecentSearchHistory();
    void focusSearchField();
    QMenu* searchMenu() const { return mSearchMenu; }

    // ---- Mask and details ----
    void unmask(bool masked);
    void toggleInfoView(bool shown);
    // The View menu's items 400 and 401: what their titles say, then the same as the buttons.
    void toggleInfoViewFromMenu();
    void unmaskFromMenu();
    QAction* showDetailsMenuItem() const { return mShowDetailsMenuItem; }
    QAction* maskMenuItem() const { return mMaskMenuItem; }

    // ---- Sorting, widths and columns of the records list ----
    void initTableColumnSorting();
    void applySort();
    void showSortIndicator();
    void saveTableColumnWidthToPreference();
    void updateTableColumnWidth();
    void updateTableColumnsWithSelectedItem();
    void fillListFreeWidth();
    void updateFontForTable(QAbstractItemView* table);
    void listViewColumnsVisibilityChanged();
    void updateTableColumn(quint16 bit, int identifier);
    void rearrangeTableColumns();

private:
    void onSelectionChanged();

    MVController& mApp;
    KVLCustomToolBar* mToolbar = nullptr;
    QButtonGroup* mViewsSelectionControl = nullptr;
    DisplayModeViews* mDisplayModes = nullptr;
    int mPreviousType = 0;
    int mPreviousCategory = 0;
    QStringList mRecentSearches;
    QMenu* mSearchMenu = nullptr;
    QAction* mShowDetailsMenuItem = nullptr;
    QAction* mMaskMenuItem = nullptr;
    QList<int> mDetailsViewFrame; // the split's sizes while the details are hidden
};

} // namespace kv
