/*
 * Clamps a strength value to a range and paints it as a rounded bar in the colour given by
 * meterColour(); setStrenth stores the value and schedules the repaint that reads it.
 */
#include "panels/lock/MVPasswordStrengthMeter.h"

#include "panels/lock/PasswordStrength.h"

#include <QPainter>

namespace kv {

MVPasswordStrengthMeter::MVPasswordStrengthMeter(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("MVPasswordStrengthMeter"));
}

void MVPasswordStrengthMeter::setStrenth(float value) {
    if (value < mMinValue)
        value = mMinValue;
    if (value > mMaxValue)
        value = mMaxValue;
    mProgress = value;
    update();
}

void MVPasswordStrengthMeter::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal barHeight = 9.0;
    const qreal y = (height() - barHeight) / 2.0;
    // Half a pixel is left at each side for the outline. The corner radius of 4.5 is half the
    // bar's height, which makes the ends round.
    const QRectF track(0.5, y, width() - 1.0, barHeight);
    painter.setPen(QColor(0xb0, 0xb0, 0xb0));
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(track, 4.5, 4.5);

    QColor colour;
    switch (meterColour(mProgress)) {
    // Only the empty track drawn above is shown.
    case MeterColour::None:
        return;
    case MeterColour::Red:
        colour = QColor(0xd9, 0x30, 0x25);
        break;
    case MeterColour::Orange:
        colour = QColor(0xf0, 0x8a, 0x1c);
        break;
    case MeterColour::Yellow:
        colour = QColor(0xe8, 0xd0, 0x20);
        break;
    case MeterColour::Green:
        colour = QColor(0x3c, 0xb0, 0x3c);
        break;
    }
    const qreal filled = static_cast<qreal>(mProgress) * width();
    painter.setPen(colour.darker(120));
    painter.setBrush(colour);
    // At a width of 200, a value of 0.5 gives a bar 99 wide (100 - 1). A result below 9 is raised
    // to 9, so the round ends keep their shape.
    painter.drawRoundedRect(QRectF(0.5, y, std::max<qreal>(filled - 1.0, barHeight), barHeight), 4.5, 4.5);
}

} // namespace kv
