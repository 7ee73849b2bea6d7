// The merge engine's object: its sides, progress and event log.
#include "sync/KevrolinDataBaseSync.h"

#include "service/KevrolinDataBaseWrapper.h"
#include "service/ServiceInterfaces.h"
#include "sync/SyncDeviceDatabase.h"
#include "sync/SyncFileReplacement.h"
#include "handheld/KVLDataBase.h"

#include <QDateTime>

#include <algorithm>

namespace kv {

KevrolinDataBaseSync::KevrolinDataBaseSync(KevrolinDataBaseWrapper* shared) : mShared(shared) {}

// Defined here because the unique_ptr members point to types the header only forward-declares;
// deleting them needs the complete types.
KevrolinDataBaseSync::~KevrolinDataBaseSync() = default;

void KevrolinDataBaseSync::setRemoteDataBase(std::unique_ptr<KevrolinDataBaseWrapper> service) {
    mRemote = std::move(service);
}

// Takes ownership and destroys any earlier device, so pointers got from remoteiPhoneDataBase()
// before this call become invalid.
void KevrolinDataBaseSync::setRemoteiPhoneDataBase(std::unique_ptr<SyncDeviceDatabase> device) {
    mIPhoneDevice = std::move(device);
}

void KevrolinDataBaseSync::setRemoteBlackBerryDataBase(std::unique_ptr<SyncDeviceDatabase> device) {
    mBlackBerryDevice = std::move(device);
}

// The BlackBerry driver calls this before merging, so record IDs left from an earlier run are not
// handed over again.
void KevrolinDataBaseSync::clearAttachmentLists() {
    requiredAttachmentInSrc.clear();
    attachmentsToBeDeletedInSrc.clear();
    requiredAttachmentInDest.clear();
    attachmentsToBeDeletedInRemote.clear();
}

// Reports before counting: with a total of 4, successive calls give 0, 25, 50 and 75, and a fifth
// is held at 99.5.
void KevrolinDataBaseSync::calProgressIndicator() {
    // A merge with nothing to count is complete as soon as it starts.
    const double percentage = mTotal <= 0 ? 100.0 : std::min(99.5, 100.0 * mProcessed / mTotal);
    if (mReporter) {
        // Works on a copy, so the caller's own entries go with every report while mUserInfo stays
        // unchanged.
        QVariantMap progress = mUserInfo;
        progress.insert(QString::fromLatin1(kPercentageCompletion), static_cast<float>(percentage));
        mReporter(progress);
    }
    mProcessed += 1;
}

void KevrolinDataBaseSync::logEvent(const QString& description) const {
    if (mEventLog)
        mEventLog->addLogEvent(QStringLiteral("Sync"), description, QString(), QString());
}

double KevrolinDataBaseSync::now() const {
    if (mClock)
        return mClock();
    // Dividing by 1000.0 keeps the milliseconds: 1500 ms becomes 1.5.
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

} // namespace kv
