#pragma once
// What the desktop-file sync window asks of the merge and of the service; the
// application gives the real one, tests a fake.
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

namespace kv {

class DesktopFileSync {
public:
    virtual ~DesktopFileSync() = default;

    // ---- On the main thread ----
    // The current user's stored rows ("DataSynchDetails") and their storing.
    virtual QVariant storedRows() = 0;
    virtual void storeRows(const QVariantList& rows) = 0;
    // The current user's own record file, which cannot be a row.
    virtual QString ownRecordFile() = 0;
    // A run writes both files from its start to its end: it takes the
    // process's writer lock first. False when another writer (a phone sync,
    // an import) holds it; the run then does not start.
    virtual bool beginRun() { return true; }
    virtual void endRun() {}

    // ---- On the worker thread, one row after another ----
    virtual bool hasPassword(const QString& path) = 0;
    // The other file has the open file's password: it opens without asking.
    virtual bool containsSamePasswordAs(const QString& path) = 0;
    virtual bool doesPasswordMatch(const QString& path, const QString& password) = 0;
    // Merges the row's file ("SyncFile", "ModeState", "ConflictState", and
    // "RemoteDBPass" when asked for) into the open file, reporting per cent
    // done. 0, or the merge's failure code with a reason for the user.
    virtual int syncRow(const QVariantMap& settings, bool passwordMatched,
                        const std::function<void(double percent)>& progress, QString* error) = 0;
};

} // namespace kv
