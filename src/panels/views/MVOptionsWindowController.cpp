/*
 * Runs the Preferences dialog: it fills the controls from the stored settings, lets the user edit
 * them and writes them back on OK. orderFrontOptionsPanel() loads into mLoaded, which stays the
 * reference while the dialog is open; ok() collects the controls into a second OptionsValues,
 * checks it, moves the folders, and then saves. The sync mode and the phone sync switch are the
 * exception, as they are stored at the click. Each toolbar button's tag is an index into
 * mIdentifiers and mToolBarViews, so the two lists must keep the same order. fitToPane() resizes
 * the window whenever a pane or row is shown or hidden.
 */
#include "panels/views/MVOptionsWindowController.h"

#include "panels/PanelAlert.h"
#include "platform/AutostartEntry.h"
#include "platform/DictionaryKeys.h"
#include "platform/LocalNotice.h"
#include "platform/Localization.h"
#include "platform/NetworkAddress.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "service/MVUserDefaults.h"
#include "service/ServiceInterfaces.h"

#include "ui_OptionsWindowController.h"

#include <QActionGroup>
#include <QButtonGroup>
#include <QColorDialog>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFontDialog>
#include <QGridLayout>
#include <QLineEdit>
#include <QPainter>
#include <QStyle>
#include <QToolBar>

