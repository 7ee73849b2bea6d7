#include "core/CharTranslation.h"

#include "core/MacRoman.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <vector>

namespace kv {
namespace {

// Windows-1252 0x80-0x9F (0 where the set leaves the code undefined); 0xA0-0xFF is Latin-1.
constexpr std::array<char16_t, 32> kWindows1252Low = {
    0x20AC, 0x0000, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, //
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x0000, 0x017D, 0x0000, //
    0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, //
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x0000, 0x017E, 0x0178, //
};

constexpr std::uint8_t UnicodeToMacOrZero(char32_t c) {
    if (c < 0x80)
        return static_cast<std::uint8_t>(c);
    for (std::size_t i = 0; i < kMacRomanHigh.size(); ++i)
        if (kMacRomanHigh[i] == c)
            return static_cast<std::uint8_t>(0x80 + i);
    return 0;
}

struct Tables {
    std::array<std::uint8_t, 256> palmToMac{};
    std::array<std::uint8_t, 256> macToPalm{};
};

// The Palm -> Mac table as data (0 = unassigned), then completed into a
// bijection: unassigned Palm codes take the lowest free Mac codes in order.
constexpr Tables BuildTables() {
    Tables t;
    auto& p2m = t.palmToMac;
    p2m[0x09] = 0x09;
    p2m[0x0A] = 0x0D;
    p2m[0x19] = 0xCA;
    for (int c = 0x20; c < 0x80; ++c)
        p2m[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c);
    for (int c = 0x80; c < 0x100; ++c) {
        char32_t u =
            c < 0xA0 ? kWindows1252Low[static_cast<std::size_t>(c - 0x80)] : static_cast<char32_t>(c);
        p2m[static_cast<std::size_t>(c)] = u == 0 ? 0 : UnicodeToMacOrZero(u);
    }
    p2m[0x8D] = 0xD7;
    p2m[0x8F] = 0xF0;
    p2m[0xF0] = 0xB6;
    p2m[0xA0] = 0;

    auto& m2p = t.macToPalm;
    for (std::size_t p = 0; p < 256; ++p)
        if (p2m[p] != 0)
            m2p[p2m[p]] = static_cast<std::uint8_t>(p);
    std::size_t m = 1;
    for (std::size_t p = 1; p < 256; ++p) {
        if (p2m[p] != 0)
            continue;
        while (m2p[m] != 0)
            ++m;
        p2m[p] = static_cast<std::uint8_t>(m);
        m2p[m] = static_cast<std::uint8_t>(p);
    }
    return t;
}

constexpr Tables kTables = BuildTables();

constexpr bool IsBijection(const Tables& t) {
    for (std::size_t i = 0; i < 256; ++i)
        if (t.macToPalm[t.palmToMac[i]] != i || t.palmToMac[t.macToPalm[i]] != i)
            return false;
    return true;
}
static_assert(IsBijection(kTables));
static_assert(kTables.palmToMac[0x81] == 0x1F && kTables.palmToMac[0xA0] == 0xB9 &&
              kTables.palmToMac[0xFE] == 0xFF && kTables.palmToMac[0x0B] == 0x0A);

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Strict UTF-8 decoding: no overlong forms, surrogates or values past U+10FFFF.
std::optional<std::u32string> DecodeUtf8(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        auto b0 = static_cast<std::uint8_t>(s[i]);
        std::size_t n;
        char32_t c, min;
        if (b0 < 0x80) {
            out += b0;
            ++i;
            continue;
        } else if ((b0 & 0xE0) == 0xC0) {
            n = 1, c = b0 & 0x1Fu, min = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            n = 2, c = b0 & 0x0Fu, min = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            n = 3, c = b0 & 0x07u, min = 0x10000;
        } else {
            return std::nullopt;
        }
        if (s.size() - i <= n)
            return std::nullopt;
        for (std::size_t k = 1; k <= n; ++k) {
            auto b = static_cast<std::uint8_t>(s[i + k]);
            if ((b & 0xC0) != 0x80)
                return std::nullopt;
            c = (c << 6) | (b & 0x3Fu);
        }
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return std::nullopt;
        out += c;
        i += n + 1;
    }
    return out;
}

// ---- conversion between named sets ----

bool IsUtf16(int set) {
    return set == kCPCharSetUTF16;
}

const char* IconvName(int set) {
    switch (set) {
    case kCPCharSetUTF16:
        return std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
    case kCPCharSetUTF8:
        return "UTF-8";
    case kCPCharSetShiftJIS:
        return "SHIFT_JIS";
    case kCPCharSetGB2312:
        return "GB2312";
    default:
        return "CP1252";
    }
}

const char* Utf32Name() {
    return std::endian::native == std::endian::little ? "UTF-32LE" : "UTF-32BE";
}

class Iconv {
public:
    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Iconv() {
        if (ok())
            iconv_close(cd_);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

// The text up to its terminator: the first NUL byte, or the first zero unit for UTF-16.
std::string_view Terminated(int set, std::string_view text) {
    if (IsUtf16(set)) {
        for (std::size_t i = 0; i + 1 < text.size(); i += 2)
            if (text[i] == 0 && text[i + 1] == 0)
                return text.substr(0, i);
        return text.substr(0, text.size() & ~std::size_t{1});
    }
    return text.substr(0, std::min(text.find('\0'), text.size()));
}

std::optional<std::u32string> Decode(int set, std::string_view text) {
    text = Terminated(set, text);
    std::u32string out;
    if (set == kCPCharSetMacRoman) {
        for (char ch : text)
            out += MacRomanToUnicode(static_cast<std::uint8_t>(ch));
        return out;
    }
    if (text.empty())
        return out;
    Iconv cd(Utf32Name(), IconvName(set));
    if (!cd.ok())
        return std::nullopt;
    std::vector<char> buffer(text.size() * 4 + 8);
    std::string input(text);
    char* in = input.data();
    std::size_t inLeft = input.size();
    char* outp = buffer.data();
    std::size_t outLeft = buffer.size();
    if (iconv(cd.get(), &in, &inLeft, &outp, &outLeft) == static_cast<std::size_t>(-1) || inLeft != 0)
        return std::nullopt;
    std::size_t bytes = buffer.size() - outLeft;
    out.resize(bytes / 4);
    std::memcpy(out.data(), buffer.data(), out.size() * 4);
    return out;
}

// Encodes one character per call; a character the set lacks becomes "?".
class Encoder {
public:
    explicit Encoder(int set) : set_(set), cd_(IconvName(set), Utf32Name()) {}
    bool ok() const { return set_ == kCPCharSetMacRoman || cd_.ok(); }
    std::string operator()(char32_t c) {
        if (set_ == kCPCharSetMacRoman) {
            auto m = UnicodeToMacRoman(c);
            return std::string(1, m ? static_cast<char>(*m) : '?');
        }
        std::string r = Convert(c);
        if (r.empty())
            r = Convert(U'?');
        return r;
    }

private:
    std::string Convert(char32_t c) {
        char inBuf[4];
        std::memcpy(inBuf, &c, 4);
        char outBuf[16];
        char* in = inBuf;
        std::size_t inLeft = 4;
        char* out = outBuf;
        std::size_t outLeft = sizeof outBuf;
        iconv(cd_.get(), nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd_.get(), &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1))
            return {};
        // Flush any shift state back to the initial one.
        iconv(cd_.get(), nullptr, nullptr, &out, &outLeft);
        return std::string(outBuf, sizeof outBuf - outLeft);
    }
    int set_;
    Iconv cd_;
};

} // namespace

const std::array<std::uint8_t, 256>& PalmToMacTable() {
    return kTables.palmToMac;
}
const std::array<std::uint8_t, 256>& MacToPalmTable() {
    return kTables.macToPalm;
}

void TranslateText(void* text, std::size_t length, int direction) {
    if (length >= 32768 || text == nullptr)
        return;
    const std::array<std::uint8_t, 256>* table;
    if (direction == kMacToPalm)
        table = &kTables.macToPalm;
    else if (direction == kPalmToMac)
        table = &kTables.palmToMac;
    else
        return;
    // A plain pointer into the table: this runs over every record at each unlock.
    const std::uint8_t* map = table->data();
    auto* p = static_cast<std::uint8_t*>(text);
    for (std::size_t i = 0; i < length; ++i)
        p[i] = map[p[i]];
}

std::string MacRomanToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text)
        AppendUtf8(out, MacRomanToUnicode(static_cast<std::uint8_t>(ch)));
    return out;
}

