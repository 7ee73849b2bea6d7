/*
 * Draws a fixed grid of icons and keeps one of them selected. A reload takes the whole list from
 * the source callback, while a newly made icon is fetched by number through the lookup callback
 * and appended. A cell's place follows from its list index alone, row by row, so drawing, clicking
 * and scrolling must all use the same arithmetic. Clicks and selection by number both end in
 * select(), which repaints, emits the row and column and scrolls the cell into view.
 */
#include "panels/records/MVImageMatrix.h"

#include "panels/records/RecordEditorRules.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>

namespace kv {

MVImageMatrix::MVImageMatrix(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
}

void MVImageMatrix::setIconSource(IconSource source, IconLookup lookup) {
    mSource = std::move(source);
    mLookup = std::move(lookup);
}

// The grid gets its new size before the first cell is selected, so select() scrolls within the new
// layout. An empty list leaves the selection at -1 and emits nothing.
void MVImageMatrix::renewIconMatrix() {
    mImages = mSource ? mSource() : QList<Icon>();
    displayMatrix();
    mSelected = -1;
    if (!mImages.isEmpty())
        select(0);
}

int MVImageMatrix::rows() const {
    // Rounds up: 63 icons give 70 / 8 = 8 rows, 65 give 72 / 8 = 9, and an empty list gives 0.
    return int((mImages.size() + kColumns - 1) / kColumns);
}

QSize MVImageMatrix::sizeHint() const {
    return {kColumns * kCellSide, rows() * kCellSide};
}

void MVImageMatrix::displayMatrix() {
    setFixedSize(sizeHint());
    update();
}

int MVImageMatrix::positionOfIcon(int number) const {
    // A number below 256 can only sit at number - 1: icon 24 is looked for at position 23, and
    // another number found there means absent. Higher numbers are searched from position 63 on.
    if (number < editor::kStandardIconsEnd) {
        const int position = number - 1;
        return position >= 0 && position < mImages.size() && mImages.at(position).number == number ? position
                                                                                                      : -1;
    }
    for (int i = editor::kStandardIconCount; i < mImages.size(); ++i)
        if (mImages.at(i).number == number)
            return i;
    return -1;
}

void MVImageMatrix::setSelectedImage(int number) {
    const int position = positionOfIcon(number);
    // An absent icon or one without an image clears the selection, and no signal is emitted for
    // that.
    if (position < 0 || mImages.at(position).image.isNull()) {
        mSelected = -1;
        update();
        return;
    }
    select(position);
}

void MVImageMatrix::select(int position) {
    mSelected = position;
    update();
    emit iconSelectedAtRowAndColumn(position / kColumns, position % kColumns);
    // Keep the selected row in view.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(w)) {
            // Position 19 is column 3, row 2, so the point is (112, 80), the centre of its cell.
            area->ensureVisible(position % kColumns * kCellSide + kCellSide / 2,
                                position / kColumns * kCellSide + kCellSide / 2, kCellSide, kCellSide);
            break;
        }
}

int MVImageMatrix::selectedIcon() const {
    return mSelected >= 0 && mSelected < mImages.size() ? mImages.at(mSelected).number : -1;
}

QImage MVImageMatrix::selectedImage() const {
    return mSelected >= 0 && mSelected < mImages.size() ? mImages.at(mSelected).image : QImage();
}

void MVImageMatrix::ExternalIconCreated(int number) {
    const QImage image = mLookup ? mLookup(number) : QImage();
    if (!image.isNull() && positionOfIcon(number) < 0)
        mImages.append(Icon{number, image});
    displayMatrix();
    setSelectedImage(number);
}

void MVImageMatrix::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (int i = 0; i < mImages.size(); ++i) {
        const QRect cell(i % kColumns * kCellSide, i / kColumns * kCellSide, kCellSide, kCellSide);
        if (i == mSelected) {
            painter.setPen(QColor(0x80, 0x80, 0x80));
            painter.setBrush(QColor(0xe4, 0xe4, 0xe4));
            painter.drawRoundedRect(cell.adjusted(1, 1, -2, -2), 3, 3);
        }
        const QImage& image = mImages.at(i).image;
        if (image.isNull())
            continue;
        const QSize fitted = image.size().scaled(QSize(kCellSide - 6, kCellSide - 6), Qt::KeepAspectRatio);
        // A 64 x 32 image is fitted to 26 x 13. In the first cell, whose centre is (15, 15), it
        // lands at (3, 10).
        const QRect target(cell.center().x() - fitted.width() / 2 + 1, cell.center().y() - fitted.height() / 2 + 1,
                           fitted.width(), fitted.height());
        painter.drawImage(target, image);
    }
}

void MVImageMatrix::mousePressEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    // Without the x test a click right of the last column would be counted as a cell of the next
    // row.
    if (p.x() < 0 || p.y() < 0 || p.x() >= kColumns * kCellSide)
        return;
    const int position = p.y() / kCellSide * kColumns + p.x() / kCellSide;
    if (position >= mImages.size() || mImages.at(position).image.isNull())
        return;
    select(position);
}

} // namespace kv
