#include "service/MVIndexSet.h"

#include <algorithm>
#include <stdexcept>

namespace kv {

void MVIndexSet::addIndexes(const MVIndexSet& other) {
    // Copy first: other may be this list.
    const std::vector<std::uint32_t> copy = other.mIndeces;
    mIndeces.insert(mIndeces.end(), copy.begin(), copy.end());
}

void MVIndexSet::insertIndex(std::uint32_t index, int position) {
    if (position < 0 || position > count())
        throw std::out_of_range("MVIndexSet::insertIndex: position out of range");
    mIndeces.insert(mIndeces.begin() + position, index);
}

void MVIndexSet::removeIndexAtIndex(int position) {
    if (position < 0 || position >= count())
        throw std::out_of_range("MVIndexSet::removeIndexAtIndex: position out of range");
    mIndeces.erase(mIndeces.begin() + position);
}

std::uint32_t MVIndexSet::indexAtIndex(int position) const {
    if (position < 0 || position >= count())
        throw std::out_of_range("MVIndexSet::indexAtIndex: position out of range");
    return mIndeces[static_cast<std::size_t>(position)];
}

std::uint32_t MVIndexSet::firstIndex() const {
    return mIndeces.empty() ? kNotFound : mIndeces.front();
}

std::uint32_t MVIndexSet::lastIndex() const {
    return mIndeces.empty() ? kNotFound : mIndeces.back();
}

MVIndexSet MVIndexSet::ascendingIndeces() const {
    std::vector<std::uint32_t> sorted = mIndeces;
    std::sort(sorted.begin(), sorted.end());
    return MVIndexSet(std::move(sorted));
}

} // namespace kv
