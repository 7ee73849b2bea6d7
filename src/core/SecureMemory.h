#pragma once
// Memory for secrets (key schedules, the held master password): whole pages
// of their own, kept out of core dumps (MADV_DONTDUMP), locked in RAM where
// the limit allows, and wiped before they are given back.
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace kv {

// Page-backed, zero-filled memory of at least `size` bytes; throws
// std::bad_alloc when none can be had.
void* SecureAllocate(std::size_t size);
// Wipes and releases memory from SecureAllocate (null is ignored).
void SecureRelease(void* memory, std::size_t size);

// Turns core dumps of this process off (PR_SET_DUMPABLE 0); true when done.
bool DisableCoreDumps();
// Whether the mapping holding the address is kept out of core dumps (the
// "dd" flag in /proc/self/smaps).
bool IsExcludedFromCoreDumps(const void* address);

template <typename T> struct SecureDeleter {
    void operator()(T* object) const {
        if (object) {
            object->~T();
            SecureRelease(object, sizeof(T));
        }
    }
};

template <typename T> using SecureUniquePtr = std::unique_ptr<T, SecureDeleter<T>>;

// A T (value-initialised, or from the arguments) in secure memory.
template <typename T, typename... Args> SecureUniquePtr<T> MakeSecure(Args&&... args) {
    void* memory = SecureAllocate(sizeof(T));
    try {
        return SecureUniquePtr<T>(new (memory) T(std::forward<Args>(args)...));
    } catch (...) {
        SecureRelease(memory, sizeof(T));
        throw;
    }
}

// A growable byte buffer in secure memory, for text that must not reach a
// core dump. Moves take the pages over; copies are not offered.
class SecureBuffer {
public:
    SecureBuffer() = default;
    explicit SecureBuffer(std::size_t size);
    ~SecureBuffer();
    SecureBuffer(SecureBuffer&& other) noexcept;
    SecureBuffer& operator=(SecureBuffer&& other) noexcept;
    SecureBuffer(const SecureBuffer&) = delete;
    SecureBuffer& operator=(const SecureBuffer&) = delete;

    unsigned char* data() { return mData; }
    const unsigned char* data() const { return mData; }
    std::size_t size() const { return mSize; }
    bool empty() const { return mSize == 0; }

private:
    unsigned char* mData = nullptr;
    std::size_t mSize = 0;
    std::size_t mCapacity = 0;
};

} // namespace kv
