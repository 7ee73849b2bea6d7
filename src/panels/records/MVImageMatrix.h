#pragma once
// The icon grid: 32-point cells, eight to a row, the standard icons first and
// then the record file's and the user's own icons. One cell is selected (drawn
// with a grey bezel); the delegate hears of every selection.
#include <QImage>
#include <QList>
#include <QWidget>

#include <functional>

namespace kv {

class MVImageMatrix : public QWidget {
    Q_OBJECT
public:
    static constexpr int kColumns = 8;
    static constexpr int kCellSide = 32;

    struct Icon {
        int number = 0;
        QImage image;
    };
    // Gives every icon the grid shows, in grid order.
    using IconSource = std::function<QList<Icon>()>;
    // The image of one icon number (null when there is none).
    using IconLookup = std::function<QImage(int number)>;

    explicit MVImageMatrix(QWidget* parent = nullptr);
    void setIconSource(IconSource source, IconLookup lookup);

    // Reloads all icons and selects the first cell.
    void renewIconMatrix();
    // Lays the grid out for the icons held.
    void displayMatrix();
    // A new custom icon: appended, shown and selected.
    void ExternalIconCreated(int number);
    // Selects the cell of an icon number; no cell when it is not shown.
    void setSelectedImage(int number);
    // The selected cell's icon number, -1 for none.
    int selectedIcon() const;
    QImage selectedImage() const;
    int selectedPosition() const { return mSelected; }
    int rows() const;
    const QList<Icon>& images() const { return mImages; }
    // Grid position of an icon number (standard icons by number, others by search), -1 when absent.
    int positionOfIcon(int number) const;

signals:
    void iconSelectedAtRowAndColumn(int row, int column);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    QSize sizeHint() const override;

private:
    void select(int position);

    IconSource mSource;
    IconLookup mLookup;
    QList<Icon> mImages;
    int mSelected = -1;
};

} // namespace kv
