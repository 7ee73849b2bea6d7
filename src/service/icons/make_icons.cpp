// Draws the built-in icon set: "Icon<n>.png" for n = 1 to 63 (32 x 32) and the
// small list variants n + 100 (16 x 16). Shapes only, no text, so it needs no
// windowing system. Run by the build; the output goes to the folder given.
#include <QColor>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace {

constexpr int kIcons = 63;
constexpr int kShapes = 9;

void drawGlyph(QPainter& p, int shape) {
    // Drawn in a 32 x 32 frame; the painter is scaled for other sizes.
    p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    switch (shape) {
    case 0: { // key
        p.drawEllipse(QPointF(11, 16), 5, 5);
        p.drawLine(QPointF(16, 16), QPointF(26, 16));
        p.drawLine(QPointF(23, 16), QPointF(23, 20));
        p.drawLine(QPointF(26, 16), QPointF(26, 20));
        break;
    }
    case 1: { // padlock
        p.drawRoundedRect(QRectF(9, 15, 14, 10), 2, 2);
        p.drawArc(QRectF(11, 8, 10, 12), 0, 180 * 16);
        break;
    }
    case 2: { // card
        p.drawRoundedRect(QRectF(6, 10, 20, 13), 2, 2);
        p.drawLine(QPointF(6, 14), QPointF(26, 14));
        p.drawLine(QPointF(9, 19), QPointF(15, 19));
        break;
    }
    case 3: { // globe
        p.drawEllipse(QPointF(16, 16), 9, 9);
        p.drawEllipse(QPointF(16, 16), 4, 9);
        p.drawLine(QPointF(7, 16), QPointF(25, 16));
        break;
    }
    case 4: { // envelope
        p.drawRect(QRectF(7, 10, 18, 12));
        QPainterPath flap;
        flap.moveTo(7, 10);
        flap.lineTo(16, 17);
        flap.lineTo(25, 10);
        p.drawPath(flap);
        break;
    }
    case 5: { // star
        QPainterPath star;
        for (int i = 0; i < 10; ++i) {
            const double r = i % 2 ? 4.0 : 9.5;
            const double a = (i * 36.0 - 90.0) * 3.14159265358979 / 180.0;
            const QPointF pt(16 + r * std::cos(a), 16.5 + r * std::sin(a));
            i ? star.lineTo(pt) : star.moveTo(pt);
        }
        star.closeSubpath();
        p.drawPath(star);
        break;
    }
    case 6: { // house
        QPainterPath house;
        house.moveTo(7, 16);
        house.lineTo(16, 8);
        house.lineTo(25, 16);
        p.drawPath(house);
        p.drawRect(QRectF(10, 16, 12, 9));
        break;
    }
    case 7: { // document
        QPainterPath doc;
        doc.moveTo(10, 7);
        doc.lineTo(19, 7);
        doc.lineTo(23, 11);
        doc.lineTo(23, 25);
        doc.lineTo(10, 25);
        doc.closeSubpath();
        p.drawPath(doc);
        p.drawLine(QPointF(13, 15), QPointF(20, 15));
        p.drawLine(QPointF(13, 19), QPointF(20, 19));
        break;
    }
    case 9: { // bank: a pediment over columns
        QPainterPath roof;
        roof.moveTo(6, 13);
        roof.lineTo(16, 7);
        roof.lineTo(26, 13);
        roof.closeSubpath();
        p.drawPath(roof);
        for (const double x : {10.0, 16.0, 22.0})
            p.drawLine(QPointF(x, 15), QPointF(x, 22));
        p.drawLine(QPointF(6, 25), QPointF(26, 25));
        break;
    }
    case 10: { // identity card: a face beside lines
        p.drawRoundedRect(QRectF(5, 9, 22, 15), 2, 2);
        p.drawEllipse(QPointF(11.5, 14.5), 2.5, 2.5);
        p.drawArc(QRectF(8, 18, 7, 6), 0, 180 * 16);
        p.drawLine(QPointF(18, 14), QPointF(24, 14));
        p.drawLine(QPointF(18, 19), QPointF(24, 19));
        break;
    }
    case 11: { // shield
        QPainterPath shield;
        shield.moveTo(16, 6);
        shield.lineTo(25, 9);
        shield.cubicTo(25, 18, 21, 23, 16, 26);
        shield.cubicTo(11, 23, 7, 18, 7, 9);
        shield.closeSubpath();
        p.drawPath(shield);
        p.drawLine(QPointF(12, 16), QPointF(15, 19));
        p.drawLine(QPointF(15, 19), QPointF(20, 13));
        break;
    }
    default: { // person
        p.drawEllipse(QPointF(16, 12), 4, 4);
        p.drawArc(QRectF(8, 18, 16, 14), 0, 180 * 16);
        break;
    }
    }
}

// The built-in record types' icons (their "IconID" in "DB.plist") show what
// their names say; every other number takes the shapes in turn.
int shapeFor(int number) {
    switch (number) {
    case 21: // Web Logins
        return 3; // globe
    case 1: // Bank Accounts
        return 9;
    case 2: // Credit Cards
        return 2;
    case 3: // Email Accounts
        return 4; // envelope
    case 4: // Memberships
        return 8; // person
    case 5: // Serial Numbers
        return 0; // key
    case 6: // Identification
        return 10;
    case 7: // Insurance
        return 11;
    default:
        return (number - 1) % kShapes;
    }
}

QImage drawIcon(int number, int side) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(side / 32.0, side / 32.0);
    const int shape = shapeFor(number);
    const int tone = (number - 1) / kShapes; // 0 .. 6
    const QColor colour = QColor::fromHsv((tone * 360 / 7 + 200) % 360, 170, 190);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawRoundedRect(QRectF(1, 1, 30, 30), 6, 6);
    drawGlyph(p, shape);
    p.end();
    return image;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icons <output folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(folder))
        return 1;
    for (int n = 1; n <= kIcons; ++n) {
        if (!drawIcon(n, 32).save(folder + QStringLiteral("/Icon%1.png").arg(n), "PNG") ||
            !drawIcon(n, 16).save(folder + QStringLiteral("/Icon%1.png").arg(n + 100), "PNG"))
            return 1;
    }
    return 0;
}
