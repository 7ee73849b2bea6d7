// The File menu's desktop-file sync command and the launch and quit runs.
#include "app/KevrolinDesktopFileSync.h"
#include "app/MVController.h"
#include "app/exchange/ExchangeController.h"
#include "panels/MVDatabaseSyncWindowController.h"
#include "platform/Localization.h"

#include <QAction>
#include <QMenu>

namespace kv {

// Adds the File menu action for desktop-file sync and fills the hook that starts the same sync
// without the panel. Menu and hook both reach the one controller made by
// sharedDatabaseSyncController(). The hook is filled only when it is still empty, so one set
// before this call is kept.
void MVController::addDatabaseSyncMenuItem(QMenu* file) {
    mDatasyncMenuItem =
        file->addAction(localized("Synchronize Desktop Files..."), this, [this] { displayDatabaseSyncPanel(); });
    mDatasyncMenuItem->setData(110);
    mDatasyncMenuItem->setObjectName(QStringLiteral("kDatasyncMenuItemTag"));
    if (!mHooks.runDatabaseSync)
        mHooks.runDatabaseSync = [this](bool atLaunch) {
            // While the information display is locked, the run is skipped without a message.
            if (mShouldLockInfoDisplay)
                return;
            sharedDatabaseSyncController().runDatabaseSync(atLaunch);
        };
}

MVDatabaseSyncWindowController& MVController::sharedDatabaseSyncController() {
    if (!mDatabaseSyncController) {
        // The sync object must exist first, because the window controller is built from a
        // reference to it. The lambda reads mEventLog at each call, so a log set later is still
        // found.
        mDesktopFileSync = std::make_unique<KevrolinDesktopFileSync>(mService, [this] { return mEventLog; });
        mDatabaseSyncController = std::make_unique<MVDatabaseSyncWindowController>(*mDesktopFileSync);
    }
    return *mDatabaseSyncController;
}

void MVController::displayDatabaseSyncPanel() {
    if (mShouldLockInfoDisplay || exchange().refuseWhileSyncRuns())
        return;
    sharedDatabaseSyncController().orderFrontDatabaseSyncPanelModalForWindow(mMainWindow.get());
    // The merges may have changed records, categories and types.
    initCategoryUIControl();
    initTypesUIControl();
    updateTables();
}

} // namespace kv
