// kevrolin-devtool: runs the application, or parts of it, for developers.
//
//   --create-sample-user N [--password-stdin]   gives the current user N made-up records
//                                                (as many as fit; exit status 3 when fewer)
//   --screenshot PATH [--password-stdin]         saves the window on top once it shows
//     [--screenshot-after MS]                    ... or that long after the launch (a window
//                                                opened meanwhile, e.g. by xdotool)
//     [--screenshot-frame]                       ... with the window manager's frame, as the
//                                                screen shows it (X11)
//     [--screenshot-on-status]                   ... once the status bar shows a message
//   --startup-timing [--password-stdin]          prints the time to the first painted list
//   --window-report [--password-stdin]           prints the main window's frame and status bar
//                                                on the screen at every move or resize, until ended
//   --render-icon PATH [--icon-size N]           writes the application icon as PNG
//
// Everything works on the user given by HOME and the XDG variables: point them
// at a scratch folder.
#include "app/menus/AppIcons.h"
#include "app/AppMain.h"
#include "app/MVController.h"
#include "app/views/RecordListModel.h"
#include "core/CKevrolinDatabase.h"
#include "core/DBRecord.h"
#include "panels/lock/MVLockPanel.h"
#include "panels/lock/PatternSetFlow.h"
#include "platform/DictionaryKeys.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "service/MVUserDefaults.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QHash>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTableView>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <memory>
#include <unistd.h>

using namespace kv;

namespace {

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

// Exit status of --create-sample-user when the record file filled up first:
// the records that fit are made and saved all the same.
constexpr int kFewerRecordsFit = 3;

// Gives the current user a record file of `count` made-up records (over
// whatever it held), or as many as the record file holds beside its types and
// categories, with the password when one is given, and marks the first-run
// setup done. Prints the file's path and how many records were made.
int createSampleUser(KevrolinDataBaseWrapper& service, MVUserDefaults& defaults, int count,
                     const QString& password) {
    static const char* const kSites[] = {"Northwind Bank", "Contoso Mail",  "Fabrikam Air", "Litware Books",
                                         "Adatum Cloud",   "Tailspin Toys", "Wingtip Shop", "Proseware Forum",
                                         "Alpine Ski",     "Blue Yonder",   "Coho Winery",  "Fourth Coffee"};
    // Web Logins, Bank Accounts, Credit Cards, Email Accounts, Memberships of the default types.
    static const char* const kTypeUIDs[] = {"0000000000000012", "0000000000000013", "0000000000000014",
                                            "0000000000000015", "0000000000000016"};
    const QString path = service.databasePath();
    CKevrolinDatabase* database = service.database();
    if (path.isEmpty() || !database || count < 0)
        return 1;
    if (service.hasPasswordDB(QString())) {
        std::fprintf(stderr, "kevrolin-devtool: the current user's record file has a password already\n");
        return 1;
    }
    // Records take their type's icon, as the record editor gives them.
    QHash<QString, int> typeIcons;
    for (const QVariant& type : service.mTypes())
        typeIcons.insert(type.toMap().value(keys::kUID).toString(),
                         type.toMap().value(keys::kIconID).toInt());
    int made = 0;
    bool full = false;
    for (int i = 0; i < count; ++i) {
        // The record map counts types and categories too.
        if (database->GetRecordCount() >= kDBMaxRecords) {
            full = true;
            break;
        }
        const QString site = QString::fromLatin1(kSites[i % 12]);
        const QString typeUID = QString::fromLatin1(kTypeUIDs[i % 5]);
        QVariantMap item{
            {QString(keys::kTypeUID), typeUID},
            {QString(keys::kIconID), typeIcons.value(typeUID)},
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
        if (!service.createNewRecord(item)) {
            std::fprintf(stderr, "kevrolin-devtool: record %d could not be made\n", i + 1);
            return 1;
        }
        ++made;
    }
    if (!password.isEmpty() && service.setPassword(password, QString(), true) != 0)
        return 1;
    if (service.saveToDataBase() != 0)
        return 1;
    defaults.setValue(true, QStringLiteral("DatabaseUpdated"));
    defaults.setValue(false, QStringLiteral("Kevrolin First Run"));
    defaults.synchronize();
    std::printf("%s\n", qPrintable(path));
    if (full) {
        std::printf("made %d of %d records: the record file holds at most %zu entries, "
                    "and %d of them are its types, categories and the records it held before\n",
                    made, count, kDBMaxRecords, static_cast<int>(database->GetRecordCount()) - made);
        return kFewerRecordsFit;
    }
    std::printf("made %d records\n", made);
    return 0;
}

// Types the password into the lock panel once it is up.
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
        wipeString(password);
        panel->okButton()->click();
    });
    timer->start();
}

