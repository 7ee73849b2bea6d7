/*
 * Shows store entries in a table with one row per entry, in the order given, so a row number is
 * also the entry's position. The check marks in column 0 hold the user's choice: setTicked writes
 * them, tickedEntries reads them, and the two select buttons go through setTicked. A changed cell
 * leads to updateOK, which enables OK only while something is ticked. Sorting or removing rows
 * would make the returned positions point at the wrong entries.
 */
#include "panels/exchange/MVKeychainImportPanel.h"

#include "platform/Localization.h"
#include "ui_KeychainImportPanel.h"

#include <QHeaderView>

namespace kv {

MVKeychainImportPanel::MVKeychainImportPanel(const QList<KeychainEntry>& entries,
                                             const QStringList& lockedCollections, QWidget* parent)
    : QDialog(parent), mUi(std::make_unique<Ui::KeychainImportPanel>()) {
    mUi->setupUi(this);
    setWindowTitle(localized("Import from the Secret Store"));
    setWindowModality(Qt::WindowModal);
    for (QAbstractButton* b : {static_cast<QAbstractButton*>(mUi->mOKButton), static_cast<QAbstractButton*>(mUi->mCancelButton),
                               static_cast<QAbstractButton*>(mUi->mSelectAllButton),
                               static_cast<QAbstractButton*>(mUi->mSelectNoneButton)})
        b->setText(localized(b->text()));

    int importable = 0;
    for (const KeychainEntry& e : entries)
        importable += e.importable() ? 1 : 0;
    // The first arg fills %1 and the second %2: five entries of which two are duplicates read as 5
    // passwords, 3 of them importable.
    QString text = localized("The secret store holds %1 passwords; %2 of them can be imported. "
                             "Tick the ones to import as Web Logins records in the category \"Keychain\".")
                       .arg(entries.size())
                       .arg(importable);
    if (!lockedCollections.isEmpty())
        text += QLatin1Char('\n') + localized("Locked collections were not read: %1")
                                        .arg(lockedCollections.join(QStringLiteral(", ")));
    // Collection names come from the store, and plain text keeps any markup in them from being
    // rendered.
    mUi->mKeychainLabel->setTextFormat(Qt::PlainText);
    mUi->mKeychainLabel->setText(text);

    QTableWidget* table = mUi->mKeychainTable;
    table->setColumnCount(3);
    table->setHorizontalHeaderLabels({localized("Name"), localized("User name"), localized("Note")});
    table->setRowCount(static_cast<int>(entries.size()));
    table->verticalHeader()->hide();
    table->setWordWrap(false);
    for (int row = 0; row < entries.size(); ++row) {
        const KeychainEntry& e = entries.at(row);
        auto* name = new QTableWidgetItem(e.name);
        if (e.importable()) {
            // Setting the flags outright also drops the default editable flag, so a name cannot be
            // changed in the table.
            name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
            name->setCheckState(Qt::Checked);
        } else {
            // Without ItemIsEnabled the cell is greyed and ignores clicks. tickedEntries and
            // setTicked test this same flag to recognise a row that cannot be imported.
            name->setFlags(Qt::ItemIsUserCheckable); // shown, never ticked
            name->setCheckState(Qt::Unchecked);
        }
        // The table takes ownership of the items handed to setItem.
        table->setItem(row, 0, name);
        auto* user = new QTableWidgetItem(e.userName);
        user->setFlags(e.importable() ? Qt::ItemIsEnabled : Qt::NoItemFlags);
        table->setItem(row, 1, user);
        const QString note = MVKeychainImporter::statusText(e.status);
        auto* noteItem = new QTableWidgetItem(note.isEmpty() ? QString() : localized(note));
        // The note stays enabled in each row, so the reason for a skipped entry is not greyed
        // along with its name.
        noteItem->setFlags(Qt::ItemIsEnabled);
        table->setItem(row, 2, noteItem);
    }
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);

    // Connected after the table is filled, so that building the rows does not run updateOK for
    // each cell. The call at the end of the constructor sets the first state.
    connect(table, &QTableWidget::itemChanged, this, [this] { updateOK(); });
    connect(mUi->mSelectAllButton, &QPushButton::clicked, this, [this] {
        // setTicked passes over disabled rows, and each mark that changes triggers itemChanged, so
        // OK follows without a further call.
        for (int row = 0; row < mUi->mKeychainTable->rowCount(); ++row)
            setTicked(row, true);
    });
    connect(mUi->mSelectNoneButton, &QPushButton::clicked, this, [this] {
        for (int row = 0; row < mUi->mKeychainTable->rowCount(); ++row)
            setTicked(row, false);
    });
    connect(mUi->mOKButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(mUi->mCancelButton, &QPushButton::clicked, this, &QDialog::reject);
    updateOK();
}

MVKeychainImportPanel::~MVKeychainImportPanel() = default;

// The positions come out in ascending order.
QList<int> MVKeychainImportPanel::tickedEntries() const {
    QList<int> ticked;
    for (int row = 0; row < mUi->mKeychainTable->rowCount(); ++row) {
        const QTableWidgetItem* item = mUi->mKeychainTable->item(row, 0);
        if (item && (item->flags() & Qt::ItemIsEnabled) && item->checkState() == Qt::Checked)
            ticked << row;
    }
    return ticked;
}

// A position outside the table yields no item and is ignored, as is an entry that cannot be
// imported. The caller gets no sign of either.
void MVKeychainImportPanel::setTicked(int entry, bool ticked) {
    QTableWidgetItem* item = mUi->mKeychainTable->item(entry, 0);
    if (item && (item->flags() & Qt::ItemIsEnabled))
        item->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
}

void MVKeychainImportPanel::updateOK() {
    mUi->mOKButton->setEnabled(!tickedEntries().isEmpty());
}

QTableWidget* MVKeychainImportPanel::table() const {
    return mUi->mKeychainTable;
}
QLabel* MVKeychainImportPanel::label() const {
    return mUi->mKeychainLabel;
}
QAbstractButton* MVKeychainImportPanel::okButton() const {
    return mUi->mOKButton;
}
QAbstractButton* MVKeychainImportPanel::cancelButton() const {
    return mUi->mCancelButton;
}

} // namespace kv
