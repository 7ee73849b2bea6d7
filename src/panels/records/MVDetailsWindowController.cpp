/*
 * Runs the modal editor for one record: the caller passes in a record map, the widgets take its
 * values, and an accepted end reads them back into a new map. orderFrontDetailsWindowWithInfo
 * resets the state, fills the widgets, takes a snapshot for the change check and blocks in exec()
 * until stopLoop ends it with an Ending. Saving runs through confirmAndStore while the window is
 * still open, so a refused save leaves the typed text in place. The widgets themselves hold the
 * current labels, marks and text, and applyFieldRow redraws a row when the type or the custom
 * fields change. Fields count from 1 in methods and keys, but from 0 in the widget arrays.
 */
#include "panels/records/MVDetailsWindowController.h"

#include "panels/records/DetailCardModel.h"
#include "panels/MVDetailsView.h"
#include "panels/records/MVImageMatrix.h"
#include "panels/PanelAlert.h"
#include "panels/browser/WebLogin.h"
#include "platform/DictionaryKeys.h"
#include "platform/Localization.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "service/StoreResults.h"
#include "service/ServiceInterfaces.h"
#include "service/WrapperAttachmentSupport.h"
#include "ui_CustomSettingsPanel.h"
#include "ui_DetailsWindowController.h"
#include "ui_IconSelectionPanel.h"
#include "service/SaveErrorText.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>

