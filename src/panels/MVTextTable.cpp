#include "panels/MVTextTable.h"

#include "platform/Localization.h"

#include <QDesktopServices>
#include <QFontMetrics>
#include <QImage>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QTextOption>
#include <QUrl>
#include <QtMath>

#include <algorithm>
#include <climits>

namespace kv {

namespace {

constexpr int kMinRow = 20;
constexpr int kLabelX = 30;
// The label column's least share of the table's width.
constexpr double kLabelShareLeast = 0.3;
// Side by side, the label column and the values share the width less 30
// before the labels, 5 between and 25 after the values; stacked, a label and
// its value take the width less 30 and 25.
constexpr int kSideBySideInset = 60;
constexpr int kStackedInset = 55;
// Words up to this many average characters are kept whole in the values; a
// longer token (an address, a long number) wraps anywhere, as it must.
constexpr int kOrdinaryWordChars = 12;
// Single-line labels, or labels broken only between words.
constexpr int kLabelFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
constexpr int kCutLabelFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine;

QColor grey(double level) {
    return QColor::fromRgbF(static_cast<float>(level), static_cast<float>(level), static_cast<float>(level), 1.0f);
}

// Values and notes wrap between words, and inside a word only where it is
// wider than its line (an address); measured and drawn with the same option.
QTextOption wrapOption() {
    QTextOption option(Qt::AlignLeft | Qt::AlignTop);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
}

int measuredHeight(const QFont& font, const QString& text, int width) {
    if (text.isEmpty() || width <= 0)
        return 0;
    // The layout QPainter::drawText runs for the option, on an image of the
    // screen's resolution, as the font metrics are.
    QImage scratch(1, 1, QImage::Format_ARGB32);
    QPainter painter(&scratch);
    painter.setFont(font);
    return qCeil(painter.boundingRect(QRectF(0, 0, width, 1e7), text, wrapOption()).height());
}

void drawWrapped(QPainter& painter, const QRect& rect, const QString& text) {
    painter.drawText(QRectF(rect), text, wrapOption());
}

int measuredLabelHeight(const QFont& font, const QString& text, int width, int flags) {
    if (text.isEmpty() || width <= 0)
        return 0;
    QImage scratch(1, 1, QImage::Format_ARGB32);
    QPainter painter(&scratch);
    painter.setFont(font);
    return painter.boundingRect(QRect(0, 0, width, 1000000), flags, text).height();
}

QStringList wordsOf(const QString& text) {
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    return text.split(blanks, Qt::SkipEmptyParts);
}

} // namespace

// The " Copy" box drawn over the text under the pointer: the text, a thin line
// and a darker copy part at the right; pressed, the gradients turn round.
CopyBoxLayout copyBoxLayout(const QRect& rect, const QString& text, const QFont& font) {
    const QFontMetrics fm(font);
    CopyBoxLayout l;
    l.copy = localized(" Copy");
    const int tw = fm.horizontalAdvance(text);
    const int cw = fm.horizontalAdvance(l.copy);
    // The text's part holds the whole text: 3 before it, 4 after it, the copy part cw + 10.
    const int wrapWidth = rect.width() - cw - 18;
    if (tw <= wrapWidth || wrapWidth <= 0) {
        const int width = std::min(rect.width(), tw + cw + 18);
        l.box = QRect(rect.x(), rect.y(), width, std::min(rect.height(), fm.height() + 4));
        l.split = l.box.right() - cw - 10;
        l.textRect = QRect(l.box.x() + 3, l.box.y(), l.split - l.box.x() - 4, l.box.height());
        l.shownText = fm.elidedText(text, Qt::ElideRight, l.textRect.width());
        return l;
    }
    // Too long for one line: the text wraps inside the box, which grows to hold it.
    l.wrapped = true;
    l.flags = Qt::AlignLeft | Qt::AlignTop;
    const int textHeight = measuredHeight(font, text, wrapWidth);
    l.box = QRect(rect.x(), rect.y(), rect.width(), textHeight + 4);
    l.split = l.box.right() - cw - 10;
    l.textRect = QRect(l.box.x() + 3, l.box.y() + 2, wrapWidth, textHeight);
    l.shownText = text;
    return l;
}

void drawCopyHoverBox(QPainter& painter, const QRect& rect, const QString& text, const QFont& font, bool pressed) {
    const CopyBoxLayout l = copyBoxLayout(rect, text, font);
    const QRect& box = l.box;
    const QString& copy = l.copy;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::gray);
    painter.drawRoundedRect(box, 5, 5);
    QLinearGradient fill(box.topLeft(), box.bottomLeft());
    fill.setColorAt(pressed ? 1 : 0, grey(0.831));
    fill.setColorAt(pressed ? 0 : 1, grey(0.71));
    painter.setBrush(fill);
    painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), 5, 5);
    const int split = l.split;
    // The copy part: square on the left, rounded on the right.
    QPainterPath part;
    const QRectF copyRect(split + 1, box.y() + 1, box.right() - split - 1, box.height() - 2);
    part.addRoundedRect(copyRect, 5, 5);
    QPainterPath square;
    square.addRect(QRectF(copyRect.x(), copyRect.y(), 6, copyRect.height()));
    part = part.united(square);
    QLinearGradient dark(copyRect.topLeft(), copyRect.bottomLeft());
    dark.setColorAt(pressed ? 1 : 0, grey(0.478));
    dark.setColorAt(pressed ? 0 : 1, grey(0.62));
    painter.setBrush(dark);
    painter.drawPath(part);
    painter.setPen(QPen(Qt::black, 1));
    painter.drawLine(split, box.y() + 1, split, box.bottom() - 1);
    painter.setFont(font);
    painter.setPen(Qt::black);
    if (l.wrapped)
        drawWrapped(painter, l.textRect, l.shownText);
    else
        painter.drawText(l.textRect, l.flags, l.shownText);
    painter.setPen(grey(0.929));
    painter.drawText(copyRect.toRect(), Qt::AlignCenter, copy);
    painter.restore();
}

