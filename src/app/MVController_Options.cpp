// Option changes: when the options are stored (or the user or the window's
// set-up changes) the window applies them at once: colours, fonts, the list
// columns of the chosen type, and the auto-lock and clipboard timers.
#include "app/ClipboardGuard.h"
#include "app/DisplayModeViews.h"
#include "app/ImageAndTextCell.h"
#include "app/KVLTableHeaderView.h"
#include "app/ListColumns.h"
#include "app/MVController.h"
#include "app/exchange/ExchangeController.h"
#include "app/MVTableView.h"
#include "app/RecordListModel.h"
#include "panels/MVDetailsView.h"
#include "platform/LocalNotice.h"
#include "platform/Localization.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "ui_MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QPalette>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QTableView>
#include <QTreeView>

namespace kv {

namespace {

// The user's colour blended toward the palette's base colour by the fraction.
QColor blendedTowardBase(const QColor& color, double fraction) {
    const QColor base = QGuiApplication::palette().color(QPalette::Active, QPalette::Base);
    const auto mix = [fraction](int c, int b) { return static_cast<int>(c * (1.0 - fraction) + b * fraction + 0.5); };
    return QColor(mix(color.red(), base.red()), mix(color.green(), base.green()), mix(color.blue(), base.blue()));
}

void setBackground(QAbstractItemView* view, const QColor& color) {
    QPalette palette = view->palette();
    palette.setColor(QPalette::Base, color);
    view->setPalette(palette);
}

} // namespace

void MVController::setupOptions() {
    // The records list's header opens the options at the columns to show.
    auto* header = qobject_cast<KVLTableHeaderView*>(mUi->mListViewTypesTable->horizontalHeader());
    if (header)
        header->setRightClickHandler([this] {
            if (mHooks.displayColumnOptionsPanel && !mShouldLockInfoDisplay && !exchange().exchangeRunning())
                mHooks.displayColumnOptionsPanel();
        });
    connect(&LocalNoticeCenter::shared(), &LocalNoticeCenter::posted, this, [this](const QString& name) {
        if (name == QLatin1String(kNoticePreferenceChanged))
            optionsDidChange();
    });
}

void MVController::setupViewMenu() {
    QMenu* view = mMainWindow->menuBar()->addMenu(localized("View"));
    view->setObjectName(QStringLiteral("mViewMenu"));
    const struct {
        const char* title;
        const char* name;
        Qt::Key key;
    } modes[] = {{"as Columns", "kColumnViewMenuItem", Qt::Key_1},
                 {"as List", "kListViewMenuItem", Qt::Key_2},
                 {"as Tree", "kTreeViewMenuItem", Qt::Key_3}};
    int mode = 0;
    for (const auto& m : modes) {
        QAction* item = view->addAction(localized(m.title), this, [this, mode] {
            if (commandAllowed(MenuCommand::ChangeView, mode))
                changeView(mode);
        });
        item->setObjectName(QString::fromLatin1(m.name));
        item->setData(mode);
        item->setShortcut(QKeySequence(Qt::CTRL | m.key));
        setMenuCommand(item, MenuCommand::ChangeView);
        ++mode;
    }
    view->addSeparator();
    // Their titles say what choosing them does; they follow the buttons.
    mShowDetailsMenuItem = view->addAction(localized("Hide Details"), this, [this] { toggleInfoViewFromMenu(); });
    mShowDetailsMenuItem->setData(400);
    mShowDetailsMenuItem->setObjectName(QStringLiteral("kShowDetailsMenuItemTag"));
    mMaskMenuItem = view->addAction(localized("Mask"), this, [this] { unmaskFromMenu(); });
    mMaskMenuItem->setData(401);
    mMaskMenuItem->setObjectName(QStringLiteral("kMaskMenuItemTag"));
    view->addSeparator();
    QAction* customize = view->addAction(localized("Customize Toolbar..."), this, [this] { runToolbarCustomization(); });
    customize->setObjectName(QStringLiteral("kCustomizeToolbarMenuItem"));
}

void MVController::toggleInfoViewFromMenu() {
    const bool show = mShowDetailsMenuItem->text() == localized("Show Details");
    mShowDetailsMenuItem->setText(localized(show ? "Hide Details" : "Show Details"));
    mUi->mColumnToggleInfoButton->setChecked(show);
    toggleInfoView(mUi->mColumnToggleInfoButton->isChecked());
}

void MVController::unmaskFromMenu() {
    const bool mask = mMaskMenuItem->text() == localized("Mask");
    mMaskMenuItem->setText(localized(mask ? "Unmask" : "Mask"));
    // The button's own handler does the rest (unmask).
    mUi->mUnmaskButton->setChecked(mask);
}

void MVController::optionsDidChange() {
    const QColor color = mService.color();
    mDetailCard->setBackgroundColor(color);
    // Rows of the records list take the user's colour (the model blends it);
    // the other record tables a lighter shade of it.
    mListModel->setRowColor(color);
    if (color.isValid()) {
        const QColor light = blendedTowardBase(color, 0.75);
        for (QAbstractItemView* view : std::initializer_list<QAbstractItemView*>{
                 mUi->mSmartTypesTable, mUi->mColumnViewTypesTable, mUi->mColumnViewDescriptionTable,
                 mUi->mTreeViewOutlineView})
            setBackground(view, light);
    }
    const bool list = mLogic.mode() == DisplayMode::List;
    if (list) {
        listViewColumnsVisiblityChanged();
        updateTableColumnsWithSelectedItem();
    }
    for (QAbstractItemView* view : std::initializer_list<QAbstractItemView*>{
             mUi->mTreeViewOutlineView, mUi->mColumnViewDescriptionTable, mUi->mListViewTypesTable,
             mUi->mColumnViewTypesTable, mUi->mSmartTypesTable})
        updateFontForTable(view);
    if (list)
        rearrangeTableColumns();
    updateTables();
    initTableColumnSorting();
    // A changed lock time takes effect now; a user without one gets no timer.
    installInactiveTimerWhenAutoLockApplies();
    // A changed clearing time applies to our text still on the clipboard, never to another's.
    if (mClipboardGuard && mClipboardGuard->canClear())
        mClipboardGuard->installClearClipBoardTimer(false);
}

void MVController::updateFontForTable(QAbstractItemView* table) {
    QFont font;
    const QString description = mService.font();
    if (description.isEmpty() || !font.fromString(description))
        font = QApplication::font();
    const int height = ListColumns::rowHeightForFont(font);
    table->setFont(font);
    if (auto* view = qobject_cast<QTableView*>(table)) {
        view->verticalHeader()->setMinimumSectionSize(std::min(height, view->verticalHeader()->minimumSectionSize()));
        view->verticalHeader()->setDefaultSectionSize(height);
    }
    if (auto* cell = qobject_cast<ImageAndTextCell*>(table->itemDelegate())) {
        cell->setMinimumRowHeight(height);
        cell->setListFont(font);
    }
    if (auto* tree = qobject_cast<QTreeView*>(table))
        tree->doItemsLayout(); // rows take their new height
}

void MVController::listViewColumnsVisiblityChanged() {
    for (const ListColumns::Column& column : ListColumns::columns())
        updateTableColumn(column.bit, column.identifier);
    rearrangeTableColumns();
    fillListFreeWidth();
}

void MVController::updateTableColumn(quint16 bit, int identifier) {
    const int typeIndex = mLogic.typeIndex();
    const QList<PopupEntry>& types = mLogic.typeEntries();
    // "All Types" keeps a set of its own, under its localized name.
    const QString typeName = typeIndex <= 0 || typeIndex >= types.size() ? localized("All Types")
                                                                         : types.at(typeIndex).name;
    const quint16 set = mService.showColumnsInListViewReturnCode(nullptr, typeName);
    MVTableView* table = mUi->mListViewTypesTable;
    if (set & bit) {
        if (table->tableColumnIsHidden(identifier))
            table->showTableColumn(identifier);
    } else if (!table->tableColumnIsHidden(identifier)) {
        table->hideTableColumn(identifier);
    }
}

void MVController::rearrangeTableColumns() {
    // The columns stand in identifier order, whatever order they were dragged into.
    QHeaderView* header = mUi->mListViewTypesTable->horizontalHeader();
    for (int identifier = 0; identifier < header->count(); ++identifier)
        if (header->visualIndex(identifier) != identifier)
            header->moveSection(header->visualIndex(identifier), identifier);
}

} // namespace kv
