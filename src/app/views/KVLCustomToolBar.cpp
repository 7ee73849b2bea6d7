/*
 * Turns an ordered list of string identifiers into the toolbar's actions and keeps that list in
 * the preferences. Changes go through setItemIdentifiers, which filters the list, rebuilds the
 * actions, tells the delegate what came and went, and stores the result. Views and the allowed and
 * default lists have to be set before restoreConfiguration: an identifier that is not allowed is
 * dropped, and an allowed one without a registered view is built as a standard item. The display
 * mode is a separate setting, applied again after each rebuild.
 */
#include "app/views/KVLCustomToolBar.h"

#include "app/menus/AppIcons.h"
#include "platform/Localization.h"
#include "service/MVUserDefaults.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPainter>
#include <QSet>
#include <QToolButton>
#include <QWidgetAction>

namespace kv {

namespace {

QString id(const char* identifier) {
    return QString::fromLatin1(identifier);
}

} // namespace

// Reads nothing from the preferences: the toolbar starts empty and in mode 1 until an arrangement
// and a mode are set.
KVLCustomToolBar::KVLCustomToolBar(MVUserDefaults& defaults, QWidget* parent)
    : QToolBar(parent), mDefaults(defaults) {
    setObjectName(id(kIdentifier));
    setMovable(false);
    setFloatable(false);
    // Our own menu (Customize Toolbar...) instead of the window's list of toolbars.
    setContextMenuPolicy(Qt::DefaultContextMenu);
}

void KVLCustomToolBar::setDisplayMode(int mode) {
    // Returning before the write leaves both the stored mode and mMode as they were, so only 0, 1
    // and 2 reach the preferences from here.
    if (mode == 3 || mode < 0 || mode > 3)
        return;
    mDefaults.setValue(mode, id(kDisplayModeKey));
    mMode = mode;
    applyStyle();
}

void KVLCustomToolBar::applyStyle() {
    const Qt::ToolButtonStyle style = mMode == 2   ? Qt::ToolButtonIconOnly
                                      : mMode == 1 ? Qt::ToolButtonTextUnderIcon
                                                   : Qt::ToolButtonFollowStyle;
    setToolButtonStyle(style);
    // The toolbar passes its style on to the buttons it makes for its actions, but not to buttons
    // inside embedded views, so those are set one by one. Buttons without an icon are left alone,
    // as icon-only would leave them blank.
    for (QToolButton* b : findChildren<QToolButton*>())
        if (!b->icon().isNull())
            b->setToolButtonStyle(style);
    // Views that are out of the arrangement are not children of the toolbar and the search above
    // misses them; styling them here means they look right when they are put back.
    for (const auto& [identifier, item] : mViewItems)
        for (QToolButton* b : item.action->defaultWidget()->findChildren<QToolButton*>())
            if (!b->icon().isNull())
                b->setToolButtonStyle(style);
}

void KVLCustomToolBar::registerViewItem(const QString& identifier, QWidget* view, const QString& label,
                                        const QString& toolTip) {
    // The action lives as long as the toolbar and keeps its view while it is out of it.
    auto* action = new QWidgetAction(this);
    // The action takes ownership of the view.
    action->setDefaultWidget(view);
    // itemWithIdentifier finds items by this object name.
    action->setObjectName(identifier);
    action->setText(label);
    action->setToolTip(toolTip);
    view->setToolTip(toolTip);
    mViewItems[identifier] = ViewItem{action, label};
}

bool KVLCustomToolBar::isRepeatable(const QString& identifier) {
    return identifier == id(kSpaceItem) || identifier == id(kSeparatorItem) || identifier == id(kFlexibleSpaceItem);
}

// Keeps the order and the first of any duplicates. With A and the space allowed, the list A,
// space, A, X, space becomes A, space, space. Repeatable items must be allowed too.
QStringList KVLCustomToolBar::validated(const QStringList& identifiers) const {
    QStringList out;
    for (const QString& identifier : identifiers) {
        if (!mAllowedItems.contains(identifier))
            continue;
        if (!isRepeatable(identifier) && out.contains(identifier))
            continue;
        out.append(identifier);
    }
    return out;
}

void KVLCustomToolBar::restoreConfiguration() {
    const QVariant stored = mDefaults.valueForKey(id(kIdentifier));
    const QVariant list = stored.toMap().value(id(kItemIdentifiersKey));
    // A damaged or foreign value is no arrangement: the default set stands.
    if (stored.isValid() && list.canConvert<QVariantList>() && list.typeId() != QMetaType::QString)
        setItemIdentifiers(validated(list.toStringList()));
    else
        setItemIdentifiers(mDefaultItems);
}

QStringList KVLCustomToolBar::itemIdentifiers() const {
    return mShown;
}

bool KVLCustomToolBar::canInsertItem(const QString& identifier) const {
    // The same rules as in validated, asked for one item against what is shown. Keep the two in
    // step, or an item accepted here is silently dropped when the arrangement is set.
    return mAllowedItems.contains(identifier) && (isRepeatable(identifier) || !mShown.contains(identifier));
}

QAction* KVLCustomToolBar::makeStandardItem(const QString& identifier) {
    QAction* action = nullptr;
    if (identifier == id(kSeparatorItem)) {
        action = new QAction(this);
        action->setSeparator(true);
    } else if (identifier == id(kCustomizeItem)) {
        action = new QAction(AppIcons::image("16x16_Preferences"), localized("Customize"), this);
        action->setToolTip(localized("Customize Toolbar..."));
        // The delegate is looked up when the item is triggered, so it may be set or replaced after
        // the item was made.
        connect(action, &QAction::triggered, this, [this] {
            if (mDelegate.runCustomizationPalette)
                mDelegate.runCustomizationPalette();
        });
    } else {
        // Each space needs its own widget, since a widget can stand in only one place. Any
        // identifier not handled above ends here as well and becomes a space 16 wide.
        auto* widgetAction = new QWidgetAction(this);
        auto* space = new QWidget;
        if (identifier == id(kFlexibleSpaceItem))
            space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        else
            space->setFixedWidth(16);
        widgetAction->setDefaultWidget(space);
        action = widgetAction;
    }
    action->setObjectName(identifier);
    return action;
}

void KVLCustomToolBar::setItemIdentifiers(const QStringList& wanted) {
    const QStringList identifiers = validated(wanted);
    // The old list is needed to tell what came and went. mShown changes only at the end, so a
    // delegate that asks for itemIdentifiers during the calls below still gets the old
    // arrangement.
    const QStringList before = mShown;
    // Everything out: the view items stay alive in their actions, the standard ones go.
    for (QAction* action : actions())
        removeAction(action);
    // Only standard items are in this list, so the actions that own the registered views survive
    // the rebuild.
    qDeleteAll(mStandardActions);
    mStandardActions.clear();
    // Removals are reported before additions, and an item that merely moves is not reported. Going
    // from A, space, B to B, C tells of A removed and then C added; the space is passed over.
    for (const QString& identifier : before)
        if (!isRepeatable(identifier) && !identifiers.contains(identifier) && mDelegate.toolbarDidRemoveItem)
            mDelegate.toolbarDidRemoveItem(identifier);
    for (const QString& identifier : identifiers) {
        if (!isRepeatable(identifier) && !before.contains(identifier) && mDelegate.toolbarWillAddItem)
            mDelegate.toolbarWillAddItem(identifier);
        const auto view = mViewItems.find(identifier);
        if (view != mViewItems.end()) {
            addAction(view->second.action);
        } else {
            QAction* action = makeStandardItem(identifier);
            mStandardActions.append(action);
            addAction(action);
        }
    }
    mShown = identifiers;
    mDefaults.setValue(QVariantMap{{id(kItemIdentifiersKey), QVariant(identifiers)}}, id(kIdentifier));
    // Gives the buttons of views registered since the last change of mode their style.
    applyStyle();
}

// Searches only what is shown, so a registered view outside the arrangement gives null. Of several
// spaces the first is returned.
QAction* KVLCustomToolBar::itemWithIdentifier(const QString& identifier) const {
    for (QAction* a : actions())
        if (a->objectName() == identifier)
            return a;
    return nullptr;
}

QString KVLCustomToolBar::paletteLabel(const QString& identifier) const {
    const auto view = mViewItems.find(identifier);
    if (view != mViewItems.end())
        return view->second.label;
    if (identifier == id(kSpaceItem))
        return localized("Space");
    if (identifier == id(kSeparatorItem))
        return localized("Separator");
    if (identifier == id(kFlexibleSpaceItem))
        return localized("Flexible Space");
    if (identifier == id(kCustomizeItem))
        return localized("Customize");
    return identifier;
}

QPixmap KVLCustomToolBar::paletteImage(const QString& identifier) const {
    const auto view = mViewItems.find(identifier);
    if (view != mViewItems.end()) {
        // Drawn even while the view is hidden (the Types item outside the list view).
        QWidget* widget = view->second.action->defaultWidget();
        // Grabbing a widget of empty size would give an empty picture.
        if (widget->size().isEmpty())
            widget->resize(widget->sizeHint());
        return widget->grab();
    }
    if (identifier == id(kCustomizeItem))
        return AppIcons::image("16x16_Preferences").pixmap(24, 24);
    // The separator gets a narrow picture with its line at x 6, the middle of 12. The other items
    // get a dashed box, and the flexible space also a line with a stroke at each end.
    QPixmap pixmap(identifier == id(kSeparatorItem) ? 12 : 40, 24);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setPen(QPen(palette().color(QPalette::Mid), 1, identifier == id(kSeparatorItem) ? Qt::SolidLine : Qt::DashLine));
    if (identifier == id(kSeparatorItem))
        painter.drawLine(6, 2, 6, 22);
    else
        painter.drawRect(pixmap.rect().adjusted(1, 4, -2, -5));
    if (identifier == id(kFlexibleSpaceItem)) {
        painter.drawLine(6, 12, 34, 12);
        painter.drawLine(6, 12, 10, 9);
        painter.drawLine(34, 12, 30, 9);
    }
    return pixmap;
}

void KVLCustomToolBar::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("mToolbarContextMenu"));
    menu.addAction(localized("Customize Toolbar..."), this, [this] {
        if (mDelegate.runCustomizationPalette)
            mDelegate.runCustomizationPalette();
    });
    // exec blocks until the menu closes, which is what lets the menu live on the stack; popup
    // would return at once and the menu would be destroyed.
    menu.exec(event->globalPos());
}

} // namespace kv