MVTextTable::MVTextTable(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("mInfoView"));
    setMouseTracking(true);
    mFont = font();
    mOpenLink = [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); };
}

void MVTextTable::setTableFont(const QFont& font) {
    mFont = font;
    mMeasuredWidth = -1;
}

void MVTextTable::setScrollerVisible(bool visible) {
    mScrollerVisible = visible;
}

void MVTextTable::setRows(const DetailCardModel& model) {
    mModel = model;
    mHoverRow = mPressedRow = -1;
    mMeasuredWidth = -1;
    measure(width());
}

int MVTextTable::baseRowHeight() const {
    return std::max(kMinRow, QFontMetrics(mFont).height());
}

// The width a row's value is drawn at on screen; measured at the same width,
// so that a wrapped value is as tall as it is measured.
int MVTextTable::screenValueWidth(int row, int width) const {
    if (row == DetailCardModel::kNotesRow)
        return width - 60; // inside the panel's rounded edge
    const int icon = row == DetailCardModel::kAttachmentRow ? 20 : 0;
    if (mLabelLayout == LabelLayout::Stacked)
        return width - kStackedInset - icon;
    return width - mLabelWidth - kSideBySideInset - icon;
}

int MVTextTable::valueWordRoom(bool onScreen) const {
    const QFontMetrics fm(mFont);
    const int ordinary = kOrdinaryWordChars * fm.averageCharWidth();
    // Under the pointer a value is drawn after a blank and before " Copy".
    const int copyPart = fm.horizontalAdvance(localized(" Copy")) + 18;
    int room = 0;
    for (int row = 0; row <= DetailCardModel::kAttachmentRow; ++row) {
        const DetailRow& r = mModel.row(row);
        if (r.isEmpty())
            continue;
        const bool copyBox = onScreen && row < DetailCardModel::kAttachmentRow && !r.link;
        for (const QString& word : wordsOf(r.value)) {
            const int w = fm.horizontalAdvance(word);
            if (w > ordinary)
                continue;
            int need = copyBox ? fm.horizontalAdvance(QLatin1Char(' ') + word) + copyPart + 1 : w + 1;
            if (onScreen && row == DetailCardModel::kAttachmentRow)
                need += 20; // the icon's room
            room = std::max(room, need);
        }
    }
    return room;
}

