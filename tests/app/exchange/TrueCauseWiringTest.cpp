// Causes told as they are, through the menus and the application's entries:
// an import whose record is larger than a record can hold, an import of what
// is no regular file (a named pipe held the read for ever), a record file that
// could not be read (Add Record off, the editor's OK saying why), and files
// handed to the application that are not taken, told in one alert.
#include "app/RealApp.h"
#include "support/MenuCommand.h"
#include "support/WaitFor.h"
#include "app/ApplicationBus.h"
#include "app/exchange/ImportExportSupport.h"
#include "app/exchange/ExchangeController.h"
#include "app/OpenRequestQueue.h"
#include "app/browser/NewRecordRequests.h"
#include "panels/records/MVDetailsWindowController.h"

#include <QDBusConnection>
#include <QDir>
#include <QToolButton>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace kvtest;

namespace {

struct PickedFile : ExchangeFileDialogs {
    QString open;
    QString chooseFileToOpen(const QString&, const QStringList&) override { return open; }
    QString chooseFileToOpenIn(const QString&, const QStringList&, const QString&) override { return open; }
    QString chooseSavePath(const QString&, const QString&, const QString&, const QString&,
                           const QStringList&) override {
        return QString();
    }
};

// A read that waits in a named pipe (the fault) is ended by opening the pipe's
// other end, so the test fails with the wrong message instead of hanging.
class PipeOpener {
public:
    explicit PipeOpener(QStringList pipes) : mPipes(std::move(pipes)) {
        QObject::connect(&mTimer, &QTimer::timeout, [this] {
            for (const QString& pipe : mPipes)
                if (const int fd = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK); fd >= 0) {
                    ++opened;
                    ::close(fd);
                }
        });
        mTimer.start(5000);
    }
    int opened = 0;

private:
    QStringList mPipes;
    QTimer mTimer;
};

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

} // namespace