// Saves the window on top (a panel of the launch, else the main window) once it has settled.
void takeScreenshot(MVController& controller, const QString& path, int delayMs, bool withFrame, bool onStatus) {
    if (onStatus) {
        // The message shown, then drawn on the screen.
        QStatusBar* bar = controller.mainWindow()->statusBar();
        QObject::connect(bar, &QStatusBar::messageChanged, bar, [&controller, path, withFrame](const QString& text) {
            if (!text.isEmpty())
                takeScreenshot(controller, path, 500, withFrame, false);
        }, Qt::SingleShotConnection);
        return;
    }
    QTimer::singleShot(delayMs, qApp, [&controller, path, withFrame] {
        QWidget* modal = QApplication::activeModalWidget();
        QWidget* shown = modal ? modal : controller.mainWindow();
        const QRect frame = shown->frameGeometry();
        const bool saved =
            withFrame && shown->screen()
                ? shown->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).save(path)
                : shown->grab().save(path);
        std::fprintf(stderr, saved ? "kevrolin-devtool: saved %s\n" : "kevrolin-devtool: could not save %s\n",
                     qPrintable(path));
        // Nothing of this run is kept.
        controller.setShouldTerminateImmediately(true);
        if (modal)
            modal->close();
        QApplication::quit();
    });
}

// One line per change of the main window's place: its frame, its client area, its status bar
// (global coordinates) and the screen's available area, each as x y width height; "framed"
// says whether the window manager's frame is known yet.
class WindowReporter : public QObject {
public:
    explicit WindowReporter(QMainWindow* window) : QObject(window), mWindow(window) {
        window->installEventFilter(this);
        report();
    }
    bool eventFilter(QObject*, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show)
            QTimer::singleShot(0, this, [this] { report(); });
        return false;
    }

