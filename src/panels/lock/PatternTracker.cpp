/*
 * Turns a drag across the dots into a string of digits, and keeps the bars and arrows that show
 * its path. begin() empties the lists, dragOver() extends them dot by dot, and release() reads the
 * digits without clearing anything, so the pattern stays until clear() or the next begin().
 */
#include "panels/lock/PatternTracker.h"

#include "core/SecureRandom.h"

#include <algorithm>

namespace kv {

namespace {
bool contains(const std::vector<int>& list, int value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}
void wipe(std::vector<int>& list) {
    if (!list.empty())
        SecureZero(list.data(), list.size() * sizeof(int));
    list.clear();
}
} // namespace

const std::vector<int>& PatternTracker::allBarTags() {
    static const std::vector<int> tags = {12, 23, 45, 56, 78, 89, 14, 25, 36, 47,
                                          58, 69, 15, 26, 48, 59, 24, 35, 57, 68};
    return tags;
}

int PatternTracker::barTag(int a, int b) {
    // The order of the dots does not matter: 5 and 2 give 25, as do 2 and 5.
    return std::min(a, b) * 10 + std::max(a, b);
}

bool PatternTracker::isBarTag(int tag) {
    return contains(allBarTags(), tag);
}

int PatternTracker::arrowTag(int from, int to) {
    const int bar = barTag(from, to);
    // Dragging from 2 to 5 gives 125, from 5 to 2 gives -125.
    return from > to ? -(bar + 100) : bar + 100;
}

void PatternTracker::begin() {
    clear();
}

bool PatternTracker::dragOver(int dot) {
    if (dot < 1 || dot > 9 || contains(mDots, dot))
        return false;
    if (!mDots.empty()) {
        const int last = mDots.back();
        // From 1 a jump to 3 is refused, as 13 is no bar tag.
        if (!areNeighbours(last, dot))
            return false;
        const int bar = barTag(last, dot);
        if (!contains(mBars, bar))
            mBars.push_back(bar);
        const int arrow = arrowTag(last, dot);
        if (!contains(mArrows, arrow))
            mArrows.push_back(arrow);
    }
    mDots.push_back(dot);
    return true;
}

QString PatternTracker::release() const {
    QString text;
    for (int dot : mDots)
        text.append(QChar(u'0' + dot));
    return text;
}

void PatternTracker::clear() {
    wipe(mDots);
    wipe(mBars);
    wipe(mArrows);
}

} // namespace kv
