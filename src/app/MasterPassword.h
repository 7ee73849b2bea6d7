#pragma once
// The master password of the unlocked user. Written on the main thread, read
// by synchronisation threads: the value is swapped whole under a short lock,
// so a reader holds either the old or the new password, never a torn one.
// A password no one holds any more is wiped.
#include <QString>

#include <memory>
#include <mutex>

namespace kv {

class MasterPassword {
public:
    MasterPassword() = default;
    ~MasterPassword();
    MasterPassword(const MasterPassword&) = delete;
    MasterPassword& operator=(const MasterPassword&) = delete;

    // The password, or a null string before one was accepted.
    QString mPassword() const;
    void setMPassword(const QString& password);
    void clear() { setMPassword(QString()); }
    bool isSet() const;

private:
    std::shared_ptr<const QString> load() const;

    mutable std::mutex mLock;
    std::shared_ptr<const QString> mValue;
};

} // namespace kv