void MVTextTable::layoutLabels(int width, bool onScreen) {
    const QFontMetrics fm(mFont);
    int whole = 0, word = 0;
    for (int row = 0; row <= DetailCardModel::kAttachmentRow; ++row) {
        if (mModel.row(row).isEmpty())
            continue;
        whole = std::max(whole, fm.horizontalAdvance(mModel.row(row).label) + 1);
        for (const QString& w : wordsOf(mModel.row(row).label))
            word = std::max(word, fm.horizontalAdvance(w) + 1);
    }
    // A large font must neither cut "Account Number:" to "Acco...ber:" nor
    // leave the values so narrow that "Financial" breaks inside the word: the
    // labels keep one line while the values have room for their words, else
    // they break between words, else they stand above their values.
    const int room = std::max(0, width - (onScreen ? kSideBySideInset : 5));
    const int need = valueWordRoom(onScreen);
    const int least = static_cast<int>(width * kLabelShareLeast);
    if (whole + need <= room) {
        mLabelLayout = LabelLayout::OneLine;
        mLabelWidth = std::max(whole, std::min(least, room - need));
    } else if (word + need <= room) {
        mLabelLayout = LabelLayout::Wrapped;
        mLabelWidth = room - need;
    } else {
        mLabelLayout = LabelLayout::Stacked;
        mLabelWidth = std::max(0, onScreen ? width - kStackedInset : width);
    }
    bool cut[DetailCardModel::kRowCount] = {};
    for (int row = 0; row < DetailCardModel::kRowCount; ++row) {
        const QString& label = mModel.row(row).label;
        for (const QString& w : wordsOf(label))
            cut[row] = cut[row] || fm.horizontalAdvance(w) > mLabelWidth;
        // Only a word wider than the whole card is cut.
        mShownLabels[row] = cut[row] ? fm.elidedText(label, Qt::ElideRight, mLabelWidth) : label;
    }
    // Cut labels that would read the same keep their ends as well.
    for (int row = 0; row < DetailCardModel::kRowCount; ++row) {
        if (!cut[row])
            continue;
        for (int other = 0; other < DetailCardModel::kRowCount; ++other) {
            if (other != row && mShownLabels[other] == mShownLabels[row] &&
                mModel.row(other).label != mModel.row(row).label) {
                for (int r : {row, other})
                    mShownLabels[r] = fm.elidedText(mModel.row(r).label, Qt::ElideMiddle, mLabelWidth);
            }
        }
    }
    for (int row = 0; row < DetailCardModel::kRowCount; ++row)
        mLabelHeights[row] =
            measuredLabelHeight(mFont, mShownLabels[row], mLabelWidth, cut[row] ? kCutLabelFlags : kLabelFlags);
}

void MVTextTable::measureRow(int row, int width, bool onScreen) {
    const bool stacked = mLabelLayout == LabelLayout::Stacked && row <= DetailCardModel::kAttachmentRow;
    int available = 0;
    if (onScreen)
        available = screenValueWidth(row, width);
    else if (row == DetailCardModel::kNotesRow || stacked)
        available = width;
    else
        available = width - mLabelWidth;
    const QString& value = mModel.row(row).value;
    int h = measuredHeight(mFont, value, available);
    // A value under the pointer is drawn in the copy box, which wraps it
    // narrower: the row holds the box too.
    const bool hoverable = row < DetailCardModel::kAttachmentRow && !mModel.row(row).link;
    if (onScreen && hoverable && !value.isEmpty()) {
        const CopyBoxLayout box = copyBoxLayout(QRect(0, 0, available, INT_MAX / 2), QLatin1Char(' ') + value, mFont);
        if (box.wrapped)
            h = std::max(h, box.box.height());
    }
    // The row holds its label too: beside the value, or above it.
    if (!value.isEmpty() && row <= DetailCardModel::kAttachmentRow)
        h = stacked ? mLabelHeights[row] + h : std::max(h, mLabelHeights[row]);
    // Heights only grow until the rows are filled again.
    if (!value.isEmpty() && h > mRowHeights[row])
        mRowHeights[row] = std::max(kMinRow, h);
}

