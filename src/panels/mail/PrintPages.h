#pragma once
// Printing as both print commands do it: content laid out in screen units is
// scaled to the printable width of the paper and cut into pages (at row
// bounds where it has them), with the footer naming the user on every page.
// The print and page setup panels are a seam; Qt's run window-modal.
#include <QFont>
#include <QList>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>

class QPagedPaintDevice;
class QPainter;
class QPrinter;
class QWidget;

namespace kv {

class MVDetailsView;

class PrintPanels {
public:
    virtual ~PrintPanels() = default;
    // The print panel for the printer; true when the user chose to print.
    virtual bool runPrintPanel(QPrinter& printer, QWidget* parent) = 0;
    // Page setup on the printer's page layout; true after OK.
    virtual bool runPageSetup(QPrinter& printer, QWidget* parent) = 0;
};
std::unique_ptr<PrintPanels> createPrintPanels();

// "Kevrolin Desktop Print Report for <user>".
QString printFooterText(const QString& userName);

// The resolution content is laid out in (the screen's, as fonts measure);
// a printer is set to it before its pages are drawn.
int layoutResolution();

struct PagedContent {
    QSizeF size;                // in layout units
    QList<qreal> breaks;        // y where a page may end (row bounds); empty: anywhere
    // Draws the part of the content between top and bottom (whole rows: text
    // outside a page would still be found in the file), origin at (0, 0).
    std::function<void(QPainter&, qreal top, qreal bottom)> draw;
};

// The slices [top, bottom) of the content, in layout units, that the pages
// show for a page height in layout units: each ends at the last break that
// fits, or where the page ends when none does. At least one.
QList<std::pair<qreal, qreal>> pageSlices(qreal contentHeight, qreal pageHeight, const QList<qreal>& breaks);

// Draws the content onto the device's pages; the number of pages, 0 when
// the device could not be drawn on or the content is empty.
int printPaged(QPagedPaintDevice& device, const PagedContent& content, const QString& footer);

// A record's detail card in its print layout at a width, as paged content.
PagedContent recordCardContent(MVDetailsView& card, int width);

} // namespace kv
