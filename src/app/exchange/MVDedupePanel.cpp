/*
 * Asks one question in a window-modal dialog: how many duplicates were found, with a row for each
 * title. It deletes nothing itself; the buttons end the dialog as accepted or rejected, and
 * whoever ran it acts on that. showDuplicates has to fill it before it is shown.
 */
#include "app/exchange/MVDedupePanel.h"

#include "platform/Localization.h"
#include "ui_DedupePanel.h"

namespace kv {

MVDedupePanel::MVDedupePanel(QWidget* parent) : QDialog(parent), mUi(std::make_unique<Ui::DedupePanel>()) {
    mUi->setupUi(this);
    setWindowTitle(localized("Find Duplicates"));
    mUi->mDedupeYesButton->setText(localized("Delete"));
    mUi->mDedupeNoButton->setText(localized("Cancel"));
    setWindowModality(Qt::WindowModal);
    connect(mUi->mDedupeYesButton, &QPushButton::clicked, this, [this] { dedupeYes(); });
    connect(mUi->mDedupeNoButton, &QPushButton::clicked, this, [this] { dedupeNo(); });
}

// Defaulted here because the header only forward-declares the form's class, and unique_ptr needs
// the full type to delete it.
MVDedupePanel::~MVDedupePanel() = default;

void MVDedupePanel::showDuplicates(const QStringList& names) {
    mUi->mNumberOfDedupesText->setText(
        localized("%1 duplicate item(s) found. Do you want to delete these item(s)?").arg(names.size()));
    // Emptied first, so a second filling does not append to the earlier titles.
    mUi->mDedupelistTable->clear();
    // Titles are the user's text: plain list entries, never markup.
    mUi->mDedupelistTable->addItems(names);
    mUi->mDedupelistTable->scrollToTop();
}

QLabel* MVDedupePanel::questionLabel() const {
    return mUi->mNumberOfDedupesText;
}
QListWidget* MVDedupePanel::listTable() const {
    return mUi->mDedupelistTable;
}
QPushButton* MVDedupePanel::yesButton() const {
    return mUi->mDedupeYesButton;
}
QPushButton* MVDedupePanel::noButton() const {
    return mUi->mDedupeNoButton;
}

} // namespace kv
