#include "app/KVLCustomToolBar.h"

#include "service/MVUserDefaults.h"

#include <QAction>
#include <QToolButton>

namespace kv {

KVLCustomToolBar::KVLCustomToolBar(MVUserDefaults& defaults, QWidget* parent)
    : QToolBar(parent), mDefaults(defaults) {
    setObjectName(QStringLiteral("MainToolBar"));
    setMovable(false);
    setFloatable(false);
}

void KVLCustomToolBar::setDisplayMode(int mode) {
    if (mode == 3 || mode < 0 || mode > 3)
        return;
    mDefaults.setValue(mode, QString::fromLatin1(kDisplayModeKey));
    mMode = mode;
    const Qt::ToolButtonStyle style = mode == 2   ? Qt::ToolButtonIconOnly
                                      : mode == 1 ? Qt::ToolButtonTextUnderIcon
                                                  : Qt::ToolButtonFollowStyle;
    setToolButtonStyle(style);
    for (QToolButton* b : findChildren<QToolButton*>())
        if (!b->icon().isNull())
            b->setToolButtonStyle(style);
}

QAction* KVLCustomToolBar::addViewItem(const QString& identifier, QWidget* view, const QString& label,
                                       const QString& toolTip) {
    QAction* action = addWidget(view);
    action->setObjectName(identifier);
    action->setText(label);
    action->setToolTip(toolTip);
    view->setToolTip(toolTip);
    view->setVisible(true);
    return action;
}

QAction* KVLCustomToolBar::itemWithIdentifier(const QString& identifier) const {
    for (QAction* a : actions())
        if (a->objectName() == identifier)
            return a;
    return nullptr;
}

} // namespace kv