private:
    static QString rect(const QRect& r) {
        return QStringLiteral("%1 %2 %3 %4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    }
    void report() {
        if (!mWindow->isVisible())
            return;
        const QStatusBar* bar = mWindow->statusBar();
        const QRect client = mWindow->geometry();
        const QRect frame = mWindow->frameGeometry();
        const QScreen* screen = mWindow->screen();
        const QString line =
            QStringLiteral("window-report frame %1 client %2 statusbar %3 available %4 framed %5 barshown %6")
                .arg(rect(frame), rect(client), rect(QRect(bar->mapToGlobal(QPoint(0, 0)), bar->size())),
                     rect(screen ? screen->availableGeometry() : QRect()))
                .arg(frame.size() != client.size() ? 1 : 0)
                .arg(bar->isVisible() ? 1 : 0);
        if (line == mLast)
            return;
        mLast = line;
        std::printf("%s\n", qPrintable(line));
        std::fflush(stdout);
    }
    QMainWindow* mWindow;
    QString mLast;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    setApplicationIdentity();

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Developer tool of Kevrolin: sample users, "
                                                    "screenshots, start-up timing, the icon picture."));
    parser.addHelpOption();
    QCommandLineOption sampleUser(QStringLiteral("create-sample-user"),
                                  QStringLiteral("Give the current user <count> made-up records and quit. "
                                                 "When fewer fit in the record file (65,000 entries, "
                                                 "its types and categories included), makes as many "
                                                 "as fit, says so and exits with status 3."),
                                  QStringLiteral("count"));
    QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                  QStringLiteral("Save the window on top as PNG and quit."),
                                  QStringLiteral("path"));
    QCommandLineOption screenshotAfter(QStringLiteral("screenshot-after"),
                                       QStringLiteral("Take the screenshot this long after the launch."),
                                       QStringLiteral("ms"));
    QCommandLineOption screenshotFrame(QStringLiteral("screenshot-frame"),
                                       QStringLiteral("Take the screenshot with the window manager's frame."));
    QCommandLineOption screenshotOnStatus(QStringLiteral("screenshot-on-status"),
                                          QStringLiteral("Take the screenshot once the status bar shows a message."));
    QCommandLineOption startupTiming(QStringLiteral("startup-timing"),
                                     QStringLiteral("Print the time to the first painted list and quit."));
    QCommandLineOption windowReport(
        QStringLiteral("window-report"),
        QStringLiteral("Print the main window's frame and status bar at every move or resize."));
    QCommandLineOption passwordStdin(
        QStringLiteral("password-stdin"),
        QStringLiteral("Read the master password from standard input (first line)."));
    QCommandLineOption renderIcon(QStringLiteral("render-icon"),
                                  QStringLiteral("Write the application icon as PNG."),
                                  QStringLiteral("path"));
    QCommandLineOption iconSize(QStringLiteral("icon-size"), QStringLiteral("Icon size in pixels."),
                                QStringLiteral("pixels"), QStringLiteral("256"));
    parser.addOptions(
        {sampleUser, screenshot, screenshotAfter, screenshotFrame, screenshotOnStatus, startupTiming, windowReport, passwordStdin, renderIcon, iconSize});
    parser.process(app);

    if (parser.isSet(renderIcon)) {
        const int size = parser.value(iconSize).toInt();
        return AppIcons::applicationImage(size > 0 && size <= 1024 ? size : 256)
                       .save(parser.value(renderIcon))
                   ? 0
                   : 1;
    }
    if (!parser.isSet(sampleUser) && !parser.isSet(screenshot) && !parser.isSet(startupTiming) &&
        !parser.isSet(windowReport)) {
        parser.showHelp(1);
    }
    QString password;
    if (parser.isSet(passwordStdin)) {
        QTextStream in(stdin);
        password = in.readLine();
    }

    if (parser.isSet(sampleUser)) {
        MVUserDefaults& defaults = MVUserDefaults::standardUserDefaults();
        KevrolinDataBaseWrapper service(&defaults);
        service.init();
        const int result = createSampleUser(service, defaults, parser.value(sampleUser).toInt(), password);
        wipeString(password);
        return result;
    }

    ApplicationObserver observer;
    observer.beforeLaunch = [&](ApplicationParts& parts) {
        if (!password.isEmpty())
            typePasswordIntoLockPanel(std::exchange(password, QString()));
        if (parser.isSet(screenshot))
            takeScreenshot(parts.controller, parser.value(screenshot),
                           parser.isSet(screenshotAfter) ? parser.value(screenshotAfter).toInt() : 800,
                           parser.isSet(screenshotFrame), parser.isSet(screenshotOnStatus));
        if (parser.isSet(startupTiming)) {
            MVController& controller = parts.controller;
            // The user's stored display mode decides which view paints the records first.
            auto report = std::make_shared<std::function<void()>>([&controller] {
                std::printf("first-painted-list-ms %.1f rows %d\n", millisecondsSinceProcessStart(),
                            controller.listModel().rowCount());
                std::fflush(stdout);
                controller.setShouldTerminateImmediately(true);
                QApplication::quit();
            });
            for (const char* name : {"mListViewTypesTable", "mColumnViewTypesTable", "mTreeViewOutlineView"}) {
                auto* view = controller.mainWindow()->findChild<QAbstractItemView*>(QString::fromLatin1(name));
                new FirstPaintWatcher(view->viewport(), [report] {
                    if (auto done = std::exchange(*report, nullptr))
                        done();
                });
            }
        }
    };
    if (parser.isSet(windowReport))
        observer.afterLaunch = [](ApplicationParts& parts) { new WindowReporter(parts.controller.mainWindow()); };
    return runApplication(app, LaunchRequest{}, observer);
}
