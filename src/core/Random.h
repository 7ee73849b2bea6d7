#pragma once
// The process-wide MT19937 generator, for what must be reproducible from a
// seed (password syllables, the tip of the day, handheld ids). One instance,
// safe to call from several threads. Secrets never come from here: see
// core/SecureRandom.h.
#include <cstdint>

namespace kv {

// Seeds the shared generator (standard MT19937 initialisation); a later
// seeding restarts the one shared sequence.
void RandomNumberInit(std::uint32_t seed);

// The next tempered 32-bit output; a generator never seeded first seeds
// itself with 5489.
std::uint32_t RandomNumber();

// A new random record unique ID, never 0 (0 marks a record without one).
// Drawn from the kernel's random source.
std::uint32_t GenratePalmUID();

// The low 16 bits of the next RandomNumber().
std::uint16_t GetMachineID();

// The system's tick count: sixtieths of a second since the system started.
std::uint32_t GetRandomSeed();

} // namespace kv
