// File > Install and Remove Browser Integration on the real window: the
// browsers' host manifests in the user's folders are written, then removed.
#include "app/browser/BrowserController.h"
#include "app/browser/BrowserIntegration.h"

#include <QFile>
#include <QFileInfo>

#include "app/RealApp.h"
#include "support/MenuCommand.h"

using namespace kv;
using namespace kvtest;

namespace {

TEST_F(RealAppTest, RemoveBrowserIntegrationTakesAwayEveryManifestItInstalled) {
    RealUser user;
    Launch launch(user);
    // This installation's host, as the integration finds it, and the browsers' folders in the home folder.
    const QString host = user.root.filePath("libexec/kevrolin-browser-host");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(host).absolutePath()));
    {
        QFile f(host);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    launch.controller->browser().setBrowserIntegration(
        std::make_unique<BrowserIntegration>(user.root.filePath(".config"), host));
    ASSERT_TRUE(launchUnlocked(launch, kPassword));
    QWidget* window = launch.controller->mainWindow();
    const QStringList manifests = launch.controller->browser().browserIntegration().manifestPaths();
    ASSERT_FALSE(manifests.isEmpty());
    // Nothing is installed: there is nothing to remove.
    EXPECT_FALSE(kv::test::menuItemOffered(kv::test::menuItem(window, "kRemoveBrowserMenuItem")));

    ASSERT_TRUE(kv::test::triggerMenuItem(window, "kInstallBrowserMenuItem"));
    for (const QString& path : manifests)
        EXPECT_TRUE(QFileInfo(path).isFile()) << path.toStdString();

    alerts->messages.clear();
    ASSERT_TRUE(kv::test::triggerMenuItem(window, "kRemoveBrowserMenuItem"));
    for (const QString& path : manifests)
        EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
    EXPECT_EQ(alerts->messages,
              QStringList{"The browser integration is removed. Browsers no longer reach Kevrolin."});
    EXPECT_FALSE(kv::test::menuItemOffered(kv::test::menuItem(window, "kRemoveBrowserMenuItem")));
    launch.quit();
}

} // namespace
