#pragma once
// The printed list: the list view's columns (without the icon and the
// attachment column) laid out as a table without titles or rules. A column
// takes the width its widest text needs up to its width on screen; longer
// texts wrap by character (notes at 200 units, the date at 130, others at
// the screen width); a column with no text has width 0 and no gap.
#include "panels/mail/PrintPages.h"

#include <QFont>
#include <QList>
#include <QSize>
#include <QStringList>

#include <functional>

namespace kv {

class MVListPrintView {
public:
    struct Column {
        int identifier = 0; // the list's column number: 1 type, 2 category, 3-12 Field 1-10, 13 notes
        int screenWidth = 0;
    };
    static constexpr int kNotesColumn = 13;
    static constexpr int kDateColumn = 12;
    static constexpr int kNotesWrap = 200;
    static constexpr int kDateWrap = 130;

    // Lays the cells out: cell(column index, row) gives a cell's text.
    void setStrings(const QList<Column>& columns, int rows, const std::function<QString(int, int)>& cell,
                    const QFont& font);
    void setPaperSize(const QSize& size) { mPaperSize = size; }

    const QList<QStringList>& strings() const { return mStringArray; }
    const QList<int>& rowHeights() const { return mRowHeights; }
    const QList<int>& columnWidths() const { return mColumnWidths; }
    QSize size() const { return mSize; }
    // The x of each column's text.
    QList<int> columnOrigins() const;

    // Draws the rows that reach into [top, bottom) (all by default).
    void draw(QPainter& painter, qreal top = 0, qreal bottom = 1e9) const;
    // The whole table as paged content, pages ending at row bounds.
    PagedContent content() const;

private:
    QList<QStringList> mStringArray;
    QList<int> mRowHeights;
    QList<int> mColumnWidths;
    QSize mPaperSize;
    QSize mSize;
    QFont mFont;
};

} // namespace kv
