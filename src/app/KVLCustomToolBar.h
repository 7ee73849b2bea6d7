#pragma once
// The main window's toolbar: its items carry the controller's views, and its
// display mode is kept in the preferences.
#include <QToolBar>

namespace kv {

class MVUserDefaults;

class KVLCustomToolBar : public QToolBar {
    Q_OBJECT
public:
    // 0 default, 1 icon and label, 2 icon only, 3 label only (never applied).
    static constexpr char kDisplayModeKey[] = "ToolbarDisplayMode";

    KVLCustomToolBar(MVUserDefaults& defaults, QWidget* parent = nullptr);
    // Stores and applies a mode; the label-only mode is ignored entirely.
    void setDisplayMode(int mode);
    int displayMode() const { return mMode; }

    // Adds an item that carries a view; returns its action, named after the identifier.
    QAction* addViewItem(const QString& identifier, QWidget* view, const QString& label,
                         const QString& toolTip);
    QAction* itemWithIdentifier(const QString& identifier) const;

private:
    MVUserDefaults& mDefaults;
    int mMode = 1;
};

} // namespace kv
