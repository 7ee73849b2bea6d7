#include "app/AppMain.h"

#include "app/menus/AppIcons.h"
#include "app/ApplicationBus.h"
#include "app/browser/BrowserHostLink.h"
#include "app/browser/BrowserController.h"
#include "app/MVController.h"
#include "app/exchange/ExchangeController.h"
#include "app/MVRunAlertPanel.h"
#include "app/OpenRequestQueue.h"
#include "panels/records/MVDetailsWindowController.h"
#include "core/SecureMemory.h"
#include "platform/BusPeer.h"
#include "platform/Localization.h"
#include "app/views/ServiceListSource.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "service/MVEventLog.h"
#include "service/MVUserDefaults.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace kv {

namespace {

int gSignalPipe[2] = {-1, -1};

void onTerminationSignal(int) {
    const char byte = 1;
    // Only async-signal-safe work here: wake the event loop.
    [[maybe_unused]] const auto written = ::write(gSignalPipe[1], &byte, 1);
}

// Closes the modal windows from the top down; each closed dialog ends its own loop.
void closeModalWindows() {
    for (int guard = 0; guard < 64; ++guard) {
        QPointer<QWidget> modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            break;
        modal->close();
        // The record editor stays when what was typed could not be stored (its
        // close keeps the typing, as OK does): it goes without it, the failure
        // told on the error output. Asked of the window: the editor's own
        // isVisible() holds until its loop has returned, and a stored record
        // would then be taken back as cancelled (not logged, not selected).
        if (auto* editor = qobject_cast<MVDetailsWindowController*>(modal.data());
            editor && editor->QWidget::isVisible())
            editor->closeWithoutSaving();
        if (modal && modal->isVisible())
            break; // refused to close (a running phone sync); not ours to force
    }
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && window->isModal())
            window->close();
}

} // namespace

void setApplicationIdentity() {
    QApplication::setApplicationName(QStringLiteral("Kevrolin"));
    QApplication::setApplicationVersion(QStringLiteral(KV_VERSION));
    QApplication::setOrganizationDomain(QStringLiteral("morrowvale.com"));
    QApplication::setDesktopFileName(QString::fromLatin1(kApplicationBusName));
    QApplication::setWindowIcon(AppIcons::application());
}

int runUntilQuit(MVController& controller) {
    const int result = QApplication::exec();
    controller.applicationWillTerminate();
    return result;
}

