// Record selection and viewing: a single selected record is a view (counter,
// smart lists, event log) and is shown on the detail card; the card's double
// click runs the record editor on it.
#include "app/records/RecordsController.h"

#include "app/clipboard/ClipboardGuard.h"
#include "app/views/DisplayModeViews.h"
#include "app/MVController.h"
#include "app/clipboard/ClipboardController.h"
#include "app/views/ViewsController.h"
#include "app/MVRunAlertPanel.h"
#include "app/views/MVTableView.h"
#include "app/records/RecordEditorControl.h"
#include "app/views/RecordListModel.h"
#include "panels/records/DetailCardModel.h"
#include "panels/MVDetailsView.h"
#include "panels/MVTextTable.h"
#include "platform/DictionaryKeys.h"
#include "platform/Localization.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "ui_MainWindow.h"

#include <QEvent>
#include <QFont>
#include <QMenu>
#include <QScrollArea>
#include <QSignalBlocker>

namespace kv {

namespace {

// Keeps the card fitted to the scroll area's viewport.
class ViewportFitter : public QObject {
public:
    // The viewport is the parent, so the fitter is deleted with it and nothing needs to keep a
    // pointer to it. The card is only borrowed.
    ViewportFitter(QWidget* viewport, MVDetailsView* card) : QObject(viewport), mCard(card) {
        viewport->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize)
            mCard->scrollToOrigin();
        // False passes the event on: the scroll area still has to handle its own resize.
        return false;
    }

private:
    MVDetailsView* mCard;
};

} // namespace

// Builds the card inside a frameless scroll area that takes the place of the hidden
// mDetailInfoView, then routes the card's signals: copying goes to the clipboard guard with its
// secret flag, editing and attachment menus to this controller. The other methods here use
// mDetailCard without a null check, so this has to run before them.
void RecordsController::setupDetailCard() {
    auto* area = new QScrollArea(mApp.ui().mDetailsView);
    area->setObjectName(QStringLiteral("mDetailsScrollView"));
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mDetailCard = new MVDetailsView;
    // The card was made without a parent; setWidget gives it to the scroll area, which deletes it.
    area->setWidget(mDetailCard);
    new ViewportFitter(area->viewport(), mDetailCard);
    mApp.ui().mDetailInfoView->hide();
    mApp.ui().mDetailsView->layout()->addWidget(area);
    mApp.ui().mDetailsView->layout()->setContentsMargins(0, 0, 0, 0);

    connect(mDetailCard, &MVDetailsView::copyRequested, this, [this](const QString& text, bool secret) {
        mApp.clipboard().clipboardGuard().copy(text, secret);
    });
    connect(mDetailCard, &MVDetailsView::editRequested, this, [this](int index) { editRecordFromCard(index); });
    connect(mDetailCard, &MVDetailsView::attachmentMenuRequested, this, [this](int index) {
        if (QMenu* menu = addExtractAttachmentMenu(index))
            mDetailCard->setAttachmentMenu(menu);
    });
}

// Puts a record on `card`, or on the main detail card when that is null. It only draws: counting
// and logging a view is left to viewRecord, so refreshes and newly added records can come through
// here freely.
void RecordsController::fillDetailCard(int listIndex, const QVariantMap& item, MVDetailsView* card) {
    MVDetailsView& target = card ? *card : *mDetailCard;
    QVariantMap fields = item.value(keys::kCustomFields).toMap();
    // A record without custom fields of its own takes its type's properties as the field source.
    if (fields.isEmpty())
        fields = mApp.lists().typeProperties(item.value(keys::kTypeUID).toString());
    DetailCardModel model;
    model.fill(item, fields, mApp.lists().categoryNameWithUID(item.value(keys::kCategoryUID).toString()),
               mApp.listLogic().masked());
    QFont font;
    const QString description = mApp.service().font();
    // The card keeps its present font when none is stored or the stored description does not
    // parse. The empty check comes first, so fromString never sees an empty description.
    if (description.isEmpty() || !font.fromString(description))
        font = target.font();
    target.table()->setTableFont(font);
    QImage icon = mApp.service().getImageFromIconIndex(item.value(keys::kIconID).toInt()).image;
    if (icon.isNull()) // a record without its own icon shows its type's
        icon = mApp.service().getImageFromIconIndex(mApp.lists().typeProperties(item.value(keys::kTypeUID).toString())
                                                  .value(keys::kIconID)
                                                  .toInt())
                   .image;
    target.setDetailInfo(model, icon, listIndex);
}

// Redraws the card from the current table selection without counting a view, and empties it when
// the selection gives no item or a negative index.
void RecordsController::refreshDetailView() {
    int index = -1;
    const auto item = mApp.listLogic().itemPropertiesForTableViewSelectedRow(&index);
    if (!item || index < 0)
        mDetailCard->resetDetailInfo();
    else
        fillDetailCard(index, *item);
    mApp.clipboard().updateEditMenu();
}