namespace kv {

namespace {

// The column matrix's cell titles, by row and column.
const char* const kCellTitles[kColumnMatrixRows][kColumnMatrixColumns] = {
    {"Type", "Field 4", "Field 9"},   {"Category", "Field 5", "Field 10"}, {"Field 1", "Field 6", "Notes"},
    {"Field 2", "Field 7", "Attachment"}, {"Field 3", "Field 8", nullptr},
};

// The pane's image, carried with the application: "User Data" for "Data/Backup", else its identifier.
QIcon paneIcon(const QString& identifier) {
    const QString image = identifier == QLatin1String(kUserInfoToolbarItemIdentifier) ? QStringLiteral("User Data")
                                                                                      : identifier;
    return QIcon(QStringLiteral(":/kevrolin/images/%1.png").arg(image));
}

} // namespace

// setupUi() comes first because the rest of the constructor works on the widgets it creates. The
// toolbar must be set up before setActiveView(0), which finds the pane in the lists that
// setupToolbar() fills.
MVOptionsWindowController::MVOptionsWindowController(MVUserDefaults& defaults, KevrolinDataBaseWrapper& service,
                                                     Services services, QWidget* parent)
    : QDialog(parent), mDefaults(defaults), mService(service), mServices(std::move(services)),
      mSettings(defaults, service), mUi(std::make_unique<Ui::OptionsWindowController>()) {
    mUi->setupUi(this);
    setWindowTitle(localized("Preferences"));
    setWindowModality(Qt::ApplicationModal);

    // The ids are the values themselves: 0 or 1 is stored as clearClipBoardType, and the sync
    // group's 0, 1 or 2 is passed to storeSyncMode().
    mClearClipBoardMatrix = new QButtonGroup(this);
    mClearClipBoardMatrix->addButton(mUi->mClearClipBoardAtQuit, 0);
    mClearClipBoardMatrix->addButton(mUi->mClearClipBoardAfterTime, 1);
    mSyncModeMatrix = new QButtonGroup(this);
    mSyncModeMatrix->addButton(mUi->mSyncModeDesktopWins, 0);
    mSyncModeMatrix->addButton(mUi->mSyncModeHandheldWins, 1);
    mSyncModeMatrix->addButton(mUi->mSyncModeMerge, 2);
    buildColumnMatrix();
    // A stepper: only its arrows; the minutes are in the choice's title.
    if (auto* text = mUi->mClearAfterTimeStepper->findChild<QLineEdit*>())
        text->hide();
    mUi->mClearAfterTimeStepper->setFixedWidth(mUi->mClearAfterTimeStepper->style()->pixelMetric(
                                                   QStyle::PM_ScrollBarExtent) + 8);
    mUi->mDatabaseLocationField->setMinimumWidth(380);
    mUi->mBackupLocationField->setMinimumWidth(380);

    // toggled and valueChanged also fire when code changes the control, so loading the settings
    // runs these handlers as well. They fire on a change only, which is why the loading code calls
    // the handler itself too.
    connect(mUi->mClearClipBoardButton, &QCheckBox::toggled, this,
            [this] { clearClipBoardMatrixAction(mUi->mClearClipBoardButton); });
    connect(mUi->mClearAfterTimeStepper, &QSpinBox::valueChanged, this,
            [this] { clearClipBoardMatrixAction(mUi->mClearAfterTimeStepper); });
    // idClicked and clicked fire for the user's own clicks, not for setChecked(). That matters
    // here: these two handlers write the setting, and showing a stored value must not store it
    // again or start and stop the sync listeners.
    connect(mSyncModeMatrix, &QButtonGroup::idClicked, this, [this](int tag) { syncDefaultChanged(tag); });
    connect(mUi->mPhoneSyncButton, &QCheckBox::clicked, this, [this](bool on) { phoneSyncChanged(on); });
    connect(mUi->mAutoBackupCheckmark, &QCheckBox::toggled, this,
            [this](bool on) { didChangeAutoBackupCheckState(on); });
    connect(mUi->mBrowseDatabaseButton, &QPushButton::clicked, this, [this] { browseDatabaseLocation(); });
    connect(mUi->mBrowseBackupButton, &QPushButton::clicked, this, [this] { browseBackupLocation(); });
    connect(mUi->mSelectFontButton, &QPushButton::clicked, this, [this] { selectFont(); });
    connect(mUi->mRowColorWell, &QPushButton::clicked, this, [this] { selectRowColor(); });
    connect(mUi->mOKButton, &QPushButton::clicked, this, [this] { ok(); });
    connect(mUi->mCancelButton, &QPushButton::clicked, this, [this] { cancel(); });

    setupToolbar();
    setActiveView(0);
    resetSyncSetting();
    setAutoBackupCheckMarkState();
}

// Defined here because the Ui class, which mUi deletes, is complete only where
// ui_OptionsWindowController.h is included.
MVOptionsWindowController::~MVOptionsWindowController() = default;

// Fills the two parallel lists, then makes one checkable button for each pane left in them.
void MVOptionsWindowController::setupToolbar() {
    mIdentifiers = {QString::fromLatin1(kSecurityToolbarItemIdentifier),
                    QString::fromLatin1(kUserInfoToolbarItemIdentifier),
                    QString::fromLatin1(kFormatToolbarItemIdentifier),
                    QString::fromLatin1(kShowColumnsToolbarItemIdentifier),
                    QString::fromLatin1(kSyncToolbarItemIdentifier)};
    mToolBarViews = {mUi->mSecurityView, mUi->mUserDataView, mUi->mFormatView, mUi->mShowColumnsView,
                     mUi->mSyncView};
    // On a removable disk the data stays beside the application: no folders to choose.
    if (mDefaults.isAppLuachedFromRemovableDisk()) {
        // Index 1 is the data pane in both lists, so both must lose it together. The tags are
        // given out afterwards: Format becomes 1, Show Columns 2 and Sync 3. Code that wants a
        // certain pane therefore looks its identifier up instead of using a fixed number.
        mIdentifiers.removeAt(1);
        mToolBarViews.removeAt(1);
        // Takes the pane out of the stack without deleting it. Its fields still exist and are
        // still filled and read by the loading and collecting code.
        mUi->mActiveContentView->removeWidget(mUi->mUserDataView);
        mUi->mUserDataView->hide();
    }
    mToolBar = new QToolBar(this);
    mToolBar->setObjectName(QStringLiteral("MyToolBar"));
    mToolBar->setMovable(false);
    mToolBar->setFloatable(false);
    mToolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    mToolBar->setIconSize(QSize(32, 32));
    mToolBarGroup = new QActionGroup(this);
    mToolBarGroup->setExclusive(true);
    for (int tag = 0; tag < mIdentifiers.size(); ++tag) {
        const QString& identifier = mIdentifiers.at(tag);
        QAction* item = mToolBar->addAction(paneIcon(identifier), localized(identifier.toUtf8().constData()));
        item->setObjectName(identifier);
        item->setData(tag);
        item->setCheckable(true);
        mToolBarGroup->addAction(item);
        // triggered is not emitted by setChecked(), so setActiveView() can check the button
        // without being called again.
        connect(item, &QAction::triggered, this, [this, tag] { toolBarItemClicked(tag); });
    }
    mUi->windowLayout->insertWidget(0, mToolBar);
}

// Makes a check box for each titled cell. The last row has no third title, so that cell gets no
// box, and code that walks the matrix has to allow for a null pointer there.
void MVOptionsWindowController::buildColumnMatrix() {
    auto* grid = new QGridLayout(mUi->mShowColumnMatrix);
    grid->setContentsMargins(0, 0, 0, 0);
    for (int r = 0; r < kColumnMatrixRows; ++r)
        for (int c = 0; c < kColumnMatrixColumns; ++c) {
            if (!kCellTitles[r][c])
                continue;
            auto* cell = new QCheckBox(localized(kCellTitles[r][c]), mUi->mShowColumnMatrix);
            cell->setObjectName(QStringLiteral("mShowColumnCell_%1_%2").arg(r).arg(c));
            grid->addWidget(cell, r, c);
            mColumnCells[r][c] = cell;
        }
}

QWidget* MVOptionsWindowController::activeView() const {
    return mUi->mActiveContentView->currentWidget();
}

// Returns null when the pane is not offered, as for the data pane on a removable disk.
QWidget* MVOptionsWindowController::paneView(const QString& identifier) const {
    const qsizetype at = mIdentifiers.indexOf(identifier);
    return at < 0 ? nullptr : mToolBarViews.at(at);
}

// Returns null for a position outside the matrix and for the cell that has no box.
QCheckBox* MVOptionsWindowController::columnCell(int row, int column) const {
    if (row < 0 || row >= kColumnMatrixRows || column < 0 || column >= kColumnMatrixColumns)
        return nullptr;
    return mColumnCells[row][column];
}

QLineEdit* MVOptionsWindowController::autoLockField() const { return mUi->mAutoLockField; }
QLineEdit* MVOptionsWindowController::backupDaysField() const { return mUi->mBackupDaysField; }
QLineEdit* MVOptionsWindowController::databaseLocationField() const { return mUi->mDatabaseLocationField; }
QAbstractButton* MVOptionsWindowController::okButton() const { return mUi->mOKButton; }
QAbstractButton* MVOptionsWindowController::cancelButton() const { return mUi->mCancelButton; }

// Ignores a position outside the list, so the -1 that indexOf() gives for a missing pane leaves
// the current one showing.
void MVOptionsWindowController::setActiveView(int position) {
    if (position < 0 || position >= mToolBarViews.size())
        return;
    QWidget* view = mToolBarViews.at(position);
    // The window takes the size of the pane shown, not of the largest one.
    for (QWidget* pane : mToolBarViews)
        pane->setSizePolicy(pane == view ? QSizePolicy::Preferred : QSizePolicy::Ignored,
                            pane == view ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    mUi->mActiveContentView->setCurrentWidget(view);
    if (const QList<QAction*> items = mToolBarGroup->actions(); position < items.size())
        items.at(position)->setChecked(true);
    fitToPane();
}

// Recomputes the layouts from the inside out, first the pane's and then the window's, because the
// outer size hint would otherwise rest on an old size of the pane.
void MVOptionsWindowController::fitToPane() {
    // The pane's size; the top-left corner stays where it is.
    const QPoint topLeft = pos();
    // Rows shown or hidden since the last layout count at once.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (QWidget* view = activeView(); view && view->layout()) {
        view->layout()->invalidate();
        view->layout()->activate();
    }
    mUi->mActiveContentView->updateGeometry();
    layout()->invalidate();
    layout()->activate();
    resize(layout()->totalSizeHint().expandedTo(minimumSizeHint()));
    // Before the window is shown there is no place on screen to keep, so the position is left
    // alone.
    if (isVisible())
        move(topLeft);
}

void MVOptionsWindowController::toolBarItemClicked(int tag) {
    setActiveView(tag);
}

// ---- Opening ----

bool MVOptionsWindowController::orderFrontOptionsPanel(bool showColumns) {
    // Sets the controls from the stored values before exec(), so edits dropped by an earlier
    // Cancel do not come back. Returns true when the user leaves with OK.
    setAutoBackupCheckMarkState();
    if (showColumns)
        setActiveView(static_cast<int>(mIdentifiers.indexOf(QString::fromLatin1(kShowColumnsToolbarItemIdentifier))));

    // The type is fixed when the window opens; ok() stores the columns under this same name.
    mColumnsTypeName = selectedTypeName();
    mLoaded = mSettings.load(mColumnsTypeName);
    mUi->mClearClipBoardButton->setChecked(mLoaded.clearClipBoard);
    // Called directly because toggled stays silent when the stored value equals what the box
    // already shows, and the choices below it must still be shown or hidden to match.
    clearClipBoardMatrixAction(mUi->mClearClipBoardButton);
    mUi->mRunOnStartupButton->setChecked(mLoaded.runOnStartUp);
    // The stepper has to be set before the radio button. A change of its value checks "After ...
    // Minutes", and so does the call that follows; the stored choice is therefore checked last.
    // With type 0 and a time of 5, choice 1 is checked for a moment and then choice 0 again.
    mUi->mClearAfterTimeStepper->setValue(mLoaded.clearClipBoardTime);
    clearClipBoardMatrixAction(mUi->mClearAfterTimeStepper);
    mClearClipBoardMatrix->button(mLoaded.clearClipBoardType)->setChecked(true);
    mUi->mClearFiltersOnExitButton->setChecked(mLoaded.clearFiltersOnExit);
    mUi->mPlaySoundOnLock->setChecked(mLoaded.playSoundOnLock);
    mUi->mipAddress->setText(localized("Desktop IP Address - %1")
                                 .arg(mServices.ipAddress ? mServices.ipAddress() : currentIPAddress()));
    initUserPreferences();
    // Automatic locking is offered only to a user with a password; valuesFromControls() goes by
    // the same flag.
    for (QWidget* w : {static_cast<QWidget*>(mUi->mAutoLock), static_cast<QWidget*>(mUi->mAutoLockField),
                       static_cast<QWidget*>(mUi->mAutolockLabel)})
        w->setVisible(mLoaded.hasPassword);
    mUi->mPhoneSyncButton->setChecked(phoneSyncEnabled(mDefaults));
    resetSyncSetting();
    mUi->mSyncListenAddressField->setText(mLoaded.syncListenAddress);
    mUi->mSyncDeadlineField->setText(mLoaded.syncDeadlineMinutes);
    mUi->mSyncMinimumRateField->setText(mLoaded.syncMinimumRateKB);
    mUi->mSyncPrePasswordCapField->setText(mLoaded.syncPrePasswordCapMB);

    // Sized once more, since the rows shown or hidden above change the height of the pane.
    fitToPane();
    return exec() == QDialog::Accepted;
}

// Fills in the values that belong to the user. It needs mLoaded and mColumnsTypeName, so it runs
// after load().
void MVOptionsWindowController::initUserPreferences() {
    QFont font;
    // An empty or unreadable font string falls back to the application's font. The font is
    // assigned afresh, so nothing of a failed parse is kept.
    if (mLoaded.font.isEmpty() || !font.fromString(mLoaded.font))
        font = QApplication::font();
    showFont(font);
    mUi->mAutoLock->setChecked(mLoaded.autoLock);
    mUi->mAutoLockField->setText(mLoaded.autoLockMinutes);
    mUi->mDatabaseLocationField->setText(mLoaded.dataFolder);
    mUi->mBackupLocationField->setText(mLoaded.backupFolder);
    // Puts the cursor at the start, so a path longer than the field shows its beginning and not
    // its end.
    mUi->mDatabaseLocationField->setCursorPosition(0);
    mUi->mBackupLocationField->setCursorPosition(0);
    mUi->mAutoSubmit->setChecked(mLoaded.autoSubmit);
    showColor(mLoaded.color);
    mUi->mShowColumnsTypeLabel->setText(localized("Columns shown for %1").arg(mColumnsTypeName));
    // The fields go by the shown type's labels, as its list columns do.
    QVariantMap shownType;
    // Finds the type by its name and then reads its properties by UID. If no type has the name,
    // the map stays empty and the standard titles are used.
    for (const QVariant& type : mService.typesForEditing(false))
        if (type.toMap().value(keys::kName).toString() == mColumnsTypeName)
            shownType = mService.typeProperties(type.toMap().value(keys::kUID).toString());
    for (int r = 0; r < kColumnMatrixRows; ++r)
        for (int c = 0; c < kColumnMatrixColumns; ++c) {
            QCheckBox* cell = mColumnCells[r][c];
            if (!cell)
                continue;
            const QString field = QString::fromLatin1(kCellTitles[r][c]);
            // Only the "Field n" cells can carry a label of the type; Type, Category, Notes and
            // Attachment keep their standard titles. If the type calls Field 4 "PIN", the box
            // reads "PIN" and its tooltip gives the standard title "Field 4".
            const QString label =
                field.startsWith(QLatin1String("Field ")) ? shownType.value(field).toMap().value(keys::kFieldName).toString()
                                                          : QString();
            cell->setText(label.isEmpty() ? localized(kCellTitles[r][c]) : label);
            cell->setToolTip(label.isEmpty() ? QString() : localized(kCellTitles[r][c]));
            // Each cell has its own bit in the column set; valuesFromControls() builds the set
            // again from the boxes.
            cell->setChecked((mLoaded.columns & columnBitForCell(r, c)) != 0);
        }
}

// Takes the backup settings from the service and not from mLoaded. It also runs on Cancel, to put
// the check box and the days back.
void MVOptionsWindowController::setAutoBackupCheckMarkState() {
    mUi->mAutoBackupCheckmark->setChecked(mService.autoBackupEnabled());
    // setChecked() reports a change only, so the rows are brought into line by hand when the box
    // already had the right state.
    didChangeAutoBackupCheckState(mUi->mAutoBackupCheckmark->isChecked());
    const int days = mService.backupRepetitionDays();
    // A stored 0 is shown as 1 day.
    mUi->mBackupDaysField->setText(QString::number(days == 0 ? 1 : days));
    mUi->mBackupNoteLabel->setText(
        localized("Note – An email with all your records would be sent to %1 in an encrypted kVX file. You would "
                  "need to enter your Kevrolin password to restore the records. Please note that this does not "
                  "back up attachments.")
            .arg(mService.getDefaultUser()));
}

// The fallback must remain the same localized "All Types" that ok() passes to storeColumnSet(),
// because mColumnsTypeName is handed over beside it.
QString MVOptionsWindowController::selectedTypeName() const {
    const QString name = mServices.selectedTypeName ? mServices.selectedTypeName() : QString();
    return name.isEmpty() ? localized("All Types") : name;
}

QStringList MVOptionsWindowController::typeNames() const {
    QStringList names;
    for (const QVariant& type : mService.typesForEditing(false))
        names.append(type.toMap().value(keys::kName).toString());
    return names;
}

QString MVOptionsWindowController::currentIPAddress() {
    const QString address = localIPv4Address();
    return address.isEmpty() ? localized("None") : address;
}

// ---- Controls ----

void MVOptionsWindowController::clearClipBoardMatrixAction(QObject* sender) {
    // The sender is passed in as an argument, so the loading code can call this as the signals do.
    if (sender == mUi->mClearClipBoardButton) {
        mUi->mClearClipBoardBox->setVisible(mUi->mClearClipBoardButton->isChecked());
        fitToPane();
    } else if (sender == mUi->mClearAfterTimeStepper) {
        // Using the stepper also selects the timed choice, so a changed time does not stay without
        // effect under "at quit".
        mClearClipBoardMatrix->button(1)->setChecked(true);
        retitleClearAfterTime();
    }
}

void MVOptionsWindowController::retitleClearAfterTime() {
    // Pads the minutes to two digits: 5 gives "After 05     Minutes". The gap in the title leaves
    // room for the stepper.
    mUi->mClearClipBoardAfterTime->setText(
        localized("After %1     Minutes").arg(mUi->mClearAfterTimeStepper->value(), 2, 10, QLatin1Char('0')));
}

// Shows or hides the row with the days. It leaves the check box alone, so showProblem() can show
// the row while backup is off.
void MVOptionsWindowController::didChangeAutoBackupCheckState(bool on) {
    for (QWidget* w : {static_cast<QWidget*>(mUi->mBackupLabelOne), static_cast<QWidget*>(mUi->mBackupDaysField),
                       static_cast<QWidget*>(mUi->mBackupLabelTwo)})
        w->setVisible(on);
    fitToPane();
}

// Stores the mode at the click. It is not part of OptionsValues, so OK does not save it again and
// Cancel does not take it back.
void MVOptionsWindowController::syncDefaultChanged(int tag) {
    if (!storeSyncMode(mDefaults, tag))
        alert(localized("Kevrolin could not save the sync mode to its preference file.\n\n%1")
                  .arg(mDefaults.lastError()));
}

// checkedId() is -1 when no button is checked; the stored mode answers then.
int MVOptionsWindowController::syncMode() const {
    const int checked = mSyncModeMatrix->checkedId();
    return checked >= 0 ? checked : storedSyncMode(mDefaults);
}

void MVOptionsWindowController::resetSyncSetting() {
    // The kv:: is needed: inside the class the plain name finds this method, which takes no
    // argument, and hides the free function.
    if (QAbstractButton* cell = mSyncModeMatrix->button(kv::resetSyncSetting(mDefaults)))
        cell->setChecked(true);
}

// Takes effect at the click, like the sync mode. The two callbacks are passed along so that the
// listeners can follow the setting.
void MVOptionsWindowController::phoneSyncChanged(bool on) {
    if (!setPhoneSyncEnabled(mDefaults, on, mServices.startSyncListeners, mServices.stopSyncServer))
        alert(localized("Kevrolin could not save the phone sync setting to its preference file.\n\n%1")
                  .arg(mDefaults.lastError()));
}

void MVOptionsWindowController::browseDatabaseLocation() {
    browseFolder(mUi->mDatabaseLocationField, localized("Choose a Folder for Your Data"));
}

void MVOptionsWindowController::browseBackupLocation() {
    browseFolder(mUi->mBackupLocationField, localized("Choose a Folder for Your Backups"));
}

// An empty path means the choice was cancelled, and the field keeps its text. Only the field
// changes here; the data is moved in ok().
void MVOptionsWindowController::browseFolder(QLineEdit* field, const QString& title) {
    const QString path = mServices.chooseFolder ? mServices.chooseFolder(this, field->text())
                                                : QFileDialog::getExistingDirectory(this, title, field->text());
    if (!path.isEmpty())
        field->setText(path);
}

void MVOptionsWindowController::selectFont() {
    // Stays empty when the user cancels, so the font in use is left as it is.
    std::optional<QFont> chosen;
    if (mServices.chooseFont) {
        chosen = mServices.chooseFont(this, mSelectedFont);
    } else {
        bool accepted = false;
        const QFont font = QFontDialog::getFont(&accepted, mSelectedFont, this, localized("List Font"));
        if (accepted)
            chosen = font;
    }
    if (chosen)
        showFont(*chosen);
}

void MVOptionsWindowController::showFont(const QFont& font) {
    mSelectedFont = font;
    const int points = font.pointSize() > 0 ? font.pointSize() : qRound(font.pointSizeF());
    mUi->mFontNameField->setText(localized("%1 - %2 pt size").arg(font.family()).arg(points));
    // Drawn in the font itself, at a size the field can hold.
    QFont shown = font;
    // Only the copy drawn in the field is limited. A 36 point font is still named as 36 pt and
    // saved so from mSelectedFont, but drawn at 20.
    if (shown.pointSizeF() > 20)
        shown.setPointSizeF(20);
    mUi->mFontNameField->setFont(shown);
    mUi->mFontNameField->setCursorPosition(0);
}

void MVOptionsWindowController::selectRowColor() {
    std::optional<QColor> chosen;
    if (mServices.chooseColor) {
        chosen = mServices.chooseColor(this, mSelectedColor);
    } else {
        // The dialog needs a colour to start from, so white stands in when none has been set. An
        // invalid result means it was cancelled.
        const QColor color = QColorDialog::getColor(mSelectedColor.isValid() ? mSelectedColor : QColor(Qt::white),
                                                    this, localized("List Colour"));
        if (color.isValid())
            chosen = color;
    }
    if (chosen && chosen->isValid())
        showColor(*chosen);
}

// Keeps the colour for saving and paints it on the button. An invalid colour means none: the
// swatch is transparent and the tooltip says "None".
void MVOptionsWindowController::showColor(const QColor& color) {
    mSelectedColor = color;
    QPixmap swatch(48, 16);
    swatch.fill(color.isValid() ? color : QColor(Qt::transparent));
    {
        // The block ends the painter before the pixmap is handed to the icon.
        QPainter painter(&swatch);
        painter.setPen(palette().color(QPalette::Mid));
        // A one-pixel outline reaches one pixel beyond the rectangle's width and height, so a 47
        // by 15 rectangle just fits the 48 by 16 swatch.
        painter.drawRect(swatch.rect().adjusted(0, 0, -1, -1));
    }
    mUi->mRowColorWell->setIcon(QIcon(swatch));
    mUi->mRowColorWell->setIconSize(swatch.size());
    mUi->mRowColorWell->setToolTip(color.isValid() ? color.name() : localized("None"));
    mUi->mRowColorWell->setAccessibleName(localized("List colour"));
}

// ---- OK and Cancel ----

OptionsValues MVOptionsWindowController::valuesFromControls() const {
    // Starts from the loaded values, so whatever has no control here, such as hasPassword, goes
    // through unchanged.
    OptionsValues v = mLoaded;
    v.appKeysPresent = true;
    v.runOnStartUp = mUi->mRunOnStartupButton->isChecked();
    v.clearClipBoard = mUi->mClearClipBoardButton->isChecked();
    v.clearClipBoardType = mClearClipBoardMatrix->checkedId() == 1 ? 1 : 0;
    v.clearClipBoardTime = mUi->mClearAfterTimeStepper->value();
    v.clearFiltersOnExit = mUi->mClearFiltersOnExitButton->isChecked();
    v.playSoundOnLock = mUi->mPlaySoundOnLock->isChecked();
    // Without a password these controls are hidden, so the loaded values are kept instead of being
    // read from them.
    if (mLoaded.hasPassword) {
        v.autoLock = mUi->mAutoLock->isChecked();
        v.autoLockMinutes = mUi->mAutoLockField->text();
    }
    v.dataFolder = mUi->mDatabaseLocationField->text();
    v.backupFolder = mUi->mBackupLocationField->text();
    v.font = mSelectedFont.toString();
    v.color = mSelectedColor;
    v.autoBackup = mUi->mAutoBackupCheckmark->isChecked();
    // Days, minutes and limits are passed on as typed; validateOptions() judges the text, so a bad
    // entry can be reported and corrected in its field.
    v.backupDays = mUi->mBackupDaysField->text();
    v.autoSubmit = mUi->mAutoSubmit->isChecked();
    v.columns = columnSetFromCells([this](int r, int c) { return mColumnCells[r][c] && mColumnCells[r][c]->isChecked(); });
    v.syncListenAddress = mUi->mSyncListenAddressField->text();
    v.syncDeadlineMinutes = mUi->mSyncDeadlineField->text();
    v.syncMinimumRateKB = mUi->mSyncMinimumRateField->text();
    v.syncPrePasswordCapMB = mUi->mSyncPrePasswordCapField->text();
    return v;
}

// Goes through the alert service when there is one, otherwise through the panel alert. Only a null
// defaultButton becomes "OK"; an empty one is passed on as it is.
int MVOptionsWindowController::alert(const QString& message, const QString& defaultButton,
                                     const QString& alternateButton) {
    const QString title = localized("Kevrolin");
    const QString def = defaultButton.isNull() ? localized("OK") : defaultButton;
    if (mServices.alert)
        return mServices.alert(title, message, def, alternateButton);
    return runPanelAlert(this, title, message, def, alternateButton);
}

// Leads the user to the field at fault. Sync is the pane assumed at the start, so the sync cases
// set only the field. A new Field value needs a case here, because the pointer starts as null and
// is used below.
void MVOptionsWindowController::showProblem(const OptionsProblem& problem) {
    using Field = OptionsProblem::Field;
    QLineEdit* field = nullptr;
    const char* pane = kSyncToolbarItemIdentifier;
    switch (problem.field) {
    case Field::AutoLockMinutes:
        field = mUi->mAutoLockField;
        pane = kSecurityToolbarItemIdentifier;
        break;
    case Field::BackupDays:
        field = mUi->mBackupDaysField;
        pane = kUserInfoToolbarItemIdentifier;
        break;
    case Field::SyncListenAddress:
        field = mUi->mSyncListenAddressField;
        break;
    case Field::SyncDeadline:
        field = mUi->mSyncDeadlineField;
        break;
    case Field::SyncMinimumRate:
        field = mUi->mSyncMinimumRateField;
        break;
    case Field::SyncPrePasswordCap:
        field = mUi->mSyncPrePasswordCapField;
        break;
    }
    // The pane comes first: the field has to be on show behind the message and able to take the
    // focus after it.
    setActiveView(static_cast<int>(mIdentifiers.indexOf(QString::fromLatin1(pane))));
    // The days are checked with automatic backup off too: the field shows so it can be put right.
    if (problem.field == Field::BackupDays)
        didChangeAutoBackupCheckState(true);
    alert(problem.message);
    // Set after the alert has closed, since the alert takes the focus while it is open. With the
    // text selected, typing replaces the bad entry.
    field->setFocus(Qt::OtherFocusReason);
    field->selectAll();
}

// The order matters: the steps that can refuse, the check and the folder move, come before
// anything is saved and leave the window open for a correction. From save() on, failures are
// reported but the window still closes.
void MVOptionsWindowController::ok() {
    OptionsValues chosen = valuesFromControls();
    // False when setupToolbar() left the data pane out; the folders are then not moved, and the
    // check and the save are told so.
    const bool folderPane = mIdentifiers.contains(QString::fromLatin1(kUserInfoToolbarItemIdentifier));
    if (const std::optional<OptionsProblem> problem = validateOptions(chosen, folderPane)) {
        showProblem(*problem);
        return;
    }
    if (folderPane) {
        // The move is given the loaded values as well as the chosen ones, so mLoaded must still
        // hold what was in force when the window opened.
        if (const std::optional<QString> failure = mSettings.moveFolders(chosen, mLoaded)) {
            setActiveView(static_cast<int>(mIdentifiers.indexOf(QString::fromLatin1(kUserInfoToolbarItemIdentifier))));
            alert(*failure);
            return;
        }
    }
    bool saved = mSettings.save(chosen, folderPane);
    bool columnsSaved = true;
    // Columns are stored through the service and not by save(), so they report success separately.
    // The callback puts the question about applying them to all types, and storeColumnSet()
    // decides whether to ask it.
    storeColumnSet(
        mService, chosen.columns, mColumnsTypeName, localized("All Types"), typeNames(),
        [this] {
            return alert(localized("Do you want the current column settings to be applied to all Types?"),
                         localized("No"), localized("Yes")) == 0;
        },
        &columnsSaved);
    // Either failure leads to the same message below, so the user is told once and not twice.
    saved = saved && columnsSaved;
    QString autostartError;
    const QString executable =
        mServices.executablePath.isEmpty() ? QCoreApplication::applicationFilePath() : mServices.executablePath;
    // Applied even when saving failed, and reported separately, because the login entry is not
    // part of the preference file. The path is the running program's unless the services name
    // another.
    const bool autostartSet = AutostartEntry(mServices.autostartFolder)
                                  .apply(chosen.runOnStartUp, executable, localized("Kevrolin"), &autostartError);
    if (!saved)
        alert(localized("Kevrolin could not write your settings to its preference file. They apply until you "
                        "quit Kevrolin.\n\n%1")
                  .arg(mDefaults.lastError()));
    if (!autostartSet)
        alert(localized("Kevrolin could not change whether it starts at login.\n\n%1").arg(autostartError));

    // Posted after the saving, so listeners that read the settings again find the new ones. A
    // failed save does not hold it back, as the settings apply until the application quits.
    LocalNoticeCenter::shared().post(QString::fromLatin1(kNoticePreferenceChanged));
    if (mServices.log)
        mServices.log->addLogEvent(QStringLiteral("Edit Settings"), QString(), QString(), QString());
    accept();
}

void MVOptionsWindowController::cancel() {
    // Puts the backup box and the days back to the service's values; the other controls are filled
    // again at the next opening.
    setAutoBackupCheckMarkState();
    // Calls the base class by name: this class's own reject() leads back to cancel(), and the two
    // would call each other without end.
    QDialog::reject();
}

// Escape arrives here without passing the Cancel button, so it is sent the same way.
void MVOptionsWindowController::reject() {
    cancel();
}

} // namespace kv
