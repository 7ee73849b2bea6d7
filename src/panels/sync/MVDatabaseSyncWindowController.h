#pragma once
// The desktop-file sync window: the rows of other record files, their
// direction, conflict rule and launch and quit runs, and a progress cell per
// row. Rows are merged one after another on a worker thread, which reports
// through queued calls and asks for a protected file's password on the main
// thread.
#include "panels/sync/DatabaseSyncRows.h"

#include <QDialog>
#include <QStyledItemDelegate>

#include <functional>
#include <memory>
#include <optional>

class QTableView;
class QThread;

namespace Ui {
class DatabaseSyncWindowController;
class DatabaseSyncPasswordPanel;
}

namespace kv {

class DesktopFileSync;
class DatabaseSyncTableModel;

// The progress column: a bar for a number above 0 (full from 100), the text for a status.
class MVProgressBarCell : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The filled part of the inner width for a value.
    static int filledWidth(double value, int innerWidth);
};

class MVDatabaseSyncWindowController : public QDialog {
    Q_OBJECT
public:
    // Table columns.
    enum Column { kFileNameColumn, kModeColumn, kConflictColumn, kStartupColumn, kExitColumn, kProgressColumn };

    explicit MVDatabaseSyncWindowController(DesktopFileSync& sync, QWidget* parent = nullptr);
    ~MVDatabaseSyncWindowController() override;

    // Reloads the rows and runs the window modally over `window`.
    void orderFrontDatabaseSyncPanelModalForWindow(QWidget* window);
    // Merges the rows marked for launch (true) or quit (false); returns when they are done.
    void runDatabaseSync(bool atLaunch);

    void addFile();
    void removeFile();
    void checkAll();
    void uncheckAll();
    void syncNow();
    void syncSelected();
    void OK();
    void cancel();
    void apply();
    void setSyncEnabled(bool enabled);
    bool isSyncInProgress() const { return mIsSyncInProgress; }
    void initializeToUserDefaults();

    // Seams: the open panel, alerts, and the password question (nothing: skipped).
    void setFileChooser(std::function<QString()> chooser) { mFileChooser = std::move(chooser); }
    void setAlert(std::function<void(const QString& message)> alert) { mAlert = std::move(alert); }
    void setPasswordAsker(std::function<std::optional<QString>(const QString& path)> asker) {
        mPasswordAsker = std::move(asker);
    }

    DatabaseSyncRows& rows() { return mRows; }
    QTableView* tableView() const;
    QDialog* passwordPanel() const { return mPasswordPanel.get(); }

signals:
    void runFinished();

protected:
    void reject() override;

private:
    // False when the run could not start (one runs, or another writer holds the lock).
    bool startRun(const QList<int>& rows);
    void work(const QList<QPair<int, QVariantMap>>& jobs);
    void report(int row, const QVariant& value);
    std::optional<QString> displayPasswordPanel(const QString& path);
    void saveRows();
    void reloadTable();
    void showAlert(const QString& message);

    DesktopFileSync& mSync;
    DatabaseSyncRows mRows;
    std::unique_ptr<Ui::DatabaseSyncWindowController> mUi;
    std::unique_ptr<QDialog> mPasswordPanel;
    std::unique_ptr<Ui::DatabaseSyncPasswordPanel> mPasswordUi;
    DatabaseSyncTableModel* mModel = nullptr;
    QThread* mWorker = nullptr;
    bool mIsSyncInProgress = false;
    std::function<QString()> mFileChooser;
    std::function<void(const QString&)> mAlert;
    std::function<std::optional<QString>(const QString&)> mPasswordAsker;
};

} // namespace kv
