#pragma once
// Runs a command of the shown main window the way the user's click on its menu
// item does: the menu holding it is about to show (so its items are validated
// as the user would see them), the item must be there, visible and enabled,
// and then it is triggered. A command that is not offered fails the test.
#include <QAction>
#include <QMenu>
#include <QWidget>

#include <gtest/gtest.h>

namespace kv::test {

// The window's action of that object name, or nullptr.
inline QAction* menuItem(QWidget* window, const char* objectName) {
    return window ? window->findChild<QAction*>(QString::fromLatin1(objectName)) : nullptr;
}

// Validates the menus holding the item as their opening does; true when it is
// then offered (visible and enabled).
inline bool menuItemOffered(QAction* action) {
    if (!action)
        return false;
    for (QObject* holder : action->associatedObjects())
        if (auto* menu = qobject_cast<QMenu*>(holder))
            emit menu->aboutToShow();
    return action->isVisible() && action->isEnabled();
}

// Triggers the item; adds a test failure (and does nothing) when it is missing
// or not offered. Returns whether it was triggered.
inline bool triggerMenuItem(QWidget* window, const char* objectName) {
    QAction* action = menuItem(window, objectName);
    if (!action) {
        ADD_FAILURE() << "no menu item " << objectName;
        return false;
    }
    if (!menuItemOffered(action)) {
        ADD_FAILURE() << "menu item " << objectName << " is not offered";
        return false;
    }
    action->trigger();
    return true;
}

} // namespace kv::test
