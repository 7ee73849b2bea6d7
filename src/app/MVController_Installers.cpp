// MVController: commands that act outside the record database: a copy of
// Kevrolin on a removable disk, the browser integration, the user guide,
// feedback by mail, and the reset wizard followed by an immediate quit.
#include "app/BrowserIntegration.h"
#include "app/ImportExportSupport.h"
#include "app/MVController.h"
#include "app/exchange/ExchangeController.h"
#include "app/MVRunAlertPanel.h"
#include "panels/MVResetDatabaseWindowController.h"
#include "platform/FolderTransfer.h"
#include "platform/Localization.h"
#include "platform/RemovableDisk.h"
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

// Looked up both when the Help menu opens and when feedback is sent; the two must use the same
// key.
constexpr char kFeedbackAddressKey[] = "Feedback Address";
// Appended to the chosen folder to form the target. The replace and delete messages spell this
// name out in their own text, so a change here has to be made there too.
constexpr char kRemovableFolderName[] = "Kevrolin Desktop";
constexpr char kGuideFileName[] = "Kevrolin User Guide.pdf";

} // namespace

// Replaces the current object, which ends references handed out earlier by browserIntegration().
// After a null pointer, the next browserIntegration() call creates a default object.
void MVController::setBrowserIntegration(std::unique_ptr<BrowserIntegration> integration) {
    mBrowserIntegration = std::move(integration);
}

BrowserIntegration& MVController::browserIntegration() {
    if (!mBrowserIntegration)
        mBrowserIntegration = std::make_unique<BrowserIntegration>();
    return *mBrowserIntegration;
}

// Extends the File menu and builds the Help menu. The File menu must already be in the menu bar
// under the object name mFileMenu, with its closing entries in place, because the insertion point
// is worked out from them.
void MVController::setupInstallerMenus() {
    QMenu* file = mMainWindow->menuBar()->findChild<QMenu*>(QStringLiteral("mFileMenu"));
    // The last action is taken to be Quit. For an empty menu this stays null, and inserting before
    // a null action appends.
    QAction* quit = file->actions().isEmpty() ? nullptr : file->actions().last();
    // Before the separator that stands above Quit.
    QAction* before = nullptr;
    const QList<QAction*> actions = file->actions();
    // Searching backwards finds the lowest separator. With Open, separator, Quit the loop starts
    // at index 2 and stops at 1, so new entries go between Open and the separator. Without a
    // separator they go directly above Quit.
    for (qsizetype i = actions.size() - 1; i >= 0; --i)
        if (actions.at(i)->isSeparator()) {
            before = actions.at(i);
            break;
        }
    if (!before)
        before = quit;
    // Each entry goes in front of the same fixed action, so entries appear in the order of the
    // calls. The action is returned so that the caller can set its data or keep it for later
    // updates.
    const auto add = [&](const char* title, const char* name, auto slot) {
        auto* a = new QAction(localized(title), file);
        a->setObjectName(QString::fromLatin1(name));
        connect(a, &QAction::triggered, this, slot);
        file->insertAction(before, a);
        return a;
    };
    file->insertSeparator(before);
    add("Install to Removable Disk...", "kInstallRemovableMenuItem", [this] { installtoRemovableDevice(); })
        ->setData(114);
    QAction* install =
        add("Install Browser Integration", "kInstallBrowserMenuItem", [this] { installBrowserIntegration(); });
    install->setData(115);
    QAction* remove =
        add("Remove Browser Integration", "kRemoveBrowserMenuItem", [this] { removeBrowserIntegration(); });
    file->insertSeparator(before);
    add("Reset Kevrolin...", "kResetMenuItem", [this] { resetKevrolin(); })->setData(130);
    // The state is read each time the menu opens, since an install or removal may have happened
    // since the last time. Installing stays possible when already installed, only under another
    // title; removing needs an installation.
    connect(file, &QMenu::aboutToShow, this, [this, install, remove] {
        const bool installed = browserIntegration().isInstalled();
        install->setText(localized(installed ? "Reinstall Browser Integration" : "Install Browser Integration"));
        remove->setEnabled(installed);
    });

    QMenu* help = mMainWindow->menuBar()->addMenu(localized("Help"));
    help->setObjectName(QStringLiteral("mHelpMenu"));
    QAction* guide = help->addAction(localized("Kevrolin Help"), this, [this] { showHelp(); });
    guide->setObjectName(QStringLiteral("kHelpMenuItem"));
    guide->setShortcut(QKeySequence::HelpContents);
    QAction* feedback = help->addAction(localized("Send Feedback..."), this, [this] { sendFeedback(); });
    feedback->setObjectName(QStringLiteral("kFeedbackMenuItem"));
    help->addSeparator();
    QAction* wizard = help->addAction(localized("Phone Setup Assistant..."), this, [this] { runStartUpWizard(false); });
    wizard->setObjectName(QStringLiteral("kSetupWizardMenuItem"));
    // The entry is enabled when either the stored or the built-in address is present, the same two
    // sources sendFeedback() uses.
    connect(help, &QMenu::aboutToShow, this, [this, feedback] {
        const QString address = mDefaults.valueForKey(QString::fromLatin1(kFeedbackAddressKey)).toString();
        feedback->setEnabled(!address.isEmpty() || !QStringLiteral(KV_FEEDBACK_ADDRESS).isEmpty());
    });
}

