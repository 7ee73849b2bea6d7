#pragma once
// A strength value between its minimum and maximum drawn as a coloured bar
// over a white track.
#include <QWidget>

namespace kv {

class MVPasswordStrengthMeter : public QWidget {
    Q_OBJECT
public:
    explicit MVPasswordStrengthMeter(QWidget* parent = nullptr);

    // Stores the value clamped to the range and redraws.
    void setStrenth(float value);
    float strength() const { return mProgress; }
    void setMinValue(float value) { mMinValue = value; }
    void setMaxValue(float value) { mMaxValue = value; }

    QSize sizeHint() const override { return {200, 15}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    float mMinValue = 0.0f;
    float mMaxValue = 1.0f;
    float mProgress = 0.0f;
};

} // namespace kv
