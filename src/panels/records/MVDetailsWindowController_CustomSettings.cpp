// The field-settings panel and the icon picker of the record editor's controller.
#include "panels/records/MVDetailsWindowController.h"

#include "panels/records/MVImageMatrix.h"
#include "platform/DictionaryKeys.h"
#include "platform/Localization.h"
#include "service/KVIconStore.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "ui_CustomSettingsPanel.h"
#include "ui_IconSelectionPanel.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QToolButton>
#include <QUrl>

namespace kv {

// Builds the panel once; each later run only refills, reparents and shows it again. Fields count
// from 1 and the arrays from 0, so field n lives at index n - 1 throughout.
void MVDetailsWindowController::buildSettingsPanel() {
    mCustomSettingsPanel = new QDialog(this);
    mSettingsUi = std::make_unique<Ui::CustomSettingsPanel>();
    mSettingsUi->setupUi(mCustomSettingsPanel);
    mCustomSettingsPanel->setWindowModality(Qt::WindowModal);
    auto* grid = new QGridLayout(mSettingsUi->mFieldsBox);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setColumnStretch(0, 1);
    for (int field = 1; field <= editor::kFieldCount; ++field) {
        const int i = field - 1;
        const bool upper = field <= 5;
        const int row = upper ? i : i - 5;
        mSettingsLabels[i] = new QLineEdit(mSettingsUi->mFieldsBox);
        // Object names restart at 0 for the second five while the grid rows run on. Field 7 has i
        // = 6 and row = 1, so its cell is mLastFiveFields_1 but sits in grid row 6.
        mSettingsLabels[i]->setObjectName(
            QStringLiteral("%1Fields_%2").arg(QLatin1String(upper ? "mFirstFive" : "mLastFive")).arg(row));
        mSettingsMasks[i] = new QCheckBox(localized("Mask"), mSettingsUi->mFieldsBox);
        mSettingsMasks[i]->setObjectName(
            QStringLiteral("%1Mask_%2").arg(QLatin1String(upper ? "mFirstFive" : "mLastFive")).arg(row));
        grid->addWidget(mSettingsLabels[i], i, 0);
        grid->addWidget(mSettingsMasks[i], i, 1);
    }
    // The tenth field is always the modification date.
    mSettingsLabels[9]->setReadOnly(true);
    // A read-only line edit still takes focus, so this keeps Tab and clicks from landing in a cell
    // that cannot be edited.
    mSettingsLabels[9]->setFocusPolicy(Qt::NoFocus);
    connect(mSettingsUi->mSettingsOKButton, &QPushButton::clicked, this, [this] { customSettingsOK(); });
    connect(mSettingsUi->mSettingsCancelButton, &QPushButton::clicked, this, [this] { customSettingsCancel(); });
    connect(mSettingsUi->mResetButton, &QPushButton::clicked, this, [this] { customSettingsReset(); });
    connect(mSettingsUi->mCustomIconButton, &QToolButton::clicked, this,
            [this] { displayIconSelectionPanel(mSettingsUi->mCustomIconButton); });
    // Cancel also ends in the rejected signal, but it has already set the ending; only a dismissal
    // that went round the buttons still finds None here.
    connect(mCustomSettingsPanel, &QDialog::rejected, this, [this] {
        if (mSettingsEnding == Ending::None)
            mSettingsEnding = Ending::Aborted; // Escape or the close control
    });
}

// Takes the 1-based field number without a range check: 0 or anything above kFieldCount would read
// outside the array.
QLineEdit* MVDetailsWindowController::settingsLabelCell(int field) const { return mSettingsLabels[field - 1]; }
QCheckBox* MVDetailsWindowController::settingsMaskSwitch(int field) const { return mSettingsMasks[field - 1]; }
QLineEdit* MVDetailsWindowController::typeNameField() const { return mSettingsUi->mTypeNameField; }
QToolButton* MVDetailsWindowController::customIconButton() const { return mSettingsUi->mCustomIconButton; }

// Fills the controls, blocks in the panel's own event loop and then reads mSettingsEnding to learn
// how it closed. Callers set mShouldHideControls beforehand for the per-record form, which has no
// name or icon but offers Reset; the flag holds for one run only.
std::optional<QVariantMap> MVDetailsWindowController::runCustomSettingsPanelForWindow(
    QWidget* window, const std::optional<QVariantMap>& info) {
    const bool perRecord = mShouldHideControls;
    mSettingsUi->mCustomIconButton->setVisible(!perRecord);
    mSettingsUi->mTypeNameField->setVisible(!perRecord);
    mSettingsUi->mTypeNameLable->setVisible(!perRecord);
    mSettingsUi->mResetButton->setVisible(perRecord);
    mCustomSettingsPanel->setWindowTitle(localized(perRecord ? "Customize Fields" : "Type Settings"));
    if (info)
        initUIControlsWithInfo(*info);
    else
        resetCustomSettingsUI();
    // Passing Qt::Dialog keeps the panel a window of its own; setParent without flags would embed
    // it in the new parent. setParent also hides the panel, so the modality set next takes effect
    // when exec shows it.
    mCustomSettingsPanel->setParent(window ? window : this, Qt::Dialog);
    mCustomSettingsPanel->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    (perRecord ? mSettingsLabels[0] : static_cast<QWidget*>(mSettingsUi->mTypeNameField))->setFocus();
    mCustomSettingsPanel->adjustSize(); // the hidden name row takes no room
    // Clears the answer of the previous run. The rejected handler acts only on None, so a leftover
    // Stopped would make Escape count as OK.
    mSettingsEnding = Ending::None;
    mCustomSettingsPanel->exec();
    std::optional<QVariantMap> result;
    // OK reads the controls while mShouldHideControls is still set, since typeDictionaryFromUI
    // depends on it to leave out name and icon. That is why the flag is cleared only after this.
    if (mSettingsEnding == Ending::Stopped) {
        result = typeDictionaryFromUI();
        mIsCustomizing = true;
    } else if (mSettingsEnding == Ending::Aborted) {
        // Cancel hands back the caller's own dictionary, so a run started without one answers
        // nullopt.
        result = info;
    }
    mShouldHideControls = false;
    return result;
}

// Loads a type or record dictionary into the controls. Missing entries are harmless: an absent
// field gives an empty map, whose mask reads as 0 and leaves the box unchecked.
void MVDetailsWindowController::initUIControlsWithInfo(const QVariantMap& info) {
    mSettingsUi->mTypeNameField->setText(info.value(keys::kName).toString());
    for (int field = 1; field <= editor::kFieldCount; ++field) {
        const QVariantMap entry = info.value(keys::fieldKey(field)).toMap();
        mSettingsLabels[field - 1]->setText(editor::fieldRow(info, field).label);
        mSettingsMasks[field - 1]->setChecked(entry.value(keys::kMask).toInt() != 0);
    }
    const int icon = info.value(keys::kIconID).toInt();
    // A missing icon entry reads as 0, so zero and negative numbers both show the fallback icon.
    setIcon(mSettingsUi->mCustomIconButton, icon > 0 ? icon : editor::kFallbackIcon);
}

// The starting state for a new type: empty name, default labels, nothing masked. The last field
// takes the localized modification-date label in place of its default.
void MVDetailsWindowController::resetCustomSettingsUI() {
    mSettingsUi->mTypeNameField->clear();
    for (int field = 1; field <= editor::kFieldCount; ++field) {
        mSettingsLabels[field - 1]->setText(field == editor::kFieldCount ? localized("Date Mod")
                                                                         : editor::defaultLabel(field));
        mSettingsMasks[field - 1]->setChecked(false);
    }
    setIcon(mSettingsUi->mCustomIconButton, editor::kFallbackIcon);
}

// Reads the controls back into the form initUIControlsWithInfo accepts, and keeps a copy in
// mCustomDictionary for the controller. Masks are stored as the integers 1 and 0.
QVariantMap MVDetailsWindowController::typeDictionaryFromUI() {
    QVariantMap result;
    // Per-record settings carry fields only; the hidden name and icon controls may still hold
    // values from the dictionary loaded, and these must not leak into the result.
    if (!mShouldHideControls) {
        result.insert(QString(keys::kName), mSettingsUi->mTypeNameField->text().trimmed());
        const int icon = iconNumberOf(mSettingsUi->mCustomIconButton);
        result.insert(QString(keys::kIconID), icon >= 0 ? icon : editor::kFallbackIcon);
    }
    for (int field = 1; field <= editor::kFieldCount; ++field) {
        // Labels are trimmed, and one that is blank falls back to the field's default, so no label
        // is stored empty merely because the user cleared it.
        const QString text = mSettingsLabels[field - 1]->text().trimmed();
        result.insert(keys::fieldKey(field),
                      QVariantMap{{QString(keys::kFieldName), text.isEmpty() ? editor::defaultLabel(field) : text},
                                  {QString(keys::kMask), mSettingsMasks[field - 1]->isChecked() ? 1 : 0}});
    }
    mCustomDictionary = result;
    return result;
}

void MVDetailsWindowController::customSettingsOK() {
    // The name is demanded only while its field is visible, so per-record settings pass without
    // one. On a blank name the ending stays None and the panel stays open for another try.
    if (mSettingsUi->mTypeNameField->isVisible() && mSettingsUi->mTypeNameField->text().trimmed().isEmpty()) {
        alert(localized("You must specify a name for this type. "), localized("OK"), QString(), QString(),
              QStringLiteral(""));
        return;
    }
    mSettingsEnding = Ending::Stopped;
    mCustomSettingsPanel->done(QDialog::Accepted);
}

void MVDetailsWindowController::customSettingsCancel() {
    mSettingsEnding = Ending::Aborted;
    mCustomSettingsPanel->done(QDialog::Rejected);
}

// Only refills the controls from the dictionary given to setResetInfo. The panel stays open, and
// Cancel afterwards still returns the original settings.
void MVDetailsWindowController::customSettingsReset() {
    initUIControlsWithInfo(mResetInfo);
}

// ---- Icon picker ----

void MVDetailsWindowController::buildIconPanel() {
    mIconSelectionPanel = new QDialog(this);
    mIconUi = std::make_unique<Ui::IconSelectionPanel>();
    mIconUi->setupUi(mIconSelectionPanel);
    mIconSelectionPanel->setWindowModality(Qt::WindowModal);
    MVImageMatrix* grid = mIconUi->mImageMatrix;
    mIconUi->mImageScrollView->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // The grid gets two callbacks: one lists every icon for a full rebuild, the other fetches a
    // single image by number.
    grid->setIconSource(
        [this] {
            QList<MVImageMatrix::Icon> icons;
            // Standard icons come first, numbered from 1, so icon n has list index n - 1 and the
            // custom ones follow. iconSelectedAtRowAndColumn relies on this order.
            for (int n = 1; n <= editor::kStandardIconCount; ++n)
                icons.append({n, mService.getImageFromIconIndex(n).image});
            // The number is what follows the first four characters of the name: with "64" from the
            // fifth character on, the icon is number 64. Text that is not a number there gives 0.
            for (const KVIcon& icon : mService.getExternalIcons())
                icons.append({icon.name.mid(4).toInt(), icon.image});
            return icons;
        },
        [this](int number) { return mService.getImageFromIconIndex(number).image; });
    connect(grid, &MVImageMatrix::iconSelectedAtRowAndColumn, this,
            [this](int row, int column) { iconSelectedAtRowAndColumn(row, column); });
    // Icons made on a worker thread arrive here queued, on the main thread.
    connect(&mService.iconStore(), &KVIconStore::externalIconCreated, grid,
            [grid](int number) { grid->ExternalIconCreated(number); }, Qt::QueuedConnection);
    connect(mIconUi->mIconOKButton, &QPushButton::clicked, this, [this] {
        mIconEnding = Ending::Stopped;
        mIconSelectionPanel->done(QDialog::Accepted);
    });
    connect(mIconUi->mIconCancelButton, &QPushButton::clicked, this, [this] {
        mIconEnding = Ending::Aborted;
        mIconSelectionPanel->done(QDialog::Rejected);
    });
    connect(mIconUi->mAddIconButton, &QPushButton::clicked, this, [this] { addCustomIcons(); });
    connect(mIconUi->mDeleteIconButton, &QPushButton::clicked, this, [this] { deleteCustomIcon(); });
    grid->renewIconMatrix();
}

MVImageMatrix* MVDetailsWindowController::imageMatrix() const { return mIconUi->mImageMatrix; }
QPushButton* MVDetailsWindowController::deleteIconButton() const { return mIconUi->mDeleteIconButton; }

void MVDetailsWindowController::renewImageMatrix() {
    mIconUi->mImageMatrix->renewIconMatrix();
}

// Turns the cell into a 0-based position. With 63 standard icons, position 62 is the last of them
// and position 63 the first that enables Delete.
void MVDetailsWindowController::iconSelectedAtRowAndColumn(int row, int column) {
    // Only icons after the 63 standard ones can be deleted.
    mIconUi->mDeleteIconButton->setEnabled(row * MVImageMatrix::kColumns + column >= editor::kStandardIconCount);
}

void MVDetailsWindowController::displayIconSelectionPanel(QToolButton* sender) {
    MVImageMatrix* grid = mIconUi->mImageMatrix;
    const int current = iconNumberOf(sender);
    // Preselects the icon the button shows now. If the grid has no cell for it, nothing is
    // selected and Delete must be off.
    grid->setSelectedImage(current);
    if (grid->selectedPosition() < 0)
        mIconUi->mDeleteIconButton->setEnabled(false);
    // The picker serves buttons in different windows, so it is attached each time to the one
    // holding the sender and blocks that window.
    mIconSelectionPanel->setParent(sender->window(), Qt::Dialog);
    mIconSelectionPanel->setWindowModality(Qt::WindowModal);
    mIconEnding = Ending::None;
    mIconSelectionPanel->exec();
    // Escape leaves the ending at None, which counts as Cancel here because only Stopped changes
    // the button.
    if (mIconEnding == Ending::Stopped && grid->selectedIcon() >= 0)
        setIcon(sender, grid->selectedIcon());
}

// Takes the paths from the service when one is set, otherwise from a file dialog whose filter
// lists the image formats Qt can read, as in "Images (*.png *.jpg)". An empty list means the user
// cancelled.
void MVDetailsWindowController::addCustomIcons() {
    QStringList paths;
    if (mServices.chooseIconImages) {
        paths = mServices.chooseIconImages(mIconSelectionPanel);
    } else {
        QStringList patterns;
        for (const QByteArray& format : QImageReader::supportedImageFormats())
            patterns.append(QStringLiteral("*.") + QString::fromLatin1(format));
        const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        paths = QFileDialog::getOpenFileNames(mIconSelectionPanel, localized("Add Icons"), pictures,
                                              localized("Images") + QStringLiteral(" (") +
                                                  patterns.join(QLatin1Char(' ')) + QLatin1Char(')'));
    }
    if (paths.isEmpty())
        return;
    // Nothing is added to the grid here; finished icons are announced by externalIconCreated,
    // which buildIconPanel connected to it.
    mService.startAddingCustomIconsFromImages(paths);
}

// Deletes nothing itself: it shows the icon's file for the user to remove and quits the
// application. Every question comes before the first irreversible step, so backing out leaves the
// picker and the editor open.
void MVDetailsWindowController::deleteCustomIcon() {
    const int answer =
        alert(localized("To delete an icon, Kevrolin will quit.\nOnce Kevrolin closes, drag the selected icon to "
                        "the trash, and it will be deleted from Kevrolin desktop.\n\nAre you sure you want to "
                        "quit Kevrolin and proceed to delete?\n"),
              localized("Yes"), localized("No"));
    if (answer != 1)
        return;
    // The record being edited is not thrown away by the quit.
    bool stored = false;
    if (mIsVisible && hasUnsavedChanges()) {
        const int save = alert(localized("The record you are editing has unsaved changes. Do you want to save "
                                         "them before Kevrolin quits?"),
                               localized("Save"), localized("Cancel"), localized("Don't Save"));
        // The alert answers 0 for Cancel, 1 for Save and -1 for Don't Save; the last falls through
        // with stored still false.
        if (save == 0)
            return;
        if (save == 1) {
            if (!confirmAndStore())
                return; // refused: the editor stays open with the text, and nothing quits
            stored = true;
        }
    }
    // The file is named after the icon's number, so icon 70 is looked up as 70.png in the custom
    // icons folder.
    const int number = mIconUi->mImageMatrix->selectedIcon();
    const QString path = QDir(mService.customIconsFolder()).filePath(QStringLiteral("%1.png").arg(number));
    if (mServices.revealFile)
        mServices.revealFile(path);
    // The picker's loop runs inside the editor's, so the inner one is ended first. The editor then
    // ends as Stopped if the record was just stored, otherwise as Aborted, and the quit comes
    // last.
    mIconEnding = Ending::Aborted;
    mIconSelectionPanel->done(QDialog::Rejected);
    if (mIsVisible)
        stopLoop(stored ? Ending::Stopped : Ending::Aborted);
    if (mServices.quitApplication)
        mServices.quitApplication();
}

} // namespace kv
