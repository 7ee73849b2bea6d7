/*
 * Carries out desktop-file merges by joining the record service, the shared sync lock and the
 * merge engine. A run is bracketed by beginRun and endRun, which hold the lock as the single
 * writer, and syncRow merges one file within it. syncRow does not check the lock itself, so the
 * caller has to keep that order. Log entries made during a merge are queued to the application's
 * thread, while progress is reported directly on the thread that runs the merge.
 */
#include "app/sync/KevrolinDesktopFileSync.h"

#include "platform/DictionaryKeys.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "service/ServiceInterfaces.h"
#include "sync/KevrolinDataBaseSync.h"
#include "sync/KevrolinDataBaseWrapper_DatabaseSync.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>

namespace kv {

namespace {

// The merge runs on a worker thread; the log belongs to the main thread.
class QueuedEventLog : public EventLogSink {
public:
    explicit QueuedEventLog(std::function<EventLogSink*()> log) : mLog(std::move(log)) {}
    void addLogEvent(const QString& event, const QString& description, const QString& action,
                     const QString& userName) override {
        // Without an application object there is no event loop to deliver the entry, so it is
        // dropped.
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return;
        QMetaObject::invokeMethod(
            app,
            [log = mLog, event, description, action, userName] {
                // The lambda holds copies, not `this`, because it may run after syncRow has
                // returned and its QueuedEventLog is gone. The sink is looked up only now, on the
                // main thread, and may be null.
                if (EventLogSink* sink = log ? log() : nullptr)
                    sink->addLogEvent(event, description, action, userName);
            },
            Qt::QueuedConnection);
    }

private:
    std::function<EventLogSink*()> mLog;
};

} // namespace

KevrolinDesktopFileSync::KevrolinDesktopFileSync(KevrolinDataBaseWrapper& service,
                                                 std::function<EventLogSink*()> eventLog)
    : mService(service), mEventLog(std::move(eventLog)) {}

QVariant KevrolinDesktopFileSync::storedRows() {
    return mService.datasynchDetails();
}

void KevrolinDesktopFileSync::storeRows(const QVariantList& rows) {
    mService.setDatasynchDetails(rows);
}

// Prefers the database that is open; with none open, it falls back to the default user's record
// file.
QString KevrolinDesktopFileSync::ownRecordFile() {
    const QString open = mService.databasePath();
    return open.isEmpty() ? mService.recordFilePathForUser(mService.getDefaultUser()) : open;
}

bool KevrolinDesktopFileSync::beginRun() {
    // Asking again while the lock is held answers true without taking it a second time. Otherwise
    // false means the lock was not obtained, and the run must not start.
    if (mWriter)
        return true;
    mWriter = SyncLock::Guard(SyncLock::shared(), "desktop-file sync");
    return static_cast<bool>(mWriter);
}

void KevrolinDesktopFileSync::endRun() {
    mWriter.reset();
}

bool KevrolinDesktopFileSync::hasPassword(const QString& path) {
    return mService.hasPasswordDB(path);
}

bool KevrolinDesktopFileSync::containsSamePasswordAs(const QString& path) {
    return DatabaseSync::containsSamePasswordAs(mService, path);
}

bool KevrolinDesktopFileSync::doesPasswordMatch(const QString& path, const QString& password) {
    return mService.doesPasswordMatch(path, password);
}

int KevrolinDesktopFileSync::syncRow(const QVariantMap& settings, bool passwordMatched,
                                     const std::function<void(double)>& progress, QString* error) {
    // Declared before the engine, which keeps a pointer to it, so it is destroyed after the
    // engine.
    QueuedEventLog log(mEventLog);
    KevrolinDataBaseSync engine(&mService);
    engine.setEventLog(&log);
    engine.setMPasswordMatched(passwordMatched);
    // Capturing `progress` by reference is enough, since the engine lives no longer than this
    // call.
    engine.setMProgressReporter([&progress](const QVariantMap& report) {
        if (progress)
            progress(report.value(QLatin1String(KevrolinDataBaseSync::kPercentageCompletion)).toDouble());
    });
    const int result = engine.syncdataBase(settings);
    if (error)
        *error = engine.lastError();
    const QString name = QFileInfo(settings.value(keys::kSyncFile).toString())
                             .fileName();
    // The two-argument arg() fills both places in one pass, so a file named "a%2.db" is logged as
    // it is and its %2 is not replaced by the error text.
    log.addLogEvent(QStringLiteral("Sync"),
                    result == KevrolinDataBaseSync::kSyncSuccess
                        ? QStringLiteral("Sync Completed: %1").arg(name)
                        : QStringLiteral("Sync Failed: %1 (%2)").arg(name, engine.lastError()),
                    QString(), QString());
    return result;
}

} // namespace kv
