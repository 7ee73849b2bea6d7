/*
 * Keeps one slot, held by a device kind or by a named operation but not by both. Each tryAcquire
 * refuses at once instead of waiting, and release clears the slot without checking who calls, so
 * only a successful acquirer may call it.
 */
#include "sync/SyncLock.h"

namespace kv {

SyncLock& SyncLock::shared() {
    static SyncLock lock;
    return lock;
}

bool SyncLock::tryAcquire(SyncDeviceKind kind) {
    std::lock_guard lock(mMutex);
    if (mHolder || mOperation)
        return false;
    mHolder = kind;
    mCurrent = kind;
    return true;
}

bool SyncLock::tryAcquire(const char* operation) {
    std::lock_guard lock(mMutex);
    if (mHolder || mOperation)
        return false;
    // A non-null pointer marks the slot as taken, so a null name needs a substitute.
    mOperation = operation ? operation : "operation";
    return true;
}

void SyncLock::release() {
    std::lock_guard lock(mMutex);
    mHolder.reset();
    mOperation = nullptr;
}

bool SyncLock::isHeld() const {
    std::lock_guard lock(mMutex);
    return mHolder || mOperation;
}

const char* SyncLock::operation() const {
    std::lock_guard lock(mMutex);
    return mOperation;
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
