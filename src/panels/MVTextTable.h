#pragma once
// The detail card's field table: the rows of a DetailCardModel drawn with
// QPainter as label and value columns, packed without gaps, links underlined,
// a hover box with " Copy" over the row under the pointer, the attachment
// row's icon and the notes below. A click copies a row (through
// copyRequested); the table itself never touches the clipboard.
#include "panels/records/DetailCardModel.h"

#include <QFont>
#include <QList>
#include <QRect>
#include <QWidget>

#include <functional>

class QPainter;

namespace kv {

// Where the " Copy" hover box puts its parts over a text in a rect.
struct CopyBoxLayout {
    QRect box;
    int split = 0;     // the line between the text and the copy part
    QRect textRect;
    QString shownText; // the text as it fits (elided only when the rect is too narrow)
    QString copy;
    bool wrapped = false; // the text takes more than one line, the box is as tall as it
    int flags = Qt::AlignLeft | Qt::AlignVCenter;
};
CopyBoxLayout copyBoxLayout(const QRect& rect, const QString& text, const QFont& font);

class MVTextTable : public QWidget {
    Q_OBJECT
public:
    explicit MVTextTable(QWidget* parent = nullptr);

    // Takes the rows (a copy) and measures them at the table's width.
    void setRows(const DetailCardModel& model);
    const DetailCardModel& rows() const { return mModel; }
    // The label font; values and notes use the same font.
    void setTableFont(const QFont& font);
    void setIsPrintingView() { mIsPrintingView = true; }
    bool isPrintingView() const { return mIsPrintingView; }
    void setScrollerVisible(bool visible);
    // Re-measures the rows for a width (the value column wraps).
    void measure(int width);

    int baseRowHeight() const;
    // How the labels stand beside their values: on one line in a column as wide
    // as the longest label; wrapped between words in a narrower column, when
    // the values would otherwise have to break their words; or, when even that
    // leaves the values too little, each on its own line above its value.
    enum class LabelLayout { OneLine, Wrapped, Stacked };
    LabelLayout labelLayout() const { return mLabelLayout; }
    // The label column (at least 30 % of the width when that leaves the values
    // room; the whole width when stacked).
    int labelColumnWidth() const { return mLabelWidth; }
    // The label as drawn: whole, cut only when one of its words is wider than
    // the card (two different labels never read the same then).
    QString shownLabel(int row) const { return mShownLabels[row]; }
    // Where the row's label is drawn in the last drawing (empty when not drawn).
    QRect labelRect(int row) const { return mLabelRects[row]; }
    // The width a row's value is drawn and measured at on screen.
    int screenValueWidth(int row, int width) const;
    int rowHeight(int row) const { return mRowHeights[row]; }
    double heightOfDetailsCard() const;
    int heightOfNotesField() const { return mRowHeights[DetailCardModel::kNotesRow]; }
    int totalHeight() const;
    // Where the notes text ends on screen, in table coordinates; 0 without notes.
    int notesTextBottom() const;
    // Where the print layout's drawing ends (the notes sit lower than totalHeight counts).
    int printBottom() const;

    // The print layout into a painter whose origin is the table's top left.
    void drawForRecordPrint(QPainter& painter);
    // Where the attachment icon sits in the last drawing (empty when none).
    QRect attachmentIconRect() const { return mAttachmentIcon; }
    // The row whose text or link area holds the point (table coordinates); -1 for none.
    int rowAt(const QPoint& point) const;
    // The area of a drawn row (for tests and tools); empty when not drawn.
    QRect rowArea(int row) const;
    int trackingAreaCount() const { return static_cast<int>(mAreas.size()); }

    // How a link is opened; the desktop's browser unless replaced.
    void setLinkOpener(std::function<void(const QString& url)> opener) { mOpenLink = std::move(opener); }

signals:
    void copyRequested(const QString& text, bool secret);
    // The attachment icon was clicked; the point is in the table's coordinates.
    void attachmentMenuRequested(const QPoint& origin);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    struct Area {
        int row;
        QRect rect;
        bool link;
    };
    // The split of the width between the labels and the values.
    struct Columns {
        int width;
        double labelColumn, valueColumn;
        int labelWidth, base;
    };
    Columns columns();
    void drawScreen(QPainter& painter);
    void drawHoverBox(QPainter& painter, const QRect& rect, const QString& text, const QFont& font);
    void measureRow(int row, int width, bool onScreen);
    void layoutLabels(int width, bool onScreen);
    // The room the values need so that no ordinary word of theirs (nor of the
    // copy box over them) breaks.
    int valueWordRoom(bool onScreen) const;
    int notesTextTop() const;
    const Area* areaAt(const QPoint& point) const;

    DetailCardModel mModel;
    int mRowHeights[DetailCardModel::kRowCount] = {};
    QString mShownLabels[DetailCardModel::kRowCount];
    int mLabelHeights[DetailCardModel::kRowCount] = {};
    QRect mLabelRects[DetailCardModel::kRowCount];
    LabelLayout mLabelLayout = LabelLayout::OneLine;
    int mLabelWidth = 0;
    QFont mFont;
    bool mIsPrintingView = false;
    bool mScrollerVisible = true;
    int mMeasuredWidth = -1;
    QList<Area> mAreas;
    QRect mAttachmentIcon;
    int mHoverRow = -1;
    int mPressedRow = -1;
    std::function<void(const QString&)> mOpenLink;
};

} // namespace kv