void MVTextTable::measure(int width) {
    if (width == mMeasuredWidth)
        return;
    mMeasuredWidth = width;
    layoutLabels(width, !mIsPrintingView);
    std::fill(std::begin(mRowHeights), std::end(mRowHeights), 0);
    for (int row = 0; row < DetailCardModel::kRowCount; ++row)
        measureRow(row, width, !mIsPrintingView);
}

double MVTextTable::heightOfDetailsCard() const {
    double sum = 0;
    for (int row = 0; row <= DetailCardModel::kAttachmentRow; ++row)
        sum += mRowHeights[row];
    if (!mModel.row(DetailCardModel::kAttachmentRow).isEmpty())
        sum += baseRowHeight();
    return sum;
}

int MVTextTable::totalHeight() const {
    double sum = 0;
    for (int h : mRowHeights)
        sum += h;
    if (mIsPrintingView) {
        if (mRowHeights[DetailCardModel::kNotesRow] != 0)
            sum += 2 * QFontMetrics(mFont).height();
    } else {
        int k = 0;
        if (mRowHeights[DetailCardModel::kAttachmentRow] > 0)
            k += 1;
        if (mRowHeights[DetailCardModel::kNotesRow] >= 1)
            k += 2;
        sum += k * baseRowHeight();
    }
    return static_cast<int>(sum);
}

MVTextTable::Columns MVTextTable::columns() {
    const int w = width();
    measure(w);
    return {w, static_cast<double>(mLabelWidth), static_cast<double>(w - mLabelWidth), mLabelWidth, baseRowHeight()};
}

void MVTextTable::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawScreen(painter);
}

