// The column and tree views in the main window's places for them.
#include "app/DisplayModeViews.h"
#include "app/MVController.h"
#include "app/clipboard/ClipboardController.h"
#include "app/MVTableView.h"
#include "panels/MVDetailsView.h"
#include "ui_MainWindow.h"

namespace kv {

// Collects the widgets and callbacks that DisplayModeViews needs and creates it from them. The
// widgets come from mUi, so the window's form must be set up before this runs. The callbacks
// capture this controller and may be called only while it exists.
void MVController::setupDisplayModes() {
    // The label strip keeps its height; the tables take the rest.
    mUi->mColumnsViewLabelsBox->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    mUi->mTreeViewLabelsBox->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    DisplayModeViews::Widgets widgets;
    widgets.types = mUi->mColumnViewTypesTable;
    widgets.smartLists = mUi->mSmartTypesTable;
    widgets.records = mUi->mColumnViewDescriptionTable;
    widgets.tree = mUi->mTreeViewOutlineView;
    widgets.list = mUi->mListViewTypesTable;
    DisplayModeViews::Callbacks callbacks;
    // The Edit menu is updated after the card has changed, so that it is worked out from the
    // record now shown. resetCard keeps the same order.
    callbacks.viewRecord = [this](int listIndex) {
        viewRecord(listIndex);
        clipboard().updateEditMenu();
    };
    callbacks.resetCard = [this] {
        mDetailCard->resetDetailInfo();
        clipboard().updateEditMenu();
    };
    callbacks.validate = [this] { validateUIControls(); };
    // Tables come first, so that the controls are validated against the refreshed contents.
    callbacks.refresh = [this] {
        updateTables();
        validateUIControls();
    };
    mDisplayModes = new DisplayModeViews(mLogic, mLists, std::make_unique<ServiceDisplayModeSource>(mService),
                                         widgets, std::move(callbacks), this);
}

} // namespace kv
