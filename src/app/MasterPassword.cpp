#include "app/MasterPassword.h"

#include "core/SecureRandom.h"

namespace kv {

namespace {

// Wipes the characters when this is the last holder of the buffer; a copy
// handed out earlier keeps its own share and is wiped by its own owner's rules.
void wipeAndDelete(QString* s) {
    if (s->isDetached() && !s->isEmpty())
        SecureZero(s->data(), static_cast<std::size_t>(s->size()) * sizeof(QChar));
    delete s;
}

} // namespace

MasterPassword::~MasterPassword() {
    clear();
}

std::shared_ptr<const QString> MasterPassword::load() const {
    std::lock_guard guard(mLock);
    return mValue;
}

QString MasterPassword::mPassword() const {
    const auto value = load();
    return value ? *value : QString();
}

bool MasterPassword::isSet() const {
    const auto value = load();
    return value && !value->isNull();
}

void MasterPassword::setMPassword(const QString& password) {
    std::shared_ptr<const QString> next;
    if (!password.isNull()) {
        // A private copy, so wiping it never touches the caller's buffer.
        auto* own = new QString(password.constData(), password.size());
        next = std::shared_ptr<const QString>(
            own, [](const QString* p) { wipeAndDelete(const_cast<QString*>(p)); });
    }
    std::shared_ptr<const QString> old;
    {
        std::lock_guard guard(mLock);
        old = std::exchange(mValue, std::move(next));
    }
    // `old` is released outside the lock; the last holder wipes it.
}

} // namespace kv
