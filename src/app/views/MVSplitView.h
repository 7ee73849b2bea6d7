#pragma once
// The main window's split views: their divider limits, and their layouts kept
// in the preference store under a name.
#include <QSplitter>

namespace kv {

class MVUserDefaults;

enum class SplitKind { Main, Sub, SmartType, Other };

// Where a divider may go, given the proposed position, the split view's extent
// along the dividing direction (width side by side, else height) and the
// divider thickness.
int constrainMinCoordinate(SplitKind kind, int proposed, int extent, int dividerThickness);
int constrainMaxCoordinate(SplitKind kind, int proposed, int extent, int dividerThickness);
int constrainDivider(SplitKind kind, int proposed, int extent, int dividerThickness);

class MVSplitView : public QSplitter {
    Q_OBJECT
public:
    explicit MVSplitView(QWidget* parent = nullptr);
    void setKind(SplitKind kind) { mKind = kind; }
    SplitKind kind() const { return mKind; }

    // Stores the panes' frames under the name (written by the store's next synchronize).
    void saveLayoutPreferenceWithName(MVUserDefaults& defaults, const QString& name) const;
    // Applies a stored layout; nothing happens when the name holds none. True when one was applied.
    bool restoreLayoutPreferenceFromName(const MVUserDefaults& defaults, const QString& name);

    // Keeps the first divider inside its limits.
    void applyConstraints();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    SplitKind mKind = SplitKind::Other;
    bool mAdjusting = false;
};

} // namespace kv
