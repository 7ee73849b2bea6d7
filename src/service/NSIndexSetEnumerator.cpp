#include "service/NSIndexSetEnumerator.h"

#include <algorithm>

namespace kv {

NSIndexSetEnumerator NSIndexSetEnumerator::enumeratorWithIndexSet(const std::set<std::uint32_t>& indexSet) {
    if (indexSet.empty())
        return NSIndexSetEnumerator(indexSet, Range{});
    // From the first index, long enough to reach past the last.
    const std::uint64_t first = *indexSet.begin();
    const std::uint64_t last = *indexSet.rbegin();
    return NSIndexSetEnumerator(indexSet, Range{first, last + 1});
}

NSIndexSetEnumerator NSIndexSetEnumerator::enumeratorWithIndexSet(const std::set<std::uint32_t>& indexSet,
                                                                  Range range) {
    return NSIndexSetEnumerator(indexSet, range);
}

NSIndexSetEnumerator::NSIndexSetEnumerator(const std::set<std::uint32_t>& indexSet, Range range) {
    const std::uint64_t end = range.location + range.length;
    for (auto it = indexSet.lower_bound(
             static_cast<std::uint32_t>(std::min<std::uint64_t>(range.location, 0xFFFFFFFF)));
         it != indexSet.end() && *it < end; ++it) {
        if (*it >= range.location)
            m_puIndexes.push_back(*it);
    }
    // The count is what was taken, so no position reads past the snapshot.
    m_uIndexCount = static_cast<std::uint32_t>(m_puIndexes.size());
}

std::uint32_t NSIndexSetEnumerator::indexAtIndex(std::uint32_t position) const {
    return position < m_uIndexCount ? m_puIndexes[position] : kNotFound;
}

bool NSIndexSetEnumerator::nextIndex(std::uint32_t& index) {
    const std::uint32_t next = m_uCurrentPosition + 1; // wraps from "before the first" to 0
    if (next >= m_uIndexCount) {
        m_uCurrentPosition = m_uIndexCount; // stays past the end
        return false;
    }
    m_uCurrentPosition = next;
    index = m_puIndexes[next];
    return true;
}

} // namespace kv
