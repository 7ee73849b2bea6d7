#pragma once
// Keeps every window of the application inside the available area of its
// screen, whatever its layout asks for: a window larger than the area is made
// as large as the area, and one whose content cannot shrink that far gets a
// scroll area around its content. Small screens (1,024 x 600) and large scale
// factors would otherwise push buttons off the screen.
#include <QRect>
#include <QSize>

class QWidget;

namespace kv {

// Installs the watch on the application once; later calls do nothing.
void installScreenFit();

// The room a window has on the screen it shows on: the available area less
// its frame; empty without a screen.
QSize screenRoomFor(const QWidget* window);

// What the window manager's frame adds to a window's size: known once the
// window is shown and framed, an estimate before (a title bar and borders).
QSize frameExtraOf(const QWidget* window);

// Brings one window inside its screen now (the watch does this on show and resize).
void fitWindowToScreen(QWidget* window);

} // namespace kv