int runApplication(QApplication& app, const LaunchRequest& request, const ApplicationObserver& observer) {
    ApplicationBus bus;
    const bool haveBus = QDBusConnection::sessionBus().isConnected();
    // Without a session bus one running copy is kept by a lock file instead.
    InstanceLock instance;
    if (!haveBus && !instance.acquire()) {
        std::fprintf(stderr, "kevrolin: another copy is running (%s)\n", qPrintable(instance.path()));
        MVRunAlertPanel(localized("Kevrolin"), localized("Kevrolin is already running."), localized("OK"));
        return 1;
    }
    // The browser host announces itself here as soon as our name appears, so
    // the link is on the bus first; web login sends it the fill request.
    BrowserHostLink browserLink;
    if (haveBus)
        browserLink.attach();
    if (haveBus && !bus.claim()) {
        // Another copy runs: hand the request over and end. Only to Kevrolin
        // itself: another program that took the name learns nothing of the
        // request, and its answer is not taken for Kevrolin's.
        QDBusConnection session = QDBusConnection::sessionBus();
        const QString holderName = session.interface()->serviceOwner(QString::fromLatin1(kApplicationBusName));
        const bool holderIsKevrolin =
            !holderName.isEmpty() && busPeerRuns(session, holderName, ownExecutable());
        bool handed = false;
        if (holderIsKevrolin) {
            if (request.addWebLogin)
                handed = ApplicationBus::addWebLoginInRunning(*request.addWebLogin, holderName);
            else if (!request.files.isEmpty())
                handed = ApplicationBus::openInRunning(request.files, holderName);
            else
                handed = ApplicationBus::activateRunning(holderName);
        }
        if (handed)
            return 0;
        // Whoever holds the name did not take the request: the user must learn
        // why nothing opens, not only a terminal.
        const std::optional<BusPeer> holder =
            holderName.isEmpty() ? std::nullopt : busPeer(session, holderName);
        const QString who =
            !holder ? localized("an unknown process")
            : holder->executable.isEmpty()
                ? localized("process %1").arg(holder->pid)
                : localized("process %1, %2").arg(holder->pid).arg(QDir::toNativeSeparators(holder->executable));
        const QString why =
            holderIsKevrolin
                ? localized("Kevrolin cannot start: another program holds its name on the session bus (%1, %2) and "
                            "does not answer. If Kevrolin is running, quit it; otherwise quit that program. Then "
                            "start Kevrolin again.")
                      .arg(QString::fromLatin1(kApplicationBusName), who)
                : localized("Kevrolin cannot start: another program holds its name on the session bus (%1, %2). It "
                            "is not this Kevrolin, so nothing was handed to it. Quit that program, then start "
                            "Kevrolin again.")
                      .arg(QString::fromLatin1(kApplicationBusName), who);
        std::fprintf(stderr, "kevrolin: %s\n", qPrintable(why));
        MVRunAlertPanel(localized("Kevrolin"), why, localized("OK"));
        return 1;
    }

    MVUserDefaults& defaults = MVUserDefaults::standardUserDefaults();
    MVEventLog& eventLog = MVEventLog::sharedEventLog();
    KevrolinDataBaseWrapper service(&defaults);
    eventLog.setCurrentUserName([&service] { return service.getDefaultUser(); });
    service.setEventLog(&eventLog);
    // Loads the users and opens the current user's record file (its records wait for the unlock).
    service.init();

    // The record lists read the service's lists where they are, sorted for the popups by the service.
    ServiceListSource lists(
        service.mItems(), service.mTypes(), service.mCategories(),
        [&service] { return service.categories(); }, [&service] { return service.types(); });

    MVController controller(defaults, service, lists, RecordFileHooks::forService(service));
    controller.browser().setHostLink(&browserLink);
    showWebLoginReports(browserLink, controller);
    controller.setEventLog(&eventLog);
    ApplicationParts parts{defaults, service, eventLog, controller};
    // Served after the bus call has been answered: a question or the record
    // editor may run its own loop, and the caller must not wait for it.
    QObject::connect(
        &bus, &ApplicationBus::activateRequested, &controller, [&] { controller.activate(); }, Qt::QueuedConnection);
    // Handed-over files, the command line's too, are asked about one at a time once the launch has
    // finished, never inside another modal window; what is not taken is told in one alert.
    OpenRequestQueue openRequests([&controller](const QString& path) { controller.openFile(path); });
    openRequests.hold();
    openRequests.listenTo(bus);
    openRequests.request(request.files);
    QObject::connect(
        &bus, &ApplicationBus::addWebLoginRequested, &controller,
        [&](const QString& url) { controller.addNewRec(url); }, Qt::QueuedConnection);
    if (request.addWebLogin)
        controller.addNewRec(*request.addWebLogin);

    // A signal that ends a desktop program (also the system going down) quits with the usual quit work.
    bool terminationRequested = false;
    if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [&] {
            char byte;
            while (::read(gSignalPipe[0], &byte, 1) > 0) {
            }
            // Nobody may be there to answer: from here on alerts go to the error output.
            setAlertsAnsweredAtOnce(true);
            controller.setTerminatingOnSignal(true);
            if (!terminationRequested) {
                // Started before anything is closed: a window that opens while
                // another closes (inside that close, in a loop of its own) is
                // closed by a later sweep. Each sweep is posted on its own, so one
                // held in such a loop does not hold the next.
                auto* sweeper = new QTimer(&app);
                QObject::connect(sweeper, &QTimer::timeout, &app,
                                 [&app] { QTimer::singleShot(0, &app, [] { closeModalWindows(); }); });
                sweeper->start(50);
            }
            terminationRequested = true;
            // Every modal window goes, not only the one on top: a panel under
            // an alert would otherwise hold the launch until a second signal.
            closeModalWindows();
            controller.applicationShouldTerminate();
            // Before the main loop runs (a launch alert or panel), quit() would be lost.
            QApplication::quit();
        });
        struct sigaction action {};
        action.sa_handler = onTerminationSignal;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGTERM, &action, nullptr);
        ::sigaction(SIGINT, &action, nullptr);
        // A closed terminal sends SIGHUP: it ends the application as the
        // others do, never on the spot; started under nohup it stays ignored.
        struct sigaction hangup {};
        if (::sigaction(SIGHUP, nullptr, &hangup) != 0 || hangup.sa_handler != SIG_IGN)
            ::sigaction(SIGHUP, &action, nullptr);
    }
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &controller,
                     [&] { controller.applicationWillTerminate(); });

    if (observer.beforeLaunch)
        observer.beforeLaunch(parts);
    if (!controller.applicationDidFinishLaunching()) {
        // Quit during the launch: only what must outlive it (the log after a removal).
        controller.applicationWillTerminate();
        return 0;
    }
    // A signal that arrived during the launch ends it here.
    if (terminationRequested) {
        controller.applicationWillTerminate();
        return 0;
    }
    // Another Kevrolin writes this record file, or it cannot be written: it
    // was opened read-only, and the user learns why changes are refused.
    if (const QString readOnly = service.recordFileAccessMessage(); !readOnly.isEmpty())
        MVRunAlertPanel(localized("Kevrolin"), readOnly, localized("OK"));
    controller.exchange().offerRestoreOfUnreadableRecordFile();
    // A signal that closed one of those alerts asked the main loop to quit before it ran.
    if (terminationRequested) {
        controller.applicationWillTerminate();
        return 0;
    }
    openRequests.release();
    if (observer.afterLaunch)
        observer.afterLaunch(parts);
    const int result = runUntilQuit(controller);
