#include "core/SecureMemory.h"

#include "core/SecureRandom.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace kv {

namespace {

std::size_t PageRounded(std::size_t size) {
    static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return (size == 0 ? page : (size + page - 1) / page * page);
}

} // namespace

void* SecureAllocate(std::size_t size) {
    const std::size_t length = PageRounded(size);
    void* memory = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        throw std::bad_alloc();
    // Out of core dumps and never copied into a child by fork.
    ::madvise(memory, length, MADV_DONTDUMP);
    ::madvise(memory, length, MADV_DONTFORK);
    // Kept out of swap where the limit allows; a refusal is no error.
    ::mlock(memory, length);
    return memory;
}

void SecureRelease(void* memory, std::size_t size) {
    if (memory == nullptr)
        return;
    const std::size_t length = PageRounded(size);
    SecureZero(memory, length);
    ::munlock(memory, length);
    ::munmap(memory, length);
}

bool DisableCoreDumps() {
    return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
}

bool IsExcludedFromCoreDumps(const void* address) {
    std::FILE* smaps = std::fopen("/proc/self/smaps", "re");
    if (!smaps)
        return false;
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    char line[512];
    bool inside = false, excluded = false;
    while (std::fgets(line, sizeof line, smaps)) {
        unsigned long start = 0, end = 0;
        char dash = 0;
        // Mapping lines start "start-end perms ..."; field lines "Name: value".
        if (std::sscanf(line, "%lx%c%lx ", &start, &dash, &end) == 3 && dash == '-') {
            inside = at >= start && at < end;
        } else if (inside && std::strncmp(line, "VmFlags:", 8) == 0) {
            excluded = std::strstr(line, " dd") != nullptr;
            break;
        }
    }
    std::fclose(smaps);
    return excluded;
}

SecureBuffer::SecureBuffer(std::size_t size)
    : mData(static_cast<unsigned char*>(SecureAllocate(size))), mSize(size), mCapacity(size) {}

SecureBuffer::~SecureBuffer() {
    SecureRelease(mData, mCapacity);
}

SecureBuffer::SecureBuffer(SecureBuffer&& other) noexcept
    : mData(std::exchange(other.mData, nullptr)), mSize(std::exchange(other.mSize, 0)),
      mCapacity(std::exchange(other.mCapacity, 0)) {}

SecureBuffer& SecureBuffer::operator=(SecureBuffer&& other) noexcept {
    if (this != &other) {
        SecureRelease(mData, mCapacity);
        mData = std::exchange(other.mData, nullptr);
        mSize = std::exchange(other.mSize, 0);
        mCapacity = std::exchange(other.mCapacity, 0);
    }
    return *this;
}

} // namespace kv
