#pragma once
// An indexed list of 8-bit texts kept as one string table. A pointer from
// GetAt stays valid until the next Add or SetAt. The table is wiped when it
// is let go of (it may hold field values such as passwords).
#include "core/WipingAllocator.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kv {

class CStringArray {
public:
    CStringArray();
    CStringArray(const CStringArray&) = default;
    CStringArray(CStringArray&&) noexcept = default;
    CStringArray& operator=(const CStringArray&) = default;
    CStringArray& operator=(CStringArray&&) noexcept = default;

    // The count.
    virtual std::size_t GetSize() const;
    // For i < count, the i-th string (NUL-terminated); otherwise null.
    virtual const char* GetAt(std::size_t i) const;
    // Appends the text (null counts as empty). False, nothing changed, when
    // the table would pass 65,535 bytes.
    virtual bool Add(const char* text);
    // For i < count, replaces the i-th string (null counts as empty); false,
    // nothing changed, for any other index or when the table would pass
    // 65,535 bytes.
    virtual bool SetAt(std::size_t i, const char* text);

    virtual ~CStringArray();

    // The strings as one string table.
    std::span<const std::uint8_t> Table() const { return {m_strings.data(), m_strings.size()}; }

private:
    std::vector<std::uint8_t, WipingAllocator<std::uint8_t>> m_strings;
    // Offset of each string in m_strings.
    std::vector<std::size_t> m_offsets;
};

} // namespace kv