// ---- Removable disk ----

void MVController::installtoRemovableDevice() {
    if (mShouldLockInfoDisplay || exchange().exchangeRunning())
        return;
    // A chooser set in mFolderChooser takes the place of the dialog. Both report a cancelled
    // choice as an empty string.
    const QString folder = mFolderChooser ? mFolderChooser()
                                          : QFileDialog::getExistingDirectory(
                                                mMainWindow.get(), localized("Choose a folder on a removable disk"),
                                                QString(), QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    if (folder.isEmpty())
        return;
    installToRemovableFolder(folder);
}

// Checks the folder, clears an earlier copy after asking, then runs the copy through the exchange
// controller. Returns true only when the copy has succeeded; refusal, cancelling and failure all
// return false.
bool MVController::installToRemovableFolder(const QString& chosen) {
    // Cleaning drops a trailing slash: "/media/stick/" becomes "/media/stick", and the target
    // below becomes "/media/stick/Kevrolin Desktop".
    const QString folder = QDir::cleanPath(chosen);
    // A probe that is already set is kept; otherwise the sysfs one is created on first use.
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
    // exists() follows links and is false for a link whose destination is gone. The second test
    // catches such a link, which would still occupy the name.
    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) {
        if (MVRunAlertPanel(localized("Kevrolin"),
                            localized("Selected Disk Already has 'Kevrolin Desktop' folder. Do you want to replace it?"),
                            localized("OK"), localized("Cancel")) != 1)
            return false;
        // The old folder has to be gone before copying starts, so that files of two copies do not
        // mix. If it can't be removed, nothing is copied.
        if (!removeFolderRecursively(target)) {
            MVRunAlertPanel(localized("Kevrolin"),
                            localized("Can't delete 'Kevrolin Desktop' folder. Check folder permisions"),
                            localized("OK"));
            return false;
        }
    }
    // The target is captured by value, so the job has its own copy of the path.
    const int result = exchange().runExchange(localized("Installing Kevrolin on the removable disk..."),
                                   [this, target] { return mService.installKevrolinToRemovableDisk(target); },
                                   false);
    // The user already knows about a cancel, so it ends without a message; any other result except
    // success is reported.
    if (result == kExchangeCancelled)
        return false;
    if (result != KevrolinDataBaseWrapper::kSuccess) {
        MVRunAlertPanel(localized("Kevrolin"),
                        localized("Kevrolin could not be copied completely to %1.").arg(target), localized("OK"));
        return false;
    }
    // Logged only after a complete copy.
    logEvent(QStringLiteral("Install to Removable Disk"), target);
    MVRunInformationalAlertPanel(
        localized("Kevrolin"),
        localized("Kevrolin and your records were copied to %1. Start Kevrolin from there to use "
                  "them on another computer.")
            .arg(target),
        localized("OK"));
    return true;
}