namespace kv {

namespace {

// Lies outside the field numbers 1 to 9, so mEditedDateField can tell disposeDatePicker that the
// date is for a reminder and not for a field.
constexpr int kReminderPicker = 100;
// The icon number travels on the button itself: setIcon writes this property and iconNumberOf
// reads it back when the form is collected.
constexpr char kIconNumberProperty[] = "kvIconNumber";

QString unfiledUID() {
    return QString::fromLatin1(KevrolinDataBaseWrapper::kUnfiledUID);
}

// The first match wins when a UID occurs twice, and -1 means absent.
int indexOfUID(const QVariantList& list, const QString& uid) {
    for (int i = 0; i < list.size(); ++i)
        if (list.at(i).toMap().value(keys::kUID).toString() == uid)
            return i;
    return -1;
}

} // namespace

// setupUi has to run first, since buildFieldRows and the connections below use the widgets it
// creates.
MVDetailsWindowController::MVDetailsWindowController(KevrolinDataBaseWrapper& service, Services services,
                                                     QWidget* parent)
    : QDialog(parent), mService(service), mServices(std::move(services)),
      mUi(std::make_unique<Ui::DetailsWindowController>()) {
    mUi->setupUi(this);
    setObjectName(QStringLiteral("mDetailWindow"));
    setWindowModality(Qt::ApplicationModal);
    setWindowTitle(localized("Record"));
    buildFieldRows();

    mDatePicker = new QCalendarWidget(this);
    mDatePicker->setObjectName(QStringLiteral("mDatePicker"));
    // As a popup the calendar is a top-level window of its own, placed in global coordinates, and
    // a click outside it closes it.
    mDatePicker->setWindowFlags(Qt::Popup);
    mDatePicker->setGridVisible(true);
    mDatePicker->hide();
    // QCalendarWidget reports Return and a double click as activated and a mouse click as clicked,
    // so both signals lead to the same handler.
    connect(mDatePicker, &QCalendarWidget::activated, this, [this](QDate d) { disposeDatePicker(d); });
    connect(mDatePicker, &QCalendarWidget::clicked, this, [this](QDate d) { disposeDatePicker(d); });

    // Without this a click would move the focus to the button, and displayPasswordSelectionPanel
    // could no longer tell which field was being edited.
    mUi->mPasswordButton->setFocusPolicy(Qt::NoFocus);
    mUi->mAttachmentButton->setFocusPolicy(Qt::NoFocus);
    connect(mUi->mOKButton, &QPushButton::clicked, this, [this] { doOK(); });
    connect(mUi->mCancelButton, &QPushButton::clicked, this, [this] { doCancel(); });
    connect(mUi->mDeleteButton, &QPushButton::clicked, this, [this] { deleteItem(); });
    connect(mUi->mDuplicateButton, &QPushButton::clicked, this, [this] { duplicateItem(); });
    connect(mUi->mPrintButton, &QPushButton::clicked, this, [this] { printRecord(); });
    mUi->mPrintButton->setVisible(static_cast<bool>(mServices.printCard));
    // activated comes from a choice by the user and not from setCurrentIndex, so filling the popup
    // in initUIFromDictionary does not run the type change.
    connect(mUi->mTypesPopupButton, &QComboBox::activated, this, [this](int i) { changeTypeSelection(i); });
    connect(mUi->mSetReminderButton, &QPushButton::clicked, this, [this] { setReminder(); });
    connect(mUi->mAttachmentButton, &QToolButton::clicked, this, [this] { attachdetachFile(); });
    connect(mUi->mAutoFillButton, &QPushButton::clicked, this, [this] { webLogin(); });
    connect(mUi->mCustomizeButton, &QPushButton::clicked, this, [this] { displayCustomSettingsPanel(); });
    connect(mUi->mPasswordButton, &QPushButton::clicked, this, [this] { displayPasswordSelectionPanel(); });
    connect(mUi->mIconSelectionButton, &QToolButton::clicked, this,
            [this] { displayIconSelectionPanel(mUi->mIconSelectionButton); });

    buildSettingsPanel();
    buildIconPanel();
}

// Defined here, where the Ui class is complete, because the unique_ptr in mUi needs the full type
// to delete it.
MVDetailsWindowController::~MVDetailsWindowController() = default;

// Builds ten rows in two boxes of five. Group 1, row 2 gives field 1 * 5 + 2 + 1 = 8, stored at
// index 7. The object names use the row within the box for labels, values and marks, but the field
// number for the two buttons.
void MVDetailsWindowController::buildFieldRows() {
    for (int group = 0; group < 2; ++group) {
        QGroupBox* box = group == 0 ? mUi->mUpperFieldsBox : mUi->mLowerFieldsBox;
        auto* grid = new QGridLayout(box);
        grid->setColumnStretch(1, 1);
        grid->setVerticalSpacing(4);
        const char* prefix = group == 0 ? "mFirstFive" : "mLastFive";
        for (int r = 0; r < 5; ++r) {
            const int field = group * 5 + r + 1;
            const int i = field - 1;
            mLabels[i] = new QLabel(box);
            mLabels[i]->setObjectName(QStringLiteral("%1DetailFields_%2").arg(QLatin1String(prefix)).arg(r));
            mLabels[i]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            mLabels[i]->setMinimumWidth(110);
            // Labels come from record and type data, so text such as <b> has to appear as typed
            // and not be taken as rich text.
            mLabels[i]->setTextFormat(Qt::PlainText);
            mValues[i] = new QLineEdit(box);
            mValues[i]->setObjectName(
                QStringLiteral("%1DetailTextFields_%2").arg(QLatin1String(prefix)).arg(r));
            mMarks[i] = new QLabel(box);
            mMarks[i]->setObjectName(QStringLiteral("%1DetailMask_%2").arg(QLatin1String(prefix)).arg(r));
            mMarks[i]->setFixedWidth(10);
            mDateButtons[i] = new QToolButton(box);
            mDateButtons[i]->setObjectName(QStringLiteral("mField%1DateButton").arg(field));
            mDateButtons[i]->setText(QStringLiteral("…"));
            mDateButtons[i]->setToolTip(localized("Choose Date"));
            mDateButtons[i]->setFocusPolicy(Qt::NoFocus);
            mDateButtons[i]->setProperty("tag", field);
            // field is captured by value, so each button keeps the number of its own row after the
            // loop has moved on.
            connect(mDateButtons[i], &QToolButton::clicked, this, [this, field] { displayDatePickerWindow(field); });
            mRevealButtons[i] = new QToolButton(box);
            mRevealButtons[i]->setObjectName(QStringLiteral("mField%1RevealButton").arg(field));
            mRevealButtons[i]->setCheckable(true);
            mRevealButtons[i]->setText(localized("Show"));
            mRevealButtons[i]->setToolTip(localized("Show or hide the value"));
            mRevealButtons[i]->setFocusPolicy(Qt::NoFocus);
            mRevealButtons[i]->hide();
            // toggled also fires when code calls setChecked, which is why applyFieldRow blocks the
            // signal and calls showValue itself.
            connect(mRevealButtons[i], &QToolButton::toggled, this, [this, field](bool on) { showValue(field, on); });
            grid->addWidget(mLabels[i], r, 0);
            grid->addWidget(mValues[i], r, 1);
            grid->addWidget(mMarks[i], r, 2);
            grid->addWidget(mDateButtons[i], r, 3);
            grid->addWidget(mRevealButtons[i], r, 4);
        }
    }
    // The modification date is stamped on every save: typing there would be lost.
    mValues[9]->setReadOnly(true);
    // Keeps the Tab key and clicks from landing in a row that cannot be edited.
    mValues[9]->setFocusPolicy(Qt::NoFocus);
    mLabels[9]->setText(localized("Date Mod"));
    mDateButtons[9]->hide();
}

// ---- Accessors ----

QLineEdit* MVDetailsWindowController::valueCell(int field) const { return mValues[field - 1]; }
QLabel* MVDetailsWindowController::labelCell(int field) const { return mLabels[field - 1]; }
QLabel* MVDetailsWindowController::maskCell(int field) const { return mMarks[field - 1]; }
QToolButton* MVDetailsWindowController::dateButton(int field) const { return mDateButtons[field - 1]; }
QToolButton* MVDetailsWindowController::revealButton(int field) const { return mRevealButtons[field - 1]; }
QComboBox* MVDetailsWindowController::typesPopup() const { return mUi->mTypesPopupButton; }
QComboBox* MVDetailsWindowController::categoriesPopup() const { return mUi->mCategoriesPopupButton; }
QPlainTextEdit* MVDetailsWindowController::notesView() const { return mUi->mNotesTextView; }
QLineEdit* MVDetailsWindowController::attachmentName() const { return mUi->mAttachmentName; }
QToolButton* MVDetailsWindowController::attachmentButton() const { return mUi->mAttachmentButton; }
QToolButton* MVDetailsWindowController::iconButton() const { return mUi->mIconSelectionButton; }
// Searches nested children too and gives null when no QPushButton has that name. A QToolButton,
// such as the attachment button, is not found this way.
QPushButton* MVDetailsWindowController::button(const char* objectName) const {
    return findChild<QPushButton*>(QString::fromLatin1(objectName));
}

// -1 means the button carries no number, which is the state setIcon leaves behind when the service
// has no image for it.
int MVDetailsWindowController::iconNumberOf(const QToolButton* button) {
    const QVariant v = button->property(kIconNumberProperty);
    return v.isValid() ? v.toInt() : -1;
}

// ---- Seams ----

int MVDetailsWindowController::alert(const QString& message, const QString& defaultButton,
                                     const QString& alternate, const QString& other, const QString& title) const {
    // Only a null title is replaced by the application name; a title that is empty but not null is
    // kept.
    const QString t = title.isNull() ? localized("Kevrolin") : title;
    // Callers read the answer by position: 0 is the alternate button and -1 the other button, as
    // doCancel and attachdetachFile show. An injected alert has to answer with the same codes.
    if (mServices.alert)
        return mServices.alert(t, message, defaultButton, alternate, other);
    return runPanelAlert(const_cast<MVDetailsWindowController*>(this), t, message, defaultButton, alternate, other);
}

// The log is optional; without one the event is dropped silently.
void MVDetailsWindowController::logEvent(const QString& event, const QString& description) {
    if (mServices.log)
        mServices.log->addLogEvent(event, description, QString(), QString());
}

// Falls back to the default both when no format callback is set and when the callback returns an
// empty string.
QString MVDetailsWindowController::shortDateFormat() const {
    const QString format = mServices.shortDateFormat ? mServices.shortDateFormat() : QString();
    return format.isEmpty() ? QString::fromLatin1(editor::kDefaultShortDateFormat) : format;
}

// Reading the time through the injected clock keeps save stamps, reminder times and the calendar's
// start date on one source.
QDateTime MVDetailsWindowController::now() const {
    return mServices.clock ? mServices.clock() : QDateTime::currentDateTime();
}

// An unknown or deleted type falls back to the unfiled type, so its labels and masks still apply.
// The result can be empty only if the service has no properties for that one either.
QVariantMap MVDetailsWindowController::typeDictionary(const QString& uid) const {
    QVariantMap type = mService.typeProperties(uid);
    if (type.isEmpty())
        type = mService.typeProperties(unfiledUID());
    return type;
}

// Prints the form as it stands in the window, unsaved edits included, and stores nothing.
void MVDetailsWindowController::printRecord() {
    if (!mServices.printCard)
        return;
    const QVariantMap result = itemDictionaryFromUIWithCustomInfo(mOpenedCustomFields);
    if (result.isEmpty())
        return;
    // The record's own custom fields take precedence; the type's fields serve when there are none.
    QVariantMap fields = result.value(keys::kCustomFields).toMap();
    if (fields.isEmpty())
        fields = typeDictionary(result.value(keys::kTypeUID).toString());
    DetailCardModel model;
    model.fill(result, fields, result.value(keys::kCategory).toString(),
               mServices.printMasked && mServices.printMasked());
    // Tries the record's icon first, then the icon of the field set used above.
    QImage icon = mService.getImageFromIconIndex(result.value(keys::kIconID).toInt()).image;
    if (icon.isNull())
        icon = mService.getImageFromIconIndex(fields.value(keys::kIconID).toInt()).image;
    MVDetailsView card;
    card.setDetailInfo(model, icon, -1);
    // The card is a local object, so the callback has to finish with it before it returns.
    mServices.printCard(card, this);
}

// Number and picture are set together. For a number with no image the property gets an invalid
// QVariant, which removes it, so the form is later collected without an icon number.
void MVDetailsWindowController::setIcon(QToolButton* button, int number) const {
    const KVIcon icon = mService.getImageFromIconIndex(number);
    button->setProperty(kIconNumberProperty, icon.isNull() ? QVariant() : QVariant(number));
    button->setIcon(icon.isNull() ? QIcon() : QIcon(QPixmap::fromImage(icon.image)));
}

// ---- Opening ----

std::optional<QVariantMap> MVDetailsWindowController::orderFrontDetailsWindowWithInfo(const QVariantMap& item,
                                                                                      int* operation,
                                                                                      StoreFunction store) {
    // One session at a time: a call while the window is open, or one without an operation to
    // report through, returns nullopt and changes nothing.
    if (mIsVisible || !operation)
        return std::nullopt;
    mShouldDeleteItem = false;
    mShouldDuplicateItem = false;
    mStateForDuplicate = false;
    mCustomFieldsDictionary.reset();
    mCustomDictionary.reset();
    // Kept apart because *operation is overwritten at the end, while webLogin and
    // droppedChangesNotice need to know how the session began.
    mOperationIn = *operation;
    // Deleting and setting a reminder need a record that is already stored, so both are off for a
    // new record or a copy.
    const bool existing = *operation != kOperationNew && *operation != kOperationDuplicate;
    mUi->mDeleteButton->setEnabled(existing);
    mUi->mSetReminderButton->setEnabled(existing);
    mStateForDuplicate = *operation == kOperationDuplicate;
    mAttachmentModified = false;
    mAttachmentPath.clear();
    mCurrentDetailDictionary = item;
    mStore = std::move(store);
    mResetInfo = typeDictionary(item.value(keys::kTypeUID).toString());
    mOpenedCustomFields.reset();
    mIsCustomizing = false;
    // The presence of the key counts, not its content: a record with an empty custom field map
    // still opens as customized.
    if (item.contains(keys::kCustomFields)) {
        mOpenedCustomFields = item.value(keys::kCustomFields).toMap();
        mIsCustomizing = true;
    }
    // Has to come before initUIFromDictionary, which sets a value only when the record has its
    // key. Otherwise text from the previous record would stay in the missing fields.
    resetDetailSettingsUI();
    initUIFromDictionary(item);
    // Taken from the widgets after they are filled, not from the item, so a value the widgets
    // alter on the way in does not count as an edit. mOpenedCustomFields must be set by now, as
    // the form is built with it.
    mOpenedForm = comparableForm();
    mOpenedTitle = item.value(keys::kField1).toString().trimmed();
    mValues[0]->setFocus();
    mValues[0]->selectAll();

    // Set before exec(), since doOK, webLogin and closeEvent test it to know that a session is
    // running.
    mIsVisible = true;
    mWebLoginAfterClose.clear();
    mEnding = Ending::None;
    mClosingBySelf = false;
    std::optional<QVariantMap> result;
    exec();
    // The result is read from the widgets after the loop, so nothing may clear them before this
    // point. A plain cancel leaves *operation as it came in and returns nullopt; a delete also
    // returns nullopt but reports kOperationDeleted.
    if (mEnding == Ending::Stopped) {
        result = itemDictionaryFromUIWithCustomInfo(mOpenedCustomFields);
        *operation = mShouldDuplicateItem ? kOperationSavedAsCopy : kOperationSaved;
    } else if (mEnding == Ending::Aborted && mShouldDeleteItem) {
        *operation = kOperationDeleted;
    }
    mAttachmentPath.clear();
    // Releases whatever the caller's function object captured; it is meant for this session alone.
    mStore = {};
    mDatePicker->hide();
    mIsVisible = false;
    mIsCustomizing = false;
    // Web Login saved the record and closed the editor; the page goes once
    // the caller has shown the saved record.
    if (QString reference = std::exchange(mWebLoginAfterClose, QString()); !reference.isEmpty())
        QTimer::singleShot(0, this, [this, reference, address = std::exchange(mWebLoginAddressAfterClose, QString())] {
            // Runs from the event loop after this method has returned, with its own copies of
            // address and reference. The window is the timer's context object, so the call is
            // dropped if the window is destroyed first.
            runWebLogin(address, reference, mService.autoSubmitWithReturnCode(), webLoginServices());
        });
    return result;
}

// Each row carries its index in the service's list as data. Reading the choice back goes through
// that index and not the name, which may occur twice.
void MVDetailsWindowController::initCategoryUIControl() {
    QComboBox* popup = mUi->mCategoriesPopupButton;
    popup->clear();
    const QVariantList categories = mService.categories();
    for (int i = 0; i < categories.size(); ++i)
        popup->addItem(categories.at(i).toMap().value(keys::kName).toString(), i);
}

// Same scheme as the categories: the row data is an index into mService.types(), so the list must
// keep its order while the popup is in use.
void MVDetailsWindowController::initTypesUIControl() {
    QComboBox* popup = mUi->mTypesPopupButton;
    popup->clear();
    const QVariantList types = mService.types();
    for (int i = 0; i < types.size(); ++i)
        popup->addItem(types.at(i).toMap().value(keys::kName).toString(), i);
}

void MVDetailsWindowController::showWebLoginButton(const QString& typeUID) {
    mUi->mAutoFillButton->setVisible(typeUID == QLatin1String(KevrolinDataBaseWrapper::kWebLoginsUID));
}

void MVDetailsWindowController::initUIFromDictionary(const QVariantMap& item) {
    initCategoryUIControl();
    initTypesUIControl();
    const QString typeUID = item.value(keys::kTypeUID).toString();
    // By UID: a file may hold two entries of one name.
    const int category = mUi->mCategoriesPopupButton->findData(
        indexOfUID(mService.categories(), item.value(keys::kCategoryUID).toString()));
    // An unknown UID gives -1 from indexOfUID, no row carries -1, and findData answers -1 in turn,
    // so the last row is selected. With an empty list count() - 1 is -1 too, which means no
    // selection.
    mUi->mCategoriesPopupButton->setCurrentIndex(category >= 0 ? category : mUi->mCategoriesPopupButton->count() - 1);
    const int type = mUi->mTypesPopupButton->findData(indexOfUID(mService.types(), typeUID));
    mUi->mTypesPopupButton->setCurrentIndex(type >= 0 ? type : mUi->mTypesPopupButton->count() - 1);
    // changeTypeSelection compares against this row, so choosing the type already shown does
    // nothing.
    mPreviousTypeSelection = mUi->mTypesPopupButton->currentIndex();
    showWebLoginButton(typeUID);
    mUi->mNotesTextView->setPlainText(item.value(keys::kNoteColumn).toString());
    mValues[9]->setText(editor::displayedModificationDate(item.value(keys::kField10).toString()));

    // Custom fields replace the type's labels and masks as a whole; the two are not merged field
    // by field.
    const QVariantMap info = item.contains(keys::kCustomFields) ? item.value(keys::kCustomFields).toMap()
                                                                : typeDictionary(typeUID);
    const int itemIcon = item.value(keys::kIconID).toInt();
    const int typeIcon = mResetInfo.value(keys::kIconID).toInt();
    // First the record's icon, then the type's, then the fallback. A record with icon 0 and a type
    // with icon 12 shows 12.
    setIcon(mUi->mIconSelectionButton,
            itemIcon > 0 ? itemIcon : (typeIcon > 0 ? typeIcon : editor::kFallbackIcon));
    // The row is set up before its text goes in; row 10 is handled apart because it shows a date
    // formatted for display.
    for (int field = 1; field <= 9; ++field) {
        applyFieldRow(field, info, true);
        if (item.contains(keys::fieldKey(field)))
            mValues[field - 1]->setText(item.value(keys::fieldKey(field)).toString());
    }
    mMarks[9]->setText(editor::fieldRow(info, 10).masked ? QStringLiteral("*") : QString());

    // A path stands for a file chosen in this session. An attachment already stored is known here
    // by its name alone.
    mAttachmentPath.clear();
    const QString attachment = item.value(keys::kAttachment).toMap().value(keys::kAttachmentName).toString();
    mUi->mAttachmentName->setText(attachment);
    setAttachmentButtonState(!attachment.isEmpty());
}

// With replaceEmptyLabel false, a label stays as it is when info has no name for the field; with
// true, the label from fieldRow goes in regardless. The last field keeps its fixed label and has
// no date or reveal button, so only its mark changes.
void MVDetailsWindowController::applyFieldRow(int field, const QVariantMap& info, bool replaceEmptyLabel) {
    const editor::FieldRow row = editor::fieldRow(info, field);
    const int i = field - 1;
    if (field < editor::kFieldCount) {
        const bool hasLabel =
            !info.value(keys::fieldKey(field)).toMap().value(keys::kFieldName).toString().trimmed().isEmpty();
        if (hasLabel || replaceEmptyLabel)
            mLabels[i]->setText(row.label);
        mDateButtons[i]->setVisible(row.dateButton);
    }
    mMarks[i]->setText(row.masked ? QStringLiteral("*") : QString());
    if (field < editor::kFieldCount) {
        // Masked as the main window masks it; the toggle shows it on purpose.
        const bool windowMasks = !mServices.fieldsMasked || mServices.fieldsMasked();
        // An unmasked field has nothing to hide, so its toggle is not offered.
        mRevealButtons[i]->setVisible(row.masked);
        // toggled fires only when the state really changes, so relying on it would miss rows whose
        // button already had the right state. The signal is blocked and showValue is called once
        // for every case: masked while the main window masks gives unchecked and hidden, anything
        // else gives checked and shown.
        const QSignalBlocker blocker(mRevealButtons[i]);
        mRevealButtons[i]->setChecked(!row.masked || !windowMasks);
        showValue(field, mRevealButtons[i]->isChecked());
    }
}

// Only the display changes. text() still returns the real value, so hidden fields are saved and
// compared like the others.
void MVDetailsWindowController::showValue(int field, bool shown) {
    QToolButton* toggle = mRevealButtons[field - 1];
    mValues[field - 1]->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    toggle->setText(localized(shown ? "Hide" : "Show"));
}

// Passes false so that a field set without names updates marks and buttons but keeps the labels on
// screen.
void MVDetailsWindowController::updateUIWithMaskInfo(const QVariantMap& info) {
    for (int field = 1; field <= editor::kFieldCount; ++field)
        applyFieldRow(field, info, false);
}

// Clears text and marks but leaves buttons and echo modes alone; applyFieldRow sets those when the
// next record is loaded.
void MVDetailsWindowController::resetDetailSettingsUI() {
    mUi->mNotesTextView->clear();
    for (int field = 1; field <= editor::kFieldCount; ++field) {
        mValues[field - 1]->clear();
        mMarks[field - 1]->clear();
        if (field < editor::kFieldCount)
            mLabels[field - 1]->setText(editor::defaultLabel(field));
    }
}

// mHasAttachment decides whether the next click removes or adds, so the flag and the sign on the
// button have to change together.
void MVDetailsWindowController::setAttachmentButtonState(bool hasAttachment) {
    mHasAttachment = hasAttachment;
    QToolButton* b = mUi->mAttachmentButton;
    b->setText(hasAttachment ? QStringLiteral("−") : QStringLiteral("+"));
    b->setToolTip(localized(hasAttachment ? "Delete Attachment" : "Add Attachment"));
    b->setObjectName(QStringLiteral("mAttachmentButton"));
}

// ---- The result ----

QVariantMap MVDetailsWindowController::itemDictionaryFromUIWithCustomInfo(
    const std::optional<QVariantMap>& customInfo) const {
    // Collects the widgets into a form and lets the editor helper build the record on top of
    // mCurrentDetailDictionary. Nothing is stored or changed here, so the change check and
    // printing can call it at any time.
    editor::EditorForm form;
    const QVariantList categories = mService.categories();
    const QVariantList types = mService.types();
    // With an empty list no row is selected and the invalid data turns into 0. The check 0 < 0
    // then fails, which leaves UID and name blank instead of reading past the list.
    const int c = mUi->mCategoriesPopupButton->currentData().toInt();
    const int t = mUi->mTypesPopupButton->currentData().toInt();
    if (c >= 0 && c < categories.size()) {
        form.categoryUID = categories.at(c).toMap().value(keys::kUID).toString();
        form.categoryName = categories.at(c).toMap().value(keys::kName).toString();
    }
    if (t >= 0 && t < types.size()) {
        form.typeUID = types.at(t).toMap().value(keys::kUID).toString();
        form.typeName = types.at(t).toMap().value(keys::kName).toString();
    }
    // Row 10 is left out because it is read-only; the current time is handed over below instead.
    for (int n = 0; n < 9; ++n)
        form.fields[n] = mValues[n]->text();
    form.notes = mUi->mNotesTextView->toPlainText();
    const int icon = iconNumberOf(mUi->mIconSelectionButton);
    // Without a number iconID stays unset, so a missing image is not written as icon -1.
    if (icon >= 0)
        form.iconID = icon;
    form.customizing = mIsCustomizing;
    form.customDictionary = mCustomDictionary;
    form.attachmentModified = mAttachmentModified;
    form.attachmentPath = mAttachmentPath;
    form.attachmentName = mUi->mAttachmentName->text();
    form.duplicateState = mStateForDuplicate;
    return editor::itemDictionaryFromForm(form, mCurrentDetailDictionary, customInfo, now());
}

// ---- Ending ----

bool MVDetailsWindowController::hasUnsavedChanges() const {
    // A changed attachment or a press on Duplicate counts as unsaved work even when the form
    // compares equal.
    return mAttachmentModified || mShouldDuplicateItem || comparableForm() != mOpenedForm;
}

// The one way to end the loop. mEnding is what orderFrontDetailsWindowWithInfo reads afterwards,
// so it is set before done(). The flag around done() lets reject() and closeEvent() pass straight
// on to QDialog if the call leads back to them, instead of asking or saving again.
void MVDetailsWindowController::stopLoop(Ending ending) {
    mEnding = ending;
    mDatePicker->hide();
    mClosingBySelf = true;
    done(ending == Ending::Stopped ? QDialog::Accepted : QDialog::Rejected);
    mClosingBySelf = false;
}

// Writes the shortened text back into the window, so the user sees what will be stored. It has to
// run before the form is collected, or the full text would go into the record.
void MVDetailsWindowController::truncateNotesWithAlert() {
    if (editor::notesTooLong(mUi->mNotesTextView->toPlainText())) {
        alert(localized("The Note Field was truncated to 4000 characters."), localized("OK"));
        mUi->mNotesTextView->setPlainText(editor::truncatedNotes(mUi->mNotesTextView->toPlainText()));
    }
}

// Returns true when the editor may close. Without a store function there is nothing to refuse, and
// the caller gets the record as the result of the session.
bool MVDetailsWindowController::confirmAndStore() {
    truncateNotesWithAlert();
    if (!mStore)
        return true;
    const QVariantMap result = itemDictionaryFromUIWithCustomInfo(mOpenedCustomFields);
    const int code = mStore(result, mShouldDuplicateItem ? kOperationSavedAsCopy : kOperationSaved);
    if (code == 0)
        return true;
    if (code == kStoredWithoutAttachment) {
        // The record is in the file: another OK would store it a second time.
        reportStoredWithoutAttachment();
        return true;
    }
    // The attachment reason, if there is one, follows the general message as a second paragraph.
    const QString reason = mService.attachmentError();
    QString message = saveFailureMessage(localized("The record"), code, mService);
    if (!reason.isEmpty())
        message += QStringLiteral("\n\n") + reason;
    alert(message, localized("OK"));
    return false;
}

void MVDetailsWindowController::reportStoredWithoutAttachment() {
    const QString reason = mService.attachmentError();
    QString message = localized("The record was saved, but its attachment could not be stored.");
    if (!reason.isEmpty())
        message += QStringLiteral("\n\n") + reason;
    alert(message, localized("OK"));
}

void MVDetailsWindowController::doOK() {
    // Once ending, a second OK (a quick double press) must not store again.
    if (!mIsVisible || mEnding != Ending::None)
        return;
    // A refused save leaves mEnding at None, so the user can correct the text and press OK again.
    if (confirmAndStore())
        stopLoop(Ending::Stopped);
}

// Built by the same function as the stored record, so the snapshot and the present state are
// compared in one shape.
QVariantMap MVDetailsWindowController::comparableForm() const {
    // The modification stamps follow the clock, not the user.
    QVariantMap form = itemDictionaryFromUIWithCustomInfo(mOpenedCustomFields);
    form.remove(keys::kField10);
    form.remove(keys::kTimestamp);
    return form;
}

// An unchanged form closes without a question.
void MVDetailsWindowController::doCancel() {
    if (mIsVisible && mEnding == Ending::None && comparableForm() != mOpenedForm) {
        const QString name = mValues[0]->text().trimmed();
        // Discard is the alternate button and answers 0, the only answer that goes on to close. An
        // empty title gets a question without a name in it.
        const QString question =
            name.isEmpty() ? localized("Discard the changes to this record?")
                           : localized("Discard the changes to \"%1\"?").arg(name);
        // The default keeps the typed work.
        if (alert(question, localized("Keep Editing"), localized("Discard")) != 0)
            return;
    }
    stopLoop(Ending::Aborted);
}

// QDialog calls this for Escape, which must not skip the question in doCancel.
void MVDetailsWindowController::reject() {
    if (mClosingBySelf) {
        QDialog::reject();
        return;
    }
    doCancel(); // Escape
}

void MVDetailsWindowController::closeEvent(QCloseEvent* event) {
    // Lets the event through when stopLoop is closing the window, when no session runs, or when
    // the session is already ending.
    if (mClosingBySelf || !mIsVisible || mEnding != Ending::None) {
        QDialog::closeEvent(event);
        return;
    }
    // The window's close control keeps what was typed, as OK does.
    event->ignore();
    // The event was ignored because the outcome is still open: a successful save closes the window
    // through stopLoop, a refused one leaves it open.
    doOK();
}

QString MVDetailsWindowController::droppedChangesNotice() const {
    // An empty text tells the caller that nothing was lost and nothing needs to be said.
    if (!hasUnsavedChanges())
        return {};
    const QString lead = localized("The record editor was closed when Kevrolin locked itself.");
    // Duplicate on a stored record sets mStateForDuplicate, so that case gets the wording for new
    // records below. For a stored record the title it was opened with is named, as that is the one
    // the user will find in the file.
    const bool stored = mOperationIn != kOperationNew && mOperationIn != kOperationDuplicate;
    if (stored && !mStateForDuplicate)
        return lead + QLatin1Char(' ') +
               (mOpenedTitle.isEmpty() ? localized("The unsaved changes to the record were dropped.")
                                       : localized("The unsaved changes to \"%1\" were dropped.").arg(mOpenedTitle));
    // A new record or a copy: nothing of it is in the file.
    const QString typed = mValues[0]->text().trimmed();
    return lead + QLatin1Char(' ') +
           (typed.isEmpty() ? localized("The new record being typed was not saved.")
                            : localized("The new record \"%1\" was not saved.").arg(typed));
}

// Ends the session without a question or a save and hands back the text to show, empty when no
// session runs or nothing was changed.
QString MVDetailsWindowController::closeWithoutSaving() {
    if (!mIsVisible)
        return {};
    const QString notice = droppedChangesNotice();
    for (QDialog* panel : {mCustomSettingsPanel, mIconSelectionPanel})
        if (panel->isVisible()) {
            // An open panel has to end before the editor under it. Aborted makes
            // displayCustomSettingsPanel treat the panel as cancelled and leave the form alone.
            mSettingsEnding = mIconEnding = Ending::Aborted;
            panel->done(QDialog::Rejected);
        }
    stopLoop(Ending::Aborted);
    return notice;
}

// Removes nothing itself and asks nothing: the session ends as aborted, and the caller learns of
// the wish from kOperationDeleted.
void MVDetailsWindowController::deleteItem() {
    mShouldDeleteItem = true;
    stopLoop(Ending::Aborted);
}

// The first press on a stored record only turns the form into a copy; each further press stores
// the copy shown and starts the next. "Bank" becomes "Bank Copy" with nothing stored, then "Bank
// Copy" is stored and the window shows "Bank Copy Copy". A session opened as a duplicate stores on
// the first press.
void MVDetailsWindowController::duplicateItem() {
    // From here the form stands for a copy, so acting on the stored record from this window would
    // hit the wrong one.
    mUi->mDeleteButton->setEnabled(false);
    mUi->mSetReminderButton->setEnabled(false);
    mShouldDuplicateItem = true;
    if (mStateForDuplicate) {
        // The copy is stored now: the user hears of a cut as with OK.
        truncateNotesWithAlert();
        const QVariantMap copy = itemDictionaryFromUIWithCustomInfo(mCurrentDetailDictionary.contains(keys::kCustomFields)
                                                                        ? std::optional<QVariantMap>(
                                                                              mCurrentDetailDictionary.value(keys::kCustomFields).toMap())
                                                                        : std::nullopt);
        // Goes straight to the service and not through mStore, and the window stays open
        // afterwards.
        const int code = mService.addNewItem(copy);
        if (code == kStoredWithoutAttachment)
            reportStoredWithoutAttachment();
        else if (code != 0) {
            // Nothing was stored: the window keeps this copy for another try.
            alert(saveFailureMessage(localized("The copy"), code, mService), localized("OK"));
            // Returning before the rename keeps the title, so another press tries the same copy
            // again without adding a second suffix.
            return;
        }
        logEvent(QStringLiteral("Duplicate Record"), copy.value(keys::kField1).toString());
    }
    const QString field1 = mValues[0]->text() + localized(" Copy");
    // Keeps the base record in step with the title on screen, as the next form is built on top of
    // it.
    mCurrentDetailDictionary.insert(QString(keys::kField1), field1);
    mValues[0]->setText(field1);
    // webLogin now treats the form as not yet saved, and the next press on Duplicate stores it.
    mStateForDuplicate = true;
}

// ---- Type change ----

void MVDetailsWindowController::changeTypeSelection(int index) {
    // Choosing the same row again must not wipe the custom fields, which the code below does for a
    // real change.
    if (index == mPreviousTypeSelection)
        return;
    const QVariantList types = mService.types();
    const int tag = mUi->mTypesPopupButton->itemData(index).toInt();
    if (tag < 0 || tag >= types.size())
        return;
    const QString uid = types.at(tag).toMap().value(keys::kUID).toString();
    const QVariantMap newType = typeDictionary(uid);
    // The values and masks as the window holds them now, typed or not.
    QVariantMap shown, present;
    // Describes the rows as a field set of the same shape as a type's: a mark showing * becomes
    // mask 1, an empty mark 0. Masks changed through the custom settings are therefore taken into
    // account as well.
    for (int field = 1; field <= 9; ++field) {
        shown.insert(keys::fieldKey(field), mValues[field - 1]->text());
        present.insert(keys::fieldKey(field),
                       QVariantMap{{QString(keys::kFieldName), mLabels[field - 1]->text()},
                                   {QString(keys::kMask), mMarks[field - 1]->text().isEmpty() ? 0 : 1}});
    }
    // Lists the filled-in picture of what would become readable under the new type's masks; the
    // question is asked only when the list is not empty.
    const QStringList unmasked = fieldsUnmaskedByMove(shown, present, newType);
    if (!unmasked.isEmpty() &&
        alert(unmaskQuestion(types.at(tag).toMap().value(keys::kName).toString(), unmasked), localized("No"),
              localized("Yes")) != 0) {
        // Declined: the record keeps its type, its labels and its masks.
        const QSignalBlocker blocker(mUi->mTypesPopupButton);
        // The popup already shows the new type by the time this runs, so the old row has to be put
        // back.
        mUi->mTypesPopupButton->setCurrentIndex(mPreviousTypeSelection);
        return;
    }
    mPreviousTypeSelection = index;
    mResetInfo = newType;
    // Custom fields belong to the old type. Every place that holds them is cleared,
    // mOpenedCustomFields included, because saving passes that one on and would bring the old
    // labels back.
    mCurrentDetailDictionary.remove(keys::kCustomFields);
    mIsCustomizing = false;
    mCustomFieldsDictionary.reset();
    mCustomDictionary.reset();
    mOpenedCustomFields.reset();
    showWebLoginButton(uid);
    const int icon = mResetInfo.value(keys::kIconID).toInt();
    // The new type's icon replaces the one shown, even if the user had picked that one for this
    // record.
    setIcon(mUi->mIconSelectionButton, icon > 0 ? icon : editor::kFallbackIcon);
    // Labels, marks and date buttons follow the new type; the typed values stay in their rows.
    for (int field = 1; field <= editor::kFieldCount; ++field)
        applyFieldRow(field, mResetInfo, true);
}

// ---- Dates and reminders ----

void MVDetailsWindowController::displayDatePickerWindow(int field) {
    // Row 10 holds the modification date and takes no date from the calendar.
    if (field < 1 || field > 9)
        return;
    // The calendar is shared by all rows and the reminder, so the target is noted here for
    // disposeDatePicker.
    mEditedDateField = field;
    // Text that is empty or does not parse as a date opens the calendar on today.
    const auto date = editor::dateFromFieldText(mValues[field - 1]->text(), shortDateFormat());
    mDatePicker->setSelectedDate(date ? *date : now().date());
    QToolButton* b = mDateButtons[field - 1];
    mDatePicker->adjustSize();
    // Puts the calendar under the button with their right edges in line: a button 20 wide and a
    // calendar 250 wide give x = 20 - 250 = -230. adjustSize() has to run first, or the width
    // would be out of date.
    mDatePicker->move(b->mapToGlobal(QPoint(b->width() - mDatePicker->width(), b->height())));
    mDatePicker->show();
}

void MVDetailsWindowController::setReminder() {
    mEditedDateField = kReminderPicker;
    const QString key = mCurrentDetailDictionary.value(keys::kRecordUniqueID).toString();
    const auto reminders = mService.remindersDictionary();
    // With no stored reminder, or no reminder dictionary at all, the date stays invalid and the
    // calendar opens on today.
    const QDateTime stored = reminders ? reminders->value(key).toDateTime() : QDateTime();
    mDatePicker->setSelectedDate(stored.isValid() ? stored.date() : now().date());
    QPushButton* b = mUi->mSetReminderButton;
    mDatePicker->adjustSize();
    // Opens upward: a negative offset of its own height puts the calendar's lower edge at the top
    // of the button.
    mDatePicker->move(b->mapToGlobal(QPoint(0, -mDatePicker->height())));
    mDatePicker->show();
}

void MVDetailsWindowController::disposeDatePicker(const QDate& date) {
    mDatePicker->hide();
    if (!date.isValid())
        return;
    if (mEditedDateField == kReminderPicker) {
        const QString key = mCurrentDetailDictionary.value(keys::kRecordUniqueID).toString();
        // Reminders are filed under the record's unique ID, so without one there is nowhere to
        // store the date.
        if (key.isEmpty())
            return;
        // The calendar gives a day only; the current time of day completes it, so a day picked at
        // 14:30 gives a reminder at 14:30.
        mReminderDate = QDateTime(date, now().time());
        // Stored at once and not with OK, so cancelling the editor later does not take the
        // reminder back.
        if (!mService.setValue(mReminderDate, key))
            alert(localized("The reminder could not be stored."), localized("OK"));
        return;
    }
    // Only the text in the row changes here; it reaches the file when the record is saved.
    if (mEditedDateField >= 1 && mEditedDateField <= 9)
        mValues[mEditedDateField - 1]->setText(editor::fieldTextFromDate(date, shortDateFormat()));
}

// ---- Attachment ----

void MVDetailsWindowController::attachdetachFile() {
    if (mHasAttachment) {
        // Yes sits in the third position and answers -1. Any other answer, closing by the default
        // button included, keeps the attachment.
        if (alert(localized("Are you sure you want to delete attachment?"), localized("No"), QString(),
                  localized("Yes")) != -1)
            return;
        // Leaves the form with the modified flag set and neither path nor name. The stored
        // attachment is untouched until the record is saved.
        mAttachmentPath.clear();
        mUi->mAttachmentName->clear();
        mAttachmentModified = true;
        setAttachmentButtonState(false);
        return;
    }
    // Never in the folder Kevrolin happened to be started from.
    const QString path = mServices.chooseAttachment
                             ? mServices.chooseAttachment(this)
                             : QFileDialog::getOpenFileName(this, localized("Add"), QDir::homePath());
    // An empty path means the user cancelled the choice, so an earlier state stays as it was.
    if (path.isEmpty())
        return;
    // Opening the file proves that it can be read; isFile() turns away folders and other things
    // that are not regular files.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !QFileInfo(path).isFile()) {
        alert(localized("The file could not be read."), localized("OK"));
        return;
    }
    // The size of the file as opened, not of whatever the name points to later.
    if (file.size() >= WrapperAttachmentSupport::kNewAttachmentLimit) {
        // The test is >=, so a file of exactly the limit is refused too.
        alert(localized("The attachment size exceeds 1MB limit."), localized("OK"));
        return;
    }
    // Only the path is kept, not the content, so the file has to stay in place until the record is
    // saved. An absolute path does not depend on the working directory.
    mAttachmentPath = QFileInfo(path).absoluteFilePath();
    mUi->mAttachmentName->setText(QFileInfo(path).fileName());
    mAttachmentModified = true;
    setAttachmentButtonState(true);
}

