#include "core/SecureRandom.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <sys/random.h>
#include <system_error>

namespace kv {

void SecureRandomBytes(void* out, std::size_t length) {
    auto* p = static_cast<std::uint8_t*>(out);
    while (length > 0) {
        ssize_t got = ::getrandom(p, length, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        p += got;
        length -= static_cast<std::size_t>(got);
    }
}

void SecureRandomBytes(std::span<std::uint8_t> out) {
    SecureRandomBytes(out.data(), out.size());
}

std::uint32_t SecureRandomUInt32() {
    std::uint32_t v = 0;
    SecureRandomBytes(&v, sizeof v);
    return v;
}

std::uint32_t SecureRandomBelow(std::uint32_t bound) {
    if (bound == 0)
        throw std::invalid_argument("SecureRandomBelow: bound is 0");
    // Rejection sampling: drop the top partial range so every value is equally likely.
    const std::uint32_t limit = static_cast<std::uint32_t>(-bound) % bound;
    for (;;) {
        std::uint32_t v = SecureRandomUInt32();
        if (v >= limit)
            return v % bound;
    }
}

void SecureZero(void* data, std::size_t length) {
    if (data == nullptr || length == 0)
        return;
    explicit_bzero(data, length);
}

} // namespace kv
