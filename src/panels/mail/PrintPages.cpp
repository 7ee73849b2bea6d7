/*
 * Puts content of any height onto pages, working in two units: content is measured and cut in
 * layout units, while page and footer are measured in device pixels. printPaged derives one scale
 * from the two widths, has pageSlices cut the content by the page height divided by that scale,
 * and moves the painter to each slice in turn. recordCardContent wraps a detail card for this
 * path. The panels only run dialogs on the caller's printer and draw nothing.
 */
#include "panels/mail/PrintPages.h"

#include "panels/MVDetailsView.h"
#include "platform/Localization.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QScreen>

#include <cmath>

namespace kv {

namespace {

class QtPrintPanels : public PrintPanels {
public:
    bool runPrintPanel(QPrinter& printer, QWidget* parent) override {
        QPrintDialog dialog(&printer, parent);
        dialog.setWindowModality(Qt::WindowModal);
        dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
        return dialog.exec() == QDialog::Accepted;
    }
    bool runPageSetup(QPrinter& printer, QWidget* parent) override {
        QPageSetupDialog dialog(&printer, parent);
        dialog.setWindowModality(Qt::WindowModal);
        return dialog.exec() == QDialog::Accepted;
    }
};

// In device pixels, between content and footer.
constexpr qreal kFooterGap = 6;

} // namespace

std::unique_ptr<PrintPanels> createPrintPanels() {
    return std::make_unique<QtPrintPanels>();
}

QString printFooterText(const QString& userName) {
    return localized("Kevrolin Desktop Print Report for %1").arg(userName);
}

// Falls back to 96 when there is no screen or it reports no positive resolution.
int layoutResolution() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int dpi = screen ? qRound(screen->logicalDotsPerInchY()) : 96;
    return dpi > 0 ? dpi : 96;
}

// With height 250, pages of 100 and breaks at 40, 90, 130, 180 and 240, the slices are [0, 90),
// [90, 180) and [180, 250).
QList<std::pair<qreal, qreal>> pageSlices(qreal contentHeight, qreal pageHeight, const QList<qreal>& breaks) {
    QList<std::pair<qreal, qreal>> slices;
    // Without a positive height the loop below would never advance.
    if (pageHeight <= 0)
        return slices;
    qreal top = 0;
    do {
        qreal bottom = top + pageHeight;
        if (bottom < contentHeight) {
            qreal best = -1;
            // A break must lie more than 0.5 past the top, so each page makes progress. The breaks
            // need no order, as the largest fitting one wins.
            for (qreal b : breaks)
                if (b > top + 0.5 && b <= bottom)
                    best = std::max(best, b);
            if (best > 0)
                bottom = best;
        }
        bottom = std::min(bottom, contentHeight);
        slices.append({top, bottom});
        top = bottom;
    } while (top < contentHeight - 0.5);
    return slices;
}

int printPaged(QPagedPaintDevice& device, const PagedContent& content, const QString& footer) {
    if (content.size.width() <= 0 || content.size.height() <= 0 || !content.draw)
        return 0;
    QPainter painter;
    if (!painter.begin(&device))
        return 0;
    // The painter's origin is the printable area's top left.
    const QRectF page = device.pageLayout().paintRectPixels(device.logicalDpiX());
    QFont footerFont = painter.font();
    footerFont.setPointSizeF(9);
    footerFont.setUnderline(true);
    const qreal footerHeight = QFontMetricsF(footerFont, &device).height();
    const qreal contentPage = page.height() - footerHeight - kFooterGap;
    // A 600 pixel page and content 300 units wide give scale 2, so 780 pixels of height hold 390
    // units.
    const qreal scale = page.width() / content.size.width();
    if (contentPage <= 0 || scale <= 0) {
        painter.end();
        return 0;
    }
    const QList<std::pair<qreal, qreal>> slices = pageSlices(content.size.height(), contentPage / scale, content.breaks);
    for (int i = 0; i < slices.size(); ++i) {
        // Beginning to paint already opened the first page.
        if (i > 0 && !static_cast<QPagedPaintDevice&>(device).newPage())
            break;
        const auto [top, bottom] = slices.at(i);
        painter.save();
        // The clip is set in page pixels, so it must come before the scaling. For slice [180, 250)
        // at scale 2 it is 140 high, and content at y 200 lands at 40.
        painter.setClipRect(QRectF(0, 0, page.width(), (bottom - top) * scale));
        painter.scale(scale, scale);
        painter.translate(0, -top);
        content.draw(painter, top, bottom);
        painter.restore();
        // Set after the restore, which drops the slice's clip and transform and any font or pen
        // the content chose.
        painter.setFont(footerFont);
        painter.setPen(Qt::black);
        painter.drawText(QRectF(0, page.height() - footerHeight, page.width(), footerHeight),
                         Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, footer);
    }
    painter.end();
    return static_cast<int>(slices.size());
}

PagedContent recordCardContent(MVDetailsView& card, int width) {
    PagedContent content;
    const int height = card.printHeight(width);
    content.size = QSizeF(width, height);
    // Holds the card by reference: it must outlive the content.
    content.draw = [&card, width](QPainter& painter, qreal, qreal) { card.drawForPrint(painter, width); };
    return content;
}

} // namespace kv
