/*
 * Ties each list column number to one bit of a 16-bit set and turns such a set back into column
 * numbers. The table in columns() is the single source: shows() looks a bit up there, and
 * visibleColumns() asks shows() number by number.
 */
#include "app/views/ListColumns.h"

#include <QFontMetrics>

#include <algorithm>

namespace kv::ListColumns {

// The bits do not follow the numbers: columns 1 and 2 use 1024 and 2048, above the 1 to 512 of
// columns 3 to 12, so a bit has to be looked up and not computed by shifting.
const std::array<Column, 14>& columns() {
    static const std::array<Column, 14> kColumns{{{1, 1024},
                                                  {2, 2048},
                                                  {3, 1},
                                                  {4, 2},
                                                  {5, 4},
                                                  {6, 8},
                                                  {7, 16},
                                                  {8, 32},
                                                  {9, 64},
                                                  {10, 128},
                                                  {11, 256},
                                                  {12, 512},
                                                  {13, 4096},
                                                  {14, 8192}}};
    return kColumns;
}

bool shows(quint16 set, int identifier) {
    if (identifier == 0)
        return true;
    for (const Column& c : columns())
        if (c.identifier == identifier)
            return (set & c.bit) != 0;
    // A number without a table row counts as hidden.
    return false;
}

QList<int> visibleColumns(quint16 set) {
    QList<int> visible;
    // The bound is the highest number in columns() and must grow with it. The set 9223 (8192 +
    // 1024 + 4 + 2 + 1) yields 0, 1, 3, 4, 5, 14.
    for (int identifier = 0; identifier <= 14; ++identifier)
        if (shows(set, identifier))
            visible.append(identifier);
    return visible;
}

int rowHeightForFont(const QFont& font) {
    constexpr int kMinimumRowHeight = 20;
    return std::max(kMinimumRowHeight, QFontMetrics(font).size(Qt::TextSingleLine, QStringLiteral("Font")).height());
}

} // namespace kv::ListColumns