// ---- Web login and password ----

WebLoginServices MVDetailsWindowController::webLoginServices() {
    // The alert callback holds a pointer to this window, so the returned services must not outlive
    // it.
    WebLoginServices services;
    services.sendFill = mServices.sendWebLogin;
    services.openUrl = mServices.openUrl ? mServices.openUrl : [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    services.alert = [this](const QString& message) { alert(message, localized("OK")); };
    return services;
}

void MVDetailsWindowController::webLogin() {
    if (!mIsVisible || mEnding != Ending::None)
        return;
    // The host reads the record as the file holds it: a login shown as saved
    // goes at once, and the editor stays open.
    const bool saved = mOperationIn != kOperationNew && mOperationIn != kOperationDuplicate && !mStateForDuplicate;
    // Compares fields 2 to 4 with the record as opened. An edited title or note leaves the login
    // unchanged, and the page can go out without a save.
    bool unchanged = saved;
    for (int field = 2; field <= 4 && unchanged; ++field)
        unchanged = mValues[field - 1]->text() == mCurrentDetailDictionary.value(keys::fieldKey(field)).toString();
    const WebLoginServices services = webLoginServices();
    // Also runs at once when there is no store function or field 4 gives no usable address. A
    // login that differs from the file is then passed with an empty reference, since no stored
    // record matches it.
    if (unchanged || !mStore || !editor::webLoginAddress(mValues[3]->text())) {
        runWebLogin(mValues[3]->text(),
                    unchanged ? mCurrentDetailDictionary.value(keys::kRecordUniqueID).toString() : QString(),
                    mService.autoSubmitWithReturnCode(), services);
        return;
    }
    // A new record, a copy or a changed login is saved first, as OK saves it
    // (a refused save is said and keeps the editor open with the text); the
    // editor closes, and the page is filled with the record as saved.
    const qsizetype countBefore = mService.mItems().size();
    if (!confirmAndStore())
        return;
    const auto& items = mService.mItems();
    // If the list grew, the save added a record and the last one is taken as it: 12 items before
    // and 13 after means item 13. Otherwise the record was updated in place and keeps its ID.
    mWebLoginAfterClose = items.size() > countBefore
                              ? items.last().toMap().value(keys::kRecordUniqueID).toString()
                              : mCurrentDetailDictionary.value(keys::kRecordUniqueID).toString();
    mWebLoginAddressAfterClose = mValues[3]->text();
    // Only the ID and address are noted here; orderFrontDetailsWindowWithInfo schedules the page
    // after its loop has ended.
    stopLoop(Ending::Stopped);
}

void MVDetailsWindowController::displayPasswordSelectionPanel() {
    // The cell last edited, even while the window is not the active one.
    int focused = 0;
    bool masked[9] = {};
    for (int i = 0; i < 9; ++i) {
        if (focusWidget() == mValues[i])
            focused = i + 1;
        masked[i] = !mMarks[i]->text().isEmpty();
    }
    // The target is fixed before the generator opens, because the focus can move while that panel
    // is up.
    QLineEdit* target = mValues[editor::generatorTargetField(focused, masked) - 1];
    if (!mServices.generatePassword)
        return;
    mIsPanelDisplayed = true;
    // nullopt means the panel was cancelled, and the field keeps its text. A password goes only
    // into the row and is saved with the record.
    const std::optional<QString> password = mServices.generatePassword(this);
    mIsPanelDisplayed = false;
    if (password)
        target->setText(*password);
}

// ---- Customize ----

void MVDetailsWindowController::displayCustomSettingsPanel() {
    const QVariantList types = mService.types();
    const int tag = mUi->mTypesPopupButton->currentData().toInt();
    const QVariantMap type =
        tag >= 0 && tag < types.size() ? typeDictionary(types.at(tag).toMap().value(keys::kUID).toString())
                                       : mResetInfo;
    setShouldHideControls(true);
    setResetInfo(type);
    // The panel starts from the newest field set: one customized earlier in this session, else the
    // record's stored custom fields, else the plain type.
    QVariantMap start = type;
    if (mIsCustomizing && mCustomFieldsDictionary)
        start = *mCustomFieldsDictionary;
    else if (mCurrentDetailDictionary.contains(keys::kCustomFields))
        start = mCurrentDetailDictionary.value(keys::kCustomFields).toMap();
    mIsPanelDisplayed = true;
    // Remembered so that a cancelled panel can put the flag back to its value from before.
    const bool wasCustomizing = mIsCustomizing;
    const std::optional<QVariantMap> answer = runCustomSettingsPanelForWindow(this, start);
    mIsPanelDisplayed = false;
    if (mSettingsEnding != Ending::Stopped) {
        mIsCustomizing = wasCustomizing;
        return; // Cancel changes nothing
    }
    mCustomFieldsDictionary = answer;
    // Labels equal to the type's mean there is nothing custom left to keep. Every copy of the
    // custom set is dropped, as in changeTypeSelection, and the record follows its type again.
    if (answer && editor::sameFieldLabels(*answer, type)) {
        mIsCustomizing = false;
        mCustomFieldsDictionary.reset();
        mCustomDictionary.reset();
        mOpenedCustomFields.reset();
        mCurrentDetailDictionary.remove(keys::kCustomFields);
    }
    // Redraws from the custom set if one remains, else from the type; the values in the rows are
    // not touched.
    const QVariantMap info = mCustomFieldsDictionary ? *mCustomFieldsDictionary : type;
    for (int field = 1; field <= editor::kFieldCount; ++field)
        applyFieldRow(field, info, true);
}

} // namespace kv
