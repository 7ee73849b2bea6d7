/*
 * Shows the event log in a modal window through a table model that keeps no copy of the records.
 * Each cell is read from the log on demand, so whatever changes the log must be followed by a
 * reload before the table is right again. Clearing and sorting do this themselves, and
 * displayEventLogger does it before showing the window. Sorting rearranges the log itself rather
 * than a view of it.
 */
#include "panels/records/MVEventLoggerWindowController.h"

#include "ui_EventLoggerWindowController.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QPushButton>

namespace kv {

// The table's rows are the log's records; each column shows the value whose key is its title.
class EventLogTableModel : public QAbstractTableModel {
public:
    explicit EventLogTableModel(MVEventLog& log, QObject* parent) : QAbstractTableModel(parent), mLog(log) {}

    // Rows exist only under the invalid root index; answering 0 for a valid parent keeps the table
    // flat, as Qt expects.
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : mLog.count();
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(MVEventLog::columnKeys().size());
    }
    // The tooltip repeats the cell's value, so text cut off by a narrow column can still be read.
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
            return {};
        return mLog.value(index.row(), MVEventLog::columnKeys().at(index.column()));
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        // Row headers and other roles go to the base class, which numbers rows from 1.
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
            section >= MVEventLog::columnKeys().size())
            return QAbstractTableModel::headerData(section, orientation, role);
        return MVEventLog::columnKeys().at(section);
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        // Read-only: never editable.
        return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
    }
    // The log has already changed by now, so the empty reset only tells the view to drop what it
    // knows and read everything again.
    void reload() {
        beginResetModel();
        endResetModel();
    }

private:
    // Not owned: the log must outlive the model and the window.
    MVEventLog& mLog;
};

MVEventLoggerWindowController& MVEventLoggerWindowController::sharedEventLoggerWindowController() {
    // Created on the first call and never deleted, so the reference stays valid until the process
    // ends.
    static auto* shared = new MVEventLoggerWindowController(MVEventLog::sharedEventLog());
    return *shared;
}

MVEventLoggerWindowController::MVEventLoggerWindowController(MVEventLog& log, QWidget* parent)
    : QDialog(parent), mLog(log), mUi(std::make_unique<Ui::EventLoggerWindowController>()) {
    mUi->setupUi(this);
    mModel = new EventLogTableModel(mLog, this);
    mUi->mLogTable->setModel(mModel);
    // The header sorts on a click only; turning on the view's own sorting would reorder the log at once.
    QHeaderView* header = mUi->mLogTable->horizontalHeader();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    // Section -1 shows no arrow until the user picks a column.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    // The header updates its indicator before sending the click, so the order read here is the new
    // one: ascending on a column's first click, descending on the next.
    connect(header, &QHeaderView::sectionClicked, this,
            [this, header](int column) { sortByColumn(column, header->sortIndicatorOrder()); });
    connect(mUi->mClearButton, &QPushButton::clicked, this, &MVEventLoggerWindowController::clearLog);
    connect(mUi->mOKButton, &QPushButton::clicked, this, &MVEventLoggerWindowController::okAction);
    setWindowModality(Qt::ApplicationModal);
}

// Defined here because the header only forward-declares the Ui class, and unique_ptr needs the
// full type to delete it.
MVEventLoggerWindowController::~MVEventLoggerWindowController() = default;

void MVEventLoggerWindowController::addLogEvent(const QString& event, const QString& description,
                                                const QString& action, const QString& userName) {
    mLog.addLogEvent(event, description, action, userName);
}

bool MVEventLoggerWindowController::saveLog(QString* error) {
    return mLog.saveLog(error);
}

int MVEventLoggerWindowController::displayEventLogger() {
    // addLogEvent does not refresh the table, so events logged since the last showing appear only
    // through this reload.
    reloadTable();
    return exec();
}

QTableView* MVEventLoggerWindowController::logTable() const {
    return mUi->mLogTable;
}

void MVEventLoggerWindowController::reloadTable() {
    mModel->reload();
}

void MVEventLoggerWindowController::clearLog() {
    mLog.clearLog();
    reloadTable();
}

void MVEventLoggerWindowController::okAction() {
    accept();
}

void MVEventLoggerWindowController::sortByColumn(int column, Qt::SortOrder order) {
    if (column < 0 || column >= MVEventLog::columnKeys().size())
        return;
    // The log itself is reordered, so the file keeps the order the user chose.
    mLog.sort({{MVEventLog::columnKeys().at(column), order == Qt::AscendingOrder}});
    // A selection is held by row, and after the sort the same row holds another record.
    mUi->mLogTable->clearSelection();
    reloadTable();
}

} // namespace kv
