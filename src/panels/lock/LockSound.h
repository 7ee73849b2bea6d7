#pragma once
// The click played on lock and unlock, behind an interface so tests and
// machines without sound can do without.
#include <memory>

namespace kv {

class LockSound {
public:
    virtual ~LockSound() = default;
    // Stops a click still playing and plays it from the start.
    virtual void stopAndPlay() = 0;
    // The click from the application's resources through Qt Multimedia.
    static std::unique_ptr<LockSound> createDefault();
};

} // namespace kv
