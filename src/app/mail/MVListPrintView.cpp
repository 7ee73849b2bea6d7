/*
 * Measures a grid of cell texts, fixes integer column widths and row heights from them, and paints
 * vertical slices of the result for the printer. setStrings does all the measuring and stores
 * texts, sizes and total; columnOrigins, draw and content only read what it left. The paper size
 * enters the total inside setStrings, so it has to be set before that call to count.
 */
#include "app/mail/MVListPrintView.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace kv {

namespace {

// Measuring and drawing share these flags, so text breaks by the same rule in both; different
// flags could make a text outgrow the row height measured for it.
constexpr int kTextFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWrapAnywhere;
// Wrapped text is measured without a height limit: long notes print whole.
constexpr qreal kUnbounded = 1e7;

} // namespace

void MVListPrintView::setStrings(const QList<Column>& columns, int rows,
                                 const std::function<QString(int, int)>& cell, const QFont& font) {
    mFont = font;
    mStringArray.clear();
    mColumnWidths.clear();
    mRowHeights = QList<int>(std::max(rows, 0), 0);
    const QFontMetricsF metrics(font);
    const int lineHeight = static_cast<int>(metrics.boundingRect(QStringLiteral("Font")).height());
    for (int c = 0; c < columns.size(); ++c) {
        const Column& column = columns.at(c);
        int width = 0;
        QStringList texts;
        for (int r = 0; r < rows; ++r) {
            const QString text = cell(c, r);
            texts.append(text);
            // Starts from the tallest cell seen so far in this row, so a later column can raise
            // the height but never lower it.
            int h = mRowHeights.at(r);
            if (!text.isEmpty()) {
                const qreal singleLine = metrics.size(0, text).width();
                int candidate = 0;
                // Only text wider than the column on screen wraps. A 500 unit note in a 400 unit
                // column wraps at 200 and asks for width 200; a 300 unit note there stays on one
                // line and asks for 305, and the column takes the larger.
                if (singleLine > column.screenWidth) {
                    const int wrap = column.identifier == kNotesColumn ? kNotesWrap
                                     : column.identifier == kDateColumn ? kDateWrap
                                                                        : std::max(column.screenWidth, 1);
                    h = static_cast<int>(metrics.boundingRect(QRectF(0, 0, wrap, kUnbounded), kTextFlags, text).height());
                    candidate = wrap;
                } else {
                    candidate = static_cast<int>(singleLine + 5);
                }
                width = std::max(width, candidate);
            }
            // Still 0 only in the first column or so: a row without text gets one line's height
            // and keeps its place.
            if (h == 0)
                h = lineHeight;
            if (h > mRowHeights.at(r))
                mRowHeights[r] = h;
        }
        mColumnWidths.append(width);
        mStringArray.append(texts);
    }
    int totalHeight = 0;
    for (int h : mRowHeights)
        totalHeight += h;
    int totalWidth = 0;
    for (int w : mColumnWidths)
        totalWidth += w + (w != 0 ? 6 : 0);
    mSize = QSize(std::max(totalWidth, mPaperSize.width()), std::max(totalHeight, mPaperSize.height()));
}

QList<int> MVListPrintView::columnOrigins() const {
    QList<int> origins;
    int x = 3;
    for (int w : mColumnWidths) {
        origins.append(x);
        // The gap rule must match the sum in setStrings. Widths 50, 0 and 80 give origins 3, 59
        // and 59.
        x += w + (w != 0 ? 6 : 0);
    }
    return origins;
}

void MVListPrintView::draw(QPainter& painter, qreal top, qreal bottom) const {
    painter.setFont(mFont);
    painter.setPen(Qt::black);
    const QList<int> origins = columnOrigins();
    for (int c = 0; c < mStringArray.size(); ++c) {
        if (mColumnWidths.at(c) == 0)
            continue;
        int y = 0;
        for (int r = 0; r < mRowHeights.size(); ++r) {
            const QString& text = mStringArray.at(c).at(r);
            // Both comparisons are strict, so a row that ends exactly at the top or starts at the
            // bottom belongs to the neighbouring slice alone.
            if (!text.isEmpty() && y < bottom && y + mRowHeights.at(r) > top)
                painter.drawText(QRectF(origins.at(c), y, mColumnWidths.at(c), mRowHeights.at(r)), kTextFlags, text);
            y += mRowHeights.at(r);
        }
    }
}

PagedContent MVListPrintView::content() const {
    PagedContent content;
    content.size = mSize;
    qreal y = 0;
    // Heights 20, 35 and 20 give breaks at 20, 55 and 75, the last being the table's end.
    for (int h : mRowHeights) {
        y += h;
        content.breaks.append(y);
    }
    // The closure reads this view when a page is painted, so the view must outlive the content and
    // keep its layout until printing ends.
    content.draw = [this](QPainter& painter, qreal top, qreal bottom) { draw(painter, top, bottom); };
    return content;
}

} // namespace kv
