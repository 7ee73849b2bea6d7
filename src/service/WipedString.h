#pragma once
// A copy of a secret handed out for a moment (the master password read from
// its protected pages): its characters are overwritten where they lie when it
// goes, unless another string still shares them (that holder's to wipe).
// Passed wherever a QString is taken; a QString made from it is not wiped.
#include "core/SecureRandom.h"

#include <QString>

#include <utility>

namespace kv {

class WipedString : public QString {
public:
    WipedString() = default;
    explicit WipedString(QString text) : QString(std::move(text)) {}
    WipedString(const WipedString&) = default;
    WipedString(WipedString&&) noexcept = default;
    WipedString& operator=(const WipedString&) = delete;
    WipedString& operator=(WipedString&&) = delete;
    ~WipedString() {
        if (!isEmpty() && isDetached())
            SecureZero(data(), static_cast<std::size_t>(size()) * sizeof(QChar));
    }
};

} // namespace kv
