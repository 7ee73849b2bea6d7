#include "app/AppMain.h"

#include "app/AppIcons.h"
#include "app/ApplicationBus.h"
#include "app/BrowserHostLink.h"
#include "app/MVController.h"
#include "app/MVRunAlertPanel.h"
#include "app/RecordListModel.h"
#include "app/ServiceListSource.h"
#include "panels/MVLockPanel.h"
#include "platform/DictionaryKeys.h"
#include "platform/Localization.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "service/MVEventLog.h"
#include "service/MVUserDefaults.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDBusConnection>
#include <QFile>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTableView>
#include <QTextStream>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <ctime>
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

// Milliseconds since this process started, from the kernel's start time.
double millisecondsSinceProcessStart() {
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return -1;
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    // Field 22 of the line is the start time; the fields after ")" begin at field 3.
    if (fields.size() < 20)
        return -1;
    const double startTicks = fields.at(19).toDouble();
    const double ticksPerSecond = static_cast<double>(::sysconf(_SC_CLK_TCK));
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    const double nowMs = static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
    return nowMs - startTicks * 1000.0 / ticksPerSecond;
}

double monotonicMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Calls back once, after the first paint of a widget.
class FirstPaintWatcher : public QObject {
public:
    FirstPaintWatcher(QWidget* widget, std::function<void()> done) : QObject(widget), mDone(std::move(done)) {
        widget->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && mDone) {
            watched->removeEventFilter(this);
            auto done = std::exchange(mDone, nullptr);
            QTimer::singleShot(0, qApp, done);
        }
        return false;
    }

private:
    std::function<void()> mDone;
};

// Tool mode: gives the current user a record file of `count` made-up records
// (over whatever it held), with the password when one is given, and marks the
// first-run setup done, for the pictures, smoke runs and the start-up benchmark.
int createSampleUser(KevrolinDataBaseWrapper& service, MVUserDefaults& defaults, int count,
                     const QString& password) {
    static const char* const kSites[] = {"Northwind Bank", "Contoso Mail",  "Fabrikam Air", "Litware Books",
                                         "Adatum Cloud",   "Tailspin Toys", "Wingtip Shop", "Proseware Forum",
                                         "Alpine Ski",     "Blue Yonder",   "Coho Winery",  "Fourth Coffee"};
    // Web Logins, Bank Accounts, Credit Cards, Email Accounts, Memberships of the default types.
    static const char* const kTypeUIDs[] = {"0000000000000012", "0000000000000013", "0000000000000014",
                                            "0000000000000015", "0000000000000016"};
    const QString path = service.databasePath();
    if (path.isEmpty())
        return 1;
    if (service.hasPasswordDB(QString())) {
        std::fprintf(stderr, "kevrolin: the current user's record file has a password already\n");
        return 1;
    }
    for (int i = 0; i < count; ++i) {
        const QString site = QString::fromLatin1(kSites[i % 12]);
        QVariantMap item{
            {QString(keys::kTypeUID), QString::fromLatin1(kTypeUIDs[i % 5])},
            {QString(keys::kCategoryUID), QStringLiteral("000000000000000%1").arg(1 + i % 5)},
            {QString(keys::kField1), count > 50 ? QStringLiteral("%1 %2").arg(site).arg(i) : site},
            {QString(keys::kField2), QStringLiteral("user%1@example.org").arg(i)},
            // Credit cards keep their expiry date in Field 3; the other types a secret.
            {QString(keys::kField3), i % 5 == 2
                                         ? QStringLiteral("%1/29").arg(1 + i % 12, 2, 10, QLatin1Char('0'))
                                         : service.generatePasswordWith(7, 14)},
            {QString(keys::kField4), QStringLiteral("https://www.example.org/%1").arg(i)},
            {QString(keys::kField10),
             QStringLiteral("2024-0%1-1%2 09:30:00 +0000").arg(1 + i % 9).arg(i % 10)},
            {QString(keys::kNoteColumn), i % 3 == 0 ? QStringLiteral("note") : QString()}};
        service.createNewRecord(item);
    }
    if (!password.isEmpty() && service.setPassword(password, QString(), true) != 0)
        return 1;
    if (service.saveToDataBase() != 0)
        return 1;
    defaults.setValue(true, QStringLiteral("DatabaseUpdated"));
    defaults.setValue(false, QStringLiteral("Kevrolin First Run"));
    defaults.synchronize();
    std::printf("%s\n", qPrintable(path));
    return 0;
}

