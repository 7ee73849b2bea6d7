#pragma once
// The master password of the unlocked user. Written on the main thread, read
// by synchronisation threads: the value is swapped whole under a short lock,
// so a reader holds either the old or the new password, never a torn one.
// The held copy lives in memory kept out of core dumps and is wiped when no
// one holds it any more.
#include "core/SecureMemory.h"
#include "service/WipedString.h"

#include <QString>

#include <cstring>

#include <memory>
#include <mutex>

namespace kv {

class MasterPassword {
public:
    MasterPassword() = default;
    ~MasterPassword();
    MasterPassword(const MasterPassword&) = delete;
    MasterPassword& operator=(const MasterPassword&) = delete;

    // The password, or a null string before one was accepted: a copy wiped
    // when the caller lets it go.
    WipedString mPassword() const;
    void setMPassword(const QString& password);
    void clear() { setMPassword(QString()); }
    bool isSet() const;
    // Where the held characters lie (tests check the pages are kept out of core dumps).
    const void* heldAddress() const;

private:
    struct Held {
        SecureBuffer characters; // UTF-16
        qsizetype length = 0;
    };
    std::shared_ptr<const Held> load() const;

    mutable std::mutex mLock;
    std::shared_ptr<const Held> mValue;
};

} // namespace kv
