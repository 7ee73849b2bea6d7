#pragma once
// A growable text of Mac OS Roman bytes, always NUL-terminated. Every Mac OS
// Roman character is one UTF-16 unit, so lengths and positions count bytes
// and units alike. The bytes are wiped when the string lets go of them.
#include "core/WipingAllocator.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

class CString {
public:
    CString();
    // NUL-terminated Mac OS Roman text; a null pointer gives the empty text.
    CString(const char* text);
    explicit CString(std::string_view bytes);
    CString(const CString& other);
    CString(CString&& other) noexcept;
    ~CString();

    // Replaces the text by the NUL-terminated text.
    void Assign(const char* text);
    // Replaces the text by the first n bytes of the text (fewer when a NUL
    // comes first).
    void Assign(const char* text, std::size_t n);
    void Assign(std::string_view bytes);
    // Replaces the text by / appends the given UTF-16 units, converted to
    // Mac OS Roman; a character the set lacks becomes "?".
    void AssignUniChar(const char16_t* units, std::size_t count);
    void AppendUniChar(const char16_t* units, std::size_t count);

    CString& operator=(const char* text);
    CString& operator=(const CString& other);
    CString& operator=(CString&& other) noexcept;
    CString& operator+=(const char* text);
    CString& operator+=(const CString& other);

    // The text as NUL-terminated bytes, valid until the next change.
    operator const char*() const { return m_bytes.data(); }
    operator char*();
    // The length argument is not used (kept for callers written that way).
    char* GetBuffer(std::size_t unusedLength = 0);
    std::string_view View() const { return {m_bytes.data(), GetLength()}; }

    // The text as NUL-terminated UTF-16 units, valid until the next change.
    const char16_t* GetUniCharPtr() const;

    std::size_t GetLength() const { return m_bytes.size() - 1; }
    // Byte i of the text; 0 at or past the end.
    char GetAt(std::size_t i) const;
    bool IsEmpty() const { return GetLength() == 0; }
    void Empty();

    // strcmp / strcasecmp (ASCII letters only) of the text with `text`;
    // -1, 0 or 1. A null `text` compares as the empty text.
    int Compare(const char* text) const;
    int CompareNoCase(const char* text) const;

    // Remove leading / trailing CR, LF, TAB and space; the argument is not
    // used.
    void TrimLeft(const char* unused = nullptr);
    void TrimRight(const char* unused = nullptr);

    // Removes up to `count` units from `position`; nothing past the end.
    void Remove(std::size_t position, std::size_t count);
    // Negative: nothing; otherwise cuts the text at position n (a position at
    // or past the end leaves it as it is).
    void ReleaseBuffer(long n = -1);
    // Cuts the text at position n and returns it.
    char* GetBufferSetLength(std::size_t n);

private:
    void Truncate(std::size_t n);
    bool PointsInside(const char* p) const;
    void AppendBytes(const char* bytes, std::size_t n);
    void SetBytes(const char* bytes, std::size_t n);

    // Text bytes followed by one NUL.
    std::vector<char, WipingAllocator<char>> m_bytes;
    // Filled by GetUniCharPtr, dropped on every change.
    mutable std::vector<char16_t, WipingAllocator<char16_t>> m_units;
};

} // namespace kv
