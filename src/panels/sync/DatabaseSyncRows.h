#pragma once
// The rows of the desktop-file sync window: which other record files are
// merged with the current user's, in which direction, which side wins a
// conflict, whether they run at launch and at quit, and each row's progress.
// Stored per user as "DataSynchDetails"; this class holds no widget.
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

namespace kv {

class DatabaseSyncRows {
public:
    // Yes/no pop-ups: 0 yes, 1 no.
    static constexpr int kYes = 0;
    static constexpr int kNo = 1;

    struct Row {
        QString path;
        bool checked = false;
        int mode = 2;
        int conflict = 2;
        int startUp = kNo;
        int exit = kNo;
        QVariant progress = 0; // a number (per cent) or a status text
    };

    static QStringList modeTitles();     // "Current To Remote", "Remote To Current", "Synchronize"
    static QStringList conflictTitles(); // "Current Wins", "Remote Wins", "Latest Wins"
    static QStringList yesNoTitles();    // "YES", "NO"

    // Rows of the stored list whose file exists; each with progress 0.
    void initializeToUserDefaults(const QVariant& stored);
    // The rows as stored: one dictionary per row with the six keys.
    QVariantList createDataSyncgDatails() const;

    enum class AddResult { Added, AlreadyListed, OwnFile };
    // Refuses a path already listed (exact) or the user's own record file (any letter case).
    AddResult addFile(const QString& path, const QString& ownRecordFile);
    void removeRow(int row);
    void setAllChecked(bool checked);

    // Rows to merge, in order: ticked ones (sync now), or ticked ones marked YES for launch or quit.
    QList<int> checkedRows() const;
    QList<int> rowsForRun(bool atLaunch) const;
    // The settings the merge reads for a row.
    QVariantMap settingsForRow(int row) const;

    int count() const { return static_cast<int>(mRows.size()); }
    const Row& at(int row) const { return mRows.at(row); }
    Row& at(int row) { return mRows[row]; }

private:
    QList<Row> mRows;
};

} // namespace kv
