#pragma once
// The main window's toolbar: items carrying the controller's views, an
// arrangement the user changes in the customization palette and that is kept
// in the preferences with the toolbar's display mode.
#include <QPixmap>
#include <QStringList>
#include <QToolBar>

#include <functional>
#include <map>

class QWidgetAction;

namespace kv {

class MVUserDefaults;

class KVLCustomToolBar : public QToolBar {
    Q_OBJECT
public:
    // 0 default, 1 icon and label, 2 icon only, 3 label only (never applied).
    static constexpr char kDisplayModeKey[] = "ToolbarDisplayMode";
    // The toolbar's identifier; its arrangement is kept under it.
    static constexpr char kIdentifier[] = "MainToolBar";
    static constexpr char kItemIdentifiersKey[] = "TB Item Identifiers";
    // The standard items; the three spaces may stand more than once.
    static constexpr char kSpaceItem[] = "NSToolbarSpaceItem";
    static constexpr char kSeparatorItem[] = "NSToolbarSeparatorItem";
    static constexpr char kFlexibleSpaceItem[] = "NSToolbarFlexibleSpaceItem";
    static constexpr char kCustomizeItem[] = "NSToolbarCustomizeToolbarItem";

    struct Delegate {
        std::function<void(const QString& identifier)> toolbarWillAddItem;
        std::function<void(const QString& identifier)> toolbarDidRemoveItem;
        std::function<void()> runCustomizationPalette;
    };

    KVLCustomToolBar(MVUserDefaults& defaults, QWidget* parent = nullptr);
    void setDelegate(Delegate delegate) { mDelegate = std::move(delegate); }

    // Stores and applies a mode; the label-only mode is ignored entirely.
    void setDisplayMode(int mode);
    int displayMode() const { return mMode; }

    // An item that carries a view; it is shown once the arrangement holds it.
    void registerViewItem(const QString& identifier, QWidget* view, const QString& label, const QString& toolTip);
    void setDefaultItemIdentifiers(const QStringList& identifiers) { mDefaultItems = identifiers; }
    void setAllowedItemIdentifiers(const QStringList& identifiers) { mAllowedItems = identifiers; }
    const QStringList& defaultItemIdentifiers() const { return mDefaultItems; }
    const QStringList& allowedItemIdentifiers() const { return mAllowedItems; }

    // The stored arrangement (unknown and repeated items left out), else the default one.
    void restoreConfiguration();
    QStringList itemIdentifiers() const;
    // Shows the items in that order, tells the delegate of items added and
    // removed, and stores the arrangement.
    void setItemIdentifiers(const QStringList& identifiers);
    // Whether the item may go in once more (spaces and separators always may).
    bool canInsertItem(const QString& identifier) const;
    static bool isRepeatable(const QString& identifier);

    QAction* itemWithIdentifier(const QString& identifier) const;
    QString paletteLabel(const QString& identifier) const;
    // What the palette shows of an item: its view as it looks.
    QPixmap paletteImage(const QString& identifier) const;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    struct ViewItem {
        QWidgetAction* action = nullptr;
        QString label;
    };
    QAction* makeStandardItem(const QString& identifier);
    QStringList validated(const QStringList& identifiers) const;
    void applyStyle();

    MVUserDefaults& mDefaults;
    Delegate mDelegate;
    int mMode = 1;
    std::map<QString, ViewItem> mViewItems;
    QStringList mDefaultItems;
    QStringList mAllowedItems;
    QList<QAction*> mStandardActions; // made per arrangement
    QStringList mShown;
};

} // namespace kv
