// Bad input and limits met by the application: files handed over on the
// session bus in a flood (one question at a time, the rest queued up to the
// cap or refused, never a question inside another), an exported package
// folder, a record file over the record limit, an import whose attachments
// did not travel, a kVX file cut short.
#include "app/RealApp.h"
#include "support/MenuCommand.h"
#include "support/WaitFor.h"
#include "app/ApplicationBus.h"
#include "app/exchange/ImportExportSupport.h"
#include "app/exchange/ExchangeController.h"
#include "panels/exchange/MVImportedItemsPanel.h"
#include "app/exchange/MVDedupePanel.h"
#include "app/OpenRequestQueue.h"

#include <QDBusConnection>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <thread>
#include <unistd.h>

using namespace kvtest;

namespace {

int visibleMessageBoxes() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && qobject_cast<QMessageBox*>(w))
            ++n;
    return n;
}

} // namespace

TEST_F(RealAppTest, OpenRequestsInABurstAreAskedOneAtATime) {
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no session bus";
    setAlertPresenter(std::make_shared<MessageBoxAlertPresenter>()); // real question boxes
    RealUser user;
    Launch launch(user);
    QStringList files;
    for (int i = 0; i < 200; ++i) {
        files.append(user.root.path() + QStringLiteral("/export-%1.kvx").arg(i));
        QFile f(files.last());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const QString name = QStringLiteral("com.morrowvale.KevrolinOpenTest%1").arg(::getpid());
    ApplicationBus bus;
    ASSERT_TRUE(bus.claim(name));
    OpenRequestQueue queue([&](const QString& path) { launch.controller->openFile(path); });
    queue.listenTo(bus);

    // Another process sends 200 requests, the last 100 naming files already sent.
    std::atomic<int> answered{0};
    std::thread sender([&] {
        for (int i = 0; i < 200; ++i)
            answered += ApplicationBus::openInRunning({files.at(i < 100 ? i : i - 100)}, name);
    });
    int asked = 0, mostAtOnce = 0;
    QStringList questions, notTaken;
    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        mostAtOnce = std::max(mostAtOnce, visibleMessageBoxes());
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // The questions are answered once every request has arrived.
        if (!box || !box->isVisible() || answered.load() < 200)
            return;
        if (box->text().contains("not taken")) {
            notTaken.append(box->text());
            box->buttons().first()->click();
            return;
        }
        questions.append(box->text());
        ++asked;
        for (QAbstractButton* b : box->buttons())
            if (b->text() == "No")
                b->click();
    });
    answerer.start(5);
    const bool done = waitFor(
        [&] { return answered.load() == 200 && queue.waiting().isEmpty() && !queue.serving() && asked > 0; },
        60000);
    sender.join();
    answerer.stop();
    ASSERT_TRUE(done);
    EXPECT_EQ(mostAtOnce, 1);
    // The first file, then the 20 that waited; the others were refused, told in one alert: the 79 files
    // past the cap, each asked for twice.
    EXPECT_EQ(asked, 1 + OpenRequestQueue::kDefaultCapacity);
    ASSERT_EQ(notTaken.size(), 1) << notTaken.join("|").toStdString();
    EXPECT_TRUE(notTaken.first().startsWith("158 more requests to open files were not taken"))
        << notTaken.first().toStdString();
    ASSERT_FALSE(questions.isEmpty());
    EXPECT_TRUE(questions.first().contains("export-0.kvx"));
    EXPECT_EQ(questions.removeDuplicates(), 0);
    bus.release();
}

TEST(OpenRequestQueue, WaitsWhileAnotherModalWindowIsUp) {
    app();
    QStringList served;
    bool modalUp = true;
    int looked = 0;
    OpenRequestQueue queue([&](const QString& path) { served.append(path); });
    queue.setRefusalCheck({}); // the paths name no files
    queue.setModalProbe([&] {
        ++looked;
        return modalUp;
    });
    EXPECT_EQ(queue.request({"/tmp/a.kvx", "/tmp/a.kvx", "/tmp/b.csv"}), 2);
    // Nothing is asked while the other window is up, however often the queue looks.
    ASSERT_TRUE(waitFor([&] { return looked >= 3; }));
    EXPECT_TRUE(served.isEmpty());
    modalUp = false;
    ASSERT_TRUE(waitFor([&] { return served.size() == 2; }));
    EXPECT_EQ(served, QStringList({"/tmp/a.kvx", "/tmp/b.csv"}));
}

TEST_F(RealAppTest, AnExportedPackageFolderIsOpenedLikeItsFile) {
    RealUser user;
    // What an export with attachments leaves: "records.kvx/records.kvx" beside "Files".
    const QString package = user.root.filePath("records.kvx");
    ASSERT_TRUE(QDir().mkpath(package + "/Files"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(KV_SAMPLE_KVX), package + "/records.kvx"));
    Launch launch(user);
    alerts->answers = {1};
    launch.controller->openFile(package);
    ASSERT_EQ(alerts->messages.size(), 1);
    EXPECT_EQ(alerts->messages.first(), "Do you want to import the file " + package + "?");
    ModalDriver driver;
    driver.then(typePassword(kPassword));
    ASSERT_TRUE(launch.controller->applicationDidFinishLaunching());
    EXPECT_GT(launch.rows(), 6) << alerts->messages.join("|").toStdString();
    launch.quit();
}

