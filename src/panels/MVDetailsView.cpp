#include "panels/MVDetailsView.h"

#include "panels/MVTextTable.h"
#include "platform/Localization.h"

#include <QDesktopServices>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QUrl>

#include <algorithm>

namespace kv {

void drawCopyHoverBox(QPainter& painter, const QRect& rect, const QString& text, const QFont& font, bool pressed);

namespace {

constexpr int kHeaderBottom = 80; // the table starts below the header strip

QColor grey(double level) {
    return QColor::fromRgbF(static_cast<float>(level), static_cast<float>(level), static_cast<float>(level), 1.0f);
}

QScrollArea* enclosingScrollArea(QWidget* w) {
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(p))
            return area;
    return nullptr;
}

} // namespace

MVDetailsView::MVDetailsView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("mDetailsCard"));
    setMouseTracking(true);
    mInfoView = new MVTextTable(this);
    mTitleFont = QFont(QStringLiteral("Helvetica"), 16, QFont::Bold);
    mOpenLink = [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); };
    connect(mInfoView, &MVTextTable::copyRequested, this, &MVDetailsView::copyRequested);
    connect(mInfoView, &MVTextTable::attachmentMenuRequested, this, [this](const QPoint& origin) {
        mAttachmentOrigin = mInfoView->mapTo(this, origin);
        if (mItemIndex >= 0)
            emit attachmentMenuRequested(mItemIndex);
    });
    setMinimumSize(300, 300);
}

void MVDetailsView::setBackgroundColor(const QColor& color) {
    mBackgroundColor = color.isValid() ? color : QColor(Qt::black);
    update();
}

void MVDetailsView::setLinkOpener(std::function<void(const QString& url)> opener) {
    mOpenLink = opener;
    mInfoView->setLinkOpener(std::move(opener));
}

void MVDetailsView::setDetailInfo(const DetailCardModel& model, const QImage& headerImage, int itemIndex) {
    mModel = model;
    mHeaderImage = headerImage;
    mItemIndex = itemIndex;
    mIsTextArea = mChangeCopyRectColor = false;
    mInfoView->setRows(mModel);
    scrollToOrigin();
    update();
}

void MVDetailsView::resetDetailInfo() {
    setDetailInfo(DetailCardModel{}, QImage(), -1);
}

void MVDetailsView::setTableFont(const QFont& font) {
    mInfoView->setTableFont(font);
    mInfoView->setRows(mModel);
    scrollToOrigin();
    update();
}

double MVDetailsView::bodyHeight() const {
    const double hd = mInfoView->heightOfDetailsCard();
    return hd == 0 ? 200 : hd + 70;
}

QRect MVDetailsView::titleRect() const {
    // As high as the title's font: a large font is not cut at the bottom.
    return QRect(100, 30, std::max(0, width() - 170), std::max(20, QFontMetrics(mTitleFont).height()));
}

void MVDetailsView::layoutTable() {
    const int w = std::max(0, width() - 40);
    mInfoView->measure(w);
    mInfoView->setGeometry(20, kHeaderBottom, w,
                           std::max({mInfoView->totalHeight(), mInfoView->notesTextBottom() + 10, height() - 100}));
}

int MVDetailsView::notesPanelHeight() const {
    // The dark panel holds the notes however long they are.
    const int bottom = mInfoView->notesTextBottom();
    if (bottom == 0)
        return 100;
    const int panelTop = static_cast<int>(bodyHeight()) + 22;
    return std::max(100, kHeaderBottom + bottom + 15 - panelTop);
}

int MVDetailsView::contentHeight() const {
    return std::max(mInfoView->totalHeight() + 60 + 44 + 20,
                    static_cast<int>(bodyHeight()) + 22 + notesPanelHeight() + 10);
}

void MVDetailsView::scrollToOrigin() {
    QScrollArea* area = enclosingScrollArea(this);
    if (!area) {
        layoutTable();
        return;
    }
    const QSize viewport = area->viewport()->size();
    mInfoView->setScrollerVisible(true);
    // Measured at the width the card takes, so that its height holds every row.
    const int width = std::max(viewport.width(), minimumWidth());
    mInfoView->measure(std::max(0, width - 40));
    const int minHeight = viewport.height() - 2;
    const int height = mItemIndex < 0 && mModel.filledRows().isEmpty() ? minHeight
                                                                        : std::max(minHeight, contentHeight());
    resize(width, std::max(height, minimumHeight()));
    layoutTable();
    area->verticalScrollBar()->setValue(0);
}

void MVDetailsView::resizeEvent(QResizeEvent*) {
    layoutTable();
}

void MVDetailsView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // With no record to show, an empty card reads as something broken: say why the pane is empty.
    if (mModel.title().isEmpty() && mModel.filledRows().isEmpty() &&
        mModel.row(DetailCardModel::kNotesRow).isEmpty()) {
        painter.fillRect(rect(), mBackgroundColor);
        // Readable on a dark or a light colour alike.
        painter.setPen(mBackgroundColor.lightnessF() < 0.5 ? QColor(Qt::lightGray) : QColor(Qt::darkGray));
        painter.drawText(rect().adjusted(12, 12, -12, -12), Qt::AlignCenter | Qt::TextWordWrap,
                         localized("No record selected"));
        return;
    }
    drawCard(painter, width(), height(), true);
}

