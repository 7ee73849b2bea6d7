#include "core/CIconResourceList.h"
#include "core/PalmBitmap.h"
#include "core/PalmFile.h"
#include "service/KVIconStore.h"

#include "PalmIconDatabase.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

using kv::KVIconStore;

namespace {

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "kvicons_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance =
        QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    return instance ? *instance : *QCoreApplication::instance();
}

QString writeImage(const QString& path, int w, int h, QColor colour = Qt::red) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(colour);
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
}

void writeText(const QString& path, const QByteArray& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

class IconStore : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(mRoot.isValid());
        QDir().mkpath(input());
        QObject::connect(&mStore, &KVIconStore::externalIconCreated,
                         [this](int n) { mCreated.push_back(n); });
    }
    QString icons() const { return mRoot.filePath("user/Icons"); }
    QString input() const { return mRoot.filePath("in"); }
    QString in(const QString& name) const { return input() + "/" + name; }

    QTemporaryDir mRoot;
    KVIconStore mStore;
    std::vector<int> mCreated;
};

} // namespace

TEST_F(IconStore, NumbersFillTheFirstFreeNumbersFrom1000) {
    QDir().mkpath(icons());
    writeImage(icons() + "/1000.png", 48, 48);
    writeImage(icons() + "/1002.png", 48, 48);
    const QStringList paths = {writeImage(in("a.png"), 10, 10), writeImage(in("b.png"), 20, 10),
                               writeImage(in("c.png"), 10, 20)};
    EXPECT_EQ(mStore.addCustomIcons(icons(), paths), (QList<int>{1001, 1003, 1004}));
    EXPECT_EQ(mCreated, (std::vector<int>{1001, 1003, 1004}));
    for (int n : {1001, 1003, 1004})
        EXPECT_EQ(QImage(icons() + QString("/%1.png").arg(n)).size(), QSize(48, 48)) << n;
}

TEST_F(IconStore, MissingFolderIsMadeAndUnreadableFilesAreSkipped) {
    writeText(in("notes.txt"), "not an image");
    const QStringList paths = {in("notes.txt"), in("missing.png"), writeImage(in("a.png"), 5, 5)};
    EXPECT_EQ(mStore.addCustomIcons(icons(), paths), (QList<int>{1000}));
    EXPECT_EQ(mCreated, (std::vector<int>{1000}));
    EXPECT_EQ(QDir(icons()).entryList(QDir::Files), QStringList{"1000.png"});
}

TEST_F(IconStore, WideImageIsCentredVerticallyIn48x48) {
    writeImage(in("wide.png"), 100, 50, Qt::blue);
    ASSERT_EQ(mStore.addCustomIcons(icons(), {in("wide.png")}), (QList<int>{1000}));
    const QImage icon(icons() + "/1000.png");
    ASSERT_EQ(icon.size(), QSize(48, 48));
    // 48 wide, 24 high, rows 12 to 35.
    for (int y : {0, 11, 36, 47})
        EXPECT_EQ(qAlpha(icon.pixel(24, y)), 0) << y;
    for (int y : {12, 24, 35}) {
        EXPECT_EQ(qAlpha(icon.pixel(0, y)), 255) << y;
        EXPECT_EQ(qAlpha(icon.pixel(47, y)), 255) << y;
        EXPECT_EQ(QColor(icon.pixel(24, y)), QColor(Qt::blue)) << y;
    }
    // And a tall one the other way round.
    QImage tallSource(10, 40, QImage::Format_RGB32);
    tallSource.fill(Qt::black);
    const QImage tall = KVIconStore::makeCustomIconImage(tallSource);
    // 12 wide at x = 18.
    EXPECT_EQ(qAlpha(tall.pixel(17, 24)), 0);
    EXPECT_EQ(qAlpha(tall.pixel(19, 24)), 255);
    EXPECT_EQ(qAlpha(tall.pixel(28, 24)), 255);
    EXPECT_EQ(qAlpha(tall.pixel(30, 24)), 0);
}

TEST_F(IconStore, LookupsByNumber) {
    mStore.setIconsFolder(icons());
    struct Case {
        int number;
        bool small;
        QString name;
        QSize size;
    };
    const Case cases[] = {
        {5, false, "Icon5", QSize(32, 32)},
        {5, true, "Icon105", QSize(16, 16)},
        {63, true, "Icon163", QSize(16, 16)},
        {150, true, "Icon150", QSize(16, 16)},  // above 99: taken as it is
        {1003, false, "Icon24", QSize(48, 48)}, // missing custom file: icon 24
        {1003, true, "Icon124", QSize(16, 16)},
    };
    for (const Case& c : cases) {
        const kv::KVIcon icon =
            c.small ? mStore.smallImageFromIconIndex(c.number) : mStore.imageFromIconIndex(c.number);
        EXPECT_FALSE(icon.isNull()) << c.number;
        EXPECT_EQ(icon.name, c.name) << c.number;
        EXPECT_EQ(icon.size, c.size) << c.number;
    }
    EXPECT_TRUE(mStore.imageFromIconIndex(200).isNull()) << "no built-in icon of that number";
    EXPECT_TRUE(mStore.imageFromIconIndex(300).isNull()) << "no icon database";
    EXPECT_EQ(KVIconStore::numberFromImageName("Icon1003"), 1003);
    EXPECT_EQ(KVIconStore::numberFromImageName("Iconlogo"), -1);
}

