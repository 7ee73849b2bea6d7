// The File menu's desktop-file sync command and the launch and quit runs.
#include "app/sync/SyncController.h"
#include "app/sync/KevrolinDesktopFileSync.h"
#include "app/MVController.h"
#include "app/views/ViewsController.h"
#include "app/exchange/ExchangeController.h"
#include "panels/sync/MVDatabaseSyncWindowController.h"
#include "platform/Localization.h"

#include <QAction>
#include <QMenu>

namespace kv {

void SyncController::addDatabaseSyncMenuItem(QMenu* file) {
    mDatasyncMenuItem =
        file->addAction(localized("Synchronize Desktop Files..."), this, [this] { displayDatabaseSyncPanel(); });
    mDatasyncMenuItem->setData(110);
    mDatasyncMenuItem->setObjectName(QStringLiteral("kDatasyncMenuItemTag"));
}

void SyncController::runDatabaseSync(bool atLaunch) {
    // A locked application stops here, before sharedDatabaseSyncController() is reached, so a
    // locked launch or quit builds no sync objects.
    if (mApp.isLocked())
        return;
    sharedDatabaseSyncController().runDatabaseSync(atLaunch);
}

MVDatabaseSyncWindowController& SyncController::sharedDatabaseSyncController() {
    // Both objects are made together on first use. The window controller is given a reference to
    // the file sync, so that one is made first, and the header declares it first so that it is
    // destroyed after the controller. The event log is fetched through a lambda when it is asked
    // for, not fixed at this moment.
    if (!mDatabaseSyncController) {
        mDesktopFileSync =
            std::make_unique<KevrolinDesktopFileSync>(mApp.service(), [this] { return mApp.eventLog(); });
        mDatabaseSyncController = std::make_unique<MVDatabaseSyncWindowController>(*mDesktopFileSync);
    }
    return *mDatabaseSyncController;
}

void SyncController::displayDatabaseSyncPanel() {
    // The lock is tested first, so refuseWhileSyncRuns() is not called for a locked application.
    if (mApp.isLocked() || mApp.exchange().refuseWhileSyncRuns())
        return;
    sharedDatabaseSyncController().orderFrontDatabaseSyncPanelModalForWindow(mApp.mainWindow());
    // The merges may have changed records, categories and types.
    mApp.views().initCategoryUIControl();
    mApp.views().initTypesUIControl();
    mApp.views().updateTables();
}

} // namespace kv