// Tool modes: types the password read from standard input into the lock panel once it is up.
void typePasswordIntoLockPanel(QString password) {
    auto* timer = new QTimer(qApp);
    timer->setInterval(1);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, password]() mutable {
        auto* panel = qobject_cast<MVLockPanel*>(QApplication::activeModalWidget());
        if (!panel)
            return;
        timer->stop();
        timer->deleteLater();
        panel->passwordField()->setText(password);
        password.fill(QChar(0));
        panel->okButton()->click();
    });
    timer->start();
}

} // namespace

int runKevrolin(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kevrolin"));
    QApplication::setOrganizationDomain(QStringLiteral("morrowvale.com"));
    QApplication::setDesktopFileName(QString::fromLatin1(kApplicationBusName));
    QApplication::setWindowIcon(AppIcons::application());

    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption addWebLogin(QStringLiteral("add-web-login"),
                                   QStringLiteral("Add a web login for a page."), QStringLiteral("url"));
    QCommandLineOption busStarted(QStringLiteral("gapplication-service"),
                                  QStringLiteral("Started by the bus."));
    QCommandLineOption renderIcon(QStringLiteral("render-icon"), QStringLiteral("Write the icon as PNG."),
                                  QStringLiteral("path"));
    QCommandLineOption iconSize(QStringLiteral("icon-size"), QStringLiteral("Icon size."),
                                QStringLiteral("pixels"), QStringLiteral("256"));
    QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                  QStringLiteral("Save the main window as PNG."), QStringLiteral("path"));
    QCommandLineOption startupTiming(QStringLiteral("startup-timing"),
                                     QStringLiteral("Print the time to the first painted list and quit."));
    QCommandLineOption sampleUser(
        QStringLiteral("create-sample-user"),
        QStringLiteral("Give the current user a record file of made-up records and quit."),
        QStringLiteral("count"));
    QCommandLineOption passwordStdin(
        QStringLiteral("password-stdin"),
        QStringLiteral("Tool modes: read the master password from standard input (first line)."));
    parser.addOptions({addWebLogin, busStarted, renderIcon, iconSize, screenshot, startupTiming, sampleUser,
                       passwordStdin});
    parser.addPositionalArgument(QStringLiteral("files"), QStringLiteral("Files to import."));
    parser.process(app);

    if (parser.isSet(renderIcon)) {
        const int size = parser.value(iconSize).toInt();
        return AppIcons::applicationImage(size > 0 && size <= 1024 ? size : 256)
                       .save(parser.value(renderIcon))
                   ? 0
                   : 1;
    }

    const bool toolMode = parser.isSet(screenshot) || parser.isSet(startupTiming) || parser.isSet(sampleUser);
    QString toolPassword;
    if (toolMode && parser.isSet(passwordStdin)) {
        QTextStream in(stdin);
        toolPassword = in.readLine();
    }
    ApplicationBus bus;
    const bool haveBus = QDBusConnection::sessionBus().isConnected();
    if (haveBus && !bus.claim()) {
        // Another copy runs: hand the request over and end.
        bool handed = false;
        if (parser.isSet(addWebLogin))
            handed = ApplicationBus::addWebLoginInRunning(parser.value(addWebLogin));
        else if (!parser.positionalArguments().isEmpty())
            handed = ApplicationBus::openInRunning(parser.positionalArguments());
        else
            handed = ApplicationBus::activateRunning();
        if (!handed)
            std::fprintf(stderr, "kevrolin: another copy owns the bus name but did not answer\n");
        return handed ? 0 : 1;
    }

    // The browser host announces itself here; web login sends it the fill request.
    BrowserHostLink browserLink;
    if (haveBus)
        browserLink.attach();

    MVUserDefaults& defaults = MVUserDefaults::standardUserDefaults();
    MVEventLog& eventLog = MVEventLog::sharedEventLog();
    KevrolinDataBaseWrapper service(&defaults);
    eventLog.setCurrentUserName([&service] { return service.getDefaultUser(); });
    service.setEventLog(&eventLog);
    // Loads the users and opens the current user's record file (its records wait for the unlock).
    service.init();
    if (parser.isSet(sampleUser))
        return createSampleUser(service, defaults, parser.value(sampleUser).toInt(), toolPassword);

    // The record lists read the service's lists where they are, sorted for the popups by the service.
    ServiceListSource lists(
        service.mItems(), service.mTypes(), service.mCategories(),
        [&service] { return service.categories(); }, [&service] { return service.types(); });

    RecordFileHooks recordFile = RecordFileHooks::forService(service);
    ControllerHooks hooks;
    hooks.saveLog = [&eventLog] { eventLog.saveLog(); };

    MVController controller(defaults, service, lists, recordFile, hooks);
    controller.setEventLog(&eventLog);
    if (!toolPassword.isEmpty())
        typePasswordIntoLockPanel(std::exchange(toolPassword, QString()));
    QObject::connect(&bus, &ApplicationBus::activateRequested, &controller, [&] { controller.activate(); });
    QObject::connect(&bus, &ApplicationBus::openRequested, &controller, [&](const QStringList& paths) {
        for (const QString& p : paths)
            controller.openFile(p);
    });
    QObject::connect(&bus, &ApplicationBus::addWebLoginRequested, &controller,
                     [&](const QString& url) { controller.addNewRec(url); });
    for (const QString& p : parser.positionalArguments())
        controller.openFile(p);
    if (parser.isSet(addWebLogin))
        controller.addNewRec(parser.value(addWebLogin));

    // A termination signal (also the system going down) quits with the usual quit work.
    if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [&] {
            char byte;
            while (::read(gSignalPipe[0], &byte, 1) > 0) {
            }
            if (QWidget* modal = QApplication::activeModalWidget())
                modal->close();
            controller.applicationShouldTerminate();
            QApplication::quit();
        });
        struct sigaction action {};
        action.sa_handler = onTerminationSignal;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGTERM, &action, nullptr);
        ::sigaction(SIGINT, &action, nullptr);
    }
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &controller,
                     [&] { controller.applicationWillTerminate(); });

    if (parser.isSet(startupTiming)) {
        auto* list = controller.mainWindow()->findChild<QTableView*>(QStringLiteral("mListViewTypesTable"));
        new FirstPaintWatcher(list->viewport(), [&controller] {
            std::printf("first-painted-list-ms %.1f monotonic-ms %.3f rows %d\n",
                        millisecondsSinceProcessStart(), monotonicMilliseconds(),
                        controller.listModel().rowCount());
            std::fflush(stdout);
            controller.setShouldTerminateImmediately(true);
            QApplication::quit();
        });
    }
    if (!controller.applicationDidFinishLaunching())
        return 0;
    if (parser.isSet(screenshot)) {
        // Taken once the window shows its list, after the unlock.
        const QString path = parser.value(screenshot);
        QTimer::singleShot(500, &app, [&controller, path] {
            const bool saved = controller.mainWindow()->grab().save(path);
            std::fprintf(stderr, saved ? "kevrolin: saved %s\n" : "kevrolin: could not save %s\n",
                         qPrintable(path));
            QApplication::quit();
        });
    }
    const int result = QApplication::exec();
    controller.applicationWillTerminate();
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

} // namespace kv
