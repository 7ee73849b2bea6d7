/*
 * Keeps a splitter's first divider within limits that depend on its kind, and stores and restores
 * pane layouts by name. Drags, through splitterMoved, and resizes both lead to applyConstraints(),
 * which takes the first pane's size as the divider position, asks constrainDivider() for the
 * allowed one and moves the divider if they differ. Layouts go through SplitViewLayout as one
 * frame per pane.
 */
#include "app/views/MVSplitView.h"

#include "service/MVUserDefaults.h"
#include "service/SplitViewLayout.h"

#include <QResizeEvent>

#include <algorithm>

namespace kv {

namespace {
constexpr int kSmartListsMinimum = 92;
}

int constrainMinCoordinate(SplitKind kind, int proposed, int extent, int) {
    switch (kind) {
    case SplitKind::Main:
        return std::max(proposed, extent * 40 / 100);
    case SplitKind::Sub:
        return std::max(proposed, extent * 30 / 100);
    case SplitKind::SmartType:
        return std::max(proposed, extent / 2);
    case SplitKind::Other:
        break;
    }
    return proposed;
}

int constrainMaxCoordinate(SplitKind kind, int proposed, int extent, int dividerThickness) {
    switch (kind) {
    case SplitKind::Main:
        return std::min(proposed, extent * 70 / 100);
    case SplitKind::Sub:
        return std::min(proposed, extent * 55 / 100);
    case SplitKind::SmartType:
        // The far pane keeps at least 92 pixels besides the divider: an extent of 400 with a
        // thickness of 5 allows 303 at most.
        return std::min(proposed, extent - (dividerThickness + kSmartListsMinimum));
    case SplitKind::Other:
        break;
    }
    return proposed;
}

int constrainDivider(SplitKind kind, int proposed, int extent, int dividerThickness) {
    // The lower limit wins when a tiny view leaves no room between them.
    const int upper = constrainMaxCoordinate(kind, proposed, extent, dividerThickness);
    // For SmartType at extent 150 and thickness 5 the upper limit is 53, which this call then
    // raises to the minimum of 75.
    return constrainMinCoordinate(kind, upper, extent, dividerThickness);
}

MVSplitView::MVSplitView(QWidget* parent) : QSplitter(parent) {
    setChildrenCollapsible(false);
    connect(this, &QSplitter::splitterMoved, this, [this](int, int) { applyConstraints(); });
}

void MVSplitView::applyConstraints() {
    if (mKind == SplitKind::Other || count() < 2 || mAdjusting)
        return;
    const int extent = orientation() == Qt::Horizontal ? width() : height();
    if (extent <= 0)
        return;
    const QList<int> s = sizes();
    const int position = s.value(0);
    const int wanted = constrainDivider(mKind, position, extent, handleWidth());
    if (wanted == position || wanted <= 0)
        return;
    // moveSplitter() emits splitterMoved, which calls this method again. Should the panes' own
    // minimum sizes keep the divider from reaching the wanted position, the calls would go on
    // without end but for this flag.
    mAdjusting = true;
    moveSplitter(wanted, 1);
    mAdjusting = false;
}

void MVSplitView::resizeEvent(QResizeEvent* event) {
    QSplitter::resizeEvent(event);
    applyConstraints();
}

void MVSplitView::saveLayoutPreferenceWithName(MVUserDefaults& defaults, const QString& name) const {
    QList<QRectF> frames;
    QList<bool> collapsed;
    const QList<int> s = sizes();
    for (int i = 0; i < count(); ++i) {
        frames.append(QRectF(widget(i)->geometry()));
        // QSplitter reports size 0 for a hidden pane too, so that is also stored as collapsed.
        collapsed.append(s.value(i) == 0);
    }
    SplitViewLayout::saveLayoutPreferenceWithName(defaults, name, frames, collapsed);
}

bool MVSplitView::restoreLayoutPreferenceFromName(const MVUserDefaults& defaults, const QString& name) {
    QList<QRectF> current;
    for (int i = 0; i < count(); ++i)
        current.append(QRectF(widget(i)->geometry()));
    const bool sideBySide = orientation() == Qt::Horizontal;
    const auto frames = SplitViewLayout::restoreLayoutPreferenceFromName(defaults, name, current, sideBySide);
    if (!frames)
        return false;
    QList<int> s;
    // Just the size along the dividing direction is used, with fractions cut off.
    for (const QRectF& r : *frames)
        s.append(static_cast<int>(sideBySide ? r.width() : r.height()));
    setSizes(s);
    return true;
}

} // namespace kv
