// The File and Help menus' items for the commands that act
// outside the record database (a copy on a removable disk, the browser
// integration, the reset); the commands live with their pieces.
#include "app/browser/BrowserIntegration.h"
#include "app/exchange/ImportExportSupport.h"
#include "app/menus/MenusController.h"

#include "app/MVController.h"
#include "app/browser/BrowserController.h"
#include "app/exchange/ExchangeController.h"
#include "app/MVRunAlertPanel.h"
#include "app/users/UsersController.h"
#include "platform/Localization.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "service/MVUserDefaults.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QUrl>

#include <functional>

namespace kv {

namespace {

constexpr char kFeedbackAddressKey[] = "Feedback Address";

} // namespace

// Needs the File menu to exist already under the object name mFileMenu, with its closing separator
// and Quit in place, because the insertion point is worked out from them. Call it once: each call
// inserts the items again and adds another Help menu.
void MenusController::setupInstallerMenus() {
    QMenu* file = mApp.mainWindow()->menuBar()->findChild<QMenu*>(QStringLiteral("mFileMenu"));
    QAction* quit = file->actions().isEmpty() ? nullptr : file->actions().last();
    // Before the separator that stands above Quit.
    QAction* before = nullptr;
    const QList<QAction*> actions = file->actions();
    // Searching from the end finds the separator nearest Quit even when others stand higher up.
    // With Lock, separator, Quit the scan passes Quit at index 2 and stops at index 1.
    for (qsizetype i = actions.size() - 1; i >= 0; --i)
        if (actions.at(i)->isSeparator()) {
            before = actions.at(i);
            break;
        }
    // With no separator the items go directly above Quit; in an empty menu this stays null, and Qt
    // then appends.
    if (!before)
        before = quit;
    // Every item goes in before the same fixed action, so the menu shows them in the order of the
    // calls below. The menu is the parent of each action and deletes it.
    const auto add = [&](const char* title, const char* name, auto slot) {
        auto* a = new QAction(localized(title), file);
        a->setObjectName(QString::fromLatin1(name));
        connect(a, &QAction::triggered, this, slot);
        file->insertAction(before, a);
        return a;
    };
    file->insertSeparator(before);
    add("Install to Removable Disk...", "kInstallRemovableMenuItem", [this] { mApp.users().installToRemovableDevice(); })
        ->setData(114);
    QAction* install =
        add("Install Browser Integration", "kInstallBrowserMenuItem", [this] { mApp.browser().installBrowserIntegration(); });
    install->setData(115);
    QAction* remove =
        add("Remove Browser Integration", "kRemoveBrowserMenuItem", [this] { mApp.browser().removeBrowserIntegration(); });
    file->insertSeparator(before);
    add("Reset Kevrolin...", "kResetMenuItem", [this] { mApp.users().resetKevrolin(); })->setData(130);
    // The integration can come or go between two openings, so its state is asked each time the
    // menu opens. Install stays enabled and only changes its label, while Remove needs something
    // installed.
    connect(file, &QMenu::aboutToShow, this, [this, install, remove] {
        const bool installed = mApp.browser().browserIntegration().isInstalled();
        install->setText(localized(installed ? "Reinstall Browser Integration" : "Install Browser Integration"));
        remove->setEnabled(installed);
    });

    QMenu* help = mApp.mainWindow()->menuBar()->addMenu(localized("Help"));
    help->setObjectName(QStringLiteral("mHelpMenu"));
    QAction* guide = help->addAction(localized("Kevrolin Help"), this, [this] { showHelp(); });
    guide->setObjectName(QStringLiteral("kHelpMenuItem"));
    guide->setShortcut(QKeySequence::HelpContents);
    QAction* feedback =
        help->addAction(localized("Send Feedback..."), this, [this] { sendFeedback(); });
    feedback->setObjectName(QStringLiteral("kFeedbackMenuItem"));
    help->addSeparator();
    QAction* wizard =
        help->addAction(localized("Phone Setup Assistant..."), this, [this] { mApp.users().runStartUpWizard(false); });
    wizard->setObjectName(QStringLiteral("kSetupWizardMenuItem"));
    // Asked at each opening, so a changed default counts the next time Help opens. Either the
    // stored address or the built-in one is enough to enable the item.
    connect(help, &QMenu::aboutToShow, this, [this, feedback] {
        const QString address = mApp.defaults().valueForKey(QString::fromLatin1(kFeedbackAddressKey)).toString();
        feedback->setEnabled(!address.isEmpty() || !QStringLiteral(KV_FEEDBACK_ADDRESS).isEmpty());
    });
}

} // namespace kv
