#include "core/Random.h"

#include "core/SecureRandom.h"

#include <ctime>
#include <mutex>
#include <random>

namespace kv {

namespace {

struct SharedGenerator {
    std::mutex mutex;
    // std::mt19937 is MT19937 as published: 1812433253 initialisation,
    // standard tempering, default seed 5489.
    std::mt19937 engine;
};

SharedGenerator& Shared() {
    static SharedGenerator generator;
    return generator;
}

} // namespace

void RandomNumberInit(std::uint32_t seed) {
    auto& g = Shared();
    const std::lock_guard lock(g.mutex);
    g.engine.seed(seed);
}

std::uint32_t RandomNumber() {
    auto& g = Shared();
    const std::lock_guard lock(g.mutex);
    return static_cast<std::uint32_t>(g.engine());
}

std::uint32_t GenratePalmUID() {
    // Record identifiers need no reproducibility, and a guessable or
    // colliding one would mix up records and their attachments.
    std::uint32_t id = 0;
    while (id == 0)
        id = SecureRandomUInt32();
    return id;
}

std::uint16_t GetMachineID() {
    return static_cast<std::uint16_t>(RandomNumber() & 0xFFFFu);
}

std::uint32_t GetRandomSeed() {
    timespec now{};
    if (clock_gettime(CLOCK_BOOTTIME, &now) != 0)
        clock_gettime(CLOCK_MONOTONIC, &now);
    // Sixtieths of a second; only the low 32 bits are kept.
    const auto ticks = static_cast<unsigned long long>(now.tv_sec) * 60ULL +
                       static_cast<unsigned long long>(now.tv_nsec) * 60ULL / 1000000000ULL;
    return static_cast<std::uint32_t>(ticks);
}

} // namespace kv
