#include "app/AppMain.h"

#include "app/AppIcons.h"
#include "app/ApplicationBus.h"
#include "app/MVController.h"
#include "app/MVRunAlertPanel.h"
#include "app/RecordListModel.h"
#include "app/ServiceListSource.h"
#include "platform/Localization.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "service/MVUserDefaults.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDBusConnection>
#include <QFile>
#include <QInputDialog>
#include <QPixmap>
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

// Generated records for the measuring and picture tool modes.
void fillSyntheticRecords(int count, QVariantList& items, QVariantList& types, QVariantList& categories) {
    static const char* const kCategoryNames[] = {"Banking", "Business", "Personal", "Shopping", "Travel"};
    static const char* const kTypeNames[] = {"Web Logins", "Credit Cards", "Email Accounts", "Memberships"};
    static const char* const kTypeUIDs[] = {"0000000000000012", "00000000000000A1", "00000000000000A2",
                                            "00000000000000A3"};
    static const char* const kSites[] = {"Northwind Bank", "Contoso Mail",   "Fabrikam Air",
                                         "Litware Books",  "Adatum Cloud",   "Tailspin Toys",
                                         "Wingtip Shop",   "Proseware Forum"};
    for (int i = 0; i < 5; ++i)
        categories.append(QVariantMap{{"UID", QStringLiteral("00000000000000C%1").arg(i)},
                                      {"Name", QString::fromLatin1(kCategoryNames[i])}});
    categories.append(
        QVariantMap{{"UID", QStringLiteral("0000000000000000")}, {"Name", QStringLiteral("Unfiled")}});
    for (int t = 0; t < 4; ++t) {
        QVariantMap type{{"UID", QString::fromLatin1(kTypeUIDs[t])},
                         {"Name", QString::fromLatin1(kTypeNames[t])}};
        const char* names[] = {"Description", "User Name", "Password", "URL"};
        for (int f = 1; f <= 10; ++f)
            type.insert(
                QStringLiteral("Field %1").arg(f),
                QVariantMap{{"Field_Name", f <= 4 ? QString::fromLatin1(names[f - 1])
                                                  : (f == 10 ? QStringLiteral("Date Mod") : QString())},
                            {"Mask", f == 3 ? 1 : 0}});
        types.append(type);
    }
    types.append(
        QVariantMap{{"UID", QStringLiteral("0000000000000000")}, {"Name", QStringLiteral("Unfiled")}});
    for (int i = 0; i < std::max(0, count); ++i) {
        const QString site = QString::fromLatin1(kSites[i % 8]);
        items.append(QVariantMap{
            {"Field 1", count > 50 ? QStringLiteral("%1 %2").arg(site).arg(i)
                                   : site + (i >= 8 ? QStringLiteral(" (%1)").arg(i / 8 + 1) : QString())},
            {"Field 2", QStringLiteral("user%1@example.org").arg(i)},
            {"Field 3", QStringLiteral("secret-%1").arg(i)},
            {"Field 4", QStringLiteral("https://www.example.org/%1").arg(i)},
            {"Field 10", QStringLiteral("2024-0%1-1%2 09:30:00 +0000").arg(1 + i % 9).arg(i % 10)},
            {"NoteColumn", i % 3 == 0 ? QStringLiteral("note") : QString()},
            {"TypeUID", QString::fromLatin1(kTypeUIDs[i % 4])},
            {"CategoryUID", QStringLiteral("00000000000000C%1").arg(i % 5)},
            {"RecordUniqueID", i + 1}});
    }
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
    QCommandLineOption synthetic(
        QStringLiteral("synthetic-records"),
        QStringLiteral("Tool modes only: show generated records instead of a user's file."),
        QStringLiteral("count"));
    parser.addOptions({addWebLogin, busStarted, renderIcon, iconSize, screenshot, startupTiming, synthetic});
    parser.addPositionalArgument(QStringLiteral("files"), QStringLiteral("Files to import."));
    parser.process(app);

    if (parser.isSet(renderIcon)) {
        const int size = parser.value(iconSize).toInt();
        return AppIcons::applicationImage(size > 0 && size <= 1024 ? size : 256)
                       .save(parser.value(renderIcon))
                   ? 0
                   : 1;
    }

    const bool toolMode = parser.isSet(screenshot) || parser.isSet(startupTiming);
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

    MVUserDefaults& defaults = MVUserDefaults::standardUserDefaults();
    KevrolinDataBaseWrapper service(&defaults);
    service.User_Preference_Management_Init();

    // The record lists; the service's record file part fills them.
    static QVariantList items;
    static QVariantList types;
    static QVariantList categories;
    if (toolMode && parser.isSet(synthetic))
        fillSyntheticRecords(parser.value(synthetic).toInt(), items, types, categories);
    ServiceListSource lists(items, types, categories);

    RecordFileHooks recordFile;
    ControllerHooks hooks;
    hooks.askStartupPassword = [](int attempt) -> std::optional<QString> {
        bool ok = false;
        const QString label = attempt == 0 ? localized("Enter your master password:")
                                           : localized("Wrong password. Enter your master password:");
        QString password =
            QInputDialog::getText(nullptr, localized("Kevrolin"), label, QLineEdit::Password, QString(), &ok);
        if (!ok)
            return std::nullopt;
        return password;
    };

    MVController controller(defaults, service, lists, recordFile, hooks);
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
    if (parser.isSet(screenshot)) {
        const QString path = parser.value(screenshot);
        QTimer::singleShot(500, &app, [&controller, path] {
            const bool saved = controller.mainWindow()->grab().save(path);
            std::fprintf(stderr, saved ? "kevrolin: saved %s\n" : "kevrolin: could not save %s\n",
                         qPrintable(path));
            QApplication::quit();
        });
    }
    Q_UNUSED(toolMode);

    if (!controller.applicationDidFinishLaunching())
        return 0;
    const int result = QApplication::exec();
    controller.applicationWillTerminate();
    return result;
}

} // namespace kv
