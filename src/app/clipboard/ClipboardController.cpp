// Records and single fields through the clipboard, the one-second watch, the
// clearing timer and the Clear command. The decisions are ClipboardGuard's;
// this file wires them to the Edit menu and the selection.
#include "app/clipboard/ClipboardController.h"

#include "app/clipboard/ClipboardGuard.h"
#include "app/MVController.h"
#include "app/records/RecordsController.h"
#include "app/menus/MenusController.h"
#include "app/views/ViewsController.h"
#include "app/MVRunAlertPanel.h"
#include "app/views/RecordListModel.h"
#include "core/CKevrolinDatabase.h"
#include "core/ExchangeErrors.h"
#include "panels/records/DetailCardModel.h"
#include "platform/DictionaryKeys.h"
#include "platform/Localization.h"
#include "service/ClipboardClearingChoice.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "service/MVIndexSet.h"
#include "service/MVUserDefaults.h"
#include "service/SaveErrorText.h"
#include "ui_MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

#include <algorithm>

namespace kv {

namespace {

// Each tag is stored as its action's data, and editMenuAction() finds the action by it. Tags 206
// to 217 must stay without gaps: setup() counts through them, and the field number is tag - 207 +
// 1, so 208 is field 2 and 216 is field 10.
constexpr int kCutTag = 200;
constexpr int kCopyTag = 201;
constexpr int kPasteTag = 202;
constexpr int kCopyCategoryTag = 206;
constexpr int kCopyField1Tag = 207;
constexpr int kCopyField10Tag = 216;
constexpr int kCopyNotesTag = 217;
constexpr int kClearClipboardTag = 219;

} // namespace

ClipboardController::ClipboardController(MVController& app) : mApp(app) {}

// Defined here because the unique_ptr members need the complete ClipboardGuard and QtPasteboard to
// delete them, and the header only declares these classes.
ClipboardController::~ClipboardController() = default;

// Call this after setup(), which installs its own clock. The guard's callback reads
// mClipboardClock at each call, so a new clock counts at once.
void ClipboardController::setClipboardClock(std::function<qint64()> clock) {
    mClipboardClock = std::move(clock);
}

void ClipboardController::setup() {
    // The clock counts milliseconds from setup() instead of reading the time of day, so setting
    // the system time does not shift it. The lambda shares ownership of the timer and keeps it
    // alive after this method returns.
    auto elapsed = std::make_shared<QElapsedTimer>();
    elapsed->start();
    mClipboardClock = [elapsed] { return elapsed->elapsed(); };
    mPasteboard = std::make_unique<QtPasteboard>();
    // The guard works on *mPasteboard, which is declared before it in the class and so is
    // destroyed after it. The settings are read each time the guard asks, so a changed choice
    // needs no new guard.
    mClipboardGuard = std::make_unique<ClipboardGuard>(
        *mPasteboard,
        [this] {
            // Not chosen yet: copied secrets are cleared after a minute.
            const ClipboardClearingChoice choice = ClipboardClearingChoice::fromSettings(
                [this](const QString& key) { return mApp.defaults().valueForKey(key); });
            return ClipboardClearing{choice.clearClipBoard, choice.type, choice.minutes};
        },
        [this] { return mClipboardClock(); });

    mEditMenu = mApp.mainWindow()->menuBar()->addMenu(localized("Edit"));
    mEditMenu->setObjectName(QStringLiteral("mEditMenu"));
    auto add = [this](const QString& title, int tag, QKeySequence shortcut, std::function<void()> action) {
        QAction* a = mEditMenu->addAction(title, this, std::move(action));
        a->setData(tag);
        a->setShortcut(shortcut);
        return a;
    };
    MenusController::setMenuCommand(add(localized("Cut"), kCutTag, QKeySequence::Cut, [this] { cut(); }),
                                 MenuCommand::Cut);
    MenusController::setMenuCommand(add(localized("Copy"), kCopyTag, QKeySequence::Copy, [this] { copy(); }),
                                 MenuCommand::Copy);
    MenusController::setMenuCommand(add(localized("Paste"), kPasteTag, QKeySequence::Paste, [this] { paste(); }),
                                 MenuCommand::Paste);
    mEditMenu->addSeparator();
    // These are the category, the ten fields and the notes. Their titles stay empty here because
    // they depend on the selected record; updateEditMenu() fills them in.
    for (int tag = kCopyCategoryTag; tag <= kCopyNotesTag; ++tag) {
        // Tag 208 (field 2) gets Ctrl+B and tag 209 (field 3) Ctrl+Shift+C. The others keep the
        // empty sequence, which means no shortcut.
        QKeySequence shortcut;
        // The user name and the password of the usual types, one keystroke away.
        if (tag == kCopyField1Tag + 1)
            shortcut = QKeySequence(Qt::CTRL | Qt::Key_B);
        else if (tag == kCopyField1Tag + 2)
            shortcut = QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C);
        MenusController::setMenuCommand(add(QString(), tag, shortcut, [this, tag] { copyFieldValue(tag); }),
                                     MenuCommand::CopyField);
    }
    mEditMenu->addSeparator();
    MenusController::setMenuCommand(add(localized("Clear Clipboard"), kClearClipboardTag, QKeySequence(),
                                     [this] { clearClipBoardAction(); }),
                                 MenuCommand::ClearClipBoard);
    // The titles follow the selection, so they are renewed whenever the menu opens; the direct
    // call below fills them for the first time.
    connect(mEditMenu, &QMenu::aboutToShow, this, [this] { updateEditMenu(); });
    updateEditMenu();
}

