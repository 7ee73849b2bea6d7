/*
 * Hands a right click on the column header to a stored callback, if one is set, while other
 * buttons keep QHeaderView's own press handling.
 */
#include "app/views/KVLTableHeaderView.h"

#include <QMouseEvent>

namespace kv {

KVLTableHeaderView::KVLTableHeaderView(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    setObjectName(QStringLiteral("KVLTableHeaderView"));
}

void KVLTableHeaderView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        event->accept();
        if (mRightClick)
            mRightClick();
        return;
    }
    QHeaderView::mousePressEvent(event);
}

} // namespace kv
