// The record a command added selected, and the record on the card selected
// again after a lock or a change of view.
#include "app/DisplayModeViews.h"
#include "app/MVController.h"
#include "app/MVTableView.h"
#include "app/RecordListModel.h"
#include "panels/MVDetailsView.h"
#include "platform/DictionaryKeys.h"
#include "platform/Localization.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "ui_MainWindow.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTreeView>

namespace kv {

MVController::ShownRecord MVController::shownRecord() const {
    const int index = mDetailCard->itemIndex();
    if (index < 0)
        return {};
    return {mLists.item(index).value(keys::kRecordUniqueID), index};
}

void MVController::reselectRecord(const QVariant& uniqueID, int listIndex) {
    if (!uniqueID.isValid())
        return;
    const int shown = mDetailCard->itemIndex();
    if (shown >= 0 && mLists.item(shown).value(keys::kRecordUniqueID) == uniqueID)
        return;
    // Where it was, unless records moved meanwhile (a sync); then by its ID.
    if (mLists.item(listIndex).value(keys::kRecordUniqueID) != uniqueID) {
        listIndex = -1;
        for (int index : mLists.itemsOf(QString(), QString(), QString())) {
            if (mLists.item(index).value(keys::kRecordUniqueID) == uniqueID) {
                listIndex = index;
                break;
            }
        }
    }
    if (listIndex >= 0)
        selectAddedRecord(listIndex);
}

void MVController::selectAddedRecord(int listIndex) {
    QVariantMap item;
    if (listIndex < 0 || mService.propertiesofItem(listIndex, &item) != 0)
        return;
    bool shown = false;
    if (mLogic.mode() == DisplayMode::List) {
        const int row = static_cast<int>(mLogic.cachedIndexes().indexOf(listIndex));
        if (row >= 0) {
            MVTableView* table = mUi->mListViewTypesTable;
            {
                // Selected as shown, not viewed: adding is not a view.
                const QSignalBlocker blocker(table->selectionModel());
                table->selectionModel()->setCurrentIndex(
                    mListModel->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            }
            table->viewport()->update();
            table->scrollTo(mListModel->index(row, 0));
            mLogic.setSelectedRows({row});
            shown = true;
        }
    } else {
        shown = mDisplayModes->selectRecord(mLogic.mode(), listIndex);
    }
    if (shown)
        fillDetailCard(listIndex, item);
    updateEditMenu();
    validateUIControls();
}

} // namespace kv
