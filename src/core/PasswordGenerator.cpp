#include "core/PasswordGenerator.h"

#include "core/SecureRandom.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace kv {
namespace {

// ---------------------------------------------------------------------------
// Tables of the pronounceable mode. Units, unit flags, the unit frequencies and
// the 34 x 34 digram rules are those of FIPS PUB 181, "Automated Password
// Generator" (NIST, 5 October 1993), Appendix A. The digram values were
// transcribed from the standard's rules table as carried unchanged in the public
// FIPS-181 sources (APG's pronpass.c, mirrored in Chromium's third_party/fips181);
// only the data was taken, re-encoded one letter per rule below.
// ---------------------------------------------------------------------------

constexpr std::array<const char*, kPronounceUnitCount> kUnitText = {
    "a", "b", "c", "d", "e", "f", "g", "h", "i",  "j",  "k",  "l",  "m",  "n",  "o",  "p",  "r",
    "s", "t", "u", "v", "w", "x", "y", "z", "ch", "gh", "ph", "rh", "sh", "th", "wh", "qu", "ck"};

constexpr std::uint8_t V = kUnitVowel;
constexpr std::array<std::uint8_t, kPronounceUnitCount> kUnitFlags = {V,
                                                                      0,
                                                                      0,
                                                                      0,
                                                                      V | kUnitNoFinalSplit,
                                                                      0,
                                                                      0,
                                                                      0,
                                                                      V,
                                                                      0,
                                                                      0,
                                                                      0,
                                                                      0,
                                                                      0,
                                                                      V,
                                                                      0,
                                                                      0,
                                                                      0,
                                                                      0,
                                                                      V,
                                                                      0,
                                                                      0,
                                                                      kUnitNotBeginSyllable,
                                                                      V | kUnitAlternateVowel,
                                                                      0,
                                                                      0,
                                                                      0,
                                                                      0,
                                                                      0,
                                                                      0,
                                                                      0,
                                                                      0,
                                                                      0,
                                                                      kUnitNotBeginSyllable};

// One letter per rule: the combinations of digram bits that the standard uses.
constexpr std::uint8_t DigramCode(char c) {
    switch (c) {
    case '.':
        return 0; // any combination
    case 'X':
        return kDigramIllegalPair;
    case 'n':
        return kDigramNotBegin | kDigramBreak | kDigramNotEnd;
    case 'N':
        return kDigramNotBegin;
    case 'b':
        return kDigramBegin | kDigramSuffix | kDigramNotEnd;
    case 'e':
        return kDigramBegin | kDigramEnd;
    case 'B':
        return kDigramBegin | kDigramNotEnd;
    case 's':
        return kDigramSuffix | kDigramNotEnd;
    case 'S':
        return kDigramSuffix;
    case 't':
        return kDigramNotEnd;
    case 'E':
        return kDigramNotBegin | kDigramEnd;
    case 'P':
        return kDigramNotBegin | kDigramPrefix;
    case 'q':
        return kDigramNotBegin | kDigramSuffix | kDigramNotEnd;
    case 'm':
        return kDigramNotBegin | kDigramNotEnd;
    case 'k':
        return kDigramBreak;
    case 'r':
        return kDigramBreak | kDigramNotEnd;
    case 'o':
        return kDigramNotBegin | kDigramBreak;
    case 'p':
        return kDigramPrefix | kDigramSuffix | kDigramNotEnd;
    case 'd':
        return kDigramNotBegin | kDigramPrefix | kDigramEnd;
    case 'l':
        return kDigramNotBegin | kDigramPrefix | kDigramSuffix;
    case 'g':
        return kDigramNotBegin | kDigramBreak | kDigramPrefix | kDigramNotEnd;
    case 'u':
        return kDigramNotBegin | kDigramPrefix | kDigramNotEnd;
    default:
        throw "unknown digram code"; // not a constant expression: fails the build
    }
}

// Row = first unit, column = second unit, in unit order; each row is written as the
// groups a-h, i-o, p-z and ch-ck.
constexpr std::array<const char*, kPronounceUnitCount> kDigramRows = {
    /* a  */ "X...X..n"
             "......X"
             ".........."
             ".X.X..Xr.",
    /* b  */
    ".nnn.nnn"
    ".nnbnn."
    "neNn.nnX.n"
    "nXnXnnXnX",
    /* c  */
    ".nnn.nnn"
    ".nnsnn."
    "ntEP.nnX.n"
    "XXnXnnXqX",
    /* d  */
    ".nnN.nnn"
    ".nnnnn."
    "nBEn.nnX.n"
    "nnnXmPXnX",
    /* e  */
    ".......n"
    "t.....k"
    ".........."
    ".n.X..Xr.",
    /* f  */
    ".nnn.Nnn"
    ".nnbnn."
    "nBNN.nnXNn"
    "nnnXnnXnX",
    /* g  */
    ".nnn.nNn"
    ".nXbnn."
    "nBEn.nnXNn"
    "nXnXNNXnX",
    /* h  */
    ".nnn.nnX"
    ".nnnnn."
    "nnnn.nnX.n"
    "nnnXnnXnX",
    /* i  */
    "....N..n"
    "X.....k"
    "....n.n.n."
    ".N.X..Xr.",
    /* j  */
    ".nnn.nXn"
    ".Xnnnn."
    "nnnn.nnXNn"
    "nnnXnnXnX",
    /* k  */
    ".nnn.nnn"
    ".nnsnb."
    "nsEn.nnXNn"
    "nnPXNnXnX",
    /* l  */
    ".PnP.PPn"
    ".PPPPn."
    "PnNP.PnX.n"
    "PnPXPPXnX",
    /* m  */
    ".nnn.nnn"
    ".nnnNn."
    "NnNN.nnX.n"
    "PnNXNNXnX",
    /* n  */
    ".nnN.nPn"
    ".nPnnN."
    "nnNN.nnXNn"
    "PnPXNNXnP",
    /* o  */
    "....X..n"
    "......."
    ".........."
    ".N.X..Xr.",
    /* p  */
    ".nnn.nnn"
    ".nnsnn."
    "PtEEEnnX.n"
    "nnnXnnXnX",
    /* r  */
    ".PPP.PPn"
    ".PPPPP."
    "PPPP.PnX.P"
    "PnPXPPXuP",
    /* s  */
    ".ntn.nnn"
    ".n.bsp."
    ".mP..nbX.n"
    "bnnXnnXsN",
    /* t  */
    ".nnn.nnn"
    ".nnnnn."
    "ntEP.nbX.n"
    "NnEXEnXnX",
    /* u  */
    "n...N..n"
    "n.....o"
    "....X.n.n."
    ".P.X..Xr.",
    /* v  */
    ".nnn.nnn"
    ".nnnnn."
    "nnnn.nnXNn"
    "nnnXnnXnX",
    /* w  */
    ".Pnd.Pdn"
    ".nPlPP."
    "PbPP.PnP.P"
    "NnNXNNXnN",
    /* x  */
    "NnnnNnnn"
    "NnnnnnN"
    "nnnnNnnXNn"
    "nnnXnnXnX",
    /* y  */
    ".NmN.mNn"
    "BmNmNN."
    "NnNN.mnNXN"
    "nnnXnnXnX",
    /* z  */
    ".nnn.nnn"
    ".nnnnn."
    "nmnN.nsX.N"
    "nnnXnnXnX",
    /* ch */
    ".nnn.nnn"
    ".nnnnn."
    "ntnn.nmX.n"
    "XnnXnnXnX",
    /* gh */
    ".ggg.ggg"
    "BgggggB"
    "ngPPgggXgg"
    "gXgXggXgX",
    /* ph */
    ".nnn.nnn"
    ".nnbnn."
    "ntNN.mmXNn"
    "nnXXnnXnX",
    /* rh */
    "BXXXBXXX"
    "BXXXXXB"
    "XXXXBXXXBX"
    "XXXXXXXXX",
    /* sh */
    ".nnn.nnX"
    ".nNbbb."
    "NbnS.nsX.n"
    "nnnXXnXnX",
    /* th */
    ".nnn.nnn"
    ".nnnnn."
    "ntEn.nsX.n"
    "nnnXnXXnX",
    /* wh */
    "BXXXBXXX"
    "BXXXXXB"
    "XXXXXXXXBX"
    "XXXXXXXXX",
    /* qu */
    ".XXX.XXX"
    ".XXXXX."
    "XXXXXXXXXX"
    "XXXXXXXXX",
    /* ck */
    "nnnnnnnn"
    "nnnnnnn"
    "nnNnnnnXNn"
    "nnnXnnXnX",
};

using DigramTable = std::array<std::array<std::uint8_t, kPronounceUnitCount>, kPronounceUnitCount>;

constexpr DigramTable BuildDigrams() {
    DigramTable table{};
    for (int r = 0; r < kPronounceUnitCount; ++r) {
        const char* row = kDigramRows[static_cast<std::size_t>(r)];
        int c = 0;
        for (; row[c] != '\0'; ++c) {
            if (c >= kPronounceUnitCount)
                throw "digram row too long";
            table[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = DigramCode(row[c]);
        }
        if (c != kPronounceUnitCount)
            throw "digram row too short";
    }
    return table;
}
constexpr DigramTable kDigrams = BuildDigrams();

// Unit frequencies for "any unit" draws (210 entries) and for vowel draws (12).
constexpr std::array<std::uint8_t, kPronounceUnitCount> kUnitFrequency = {
    10, 8,  12, 12, 12, 8, 8, 6, 10, 8, 8, 6, 6, 10, 10, 6, 10,
    8,  10, 6,  8,  8,  1, 8, 1, 1,  1, 1, 1, 2, 1,  1,  1, 1};
constexpr std::array<std::uint8_t, 12> kVowelDraws = {0, 0, 4, 4, 4, 8, 8, 14, 14, 19, 19, 23};

constexpr std::array<std::uint8_t, 210> BuildUnitDraws() {
    std::array<std::uint8_t, 210> draws{};
    std::size_t at = 0;
    for (std::size_t u = 0; u < kUnitFrequency.size(); ++u)
        for (int n = 0; n < kUnitFrequency[u]; ++n)
            draws[at++] = static_cast<std::uint8_t>(u);
    if (at != draws.size())
        throw "unit frequencies must add up to 210";
    return draws;
}
constexpr std::array<std::uint8_t, 210> kUnitDraws = BuildUnitDraws();

// The classes' own characters.
constexpr std::array<unsigned char, 32> kSymbols = {
    0x60, 0x7E, 0x21, 0x40, 0x23, 0x24, 0x25, 0x5E, 0x26, 0x2A, 0x28, 0x29, 0x2D, 0x5F, 0x3D, 0x2B,
    0x5B, 0x7B, 0x5D, 0x7D, 0x5C, 0x7C, 0x27, 0x22, 0x3B, 0x3A, 0x2C, 0x3C, 0x2E, 0x3E, 0x2F, 0x3F};
constexpr std::array<unsigned char, 26> kInternational = {
    0x8C, 0xBA, 0x8D, 0xB6, 0xAB, 0xC4, 0xA9, 0xFA, 0xF6, 0xC6, 0xFB, 0xC2, 0xB5,
    0xF7, 0xBF, 0xB9, 0xCF, 0xA8, 0xA7, 0xA0, 0xAC, 0xC3, 0xB7, 0xC5, 0xB4, 0xBD};

constexpr int kClassMask =
    kPasswordLower | kPasswordUpper | kPasswordDigits | kPasswordSymbols | kPasswordInternational;

bool IsVowel(int unit) {
    return (kUnitFlags[static_cast<std::size_t>(unit)] & kUnitVowel) != 0;
}
bool Has(int unit, std::uint8_t flag) {
    return (kUnitFlags[static_cast<std::size_t>(unit)] & flag) != 0;
}
std::uint8_t Digram(int first, int second) {
    return kDigrams[static_cast<std::size_t>(first)][static_cast<std::size_t>(second)];
}
int UnitLength(int unit) {
    return static_cast<int>(std::strlen(kUnitText[static_cast<std::size_t>(unit)]));
}

// Checks inside one syllable that go beyond digrams: a vowel after a consonant
// once the syllable has a vowel (except a final silent e), three consonants, or
// three vowels unless the first is a syllable-initial y.
bool IllegalPlacement(const std::uint8_t* units, int last) {
    int vowels = 0;
    for (int i = 0; i <= last; ++i) {
        if (i >= 1) {
            const bool splitVowels = !IsVowel(units[i - 1]) && IsVowel(units[i]) &&
                                     !(Has(units[i], kUnitNoFinalSplit) && i == last) && vowels != 0;
            bool triple = false;
            if (i >= 2) {
                const bool threeConsonants =
                    !IsVowel(units[i - 2]) && !IsVowel(units[i - 1]) && !IsVowel(units[i]);
                const bool threeVowels = IsVowel(units[i - 2]) &&
                                         !(Has(units[0], kUnitAlternateVowel) && i == 2) &&
                                         IsVowel(units[i - 1]) && IsVowel(units[i]);
                triple = threeConsonants || threeVowels;
            }
            if (splitVowels || triple)
                return true;
        }
        if (IsVowel(units[i]) && !(Has(units[0], kUnitAlternateVowel) && i == 0 && last != 0))
            ++vowels;
    }
    return false;
}

// Checks across syllables: an illegal pair, three vowels (unless the first is an
// alternate vowel) or three consonants in a row.
bool ImproperWord(const std::uint8_t* units, int size) {
    for (int i = 0; i < size; ++i) {
        if (i != 0 && (Digram(units[i - 1], units[i]) & kDigramIllegalPair))
            return true;
        if (i >= 2) {
            const bool vowels = IsVowel(units[i - 2]) && !Has(units[i - 2], kUnitAlternateVowel) &&
                                IsVowel(units[i - 1]) && IsVowel(units[i]);
            const bool consonants = !IsVowel(units[i - 2]) && !IsVowel(units[i - 1]) && !IsVowel(units[i]);
            if (vowels || consonants)
                return true;
        }
    }
    return false;
}

// A first syllable whose only vowel is an initial y ("ycl") is refused.
bool HaveInitialY(const std::uint8_t* units, int last) {
    int vowels = 0, normalVowels = 0;
    for (int i = 0; i <= last; ++i) {
        if (IsVowel(units[i])) {
            ++vowels;
            if (!Has(units[i], kUnitAlternateVowel) || i != 0)
                ++normalVowels;
        }
    }
    return vowels <= 1 && normalVowels == 0;
}

// A final syllable whose one vowel is a silent e ("ble") is refused.
bool HaveFinalSplit(const std::uint8_t* units, int last) {
    int vowels = 0;
    for (int i = 0; i <= last; ++i)
        if (IsVowel(units[i]))
            ++vowels;
    return vowels == 1 && Has(units[last], kUnitNoFinalSplit);
}

int RandomCharacters(int length, int flags, char* output) {
    std::array<bool, 256> accept{};
    for (int c = 1; c < 256; ++c) {
        bool ok = false;
        if ((flags & kPasswordLower) && c >= 'a' && c <= 'z')
            ok = true;
        if ((flags & kPasswordUpper) && c >= 'A' && c <= 'Z')
            ok = true;
        if ((flags & kPasswordDigits) && c >= '0' && c <= '9')
            ok = true;
        if ((flags & kPasswordSymbols) && std::find(kSymbols.begin(), kSymbols.end(), c) != kSymbols.end())
            ok = true;
        if ((flags & kPasswordInternational) &&
            std::find(kInternational.begin(), kInternational.end(), c) != kInternational.end())
            ok = true;
        accept[static_cast<std::size_t>(c)] = ok;
    }
    // Uniform bytes, keeping those of the chosen classes: every accepted character
    // is equally likely. Drawn in batches to spare system calls.
    std::array<std::uint8_t, 128> pool{};
    std::size_t used = pool.size();
    int written = 0;
    while (written < length) {
        if (used == pool.size()) {
            SecureRandomBytes(pool);
            used = 0;
        }
        const std::uint8_t c = pool[used++];
        if (accept[c])
            output[written++] = static_cast<char>(c);
    }
    output[written] = '\0';
    SecureZero(pool.data(), pool.size());
    return 0;
}

int PronounceableWord(int length, int flags, char* output) {
    const int maxRetries = 4 * length + kPronounceUnitCount;
    std::array<std::uint8_t, 2 * kPasswordMaxPronounceableLength + 4> wordUnits{};
    std::array<std::uint8_t, kPasswordMaxPronounceableLength + 2> syllableUnits{};
    std::array<char, kPasswordMaxPronounceableLength + 2> syllable{};
    SyllableState state;
    int wordSize = 0, wordLength = 0, tries = 0, classIndex = 5;
    output[0] = '\0';

    while (wordLength < length) {
        int last = 0;
        get_syllable(state, syllable.data(), length - wordLength, syllableUnits.data(), last);
        const int syllableLength = static_cast<int>(std::strlen(syllable.data()));

        for (int i = 0; i <= last; ++i)
            wordUnits[static_cast<std::size_t>(wordSize + i)] = syllableUnits[static_cast<std::size_t>(i)];
        wordSize += last + 1;

        const bool reject =
            ImproperWord(wordUnits.data(), wordSize) ||
            (wordLength == 0 && HaveInitialY(syllableUnits.data(), last)) ||
            (wordLength + syllableLength == length && HaveFinalSplit(syllableUnits.data(), last));
        if (reject) {
            wordSize -= last + 1;
        } else {
            do
                classIndex = classIndex >= 4 ? 0 : classIndex + 1;
            while (!(flags & (1 << classIndex)));
            for (int i = 0; i < syllableLength; ++i) {
                char& ch = syllable[static_cast<std::size_t>(i)];
                switch (classIndex) {
                case 1:
                    ch = static_cast<char>(ch - 'a' + 'A');
                    break;
                case 2:
                    ch = static_cast<char>('0' + SecureRandomBelow(10));
                    break;
                case 3:
                    ch = static_cast<char>(kSymbols[SecureRandomBelow(32)]);
                    break;
                case 4:
                    ch = static_cast<char>(kInternational[SecureRandomBelow(26)]);
                    break;
                default:
                    break;
                }
            }
            std::memcpy(output + wordLength, syllable.data(), static_cast<std::size_t>(syllableLength));
            wordLength += syllableLength;
            output[wordLength] = '\0';
        }
        if (++tries > maxRetries) {
            wordLength = wordSize = tries = 0;
            output[0] = '\0';
        }
    }
    SecureZero(syllable.data(), syllable.size());
    SecureZero(syllableUnits.data(), syllableUnits.size());
    SecureZero(wordUnits.data(), wordUnits.size());
    return wordLength;
}

} // namespace

const char* PronounceUnitText(int unit) {
    return unit >= 0 && unit < kPronounceUnitCount ? kUnitText[static_cast<std::size_t>(unit)] : "";
}
std::uint8_t PronounceUnitFlags(int unit) {
    return unit >= 0 && unit < kPronounceUnitCount ? kUnitFlags[static_cast<std::size_t>(unit)] : 0;
}
std::uint8_t PronounceDigram(int first, int second) {
    if (first < 0 || first >= kPronounceUnitCount || second < 0 || second >= kPronounceUnitCount)
        return 0;
    return Digram(first, second);
}

int random_unit(int type) {
    if (type & kUnitVowel)
        return kVowelDraws[SecureRandomBelow(static_cast<std::uint32_t>(kVowelDraws.size()))];
    return kUnitDraws[SecureRandomBelow(static_cast<std::uint32_t>(kUnitDraws.size()))];
}

// The syllable rules of the standard: each syllable holds one or two consecutive
// vowels (y counts), ends at an END pair, at the end of the word, or where a BREAK
// or BEGIN pair hands its last unit(s) to the next syllable (kept in `state`).
void get_syllable(SyllableState& state, char* syllable, int length, std::uint8_t* units, int& count) {
    length = std::clamp(length, 1, kPasswordMaxPronounceableLength);
    const int maxRetries = 4 * length + kPronounceUnitCount;
    const SyllableState held = state;

    for (;;) {
        state = held;
        syllable[0] = '\0';
        int textLength = 0;
        int vowels = 0;
        int current = 0;
        int lengthLeft = length;
        bool wantAnother = true;
        bool ruleBroken = false;
        int tries = 0;
        int unit = 0;
        int lastUnit = 0;

        auto append = [&](int u) {
            const int n = UnitLength(u);
            std::memcpy(syllable + textLength, kUnitText[static_cast<std::size_t>(u)],
                        static_cast<std::size_t>(n));
            textLength += n;
            syllable[textLength] = '\0';
        };

        do {
            bool wantVowel = false;
            do {
                if (state.savedCount != 0) {
                    if (state.savedCount == 2) {
                        // The first of two carried units was already checked in the
                        // previous syllable: placed as it is.
                        units[0] = state.savedPair[1];
                        if (IsVowel(units[0]))
                            ++vowels;
                        ++current;
                        append(units[0]);
                        lengthLeft -= UnitLength(units[0]);
                    }
                    unit = state.savedPair[0];
                    state.savedCount = 0;
                } else {
                    unit = random_unit(wantVowel ? kUnitVowel : 0);
                }
                lengthLeft -= UnitLength(unit);
                ruleBroken = lengthLeft < 0;

                if (current == 0) {
                    if (Has(unit, kUnitNotBeginSyllable))
                        ruleBroken = true;
                    else if (lengthLeft == 0) {
                        if (IsVowel(unit))
                            wantAnother = false;
                        else
                            ruleBroken = true;
                    }
                } else {
                    const std::uint8_t pair = Digram(units[current - 1], unit);
                    if ((pair & kDigramIllegalPair) || ((pair & kDigramBreak) && vowels == 0) ||
                        ((pair & kDigramEnd) && vowels == 0 && !IsVowel(unit)))
                        ruleBroken = true;

                    if (current == 1) {
                        if (pair & kDigramNotBegin)
                            ruleBroken = true;
                    } else {
                        lastUnit = units[current - 1];
                        const std::uint8_t previousPair = Digram(units[current - 2], lastUnit);
                        if ((current == 2 && (pair & kDigramBegin) && Has(units[0], kUnitAlternateVowel)) ||
                            ((pair & kDigramNotEnd) && lengthLeft == 0) ||
                            ((pair & kDigramBreak) && (previousPair & kDigramNotEnd)) ||
                            ((pair & kDigramPrefix) && !IsVowel(units[current - 2])))
                            ruleBroken = true;

                        if (!ruleBroken && IsVowel(unit) &&
                            (lengthLeft > 0 || !Has(lastUnit, kUnitNoFinalSplit))) {
                            if (vowels > 1 && IsVowel(lastUnit)) {
                                ruleBroken = true;
                            } else if (vowels != 0 && !IsVowel(lastUnit)) {
                                // vowel-consonant-vowel: the new vowel starts the next
                                // syllable, if what is left here may end a syllable.
                                if (previousPair & kDigramNotEnd) {
                                    ruleBroken = true;
                                } else {
                                    state.savedCount = 1;
                                    state.savedPair[0] = static_cast<std::uint8_t>(unit);
                                    wantAnother = false;
                                }
                            }
                        }
                    }

                    if (!ruleBroken && wantAnother) {
                        const bool silentE = vowels != 0 && Has(unit, kUnitNoFinalSplit) && lengthLeft == 0 &&
                                             !IsVowel(lastUnit);
                        if (silentE || (pair & kDigramEnd) || lengthLeft == 0) {
                            wantAnother = false;
                        } else if (vowels != 0 && lengthLeft > 0) {
                            if ((pair & kDigramBegin) && current > 1 && !(vowels == 1 && IsVowel(lastUnit))) {
                                state.savedCount = 2;
                                state.savedPair[0] = static_cast<std::uint8_t>(unit);
                                state.savedPair[1] = static_cast<std::uint8_t>(lastUnit);
                                wantAnother = false;
                            } else if (pair & kDigramBreak) {
                                state.savedCount = 1;
                                state.savedPair[0] = static_cast<std::uint8_t>(unit);
                                wantAnother = false;
                            }
                        } else if (pair & kDigramSuffix) {
                            wantVowel = true;
                        }
                    }
                }
                ++tries;
                if (ruleBroken)
                    lengthLeft += UnitLength(unit);
            } while (ruleBroken && tries <= maxRetries);

            if (tries <= maxRetries) {
                // A syllable-initial y counts as a consonant ("year").
                if (IsVowel(unit) && (current > 0 || !Has(unit, kUnitAlternateVowel)))
                    ++vowels;
                switch (state.savedCount) {
                case 0:
                    units[current] = static_cast<std::uint8_t>(unit);
                    append(unit);
                    break;
                case 1:
                    --current;
                    break;
                default: // two units go to the next syllable: take the last one back
                    textLength -= UnitLength(lastUnit);
                    syllable[textLength] = '\0';
                    lengthLeft += UnitLength(lastUnit);
                    current -= 2;
                    break;
                }
            } else {
                ruleBroken = true;
            }
            count = current;
            ++current;
        } while (tries <= maxRetries && wantAnother);

        if (!ruleBroken && !IllegalPlacement(units, count))
            return;
    }
}

int randomword(int length, int flags, char* output, std::size_t outputSize) {
    if (output == nullptr || outputSize == 0)
        return 0;
    output[0] = '\0';
    if ((flags & kClassMask) == 0)
        return 0;
    const bool pronounceable = (flags & kPasswordPronounceable) != 0;
    int limit = pronounceable ? kPasswordMaxPronounceableLength : kPasswordMaxLength;
    limit = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(limit), outputSize - 1));
    length = std::clamp(length, 0, limit);
    if (length == 0)
        return 0;
    return pronounceable ? PronounceableWord(length, flags, output) : RandomCharacters(length, flags, output);
}

} // namespace kv
