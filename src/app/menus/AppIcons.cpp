#include "app/menus/AppIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace kv::AppIcons {

namespace {

template <typename Draw> QIcon drawn(Draw draw) {
    QIcon icon;
    for (int size : {16, 24, 32}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(size / 16.0, size / 16.0);
        draw(p);
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

QImage applicationImage(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 256.0, size / 256.0);
    // Shield.
    QPainterPath shield;
    shield.moveTo(128, 16);
    shield.cubicTo(168, 40, 204, 44, 228, 44);
    shield.cubicTo(228, 140, 196, 206, 128, 242);
    shield.cubicTo(60, 206, 28, 140, 28, 44);
    shield.cubicTo(52, 44, 88, 40, 128, 16);
    QLinearGradient fill(0, 16, 0, 242);
    fill.setColorAt(0, QColor(0x2f, 0x6f, 0xb3));
    fill.setColorAt(1, QColor(0x1b, 0x3f, 0x6e));
    p.setPen(QPen(QColor(0x12, 0x2a, 0x4a), 8));
    p.setBrush(fill);
    p.drawPath(shield);
    // Keyhole.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xf4, 0xf1, 0xe8));
    p.drawEllipse(QPointF(128, 108), 30, 30);
    QPainterPath slot;
    slot.moveTo(116, 124);
    slot.lineTo(104, 190);
    slot.lineTo(152, 190);
    slot.lineTo(140, 124);
    slot.closeSubpath();
    p.drawPath(slot);
    p.end();
    return image;
}

QIcon application() {
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128, 256})
        icon.addPixmap(QPixmap::fromImage(applicationImage(size)));
    return icon;
}

QIcon notes() {
    return drawn([](QPainter& p) {
        p.setPen(QPen(QColor(0x70, 0x60, 0x30), 1));
        p.setBrush(QColor(0xff, 0xf1, 0x9a));
        p.drawRect(QRectF(3, 2, 10, 12));
        p.drawLine(QPointF(5, 6), QPointF(11, 6));
        p.drawLine(QPointF(5, 9), QPointF(11, 9));
        p.drawLine(QPointF(5, 12), QPointF(9, 12));
    });
}

QIcon paperClip() {
    return drawn([](QPainter& p) {
        p.setPen(QPen(QColor(0x55, 0x55, 0x60), 1.4));
        p.setBrush(Qt::NoBrush);
        QPainterPath clip;
        clip.moveTo(10, 5);
        clip.lineTo(10, 12);
        clip.arcTo(QRectF(6, 10, 4, 4), 0, -180);
        clip.lineTo(6, 3.5);
        clip.arcTo(QRectF(6, 1.5, 6, 4), 180, -180);
        clip.lineTo(12, 12);
        p.drawPath(clip);
    });
}

QIcon lock() {
    return drawn([](QPainter& p) {
        p.setPen(QPen(QColor(0x40, 0x40, 0x40), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(4.5, 2, 7, 8), 0, 180 * 16);
        p.drawLine(QPointF(4.5, 6), QPointF(4.5, 8));
        p.drawLine(QPointF(11.5, 6), QPointF(11.5, 8));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xc8, 0x9b, 0x2c));
        p.drawRoundedRect(QRectF(3, 7.5, 10, 7), 1.5, 1.5);
    });
}

QIcon recentSearches() {
    return drawn([](QPainter& p) {
        p.setPen(QPen(QColor(0x50, 0x50, 0x58), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(2, 2, 7, 7));
        p.drawLine(QPointF(8, 8), QPointF(11, 11));
        // The caret says a menu opens here.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x50, 0x50, 0x58));
        p.drawPolygon(QPolygonF({QPointF(11, 12), QPointF(15, 12), QPointF(13, 14.5)}));
    });
}

QIcon image(const char* name) {
    // Shipped with the application, so a desktop without an icon theme shows them too.
    return QIcon(QStringLiteral(":/kevrolin/images/%1.png").arg(QLatin1String(name)));
}

} // namespace kv::AppIcons
