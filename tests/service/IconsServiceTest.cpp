#include "ServiceTestSupport.h"

#include <QImage>

#include "icons/PalmIconDatabase.h"

using kvtest::ServiceFixture;
using ServiceIcons = ServiceFixture;

TEST_F(ServiceIcons, CustomIconsLiveInTheCurrentUsersDataFolder) {
    kv::KevrolinDataBaseWrapper& w = start();
    const QString folder = w.customIconsFolder();
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_EQ(folder, w.getCurrentUserFilesPath() + "/Icons");

    QImage image(100, 50, QImage::Format_ARGB32);
    image.fill(Qt::red);
    const QString source = path("drop.png");
    ASSERT_TRUE(image.save(source));
    QList<int> announced;
    QObject::connect(&w.iconStore(), &kv::KVIconStore::externalIconCreated, [&](int n) { announced << n; });
    EXPECT_EQ(w.addCustomIconsFromImages({source}), QList<int>{1000});
    EXPECT_EQ(announced, QList<int>{1000});
    EXPECT_TRUE(QFile::exists(folder + "/1000.png"));

    const kv::KVIcon icon = w.getImageFromIconIndex(1000);
    EXPECT_EQ(icon.name, "Icon1000");
    EXPECT_EQ(icon.size, QSize(48, 48));
    ASSERT_EQ(w.getExternalIcons().size(), 1);
    EXPECT_EQ(w.getExternalIcons().first().name, "Icon1000");
    EXPECT_EQ(w.getSmallImageFromIconIndex(24).name, "Icon124");
}

// Icons 256 and up come from the icon database the open record file names, on open, user switch and
// reload; a file without one shows none of them.
TEST_F(ServiceIcons, RecordFilesIconDatabaseReachesTheStore) {
    kv::KevrolinDataBaseWrapper* w = &start(false);
    w->init();
    const QString recordFile = w->databasePath();
    const QString first = w->getDefaultUser();
    mWrapper.reset();
    {
        QFile f(recordFile);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.seek(14)); // the icon database name in the file's head
        f.write(QByteArray("IconDB").append('\0'));
    }
    kvtest::writePalmIconDatabase(QFileInfo(recordFile).absolutePath().toStdString(), "IconDB", {0, 2});

    w = &start(false);
    w->init();
    EXPECT_EQ(w->getImageFromIconIndex(256).image.size(), QSize(8, 4));
    EXPECT_EQ(w->getExternalIcons().size(), 2);

    addUser("Other");
    ASSERT_EQ(w->setCurrentUser("Other"), 0);
    EXPECT_TRUE(w->getImageFromIconIndex(258).isNull());
    EXPECT_TRUE(w->getExternalIcons().isEmpty());

    ASSERT_EQ(w->setCurrentUser(first), 0);
    EXPECT_FALSE(w->getSmallImageFromIconIndex(258).isNull());
    w->reloadDataFromDB(recordFile);
    EXPECT_FALSE(w->getImageFromIconIndex(258).isNull());
    EXPECT_TRUE(w->getImageFromIconIndex(257).isNull());
}
