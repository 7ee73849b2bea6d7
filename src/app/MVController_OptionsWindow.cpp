// The preferences window in the application: the options command (toolbar
// button and Edit menu), the header's way in at the "Show Columns" pane, and
// the sync mode that phone sync asks for.
#include "app/MVController.h"
#include "app/menus/MenusController.h"
#include "app/MVRunAlertPanel.h"
#include "app/sync/SyncController.h"
#include "panels/OptionsSettings.h"
#include "platform/Localization.h"
#include "service/KevrolinDataBaseWrapper.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

namespace kv {

// Ties the preferences window to the main window: two hooks and a menu item lead to one window
// controller, built on first use and given callbacks into this object for what it needs. A hook
// that is already set is kept. Reading or resetting the sync mode does not build the window: while
// there is none, both work directly on the stored defaults, and afterwards they go through the
// window's controller.
void MVController::setupOptionsWindow() {
    if (!mHooks.displayOptionsPanel)
        mHooks.displayOptionsPanel = [this] { orderFrontOptionsPanel(false); };
    if (!mHooks.displayColumnOptionsPanel)
        mHooks.displayColumnOptionsPanel = [this] { orderFrontOptionsPanel(true); };

    QMenu* edit = mMainWindow->menuBar()->findChild<QMenu*>(QStringLiteral("mEditMenu"));
    if (!edit)
        edit = mMainWindow->menuBar()->addMenu(localized("Edit"));
    edit->addSeparator();
    mPreferencesMenuItem = edit->addAction(localized("Preferences..."), this, [this] { displayOptionsPanel(); });
    mPreferencesMenuItem->setObjectName(QStringLiteral("mPreferencesMenuItem"));
    // The desktop's key for preferences, else the usual Ctrl+Comma.
    const QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::Preferences);
    mPreferencesMenuItem->setShortcut(keys.isEmpty() ? QKeySequence(Qt::CTRL | Qt::Key_Comma) : keys.first());
    // On macOS Qt moves an action with this role into the application menu; elsewhere it stays in
    // the Edit menu.
    mPreferencesMenuItem->setMenuRole(QAction::PreferencesRole);
    MenusController::setMenuCommand(mPreferencesMenuItem, MenuCommand::Preferences);
}

MVOptionsWindowController& MVController::sharedOptionsWindowController() {
    if (!mOptionsWindowController) {
        MVOptionsWindowController::Services s;
        s.log = mEventLog;
        s.alert = [](const QString& title, const QString& message, const QString& def, const QString& alt) {
            return MVRunAlertPanel(title, message, def, alt);
        };
        // Asked when the window calls it, so the answer is the type selected at that moment, not
        // the one selected when the window was built.
        s.selectedTypeName = [this] {
            const int index = mLogic.typeIndex();
            const QList<PopupEntry>& entries = mLogic.typeEntries();
            // Entry 0 stands for all types; the window names it.
            return index > 0 && index < entries.size() ? entries.at(index).name : QString();
        };
        s.startSyncListeners = [this] { sync().startListner(); };
        s.stopSyncServer = [this] { sync().stopServer(); };
        // Runs after the callbacks above are filled in and before they are moved into the
        // controller, so an adjuster can replace each of them. Once the window exists this block
        // is not entered again.
        if (mOptionsServicesAdjust)
            mOptionsServicesAdjust(s);
        mOptionsWindowController =
            std::make_unique<MVOptionsWindowController>(mDefaults, mService, std::move(s), mMainWindow.get());
    }
    return *mOptionsWindowController;
}

void MVController::orderFrontOptionsPanel(bool showColumns) {
    sharedOptionsWindowController().orderFrontOptionsPanel(showColumns);
}

int MVController::syncMode() const {
    return mOptionsWindowController ? mOptionsWindowController->syncMode() : storedSyncMode(mDefaults);
}

void MVController::resetSyncSetting() {
    if (mOptionsWindowController)
        mOptionsWindowController->resetSyncSetting();
    else
        kv::resetSyncSetting(mDefaults);
}

} // namespace kv