#ifndef KV_FREE_AT_EXIT
    // Everything is saved, backed up and logged: the system takes the memory
    // back at once, so the lists and windows are not freed piece by piece.
    // Secrets are wiped first. Sanitizer builds free everything, so leaks stay visible.
    controller.setMPassword(QString());
    service.finishForExit();
    std::fflush(nullptr);
    ::_exit(result);
#else
    return result;
#endif
}

int runKevrolin(int argc, char** argv) {
    // Help and version need no display: the options are read before the application starts.
    QApplication::setApplicationName(QStringLiteral("Kevrolin"));
    QApplication::setApplicationVersion(QStringLiteral(KV_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Kevrolin keeps your passwords and private records encrypted on this computer."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and quit."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and quit."));
    QCommandLineOption addWebLogin(QStringLiteral("add-web-login"),
                                   QStringLiteral("Open a new web login for the page <url>."),
                                   QStringLiteral("url"));
    // Given by the session bus when it starts the application; not for users.
    QCommandLineOption busStarted(QStringLiteral("gapplication-service"),
                                  QStringLiteral("Started by the session bus."));
    busStarted.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOptions({help, version, addWebLogin, busStarted});
    parser.addPositionalArgument(QStringLiteral("files"), QStringLiteral("Record files to import."),
                                 QStringLiteral("[files...]"));
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    if (!parser.parse(arguments)) {
        std::fprintf(stderr, "kevrolin: %s\n", qPrintable(parser.errorText()));
        std::fprintf(stderr, "Try 'kevrolin --help'.\n");
        return 1;
    }
    if (parser.isSet(help)) {
        // What Kevrolin is comes first, then how to call it.
        QStringList lines = parser.helpText()
                                .replace(QStringLiteral("<executable_name>"), QStringLiteral("kevrolin"))
                                .split(QLatin1Char('\n'));
        if (lines.size() > 1)
            lines.move(1, 0);
        std::fputs(qPrintable(lines.join(QLatin1Char('\n'))), stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::printf("Kevrolin %s\n", KV_VERSION);
        return 0;
    }

    // An unlocked database holds the master password and key schedules: no core dumps.
    DisableCoreDumps();
    QApplication app(argc, argv);
    setApplicationIdentity();
    LaunchRequest request;
    request.files = parser.positionalArguments();
    if (parser.isSet(addWebLogin))
        request.addWebLogin = parser.value(addWebLogin);
    return runApplication(app, request);
}

} // namespace kv