// ---- Browser integration ----

void MVController::installBrowserIntegration() {
    // Filled by install() on failure and shown as part of the message.
    QString error;
    if (!browserIntegration().install(&error)) {
        MVRunAlertPanel(localized("Kevrolin"),
                        localized("The browser integration could not be installed: %1").arg(error), localized("OK"));
        return;
    }
    MVRunInformationalAlertPanel(
        localized("Kevrolin"),
        localized("The browser integration is installed for Chromium, Google Chrome, Microsoft Edge and "
                  "Brave. Add the Kevrolin extension to your browser and restart the browser."),
        localized("OK"));
}

void MVController::removeBrowserIntegration() {
    QString error;
    if (!browserIntegration().remove(&error)) {
        MVRunAlertPanel(localized("Kevrolin"),
                        localized("The browser integration could not be removed: %1").arg(error), localized("OK"));
        return;
    }
    MVRunInformationalAlertPanel(
        localized("Kevrolin"),
        localized("The browser integration is removed. Browsers no longer reach Kevrolin."), localized("OK"));
}

// ---- Help and feedback ----

QString MVController::userGuidePath() {
    // Candidates are listed in order of preference: beside the program, in the share folder next
    // to it, then the two paths fixed at build time. The first that is a regular file wins, and an
    // empty string means none was found.
    QStringList candidates;
    // applicationDirPath() needs an application object; without one only the build-time paths are
    // tried.
    if (QCoreApplication::instance()) {
        const QDir app(QCoreApplication::applicationDirPath());
        // With the program in "/opt/kevrolin/bin", the second path is cleaned to
        // "/opt/kevrolin/share/kevrolin/Kevrolin User Guide.pdf", which removes both the ".." and
        // the doubled slash.
        candidates << app.filePath(QLatin1String(KevrolinDataBaseWrapper::kPortableResourceFolder) +
                                   QLatin1Char('/') + QLatin1String(kGuideFileName))
                   << QDir::cleanPath(app.filePath(QStringLiteral("../share/kevrolin/")) + QLatin1Char('/') +
                                      QLatin1String(kGuideFileName));
    }
    candidates << QStringLiteral(KV_INSTALLED_DATA_PATH "/") + QLatin1String(kGuideFileName)
               << QStringLiteral(KV_BUILD_GUIDE_PATH);
    for (const QString& path : candidates)
        if (QFileInfo(path).isFile())
            return path;
    return QString();
}

namespace {

// The desktop's opener says only later whether an application took the file
// or address (it may wait for the application to close): its answer is
// checked then, and a failure runs `failed`.
void openWithDesktopOpener(QObject* owner, const QString& target, std::function<void()> failed) {
    // The owner is the parent, so a process object still waiting is destroyed with it. Otherwise
    // one of the two handlers below releases it.
    auto* opener = new QProcess(owner);
    opener->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    opener->setStandardOutputFile(QProcess::nullDevice());
    // A crash and a non-zero exit code both count as failure.
    QObject::connect(opener, &QProcess::finished, owner, [opener, failed](int code, QProcess::ExitStatus status) {
        opener->deleteLater();
        if (status != QProcess::NormalExit || code != 0)
            failed();
    });
    // A program that can't be started never emits finished, so that case is handled here. Other
    // errors are left alone: a crash emits finished as well, and handling it twice would show the
    // message twice.
    QObject::connect(opener, &QProcess::errorOccurred, owner, [opener, failed](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        opener->deleteLater();
        failed();
    });
    // Started only after both handlers are connected, so an early failure is not missed. The
    // target is passed as one argument without a shell, so spaces in the guide's path need no
    // quoting.
    opener->start(QStringLiteral("xdg-open"), {target});
}

} // namespace

