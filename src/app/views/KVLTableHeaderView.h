#pragma once
// The records list's header: a right click opens the options at the columns to show.
#include <QHeaderView>

#include <functional>

namespace kv {

class KVLTableHeaderView : public QHeaderView {
    Q_OBJECT
public:
    explicit KVLTableHeaderView(QWidget* parent = nullptr);
    void setRightClickHandler(std::function<void()> handler) { mRightClick = std::move(handler); }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::function<void()> mRightClick;
};

} // namespace kv
