/*
 * Shows the files to synchronize in an editable table and merges chosen ones on a worker thread.
 * Rows are loaded from the service, and the table model edits them in place and has them stored
 * after each cell change. A run takes the writer lock, copies the settings of its rows into jobs
 * and starts the worker, which handles them one by one. The worker touches no widget: progress is
 * queued to the main thread, and a password question blocks the worker until it is answered there.
 * When the thread finishes, the lock is released, the controls are enabled and runFinished is
 * emitted.
 */
#include "panels/sync/MVDatabaseSyncWindowController.h"

#include "panels/sync/DesktopFileSync.h"
#include "platform/DictionaryKeys.h"
#include "platform/Localization.h"

#include "ui_DatabaseSyncPasswordPanel.h"
#include "ui_DatabaseSyncWindowController.h"

#include <QAbstractTableModel>
#include <QComboBox>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QThread>

#include <cstdio>

#include <algorithm>

namespace kv {

// ---- The table ----------------------------------------------------------------------------

class DatabaseSyncTableModel : public QAbstractTableModel {
public:
    // The model keeps a reference to the controller's rows, not a copy. Code that changes rows
    // without setData() must call reload() or progressChanged() afterwards, or the view shows old
    // values.
    DatabaseSyncTableModel(DatabaseSyncRows& rows, std::function<void()> changed, QObject* parent)
        : QAbstractTableModel(parent), mRows(rows), mChanged(std::move(changed)) {}

    // A table has no child rows, so a valid parent gives 0 here and in columnCount().
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : mRows.count(); }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 6; }

    // The position of a title is the number stored in the row. The combo boxes, the displayed text
    // and the range check in setData() all rely on this list; columns without choices get an empty
    // one.
    static QStringList titlesFor(int column) {
        switch (column) {
        case MVDatabaseSyncWindowController::kModeColumn:
            return DatabaseSyncRows::modeTitles();
        case MVDatabaseSyncWindowController::kConflictColumn:
            return DatabaseSyncRows::conflictTitles();
        case MVDatabaseSyncWindowController::kStartupColumn:
        case MVDatabaseSyncWindowController::kExitColumn:
            return DatabaseSyncRows::yesNoTitles();
        default:
            return {};
        }
    }
    // Columns other than the first three choices fall through to the exit choice, so callers must
    // deal with the file name and progress columns before they come here.
    static int& choiceOf(DatabaseSyncRows::Row& row, int column) {
        switch (column) {
        case MVDatabaseSyncWindowController::kModeColumn:
            return row.mode;
        case MVDatabaseSyncWindowController::kConflictColumn:
            return row.conflict;
        case MVDatabaseSyncWindowController::kStartupColumn:
            return row.startUp;
        default:
            return row.exit;
        }
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= mRows.count())
            return {};
        // The cast is needed because choiceOf() returns a writable reference; this method only
        // reads through it.
        auto& row = const_cast<DatabaseSyncRows::Row&>(mRows.at(index.row()));
        const int column = index.column();
        if (column == MVDatabaseSyncWindowController::kFileNameColumn) {
            if (role == Qt::CheckStateRole)
                return row.checked ? Qt::Checked : Qt::Unchecked;
            if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
                return row.path;
            return {};
        }
        if (column == MVDatabaseSyncWindowController::kProgressColumn)
            return role == Qt::DisplayRole || role == Qt::EditRole ? row.progress : QVariant();
        // The edit role gives the number and the display role its title: a mode of 2 answers 2 for
        // the combo box and "Synchronize" as text.
        if (role == Qt::EditRole)
            return choiceOf(row, column);
        if (role == Qt::DisplayRole)
            return titlesFor(column).value(choiceOf(row, column));
        return {};
    }

    // Returns false and changes nothing for a cell or role that cannot be edited. An accepted
    // value is written first, then announced to the views, then stored, so the callback already
    // sees the new row.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override {
        if (!index.isValid() || index.row() >= mRows.count())
            return false;
        DatabaseSyncRows::Row& row = mRows.at(index.row());
        if (index.column() == MVDatabaseSyncWindowController::kFileNameColumn && role == Qt::CheckStateRole) {
            row.checked = value.toInt() == Qt::Checked;
        } else if (index.column() >= MVDatabaseSyncWindowController::kModeColumn &&
                   index.column() <= MVDatabaseSyncWindowController::kExitColumn && role == Qt::EditRole) {
            const int choice = value.toInt();
            // The number of titles sets the limit: a mode of 3 is refused because the last of the
            // three has index 2, and 2 is refused for a yes/no column.
            if (choice < 0 || choice >= titlesFor(index.column()).size())
                return false;
            choiceOf(row, index.column()) = choice;
        } else {
            return false;
        }
        emit dataChanged(index, index);
        mChanged(); // every change is stored at once
        return true;
    }

    // The file name cell gets a tick box but its path cannot be edited. Progress is neither
    // checkable nor editable, since it is written by a run.
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        Qt::ItemFlags f = QAbstractTableModel::flags(index);
        if (index.column() == MVDatabaseSyncWindowController::kFileNameColumn)
            f |= Qt::ItemIsUserCheckable;
        else if (index.column() != MVDatabaseSyncWindowController::kProgressColumn)
            f |= Qt::ItemIsEditable;
        return f;
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        // Indexed by section, so the order must follow the column numbers, and the count must
        // agree with columnCount().
        static const char* const titles[] = {"File", "Mode", "Conflict", "At Launch", "At Quit", "Progress"};
        return section >= 0 && section < 6 ? localized(titles[section]) : QString();
    }

    // A reset makes the view drop its persistent editors. The controller therefore calls this
    // through reloadTable(), which opens them again.
    void reload() {
        beginResetModel();
        endResetModel();
    }
    // Announces a single cell instead of a reset, so the combo boxes stay open while a run reports
    // its progress.
    void progressChanged(int row) {
        emit dataChanged(index(row, MVDatabaseSyncWindowController::kProgressColumn),
                         index(row, MVDatabaseSyncWindowController::kProgressColumn));
    }

