/*
 * Adapts QTableView to whole-row, read-only record lists. Key presses are sorted in
 * keyPressEvent(): some become signals for the owner to act on, navigation keys stay with Qt, and
 * printable text goes to typeToSelect(), which gathers a prefix and selects the first row that
 * matches it. The owner supplies the column to search and the text painted while the model has no
 * rows.
 */
#include "app/views/MVTableView.h"

#include <QMouseEvent>

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QPainter>

namespace kv {

MVTableView::MVTableView(QWidget* parent) : QTableView(parent) {
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    verticalHeader()->setVisible(false);
    // The vertical header governs row heights even while hidden; Fixed leaves them to be set by
    // code alone.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
}

void MVTableView::hideTableColumn(int column) {
    setColumnHidden(column, true);
}

void MVTableView::showTableColumn(int column) {
    setColumnHidden(column, false);
}

void MVTableView::mousePressEvent(QMouseEvent* event) {
    // Qt's own press would replace the selection before the context menu
    // asks; the menu's handler selects as the view's rule says.
    if (event->button() == Qt::RightButton && contextMenuPolicy() == Qt::CustomContextMenu) {
        setFocus(Qt::MouseFocusReason);
        event->accept();
        return;
    }
    QTableView::mousePressEvent(event);
}

void MVTableView::keyPressEvent(QKeyEvent* event) {
    // The view's own cell copy would put a password on the clipboard in the
    // clear (or "******" for a masked one) and never clear it: records are
    // copied by the record commands only.
    if (event->matches(QKeySequence::Copy)) {
        event->accept();
        return;
    }
    // Keypad keys carry KeypadModifier, so it is disregarded here; otherwise the keypad's Enter
    // would not open a record. Shift, Ctrl or Alt make the press not plain and send it to Qt.
    const bool plain = !(event->modifiers() & ~(Qt::KeypadModifier));
    const bool rowSelected = selectionModel() && !selectionModel()->selectedRows().isEmpty();
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (plain && rowSelected) {
            event->accept();
            emit openRequested();
            return;
        }
        QTableView::keyPressEvent(event);
        return;
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        if (plain && rowSelected) {
            event->accept();
            emit deleteRequested();
            return;
        }
        QTableView::keyPressEvent(event);
        return;
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        QTableView::keyPressEvent(event);
        return;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        QTableView::keyPressEvent(event);
        return;
    case Qt::Key_Left:
        // The base class is not called, so the current cell does not move to the left.
        emit focusPreviousRequested();
        return;
    default:
        break;
    }
    const QString text = event->text();
    // Control characters and Ctrl or Alt combinations are no search text and must not enter the
    // prefix.
    if (text.isEmpty() || !text.at(0).isPrint() ||
        (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        QTableView::keyPressEvent(event);
        return;
    }
    typeToSelect(text, event->timestamp());
}

void MVTableView::setEmptyText(const QString& text) {
    mEmptyText = text;
    viewport()->update();
}

void MVTableView::paintEvent(QPaintEvent* event) {
    // The rows and background are painted first, or they would cover the hint.
    QTableView::paintEvent(event);
    if (mEmptyText.isEmpty() || !model() || model()->rowCount() > 0)
        return;
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::Disabled, QPalette::Text));
    const QRect area = viewport()->rect().adjusted(12, 12, -12, -12);
    painter.drawText(area, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, mEmptyText);
}

// Adds the text to the running prefix and searches from the top row each time. With "g" at 5000 ms
// and "o" at 5800 the prefix is "go"; an "x" at 6801, 1001 ms later, starts over. A timestamp
// below the last one also starts over, since the unsigned subtraction would wrap around.
void MVTableView::typeToSelect(const QString& text, quint64 timestamp) {
    // More than a second since the last key starts a new prefix.
    if (!mHasTimeStamp || timestamp < mTimeStamp || timestamp - mTimeStamp > 1000)
        mTypedString.clear();
    mTimeStamp = timestamp;
    mHasTimeStamp = true;
    mTypedString += text;
    if (!model())
        return;
    const int column = mSearchColumn ? mSearchColumn() : 0;
    const QString prefix = mTypedString.toLower();
    // A hidden or out-of-range column is not searched, as a match there could not be seen.
    if (column >= 0 && column < model()->columnCount() && !isColumnHidden(column)) {
        for (int row = 0; row < model()->rowCount(); ++row) {
            const QVariant value = model()->data(model()->index(row, column), Qt::DisplayRole);
            // Values that are not strings are passed over and not converted for matching.
            if (value.typeId() != QMetaType::QString)
                continue;
            if (value.toString().toLower().startsWith(prefix)) {
                const QModelIndex index = model()->index(row, column);
                selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                             QItemSelectionModel::Rows);
                scrollTo(index);
                return;
            }
        }
    }
    // Without a match the selection stays, and the current row is brought back into view.
    if (selectionModel() && selectionModel()->currentIndex().isValid())
        scrollTo(selectionModel()->currentIndex());
}

} // namespace kv
