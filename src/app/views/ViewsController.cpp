// The main window's views: the toolbar, the display modes, the filters and the
// search field, the records list's sort, widths and columns, and the View menu.
// The records list's width: its last text column takes what the others leave
// free, so no column is cut short while the table stands half empty.
#include "app/views/ViewsController.h"
#include "app/menus/AppIcons.h"
#include "app/views/DisplayModeViews.h"
#include "app/views/ImageAndTextCell.h"
#include "app/views/KVLCustomToolBar.h"
#include "app/views/ListColumns.h"
#include "app/MVController.h"
#include "app/clipboard/ClipboardController.h"
#include "app/menus/MenusController.h"
#include "app/records/RecordsController.h"
#include "app/views/MVTableView.h"
#include "app/views/RecordListModel.h"
#include "app/views/ToolbarCustomizationPalette.h"
#include "panels/MVDetailsView.h"
#include "platform/Localization.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "service/MVUserDefaults.h"
#include "ui_MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QStandardItemModel>
#include <QTableView>
#include <QTreeView>

#include <algorithm>

namespace kv {

namespace {

QString key(const char* k) {
    return QString::fromLatin1(k);
}

constexpr int kStoredWidthColumns = 14; // "0".."13"; the attachment column's width is not kept
// Given to a visible column whose stored width is 0, as a column that was hidden at the time of
// saving has.
constexpr double kDefaultColumnWidth = 70.0;

// Read again when the widths are stored (ViewsController::saveTableColumnWidthToPreference).
constexpr char kFilledColumn[] = "kvFilledColumn";
// How many pixels of the filled column's width came from fillListFreeWidth. Both values are
// dynamic properties of the list's horizontal header and read as 0 until they are first set.
constexpr char kFilledWidth[] = "kvFilledWidth";

// Runs a callback whenever the object it filters is resized, without a subclass of that widget.
// The widget already has its new size when the event arrives.
class ResizeWatcher : public QObject {
public:
    ResizeWatcher(QObject* parent, std::function<void()> onResize)
        : QObject(parent), mOnResize(std::move(onResize)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize)
            mOnResize();
        // The event is passed on, so the watched widget still handles its own resize.
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> mOnResize;
};

} // namespace

ViewsController::ViewsController(MVController& app) : mApp(app) {}

ViewsController::~ViewsController() = default;

// Must run before changeView and updateTables, which use the button group and the display mode
// views created here.
void ViewsController::setup() {
    mViewsSelectionControl = new QButtonGroup(this);
    mViewsSelectionControl->setExclusive(true);
    // The ids are the mode numbers: 0 columns, 1 list, 2 tree. changeView uses the same number for
    // the button, the DisplayMode value and the tab page, so the three have to stay in the same
    // order.
    mViewsSelectionControl->addButton(mApp.ui().mColumnModeButton, 0);
    mViewsSelectionControl->addButton(mApp.ui().mListModeButton, 1);
    mViewsSelectionControl->addButton(mApp.ui().mTreeModeButton, 2);

    // The label strip keeps its height; the tables take the rest.
    mApp.ui().mColumnsViewLabelsBox->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    mApp.ui().mTreeViewLabelsBox->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    DisplayModeViews::Widgets widgets;
    widgets.types = mApp.ui().mColumnViewTypesTable;
    widgets.smartLists = mApp.ui().mSmartTypesTable;
    widgets.records = mApp.ui().mColumnViewDescriptionTable;
    widgets.tree = mApp.ui().mTreeViewOutlineView;
    widgets.list = mApp.ui().mListViewTypesTable;
    DisplayModeViews::Callbacks callbacks;
    // The display mode views reach the rest of the application through these callbacks. The Edit
    // menu is updated after the card has changed, not before.
    callbacks.viewRecord = [this](int listIndex) {
        mApp.records().viewRecord(listIndex);
        mApp.clipboard().updateEditMenu();
    };
    callbacks.resetCard = [this] {
        mApp.records().detailCard()->resetDetailInfo();
        mApp.clipboard().updateEditMenu();
    };
    callbacks.validate = [this] { mApp.validateUIControls(); };
    callbacks.refresh = [this] {
        updateTables();
        mApp.validateUIControls();
    };
    // The source is handed over with its ownership, and the views object itself is a child of this
    // controller.
    mDisplayModes = new DisplayModeViews(mApp.listLogic(), mApp.lists(),
                                         std::make_unique<ServiceDisplayModeSource>(mApp.service()), widgets,
                                         std::move(callbacks), this);
}

void ViewsController::setupListLayout() {
    MVTableView* table = mApp.ui().mListViewTypesTable;
    // The viewport is watched, not the table, because its width is what fillListFreeWidth
    // measures; it also changes when a vertical scroll bar comes or goes.
    table->viewport()->installEventFilter(new ResizeWatcher(table, [this] { fillListFreeWidth(); }));
}

// Widens the last visible text column by the space left over and remembers how much it added. Say
// the columns take 700 of 800 pixels: it adds 100. At a width of 750 the columns take 800, free is
// -50, and 50 are taken back. At 600 free is -150, but just the remaining 50 go, so the column
// ends at its own width and the table scrolls.
void ViewsController::fillListFreeWidth() {
    MVTableView* table = mApp.ui().mListViewTypesTable;
    QHeaderView* header = table->horizontalHeader();
    // The image columns (0, 13 and 14) keep their width.
    int last = -1;
    // Searches from the right and stops at the first visible column. If columns 1 to 12 are all
    // hidden, nothing is filled.
    for (int column = 12; column >= 1 && last < 0; --column)
        if (!table->isColumnHidden(column))
            last = column;
    if (last < 0)
        return;
    // Includes whatever an earlier call added, as that is part of the section's present size.
    int used = 0;
    for (int column = 0; column < header->count(); ++column)
        if (!table->isColumnHidden(column))
            used += header->sectionSize(column);
    // What this added before goes again when the table narrows; the user's own width stays.
    const int added =
        header->property(kFilledColumn).toInt() == last ? header->property(kFilledWidth).toInt() : 0;
    const int free = table->viewport()->width() - used;
    // A shortage can take back no more than was added before.
    const int change = std::max(free, -added);
    if (change == 0)
        return;
    header->resizeSection(last, header->sectionSize(last) + change);
    header->setProperty(kFilledColumn, last);
    // Stores the running total, not this call's change, so that the next call and the saving of
    // the widths know the full amount.
    header->setProperty(kFilledWidth, added + change);
}

// ---- Toolbar ----

void ViewsController::setupToolbarForWindow() {
    // The toolbar is built once; later calls leave it alone.
    if (mToolbar)
        return;
    using T = KVLCustomToolBar;
    mToolbar = new KVLCustomToolBar(mApp.defaults(), mApp.mainWindow());
    mApp.mainWindow()->addToolBar(Qt::TopToolBarArea, mToolbar);
    // The first argument is a fixed identifier that the item sets below and the lookups of the
    // Types item repeat, so it is not localized. The texts the user sees are.
    mToolbar->registerViewItem(QStringLiteral("Toolbar Categories"), mApp.ui().mToolbarCategoriesView,
                               localized("Categories"), localized("Categories"));
    mToolbar->registerViewItem(QStringLiteral("Types"), mApp.ui().mToolbarTypesView, localized("Types"),
                               localized("Types"));
    mToolbar->registerViewItem(QStringLiteral("Different Views type"), mApp.ui().mToolbarSelectionView,
                               localized("View Mode"), QString());
    mToolbar->registerViewItem(QStringLiteral("Options toolbar"), mApp.ui().mOptionLockView,
                               localized("Preferences"), localized("Preferences"));
    mToolbar->registerViewItem(QStringLiteral("Toolbar Lock"), mApp.ui().mLockView, localized("Lock"),
                               localized("Lock"));
    mToolbar->registerViewItem(QStringLiteral("Search bar"), mApp.ui().mToolbarSearchView,
                               localized("Search"), localized("Search"));
    const QString customize = QString::fromLatin1(T::kCustomizeItem);
    const QString flexible = QString::fromLatin1(T::kFlexibleSpaceItem);
    mToolbar->setDefaultItemIdentifiers({QStringLiteral("Toolbar Categories"), QStringLiteral("Types"),
                                         QStringLiteral("Different Views type"),
                                         QStringLiteral("Options toolbar"), QStringLiteral("Toolbar Lock"),
                                         customize, flexible, QStringLiteral("Search bar")});
    // Holds what the palette offers: the default items plus a space and a separator.
    mToolbar->setAllowedItemIdentifiers(
        {QString::fromLatin1(T::kSpaceItem), QString::fromLatin1(T::kSeparatorItem),
         QStringLiteral("Toolbar Categories"), QStringLiteral("Different Views type"),
         QStringLiteral("Types"), QStringLiteral("Options toolbar"), QStringLiteral("Toolbar Lock"),
         customize, flexible, QStringLiteral("Search bar")});
    KVLCustomToolBar::Delegate delegate;
    // The presence key follows the Types item as it is put on the toolbar or taken off it.
    // removeTypesToolbarItem looks at whether this key has a value.
    delegate.toolbarWillAddItem = [this](const QString& identifier) {
        if (identifier == QLatin1String("Types"))
            mApp.defaults().setValue(true, key(MVController::kTypesItemPresenceKey));
    };
    delegate.toolbarDidRemoveItem = [this](const QString& identifier) {
        if (identifier == QLatin1String("Types"))
            mApp.defaults().setValue(false, key(MVController::kTypesItemPresenceKey));
    };
    delegate.runCustomizationPalette = [this] { runToolbarCustomization(); };
    // The delegate, the registered views and the item sets are in place before
    // restoreConfiguration puts the items up.
    mToolbar->setDelegate(std::move(delegate));
    mApp.ui().mToolbarLockButton->setIcon(AppIcons::image("16x16_Encrypt"));
    mApp.ui().mToolbarOptionButton->setIcon(AppIcons::image("16x16_Preferences"));
    mToolbar->restoreConfiguration();
    const QVariant stored = mApp.defaults().valueForKey(key(KVLCustomToolBar::kDisplayModeKey));
    // Without a stored display mode the toolbar starts in mode 1, which the palette lists as Icon
    // and Text.
    mToolbar->setDisplayMode(stored.isValid() ? stored.toInt() : 1);
}

// Does nothing while a modal window is open, so a second palette can't be opened over the first or
// over another dialog. exec returns once the palette closes, and the lines after it see the
// finished arrangement.
void ViewsController::runToolbarCustomization() {
    if (!mToolbar || QApplication::activeModalWidget())
        return;
    ToolbarCustomizationPalette palette(*mToolbar, mApp.mainWindow());
    palette.exec();
    // The Types item follows the display mode wherever it now stands.
    removeTypesToolbarItem(mApp.listLogic().mode() != DisplayMode::List);
    mApp.defaults().synchronize();
}

// Despite its name this hides the item and doesn't take it off the toolbar, so it keeps its place
// and returns there when the list view is shown. Both directions cope with a toolbar that has no
// Types item, or that doesn't exist yet.
void ViewsController::removeTypesToolbarItem(bool remove) {
    QAction* item = mToolbar ? mToolbar->itemWithIdentifier(QStringLiteral("Types")) : nullptr;
    if (remove) {
        // Tests whether the key has a value at all, not whether it is true: a stored false also
        // gets past this line.
        if (!mApp.defaults().valueForKey(key(MVController::kTypesItemPresenceKey)).isValid())
            return;
        if (item)
            item->setVisible(false);
        resetTypesLabel(false);
    } else {
        resetTypesLabel(true);
        if (item)
            item->setVisible(true);
        mApp.ui().mTypesPopup->setEnabled(true);
    }
}

// The text and both tooltips are cleared or set together, on the toolbar's action and on the view
// it holds.
void ViewsController::resetTypesLabel(bool restore) {
    QAction* item = mToolbar ? mToolbar->itemWithIdentifier(QStringLiteral("Types")) : nullptr;
    if (!item)
        return;
    const QString text = restore ? localized("Types") : QString();
    item->setText(text);
    item->setToolTip(text);
    mApp.ui().mToolbarTypesView->setToolTip(text);
}

// The view is changed first, because that decides whether the Types item is visible, and the
// tooltip follows from it.
void ViewsController::selectTabView(int tag) {
    changeView(tag);
    // The Types item wherever the user put it, not whichever item stands second.
    QAction* item = mToolbar ? mToolbar->itemWithIdentifier(QStringLiteral("Types")) : nullptr;
    if (!item)
        return;
    const QString tip = item->isVisible() ? localized("Types") : QString();
    item->setToolTip(tip);
    mApp.ui().mToolbarTypesView->setToolTip(tip);
}

// Sets the Tab key's path in pairs. In the column view it runs from the types to the records and
// on to the smart lists.
void ViewsController::correctTabNextKeyViews() {
    QWidget::setTabOrder(mApp.ui().mColumnViewTypesTable, mApp.ui().mColumnViewDescriptionTable);
    QWidget::setTabOrder(mApp.ui().mColumnViewDescriptionTable, mApp.ui().mSmartTypesTable);
    QWidget::setTabOrder(mApp.ui().mTypeAddButton, mApp.ui().mRecordAddButton);
    QWidget::setTabOrder(mApp.ui().mSearchField, mApp.ui().mListViewTypesTable);
}

// ---- Display modes and refresh ----

void ViewsController::changeView(int mode) {
    // An unknown mode falls back to the columns, so the value can be used as an index and a
    // DisplayMode below.
    if (mode < 0 || mode > 2)
        mode = 0;
    const bool list = mode == 1;
    mApp.ui().mListViewLabelsBox->setVisible(mode != 0);
    mApp.ui().mTreeViewLabelsBox->setVisible(mode == 0);
    mApp.ui().mColumnsViewLabelsBox->setVisible(mode == 0);
    removeTypesToolbarItem(!list);
    // The record on the card stays selected in the new view.
    const RecordsController::ShownRecord shown =
        mApp.appDidFinishLaunching() ? mApp.records().shownRecord() : RecordsController::ShownRecord{};
    // The widths are saved while the list is still the current mode, hence before setMode. During
    // launch nothing is saved, so the stored widths aren't overwritten by those of a table not yet
    // laid out.
    if (!list && mApp.listLogic().mode() == DisplayMode::List && mApp.appDidFinishLaunching())
        saveTableColumnWidthToPreference();
    // updateTables chooses what to reload by this mode, so it has to be set first.
    mApp.listLogic().setMode(static_cast<DisplayMode>(mode));
    mApp.ui().mTabView->setCurrentIndex(mode);
    if (QAbstractButton* b = mViewsSelectionControl->button(mode))
        b->setChecked(true);
    // The sort is read before updateTables builds the rows. The column headings and visibility
    // follow once the rows stand.
    if (list)
        initTableColumnSorting();
    updateTables();
    if (list) {
        updateTableColumnsWithSelectedItem();
        listViewColumnsVisibilityChanged();
    } else {
        correctTabNextKeyViews();
    }
    // Comes after the rows have been rebuilt, since a reload would lose a selection made earlier.
    mApp.records().reselectRecord(shown);
    mApp.validateUIControls();
}

// Reloads whichever view is current, then brings the popups, the detail card and the menus in line
// with it. In list mode the model is reset, so column widths and selection are taken down
// beforehand and put back afterwards.
void ViewsController::updateTables() {
    if (mApp.listLogic().mode() == DisplayMode::List) {
        // A reset forgets the header's section sizes; the user's widths stay.
        MVTableView* table = mApp.ui().mListViewTypesTable;
        QHeaderView* header = table->horizontalHeader();
        QList<int> widths;
        for (int c = 0; c < RecordListModel::kColumnCount; ++c)
            widths.append(header->sectionSize(c));
        // Kept as record keys, not rows, because a new filter or sort can put a record on another
        // row.
        const QList<RecordListLogic::RecordKey> selected = mApp.listLogic().selectedRecords();
        auto* selection = table->selectionModel();
        // The reset clears the selection. With the signal still connected, onSelectionChanged
        // would report that as the user's doing and empty the logic's selected rows.
        disconnect(selection, nullptr, this, nullptr);
        mApp.listModel().reload();
        // Hidden columns are passed over, as their size reads as 0 and their visibility is settled
        // elsewhere.
        for (int c = 0; c < RecordListModel::kColumnCount; ++c)
            if (!header->isSectionHidden(c) && widths.at(c) > 0)
                header->resizeSection(c, widths.at(c));
        // The selection follows its records while they are still listed.
        const QList<int> rows = mApp.listLogic().rowsOfRecords(selected);
        // Gathered into one selection and applied in a single call that also replaces what was
        // selected.
        QItemSelection reselect;
        for (int row : rows)
            reselect.select(mApp.listModel().index(row, 0),
                            mApp.listModel().index(row, RecordListModel::kColumnCount - 1));
        selection->select(reselect, QItemSelectionModel::ClearAndSelect);
        if (!rows.isEmpty())
            table->scrollTo(mApp.listModel().index(rows.first(), 0));
        // Told directly, as the selection signal isn't connected at this point.
        mApp.listLogic().setSelectedRows(rows);
        connect(selection, &QItemSelectionModel::selectionChanged, this, [this] { onSelectionChanged(); });
        // The restored widths include the earlier fill, and the header's properties still record
        // it, so this call corrects the difference alone.
        fillListFreeWidth();
    } else {
        mDisplayModes->reload(mApp.listLogic().mode());
    }
    // The logic updates its entries before fillPopup copies their titles into the combo boxes.
    mApp.listLogic().updateCategoryUIControl();
    mApp.listLogic().updateTypeUIControl();
    fillPopup(true);
    fillPopup(false);
    mApp.records().refreshDetailView();
    mApp.menus().applyMenuValidation();
}

// The logic learns the new rows before the records controller is told of the change.
void ViewsController::onSelectionChanged() {
    QList<int> rows;
    for (const QModelIndex& i : mApp.ui().mListViewTypesTable->selectionModel()->selectedRows())
        rows.append(i.row());
    mApp.listLogic().setSelectedRows(rows);
    mApp.records().tableViewSelectionDidChange();
}

// Copies the logic's category or type entries into the matching popup and sets its current entry.
void ViewsController::fillPopup(bool categories) {
    MVPopUpButton* popup = categories ? mApp.ui().mCategoriesPopup : mApp.ui().mTypesPopup;
    const QList<PopupEntry>& entries =
        categories ? mApp.listLogic().categoryEntries() : mApp.listLogic().typeEntries();
    // Clearing, filling and setting the index would otherwise send signals as if the user had
    // chosen something.
    popup->blockSignals(true);
    if (popup->count() == entries.size()) {
        // Retitled in place, as the counts change with every refresh.
        for (int i = 0; i < entries.size(); ++i)
            popup->setItemText(i, entries.at(i).title);
    } else {
        popup->clear();
        for (const PopupEntry& e : entries) {
            // The separator takes a row of its own, so the Edit entry stands one row further down
            // than its place among the entries.
            if (e.kind == PopupEntry::Kind::Edit)
                popup->insertSeparator(popup->count());
            popup->addItem(e.title, e.tag);
        }
    }
    // Separators shift positions; map entry indexes to combo rows.
    int row = 0;
    auto* model = qobject_cast<QStandardItemModel*>(popup->model());
    // With Edit as entry 4, row reaches 4, the separator's place, and is raised to 5, where the
    // Edit entry is then enabled. Entries before the separator have the same number in both.
    for (int i = 0; i < entries.size(); ++i, ++row) {
        if (entries.at(i).kind == PopupEntry::Kind::Edit) {
            ++row; // the separator
            if (model && model->item(row))
                model->item(row)->setEnabled(true);
        }
    }
    popup->setCurrentIndex(categories ? mApp.listLogic().categoryIndex() : mApp.listLogic().typeIndex());
    popup->blockSignals(false);
}

void ViewsController::changeCategory(int index) {
    // Relies on the Edit entry being the last row of the popup.
    const int editRow = mApp.ui().mCategoriesPopup->count() - 1;
    if (index == editRow) {
        mApp.ui().mCategoriesPopup->setCurrentIndex(mPreviousCategory);
        mApp.records().displayEditCategoryPanel();
        // Rebuilds the entries after the panel, which also puts the popup on the logic's category
        // and no longer on Edit.
        initCategoryUIControl();
        updateTables();
        return;
    }
    mApp.listLogic().selectCategoryIndex(index);
    updateTables();
}

// Unlike changeCategory, the Edit entry doesn't end the method: the sort, the rows and the columns
// are refreshed after the panel too.
void ViewsController::changeType(int index) {
    const int editRow = mApp.ui().mTypesPopup->count() - 1;
    if (index == editRow) {
        mApp.ui().mTypesPopup->setCurrentIndex(mPreviousType);
        mApp.records().displayEditTypesPanel();
        initTypesUIControl();
    } else {
        mApp.listLogic().selectTypeIndex(index);
    }
    // The stored sort is taken before the rows are rebuilt, so rows and arrow agree.
    initTableColumnSorting();
    updateTables();
    mApp.validateUIControls();
    updateTableColumnsWithSelectedItem();
    // The columns shown are the chosen type's.
    if (mApp.listLogic().mode() == DisplayMode::List)
        listViewColumnsVisibilityChanged();
}

// The text goes to the logic first, because updateTables filters by what the logic holds.
void ViewsController::performSearch() {
    mApp.listLogic().setSearchText(mApp.ui().mSearchField->text());
    updateTables();
    mApp.validateUIControls();
}

// Enters the field's text into the recent searches, newest first. An empty field adds nothing.
void ViewsController::controlTextDidEndEditing() {
    const QString text = mApp.ui().mSearchField->text();
    if (text.isEmpty())
        return;
    // Removed before it is put in front, so a repeated search moves up and isn't listed twice: a,
    // b, c becomes b, a, c when b is searched again.
    mRecentSearches.removeAll(text);
    mRecentSearches.prepend(text);
    while (mRecentSearches.size() > kMaxRecentSearches)
        mRecentSearches.removeLast();
}

void ViewsController::setupRecentSearchHistory() {
    // Keeps a second call from adding another menu and another icon to the field.
    if (mSearchMenu)
        return;
    // The field's menu: a title over the recent searches (or a line saying there
    // are none), then Clear.
    mSearchMenu = new QMenu(localized("Search Menu"), mApp.ui().mSearchField);
    mSearchMenu->setObjectName(QStringLiteral("mSearchMenu"));
    // The menu is built anew each time it opens, so changes to the recent searches need no update
    // of their own.
    connect(mSearchMenu, &QMenu::aboutToShow, this, [this] {
        mSearchMenu->clear();
        if (mRecentSearches.isEmpty()) {
            // A disabled line, as it is there to be read. The return also leaves out Clear, which
            // would have nothing to do.
            mSearchMenu->addAction(localized("No recent searches"))->setEnabled(false);
            return;
        }
        mSearchMenu->addAction(localized("Recent Searches"))->setEnabled(false);
        for (const QString& search : mRecentSearches) {
            QAction* item = mSearchMenu->addAction(search);
            // The text is captured by value, since choosing an entry reorders mRecentSearches.
            connect(item, &QAction::triggered, this, [this, search] {
                mApp.ui().mSearchField->setText(search);
                controlTextDidEndEditing();
            });
        }
        mSearchMenu->addSeparator();
        mSearchMenu->addAction(localized("Clear"), this, [this] { mRecentSearches.clear(); });
    });
    QAction* opener =
        mApp.ui().mSearchField->addAction(AppIcons::recentSearches(), QLineEdit::LeadingPosition);
    opener->setObjectName(QStringLiteral("mSearchMenuAction"));
    opener->setToolTip(localized("Recent Searches"));
    connect(opener, &QAction::triggered, this, [this] {
        // Opens at the field's lower left corner, turned into screen coordinates.
        mSearchMenu->popup(mApp.ui().mSearchField->mapToGlobal(QPoint(0, mApp.ui().mSearchField->height())));
    });
}

void ViewsController::focusSearchField() {
    mApp.ui().mSearchField->setFocus(Qt::ShortcutFocusReason);
    // With the old text selected, typing replaces it.
    mApp.ui().mSearchField->selectAll();
}

void ViewsController::initCategoryUIControl() {
    mApp.listLogic().initCategoryUIControl();
    fillPopup(true);
    // The record context menu follows the same list.
    mApp.menus().initContextualCategorySubMenu();
}

// The logic rebuilds its type entries first, and the popup and the record context menu then follow
// them.
void ViewsController::initTypesUIControl() {
    mApp.listLogic().initTypesUIControl();
    fillPopup(false);
    mApp.menus().initContextualTypeSubMenu();
}

// The argument is the state wanted: true masks the data and false shows it.
void ViewsController::unmask(bool masked) {
    mApp.logEvent(QString::fromLatin1(masked ? "Mask Data" : "Unmask Data"));
    // The button names what a click will do, so it reads Unmask while the data is masked. The menu
    // item takes the same text, once it exists.
    mApp.ui().mUnmaskButton->setText(localized(masked ? "Unmask" : "Mask"));
    mApp.ui().mUnmaskButton->setToolTip(mApp.ui().mUnmaskButton->text());
    if (mMaskMenuItem)
        mMaskMenuItem->setText(mApp.ui().mUnmaskButton->text());
    // The state is set before the cells and the card are refreshed.
    mApp.listLogic().setMasked(masked);
    mApp.listModel().refreshCells();
    mApp.records().refreshDetailView();
}

// Brings the three info buttons, the menu title and the pane itself to one state. The buttons and
// title are set even when the pane already has that state.
void ViewsController::toggleInfoView(bool shown) {
    for (QToolButton* b : {mApp.ui().mColumnToggleInfoButton, mApp.ui().mListToggleInfoButton,
                           mApp.ui().mTreeToggleInfoButton})
        b->setChecked(shown);
    if (mShowDetailsMenuItem)
        mShowDetailsMenuItem->setText(localized(shown ? "Hide Details" : "Show Details"));
    // Asks whether the pane would be visible within the splitter, which holds even while the
    // window itself isn't shown. A repeated call ends here, so hiding twice can't overwrite the
    // kept sizes with those of a hidden pane.
    if (shown == mApp.ui().mDetailsViewContainer->isVisibleTo(mApp.ui().mMainSplitView))
        return;
    // Taken before hiding, as a hidden pane has size 0 in the splitter.
    if (!shown)
        mDetailsViewFrame = mApp.ui().mMainSplitView->sizes();
    mApp.ui().mDetailsViewContainer->setVisible(shown);
    // Shown again, the panes take the places they had.
    if (shown && !mDetailsViewFrame.isEmpty())
        mApp.ui().mMainSplitView->setSizes(mDetailsViewFrame);
}

// ---- Sorting and widths ----

void ViewsController::initTableColumnSorting() {
    const SortDescriptor stored = mApp.service().sortDescriptor();
    bool ok = false;
    // The stored key is a column number as text. A key of 5 sorts by column 5, while text that is
    // no number, or a number outside 0 to 14 such as 20, gives column 3. The stored direction is
    // used in each case.
    const int column = stored.key.toInt(&ok);
    mApp.listLogic().setSort(ListSort{ok && column >= 0 && column <= 14 ? column : 3, stored.ascending});
    showSortIndicator();
}

void ViewsController::applySort() {
    // The stored sort is the list's sort at every moment, not only at quit.
    if (const auto sort = mApp.listLogic().sort())
        mApp.service().setSortDescriptor(SortDescriptor{QString::number(sort->column), sort->ascending});
    showSortIndicator();
}

// Without a sort in the logic, the arrow is placed by a default ListSort.
void ViewsController::showSortIndicator() {
    const ListSort sort = mApp.listLogic().sort().value_or(ListSort{});
    QHeaderView* header = mApp.ui().mListViewTypesTable->horizontalHeader();
    // setSortIndicator sends the same signal as a click on a heading, so the header is silenced
    // while the arrow is placed.
    header->blockSignals(true);
    header->setSortIndicator(sort.column, sort.ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    header->blockSignals(false);
}

void ViewsController::saveTableColumnWidthToPreference() {
    MVTableView* table = mApp.ui().mListViewTypesTable;
    // The free width the last column was given is the window's, not the user's.
    const QHeaderView* header = table->horizontalHeader();
    // If column 12 is 170 wide and 100 of that was filled in, 70 is stored. Before any fill both
    // properties read 0, so nothing is taken from column 0.
    const int filledColumn = header->property("kvFilledColumn").toInt();
    const int filledWidth = header->property("kvFilledWidth").toInt();
    QVariantList widths;
    for (int c = 0; c < kStoredWidthColumns; ++c) {
        const int width = table->columnWidth(c) - (c == filledColumn ? filledWidth : 0);
        // A hidden column is stored as 0, which updateTableColumnWidth turns into the default
        // width if the column is visible by then.
        widths.append(table->isColumnHidden(c) ? 0.0 : static_cast<double>(width));
    }
    mApp.service().setColumnWidthDetails(widths);
    if (const auto sort = mApp.listLogic().sort())
        mApp.service().setSortDescriptor(SortDescriptor{QString::number(sort->column), sort->ascending});
}

// Applies the stored widths to the visible columns. With nothing stored the table stays as it is,
// and a shorter stored list leaves the columns beyond it alone.
void ViewsController::updateTableColumnWidth() {
    const QVariantList widths = mApp.service().columnWidthDetails().toList();
    if (widths.isEmpty())
        return;
    MVTableView* table = mApp.ui().mListViewTypesTable;
    for (int c = 0; c < kStoredWidthColumns && c < widths.size(); ++c) {
        if (table->isColumnHidden(c))
            continue;
        const double w = widths.at(c).toDouble();
        table->setColumnWidth(c, static_cast<int>(w > 0 ? w : kDefaultColumnWidth));
    }
    fillListFreeWidth();
}

void ViewsController::updateTableColumnsWithSelectedItem() {
    mApp.listModel().refreshHeaders();
}

// ---- Filters kept across launches ----

void ViewsController::restoreFilters() {
    // By UID; the name keys serve files written before the UID keys existed.
    const QString categoryUID = mApp.service().selectedCategoryUID();
    // A null UID means none was kept, and the name is used instead. storeFilters writes a non-null
    // string even when nothing is selected, so that case doesn't fall back to the name.
    if (!categoryUID.isNull())
        mApp.listLogic().selectCategoryUID(categoryUID);
    else
        mApp.listLogic().selectCategoryName(mApp.service().selectedCategory());
    // Type counts follow the category.
    mApp.listLogic().initTypesUIControl();
    // Looked up after the type entries have been rebuilt, since the selection is made among them.
    const QString typeUID = mApp.service().selectedTypeUID();
    if (!typeUID.isNull())
        mApp.listLogic().selectTypeUID(typeUID);
    else
        mApp.listLogic().selectTypeName(mApp.service().selectedType());
    fillPopup(true);
    fillPopup(false);
}

// Keeps or clears the filters for the next launch. A preference that was never set reads as 0, so
// the filters are kept by default.
void ViewsController::storeFilters() {
    if (mApp.defaults().valueForKey(key(MVController::kClearFiltersOnExitKey)).toInt() == 0) {
        mApp.service().setSelectedCategory(mApp.listLogic().selectedCategoryName());
        // A null UID is replaced by a non-null string, because restoreFilters takes null as a sign
        // that no UID was stored.
        mApp.service().setSelectedCategoryUID(mApp.listLogic().selectedCategoryUID().isNull()
                                                  ? QString(QLatin1String(""))
                                                  : mApp.listLogic().selectedCategoryUID());
        // Index 0 is the entry for all types and has no UID to keep.
        const QString typeUID = mApp.listLogic().typeIndex() > 0
                                    ? mApp.listLogic().typeEntries().at(mApp.listLogic().typeIndex()).uid
                                    : QString();
        mApp.service().setSelectedType(mApp.listLogic().selectedTypeName());
        mApp.service().setSelectedTypeUID(typeUID.isNull() ? QString(QLatin1String("")) : typeUID);
    } else {
        // All four values are overwritten, the UIDs as well as the names, so that neither way of
        // restoring finds the old filter.
        mApp.service().setSelectedCategory(QString(QLatin1String("")));
        mApp.service().setSelectedType(QString(QLatin1String("")));
        mApp.service().setSelectedCategoryUID(QString(QLatin1String("")));
        mApp.service().setSelectedTypeUID(QString(QLatin1String("")));
    }
}

void ViewsController::setupViewMenu() {
    QMenu* view = mApp.mainWindow()->menuBar()->addMenu(localized("View"));
    view->setObjectName(QStringLiteral("mViewMenu"));
    // The order matters: the first entry becomes mode 0, the second 1 and the third 2, the same
    // numbers that changeView takes.
    const struct {
        const char* title;
        const char* name;
        Qt::Key key;
    } modes[] = {{"as Columns", "kColumnViewMenuItem", Qt::Key_1},
                 {"as List", "kListViewMenuItem", Qt::Key_2},
                 {"as Tree", "kTreeViewMenuItem", Qt::Key_3}};
    int mode = 0;
    for (const auto& m : modes) {
        // The mode is captured by value, so each item keeps its own number while the counter goes
        // on.
        QAction* item = view->addAction(localized(m.title), this, [this, mode] {
            // Asked when the item is triggered, so a command that isn't allowed at that moment
            // does nothing even if the menu hasn't been validated since.
            if (mApp.menus().commandAllowed(MenuCommand::ChangeView, mode))
                changeView(mode);
        });
        item->setObjectName(QString::fromLatin1(m.name));
        item->setData(mode);
        item->setShortcut(QKeySequence(Qt::CTRL | m.key));
        MenusController::setMenuCommand(item, MenuCommand::ChangeView);
        ++mode;
    }
    view->addSeparator();
    // Their titles say what choosing them does; they follow the buttons.
    mShowDetailsMenuItem =
        view->addAction(localized("Hide Details"), this, [this] { toggleInfoViewFromMenu(); });
    mShowDetailsMenuItem->setData(400);
    mShowDetailsMenuItem->setObjectName(QStringLiteral("kShowDetailsMenuItemTag"));
    mMaskMenuItem = view->addAction(localized("Mask"), this, [this] { unmaskFromMenu(); });
    mMaskMenuItem->setData(401);
    mMaskMenuItem->setObjectName(QStringLiteral("kMaskMenuItemTag"));
    view->addSeparator();
    QAction* customize =
        view->addAction(localized("Customize Toolbar..."), this, [this] { runToolbarCustomization(); });
    customize->setObjectName(QStringLiteral("kCustomizeToolbarMenuItem"));
}

// The title serves as the state: Show Details means the pane is hidden. It is compared in its
// localized form, so these titles must come from the same keys as in toggleInfoView.
void ViewsController::toggleInfoViewFromMenu() {
    const bool show = mShowDetailsMenuItem->text() == localized("Show Details");
    mShowDetailsMenuItem->setText(localized(show ? "Hide Details" : "Show Details"));
    mApp.ui().mColumnToggleInfoButton->setChecked(show);
    toggleInfoView(mApp.ui().mColumnToggleInfoButton->isChecked());
}

// Reads the wanted state from the title, as toggleInfoViewFromMenu does: an item that says Mask
// asks for masking.
void ViewsController::unmaskFromMenu() {
    const bool mask = mMaskMenuItem->text() == localized("Mask");
    mMaskMenuItem->setText(localized(mask ? "Unmask" : "Mask"));
    // The button's own handler does the rest (unmask).
    mApp.ui().mUnmaskButton->setChecked(mask);
}

// Applies the user's list font to a table or tree and fits the row height to it. What is set
// beyond the font depends on the kind of view and on its delegate.
void ViewsController::updateFontForTable(QAbstractItemView* table) {
    QFont font;
    const QString description = mApp.service().font();
    // A missing or unreadable font description gives the application's font.
    if (description.isEmpty() || !font.fromString(description))
        font = QApplication::font();
    const int height = ListColumns::rowHeightForFont(font);
    table->setFont(font);
    if (auto* view = qobject_cast<QTableView*>(table)) {
        // The minimum is lowered first, because the header won't take a default size below it.
        // With a minimum of 30, a height of 20 lowers it to 20, while a height of 40 leaves it at
        // 30.
        view->verticalHeader()->setMinimumSectionSize(
            std::min(height, view->verticalHeader()->minimumSectionSize()));
        view->verticalHeader()->setDefaultSectionSize(height);
    }
    if (auto* cell = qobject_cast<ImageAndTextCell*>(table->itemDelegate())) {
        cell->setMinimumRowHeight(height);
        cell->setListFont(font);
    }
    if (auto* tree = qobject_cast<QTreeView*>(table))
        tree->doItemsLayout(); // rows take their new height
}

// Sets each column's visibility, then the order, and fills the free width last, since that depends
// on which columns are visible.
void ViewsController::listViewColumnsVisibilityChanged() {
    for (const ListColumns::Column& column : ListColumns::columns())
        updateTableColumn(column.bit, column.identifier);
    rearrangeTableColumns();
    fillListFreeWidth();
}

void ViewsController::updateTableColumn(quint16 bit, int identifier) {
    // Index 0 or an index outside the entries counts as all types.
    const int typeIndex = mApp.listLogic().typeIndex();
    const QList<PopupEntry>& types = mApp.listLogic().typeEntries();
    // "All Types" keeps a set of its own, under its localized name.
    const QString typeName =
        typeIndex <= 0 || typeIndex >= types.size() ? localized("All Types") : types.at(typeIndex).name;
    const quint16 set = mApp.service().showColumnsInListViewReturnCode(nullptr, typeName);
    MVTableView* table = mApp.ui().mListViewTypesTable;
    // Each column has one bit in the set. With a set of 5, the column with bit 4 is shown and the
    // one with bit 2 is hidden. The table is called just when a column's state has to change.
    if (set & bit) {
        if (table->tableColumnIsHidden(identifier))
            table->showTableColumn(identifier);
    } else if (!table->tableColumnIsHidden(identifier)) {
        table->hideTableColumn(identifier);
    }
}

void ViewsController::rearrangeTableColumns() {
    // The columns stand in identifier order, whatever order they were dragged into.
    QHeaderView* header = mApp.ui().mListViewTypesTable->horizontalHeader();
    // Works from the left, so the places before the current one are already right and a move
    // doesn't disturb them. The order 2, 0, 1 becomes 0, 2, 1 after the first step and 0, 1, 2
    // after the second.
    for (int identifier = 0; identifier < header->count(); ++identifier)
        if (header->visualIndex(identifier) != identifier)
            header->moveSection(header->visualIndex(identifier), identifier);
}

} // namespace kv
