#pragma once
// The three by three dot grid that records an unlock pattern, drawn with
// QPainter: dots, the bars between joined dots and an arrow on each bar.
#include "panels/lock/PatternTracker.h"

#include <QWidget>

namespace kv {

class KVLPatternView : public QWidget {
    Q_OBJECT
public:
    enum class Look { Neutral, Green, Red };

    explicit KVLPatternView(QWidget* parent = nullptr);

    // Reset to neutral: the last pattern's dots, bars and arrows are hidden;
    // what was drawn stays recorded until the next press.
    void makeTheGreen();
    // Shows the drawn pattern in red.
    void makeTheViewRed();
    // The lock panels' plain dots.
    void applyDotsForCentreImageView() {
        mPlainDots = true;
        update();
    }
    // Forgets the drawn pattern (panels closing).
    void clearPattern();

    bool mDisable() const { return mDisabled; }
    void setMDisable(bool disable) { mDisabled = disable; }

    // The dot (1 to 9) under a point in widget coordinates, or 0.
    int dotAt(QPointF point) const;
    QPointF dotCentre(int dot) const;
    const PatternTracker& tracker() const { return mTracker; }
    Look look() const { return mLook; }

    QSize sizeHint() const override { return {300, 300}; }

signals:
    void touchEndedWithString(const QString& pattern);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    qreal cell() const;

    PatternTracker mTracker;
    Look mLook = Look::Neutral;
    bool mDisabled = false;
    bool mPlainDots = false;
};

} // namespace kv
