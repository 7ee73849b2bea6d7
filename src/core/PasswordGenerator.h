#pragma once
// Password generator: random characters from chosen classes, or pronounceable
// words built from syllables after FIPS PUB 181 (Automated Password Generator),
// each syllable then shown in one of the chosen classes in turn.
// Everything random comes from the kernel's random source.
#include <cstddef>
#include <cstdint>

namespace kv {

// Flag bits of a request.
enum PasswordFlags : int {
    kPasswordLower = 1,          // a to z
    kPasswordUpper = 2,          // A to Z
    kPasswordDigits = 4,         // 0 to 9
    kPasswordSymbols = 8,        // the 32 US-keyboard punctuation characters
    kPasswordInternational = 16, // 26 Mac OS Roman letters typed with Option
    kPasswordPronounceable = 32,
};

inline constexpr int kPasswordMaxLength = 63;              // random-character mode
inline constexpr int kPasswordMaxPronounceableLength = 30; // pronounceable mode

// Writes a password of `length` characters and a NUL into `output`. The length is
// clamped to 0..63 (0..30 in the pronounceable mode) and to outputSize - 1, so the
// buffer is never overrun whatever the caller passes. With none of the class bits 0
// to 4 set the output is the empty text. Returns 0 in the random-character mode and
// the word's length in the pronounceable mode.
int randomword(int length, int flags, char* output, std::size_t outputSize);

// Unit flags and digram rule bits of the pronounceable mode.
enum PronounceUnitFlags : std::uint8_t {
    kUnitAlternateVowel = 1,
    kUnitVowel = 2,
    kUnitNoFinalSplit = 4,
    kUnitNotBeginSyllable = 8,
};
enum PronounceDigramFlags : std::uint8_t {
    kDigramNotEnd = 1,
    kDigramEnd = 2,
    kDigramSuffix = 4,
    kDigramIllegalPair = 8,
    kDigramPrefix = 16,
    kDigramBreak = 32,
    kDigramNotBegin = 64,
    kDigramBegin = 128,
};

inline constexpr int kPronounceUnitCount = 34;

// Table access (for tests and the syllable rules).
const char* PronounceUnitText(int unit);
std::uint8_t PronounceUnitFlags(int unit);
std::uint8_t PronounceDigram(int first, int second);

// Units carried from one syllable to the next (a deferred unit or pair).
struct SyllableState {
    int savedCount = 0;
    std::uint8_t savedPair[2] = {0, 0};
};

// A unit number drawn by frequency: a vowel when `type` has kUnitVowel, else any unit.
int random_unit(int type);

// One syllable of at most `length` characters (1..30): its text (NUL-terminated,
// `syllable` holds at least length + 1 bytes), its units and the index of its last
// unit in `count`.
void get_syllable(SyllableState& state, char* syllable, int length, std::uint8_t* units, int& count);

} // namespace kv
