#include "ServiceTestSupport.h"

#include <QImage>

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