void MVController::showHelp() {
    const QString guide = userGuidePath();
    if (guide.isEmpty()) {
        MVRunAlertPanel(localized("Kevrolin"), localized("The user guide is not installed."),
                        localized("OK"));
        return;
    }
    // Holds its own copy of the path, because the desktop opener may call it long after showHelp()
    // has returned.
    const auto notShown = [guide] {
        MVRunAlertPanel(
            localized("Kevrolin"),
            localized("No application to show the user guide was found. The guide is a PDF file: open "
                      "%1 with a PDF viewer.")
                .arg(QDir::toNativeSeparators(guide)),
            localized("OK"));
    };
    // An opener set in mUrlOpener answers at once, so its failure is reported here and the desktop
    // opener is not used.
    if (mUrlOpener) {
        if (!mUrlOpener(QUrl::fromLocalFile(guide)))
            notShown();
        return;
    }
    openWithDesktopOpener(this, guide, notShown);
}

void MVController::sendFeedback() {
    // A stored address takes precedence over the built-in one, which is used only when nothing is
    // stored.
    QString address = mDefaults.valueForKey(QString::fromLatin1(kFeedbackAddressKey)).toString();
    if (address.isEmpty())
        address = QStringLiteral(KV_FEEDBACK_ADDRESS);
    // Only a plain address goes into the mail link; nothing else rides along.
    if (address.isEmpty() || !KevrolinDataBaseWrapper::checkForEmailValidity(address))
        return;
    // The link is built from parts, and the subject is already percent-encoded. The fully encoded
    // form below keeps its %20, so the opener receives a link without spaces.
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(address);
    url.setQuery(QStringLiteral("subject=Kevrolin%20Feedback"));
    const auto notOpened = [address] {
        MVRunAlertPanel(localized("Kevrolin"),
                        localized("No mail application is set up. Please write to %1.").arg(address), localized("OK"));
    };
    if (mUrlOpener) {
        if (!mUrlOpener(url))
            notOpened();
        return;
    }
    openWithDesktopOpener(this, url.toString(QUrl::FullyEncoded), notOpened);
}

// ---- Reset ----

void MVController::resetKevrolin() {
    // Refused during a lock or a running exchange, since a reset would take the data from under
    // them.
    if (mShouldLockInfoDisplay || exchange().exchangeRunning())
        return;
    // Gives the wizard its operations as callbacks. They capture this controller, which is sound
    // because the wizard is modal and lives only inside this method.
    MVResetDatabaseWindowController::Services services;
    services.currentUser = [this] {
        return KevrolinDataBaseWrapper::userNameByRemovingStandaloneKeyFromString(mService.getDefaultUser());
    };
    services.resetUserData = [this](int mode, QStringList* left) {
        return mService.resetUserData(mode, left);
    };
    services.resetAllUserData = [this](int mode, QStringList* left) {
        return mService.resetAllUserData(mode, left);
    };
    services.integrationInstalled = [this] { return browserIntegration().isInstalled(); };
    // The callback returns nothing, so a failed removal is reported to the user here.
    services.removeIntegration = [this] {
        QString error;
        if (!browserIntegration().remove(&error))
            MVRunAlertPanel(localized("Kevrolin"),
                            localized("The browser integration could not be removed: %1").arg(error), localized("OK"));
    };
    // Only the first button, Continue, returns 1 and confirms; any other answer counts as a
    // refusal.
    services.confirmErase = [](QWidget*, const QString& message) {
        return MVRunAlertPanel(localized("Kevrolin"), message, localized("Continue"), localized("Cancel")) == 1;
    };
    MVResetDatabaseWindowController wizard(services, mMainWindow.get());
    // Only kStopped leads on to quitting. Any other outcome clears the immediate-quit flag and
    // leaves the program running.
    if (wizard.runModal() != MVResetDatabaseWindowController::kStopped) {
        mShouldTerminateImmediately = false;
        return;
    }
    // The data is gone or moved aside: nothing may be saved, backed up or
    // rewritten on the way out, and nothing of it is drawn again.
    mSaveBackUpIsDone = true;
    // All the flags are set before quit() is called, so that whatever runs during the shutdown
    // already sees them.
    mShouldTerminateImmediately = true;
    setMPassword(QString());
    // Painting stops before the window is hidden, so views that still refer to the removed records
    // do not draw them.
    mMainWindow->setUpdatesEnabled(false);
    mMainWindow->hide();
    mTerminationRequested = true;
    QApplication::quit();
}

} // namespace kv