private:
    DatabaseSyncRows& mRows;
    std::function<void()> mChanged;
};

namespace {

// The pop-up cells: a combo box that stores its choice as soon as it changes.
class SyncChoiceDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override {
        auto* combo = new QComboBox(parent);
        combo->setFrame(false);
        combo->addItems(DatabaseSyncTableModel::titlesFor(index.column()));
        // activated fires when the user picks an entry, not when code sets the index. commitData
        // makes the view call setModelData() at once, without waiting for the editor to lose the
        // focus. The signal is not const while this method is, hence the cast.
        connect(combo, &QComboBox::activated, combo, [this, combo] {
            emit const_cast<SyncChoiceDelegate*>(this)->commitData(combo);
        });
        return combo;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        auto* combo = static_cast<QComboBox*>(editor);
        // Blocks the combo box's signals while the stored choice is loaded, so that loading is not
        // reported as a change.
        const QSignalBlocker block(combo);
        combo->setCurrentIndex(index.data(Qt::EditRole).toInt());
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
        // The combo box was filled from titlesFor() in order, so its index is the number to store.
        model->setData(index, static_cast<QComboBox*>(editor)->currentIndex(), Qt::EditRole);
    }
};

} // namespace

// Clamps before scaling, so a value outside 0 to 100 cannot draw past the cell. With an inner
// width of 200, 45 gives 90 pixels, 150 gives 200 and -5 gives 0; fractions of a pixel are cut
// off.
int MVProgressBarCell::filledWidth(double value, int innerWidth) {
    const double fraction = std::clamp(value / 100.0, 0.0, 1.0);
    return static_cast<int>(fraction * innerWidth);
}

