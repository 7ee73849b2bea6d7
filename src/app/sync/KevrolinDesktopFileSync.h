#pragma once
// The desktop-file sync window's merges over the service and the merge engine.
#include "panels/sync/DesktopFileSync.h"

#include "sync/SyncLock.h"

#include <functional>

namespace kv {

class EventLogSink;
class KevrolinDataBaseWrapper;

class KevrolinDesktopFileSync : public DesktopFileSync {
public:
    // `eventLog` answers the log to write to (on the main thread), or none.
    KevrolinDesktopFileSync(KevrolinDataBaseWrapper& service, std::function<EventLogSink*()> eventLog);

    QVariant storedRows() override;
    void storeRows(const QVariantList& rows) override;
    QString ownRecordFile() override;
    bool beginRun() override;
    void endRun() override;
    bool hasPassword(const QString& path) override;
    bool containsSamePasswordAs(const QString& path) override;
    bool doesPasswordMatch(const QString& path, const QString& password) override;
    int syncRow(const QVariantMap& settings, bool passwordMatched, const std::function<void(double)>& progress,
                QString* error) override;

private:
    KevrolinDataBaseWrapper& mService;
    std::function<EventLogSink*()> mEventLog;
    SyncLock::Guard mWriter;
};

} // namespace kv