void MVDetailsView::drawCard(QPainter& painter, int W, int H, bool onScreen) {
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillRect(QRect(0, 0, W, H), mBackgroundColor);
    const double body = bodyHeight();
    painter.setPen(Qt::NoPen);
    QLinearGradient light(0, 20, 0, 20 + body);
    light.setColorAt(0, grey(0.965));
    light.setColorAt(1, grey(0.643));
    painter.setBrush(light);
    painter.drawRoundedRect(QRectF(20, 20, W - 40, body), 25, 25);
    QLinearGradient dark(0, body + 22, 0, body + 22 + (onScreen ? notesPanelHeight() : 100));
    dark.setColorAt(0, grey(0.235));
    dark.setColorAt(1, Qt::black);
    painter.setBrush(dark);
    painter.drawRoundedRect(QRectF(20, body + 22, W - 40, onScreen ? notesPanelHeight() : 100), 25, 25);

    // Title.
    const QRect title(100, 30, std::max(0, W - 170), std::max(20, QFontMetrics(mTitleFont).height()));
    const QString text = mModel.title();
    if (!text.isEmpty()) {
        QFont font = mTitleFont;
        if (mModel.titleIsLink()) {
            font.setUnderline(true);
            painter.setFont(font);
            painter.setPen(Qt::blue);
            painter.drawText(title, Qt::AlignLeft | Qt::AlignVCenter,
                             QFontMetrics(font).elidedText(text, Qt::ElideRight, title.width()));
        } else if (onScreen && mIsTextArea) {
            drawCopyHoverBox(painter, title.adjusted(-3, -4, 3, 4), text, font, mChangeCopyRectColor);
        } else {
            painter.setFont(font);
            painter.setPen(Qt::black);
            painter.drawText(title, Qt::AlignLeft | Qt::AlignVCenter,
                             QFontMetrics(font).elidedText(text, Qt::ElideRight, title.width()));
        }
    }
    // Icon.
    if (!mHeaderImage.isNull())
        painter.drawImage(QRect(45, 25, 40, 40), mHeaderImage);
    painter.setPen(QPen(Qt::gray, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRect(0, 0, W - 1, H - 1));
}

int MVDetailsView::printHeight(int pageWidth) {
    mInfoView->setIsPrintingView();
    mInfoView->setRows(mModel);
    mInfoView->measure(pageWidth - 60);
    // Tall enough for the notes as they are drawn and for the whole notes panel.
    const int drawn = kHeaderBottom + mInfoView->printBottom() + 20;
    const int panel = static_cast<int>(bodyHeight()) + 20 + 2 + 100 + 10;
    return std::max({100 + mInfoView->totalHeight(), drawn, panel});
}

void MVDetailsView::drawForPrint(QPainter& painter, int pageWidth) {
    const int h = printHeight(pageWidth);
    painter.save();
    drawCard(painter, pageWidth, h, false);
    painter.translate(30, kHeaderBottom);
    mInfoView->drawForRecordPrint(painter);
    painter.restore();
}

void MVDetailsView::mouseMoveEvent(QMouseEvent* event) {
    const bool over = !mModel.title().isEmpty() && titleRect().contains(event->position().toPoint());
    setCursor(over && mModel.titleIsLink() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    const bool area = over && !mModel.titleIsLink();
    if (area != mIsTextArea) {
        mIsTextArea = area;
        update();
    }
}

void MVDetailsView::leaveEvent(QEvent*) {
    unsetCursor();
    if (mIsTextArea) {
        mIsTextArea = false;
        update();
    }
}

void MVDetailsView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    const bool onTitle = !mModel.title().isEmpty() && titleRect().contains(event->position().toPoint());
    if (onTitle && mModel.titleIsLink()) {
        mOpenLink(DetailCardModel::urlForLink(mModel.titleCopyText()));
        return;
    }
    if (onTitle) {
        mChangeCopyRectColor = true;
        update();
    }
}

void MVDetailsView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    const bool pressed = std::exchange(mChangeCopyRectColor, false);
    update();
    // A release on the title copies the real title, also when it is shown masked.
    if (pressed && titleRect().contains(event->position().toPoint()) && !mModel.titleCopyText().isEmpty())
        emit copyRequested(mModel.titleCopyText(), mModel.titleSecret());
}

void MVDetailsView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && mItemIndex >= 0)
        emit editRequested(mItemIndex);
}

QMenu* MVDetailsView::menuForEvent(QContextMenuEvent* event) {
    if (!mMenuProvider)
        return nullptr;
    // Asked every time, so the delegate can tick the record's entries; shown only with a record.
    QMenu* menu = mMenuProvider(this, event);
    return mItemIndex != -1 ? menu : nullptr;
}

void MVDetailsView::contextMenuEvent(QContextMenuEvent* event) {
    if (QMenu* menu = menuForEvent(event)) {
        menu->popup(event->globalPos());
        event->accept();
    }
}

void MVDetailsView::setAttachmentMenu(QMenu* menu) {
    if (menu)
        menu->popup(mapToGlobal(mAttachmentOrigin));
}

} // namespace kv
