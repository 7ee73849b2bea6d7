/*
 * Turns mouse drags over a square of nine dots into a pattern and paints it. A press makes the
 * tracker begin anew and hides the old trail, moves feed it the dot under the pointer, and the
 * release emits the finished text if there is some. Painting and hit testing both take their
 * geometry from cell() and dotCentre(), so they stay aligned when the widget is resized. mLook
 * only decides whether the recorded dots show and in which colour.
 */
#include "panels/lock/KVLPatternView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace kv {

KVLPatternView::KVLPatternView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("KVLPatternView"));
    setMinimumSize(180, 180);
}

qreal KVLPatternView::cell() const {
    return std::min(width(), height()) / 3.0;
}

// Dots count from 1, row by row, and the square grid is centred in the widget. At 300 by 240 a
// cell is 80 and left is 30, so dot 6 has row 1 and column 2 and lies at (230, 120).
QPointF KVLPatternView::dotCentre(int dot) const {
    const qreal c = cell();
    const qreal left = (width() - 3 * c) / 2.0;
    const qreal top = (height() - 3 * c) / 2.0;
    const int row = (dot - 1) / 3;
    const int column = (dot - 1) % 3;
    return {left + (column + 0.5) * c, top + (row + 0.5) * c};
}

int KVLPatternView::dotAt(QPointF point) const {
    // The hit area of a dot is a circle of a quarter cell around its centre,
    // so a straight move between two dots can miss the one between them.
    const qreal radius = cell() * 0.25;
    // Centres lie at least a whole cell apart, so the circles cannot overlap and the first match
    // is the only one.
    for (int dot = 1; dot <= 9; ++dot) {
        const QPointF d = point - dotCentre(dot);
        if (std::hypot(d.x(), d.y()) <= radius)
            return dot;
    }
    return 0;
}

void KVLPatternView::makeTheGreen() {
    mLook = Look::Neutral;
    update();
}

void KVLPatternView::makeTheViewRed() {
    mLook = Look::Red;
    update();
}

void KVLPatternView::clearPattern() {
    mTracker.clear();
    mLook = Look::Neutral;
    update();
}

void KVLPatternView::mousePressEvent(QMouseEvent* event) {
    // A press resets even a disabled view.
    makeTheGreen();
    mTracker.begin();
    event->accept();
}

void KVLPatternView::mouseMoveEvent(QMouseEvent* event) {
    if (mDisabled || !(event->buttons() & Qt::LeftButton)) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    // Gaps between dots reach the tracker as 0. The trail turns green only once dragOver() returns
    // true, so a press alone shows nothing.
    if (mTracker.dragOver(dotAt(event->position()))) {
        mLook = Look::Green;
        update();
    }
}

void KVLPatternView::mouseReleaseEvent(QMouseEvent* event) {
    if (mDisabled) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // mLook is left alone, so the trail stays visible after the release until something resets or
    // recolours it.
    const QString pattern = mTracker.release();
    if (!pattern.isEmpty())
        emit touchEndedWithString(pattern);
}

void KVLPatternView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    if (event->rect().width() >= width())
        painter.drawRoundedRect(rect(), 10, 10);
    else
        painter.drawRect(event->rect());

    const qreal c = cell();
    const bool showTrail = mLook != Look::Neutral;
    const QColor trail = mLook == Look::Red ? QColor(0xe0, 0x30, 0x30) : QColor(0x30, 0xc0, 0x40);

    if (showTrail) {
        // Bars between joined dots, then an arrow at each bar's middle.
        QPen barPen(trail, c * 0.08, Qt::SolidLine, Qt::RoundCap);
        painter.setPen(barPen);
        const auto& dots = mTracker.dots();
        // Starting at 1 pairs each dot with the one before it, so a pattern of one dot draws no
        // bar.
        for (std::size_t i = 1; i < dots.size(); ++i)
            painter.drawLine(dotCentre(dots[i - 1]), dotCentre(dots[i]));
        painter.setPen(Qt::NoPen);
        painter.setBrush(trail.lighter(140));
        for (std::size_t i = 1; i < dots.size(); ++i) {
            const QPointF from = dotCentre(dots[i - 1]);
            const QPointF to = dotCentre(dots[i]);
            const QPointF mid = (from + to) / 2.0;
            // The angle follows the drawing direction, and at() turns offsets along and across the
            // bar into widget points. With c = 100 the tip lies 12 ahead of the middle, the back
            // corners 7.2 behind it and 9.6 to either side.
            const qreal angle = std::atan2(to.y() - from.y(), to.x() - from.x());
            const qreal size = c * 0.12;
            auto at = [&](qreal along, qreal across) {
                return mid + QPointF(std::cos(angle) * along - std::sin(angle) * across,
                                     std::sin(angle) * along + std::cos(angle) * across);
            };
            QPainterPath arrow;
            arrow.moveTo(at(size, 0));
            arrow.lineTo(at(-size * 0.6, size * 0.8));
            arrow.lineTo(at(-size * 0.6, -size * 0.8));
            arrow.closeSubpath();
            painter.drawPath(arrow);
        }
    }

    for (int dot = 1; dot <= 9; ++dot) {
        const QPointF centre = dotCentre(dot);
        const bool inPattern = showTrail && std::find(mTracker.dots().begin(), mTracker.dots().end(), dot) !=
                                                mTracker.dots().end();
        painter.setPen(QPen(QColor(0x90, 0x90, 0x90), 2));
        painter.setBrush(mPlainDots ? QColor(0x50, 0x50, 0x50) : Qt::transparent);
        painter.drawEllipse(centre, c * 0.18, c * 0.18);
        if (inPattern) {
            painter.setPen(QPen(trail, 3));
            painter.setBrush(trail.darker(150));
            painter.drawEllipse(centre, c * 0.18, c * 0.18);
        }
        painter.setPen(Qt::NoPen);
        painter.setBrush(inPattern ? trail : QColor(0xd0, 0xd0, 0xd0));
        painter.drawEllipse(centre, c * 0.06, c * 0.06);
    }
}

} // namespace kv
