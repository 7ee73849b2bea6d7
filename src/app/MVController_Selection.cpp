// Record selection and viewing: a single selected record is a view (counter,
// smart lists, event log) and is shown on the detail card; the card's double
// click runs the record editor on it.
#include "app/ClipboardGuard.h"
#include "app/MVController.h"
#include "app/clipboard/ClipboardController.h"
#include "app/MVRunAlertPanel.h"
#include "app/RecordEditorControl.h"
#include "panels/DetailCardModel.h"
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

namespace kv {

namespace {

// Keeps the card fitted to the scroll area's viewport.
class ViewportFitter : public QObject {
public:
    // The viewport is this object's Qt parent, so the filter lives and dies with the scroll area
    // and needs no member in the controller. The card is only borrowed and must not be deleted
    // here.
    ViewportFitter(QWidget* viewport, MVDetailsView* card) : QObject(viewport), mCard(card) {
        viewport->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize)
            mCard->scrollToOrigin();
        // False lets the resize go on to the viewport's normal handling; returning true would
        // swallow it.
        return false;
    }

private:
    MVDetailsView* mCard;
};

} // namespace

// The layout takes the scroll area and the scroll area takes the card, so mDetailCard is a plain
// pointer into that tree. The other methods here use it without a null test, so this must run
// before a record is shown.
void MVController::setupDetailCard() {
    auto* area = new QScrollArea(mUi->mDetailsView);
    area->setObjectName(QStringLiteral("mDetailsScrollView"));
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mDetailCard = new MVDetailsView;
    area->setWidget(mDetailCard);
    new ViewportFitter(area->viewport(), mDetailCard);
    mUi->mDetailInfoView->hide();
    mUi->mDetailsView->layout()->addWidget(area);
    mUi->mDetailsView->layout()->setContentsMargins(0, 0, 0, 0);

    // The card only asks; the controller does the work. The secret flag goes through unchanged, so
    // the clipboard guard learns which copies are sensitive.
    connect(mDetailCard, &MVDetailsView::copyRequested, this, [this](const QString& text, bool secret) {
        clipboard().clipboardGuard().copy(text, secret);
    });
    connect(mDetailCard, &MVDetailsView::editRequested, this, [this](int index) { editRecordFromCard(index); });
    connect(mDetailCard, &MVDetailsView::attachmentMenuRequested, this, [this](int index) {
        // Without a menu for this attachment the card is left as it was, instead of being handed a
        // null menu.
        if (QMenu* menu = addExtractAttachmentMenu(index))
            mDetailCard->setAttachmentMenu(menu);
    });
}

// With a null card the main window's card is filled; a caller may pass another card to have the
// same record laid out there.
void MVController::fillDetailCard(int listIndex, const QVariantMap& item, MVDetailsView* card) {
    MVDetailsView& target = card ? *card : *mDetailCard;
    // The record's own field labels win over those of its type; a missing or empty map falls back
    // to the type's properties.
    QVariantMap fields = item.value(keys::kCustomFields).toMap();
    if (fields.isEmpty())
        fields = mLists.typeProperties(item.value(keys::kTypeUID).toString());
    DetailCardModel model;
    model.fill(item, fields, mLists.categoryNameWithUID(item.value(keys::kCategoryUID).toString()),
               mLogic.masked());
    QFont font;
    const QString description = mService.font();
    // An unset font description, or one that Qt cannot parse, leaves the table with the card's own
    // font.
    if (description.isEmpty() || !font.fromString(description))
        font = target.font();
    target.table()->setTableFont(font);
    QImage icon = mService.getImageFromIconIndex(item.value(keys::kIconID).toInt()).image;
    if (icon.isNull()) // a record without its own icon shows its type's
        icon = mService.getImageFromIconIndex(mLists.typeProperties(item.value(keys::kTypeUID).toString())
                                                  .value(keys::kIconID)
                                                  .toInt())
                   .image;
    target.setDetailInfo(model, icon, listIndex);
}

void MVController::refreshDetailView() {
    // The index starts at -1 so that a lookup that does not set it counts as no selection and
    // clears the card.
    int index = -1;
    const auto item = mLogic.itemPropertiesForTableViewSelectedRow(&index);
    if (!item || index < 0)
        mDetailCard->resetDetailInfo();
    else
        fillDetailCard(index, *item);
    clipboard().updateEditMenu();
}

// Viewing changes data: it raises the counter, adds to the recent list and writes a log entry. To
// redraw the card without counting a view, use refreshDetailView.
void MVController::viewRecord(int listIndex) {
    QVariantMap item;
    if (mService.propertiesofItem(listIndex, &item) != 0) {
        mDetailCard->resetDetailInfo();
        return;
    }
    mService.addMostViewedRecord(listIndex, true);
    mService.addRecentlyViewedRecord(item.value(keys::kRecordUniqueID).toString());
    logEvent(QStringLiteral("View Record"), item.value(keys::kField1).toString());
    // The counter has moved on: show the item as it is now.
    mService.propertiesofItem(listIndex, &item);
    fillDetailCard(listIndex, item);
}

// Only a single selected row that maps to a record counts as a view. With no row, several rows, or
// a row whose list index is negative, the card is cleared and no counter moves.
void MVController::tableViewSelectionDidChange() {
    const QList<int> rows = mLogic.selectedRows();
    if (rows.size() == 1 && mLogic.listIndexAtRow(rows.first()) >= 0)
        viewRecord(mLogic.listIndexAtRow(rows.first()));
    else
        mDetailCard->resetDetailInfo();
    clipboard().updateEditMenu();
    validateUIControls();
}

void MVController::editRecordFromCard(int listIndex) {
    // Through the record commands, so a refused store keeps the editor open.
    editRecordAtIndex(listIndex);
}

} // namespace kv