void ClipboardController::clearClipboardNow() {
    if (mClipboardGuard)
        mClipboardGuard->applicationWillTerminate();
}

std::optional<QString> ClipboardController::clipboardText() const {
    if (!mPasteboard)
        return std::nullopt;
    return mPasteboard->string();
}

bool ClipboardController::clipboardStillOurs() const {
    return mClipboardGuard && mClipboardGuard->canClear();
}

// Needs setup() to have run, since mEditMenu is used without a test. Returns null when no action
// carries the tag.
QAction* ClipboardController::editMenuAction(int tag) const {
    for (QAction* a : mEditMenu->actions())
        if (a->data().toInt() == tag && !a->isSeparator())
            return a;
    return nullptr;
}

// Needs the guard from setup(). A second call restarts the same timer instead of adding another
// one; the timer belongs to this object and goes with it.
void ClipboardController::startClipboardWatch() {
    mClipboardGuard->applicationDidFinishLaunching();
    if (!mClipboardWatch) {
        mClipboardWatch = new QTimer(this);
        mClipboardWatch->setInterval(1000);
        connect(mClipboardWatch, &QTimer::timeout, this, [this] { checkClipBoard(); });
    }
    mClipboardWatch->start();
}

void ClipboardController::checkClipBoard() {
    mClipboardGuard->checkClipBoard(QApplication::applicationState() == Qt::ApplicationActive);
    // Set at each tick as well, because another program can change the clipboard while no menu is
    // opened and nothing here calls updateEditMenu().
    if (QAction* clear = editMenuAction(kClearClipboardTag))
        clear->setEnabled(mApp.menus().commandAllowed(MenuCommand::ClearClipBoard));
}

// With another window of the application active, such as a dialog, this is false and the record
// commands do nothing. With no active window at all, a visible main window still counts.
bool ClipboardController::mainWindowIsKey() const {
    QWidget* active = QApplication::activeWindow();
    return active == mApp.mainWindow() || (!active && mApp.mainWindow()->isVisible());
}

void ClipboardController::updateEditMenu() {
    if (!mEditMenu)
        return;
    const std::optional<QVariantMap> item = mApp.listLogic().itemPropertiesForTableViewSelectedRow();
    const QString copyWord = localized("Copy");
    QAction* category = editMenuAction(kCopyCategoryTag);
    if (item)
        category->setText(QStringLiteral("%1 %2").arg(
            copyWord, mApp.lists().categoryNameWithUID(item->value(keys::kCategoryUID).toString())));
    else
        category->setText(QStringLiteral("%1 %2").arg(copyWord, localized("Category")));
    // The kvHasValue properties are all set before applyMenuValidation() runs at the end, so the
    // validation meets the values of the current record, not those of the one before.
    category->setProperty("kvHasValue", item.has_value());
    QVariantMap fields;
    if (item) {
        // The record's own field definitions replace those of its type as a whole; the type is
        // asked only when the record has none. copyFieldValue() follows the same rule, so title
        // and status name a field alike.
        fields = item->value(keys::kCustomFields).toMap();
        if (fields.isEmpty())
            fields = mApp.lists().typeProperties(item->value(keys::kTypeUID).toString());
    }
    for (int tag = kCopyField1Tag; tag <= kCopyField10Tag; ++tag) {
        const QString key = keys::fieldKey(tag - kCopyField1Tag + 1);
        QAction* a = editMenuAction(tag);
        const bool has = item && !item->value(key).toString().isEmpty();
        const QString label = fields.value(key).toMap().value(keys::kFieldName).toString();
        // A field without a value shows its bare key as title, without the word for copying.
        a->setText(has ? QStringLiteral("%1 %2").arg(copyWord, label) : key);
        a->setProperty("kvHasValue", has);
    }
    QAction* notes = editMenuAction(kCopyNotesTag);
    notes->setText(QStringLiteral("%1 %2").arg(copyWord, localized("Notes")));
    notes->setProperty("kvHasValue", item && !item->value(keys::kNoteColumn).toString().isEmpty());
    mApp.menus().applyMenuValidation();
}

