// Draws the menu, record-button and preference-pane images into PNG files
// (resources/images), which the application carries as Qt resources so that
// a desktop without an icon theme shows them too. Run by hand when an image
// changes: make_menu_images <folder>.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <functional>

namespace {

// Draws small pictures with lambdas in a 16 by 16 coordinate space and writes them as 32 pixel PNG
// files with a transparent background. main() calls save() for one picture after another; save()
// sets up a fresh painter, runs the lambda on it and stores the result under the given name. The
// helper shapes set their own pen and brush before drawing, so they can be combined in any order,
// and later shapes cover earlier ones. A failed write does not stop the rest, but it shows in the
// exit status.
constexpr int kSize = 32;

const QColor kInk(0x33, 0x3a, 0x44);
const QColor kBlue(0x2f, 0x6f, 0xb3);
const QColor kGreen(0x2e, 0x8b, 0x3e);
const QColor kRed(0xc0, 0x39, 0x2b);
const QColor kPaper(0xfa, 0xfa, 0xf6);
const QColor kGold(0xd9, 0xa4, 0x1e);

// The folder must exist already, since QImage::save() creates none and then returns false. The
// name becomes the file name as it stands, spaces included.
bool save(const QString& folder, const char* name, const std::function<void(QPainter&)>& draw) {
    QImage image(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // 32 / 16.0 gives a factor of 2, so the point (8, 8) lands on pixel (16, 16) and a 0.8 pen is
    // 1.6 pixels wide. The floating-point divisor keeps other sizes right too: 24 would give 1.5,
    // not 1.
    p.scale(kSize / 16.0, kSize / 16.0);
    draw(p);
    // The painter has to let go of the image before the image is written.
    p.end();
    return image.save(folder + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png"));
}

void page(QPainter& p, const QRectF& r) {
    p.setPen(QPen(kInk, 0.8));
    p.setBrush(kPaper);
    p.drawRect(r);
    p.setPen(QPen(QColor(0x9a, 0xa3, 0xad), 0.6));
    // Text lines start 3 below the top edge and stop 1.5 short of the bottom. A sheet from 4.5 to
    // 14.5 gets lines at 7.5, 9.7 and 11.9; the next, at 14.1, would be past 13.
    for (double y = r.top() + 3; y < r.bottom() - 1.5; y += 2.2)
        p.drawLine(QPointF(r.left() + 2, y), QPointF(r.right() - 2, y));
}

// The arms reach 0.55 of the radius: with r = 4 that is 2.2, and the round cap adds 0.7, which
// stays inside the disc. The pen width does not follow r, so a much smaller badge would need a
// thinner pen.
void plus(QPainter& p, QPointF c, double r, const QColor& color) {
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(c, r, r);
    p.setPen(QPen(Qt::white, 1.4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(c.x() - r * 0.55, c.y()), QPointF(c.x() + r * 0.55, c.y()));
    p.drawLine(QPointF(c.x(), c.y() - r * 0.55), QPointF(c.x(), c.y() + r * 0.55));
}

void minus(QPainter& p, QPointF c, double r, const QColor& color) {
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(c, r, r);
    p.setPen(QPen(Qt::white, 1.4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(c.x() - r * 0.55, c.y()), QPointF(c.x() + r * 0.55, c.y()));
}

// One open line bent like a wire. QPainterPath takes angles in whole degrees, and a negative sweep
// runs clockwise: the first arc goes over the top from (5, 4) to (10, 4), the second under the
// bottom from (10, 12) to (3, 12).
void clip(QPainter& p) {
    QPainterPath path;
    path.moveTo(5, 11);
    path.lineTo(5, 4);
    path.arcTo(QRectF(5, 1.5, 5, 5), 180, -180);
    path.lineTo(10, 11.5);
    path.arcTo(QRectF(3, 9.5, 7, 5), 0, -180);
    path.lineTo(3, 5);
    p.setPen(QPen(kInk, 1.2, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

void padlock(QPainter& p, const QColor& body) {
    p.setPen(QPen(kInk, 1.4));
    p.setBrush(Qt::NoBrush);
    // drawArc() counts in sixteenths of a degree, so 180 * 16 is the upper half circle. It ends at
    // y = 5.5, where the two straight legs take over; they run to 7.5, and the body drawn
    // afterwards from y = 7 hides their ends.
    p.drawArc(QRectF(4.5, 1.5, 7, 8), 0, 180 * 16);
    p.drawLine(QPointF(4.5, 5.5), QPointF(4.5, 7.5));
    p.drawLine(QPointF(11.5, 5.5), QPointF(11.5, 7.5));
    p.setPen(QPen(kInk, 0.8));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(2.5, 7, 11, 8), 1.5, 1.5);
    p.setBrush(kInk);
    p.drawEllipse(QPointF(8, 10.5), 1.1, 1.1);
}

void gear(QPainter& p, QPointF c, double r) {
    QPainterPath teeth;
    for (int i = 0; i < 8; ++i) {
        QTransform t;
        // The rotation is applied to the tooth first and the move second, so each tooth turns
        // about the gear's own centre. In the other order the teeth would swing around the
        // picture's corner.
        t.translate(c.x(), c.y());
        t.rotate(i * 45);
        // With r = 6.5 a tooth spans the distances 6.5 down to 4 from the centre, while the disc
        // below has a radius of 4.875, so the two overlap without a gap.
        teeth.addPolygon(t.map(QPolygonF(QRectF(-1.2, -r, 2.4, 2.5))));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x6b, 0x75, 0x80));
    p.drawPath(teeth);
    p.drawEllipse(c, r * 0.75, r * 0.75);
    // The hole is painted in the paper colour, not cut out, so it is not transparent.
    p.setBrush(kPaper);
    p.drawEllipse(c, r * 0.3, r * 0.3);
}

void scissors(QPainter& p) {
    p.setPen(QPen(kInk, 1.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(4, 1.5), QPointF(10, 11));
    p.drawLine(QPointF(12, 1.5), QPointF(6, 11));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kRed, 1.3));
    p.drawEllipse(QPointF(4.5, 12.5), 2.2, 2.2);
    p.drawEllipse(QPointF(11.5, 12.5), 2.2, 2.2);
}

void kvxFile(QPainter& p) {
    p.setPen(QPen(kInk, 0.8));
    p.setBrush(kPaper);
    QPolygonF sheet;
    sheet << QPointF(3, 1) << QPointF(10, 1) << QPointF(13, 4) << QPointF(13, 15) << QPointF(3, 15);
    p.drawPolygon(sheet);
    p.setBrush(kBlue);
    p.setPen(Qt::NoPen);
    p.drawRect(QRectF(3.5, 8, 9, 5));
    p.setPen(Qt::white);
    QFont f(QStringLiteral("Sans"));
    // The size is in drawing units, so 4 becomes 8 pixels in the file. A point size would depend
    // on the resolution instead.
    f.setPixelSize(4);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRectF(3.5, 8, 9, 5), Qt::AlignCenter, QStringLiteral("kVX"));
}

} // namespace

int main(int argc, char** argv) {
    // The two pictures with letters need Qt's font support, which requires this object to exist
    // before any text is drawn.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_menu_images FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    bool ok = true;
    // With &= the call on the right runs even after an earlier failure; a short-circuiting &&
    // would skip the remaining pictures.
    ok &= save(folder, "16x16_Encrypt", [](QPainter& p) { padlock(p, kGold); });
    ok &= save(folder, "16x16_Cut", [](QPainter& p) { scissors(p); });
    ok &= save(folder, "16x16_Copy", [](QPainter& p) {
        page(p, QRectF(1.5, 1.5, 8.5, 10));
        page(p, QRectF(6, 4.5, 8.5, 10));
    });
    ok &= save(folder, "16x16_Paste", [](QPainter& p) {
        p.setPen(QPen(kInk, 0.8));
        p.setBrush(QColor(0xb0, 0x80, 0x4a));
        p.drawRoundedRect(QRectF(2, 2.5, 10, 12.5), 1, 1);
        p.setBrush(QColor(0x9a, 0xa3, 0xad));
        p.drawRect(QRectF(4.5, 1.5, 5, 2.5));
        page(p, QRectF(6.5, 6, 8, 9));
    });
    ok &= save(folder, "16x16_Add", [](QPainter& p) {
        page(p, QRectF(1.5, 1.5, 9, 12));
        plus(p, QPointF(11, 11), 4, kGreen);
    });
    ok &= save(folder, "16x16_Edit", [](QPainter& p) {
        page(p, QRectF(1.5, 1.5, 9, 12));
        QTransform t;
        t.translate(11, 9);
        t.rotate(45);
        // The second argument combines this transform with the scale set in save(); replacing it
        // would draw the pencil at half size. After the 45 degree turn about (11, 9) the tip at
        // (0, 4.5) points to the lower left.
        p.setTransform(t, true);
        p.setPen(QPen(kInk, 0.7));
        p.setBrush(kGold);
        p.drawRect(QRectF(-1.3, -7, 2.6, 9));
        QPolygonF tip;
        tip << QPointF(-1.3, 2) << QPointF(1.3, 2) << QPointF(0, 4.5);
        p.setBrush(kPaper);
        p.drawPolygon(tip);
    });
    ok &= save(folder, "16x16_Delete", [](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(kRed);
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(5.2, 5.2), QPointF(10.8, 10.8));
        p.drawLine(QPointF(10.8, 5.2), QPointF(5.2, 10.8));
    });
    ok &= save(folder, "16x16_Preferences", [](QPainter& p) { gear(p, QPointF(8, 8), 6.5); });
    ok &= save(folder, "16x16_Globe", [](QPainter& p) {
        p.setPen(QPen(kBlue, 1));
        p.setBrush(QColor(0xdd, 0xea, 0xf7));
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(5, 1.5, 6, 13));
        p.drawLine(QPointF(1.5, 8), QPointF(14.5, 8));
        p.drawLine(QPointF(8, 1.5), QPointF(8, 14.5));
        // The two parallels lie 3.3 above and below the equator, where the circle is about 5.6
        // wide on each side, so lines reaching 5 stay inside it.
        p.drawLine(QPointF(3, 4.7), QPointF(13, 4.7));
        p.drawLine(QPointF(3, 11.3), QPointF(13, 11.3));
    });
    ok &= save(folder, "print_16", [](QPainter& p) {
        p.setPen(QPen(kInk, 0.8));
        p.setBrush(kPaper);
        p.drawRect(QRectF(4, 1.5, 8, 5));
        p.setBrush(QColor(0x8a, 0x94, 0x9e));
        p.drawRoundedRect(QRectF(1.5, 6, 13, 6), 1.2, 1.2);
        p.setBrush(kPaper);
        p.drawRect(QRectF(4, 10, 8, 4.5));
        p.setPen(Qt::NoPen);
        p.setBrush(kGreen);
        p.drawEllipse(QPointF(12.5, 8), 0.8, 0.8);
    });
    ok &= save(folder, "AddAttachment", [](QPainter& p) {
        clip(p);
        plus(p, QPointF(11.5, 11.5), 3.5, kGreen);
    });
    ok &= save(folder, "DeleteAttachment", [](QPainter& p) {
        clip(p);
        minus(p, QPointF(11.5, 11.5), 3.5, kRed);
    });
    ok &= save(folder, "kvx_16x16", [](QPainter& p) { kvxFile(p); });
    // The preference panes.
    ok &= save(folder, "Security", [](QPainter& p) { padlock(p, kBlue.lighter(150)); });
    ok &= save(folder, "User Data", [](QPainter& p) {
        p.setPen(QPen(kInk, 0.8));
        p.setBrush(kGold);
        p.drawRoundedRect(QRectF(1.5, 3, 6, 3), 1, 1);
        // Drawn over the lower half of the tab, so only the tab's top edge sticks out.
        p.drawRoundedRect(QRectF(1.5, 4.5, 13, 9.5), 1, 1);
        p.setPen(Qt::NoPen);
        p.setBrush(kBlue);
        p.drawEllipse(QPointF(8, 7.8), 1.6, 1.6);
        p.drawPie(QRectF(5, 9.5, 6, 6), 0, 180 * 16);
    });
    ok &= save(folder, "Format", [](QPainter& p) {
        p.setPen(kInk);
        QFont f(QStringLiteral("Serif"));
        f.setPixelSize(13);
        f.setBold(true);
        p.setFont(f);
        p.drawText(QRectF(0, 0, 10, 15), Qt::AlignCenter, QStringLiteral("A"));
        p.setPen(Qt::NoPen);
        p.setBrush(kRed);
        p.drawRect(QRectF(10, 3, 4.5, 3));
        p.setBrush(kGreen);
        p.drawRect(QRectF(10, 6.5, 4.5, 3));
        p.setBrush(kBlue);
        p.drawRect(QRectF(10, 10, 4.5, 3));
    });
    ok &= save(folder, "Show Columns", [](QPainter& p) {
        p.setPen(QPen(kInk, 0.8));
        p.setBrush(kPaper);
        p.drawRect(QRectF(1.5, 2.5, 13, 11));
        p.setBrush(QColor(0xc9, 0xd6, 0xe6));
        p.drawRect(QRectF(1.5, 2.5, 13, 2.5));
        p.drawLine(QPointF(5.8, 2.5), QPointF(5.8, 13.5));
        p.drawLine(QPointF(10.2, 2.5), QPointF(10.2, 13.5));
    });
    ok &= save(folder, "Sync", [](QPainter& p) {
        p.setPen(QPen(kGreen, 1.6, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // Each arc covers 150 degrees, from 30 to 180 and from 210 to 360, leaving two gaps of 30
        // degrees for the arrow heads. The second head is the first one mirrored through the
        // centre: (11, 1.5) becomes (5, 14.5).
        p.drawArc(QRectF(2.5, 2.5, 11, 11), 30 * 16, 150 * 16);
        p.drawArc(QRectF(2.5, 2.5, 11, 11), 210 * 16, 150 * 16);
        p.setPen(Qt::NoPen);
        p.setBrush(kGreen);
        QPolygonF a;
        a << QPointF(11, 1.5) << QPointF(14.5, 5.5) << QPointF(10, 6);
        p.drawPolygon(a);
        QPolygonF b;
        b << QPointF(5, 14.5) << QPointF(1.5, 10.5) << QPointF(6, 10);
        p.drawPolygon(b);
    });
    return ok ? 0 : 1;
}