void MVProgressBarCell::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    const QVariant value = index.data(Qt::DisplayRole);
    // Progress is either a number or a status text such as "Skipped". Text is drawn like an
    // ordinary cell, and only numbers become a bar.
    if (value.typeId() == QMetaType::QString) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const double percent = value.toDouble();
    // A row that has not started stays blank, without even the frame of the bar.
    if (percent <= 0)
        return;
    const QRect cell = option.rect;
    const QRect inner(cell.x() + 1, cell.y() + 1, cell.width() - 2, cell.height() - 2);
    // The view uses the same painter for other cells, so the clip and pen set here must be undone
    // by restore().
    painter->save();
    painter->setClipRect(cell);
    painter->setPen(QPen(option.palette.color(QPalette::Text), 0.5));
    painter->drawRect(inner);
    const int filled = filledWidth(percent, inner.width());
    if (filled > 0)
        painter->fillRect(QRect(inner.x(), inner.y(), filled, inner.height()),
                          option.palette.color(QPalette::Highlight));
    painter->restore();
}

// ---- The window ---------------------------------------------------------------------------

MVDatabaseSyncWindowController::MVDatabaseSyncWindowController(DesktopFileSync& sync, QWidget* parent)
    : QDialog(parent), mSync(sync), mUi(std::make_unique<Ui::DatabaseSyncWindowController>()),
      mPasswordPanel(std::make_unique<QDialog>()), mPasswordUi(std::make_unique<Ui::DatabaseSyncPasswordPanel>()) {
    mUi->setupUi(this);
    setObjectName(QStringLiteral("DatabaseSyncWindowController"));
    setWindowTitle(localized("Synchronize Desktop Files"));
    mPasswordUi->setupUi(mPasswordPanel.get());
    mPasswordPanel->setWindowTitle(localized("Kevrolin"));

    // The callback stores the whole list, so the next cell edit also stores files added, removed
    // or ticked through the buttons since the last save.
    mModel = new DatabaseSyncTableModel(mRows, [this] { saveRows(); }, this);
    QTableView* table = mUi->mSyncTableView;
    table->setModel(mModel);
    auto* choices = new SyncChoiceDelegate(table);
    // Relies on the four choice columns being numbered without a gap from mode to exit, as does
    // the loop in reloadTable().
    for (int column = kModeColumn; column <= kExitColumn; ++column)
        table->setItemDelegateForColumn(column, choices);
    table->setItemDelegateForColumn(kProgressColumn, new MVProgressBarCell(table));
    table->setEditTriggers(QAbstractItemView::AllEditTriggers);
    table->horizontalHeader()->setSectionResizeMode(kFileNameColumn, QHeaderView::Stretch);
    for (int column = kModeColumn; column <= kProgressColumn; ++column)
        table->horizontalHeader()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    table->horizontalHeader()->setMinimumSectionSize(90);
    table->setTextElideMode(Qt::ElideMiddle);

    connect(mUi->mAddFileButton, &QPushButton::clicked, this, [this] { addFile(); });
    connect(mUi->mRemoveFileButton, &QPushButton::clicked, this, [this] { removeFile(); });
    connect(mUi->mCheckAllButton, &QPushButton::clicked, this, [this] { checkAll(); });
    connect(mUi->mUncheckAllButton, &QPushButton::clicked, this, [this] { uncheckAll(); });
    connect(mUi->mSyncNowButton, &QPushButton::clicked, this, [this] { syncNow(); });
    connect(mUi->mSyncSelectedButton, &QPushButton::clicked, this, [this] { syncSelected(); });
    connect(mUi->mOKButton, &QPushButton::clicked, this, [this] { OK(); });
    connect(mUi->mCancelButton, &QPushButton::clicked, this, [this] { cancel(); });
    connect(mUi->mApplyButton, &QPushButton::clicked, this, [this] { apply(); });
    // These two buttons end the exec() in displayPasswordPanel(): OK returns Accepted, and Skip
    // returns Rejected, which is read there as no password.
    connect(mPasswordUi->mRemotePassOKButton, &QPushButton::clicked, mPasswordPanel.get(), &QDialog::accept);
    connect(mPasswordUi->mSkipButton, &QPushButton::clicked, mPasswordPanel.get(), &QDialog::reject);
}

