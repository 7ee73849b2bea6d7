#pragma once
// The list editor: categories and hand-made users renamed in place, types
// through the field-settings panel; every change goes to the service at once.
#include "panels/records/ListEditorLogic.h"

#include <QDialog>
#include <QTableWidget>

#include <functional>
#include <memory>

namespace Ui {
class CategoryEditWindowController;
}

namespace kv {

class EventLogSink;
class KevrolinDataBaseWrapper;
class MVDetailsWindowController;

// Return starts editing the selected row (where the row may be edited), and
// the end of an edit never moves on to the next row.
class MVCategoryTableView : public QTableWidget {
    Q_OBJECT
public:
    explicit MVCategoryTableView(QWidget* parent = nullptr);
    std::function<bool(int row)> mayEditRow;

signals:
    void editingEnded();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
};

class MVCategoryEditWindowController : public QDialog {
    Q_OBJECT
public:
    using AlertFunction = std::function<int(const QString& title, const QString& message,
                                            const QString& defaultButton, const QString& alternateButton,
                                            const QString& otherButton)>;

    MVCategoryEditWindowController(KevrolinDataBaseWrapper& service, MVDetailsWindowController& fieldSettings,
                                   EventLogSink* log, AlertFunction alert, QWidget* parent = nullptr);
    ~MVCategoryEditWindowController() override;

    // Chooses the mode from the sender's title or tag and runs the window modally.
    void displayCategoryEditWindow(const QString& senderTitle, int senderTag);
    ListEditorLogic& logic() { return mLogic; }

    // Actions.
    void addNewEntry();
    void deleteSelectedEntry();
    void editTypeDoubleAction();
    void doneEditing();
    void reloadTable();
    MVCategoryTableView* table() const;
    int selectedRow() const;
    void selectRowNamed(const QString& name, bool startEditing);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void rowEdited(QTableWidgetItem* item);
    int alert(const QString& message, const QString& defaultButton = QString(),
              const QString& alternate = QString(), const QString& title = QString()) const;
    void logEvent(const QString& event, const QString& description);
    void editRowAgain(int row);

    KevrolinDataBaseWrapper& mService;
    MVDetailsWindowController& mFieldSettings;
    EventLogSink* mLog;
    AlertFunction mAlert;
    std::unique_ptr<Ui::CategoryEditWindowController> mUi;
    ListEditorLogic mLogic;
    QList<ListEditorLogic::Row> mRows;
    int mEditingRow = -1;
    bool mReloading = false;
};

} // namespace kv
