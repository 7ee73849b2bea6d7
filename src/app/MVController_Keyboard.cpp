// Keyboard paths of the main window: from the search field into the results,
// Enter to open and Delete to delete a record, Escape to clear the search;
// the empty records pane's hint; the record a command added selected.
#include "app/DisplayModeViews.h"
#include "app/MVController.h"
#include "app/clipboard/ClipboardController.h"
#include "app/MVTableView.h"
#include "app/RecordListModel.h"
#include "panels/MVDetailsView.h"
#include "platform/DictionaryKeys.h"
#include "platform/Localization.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "ui_MainWindow.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTreeView>

namespace kv {

namespace {

// Calls a function for chosen keys pressed without modifiers; the key is then used up.
class KeyHandler : public QObject {
public:
    using Handler = std::function<bool(int key)>; // true: handled
    KeyHandler(QObject* parent, Handler handler) : QObject(parent), mHandler(std::move(handler)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (!(key->modifiers() & ~Qt::KeypadModifier) && mHandler(key->key())) {
                key->accept();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    Handler mHandler;
};

// Leaves a key combination to the window's shortcut: a line edit would take
// Ctrl+E as "end of line" on X11 and the Edit Record command would never see it.
class ShortcutPassThrough : public QObject {
public:
    ShortcutPassThrough(QObject* parent, QKeyCombination key) : QObject(parent), mKey(key) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ShortcutOverride &&
            static_cast<QKeyEvent*>(event)->keyCombination() == mKey) {
            event->ignore();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QKeyCombination mKey;
};

} // namespace

void MVController::setupKeyboardPaths() {
    // The status bar is there from the start: its first message moves nothing.
    mMainWindow->statusBar()->setObjectName(QStringLiteral("mStatusBar"));
    const QString hint = localized("No records to show.\nChoose Add Record... (Ctrl+N) to add one.");
    for (MVTableView* table : {mUi->mListViewTypesTable, mUi->mColumnViewDescriptionTable}) {
        table->setEmptyText(hint);
        connect(table, &MVTableView::openRequested, this, [this] { editItemDoubleAction(false); });
        connect(table, &MVTableView::deleteRequested, this, [this] { deleteSelected(); });
    }
    QTreeView* tree = mUi->mTreeViewOutlineView;
    tree->installEventFilter(new KeyHandler(tree, [this](int key) {
        if (!mLogic.itemPropertiesForTableViewSelectedRow())
            return false; // a type row: the tree opens and closes it
        if (key == Qt::Key_Return || key == Qt::Key_Enter)
            editItemDoubleAction(false);
        else if (key == Qt::Key_Delete || key == Qt::Key_Backspace)
            deleteSelected();
        else
            return false;
        return true;
    }));
    QLineEdit* search = mUi->mSearchField;
    search->installEventFilter(new KeyHandler(search, [this](int key) {
        if (key == Qt::Key_Escape && !mUi->mSearchField->text().isEmpty()) {
            mUi->mSearchField->clear();
            return true;
        }
        if (key == Qt::Key_Down)
            return focusFirstResult();
        return false;
    }));
    search->installEventFilter(new ShortcutPassThrough(search, QKeyCombination(Qt::ControlModifier, Qt::Key_E)));
    // Queued: the field first ends its editing (the recent searches), then the editor opens.
    connect(search, &QLineEdit::returnPressed, this, [this] { openSelectedFromSearch(); }, Qt::QueuedConnection);
}

void MVController::openSelectedFromSearch() {
    if (mLogic.itemPropertiesForTableViewSelectedRow())
        editItemDoubleAction(true);
}

MVController::ShownRecord MVController::shownRecord() const {
    const int index = mDetailCard->itemIndex();
    if (index < 0)
        return {};
    return {mLists.item(index).value(keys::kRecordUniqueID), index};
}

void MVController::reselectRecord(const QVariant& uniqueID, int listIndex) {
    if (!uniqueID.isValid())
        return;
    const int shown = mDetailCard->itemIndex();
    if (shown >= 0 && mLists.item(shown).value(keys::kRecordUniqueID) == uniqueID)
        return;
    // Where it was, unless records moved meanwhile (a sync); then by its ID.
    if (mLists.item(listIndex).value(keys::kRecordUniqueID) != uniqueID) {
        listIndex = -1;
        for (int index : mLists.itemsOf(QString(), QString(), QString())) {
            if (mLists.item(index).value(keys::kRecordUniqueID) == uniqueID) {
                listIndex = index;
                break;
            }
        }
    }
    if (listIndex >= 0)
        selectAddedRecord(listIndex);
}

bool MVController::focusFirstResult() {
    switch (mLogic.mode()) {
    case DisplayMode::List:
    case DisplayMode::Column: {
        MVTableView* table =
            mLogic.mode() == DisplayMode::List ? mUi->mListViewTypesTable : mUi->mColumnViewDescriptionTable;
        if (table->model()->rowCount() == 0)
            return false;
        table->selectionModel()->setCurrentIndex(table->model()->index(0, 0), QItemSelectionModel::ClearAndSelect |
                                                                                    QItemSelectionModel::Rows);
        // After the selection: filling the card must not keep the focus.
        table->setFocus(Qt::OtherFocusReason);
        return true;
    }
    case DisplayMode::Tree: {
        QTreeView* tree = mUi->mTreeViewOutlineView;
        QAbstractItemModel* model = tree->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex type = model->index(row, 0);
            if (model->rowCount(type) == 0)
                continue;
            tree->expand(type);
            tree->selectionModel()->setCurrentIndex(model->index(0, 0, type), QItemSelectionModel::ClearAndSelect);
            tree->setFocus(Qt::OtherFocusReason);
            return true;
        }
        return false;
    }
    }
    return false;
}

void MVController::selectAddedRecord(int listIndex) {
    QVariantMap item;
    if (listIndex < 0 || mService.propertiesofItem(listIndex, &item) != 0)
        return;
    bool shown = false;
    if (mLogic.mode() == DisplayMode::List) {
        const int row = static_cast<int>(mLogic.cachedIndexes().indexOf(listIndex));
        if (row >= 0) {
            MVTableView* table = mUi->mListViewTypesTable;
            {
                // Selected as shown, not viewed: adding is not a view.
                const QSignalBlocker blocker(table->selectionModel());
                table->selectionModel()->setCurrentIndex(
                    mListModel->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            }
            table->viewport()->update();
            table->scrollTo(mListModel->index(row, 0));
            mLogic.setSelectedRows({row});
            shown = true;
        }
    } else {
        shown = mDisplayModes->selectRecord(mLogic.mode(), listIndex);
    }
    if (shown)
        fillDetailCard(listIndex, item);
    clipboard().updateEditMenu();
    validateUIControls();
}

} // namespace kv
