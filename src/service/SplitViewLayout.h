#pragma once
#include <QList>
#include <QRectF>
#include <QString>

#include <optional>

namespace kv {

class MVUserDefaults;

// Split-view layouts kept in the preference store: under a name, an array with
// one rectangle text "{{x, y}, {w, h}}" per pane; a collapsed pane is stored
// as the empty rectangle. Applying the frames to a splitter is the window's part.
namespace SplitViewLayout {

QString rectToString(const QRectF& rect);
// Text that is no rectangle gives the empty rectangle.
QRectF rectFromString(const QString& text);

// Stores the panes' frames (a collapsed pane as the empty rectangle); the next
// synchronize of the store writes them.
void saveLayoutPreferenceWithName(MVUserDefaults& defaults, const QString& name,
                                  const QList<QRectF>& paneFrames, const QList<bool>& collapsed = {});

// The frames to give the panes, or nothing when no layout is stored. Stored
// entries beyond the panes are ignored; panes beyond the entries keep their
// frame. An empty stored rectangle collapses its pane along the dividing
// direction (width when side by side, else height) and keeps the other extent.
std::optional<QList<QRectF>> restoreLayoutPreferenceFromName(const MVUserDefaults& defaults,
                                                             const QString& name,
                                                             const QList<QRectF>& currentFrames,
                                                             bool sideBySide);

} // namespace SplitViewLayout
} // namespace kv
