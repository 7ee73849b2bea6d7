#pragma once
// The process-wide sync lock: one device sync at a time, whatever its kind
// and whichever server accepted it. A server takes it right after accepting
// a connection and holds it until the sync ended; a connection that finds
// it taken by another sync is closed at once. It also remembers the kind of
// the running or last sync.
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
    void release();
    // The kind holding the lock, if any.
    std::optional<SyncDeviceKind> holder() const;

    // The kind of the running or last sync (iPhone before the first).
    void setCurrentSyncingDevice(SyncDeviceKind kind);
    SyncDeviceKind syncingWithDevice() const;

    // Holds the lock for one sync; releases it when it goes.
    class Guard {
    public:
        Guard() = default;
        Guard(SyncLock& lock, SyncDeviceKind kind) : mLock(lock.tryAcquire(kind) ? &lock : nullptr) {}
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
    SyncDeviceKind mCurrent = SyncDeviceKind::IPhone;
};

} // namespace kv
