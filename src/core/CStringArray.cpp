#include "core/CStringArray.h"

#include "core/StringTable.h"

#include <cstring>
#include <string_view>

namespace kv {

namespace {

std::string_view TextOf(const char* text) {
    return text != nullptr ? std::string_view{text} : std::string_view{};
}

} // namespace

CStringArray::CStringArray() = default;

CStringArray::~CStringArray() = default;

std::size_t CStringArray::GetSize() const {
    return m_offsets.size();
}

const char* CStringArray::GetAt(std::size_t i) const {
    if (i >= m_offsets.size())
        return nullptr;
    return reinterpret_cast<const char*>(m_strings.data() + m_offsets[i]);
}

bool CStringArray::Add(const char* text) {
    const std::size_t offset = m_strings.size();
    m_offsets.reserve(m_offsets.size() + 1);
    if (!STAppendString(m_strings, TextOf(text)))
        return false;
    m_offsets.push_back(offset);
    return true;
}

bool CStringArray::SetAt(std::size_t i, const char* text) {
    if (i >= m_offsets.size())
        return false;
    const std::size_t start = m_offsets[i];
    const std::size_t oldLength = std::strlen(reinterpret_cast<const char*>(m_strings.data() + start));
    const std::string_view newText = TextOf(text);
    // The string is replaced at its known offset, so this is one string of
    // the table that starts there.
    if (!STReplaceString(m_strings, start, 0, newText))
        return false;
    for (std::size_t k = i + 1; k < m_offsets.size(); ++k)
        m_offsets[k] = m_offsets[k] - oldLength + newText.size();
    return true;
}

} // namespace kv