TEST_F(RealAppTest, ImportsSayWhenARecordIsTooLargeOrTheFileIsNoRegularFile) {
    RealUser user;
    Launch launch(user);
    ASSERT_TRUE(launchUnlocked(launch, kPassword));
    auto dialogs = std::make_unique<PickedFile>();
    PickedFile* picked = dialogs.get();
    launch.controller->exchange().setExchangeFileDialogs(std::move(dialogs));

    // One record with markers, exported alone; a marker then grows past what a record holds.
    QVariantMap item = launch.service.mItems().at(0).toMap();
    item.remove(keys::kRecordUniqueID);
    item.insert(QString(keys::kField1), "big");
    item.insert(QString(keys::kField2), "FIELDMARK");
    item.insert(QString(keys::kNoteColumn), "NOTESMARK");
    ASSERT_EQ(launch.service.addNewItem(item), 0);
    MVIndexSet big;
    big.addIndex(static_cast<std::uint32_t>(launch.service.mItems().size() - 1));
    const QString csv = user.root.filePath("big.csv");
    const QString kvx = user.root.filePath("big.kvx");
    ASSERT_EQ(launch.service.exportAsCSVFile(big, false, csv), 0);
    ASSERT_EQ(launch.service.exportAsKVXFile(big, false, kvx, QString(), KevrolinDataBaseWrapper::kExportKVX3), 0);
    for (const auto& [path, marker, size] : {std::tuple{csv, QByteArray("NOTESMARK"), 100 * 1024},
                                             std::tuple{kvx, QByteArray("FIELDMARK"), 200 * 1024}}) {
        QByteArray text = readAll(path);
        ASSERT_TRUE(text.contains(marker)) << path.toStdString();
        writeAll(path, text.replace(marker, QByteArray(size, 'x')));
    }
    QStringList pipes;
    for (const char* name : {"pipe.csv", "pipe.txt", "pipe.kvx"}) {
        pipes << user.root.filePath(QString::fromLatin1(name));
        ASSERT_EQ(::mkfifo(QFile::encodeName(pipes.last()).constData(), 0600), 0);
    }
    PipeOpener opener(pipes);
    const qsizetype records = launch.service.mItems().size();

    const struct {
        const char* item;
        QString file;
        const char* cause;
    } cases[] = {
        {"kImportCSVMenuItemTag", csv, "A record of the file is larger than a record can hold"},
        {"kImportKVXMenuItemTag", kvx, "A record of the file is larger than a record can hold"},
        {"kImportCSVMenuItemTag", pipes[0], "It is not a regular file (a named pipe, a device or a folder)"},
        {"kImportCryptInfoMenuItemTag", pipes[1], "It is not a regular file (a named pipe, a device or a folder)"},
        {"kImportKVXMenuItemTag", pipes[2], "It is not a regular file (a named pipe, a device or a folder)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item + (" " + c.file.toStdString()));
        alerts->messages.clear();
        picked->open = c.file;
        ASSERT_TRUE(kv::test::triggerMenuItem(launch.controller->mainWindow(), c.item));
        const QString told = alerts->messages.join("|");
        EXPECT_TRUE(told.contains(QString("The file could not be imported: ") + c.cause)) << told.toStdString();
        EXPECT_FALSE(told.contains("memory")) << told.toStdString();
        EXPECT_EQ(launch.service.mItems().size(), records);
    }
    EXPECT_EQ(opener.opened, 0) << "a read waited in a named pipe";
    launch.quit();
}

// With a record file that could not be read there is nothing to store a record in: Add Record and
// Add Type are off, and an editor opened from outside (a web page's New Record) says so at OK.
TEST_F(RealAppTest, WithAnUnreadableRecordFileAddRecordIsOffAndTheEditorSaysWhy) {
    RealUser user;
    writeAll(user.recordFile, QByteArray(4096, '\x5a'));
    Launch launch(user);
    ASSERT_TRUE(launch.controller->applicationDidFinishLaunching());
    ASSERT_EQ(launch.service.unreadableRecordFile(), user.recordFile);
    launch.controller->validateUIControls();
    for (const char* name : {"kAddRecordMenuItem", "kAddTypeMenuItem"})
        EXPECT_FALSE(kv::test::menuItemOffered(kv::test::menuItem(launch.controller->mainWindow(), name))) << name;
    EXPECT_FALSE(launch.find<QToolButton>("mRecordAddButton")->isEnabled());

    alerts->messages.clear();
    alerts->answers = {1, 0}; // OK to the failure, then "Discard" the typing
    bool stayed = false;
    ModalDriver driver;
    driver.then([&](QWidget* modal) {
        auto* editor = qobject_cast<MVDetailsWindowController*>(modal);
        if (!editor || !editor->isVisible())
            return false;
        editor->valueCell(1)->setText("Shop");
        editor->doOK();
        stayed = editor->isVisible(); // the typing is kept while the store is refused
        editor->doCancel();
        return true;
    });
    // The page is taken now and its editor opened once the call has returned.
    ASSERT_EQ(launch.controller->addNewRec("https://shop.example/login"), kv::NewRecordDecision::Opening);
    ASSERT_TRUE(waitFor([&] { return driver.finished(); }));
    EXPECT_TRUE(stayed);
    ASSERT_EQ(alerts->messages.size(), 2) << alerts->messages.join("|").toStdString();
    EXPECT_TRUE(alerts->messages.first().contains("could not be read, so nothing can be stored in it"))
        << alerts->messages.first().toStdString();
    EXPECT_FALSE(alerts->messages.first().contains("does not fit"));
    EXPECT_EQ(readAll(user.recordFile), QByteArray(4096, '\x5a'));
    launch.quit();
}

// Files handed to the application that it does not take are told in one alert: the first with their
// reasons, how many more, and how many were not taken because the queue was full. The command line's
// files and one bus call with 1,025 addresses each give one alert.
TEST_F(RealAppTest, FilesNotTakenAreToldInOneAlert) {
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no session bus";
    app();
    QTemporaryDir dir;
    QStringList arguments;
    for (int i = 0; i < 10000; ++i)
        arguments << dir.filePath(QStringLiteral("missing-%1.kvx").arg(i));
    writeAll(dir.filePath("notes.txt"), "not records");
    arguments << dir.filePath("notes.txt");
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("pipe.csv")).constData(), 0600), 0);
    arguments << dir.filePath("pipe.csv");
    QStringList documents;
    for (int i = 0; i < 1025; ++i) {
        documents << dir.filePath(QStringLiteral("records-%1.csv").arg(i));
        writeAll(documents.last(), "Kevrolin Export File\r");
    }
    arguments << documents.mid(0, 25);

    QStringList served, told, order;
    OpenRequestQueue queue([&](const QString& path) {
        served << path;
        order << "question";
    });
    queue.setReport([&](const QString& message) {
        told << message;
        order << "alert";
    });
    queue.hold(); // as during the launch
    EXPECT_EQ(queue.request(arguments), OpenRequestQueue::kDefaultCapacity);
    queue.release();
    ASSERT_TRUE(waitFor([&] { return served.size() == OpenRequestQueue::kDefaultCapacity; }));
    ASSERT_EQ(told.size(), 1) << told.join("\n---\n").toStdString();
    EXPECT_EQ(order.first(), "alert");
    const QString& first = told.first();
    EXPECT_TRUE(first.startsWith("10,002 files Kevrolin was asked to open were not imported:\n" +
                                 dir.filePath("missing-0.kvx") + ": it does not exist\n"))
        << first.toStdString();
    EXPECT_TRUE(first.contains("... and 9,992 more.")) << first.toStdString();
    EXPECT_TRUE(first.contains("5 more requests to open files were not taken: at most 20 files wait"))
        << first.toStdString();
    EXPECT_EQ(first.count(": it does not exist"), OpenRequestQueue::kNamedRefusals);

    // One bus call of 1,025 addresses, the way a second start hands its files over.
    served.clear();
    const QString name = QStringLiteral("com.morrowvale.KevrolinOpenMany%1").arg(::getpid());
    ApplicationBus bus;
    ASSERT_TRUE(bus.claim(name));
    queue.listenTo(bus);
    std::atomic<bool> answered{false};
    std::thread sender([&] { answered = ApplicationBus::openInRunning(documents, name); });
    ASSERT_TRUE(waitFor([&] { return answered.load() && served.size() == OpenRequestQueue::kDefaultCapacity; }));
    sender.join();
    ASSERT_EQ(told.size(), 2) << told.join("\n---\n").toStdString();
    EXPECT_EQ(told.last(), "1,005 more requests to open files were not taken: at most 20 files wait to be imported "
                           "at a time. Open them again when these are done.");
    EXPECT_EQ(served, documents.mid(0, OpenRequestQueue::kDefaultCapacity));
    bus.release();
}