MVDatabaseSyncWindowController::~MVDatabaseSyncWindowController() {
    // The worker uses this object and the service, so its thread must have ended before the
    // members are destroyed. The last worker is kept after its run and is deleted here or by the
    // next startRun().
    if (mWorker) {
        mWorker->wait();
        delete mWorker;
    }
}

QTableView* MVDatabaseSyncWindowController::tableView() const {
    return mUi->mSyncTableView;
}

// To be called after each change in the number or order of rows. The reset closes the combo boxes,
// and the loop opens one for each choice cell again, so they show without a click.
void MVDatabaseSyncWindowController::reloadTable() {
    mModel->reload();
    for (int row = 0; row < mRows.count(); ++row)
        for (int column = kModeColumn; column <= kExitColumn; ++column)
            mUi->mSyncTableView->openPersistentEditor(mModel->index(row, column));
}

// Replaces the rows in memory by the stored ones, so changes that were not saved are lost. Both
// ways of opening the window begin with it.
void MVDatabaseSyncWindowController::initializeToUserDefaults() {
    mRows.initializeToUserDefaults(mSync.storedRows());
    reloadTable();
}

void MVDatabaseSyncWindowController::saveRows() {
    mSync.storeRows(mRows.createDataSyncgDatails());
}

// When mAlert is set it takes the message and no box appears.
void MVDatabaseSyncWindowController::showAlert(const QString& message) {
    if (mAlert) {
        mAlert(message);
        return;
    }
    QMessageBox box(QMessageBox::Information, localized("Kevrolin"), message, QMessageBox::Ok, this);
    // Plain text keeps a message from being read as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void MVDatabaseSyncWindowController::orderFrontDatabaseSyncPanelModalForWindow(QWidget* window) {
    initializeToUserDefaults();
    // Held application-modal over the window (the service belongs to a run's worker meanwhile).
    setWindowModality(Qt::ApplicationModal);
    // Centres this window on the other: with centres at (500, 400) on the screen and (200, 150)
    // within this window, its top left corner goes to (300, 250).
    if (window)
        move(window->geometry().center() - rect().center());
    exec();
    mPasswordUi->mpasswordField->clear();
}

// Escape, the window's close button and cancel() all arrive here, so this one test keeps the
// window open during a run.
void MVDatabaseSyncWindowController::reject() {
    // The window stays while rows are merged: the service is the worker's until then.
    if (mIsSyncInProgress)
        return;
    QDialog::reject();
}

// An empty path means the choice was cancelled and leaves the list as it was. An added row is only
// in memory until the next saveRows().
void MVDatabaseSyncWindowController::addFile() {
    const QString path = mFileChooser ? mFileChooser()
                                      : QFileDialog::getOpenFileName(this, localized("Add File"), QString(),
                                                                     localized("Kevrolin files (*.kvd)"));
    if (path.isEmpty())
        return;
    switch (mRows.addFile(path, mSync.ownRecordFile())) {
    case DatabaseSyncRows::AddResult::AlreadyListed:
        showAlert(localized("File already exists."));
        return;
    case DatabaseSyncRows::AddResult::OwnFile:
        showAlert(localized("Sync with your own file is not possible."));
        return;
    case DatabaseSyncRows::AddResult::Added:
        reloadTable();
        return;
    }
}

void MVDatabaseSyncWindowController::removeFile() {
    const QModelIndexList selected = mUi->mSyncTableView->selectionModel()->selectedRows();
    if (selected.isEmpty())
        return;
    // Takes the first selected row. The rows after it move up by one, so the table is rebuilt
    // instead of patched.
    mRows.removeRow(selected.first().row());
    reloadTable();
}

void MVDatabaseSyncWindowController::checkAll() {
    // Changes the rows directly and not through setData(), so nothing is stored yet; OK, Apply or
    // the next cell edit does that.
    mRows.setAllChecked(true);
    reloadTable();
}

void MVDatabaseSyncWindowController::uncheckAll() {
    mRows.setAllChecked(false);
    reloadTable();
}

