#include "sync/SyncLock.h"

namespace kv {

SyncLock& SyncLock::shared() {
    static SyncLock lock;
    return lock;
}

bool SyncLock::tryAcquire(SyncDeviceKind kind) {
    std::lock_guard lock(mMutex);
    if (mHolder)
        return false;
    mHolder = kind;
    mCurrent = kind;
    return true;
}

void SyncLock::release() {
    std::lock_guard lock(mMutex);
    mHolder.reset();
}

std::optional<SyncDeviceKind> SyncLock::holder() const {
    std::lock_guard lock(mMutex);
    return mHolder;
}

void SyncLock::setCurrentSyncingDevice(SyncDeviceKind kind) {
    std::lock_guard lock(mMutex);
    mCurrent = kind;
}

SyncDeviceKind SyncLock::syncingWithDevice() const {
    std::lock_guard lock(mMutex);
    return mCurrent;
}

} // namespace kv
