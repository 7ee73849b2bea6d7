#pragma once
// The grid logic of an unlock pattern on three by three dots numbered 1 to 9
// row by row from the top left. Neighbours (across, down, diagonal) are joined
// by a bar tagged smaller * 10 + larger; over each bar lie two arrows, tagged
// bar + 100 (smaller to larger) and -(bar + 100) (the other way).
#include <QString>

#include <vector>

namespace kv {

class PatternTracker {
public:
    static int barTag(int a, int b);
    static bool isBarTag(int tag);
    static bool areNeighbours(int a, int b) { return a != b && isBarTag(barTag(a, b)); }
    static int arrowTag(int from, int to);
    static const std::vector<int>& allBarTags();

    // Mouse down: a new pattern starts; the point pressed is not taken.
    void begin();
    // One drag step over `dot` (0: no dot under the pointer). The first dot may
    // be any; a later one joins only when new and a neighbour of the last.
    // Returns whether it joined.
    bool dragOver(int dot);
    // Mouse up: the pattern string (empty when no dot was taken).
    QString release() const;
    // Forgets the pattern (the drawn text is a password).
    void clear();

    const std::vector<int>& dots() const { return mDots; }
    const std::vector<int>& bars() const { return mBars; }
    const std::vector<int>& arrows() const { return mArrows; }

private:
    std::vector<int> mDots;   // accepted dots in order
    std::vector<int> mBars;   // bars shown, without repeats
    std::vector<int> mArrows; // arrows shown, without repeats
};

} // namespace kv
