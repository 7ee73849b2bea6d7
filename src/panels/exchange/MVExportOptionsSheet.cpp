/*
 * Lets the user choose an export's scope and whether attachments go along, for one export kind
 * fixed at construction. A click on a scope button and a call of selectRow both end in
 * exportSelectionChange, which asks the callback about the chosen row and sets the attachments box
 * from the answer. After the sheet closes, selectedRow and attachmentsTicked give the result.
 */
#include "panels/exchange/MVExportOptionsSheet.h"

#include "platform/Localization.h"
#include "ui_ExportOptionsSheet.h"

#include <QButtonGroup>

namespace kv {

// Only kTagKVX lets anyAttachment count: true gives {true, true, true}, false gives {true, false,
// false}, the same box as CSV. A tag not listed here gets the hidden box.
ExportAttachmentsBox MVExportOptionsSheet::attachmentsBox(int tag, bool anyAttachment) {
    switch (tag) {
    case kTagKVX:
        return {true, anyAttachment, anyAttachment};
    case kTagCSV:
        return {true, false, false};
    default:
        return {false, false, false};
    }
}

MVExportOptionsSheet::MVExportOptionsSheet(int tag, std::function<bool(int row)> anyAttachment, QWidget* parent)
    : QDialog(parent), mUi(std::make_unique<Ui::ExportOptionsSheet>()), mTag(tag),
      mAnyAttachment(std::move(anyAttachment)) {
    mUi->setupUi(this);
    setWindowModality(Qt::WindowModal);
    mScope = new QButtonGroup(this);
    mScope->setObjectName(QStringLiteral("mExportOptionsMatrix"));
    // The button ids are the row constants, so checkedId() and button(row) convert between buttons
    // and rows without a table.
    mScope->addButton(mUi->mExportAllButton, kRowAll);
    mScope->addButton(mUi->mExportViewButton, kRowView);
    mScope->addButton(mUi->mExportSelectedButton, kRowSelected);
    // The texts set in the form serve as the lookup keys, so this has to run after setupUi and
    // only once.
    for (QWidget* w : std::initializer_list<QWidget*>{mUi->mExportAllButton, mUi->mExportViewButton,
                                                      mUi->mExportSelectedButton, mUi->mExportAttachments,
                                                      mUi->mOKButton, mUi->mCancelButton})
        if (auto* b = qobject_cast<QAbstractButton*>(w))
            b->setText(localized(b->text()));
    mUi->mExportOptions->setTitle(localized(mUi->mExportOptions->title()));
    mUi->mPlainTextWarningLabel->setText(localized(mUi->mPlainTextWarningLabel->text()));
    const char* title = tag == kTagCSV    ? "Export records to a CSV file (plain text)."
                        : tag == kTagKVX2 ? "Export records to a kVX file in the version-2 layout (no attachments)."
                                          : "Export records to a kVX file.";
    mUi->mExportTitleLabel->setText(localized(title));
    setWindowTitle(localized(tag == kTagCSV ? "Export CSV" : "Export kVX"));
    // The plain-text warning is the question asked before a CSV file is written, once.
    mUi->mPlainTextWarningLabel->hide();
    // idClicked reports user clicks but not setChecked, which is why selectRow calls
    // exportSelectionChange itself.
    connect(mScope, &QButtonGroup::idClicked, this, [this] { exportSelectionChange(); });
    connect(mUi->mOKButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(mUi->mCancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // This already calls anyAttachment, so the callback must be ready to answer before the
    // constructor returns.
    selectRow(kRowSelected);
    adjustSize();
}

MVExportOptionsSheet::~MVExportOptionsSheet() = default;

// The result is -1 when no button is checked.
int MVExportOptionsSheet::selectedRow() const {
    return mScope->checkedId();
}

// A row without a button leaves the choice as it is; the attachments box is still refreshed.
void MVExportOptionsSheet::selectRow(int row) {
    if (QAbstractButton* b = mScope->button(row))
        b->setChecked(true);
    exportSelectionChange();
}

void MVExportOptionsSheet::setRowAvailable(int row, bool available) {
    QAbstractButton* button = mScope->button(row);
    if (!button)
        return;
    button->setEnabled(available);
    if (available || !button->isChecked())
        return;
    // The nearest wider scope that is offered: the current view, then all records.
    for (int wider = row - 1; wider >= kRowAll; --wider)
        if (QAbstractButton* b = mScope->button(wider); b && b->isEnabled()) {
            selectRow(wider);
            return;
        }
}

// isHidden tells whether the box itself was hidden, so the answer also holds while the sheet is
// not on screen, when isVisible would be false.
bool MVExportOptionsSheet::attachmentsTicked() const {
    return !mUi->mExportAttachments->isHidden() && mUi->mExportAttachments->isEnabled() &&
           mUi->mExportAttachments->isChecked();
}

QCheckBox* MVExportOptionsSheet::attachmentsBox() const {
    return mUi->mExportAttachments;
}
QAbstractButton* MVExportOptionsSheet::okButton() const {
    return mUi->mOKButton;
}
QAbstractButton* MVExportOptionsSheet::cancelButton() const {
    return mUi->mCancelButton;
}

void MVExportOptionsSheet::exportSelectionChange() {
    // The tests run from left to right: the callback is asked for kTagKVX alone, and an empty one
    // counts as no attachment instead of throwing.
    const bool any = mTag == kTagKVX && mAnyAttachment && mAnyAttachment(selectedRow());
    const ExportAttachmentsBox box = attachmentsBox(mTag, any);
    // Hidden in the layout, not only unpainted, so the sheet keeps its size.
    mUi->mExportAttachments->setHidden(!box.visible);
    mUi->mExportAttachments->setEnabled(box.enabled);
    // The tick is set afresh on each scope change, so a tick the user removed comes back if the
    // new scope has attachments.
    mUi->mExportAttachments->setChecked(box.ticked);
}

} // namespace kv