void MVTextTable::drawScreen(QPainter& painter) {
    const Columns c = columns();
    const int w = c.width;
    const double kw = c.labelColumn;
    const int labelWidth = c.labelWidth;
    const int base = c.base;
    mAreas.clear();
    mAttachmentIcon = QRect();
    std::fill(std::begin(mLabelRects), std::end(mLabelRects), QRect());
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setFont(mFont);

    // Labels and values, row by row without gaps.
    int y = 0;
    const int vx = static_cast<int>(kw + 5 + (mScrollerVisible ? 0 : 20));
    for (int row = 0; row <= DetailCardModel::kAttachmentRow; ++row) {
        const DetailRow& r = mModel.row(row);
        if (r.isEmpty())
            continue;
        if (row == DetailCardModel::kAttachmentRow)
            y += base;
        const int h = mRowHeights[row];
        const bool stacked = mLabelLayout == LabelLayout::Stacked;
        const int labelHeight = mLabelHeights[row];
        painter.setPen(Qt::black);
        // Labels share the first line's top with their values, or stand above them.
        mLabelRects[row] = QRect(kLabelX, y, labelWidth, stacked ? labelHeight : std::max(labelHeight, base));
        painter.drawText(mLabelRects[row], mShownLabels[row] == r.label ? kLabelFlags : kCutLabelFlags,
                         mShownLabels[row]);
        const int valueWidth = screenValueWidth(row, w);
        const QRect valueRect = stacked ? QRect(kLabelX, y + labelHeight, valueWidth, h - labelHeight)
                                        : QRect(vx + 30, y, valueWidth, h);
        if (r.link) {
            QFont link = mFont;
            link.setUnderline(true);
            painter.setFont(link);
            painter.setPen(Qt::blue);
            drawWrapped(painter, valueRect, r.value);
            painter.setFont(mFont);
            mAreas.append({row, valueRect.adjusted(0, 3, 0, -3), true});
        } else {
            if (mHoverRow == row && row != DetailCardModel::kAttachmentRow)
                drawHoverBox(painter, valueRect.translated(-2, 0), QLatin1Char(' ') + r.value, mFont);
            else
                drawWrapped(painter, valueRect, r.value);
            mAreas.append({row, valueRect.adjusted(0, 5, 0, -5), false});
        }
        if (row == DetailCardModel::kAttachmentRow) {
            mAttachmentIcon = QRect(w - 40, valueRect.y() + (base - 20) / 2, 20, 20);
            // A paper clip: the attachment's menu opens from it.
            painter.save();
            painter.setPen(QPen(QColor(40, 40, 40), 1.6));
            painter.setBrush(Qt::NoBrush);
            const QRectF icon = QRectF(mAttachmentIcon).adjusted(5, 1, -5, -1);
            painter.drawRoundedRect(icon, 4, 4);
            painter.drawLine(QPointF(icon.center().x(), icon.top() + 4), QPointF(icon.center().x(), icon.bottom() - 5));
            painter.restore();
        }
        y += h;
    }

    // The notes, below the card body.
    const DetailRow& notes = mModel.row(DetailCardModel::kNotesRow);
    if (notes.isEmpty())
        return;
    const int ny = y + base;
    const QString notesLabel = localized("Notes") + QLatin1Char(':');
    painter.setPen(Qt::white);
    if (mHoverRow == DetailCardModel::kNotesRow)
        drawHoverBox(painter, QRect(30, ny, labelWidth, base), notesLabel, mFont);
    else
        painter.drawText(QRect(30, ny, w, base), Qt::AlignLeft | Qt::AlignVCenter, notesLabel);
    mAreas.append({DetailCardModel::kNotesRow, QRect(30, ny, labelWidth, base), false});
    painter.setPen(Qt::white);
    drawWrapped(painter,
                QRect(30, notesTextTop(), screenValueWidth(DetailCardModel::kNotesRow, w),
                      mRowHeights[DetailCardModel::kNotesRow]),
                notes.value);
}

int MVTextTable::notesTextTop() const {
    const int base = baseRowHeight();
    return static_cast<int>(heightOfDetailsCard()) + base + (base - 20) / 2 + base;
}

int MVTextTable::notesTextBottom() const {
    if (mModel.row(DetailCardModel::kNotesRow).isEmpty())
        return 0;
    return notesTextTop() + mRowHeights[DetailCardModel::kNotesRow];
}

void MVTextTable::drawHoverBox(QPainter& painter, const QRect& rect, const QString& text, const QFont& font) {
    drawCopyHoverBox(painter, rect, text, font, mPressedRow == mHoverRow);
}

void MVTextTable::drawForRecordPrint(QPainter& painter) {
    const Columns c = columns();
    const int w = c.width;
    const double kw = c.labelColumn;
    const double vw = c.valueColumn;
    const int labelWidth = c.labelWidth;
    const int base = c.base;
    painter.save();
    painter.setFont(mFont);
    painter.setPen(Qt::black);
    int y = 0;
    for (int row = 0; row < DetailCardModel::kAttachmentRow; ++row) {
        const DetailRow& r = mModel.row(row);
        const int h = mRowHeights[row];
        if (!r.isEmpty()) {
            const bool stacked = mLabelLayout == LabelLayout::Stacked;
            const int labelHeight = mLabelHeights[row];
            painter.drawText(QRect(0, y, labelWidth, stacked ? labelHeight : h),
                             mShownLabels[row] == r.label ? kLabelFlags : kCutLabelFlags, mShownLabels[row]);
            QFont f = mFont;
            f.setUnderline(r.link);
            painter.setFont(f);
            painter.setPen(r.link ? Qt::blue : Qt::black);
            drawWrapped(painter,
                        stacked ? QRect(0, y + labelHeight, w, h - labelHeight)
                                : QRect(static_cast<int>(kw + 5), y, static_cast<int>(vw), h),
                        r.value);
            painter.setFont(mFont);
            painter.setPen(Qt::black);
        }
        y += h;
    }
    const DetailRow& notes = mModel.row(DetailCardModel::kNotesRow);
    if (!notes.isEmpty()) {
        const int fh = QFontMetrics(mFont).height();
        // On the card's dark notes panel, as on screen.
        painter.setPen(Qt::white);
        painter.drawText(QRect(20, y + 2 * base, labelWidth, base), Qt::AlignLeft | Qt::AlignVCenter,
                         localized("Notes") + QLatin1Char(':'));
        drawWrapped(painter, QRect(20, y + 2 * base + fh, w, mRowHeights[DetailCardModel::kNotesRow]),
                    notes.value);
    }
    painter.restore();
}

