#pragma once
// The File menu's import, export, backup and restore commands, and the
// duplicate finder that looks over what an import brought in. The file work is
// the service's; a long one runs on a worker while the window keeps drawing.
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace kv {

class ExchangeFileDialogs;
class MVController;
class MVDedupePanel;
class MVExportPasswordPanel;
class MVImportedItemsPanel;
class MVImportPasswordPanel;
class SecretSource;

class ExchangeController : public QObject {
    Q_OBJECT
public:
    explicit ExchangeController(MVController& app);
    ~ExchangeController() override;
    // The sheets and the File menu's Import and Export submenus, Back Up and Restore.
    void setup();
    // The File menu's Find Duplicates item.
    void setupDeDupe();

    // Seams, set before use: the file dialogs and the desktop's secret store.
    void setExchangeFileDialogs(std::unique_ptr<ExchangeFileDialogs> dialogs);
    void setSecretSource(std::unique_ptr<SecretSource> source);

    // ---- Duplicate finder ----
    // With fromMenu an alert says when there are none.
    void deDupe(bool fromMenu);
    // The list indexes of the records that duplicate an earlier one, ascending;
    // their titles, sorted, in dedupeItemsNames().
    QList<int> deDupeIndexes();
    const QStringList& dedupeItemsNames() const { return mDedupeItemsNames; }
    MVDedupePanel* dedupePanel() const { return mDedupeItems.get(); }

    // ---- Import, export, backup and restore ----
    // Tags 1060-1068 and 109 (after its file dialog: the restore).
    void importSelectedFile(int tag);
    // Tags 1070-1072.
    void exportSelectedFile(int tag);
    void exportItemsToKVX();
    void backup();
    void restore();
    // After the launch, when the record file is there but could not be read:
    // offers the restore from a backup, which keeps the unreadable file aside.
    void offerRestoreOfUnreadableRecordFile();
    // An opened document: kVX or CSV by its extension.
    void importFile(const QString& path);
    // True (after saying why) when there is no record file an import, or a restore, may write.
    bool refuseImportWithoutRecordFile(bool restore);
    // Imports (or restores from) a kVX file or package, asking for its password; 0, or why it failed.
    // `newPassword`: for a restore in place of a missing or unreadable file, the password the user chose for
    // a backup without one.
    int importKVXFile(const QString& path, bool forRestore, const QString& newPassword = QString());
    // What the exported file is for: a file without a password is written only after a question
    // naming the risk (its default sets a password).
    enum class ExportPurpose { Export, Backup, Mail };
    // The export password sheet, then the export: 1 when written, 0 cancelled, -1 failed (reported).
    // `withoutPassword` tells whether the file was written without one.
    int runPassDialogForExportForFile(const QString& path, int scope, int kind,
                                      ExportPurpose purpose = ExportPurpose::Export,
                                      bool* withoutPassword = nullptr);
    void showImportedItems();
    // After a kVX import: the records that came without their attachment, and why.
    void reportImportedAttachments();
    void importingFinished();
    const QStringList& importedItems() const { return mImportedItems; }
    MVImportedItemsPanel* importedItemsPanel() const { return mImportedItemsPanel.get(); }

    // ---- Running a long command ----
    // Set while a long import or export, or a phone sync's merge, runs: the service belongs to it.
    bool exchangeRunning() const { return mExchangeRunning; }
    // Runs service work on a worker; past a moment a progress dialog shows and
    // the window keeps drawing (its lists empty meanwhile). The work's result.
    // Work that changes records refreshes the window after it.
    // kExchangeCancelled (after saying so) when a sync holds the writer lock.
    int runExchange(const QString& label, const std::function<int()>& work, bool changesRecords = true);
    // Says that a sync is running and answers true when one holds the writer lock.
    bool refuseWhileSyncRuns();
    // Work of another piece that owns the service like a long command (a phone sync's merge).
    void exchangeStarted() { mExchangeRunning = true; }
    // The end of such work: the window again, then a lock or quit asked for meanwhile.
    void exchangeFinished(bool refresh);
    // A lock, or the quit, asked for while a command runs: done once it has ended.
    void lockAfterExchange() { mLockAfterExchange = true; }
    void quitAfterExchange() { mQuitAfterExchange = true; }

private:
    void importKeychain();
    void refreshAfterImport();
    void finishImport(int result);
    bool confirmPlainExport();
    bool deDupeEnabled() const;

    MVController& mApp;

    std::unique_ptr<MVDedupePanel> mDedupeItems;
    QStringList mDedupeItemsNames;

    std::unique_ptr<ExchangeFileDialogs> mExchangeDialogs;
    std::unique_ptr<SecretSource> mSecretSource;
    std::unique_ptr<MVExportPasswordPanel> mkvxExportPasswordPanel;
    std::unique_ptr<MVImportPasswordPanel> mkvxImportPasswordPanel;
    std::unique_ptr<MVImportedItemsPanel> mImportedItemsPanel;
    QStringList mImportedItems;
    QString mSelectedFileName;
    bool mIsRestore = false;
    bool mExchangeRunning = false;
    bool mLockAfterExchange = false;
    bool mQuitAfterExchange = false;
};

} // namespace kv