std::optional<std::string> Utf8ToMacRoman(std::string_view text) {
    auto chars = DecodeUtf8(text);
    if (!chars)
        return std::nullopt;
    std::string out;
    out.reserve(chars->size());
    for (char32_t c : *chars) {
        auto m = UnicodeToMacRoman(c);
        if (!m)
            return std::nullopt;
        out += static_cast<char>(*m);
    }
    return out;
}

std::optional<std::string> CP_TranslateText(int fromSet, std::string_view text, int toSet) {
    auto chars = Decode(fromSet, text);
    if (!chars)
        return std::nullopt;
    Encoder encode(toSet);
    if (!encode.ok())
        return std::nullopt;
    std::string out;
    for (char32_t c : *chars)
        out += encode(c);
    return out;
}

std::size_t CP_TranslateText(int fromSet, std::string_view text, int toSet, std::span<char> output) {
    if (output.empty())
        return 0;
    output[0] = 0;
    auto chars = Decode(fromSet, text);
    if (!chars)
        return 0;
    Encoder encode(toSet);
    if (!encode.ok())
        return 0;
    const std::size_t terminator = IsUtf16(toSet) ? 2 : 1;
    const std::size_t room = output.size() - 1;
    std::size_t used = 0;
    for (char32_t c : *chars) {
        std::string bytes = encode(c);
        if (used + bytes.size() > room)
            break;
        std::memcpy(output.data() + used, bytes.data(), bytes.size());
        used += bytes.size();
    }
    // Zero terminator: a zero unit for UTF-16 where it fits, else a zero byte.
    for (std::size_t i = 0; i < terminator && used + i < output.size(); ++i)
        output[used + i] = 0;
    return IsUtf16(toSet) ? used / 2 : used;
}

} // namespace kv
