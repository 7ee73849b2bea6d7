#pragma once
// The process-wide writer lock: one background writer of the record file and
// its "Files" folder at a time. Every device sync takes it right after its
// accept and holds it until the sync ended (a connection that finds it taken
// is closed at once); the desktop-file sync, import, export, backup and
// restore hold it for their whole run. It also remembers the kind of the
// running or last device sync.
#include "sync/SyncServerSettings.h"

#include <mutex>
#include <optional>
#include <utility>

namespace kv {

class SyncLock {
public:
    static SyncLock& shared();

    // True when the lock was free and is now held for `kind`; the kind
    // becomes the current sync device.
    bool tryAcquire(SyncDeviceKind kind);
    // True when the lock was free and is now held by a local operation
    // (`operation` names it; a static text).
    bool tryAcquire(const char* operation);
    void release();
    // The device kind holding the lock, if a device sync holds it.
    std::optional<SyncDeviceKind> holder() const;
    // Whether anything holds it, and the local operation that does (null for a device sync).
    bool isHeld() const;
    const char* operation() const;

    // The kind of the running or last sync (iPhone before the first).
    void setCurrentSyncingDevice(SyncDeviceKind kind);
    SyncDeviceKind syncingWithDevice() const;

    // Holds the lock for one sync; releases it when it goes.
    class Guard {
    public:
        Guard() = default;
        Guard(SyncLock& lock, SyncDeviceKind kind) : mLock(lock.tryAcquire(kind) ? &lock : nullptr) {}
        Guard(SyncLock& lock, const char* operation) : mLock(lock.tryAcquire(operation) ? &lock : nullptr) {}
        ~Guard() { reset(); }
        Guard(Guard&& other) noexcept : mLock(std::exchange(other.mLock, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept {
            if (this != &other) {
                reset();
                mLock = std::exchange(other.mLock, nullptr);
            }
            return *this;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        explicit operator bool() const { return mLock != nullptr; }
        void reset() {
            if (mLock)
                std::exchange(mLock, nullptr)->release();
        }

    private:
        SyncLock* mLock = nullptr;
    };

private:
    mutable std::mutex mMutex;
    std::optional<SyncDeviceKind> mHolder;
    const char* mOperation = nullptr;
    SyncDeviceKind mCurrent = SyncDeviceKind::IPhone;
};

} // namespace kv
