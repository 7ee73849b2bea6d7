// The preferences window in the application: the options command (toolbar
// button and Edit menu), the header's way in at the "Show Columns" pane, and
// the sync mode that phone sync asks for.
// Option changes: when the options are stored (or the user or the window's
// set-up changes) the window applies them at once: colours, fonts, the list
// columns of the chosen type, and the auto-lock and clipboard timers.
#include "app/views/PreferencesController.h"
#include "app/clipboard/ClipboardGuard.h"
#include "app/views/KVLTableHeaderView.h"
#include "app/MVController.h"
#include "app/exchange/ExchangeController.h"
#include "app/clipboard/ClipboardController.h"
#include "app/sync/SyncController.h"
#include "app/lock/LockController.h"
#include "app/menus/MenusController.h"
#include "app/records/RecordsController.h"
#include "app/MVRunAlertPanel.h"
#include "app/views/MVTableView.h"
#include "app/views/RecordListModel.h"
#include "app/views/ViewsController.h"
#include "panels/MVDetailsView.h"
#include "panels/views/OptionsSettings.h"
#include "platform/LocalNotice.h"
#include "platform/Localization.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "ui_MainWindow.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>

namespace kv {

namespace {

// The user's colour blended toward the palette's base colour by the fraction.
QColor blendedTowardBase(const QColor& color, double fraction) {
    const QColor base = QGuiApplication::palette().color(QPalette::Active, QPalette::Base);
    const auto mix = [fraction](int c, int b) {
        return static_cast<int>(c * (1.0 - fraction) + b * fraction + 0.5);
    };
    return QColor(mix(color.red(), base.red()), mix(color.green(), base.green()),
                  mix(color.blue(), base.blue()));
}

void setBackground(QAbstractItemView* view, const QColor& color) {
    QPalette palette = view->palette();
    palette.setColor(QPalette::Base, color);
    view->setPalette(palette);
}

} // namespace

PreferencesController::PreferencesController(MVController& app) : mApp(app) {}

PreferencesController::~PreferencesController() = default;

void PreferencesController::setup() {
    QMenu* edit = mApp.mainWindow()->menuBar()->findChild<QMenu*>(QStringLiteral("mEditMenu"));
    if (!edit)
        edit = mApp.mainWindow()->menuBar()->addMenu(localized("Edit"));
    edit->addSeparator();
    mPreferencesMenuItem =
        edit->addAction(localized("Preferences..."), this, [this] { displayOptionsPanel(); });
    mPreferencesMenuItem->setObjectName(QStringLiteral("mPreferencesMenuItem"));
    // The desktop's key for preferences, else the usual Ctrl+Comma.
    const QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::Preferences);
    mPreferencesMenuItem->setShortcut(keys.isEmpty() ? QKeySequence(Qt::CTRL | Qt::Key_Comma) : keys.first());
    mPreferencesMenuItem->setMenuRole(QAction::PreferencesRole);
    MenusController::setMenuCommand(mPreferencesMenuItem, MenuCommand::Preferences);
}

void PreferencesController::setupOptions() {
    // The records list's header opens the options at the columns to show.
    auto* header = qobject_cast<KVLTableHeaderView*>(mApp.ui().mListViewTypesTable->horizontalHeader());
    if (header)
        header->setRightClickHandler([this] {
            if (!mApp.isLocked() && !mApp.exchange().exchangeRunning())
                orderFrontOptionsPanel(true);
        });
    connect(&LocalNoticeCenter::shared(), &LocalNoticeCenter::posted, this, [this](const QString& name) {
        if (name == QLatin1String(kNoticePreferenceChanged))
            optionsDidChange();
    });
}

void PreferencesController::optionsDidChange() {
    const QColor color = mApp.service().color();
    mApp.records().detailCard()->setBackgroundColor(color);
    // Rows of the records list take the user's colour (the model blends it);
    // the other record tables a lighter shade of it.
    mApp.listModel().setRowColor(color);
    if (color.isValid()) {
        const QColor light = blendedTowardBase(color, 0.75);
        for (QAbstractItemView* view : std::initializer_list<QAbstractItemView*>{
                 mApp.ui().mSmartTypesTable, mApp.ui().mColumnViewTypesTable,
                 mApp.ui().mColumnViewDescriptionTable, mApp.ui().mTreeViewOutlineView})
            setBackground(view, light);
    }
    const bool list = mApp.listLogic().mode() == DisplayMode::List;
    if (list) {
        mApp.views().listViewColumnsVisibilityChanged();
        mApp.views().updateTableColumnsWithSelectedItem();
    }
    for (QAbstractItemView* view : std::initializer_list<QAbstractItemView*>{
             mApp.ui().mTreeViewOutlineView, mApp.ui().mColumnViewDescriptionTable,
             mApp.ui().mListViewTypesTable, mApp.ui().mColumnViewTypesTable, mApp.ui().mSmartTypesTable})
        mApp.views().updateFontForTable(view);
    if (list)
        mApp.views().rearrangeTableColumns();
    mApp.views().updateTables();
    mApp.views().initTableColumnSorting();
    // A changed lock time takes effect now; a user without one gets no timer.
    mApp.lock().installInactiveTimerWhenAutoLockApplies();
    // A changed clearing time applies to our text still on the clipboard, never to another's.
    if (mApp.clipboard().clipboardGuard().canClear())
        mApp.clipboard().clipboardGuard().installClearClipBoardTimer(false);
}

MVOptionsWindowController& PreferencesController::sharedOptionsWindowController() {
    if (!mOptionsWindowController) {
        MVOptionsWindowController::Services s;
        s.log = mApp.eventLog();
        s.alert = [](const QString& title, const QString& message, const QString& def, const QString& alt) {
            return MVRunAlertPanel(title, message, def, alt);
        };
        s.selectedTypeName = [this] {
            const int index = mApp.listLogic().typeIndex();
            const QList<PopupEntry>& entries = mApp.listLogic().typeEntries();
            // Entry 0 stands for all types; the window names it.
            return index > 0 && index < entries.size() ? entries.at(index).name : QString();
        };
        // Read when the switch moves: the phone sync sets these after start-up.
        s.startSyncListeners = [this] { mApp.sync().startListener(); };
        s.stopSyncServer = [this] { mApp.sync().stopServer(); };
        if (mOptionsServicesAdjust)
            mOptionsServicesAdjust(s);
        mOptionsWindowController = std::make_unique<MVOptionsWindowController>(
            mApp.defaults(), mApp.service(), std::move(s), mApp.mainWindow());
    }
    return *mOptionsWindowController;
}

void PreferencesController::displayOptionsPanel() {
    if (!mApp.menus().commandAllowed(MenuCommand::Preferences))
        return;
    // The options window reads the list's sort from the service.
    if (const auto sort = mApp.listLogic().sort())
        mApp.service().setSortDescriptor(SortDescriptor{QString::number(sort->column), sort->ascending});
    orderFrontOptionsPanel(false);
}

void PreferencesController::orderFrontOptionsPanel(bool showColumns) {
    sharedOptionsWindowController().orderFrontOptionsPanel(showColumns);
}

int PreferencesController::syncMode() const {
    return mOptionsWindowController ? mOptionsWindowController->syncMode() : storedSyncMode(mApp.defaults());
}

void PreferencesController::resetSyncSetting() {
    if (mOptionsWindowController)
        mOptionsWindowController->resetSyncSetting();
    else
        kv::resetSyncSetting(mApp.defaults());
}

} // namespace kv
