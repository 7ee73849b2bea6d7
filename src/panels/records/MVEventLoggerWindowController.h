#pragma once
// The event log window: the log in a read-only table whose header sorts the
// log itself, a Clear Log and an OK button, run application-modally.
#include "service/MVEventLog.h"

#include <QDialog>

#include <memory>

class QTableView;

namespace Ui {
class EventLoggerWindowController;
}

namespace kv {

class EventLogTableModel;

class MVEventLoggerWindowController : public QDialog {
    Q_OBJECT
public:
    // The shared window over the shared log, made at first use.
    static MVEventLoggerWindowController& sharedEventLoggerWindowController();

    explicit MVEventLoggerWindowController(MVEventLog& log, QWidget* parent = nullptr);
    ~MVEventLoggerWindowController() override;

    // The log's operations, for callers that hold the window.
    void addLogEvent(const QString& event, const QString& description = {}, const QString& action = {},
                     const QString& userName = {});
    bool saveLog(QString* error = nullptr);
    MVEventLog& log() { return mLog; }

    // Reloads the table and runs the window application-modally until OK or close.
    int displayEventLogger();
    QTableView* logTable() const;

public slots:
    void reloadTable();
    void clearLog();
    void okAction();

private:
    void sortByColumn(int column, Qt::SortOrder order);

    MVEventLog& mLog;
    std::unique_ptr<Ui::EventLoggerWindowController> mUi;
    EventLogTableModel* mModel = nullptr;
};

} // namespace kv