// An empty result stands for no selection as well as for a failed export; text from an export that
// returned an error is dropped. The indexes must not be negative, since they are cast to unsigned.
static QString recordsText(KevrolinDataBaseWrapper& service, const QList<int>& indexes) {
    MVIndexSet set;
    for (int i : indexes)
        set.addIndex(static_cast<std::uint32_t>(i));
    QString text;
    if (indexes.isEmpty() || service.exportKVXRecords(set, &text, KevrolinDataBaseWrapper::kExportKVX3) != 0)
        return QString();
    return text;
}

void ClipboardController::copy() {
    // Text selected in the search field is what the user means to copy.
    if (mApp.menus().searchFieldHasSelection()) {
        mApp.ui().mSearchField->copy();
        return;
    }
    if (!mainWindowIsKey() || !mApp.menus().commandAllowed(MenuCommand::Copy))
        return;
    const QList<int> indexes = mApp.menus().selectedRecordIndexes();
    const QString text = recordsText(mApp.service(), indexes);
    // The records' text holds their passwords in the clear.
    mClipboardGuard->copy(text, true);
    if (!text.isEmpty())
        showCopiedStatus(indexes.size() == 1 ? localized("Record")
                                             : localized("%1 records").arg(indexes.size()));
    updateEditMenu();
}

void ClipboardController::cut() {
    if (mApp.menus().searchFieldHasSelection()) {
        mApp.ui().mSearchField->cut();
        return;
    }
    if (!mainWindowIsKey() || !mApp.menus().commandAllowed(MenuCommand::Cut))
        return;
    QList<int> indexes = mApp.menus().selectedRecordIndexes();
    if (indexes.isEmpty())
        return;
    // The same list goes to the export and to the removal, so the text holds the records that are
    // then removed.
    std::sort(indexes.begin(), indexes.end());
    const QList<int> rows =
        mApp.listLogic().mode() == DisplayMode::List ? mApp.listLogic().selectedRows() : QList<int>{};
    // The row to select afterwards is worked out while the old selection still exists. Rows 4, 5
    // and 7 give 3, and row 3 keeps its place because only rows below it go. Row 0 gives -1, as
    // does any mode but List, and then no row is selected here.
    const int above = rows.isEmpty() ? -1 : *std::min_element(rows.begin(), rows.end()) - 1;
    // The export must come before the removal, because the indexes refer to the list as it is now.
    const QString text = recordsText(mApp.service(), indexes);
    // Nothing is removed unless its text is on the clipboard.
    if (text.isEmpty())
        return;
    mClipboardGuard->copy(text, true);
    // A failed save leaves the records in the file and the list: the text is a copy then.
    if (const int removed = mApp.service().removeItemsAtIndexes(indexes); removed != 0)
        MVRunAlertPanel(localized("Kevrolin"),
                        saveFailureMessage(localized("The record file"), removed, mApp.service()) +
                            QStringLiteral("\n\n") + localized("The records were copied, not cut."),
                        localized("OK"));
    // The tables are renewed before the row is selected, so the range test below uses the new row
    // count. This happens after a failed removal too.
    mApp.views().updateTables();
    if (above >= 0 && above < mApp.listModel().rowCount())
        mApp.ui().mListViewTypesTable->selectRow(above);
    mApp.validateUIControls();
}

// Why a paste stored nothing, or not all: the clipboard's text or the save.
static QString pasteFailureText(int code, const KevrolinDataBaseWrapper& service) {
    switch (code) {
    case kExchangeErrNotText:
    case kExchangeErrUnknownVersion:
        return localized("The clipboard does not hold records Kevrolin can read.");
    // Kept apart from unreadable text because part of the records did arrive here.
    case kExchangeErrFileCutShort:
        return localized("The records on the clipboard were cut short: only the records before the cut were "
                         "pasted.");
    case kDBErrRecordFileFull:
        return localized("The records could not all be pasted: %1").arg(saveFailureText(code));
    default:
        return saveFailureMessage(localized("The pasted records"), code, service);
    }
}