// Merges the ticked rows, whatever is selected in the table. startRun() refuses both when this
// window already has a run and when another writer holds the lock, so one message serves both.
void MVDatabaseSyncWindowController::syncNow() {
    const QList<int> rows = mRows.checkedRows();
    if (rows.isEmpty()) {
        showAlert(localized("No file selected."));
        return;
    }
    if (!startRun(rows))
        showAlert(localized("A sync is running. Try again when it has finished."));
}

void MVDatabaseSyncWindowController::syncSelected() {
    QList<int> rows;
    for (const QModelIndex& index : mUi->mSyncTableView->selectionModel()->selectedRows())
        rows.append(index.row());
    // The selection comes in the order the view keeps it; sorting makes the merges follow the
    // table from top to bottom. Ticks play no part here.
    std::sort(rows.begin(), rows.end());
    if (rows.isEmpty()) {
        showAlert(localized("No file selected."));
        return;
    }
    if (!startRun(rows))
        showAlert(localized("A sync is running. Try again when it has finished."));
}

void MVDatabaseSyncWindowController::OK() {
    saveRows();
    accept();
}

void MVDatabaseSyncWindowController::cancel() {
    reject();
}

void MVDatabaseSyncWindowController::apply() {
    saveRows();
}

// The table is disabled with the buttons because jobs refer to rows by number: adding, removing or
// editing rows during a run would make reports land on the wrong row.
void MVDatabaseSyncWindowController::setSyncEnabled(bool enabled) {
    for (QPushButton* button : {mUi->mAddFileButton, mUi->mRemoveFileButton, mUi->mSyncNowButton,
                                mUi->mSyncSelectedButton, mUi->mApplyButton, mUi->mOKButton, mUi->mCancelButton,
                                mUi->mCheckAllButton, mUi->mUncheckAllButton})
        button->setEnabled(enabled);
    mUi->mSyncTableView->setEnabled(enabled);
}

// Runs the rows marked for launch or for quit and returns only when they are done, so the caller
// can go on as after an ordinary call. With no such row the window does not appear at all.
void MVDatabaseSyncWindowController::runDatabaseSync(bool atLaunch) {
    initializeToUserDefaults();
    const QList<int> rows = mRows.rowsForRun(atLaunch);
    if (rows.isEmpty())
        return;
    setWindowModality(Qt::ApplicationModal);
    show();
    // The local loop keeps the main thread handling events, which the worker needs for its
    // progress reports and password questions.
    QEventLoop loop;
    connect(this, &MVDatabaseSyncWindowController::runFinished, &loop, &QEventLoop::quit);
    // The loop is entered only when a run has started. After a refusal no runFinished would come
    // to end it, and the call would not return.
    if (startRun(rows))
        loop.exec();
    else
        std::fprintf(stderr, "kevrolin: desktop-file sync skipped: another sync is running\n");
    hide();
}

// Returns false before anything has changed, either because a run is active here or because the
// lock is taken. After a successful beginRun() the matching endRun() comes from the finished
// handler below.
bool MVDatabaseSyncWindowController::startRun(const QList<int>& rows) {
    if (mIsSyncInProgress)
        return false;
    // Nothing else may write the record file meanwhile (a phone sync, an import).
    if (!mSync.beginRun())
        return false;
    // Each job holds a row number and a copy of its settings, so the worker has no need to read
    // mRows, which belongs to the main thread.
    QList<QPair<int, QVariantMap>> jobs;
    for (const int row : rows) {
        // Clears the status text or percentage left by an earlier run.
        mRows.at(row).progress = 0;
        jobs.append({row, mRows.settingsForRow(row)});
    }
    mModel->reload();
    reloadTable();
    mIsSyncInProgress = true;
    setSyncEnabled(false);
    mUi->mSyncTableView->clearSelection();
    // The previous thread object is still held. wait() makes sure its thread has really ended,
    // since deleting a running QThread ends the program.
    if (mWorker) {
        mWorker->wait();
        delete mWorker;
    }
    mWorker = QThread::create([this, jobs] { work(jobs); });
    // With this object as context the handler runs on the main thread. Reports were queued to the
    // same object earlier and are delivered first, so the last status is already in the table when
    // the run counts as finished.
    connect(mWorker, &QThread::finished, this, [this] {
        // The lock is released and the flag cleared before the signal goes out, so a listener can
        // start a new run straight away.
        mSync.endRun();
        mIsSyncInProgress = false;
        setSyncEnabled(true);
        emit runFinished();
    });
    mWorker->start();
    return true;
}

