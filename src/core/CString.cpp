#include "core/CString.h"

#include "core/MacRoman.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace kv {

namespace {

bool IsTrimmed(char c) {
    return c == '\r' || c == '\n' || c == '\t' || c == ' ';
}

int Sign(int v) {
    return (v > 0) - (v < 0);
}

unsigned char AsciiLower(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

} // namespace

CString::CString() : m_bytes(1, '\0') {}

CString::CString(const char* text) : CString() {
    Assign(text);
}

CString::CString(std::string_view bytes) : CString() {
    Assign(bytes);
}

CString::CString(const CString& other) : m_bytes(other.m_bytes) {}

CString::CString(CString&& other) noexcept : m_bytes(std::move(other.m_bytes)) {
    other.m_bytes.assign(1, '\0');
}

CString::~CString() = default;

void CString::Truncate(std::size_t n) {
    if (n < GetLength()) {
        m_bytes.resize(n + 1);
        m_bytes[n] = '\0';
    }
    m_units.clear();
}

bool CString::PointsInside(const char* p) const {
    const std::less<const char*> before;
    return p != nullptr && !before(p, m_bytes.data()) && before(p, m_bytes.data() + m_bytes.size());
}

void CString::AppendBytes(const char* bytes, std::size_t n) {
    m_units.clear();
    if (n == 0)
        return;
    if (PointsInside(bytes)) {
        // Build anew: growing in place could move the bytes being read.
        std::vector<char, WipingAllocator<char>> joined;
        joined.reserve(GetLength() + n + 1);
        joined.insert(joined.end(), m_bytes.begin(), m_bytes.end() - 1);
        joined.insert(joined.end(), bytes, bytes + n);
        joined.push_back('\0');
        m_bytes.swap(joined);
        return;
    }
    m_bytes.pop_back();
    m_bytes.insert(m_bytes.end(), bytes, bytes + n);
    m_bytes.push_back('\0');
}

void CString::SetBytes(const char* bytes, std::size_t n) {
    std::vector<char, WipingAllocator<char>> fresh;
    fresh.reserve(n + 1);
    if (n > 0)
        fresh.insert(fresh.end(), bytes, bytes + n);
    fresh.push_back('\0');
    m_bytes.swap(fresh);
    m_units.clear();
}

void CString::Assign(const char* text) {
    SetBytes(text, text != nullptr ? std::strlen(text) : 0);
}

void CString::Assign(const char* text, std::size_t n) {
    SetBytes(text, text != nullptr ? strnlen(text, n) : 0);
}

void CString::Assign(std::string_view bytes) {
    SetBytes(bytes.data(), bytes.size());
}

namespace {

// UTF-16 units as Mac OS Roman bytes; a character the set lacks becomes "?".
std::vector<char, WipingAllocator<char>> ToMacRoman(const char16_t* units, std::size_t count) {
    std::vector<char, WipingAllocator<char>> bytes;
    if (units == nullptr)
        return bytes;
    bytes.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        char32_t c = units[i];
        // A surrogate pair is one character; no Mac OS Roman byte has one.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            ++i;
            c = 0x10000;
        }
        const auto byte = UnicodeToMacRoman(c);
        bytes.push_back(byte ? static_cast<char>(*byte) : '?');
    }
    return bytes;
}

} // namespace

void CString::AssignUniChar(const char16_t* units, std::size_t count) {
    const auto bytes = ToMacRoman(units, count);
    SetBytes(bytes.data(), bytes.size());
}

void CString::AppendUniChar(const char16_t* units, std::size_t count) {
    const auto bytes = ToMacRoman(units, count);
    AppendBytes(bytes.data(), bytes.size());
}

CString& CString::operator=(const char* text) {
    Assign(text);
    return *this;
}

CString& CString::operator=(const CString& other) {
    if (this != &other) {
        m_bytes = other.m_bytes;
        m_units.clear();
    }
    return *this;
}

CString& CString::operator=(CString&& other) noexcept {
    if (this != &other) {
        m_bytes.swap(other.m_bytes);
        other.m_bytes.assign(1, '\0');
        m_units.clear();
    }
    return *this;
}

CString& CString::operator+=(const char* text) {
    if (text != nullptr)
        AppendBytes(text, std::strlen(text));
    return *this;
}

CString& CString::operator+=(const CString& other) {
    AppendBytes(other.m_bytes.data(), other.GetLength());
    return *this;
}

CString::operator char*() {
    m_units.clear();
    return m_bytes.data();
}

char* CString::GetBuffer(std::size_t) {
    m_units.clear();
    return m_bytes.data();
}

const char16_t* CString::GetUniCharPtr() const {
    if (m_units.empty()) {
        m_units.reserve(m_bytes.size());
        for (std::size_t i = 0; i < GetLength(); ++i)
            m_units.push_back(
                static_cast<char16_t>(MacRomanToUnicode(static_cast<std::uint8_t>(m_bytes[i]))));
        m_units.push_back(u'\0');
    }
    return m_units.data();
}

char CString::GetAt(std::size_t i) const {
    return i < GetLength() ? m_bytes[i] : '\0';
}

void CString::Empty() {
    Truncate(0);
}

int CString::Compare(const char* text) const {
    return Sign(std::strcmp(m_bytes.data(), text ? text : ""));
}

int CString::CompareNoCase(const char* text) const {
    const auto* a = reinterpret_cast<const unsigned char*>(m_bytes.data());
    const auto* b = reinterpret_cast<const unsigned char*>(text ? text : "");
    for (;; ++a, ++b) {
        const unsigned char ca = AsciiLower(*a);
        const unsigned char cb = AsciiLower(*b);
        if (ca != cb || ca == 0)
            return Sign(ca - cb);
    }
}

void CString::TrimLeft(const char*) {
    const std::size_t length = GetLength();
    std::size_t n = 0;
    while (n < length && IsTrimmed(m_bytes[n]))
        ++n;
    Remove(0, n);
}

void CString::TrimRight(const char*) {
    std::size_t length = GetLength();
    while (length > 0 && IsTrimmed(m_bytes[length - 1]))
        --length;
    Truncate(length);
}

void CString::Remove(std::size_t position, std::size_t count) {
    const std::size_t length = GetLength();
    m_units.clear();
    if (position >= length || count == 0)
        return;
    count = std::min(count, length - position);
    const auto at = m_bytes.begin() + static_cast<std::ptrdiff_t>(position);
    m_bytes.erase(at, at + static_cast<std::ptrdiff_t>(count));
}

void CString::ReleaseBuffer(long n) {
    m_units.clear();
    if (n >= 0)
        Truncate(static_cast<std::size_t>(n));
}

char* CString::GetBufferSetLength(std::size_t n) {
    Truncate(n);
    return m_bytes.data();
}

} // namespace kv
