#pragma once
// An allocator that overwrites memory before giving it back, for containers
// that may hold passwords or other field values: reallocation and
// destruction leave no copy behind on the heap.
#include "core/SecureRandom.h"

#include <cstddef>
#include <memory>

namespace kv {

template <class T> struct WipingAllocator {
    using value_type = T;

    WipingAllocator() noexcept = default;
    template <class U> WipingAllocator(const WipingAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept {
        SecureZero(p, n * sizeof(T));
        std::allocator<T>{}.deallocate(p, n);
    }

    template <class U> bool operator==(const WipingAllocator<U>&) const noexcept { return true; }
};

} // namespace kv
