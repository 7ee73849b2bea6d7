#include "app/lock/MasterPassword.h"

namespace kv {

MasterPassword::~MasterPassword() {
    clear();
}

std::shared_ptr<const MasterPassword::Held> MasterPassword::load() const {
    std::lock_guard guard(mLock);
    return mValue;
}

WipedString MasterPassword::mPassword() const {
    const auto value = load();
    if (!value)
        return WipedString();
    return WipedString(QString(reinterpret_cast<const QChar*>(value->characters.data()), value->length));
}

bool MasterPassword::isSet() const {
    return load() != nullptr;
}

const void* MasterPassword::heldAddress() const {
    const auto value = load();
    return value ? value->characters.data() : nullptr;
}

void MasterPassword::setMPassword(const QString& password) {
    std::shared_ptr<const Held> next;
    if (!password.isNull()) {
        // A private copy in memory kept out of core dumps; wiped when the
        // last holder lets go (SecureBuffer's release).
        auto held = std::make_shared<Held>();
        const std::size_t bytes = static_cast<std::size_t>(password.size()) * sizeof(QChar);
        held->characters = SecureBuffer(bytes);
        held->length = password.size();
        if (bytes)
            std::memcpy(held->characters.data(), password.constData(), bytes);
        next = std::move(held);
    }
    std::shared_ptr<const Held> old;
    {
        std::lock_guard guard(mLock);
        old = std::exchange(mValue, std::move(next));
    }
    // `old` is released outside the lock; the last holder wipes it.
}

} // namespace kv
