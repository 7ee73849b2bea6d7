#pragma once
// Draws a lock pattern as a user does: the mouse held down over the dots, in order.
#include "panels/lock/KVLPatternSetPasswordWindowController.h"
#include "panels/lock/KVLPatternView.h"

#include <QApplication>
#include <QMouseEvent>

#include <vector>

namespace kvtest {

inline void drawPattern(kv::KVLPatternSetPasswordWindowController& window, const std::vector<int>& dots) {
    kv::KVLPatternView& view = *window.patternViewController().view();
    const auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, view.mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(&view, &event);
    };
    send(QEvent::MouseButtonPress, view.dotCentre(dots.front()), Qt::LeftButton);
    for (int dot : dots)
        send(QEvent::MouseMove, view.dotCentre(dot), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, view.dotCentre(dots.back()), Qt::NoButton);
}

} // namespace kvtest
