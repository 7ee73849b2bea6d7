#pragma once
// The cells of the record tables. ImageAndTextCell: an icon at the left, the
// text cut at its tail, and at the right a rounded badge with the row's count
// (none for 0). MVImageCell: an image on the row's background colour, for the
// records list's icon, notes and attachment columns.
#include <QColor>
#include <QFont>
#include <QRectF>
#include <QStyledItemDelegate>

#include <optional>

namespace kv {

class ImageAndTextCell : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr qreal kGap = 6;          // before the icon and before the text
    static constexpr qreal kBadgeExtra = 18;  // the badge is this much wider than its number
    static constexpr qreal kBadgeMargin = 1;  // between the badge and the cell's right edge
    static constexpr qreal kBadgeRadius = 9;

    explicit ImageAndTextCell(QObject* parent = nullptr) : QStyledItemDelegate(parent) {}

    // The badge number's font, the user's list font; none: the view's font.
    void setListFont(std::optional<QFont> font) { mListFont = std::move(font); }
    // Rows are at least this high (the user's font's row height).
    void setMinimumRowHeight(int height) { mMinimumRowHeight = height; }

    static QRectF imageFrameForCellFrame(const QRectF& cell, const QSizeF& icon);
    // The badge over the text area for a number label of that width.
    static QRectF badgeRect(const QRectF& textArea, qreal labelWidth);
    static QColor badgeFill(bool highlighted);
    static QColor badgeOutline(bool highlighted);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    std::optional<QFont> mListFont;
    int mMinimumRowHeight = 0;
};

class MVImageCell : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit MVImageCell(Qt::Alignment alignment, QObject* parent = nullptr)
        : QStyledItemDelegate(parent), mAlignment(alignment) {}
    Qt::Alignment alignment() const { return mAlignment; }
    // Where the image goes in the cell: centred, or 6 points in from the left.
    QRect imageRect(const QRect& cell, const QSize& image) const;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    Qt::Alignment mAlignment;
};

} // namespace kv
