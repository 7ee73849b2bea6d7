/*
 * Lets the user say what becomes of an extracted copy: open it with an application or show it in
 * its folder. The constructor builds two radio buttons in one group and a popup of applications,
 * and filling the popup also decides whether opening is possible at all. Each popup row carries
 * the index of its entry in mEntries, which choice() uses to find the application.
 * makeExtractDialog() puts the view into a save dialog and hands both to the caller, who reads the
 * choice after running it.
 */
#include "app/records/ExtractAccessoryView.h"

#include "platform/Localization.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QRadioButton>

namespace kv {

namespace {
constexpr int kOpenOption = 0;
constexpr int kShowOption = 1;
constexpr int kEntryRole = Qt::UserRole + 1;
} // namespace

ExtractAccessoryView::ExtractAccessoryView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("mAttachmentExportAccesoryView"));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 6, 0, 0);
    auto* open = new QRadioButton(localized("Open with:"), this);
    open->setObjectName(QStringLiteral("mOpenOption"));
    auto* show = new QRadioButton(localized("Show in folder"), this);
    show->setObjectName(QStringLiteral("mShowOption"));
    mOpenWithAppPopup = new QComboBox(this);
    mOpenWithAppPopup->setObjectName(QStringLiteral("mOpenWithAppPopup"));
    mOpenWithAppPopup->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    mOpenAttachmentOption = new QButtonGroup(this);
    mOpenAttachmentOption->setObjectName(QStringLiteral("mOpenAttachmentOption"));
    mOpenAttachmentOption->addButton(open, kOpenOption);
    mOpenAttachmentOption->addButton(show, kShowOption);
    show->setChecked(true);
    grid->addWidget(open, 0, 0);
    grid->addWidget(mOpenWithAppPopup, 0, 1);
    grid->addWidget(show, 1, 0, 1, 2);
    grid->setColumnStretch(2, 1);
    // QComboBox emits activated only for a pick by the user, so filling the popup from code never
    // switches the option to opening.
    connect(mOpenWithAppPopup, &QComboBox::activated, this, [this] { openWithApp(); });
    // Starting with an empty list leaves the popup and the open option disabled until real entries
    // arrive.
    initializeOpenWithPopupForType({});
}

void ExtractAccessoryView::initializeOpenWithPopupForType(const QList<OpenWithEntry>& entries) {
    mEntries = entries;
    mOpenWithAppPopup->clear();
    for (int i = 0; i < entries.size(); ++i) {
        if (entries.at(i).separator) {
            mOpenWithAppPopup->insertSeparator(mOpenWithAppPopup->count());
            continue;
        }
        mOpenWithAppPopup->addItem(entries.at(i).title, i);
        mOpenWithAppPopup->setItemData(mOpenWithAppPopup->count() - 1, entries.at(i).app.path, Qt::ToolTipRole);
        mOpenWithAppPopup->setItemData(mOpenWithAppPopup->count() - 1, i, kEntryRole);
    }
    // Without entries the selection is moved back to showing, because a disabled open option could
    // otherwise stay checked.
    const bool any = mOpenWithAppPopup->count() > 0;
    mOpenWithAppPopup->setEnabled(any);
    mOpenAttachmentOption->button(kOpenOption)->setEnabled(any);
    if (!any)
        mOpenAttachmentOption->button(kShowOption)->setChecked(true);
}

void ExtractAccessoryView::openWithApp() {
    if (mOpenAttachmentOption->button(kOpenOption)->isEnabled())
        mOpenAttachmentOption->button(kOpenOption)->setChecked(true);
}

ExtractChoice ExtractAccessoryView::choice() const {
    ExtractChoice choice;
    // A separator or an empty popup has no kEntryRole value and gives -1, so the choice stays at
    // its default, Show.
    const int entry = mOpenWithAppPopup->currentData(kEntryRole).isValid()
                          ? mOpenWithAppPopup->currentData(kEntryRole).toInt()
                          : -1;
    if (mOpenAttachmentOption->checkedId() == kOpenOption && entry >= 0 && entry < mEntries.size()) {
        choice.then = ExtractChoice::Then::OpenWith;
        choice.app = mEntries.at(entry).app;
    }
    return choice;
}

QFileDialog* makeExtractDialog(QWidget* parent, const QString& folder, const QString& name,
                               const QList<OpenWithEntry>& apps, ExtractAccessoryView** accessory) {
    auto* dialog = new QFileDialog(parent, localized("Extract Attachment"));
    dialog->setObjectName(QStringLiteral("mExtractAttachmentPanel"));
    // The accessory needs the dialog's own layout.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    // The controller asks about the final name, with the extension added.
    dialog->setOption(QFileDialog::DontConfirmOverwrite);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setDirectory(folder);
    dialog->selectFile(name);
    dialog->setWindowModality(Qt::WindowModal);
    auto* view = new ExtractAccessoryView(dialog);
    view->initializeOpenWithPopupForType(apps);
    // The view goes into a new row under the dialog's own widgets and spans all columns: with 4
    // rows, numbered 0 to 3, it lands in row 4.
    if (auto* grid = qobject_cast<QGridLayout*>(dialog->layout()))
        grid->addWidget(view, grid->rowCount(), 0, 1, grid->columnCount());
    // The dialog is the view's parent, so this pointer is valid only as long as the dialog lives.
    if (accessory)
        *accessory = view;
    return dialog;
}

} // namespace kv