TEST_F(IconStore, NewCustomIconReplacesWhatWasCachedUnderItsNumber) {
    mStore.setIconsFolder(icons());
    EXPECT_EQ(mStore.imageFromIconIndex(1000).name, "Icon24");
    mStore.addCustomIcons(icons(), {writeImage(in("a.png"), 30, 30, Qt::green)});
    const kv::KVIcon large = mStore.imageFromIconIndex(1000);
    EXPECT_EQ(large.name, "Icon1000");
    EXPECT_EQ(large.size, QSize(48, 48));
    EXPECT_EQ(QColor(large.image.pixel(24, 24)), QColor(Qt::green));
    EXPECT_EQ(mStore.smallImageFromIconIndex(1000).size, QSize(22, 22)) << "wider than 24";

    // A folder emptied and filled again is read afresh once the cache is cleared.
    QFile::remove(icons() + "/1000.png");
    EXPECT_EQ(mStore.imageFromIconIndex(1000).name, "Icon1000") << "still cached";
    mStore.clearCache();
    EXPECT_EQ(mStore.imageFromIconIndex(1000).name, "Icon24");

    // Another user's folder has its own icon 1000.
    const QString other = mRoot.filePath("other/Icons");
    mStore.addCustomIcons(other, {writeImage(in("b.png"), 30, 30, Qt::yellow)});
    mStore.setIconsFolder(other);
    EXPECT_EQ(QColor(mStore.imageFromIconIndex(1000).image.pixel(24, 24)), QColor(Qt::yellow));
}

TEST_F(IconStore, ExternalIconsListPalmIconsThenImageFiles) {
    // An icon database with families 0 and 2 (no 1).
    const std::string dbPath = mRoot.filePath("user/IconDB").toStdString();
    QDir().mkpath(mRoot.filePath("user"));
    kvtest::writePalmIconDatabase(mRoot.filePath("user").toStdString(), "IconDB", {0, 2});
    {
        kv::CIconResourceList check;
        check.LoadIcons(mRoot.filePath("user").toStdString(), "IconDB");
        ASSERT_EQ(check.GetCount(), 2u);
        ASSERT_TRUE(check.GetIcon(2) && check.GetIcon(2)->Draw(kv::CRect{}).has_value());
    }
    mStore.setIconDatabasePath(dbPath);
    mStore.setIconsFolder(icons());
    QDir().mkpath(icons());
    writeImage(icons() + "/logo.png", 48, 48);
    writeImage(icons() + "/1001.png", 20, 20);
    writeText(icons() + "/readme.txt", "text");

    const QList<kv::KVIcon> list = mStore.externalIcons();
    ASSERT_EQ(list.size(), 4);
    EXPECT_EQ(list[0].name, "Icon256");
    EXPECT_EQ(list[1].name, "Icon258");
    EXPECT_EQ(list[0].size, QSize(32, 32));
    EXPECT_EQ(list[0].image.size(), QSize(8, 4));
    QMap<QString, QSize> files;
    for (int i = 2; i < 4; ++i)
        files.insert(list[i].name, list[i].size);
    EXPECT_EQ(files, (QMap<QString, QSize>{{"Iconlogo", QSize(22, 22)}, {"Icon1001", QSize(20, 20)}}));

    EXPECT_EQ(mStore.imageFromIconIndex(258).image.size(), QSize(8, 4));
    EXPECT_TRUE(mStore.imageFromIconIndex(257).isNull());
}

// Run under ThreadSanitizer by the tsan preset: workers writing icons while
// the main thread reads them, with the notice delivered queued.
TEST_F(IconStore, WorkersAndReadersShareTheStore) {
    app();
    mStore.setIconsFolder(icons());
    QStringList paths;
    for (int i = 0; i < 4; ++i)
        paths << writeImage(in(QString("p%1.png").arg(i)), 10 + i, 12, Qt::cyan);

    // Only the queued receiver below: it runs on this thread.
    QObject::disconnect(&mStore, &KVIconStore::externalIconCreated, nullptr, nullptr);
    mCreated.clear();
    std::vector<QThread*> receivedOn;
    QObject receiver;
    QObject::connect(
        &mStore, &KVIconStore::externalIconCreated, &receiver,
        [&](int n) {
            mCreated.push_back(n);
            receivedOn.push_back(QThread::currentThread());
        },
        Qt::QueuedConnection);
    mStore.startAddingCustomIcons(icons(), paths);
    mStore.startAddingCustomIcons(icons(), paths);
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop)
            for (int n = 1000; n < 1008; ++n)
                (void)mStore.smallImageFromIconIndex(n);
    });
    for (int i = 0; i < 50; ++i) {
        (void)mStore.imageFromIconIndex(1000 + i % 8);
        (void)mStore.externalIcons();
    }
    mStore.waitForWorkers();
    stop = true;
    reader.join();
    QCoreApplication::processEvents();

    const QStringList files = QDir(icons()).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(files.size(), 8);
    std::set<int> numbers(mCreated.begin(), mCreated.end());
    EXPECT_EQ(numbers, (std::set<int>{1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007}))
        << "each number claimed once";
    ASSERT_EQ(receivedOn.size(), 8u);
    for (QThread* t : receivedOn)
        EXPECT_EQ(t, QThread::currentThread());
}