void ClipboardController::paste() {
    if (!mainWindowIsKey() || !mApp.menus().commandAllowed(MenuCommand::Paste))
        return;
    const std::optional<QString> text = mPasteboard->string();
    // The header must stand at the very start, in the same upper and lower case. Other text, even
    // with just a blank before the header, is ignored without a message.
    if (!text || !text->startsWith(QLatin1String("Kevrolin kVX File -v3.0")))
        return;
    // Counted before the import, because selectNewRecordAfter() needs the old number of records
    // and the count has changed by then.
    const int before = static_cast<int>(mApp.service().mItems().size());
    const int result = mApp.service().importKVXRecordsFromClipboard(*text);
    // The lists are read again in any case: they show what the file holds.
    mApp.views().initCategoryUIControl();
    mApp.views().initTypesUIControl();
    mApp.views().updateTables();
    mApp.records().selectNewRecordAfter(before);
    // The alert comes last, so the lists behind it already show what a partly failed paste has
    // stored.
    if (result != 0)
        MVRunAlertPanel(localized("Kevrolin"), pasteFailureText(result, mApp.service()), localized("OK"));
}

void ClipboardController::copyFieldValue(int tag) {
    const std::optional<QVariantMap> item = mApp.listLogic().itemPropertiesForTableViewSelectedRow();
    // This command does not ask commandAllowed(), so the lock is tested here.
    if (!item || mApp.isLocked())
        return;
    QVariantMap fields = item->value(keys::kCustomFields).toMap();
    if (fields.isEmpty())
        fields = mApp.lists().typeProperties(item->value(keys::kTypeUID).toString());
    QString value;
    QString what;
    bool secret = false;
    if (tag == kCopyCategoryTag) {
        value = mApp.lists().categoryNameWithUID(item->value(keys::kCategoryUID).toString());
        what = localized("Category");
    } else if (tag >= kCopyField1Tag && tag <= kCopyField10Tag) {
        const QString key = keys::fieldKey(tag - kCopyField1Tag + 1);
        // Field 10 is copied as a formatted date, not as the stored string, and is never marked
        // secret. For fields 1 to 9 the definitions found above decide whether the value is
        // secret.
        value = tag == kCopyField10Tag ? RecordListLogic::formatModificationDate(item->value(key).toString())
                                       : item->value(key).toString();
        secret = tag != kCopyField10Tag && DetailCardModel::isSecretField(fields, key);
        what = fields.value(key).toMap().value(keys::kFieldName).toString();
        // A field without a name is called by its key, so the status text never lacks a subject.
        if (what.isEmpty())
            what = key;
    } else if (tag == kCopyNotesTag) {
        value = item->value(keys::kNoteColumn).toString();
        what = localized("Notes");
    } else {
        // An unknown tag leaves the clipboard and the status as they were.
        return;
    }
    mClipboardGuard->copy(value, secret);
    // The status names what was copied but does not show the value, which may be a password.
    showCopiedStatus(what);
    updateEditMenu();
}

// Built from the same settings as the guard's callback in setup(), so a change to how one reads
// them must be made in the other too. The switch is tested first, since the type matters only when
// clearing is on. With type 1, half a minute gives 0.5 * 60 = 30 s.
QString ClipboardController::clipboardClearingNote() const {
    const ClipboardClearingChoice choice = ClipboardClearingChoice::fromSettings(
        [this](const QString& key) { return mApp.defaults().valueForKey(key); });
    if (choice.clearClipBoard == 0)
        return localized("not cleared automatically");
    if (choice.type != 1)
        return localized("cleared when Kevrolin quits");
    return localized("cleared in %1 s").arg(qRound(choice.minutes * 60.0));
}

void ClipboardController::showCopiedStatus(const QString& what) {
    mApp.showStatus(localized("%1 copied; %2").arg(what, clipboardClearingNote()));
}

void ClipboardController::clearClipBoardAction() {
    // Asked again at the moment of the command, because the enabled state was set at the last tick
    // or menu update and the clipboard may have changed since.
    if (!mApp.menus().commandAllowed(MenuCommand::ClearClipBoard))
        return;
    mClipboardGuard->clearClipBoard();
    // The clipboard has just changed, so the menu is validated again at once instead of at its
    // next opening.
    updateEditMenu();
}

} // namespace kv
