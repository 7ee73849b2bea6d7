/*
 * Two delegates paint table cells from what the model answers for an index. Each copies the view's
 * option, fills it for the index and paints the row's background first, so that icon, text and
 * badge land on top of it. ImageAndTextCell works from left to right: the icon's size fixes where
 * the text area begins, and the badge, measured before the text is drawn, fixes where the text
 * must end. MVImageCell places a single image by its alignment. The selected state picks the
 * colours in the first and the kind of background in the second.
 */
#include "app/views/ImageAndTextCell.h"

#include "app/views/ColumnViewModels.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

#include <cmath>

namespace kv {

namespace {
constexpr QSize kIconSize(16, 16);

// An unset or empty decoration size falls back to 16 by 16. QIcon::actualSize may answer less than
// was asked for, so the layout has to use this result and not the wanted size.
QSize iconSizeOf(const QIcon& icon, const QStyleOptionViewItem& option) {
    const QSize wanted = option.decorationSize.isValid() && !option.decorationSize.isEmpty()
                             ? option.decorationSize
                             : kIconSize;
    return icon.actualSize(wanted);
}
} // namespace

// The rounding up keeps the icon on whole pixels: in a cell 21 high a 16 high icon has 2.5 to
// spare above it and is placed 3 down. An empty size gives a null rectangle.
QRectF ImageAndTextCell::imageFrameForCellFrame(const QRectF& cell, const QSizeF& icon) {
    if (icon.isEmpty())
        return {};
    return {cell.x() + kGap, cell.y() + std::ceil((cell.height() - icon.height()) / 2), icon.width(),
            icon.height()};
}

// Anchored at the right, so a longer number grows to the left. With the area's right edge at 200
// and a label 7 wide, the badge is 25 wide and runs from 174 to 199.
QRectF ImageAndTextCell::badgeRect(const QRectF& textArea, qreal labelWidth) {
    const qreal width = labelWidth + kBadgeExtra;
    return {textArea.right() - kBadgeMargin - width, textArea.top() + 1, width, textArea.height() - 2};
}

QColor ImageAndTextCell::badgeFill(bool highlighted) {
    return highlighted ? QColor::fromRgbF(0.51f, 0.51f, 0.51f) : QColor::fromRgbF(0.643f, 0.694f, 0.796f);
}

// Differs from the fill only on a selected row; otherwise the outline blends into the badge.
QColor ImageAndTextCell::badgeOutline(bool highlighted) {
    return highlighted ? QColor::fromRgbF(0.41f, 0.51f, 0.51f) : QColor::fromRgbF(0.643f, 0.694f, 0.796f);
}

void ImageAndTextCell::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    // The row's background and selection as the style draws them.
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, opt.widget);
    const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
    if (icon.isNull())
        return; // a cell without an icon shows nothing
    const bool highlighted = opt.state & QStyle::State_Selected;
    const QRectF frame = opt.rect;
    const QSize iconSize = iconSizeOf(icon, opt);
    const QRectF iconRect = imageFrameForCellFrame(frame, iconSize);
    icon.paint(painter, iconRect.toAlignedRect(), Qt::AlignCenter,
               (opt.state & QStyle::State_Enabled) ? QIcon::Normal : QIcon::Disabled);

    QRectF textArea = frame;
    // This is the icon's right edge: a 16 wide icon in a cell at 0 covers 6 to 22, and the area
    // starts at 22. The text moves one more gap in, to 28.
    textArea.setLeft(frame.left() + iconSize.width() + kGap);

    const int count = index.data(kCountRole).toInt();
    QRectF badge;
    QString label;
    const QFont badgeFont = mListFont.value_or(opt.font);
    // A model that answers nothing for the role also yields 0 here, and the badge then stays null,
    // which the later steps test.
    if (count != 0) {
        label = QString::asprintf("%d", count);
        badge = badgeRect(textArea, QFontMetricsF(badgeFont).horizontalAdvance(label));
    }

    const QString text = index.data(Qt::DisplayRole).toString();
    if (!text.isEmpty()) {
        QRectF textRect = textArea.translated(kGap, 0);
        if (!badge.isNull())
            textRect.setRight(std::min(textRect.right(), badge.left() - kGap));
        painter->save();
        painter->setFont(opt.font);
        painter->setPen(opt.palette.color(highlighted ? QPalette::HighlightedText : QPalette::Text));
        // In a narrow column the badge can push the right edge past the left one, so the width is
        // held at 0 or more before eliding.
        const QString shown =
            QFontMetricsF(opt.font).elidedText(text, Qt::ElideRight, std::max<qreal>(0, textRect.width()));
        painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
        painter->restore();
    }

    if (!badge.isNull()) {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // Half a pixel up puts the top and bottom edges in the middle of a pixel row, where a pen
        // 1 wide stays sharp under antialiasing.
        const QRectF drawn = badge.translated(0, -0.5);
        // Limited to half the height: a badge 16 high gets radius 8 and fully round ends, one 28
        // high keeps 9.
        const qreal radius = std::min<qreal>(kBadgeRadius, drawn.height() / 2);
        QPainterPath path;
        path.addRoundedRect(drawn, radius, radius);
        painter->setPen(QPen(badgeOutline(highlighted), 1));
        painter->setBrush(badgeFill(highlighted));
        painter->drawPath(path);
        painter->setFont(badgeFont);
        painter->setPen(Qt::white);
        // Takes 9 off the left and 3 off the right, which centres the number 3 right of the
        // badge's middle. Of the 18 extra, 6 remain, so the label still fits.
        painter->drawText(drawn.adjusted(kGap + 3, 0, -kGap + 3, 0), Qt::AlignCenter | Qt::TextSingleLine, label);
        painter->restore();
    }
}

QSize ImageAndTextCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
    size.rwidth() += static_cast<int>(kGap) * 2;
    // The floor is 21 (16 plus 5) unless the base height or the set minimum is larger.
    size.setHeight(std::max({size.height(), kIconSize.height() + 5, mMinimumRowHeight}));
    if (icon.isNull())
        size.rwidth() -= kIconSize.width();
    return size;
}

// The direction is fixed, so a right-to-left layout does not mirror the image. In a cell 40 by 20
// at the origin, a 16 by 16 image goes to x 12 when centred and to x 6 when left aligned, both at
// y 2.
QRect MVImageCell::imageRect(const QRect& cell, const QSize& image) const {
    QRect area = cell;
    if (mAlignment & Qt::AlignLeft)
        area.setLeft(area.left() + 6);
    return QStyle::alignedRect(Qt::LeftToRight, mAlignment | Qt::AlignVCenter, image, area);
}

void MVImageCell::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const bool highlighted = opt.state & QStyle::State_Selected;
    const QVariant background = index.data(Qt::BackgroundRole);
    // The model's colour gives way on a selected row, as filling with it would hide the selection;
    // the style's panel is drawn there instead, and also where the model has no valid colour.
    if (!highlighted && background.canConvert<QColor>() && background.value<QColor>().isValid())
        painter->fillRect(opt.rect, background.value<QColor>());
    else {
        opt.icon = QIcon();
        opt.text.clear();
        QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, opt.widget);
    }
    const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
    if (icon.isNull())
        return;
    const QSize size = icon.actualSize(kIconSize);
    icon.paint(painter, imageRect(option.rect, size));
}

} // namespace kv