int MVTextTable::printBottom() const {
    int y = 0;
    for (int row = 0; row < DetailCardModel::kAttachmentRow; ++row)
        y += mRowHeights[row];
    if (!mModel.row(DetailCardModel::kNotesRow).isEmpty())
        y += 2 * baseRowHeight() + QFontMetrics(mFont).height() + mRowHeights[DetailCardModel::kNotesRow];
    return y;
}

const MVTextTable::Area* MVTextTable::areaAt(const QPoint& point) const {
    for (const Area& a : mAreas)
        if (a.rect.contains(point))
            return &a;
    return nullptr;
}

int MVTextTable::rowAt(const QPoint& point) const {
    const Area* a = areaAt(point);
    return a ? a->row : -1;
}

QRect MVTextTable::rowArea(int row) const {
    for (const Area& a : mAreas)
        if (a.row == row)
            return a.rect;
    return QRect();
}

void MVTextTable::mouseMoveEvent(QMouseEvent* event) {
    const Area* a = areaAt(event->position().toPoint());
    const bool overIcon = mAttachmentIcon.contains(event->position().toPoint());
    setCursor(a && a->link ? Qt::PointingHandCursor : overIcon ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // The attachment row has no hover box: it has nothing to copy.
    const int hover = a && !a->link && a->row != DetailCardModel::kAttachmentRow ? a->row : -1;
    if (hover != mHoverRow) {
        mHoverRow = hover;
        update();
    }
}

void MVTextTable::mouseDoubleClickEvent(QMouseEvent* event) {
    // A double click anywhere opens the record: the card answers it.
    mPressedRow = -1;
    event->ignore();
}

void MVTextTable::leaveEvent(QEvent*) {
    unsetCursor();
    if (mHoverRow != -1) {
        mHoverRow = -1;
        update();
    }
}

void MVTextTable::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const QPoint p = event->position().toPoint();
    if (mAttachmentIcon.contains(p)) {
        event->accept();
        return;
    }
    const Area* a = areaAt(p);
    if (!a) {
        event->ignore(); // the card handles clicks outside the rows
        return;
    }
    if (a->link) {
        mOpenLink(DetailCardModel::urlForLink(mModel.row(a->row).value));
    } else {
        mPressedRow = a->row;
        mHoverRow = a->row;
        update();
    }
    event->accept();
}

void MVTextTable::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const QPoint p = event->position().toPoint();
    if (mAttachmentIcon.contains(p)) {
        // The icon asks for the attachment's menu; the clipboard is left alone.
        emit attachmentMenuRequested(mAttachmentIcon.bottomLeft());
        event->accept();
        return;
    }
    const int pressed = std::exchange(mPressedRow, -1);
    if (pressed < 0) {
        event->ignore();
        return;
    }
    update();
    const Area* a = areaAt(p);
    if (a && a->row == pressed && !a->link) {
        const DetailRow& r = mModel.row(pressed);
        if (!r.copyText.isEmpty())
            emit copyRequested(r.copyText, r.secret);
    }
    event->accept();
}

} // namespace kv
