#pragma once
// An ordered list of item list indexes, repeats allowed, in the order they were added.
// Searches hand these to the windows; exports and commands take them back.
#include <algorithm>
#include <cstdint>
#include <vector>

namespace kv {

class MVIndexSet {
public:
    // The answer for "no such index": never a value that could look like item 0.
    static constexpr std::uint32_t kNotFound = 0x7FFFFFFF;

    MVIndexSet() = default;
    explicit MVIndexSet(std::vector<std::uint32_t> indexes) : mIndeces(std::move(indexes)) {}

    void addIndex(std::uint32_t index) { mIndeces.push_back(index); }
    void addIndexes(const MVIndexSet& other);
    // Position 0..count(); throws std::out_of_range beyond.
    void insertIndex(std::uint32_t index, int position);
    // Throws std::out_of_range for a position outside the list.
    void removeIndexAtIndex(int position);
    // Throws std::out_of_range for a position outside the list.
    std::uint32_t indexAtIndex(int position) const;
    int count() const { return static_cast<int>(mIndeces.size()); }
    bool empty() const { return mIndeces.empty(); }
    // kNotFound for an empty list.
    std::uint32_t firstIndex() const;
    std::uint32_t lastIndex() const;
    const std::vector<std::uint32_t>& indeces() const { return mIndeces; }
    void removeAllIndexes() { mIndeces.clear(); }
    // By numeric value; a negative index is never held.
    bool containsIndex(std::int32_t index) const {
        return index >= 0 && std::find(mIndeces.begin(), mIndeces.end(), static_cast<std::uint32_t>(index)) !=
                                 mIndeces.end();
    }
    // A new list with the same entries sorted ascending (repeats kept).
    MVIndexSet ascendingIndeces() const;

    friend bool operator==(const MVIndexSet&, const MVIndexSet&) = default;

private:
    std::vector<std::uint32_t> mIndeces;
};

} // namespace kv