// Counts and logs the view, then fills the card. The first read comes before any counting, so an
// index the service cannot read empties the card and leaves the counter, the recent list and the
// event log untouched.
void RecordsController::viewRecord(int listIndex) {
    QVariantMap item;
    if (mApp.service().propertiesofItem(listIndex, &item) != 0) {
        mDetailCard->resetDetailInfo();
        return;
    }
    mApp.service().addMostViewedRecord(listIndex, true);
    mApp.service().addRecentlyViewedRecord(item.value(keys::kRecordUniqueID).toString());
    mApp.logEvent(QStringLiteral("View Record"), item.value(keys::kField1).toString());
    // The counter has moved on: show the item as it is now.
    mApp.service().propertiesofItem(listIndex, &item);
    fillDetailCard(listIndex, item);
}

void RecordsController::tableViewSelectionDidChange() {
    const QList<int> rows = mApp.listLogic().selectedRows();
    // Exactly one selected row with a list index of 0 or more counts as a view. No selection,
    // several rows or a row with a negative index empties the card instead.
    if (rows.size() == 1 && mApp.listLogic().listIndexAtRow(rows.first()) >= 0)
        viewRecord(mApp.listLogic().listIndexAtRow(rows.first()));
    else
        mDetailCard->resetDetailInfo();
    mApp.clipboard().updateEditMenu();
    mApp.validateUIControls();
}

void RecordsController::editRecordFromCard(int listIndex) {
    // Through the record commands, so a refused store keeps the editor open.
    editRecordAtIndex(listIndex);
}

// Returns the unique ID and list index of the record on the card, the two values reselectRecord
// takes. With a negative card index the result is default-made, so its ID is invalid and
// reselectRecord would do nothing with it.
RecordsController::ShownRecord RecordsController::shownRecord() const {
    const int index = mDetailCard->itemIndex();
    if (index < 0)
        return {};
    return {mApp.lists().item(index).value(keys::kRecordUniqueID), index};
}

// Brings a record back onto the card. It returns early for an invalid ID or when the card already
// shows that record, which avoids selecting it again.
void RecordsController::reselectRecord(const QVariant& uniqueID, int listIndex) {
    if (!uniqueID.isValid())
        return;
    const int shown = mDetailCard->itemIndex();
    if (shown >= 0 && mApp.lists().item(shown).value(keys::kRecordUniqueID) == uniqueID)
        return;
    // Where it was, unless records moved meanwhile (a sync); then by its ID.
    if (mApp.lists().item(listIndex).value(keys::kRecordUniqueID) != uniqueID) {
        // The old index is dropped before the search, so a record that is gone selects nothing
        // rather than whatever now sits in its place. For example, a record remembered at 4 that
        // has moved to 6 fails the check at 4, and the loop then sets 6.
        listIndex = -1;
        for (int index : mApp.lists().itemsOf(QString(), QString(), QString())) {
            if (mApp.lists().item(index).value(keys::kRecordUniqueID) == uniqueID) {
                listIndex = index;
                break;
            }
        }
    }
    if (listIndex >= 0)
        selectAddedRecord(listIndex);
}

// Selects a record in the current display mode and fills the card without going through
// viewRecord. An unreadable index returns before the selection is touched.
void RecordsController::selectAddedRecord(int listIndex) {
    QVariantMap item;
    if (listIndex < 0 || mApp.service().propertiesofItem(listIndex, &item) != 0)
        return;
    bool shown = false;
    if (mApp.listLogic().mode() == DisplayMode::List) {
        // indexOf gives -1 when the list as now shown does not contain the record. Then `shown`
        // stays false, and both the selection and the card are left as they were.
        const int row = static_cast<int>(mApp.listLogic().cachedIndexes().indexOf(listIndex));
        if (row >= 0) {
            MVTableView* table = mApp.ui().mListViewTypesTable;
            {
                // Selected as shown, not viewed: adding is not a view.
                const QSignalBlocker blocker(table->selectionModel());
                table->selectionModel()->setCurrentIndex(
                    mApp.listModel().index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            }
            // With the selection model's signals blocked, the table was not told of the change, so
            // the repaint and the scrolling are asked for here.
            table->viewport()->update();
            table->scrollTo(mApp.listModel().index(row, 0));
            // The blocked signal could not report the new row either, so the list logic is given
            // it directly; selectedRows is what tableViewSelectionDidChange reads.
            mApp.listLogic().setSelectedRows({row});
            shown = true;
        }
    } else {
        shown = mApp.views().displayModes().selectRecord(mApp.listLogic().mode(), listIndex);
    }
    // The card follows the selection: it changes only if the record was really selected.
    if (shown)
        fillDetailCard(listIndex, item);
    mApp.clipboard().updateEditMenu();
    mApp.validateUIControls();
}

} // namespace kv
