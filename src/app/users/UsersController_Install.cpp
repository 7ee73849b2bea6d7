// A copy of Kevrolin and the user's records on a removable disk, and the
// reset wizard followed by an immediate quit.
#include "app/users/UsersController.h"
#include "app/browser/BrowserIntegration.h"
#include "app/exchange/ImportExportSupport.h"
#include "app/MVController.h"
#include "app/browser/BrowserController.h"
#include "app/exchange/ExchangeController.h"
#include "app/MVRunAlertPanel.h"
#include "panels/users/MVResetDatabaseWindowController.h"
#include "platform/FolderTransfer.h"
#include "platform/Localization.h"
#include "platform/RemovableDisk.h"
#include "service/KevrolinDataBaseWrapper.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace kv {

namespace {

// Puts a copy of Kevrolin and the records into a fixed-name folder on a removable disk, and runs
// the reset wizard that ends the application. The copy passes through the folder choice, the disk
// and write checks and the replacement of an older copy before a single exchange run does the
// work. The reset gives the wizard callbacks into the service and the browser integration, then
// acts on the modal result alone. Both user commands return at once while the application is
// locked or an exchange is running.
constexpr char kRemovableFolderName[] = "Kevrolin Desktop";

} // namespace

// ---- Removable disk ----

void UsersController::installToRemovableDevice() {
    if (mApp.isLocked() || mApp.exchange().exchangeRunning())
        return;
    // A chooser set through the seam takes the place of the native dialog. Both report a cancelled
    // choice as an empty string.
    const QString folder = mFolderChooser ? mFolderChooser()
                                          : QFileDialog::getExistingDirectory(
                                                mApp.mainWindow(), localized("Choose a folder on a removable disk"),
                                                QString(), QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    if (folder.isEmpty())
        return;
    installToRemovableFolder(folder);
}

bool UsersController::installToRemovableFolder(const QString& chosen) {
    // Drops a trailing slash and resolves ".." parts, so "/media/disk/" gives the target
    // "/media/disk/Kevrolin Desktop" with one slash.
    const QString folder = QDir::cleanPath(chosen);
    // Made on first use and kept for later calls, unless the seam supplied a probe before.
    if (!mRemovableProbe)
        mRemovableProbe = std::make_shared<SysfsRemovableDiskProbe>();
    if (!mRemovableProbe->isOnRemovableDisk(folder)) {
        MVRunAlertPanel(localized("Kevrolin"), localized("Selected folder is not in Removable Device\u2026"),
                        localized("OK"));
        return false;
    }
    if (!mRemovableProbe->isWritableFolder(folder)) {
        MVRunAlertPanel(localized("Kevrolin"), localized("Selected Disk doesn't have write permission"),
                        localized("OK"));
        return false;
    }
    const QString target = folder + QLatin1Char('/') + QLatin1String(kRemovableFolderName);
    // exists() follows links and is false for a link whose target is gone. The second test catches
    // such a link, which would otherwise still occupy the name when the copy starts.
    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) {
        // The first button returns 1. Any other answer leaves the existing folder untouched.
        if (MVRunAlertPanel(localized("Kevrolin"),
                            localized("Selected Disk Already has 'Kevrolin Desktop' folder. Do you want to replace it?"),
                            localized("OK"), localized("Cancel")) != 1)
            return false;
        if (!removeFolderRecursively(target)) {
            MVRunAlertPanel(localized("Kevrolin"),
                            localized("Can't delete 'Kevrolin Desktop' folder. Check folder permisions"),
                            localized("OK"));
            return false;
        }
    }
    const int result = mApp.exchange().runExchange(localized("Installing Kevrolin on the removable disk..."),
                                        [this, target] {
                                            return mApp.service().installKevrolinToRemovableDisk(target);
                                        },
                                        false);
    // Tested before the general failure, because a cancelled run also differs from kSuccess and
    // would be reported as an incomplete copy.
    if (result == kExchangeCancelled)
        return false;
    if (result != KevrolinDataBaseWrapper::kSuccess) {
        MVRunAlertPanel(localized("Kevrolin"),
                        localized("Kevrolin could not be copied completely to %1.").arg(target), localized("OK"));
        return false;
    }
    mApp.logEvent(QStringLiteral("Install to Removable Disk"), target);
    MVRunInformationalAlertPanel(
        localized("Kevrolin"),
        localized("Kevrolin and your records were copied to %1. Start Kevrolin from there to use "
                  "them on another computer.")
            .arg(target),
        localized("OK"));
    return true;
}

// ---- Reset ----

void UsersController::resetKevrolin() {
    if (mApp.isLocked() || mApp.exchange().exchangeRunning())
        return;
    // The callbacks capture this controller, and the wizard is a local that ends with this method,
    // so they are used only while both exist.
    MVResetDatabaseWindowController::Services services;
    services.currentUser = [this] {
        return KevrolinDataBaseWrapper::userNameByRemovingStandaloneKeyFromString(mApp.service().getDefaultUser());
    };
    services.resetUserData = [this](int mode, QStringList* left) {
        return mApp.service().resetUserData(mode, left);
    };
    services.resetAllUserData = [this](int mode, QStringList* left) {
        return mApp.service().resetAllUserData(mode, left);
    };
    services.integrationInstalled = [this] { return mApp.browser().browserIntegration().isInstalled(); };
    // The callback returns nothing to the wizard, so a failed removal has to be reported here.
    services.removeIntegration = [this] {
        QString error;
        if (!mApp.browser().browserIntegration().remove(&error))
            MVRunAlertPanel(localized("Kevrolin"),
                            localized("The browser integration could not be removed: %1").arg(error), localized("OK"));
    };
    services.confirmErase = [](QWidget*, const QString& message) {
        return MVRunAlertPanel(localized("Kevrolin"), message, localized("Continue"), localized("Cancel")) == 1;
    };
    MVResetDatabaseWindowController wizard(services, mApp.mainWindow());
    // Any result other than kStopped means the application goes on running, so the
    // immediate-termination flag is cleared before returning.
    if (wizard.runModal() != MVResetDatabaseWindowController::kStopped) {
        mApp.setShouldTerminateImmediately(false);
        return;
    }
    // The data is gone or moved aside: nothing may be saved, backed up or
    // rewritten on the way out, and nothing of it is drawn again.
    mApp.setSaveBackUpIsDone(true);
    mApp.setShouldTerminateImmediately(true);
    mApp.setMPassword(QString());
    // Updates are turned off before hiding, so the window does not repaint from data that has just
    // been removed.
    mApp.mainWindow()->setUpdatesEnabled(false);
    mApp.mainWindow()->hide();
    mApp.setTerminationRequested(true);
    // Quitting comes last, because the code that runs on the way out must already find the flags
    // set above.
    QApplication::quit();
}

} // namespace kv
