/*
 * Reports what an import brought in: showItems fills the list and the count line, and closing the
 * sheet by OK, Escape or the window's close button emits importingFinished once.
 */
#include "panels/exchange/MVImportedItemsPanel.h"

#include "platform/Localization.h"
#include "ui_ImportedItemsPanel.h"

namespace kv {

MVImportedItemsPanel::MVImportedItemsPanel(QWidget* parent)
    : QDialog(parent), mUi(std::make_unique<Ui::ImportedItemsPanel>()) {
    mUi->setupUi(this);
    setWindowTitle(localized("Imported Items"));
    mUi->mOKButton->setText(localized("OK"));
    mUi->mImportedItemsLabel->setTextFormat(Qt::PlainText);
    setWindowModality(Qt::WindowModal);
    connect(mUi->mOKButton, &QPushButton::clicked, this, [this] {
        // The sheet is already hidden when receivers hear the signal. accept() does not emit
        // rejected, so the connection below adds no second importingFinished.
        accept();
        emit importingFinished();
    });
    // Escape or the window's close button end the sheet the same way.
    connect(this, &QDialog::rejected, this, &MVImportedItemsPanel::importingFinished);
}

MVImportedItemsPanel::~MVImportedItemsPanel() = default;

void MVImportedItemsPanel::showItems(const QStringList& descriptions) {
    // addItems appends, so without clear() a second call would list the earlier import as well.
    mUi->mImportedItemsTable->clear();
    mUi->mImportedItemsTable->addItems(descriptions);
    mUi->mImportedItemsTable->scrollToTop();
    mUi->mImportedItemsLabel->setText(localized("%1 items were imported").arg(descriptions.size()));
}

QLabel* MVImportedItemsPanel::countLabel() const {
    return mUi->mImportedItemsLabel;
}
QListWidget* MVImportedItemsPanel::itemsTable() const {
    return mUi->mImportedItemsTable;
}
QAbstractButton* MVImportedItemsPanel::okButton() const {
    return mUi->mOKButton;
}

} // namespace kv
