#include "core/TextParser.h"

#include <climits>

namespace kv {
namespace {

// The text ends at the end of the view or at a NUL byte.
std::size_t TextEnd(std::string_view text) {
    return std::min(text.find('\0'), text.size());
}

// True while position i lies inside the text: before the end of the view and
// before a NUL. The readers test each position as they reach it, so a read
// costs what it consumes, not the length of the rest of the text.
bool More(std::string_view text, std::size_t i) {
    return i < text.size() && text[i] != '\0';
}

bool IsLineEnd(char c) {
    return c == '\r' || c == '\n';
}
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}
bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}
int HexValue(char c) {
    return c <= '9' ? c - '0' : c - 'A' + 10;
}

bool StopsAt(std::string_view text, std::size_t i, std::size_t end, std::string_view stop) {
    return !stop.empty() && end - i >= stop.size() && text.compare(i, stop.size(), stop) == 0;
}

int AtoiClamped(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && IsWhiteSp(s[i]))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    long long value = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        value = value * 10 + (s[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        return INT_MAX;
    return static_cast<int>(value);
}

} // namespace

bool IsWhiteSp(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string_view GetNextLine(std::string_view text, std::string& line, std::size_t max) {

    std::size_t i = 0;
    if (!More(text, i))
        return text;
    while (true) {
        std::size_t start = i;
        while (More(text, i) && !IsLineEnd(text[i]))
            ++i;
        line.assign(text.substr(start, std::min(i - start, max)));
        const bool empty = i == start;
        if (More(text, i)) {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                i += 2;
            else
                ++i;
        }
        if (!empty || !More(text, i))
            return text.substr(i);
    }
}

std::string_view GetNextField(std::string_view text, std::string& field) {
    bool unterminated = false;
    return GetNextField(text, field, unterminated);
}

std::string_view GetNextField(std::string_view text, std::string& field, bool& unterminated) {
    field.clear();

    auto at = [&](std::size_t k) { return k < text.size() ? text[k] : '\0'; };
    auto put = [&](char c) {
        if (c == '\v')
            field += '\r';
        else if (c != '\n')
            field += c;
    };
    std::size_t i = 0;
    while (More(text, i) && IsWhiteSp(text[i]))
        ++i;
    bool inQuotes = false;
    if (at(i) == '"') {
        inQuotes = true;
        ++i;
    }
    while (More(text, i)) {
        char c = text[i];
        if (c == '"') {
            if (at(i + 1) == '"') {
                field += '"';
                i += 2;
                continue;
            }
            inQuotes = false;
            ++i;
            char next = at(i);
            if (!More(text, i) || next == ',' || IsLineEnd(next))
                break;
            ++i; // the character right after a closing quote is dropped
            continue;
        }
        if (!inQuotes && (c == ',' || IsLineEnd(c)))
            break;
        put(c);
        ++i;
    }
    unterminated = inQuotes;
    if (at(i) == ',') {
        ++i;
        while (More(text, i) && IsBlank(text[i]))
            ++i;
    }
    return text.substr(i);
}

std::string_view GetNextField1Password(std::string_view text, std::string& field, std::string_view stop) {
    field.clear();

    std::size_t i = 0;
    while (More(text, i) && IsBlank(text[i]))
        ++i;
    while (More(text, i) && !IsLineEnd(text[i]) && !StopsAt(text, i, text.size(), stop)) {
        if (text[i] == '\t') {
            ++i;
            break;
        }
        field += text[i++];
    }
    return text.substr(i);
}

std::string_view GetNextSpecialField(std::string_view text, std::string& field, std::string_view stop) {
    field.clear();

    std::size_t i = 0;
    while (More(text, i) && IsWhiteSp(text[i]))
        ++i;
    while (More(text, i) && !StopsAt(text, i, text.size(), stop)) {
        char c = text[i++];
        if (c == ',')
            break;
        if (c != '\n')
            field += c;
    }
    return text.substr(i);
}

std::optional<std::string_view> GetNextStr(std::string_view text, std::string& out, std::size_t max,
                                           char ch) {
    const std::size_t end = TextEnd(text);
    std::size_t pos = ch == '\0' ? (end < text.size() ? end : std::string_view::npos) : text.find(ch);
    if (pos != std::string_view::npos && pos > end)
        pos = std::string_view::npos;
    if (pos == std::string_view::npos) {
        out.assign(text.substr(0, std::min(end, max)));
        return std::nullopt;
    }
    out.assign(text.substr(0, std::min(pos, max)));
    return text.substr(pos + 1);
}

std::string_view ReadHexBytes(std::string_view text, std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    std::size_t count = 0;
    // First pass counts, second stores: the count is the number the text holds.
    ReadHexBytes(text, std::span<std::uint8_t>{}, count);
    bytes.resize(count);
    return ReadHexBytes(text, bytes, count);
}

std::string_view ReadHexBytes(std::string_view text, std::span<std::uint8_t> out, std::size_t& count) {
    count = 0;

    std::size_t i = 0;
    while (More(text, i) && IsWhiteSp(text[i]))
        ++i;
    while (true) {
        if (!More(text, i))
            break;
        char hi = text[i++];
        if (!IsHexDigit(hi))
            break;
        if (!More(text, i))
            break;
        char lo = text[i++];
        if (!IsHexDigit(lo))
            break;
        if (count < out.size())
            out[count] = static_cast<std::uint8_t>(HexValue(hi) << 4 | HexValue(lo));
        ++count;
    }
    return text.substr(i);
}

std::string_view ReadNumber(std::string_view text, int& value) {
    std::string field;
    text = GetNextField(text, field);
    value = AtoiClamped(field);
    return text;
}

std::string_view ReadBool(std::string_view text, bool& value) {
    std::string field;
    text = GetNextField(text, field);
    value = !field.empty() && field[0] == 'T';
    return text;
}

std::string_view ReadSValue(std::string_view text, SValue& value) {
    std::string field;
    text = GetNextField(text, field);
    value = StrToSValue(field);
    return text;
}

std::string_view SkipWhiteSp(std::string_view text, bool stopAtLineEnd) {

    std::size_t i = 0;
    while (More(text, i) && IsWhiteSp(text[i]) && !(stopAtLineEnd && IsLineEnd(text[i])))
        ++i;
    return text.substr(i);
}

std::string_view SkipNonWhiteSp(std::string_view text) {

    std::size_t i = 0;
    while (More(text, i) && !IsWhiteSp(text[i]))
        ++i;
    return text.substr(i);
}

std::string_view SkipReturns(std::string_view text) {

    std::size_t i = 0;
    while (More(text, i) && IsLineEnd(text[i]))
        ++i;
    return text.substr(i);
}

std::string_view SkipLine(std::string_view text) {

    std::size_t i = 0;
    while (More(text, i) && !IsLineEnd(text[i]))
        ++i;
    return SkipReturns(text.substr(i));
}

std::string_view SkipToNextRecord(std::string_view text, char marker) {

    std::size_t i = 0;
    while (More(text, i)) {
        char c = text[i];
        bool spacing = c == ' ' || c == '\t' || IsLineEnd(c);
        if (!spacing && (marker == '\0' || c == marker))
            break;
        ++i;
    }
    return text.substr(i);
}

std::string_view GetNextToken(std::string_view text) {
    const std::size_t end = TextEnd(text);
    if (end > 0 && IsWhiteSp(text[0]))
        return SkipWhiteSp(text, false);
    return SkipNonWhiteSp(text);
}

std::string_view GetNextToken(std::string_view text, std::string& token) {
    text = SkipWhiteSp(SkipNonWhiteSp(text), false);
    std::string_view rest = SkipNonWhiteSp(text);
    token.assign(text.substr(0, text.size() - rest.size()));
    return text;
}

void TrimBuffer(std::string& buffer) {
    auto trimmed = [](char c) { return c == '\r' || c == '\n' || c == '\t' || c == ' '; };
    std::size_t first = 0;
    while (first < buffer.size() && trimmed(buffer[first]))
        ++first;
    std::size_t last = buffer.size();
    while (last > first && trimmed(buffer[last - 1]))
        --last;
    buffer = buffer.substr(first, last - first);
}

bool IsTextFile(std::span<const std::uint8_t> bytes) {
    for (std::uint8_t b : bytes)
        if (b < 0x20 && b != '\r' && b != '\n' && b != 0x1D && b != '\t' && b != '\f' && b != '\v')
            return false;
    return true;
}

bool IsTextFile(std::string_view bytes) {
    return IsTextFile(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

bool HasHeader(std::string_view bytes, std::string_view header) {
    return bytes.starts_with(header);
}

bool IsLineEmpty(std::string_view text) {
    return text.empty() || text[0] == '\r' || text[0] == '\n' || text[0] == 0;
}

void WriteString(std::string& out, std::string_view text) {
    out.append(text.substr(0, TextEnd(text)));
}
void WriteChar(std::string& out, char c) {
    out += c;
}
void WriteNewLine(std::string& out) {
    out += '\r';
}

void WriteBool(std::string& out, bool value, bool comma) {
    out += value ? 'T' : 'F';
    if (comma)
        out += ',';
}

void WriteNumber(std::string& out, long value, bool comma) {
    out += std::to_string(value);
    if (comma)
        out += ',';
}

void WriteHexBytes(std::string& out, std::span<const std::uint8_t> bytes, bool comma) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out.reserve(out.size() + bytes.size() * 2 + 1);
    for (std::uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    }
    if (comma)
        out += ',';
}

void WriteField(std::string& out, std::string_view text, bool last, bool convert) {
    text = text.substr(0, TextEnd(text));
    const bool hasCR = text.find('\r') != std::string_view::npos;
    const bool needsQuotes = text.find_first_of(",\"\n") != std::string_view::npos;
    // Unquoted only when the CRs are written as VT (a bare CR would end the field) and
    // nothing at its start would be skipped as white space by the reader.
    const bool leadingSpace = !text.empty() && IsWhiteSp(text[0]);
    const bool quoted = !(hasCR && !needsQuotes && convert && !leadingSpace);
    if (quoted)
        out += '"';
    for (char c : text) {
        if (c == '"')
            out += "\"\"";
        else if (convert && c == '\r')
            out += '\v';
        else if (convert && c == '\n')
            continue;
        else
            out += c;
    }
    if (quoted)
        out += '"';
    out += last ? '\r' : ',';
}

void WriteSValue(std::string& out, SValue value, bool comma) {
    out += SValueToStr(value, 0);
    if (comma)
        out += ',';
}

void TrimBuffer(CString& buffer) {
    buffer.TrimLeft();
    buffer.TrimRight();
}

int WriteString(CPFileRef file, std::string_view text) {
    return CP_WriteFile(file, text.substr(0, TextEnd(text)));
}
int WriteChar(CPFileRef file, char c) {
    return CP_WriteFile(file, std::string_view(&c, 1));
}
int WriteNewLine(CPFileRef file) {
    return CP_WriteFile(file, "\r");
}

int WriteBool(CPFileRef file, bool value, bool comma) {
    std::string out;
    WriteBool(out, value, comma);
    return CP_WriteFile(file, out);
}

int WriteNumber(CPFileRef file, long value, bool comma) {
    std::string out;
    WriteNumber(out, value, comma);
    return CP_WriteFile(file, out);
}

int WriteHexBytes(CPFileRef file, std::span<const std::uint8_t> bytes, bool comma) {
    std::string out;
    WriteHexBytes(out, bytes, comma);
    return CP_WriteFile(file, out);
}

int WriteField(CPFileRef file, std::string_view text, bool last, bool convert) {
    std::string out;
    WriteField(out, text, last, convert);
    return CP_WriteFile(file, out);
}

int WriteSValue(CPFileRef file, SValue value, bool comma) {
    std::string out;
    WriteSValue(out, value, comma);
    return CP_WriteFile(file, out);
}

} // namespace kv