TEST_F(RealAppTest, ARecordFileOverTheLimitIsReportedAndLeftAsItIs) {
    RealUser user;
    {
        // More map entries than a record file may hold (deleted records count too).
        QFile f(user.recordFile);
        ASSERT_TRUE(f.open(QIODevice::Append));
        QByteArray deleted(54, '\0');
        deleted[5] = 3;
        f.write(deleted.repeated(65000));
    }
    QFile f(user.recordFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();
    Launch launch(user);
    // No panel may ask for a first password over the file: any modal window is noted and closed.
    QStringList modals;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            modals.append(modal->metaObject()->className());
            modal->close();
        }
    });
    closer.start(5);
    EXPECT_FALSE(launch.controller->applicationDidFinishLaunching());
    closer.stop();
    EXPECT_TRUE(modals.isEmpty()) << modals.join(",").toStdString();
    ASSERT_EQ(alerts->messages.size(), 1) << alerts->messages.join("|").toStdString();
    EXPECT_TRUE(alerts->messages.first().contains("has more records than Kevrolin can open (at most 65,000)"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before) << "nothing was changed";
}

TEST_F(RealAppTest, AnImportWithoutItsAttachmentFilesIsReportedAsPartial) {
    RealUser user;
    Launch launch(user);
    ModalDriver driver;
    driver.then(typePassword(kPassword));
    ASSERT_TRUE(launch.controller->applicationDidFinishLaunching());
    // A record with an attachment, exported as a package whose "Files" then goes missing.
    const QString source = user.root.filePath("note.txt");
    {
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("hello");
    }
    QVariantMap item = launch.service.mItems().at(0).toMap();
    item.remove(keys::kRecordUniqueID);
    item.insert(QString(keys::kField1), "attached");
    item.insert(QString(keys::kAttachment), QVariantMap{{QString(keys::kAttachmentName), "note.txt"},
                                                        {QString(keys::kAttachmentPath), source}});
    ASSERT_EQ(launch.service.addNewItem(item), 0);
    const QString package = user.root.filePath("out/records.kvx");
    ASSERT_EQ(launch.service.exportAsKVXFile({}, true, package, QString(), KevrolinDataBaseWrapper::kExportKVX4), 0);
    ASSERT_TRUE(QDir(package + "/Files").removeRecursively());

    alerts->messages.clear();
    launch.controller->openFile(package); // "Yes" (the default) to the import question
    ASSERT_FALSE(alerts->messages.isEmpty());
    EXPECT_EQ(alerts->messages.takeFirst(), "Do you want to import the file " + package + "?");
    ASSERT_FALSE(alerts->messages.isEmpty());
    EXPECT_TRUE(alerts->messages.first().startsWith(
        "The import is partial: 1 of the imported records came without their attachment."))
        << alerts->messages.first().toStdString();
    EXPECT_TRUE(alerts->messages.first().contains("note.txt"));
    EXPECT_EQ(launch.rows(), 14);
    launch.quit();
}

TEST_F(RealAppTest, AKVXFileCutShortIsReportedAsPartial) {
    RealUser user;
    Launch launch(user);
    ModalDriver driver;
    driver.then(typePassword(kPassword));
    ASSERT_TRUE(launch.controller->applicationDidFinishLaunching());
    const int before = static_cast<int>(launch.service.mItems().size());
    ASSERT_GT(before, 1);
    QString file = user.root.filePath("out/records.kvx");
    ASSERT_EQ(launch.service.exportAsKVXFile({}, true, file, QString(), KevrolinDataBaseWrapper::kExportKVX4), 0);
    if (QFileInfo(file).isDir())
        file += "/records.kvx";
    // Cut inside the last record, as an interrupted copy leaves it.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    const QByteArray text = f.readAll();
    const qsizetype lastLine = text.lastIndexOf("\rF,", text.size() - 2) + 1;
    ASSERT_GT(lastLine, 0);
    ASSERT_TRUE(f.resize(lastLine + 8));
    f.close();

    alerts->messages.clear();
    launch.controller->openFile(file); // "Yes" (the default) to the import question
    ASSERT_FALSE(alerts->messages.isEmpty());
    EXPECT_EQ(alerts->messages.takeFirst(), "Do you want to import the file " + file + "?");
    ASSERT_EQ(alerts->messages.size(), 1) << alerts->messages.join("|").toStdString();
    EXPECT_EQ(alerts->messages.first(),
              QString("The import is partial: the file was cut short. %1 of its records were imported; the "
                      "record at the cut and anything after it are missing.")
                  .arg(before - 1));
    EXPECT_EQ(launch.service.mItems().size(), 2 * before - 1);

    // The user closes the imported-items sheet first; the duplicate finder that follows is cancelled.
    ModalDriver finder;
    finder.on("mDedupeItems", [](QWidget* modal) { qobject_cast<MVDedupePanel*>(modal)->noButton()->click(); });
    MVImportedItemsPanel* imported = launch.controller->exchange().importedItemsPanel();
    ASSERT_TRUE(kvtest::waitFor([&] { return imported->isVisible(); }));
    imported->okButton()->click();
    EXPECT_TRUE(finder.finished());

    // A backup restored from it is refused whole: the record file is left as it was.
    alerts->messages.clear();
    alerts->answers = {-1}; // "Yes" to replacing the records
    ModalDriver restore;
    restore.on("mRestoreFileDialog", [&](QWidget* modal) {
        modal->findChild<QLineEdit*>("fileNameEdit")->setText(file);
        QTest::mouseClick(modal->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Open),
                          Qt::LeftButton);
    });
    ASSERT_TRUE(kv::test::triggerMenuItem(launch.controller->mainWindow(), "kRestoreMenuItemTag"));
    EXPECT_TRUE(restore.finished());
    ASSERT_EQ(alerts->messages.size(), 2) << alerts->messages.join("|").toStdString();
    EXPECT_TRUE(alerts->messages.last().startsWith("The backup could not be restored: The file was cut short"))
        << alerts->messages.last().toStdString();
    EXPECT_EQ(launch.service.mItems().size(), 2 * before - 1);
    launch.quit();
}
