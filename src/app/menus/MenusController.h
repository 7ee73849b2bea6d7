#pragma once
// The main window's menus and their validation: the File and View menus, the
// record context menu with its Type and Category submenus, the record
// buttons, the keyboard paths from the search field into the results, and
// the user guide and feedback of the Help menu.
#include "app/menus/MenuValidator.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

class QAction;
class QContextMenuEvent;
class QMenu;
class QUrl;

namespace kv {

class MVController;
class MVDetailsView;

class MenusController : public QObject {
    Q_OBJECT
public:
    explicit MenusController(MVController& app);
    ~MenusController() override;

    // ---- Building, in the controller's set-up order ----
    // The File menu: Set Password, Lock, the desktop-file sync, Quit.
    void setupMenus();
    void createItemContextualMenu();
    // Marks the window's commands for the rules and wires the record buttons.
    void setupValidation();
    void setIconToMenuItems();
    void setupKeyboardPaths();

    // An item of the File menu, put before Quit; a separator there.
    QAction* addFileMenuItem(QMenu* file, const QString& title, const char* objectName,
                             std::function<void()> action);
    static void addFileMenuSeparator(QMenu* file);
    // The File menu's installers and reset, and the Help menu.
    void setupInstallerMenus();
    // The View menu's items 400 and 401.

    // ---- Validation ----
    // Whether a named command is available now (some wait while the data is locked).
    bool commandEnabled(const QString& name) const;
    // The selection and window state the menus are validated against.
    SelectionSnapshot selectionSnapshot() const;
    // Whether the command may run now; every command asks before it acts.
    bool commandAllowed(MenuCommand command, int tag = -1) const;
    // Marks a menu item or button as a command: it is enabled by the rules from then on.
    static void setMenuCommand(QAction* action, MenuCommand command);
    // The window's menu items and record buttons from a fresh snapshot.
    void validateUIControls();
    // The menu items alone; every menu also runs it as it opens.
    void applyMenuValidation();
    // Set while a print dialog runs: only Help stays enabled.
    bool searchFieldHasSelection() const;
    // The records a command works on: the list view's selected rows in row
    // order, or the one selected record of the other views.
    QList<int> selectedRecordIndexes() const;

    // ---- Record context menu ----
    QMenu* itemContextualMenu() const { return mItemContextualMenu; }
    void initContextualTypeSubMenu();
    void initContextualCategorySubMenu();
    // The detail card's right click: the menu with the record's type and category ticked.
    QMenu* extendMenuForEvent(MVDetailsView* card, QContextMenuEvent* event);
    // Moves the selected records to the type or category at that position of the service's list.
    void contextTypeMenuChanged(int tag);
    void contextCategoryMenuChanged(int tag);

    // ---- Help and feedback ----
    // Seam: what opens URLs and files (none: the desktop's opener).
    void setUrlOpener(std::function<bool(const QUrl&)> opener) { mUrlOpener = std::move(opener); }
    static QString userGuidePath();
    void showHelp();
    void sendFeedback();

private:
    void updateAttachmentTitles(bool deleteAttachment);
    void setupRecordButtons();
    void moveSelectedRecords(const std::function<void(QVariantMap&)>& change);
    void fillContextSubMenu(QMenu* menu, const QVariantList& list, void (MenusController::*move)(int));
    // Return in the search field: the selected record opens, as from the list.
    void openSelectedFromSearch();
    bool focusFirstResult();

    MVController& mApp;
    QMenu* mItemContextualMenu = nullptr;
    QMenu* mContextTypeMenu = nullptr;
    QMenu* mContextCategoryMenu = nullptr;
    int mPreviousContextualType = -1;
    int mPreviousContextualCategory = -1;
    bool mValidating = false;
    std::function<bool(const QUrl&)> mUrlOpener;
};

} // namespace kv