// On the worker thread.
void MVDatabaseSyncWindowController::work(const QList<QPair<int, QVariantMap>>& jobs) {
    // Jobs are independent: a skipped file, a wrong password or a failed merge sets the status of
    // its own row, and the loop goes on with the next one.
    for (const auto& job : jobs) {
        const int row = job.first;
        QVariantMap settings = job.second;
        const QString path = settings.value(keys::kSyncFile).toString();
        const bool hasPassword = mSync.hasPassword(path);
        // There are three cases. A file without a password gives false and is merged without a
        // question, one with the open file's password gives true and also needs none, and only a
        // file with a different password leads to the panel.
        const bool matched = hasPassword && mSync.containsSamePasswordAs(path);
        if (hasPassword && !matched) {
            std::optional<QString> password;
            // The blocking call holds the worker until the panel has closed, which is why the
            // lambda may refer to local variables. It must come from a thread other than this
            // object's own, or it would wait for itself.
            QMetaObject::invokeMethod(
                this, [this, &password, &path] { password = displayPasswordPanel(path); },
                Qt::BlockingQueuedConnection);
            // No value means the user skipped the file. An empty password is a value and goes on
            // to the check below.
            if (!password) {
                report(row, localized("Skipped"));
                continue;
            }
            if (!mSync.doesPasswordMatch(path, *password)) {
                report(row, localized("Invalid password"));
                continue;
            }
            // Goes into this job's local copy of the settings only, and is taken out again right
            // after the merge, so it does not reach the stored rows.
            settings.insert(keys::kRemoteDBPassword, *password);
        }
        QString error;
        // The progress callback hands each percentage to report() together with the row number, so
        // the merge need not know about rows.
        const int code = mSync.syncRow(
            settings, matched, [this, row](double percent) { report(row, percent); }, &error);
        settings.remove(keys::kRemoteDBPassword);
        if (code == 0)
            report(row, localized("Success"));
        else
            report(row, error.isEmpty() ? localized("Failed") : localized("Failed: %1").arg(error));
    }
}

// Queues the value to the main thread and returns at once, so a merge does not wait for the table.
// Row and value are captured by copy, because the worker may have moved on when the lambda runs.
void MVDatabaseSyncWindowController::report(int row, const QVariant& value) {
    QMetaObject::invokeMethod(
        this,
        [this, row, value] {
            // The rows are looked up only at delivery, so the number is checked against the list
            // as it is then.
            if (row < mRows.count()) {
                mRows.at(row).progress = value;
                mModel->progressChanged(row);
            }
        },
        Qt::QueuedConnection);
}

// Shows a panel and therefore has to run on the main thread; work() calls it through the blocking
// connection. When mPasswordAsker is set it answers instead of the panel.
std::optional<QString> MVDatabaseSyncWindowController::displayPasswordPanel(const QString& path) {
    if (mPasswordAsker)
        return mPasswordAsker(path);
    mPasswordUi->mpasswordField->clear();
    mPasswordUi->mPasswordMessage->setText(
        localized("Enter the password of %1:").arg(QFileInfo(path).fileName()));
    mPasswordPanel->setWindowModality(Qt::ApplicationModal);
    const int result = mPasswordPanel->exec();
    // The text is taken before the field is cleared. Clearing before and after keeps one file's
    // password from standing in the panel for the next, also when the user skips.
    QString text = mPasswordUi->mpasswordField->text();
    mPasswordUi->mpasswordField->clear();
    if (result != QDialog::Accepted)
        return std::nullopt;
    return text;
}

} // namespace kv
