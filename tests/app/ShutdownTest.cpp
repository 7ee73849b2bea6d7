// Quitting over real files: a second Kevrolin on the same records (another
// service holds the writer's lock) quits through the main window's close and
// the main loop without a word when nothing changed, and a backup asked for
// there names the read-only file as the cause.
#include "RealApp.h"
#include "app/AppMain.h"
#include "platform/Localization.h"
#include "service/SaveErrorText.h"

#include <QCryptographicHash>
#include <QTimer>

using namespace kvtest;

namespace {

QByteArray digestOf(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

struct Shutdown : RealAppTest {};

} // namespace

TEST_F(Shutdown, ReadOnlySessionQuitsWithoutAlertsWhenNothingChanged) {
    RealUser user;
    // The first Kevrolin: it holds the record file for writing.
    OwnService holding(user);
    KevrolinDataBaseWrapper& holder = holding.service;
    ASSERT_FALSE(holder.isReadOnly());
    const QByteArray before = digestOf(user.recordFile);

    Launch launch(user);
    ASSERT_EQ(launch.service.recordFileAccess(), KevrolinDataBaseWrapper::RecordFileAccess::HeldByAnotherWriter);
    ASSERT_TRUE(launchUnlocked(launch, kPassword));
    MVController& c = *launch.controller;
    ASSERT_TRUE(c.mainWindow()->isVisible());

    // The ordinary quit: the main window closes, the main loop ends, the quit work runs.
    QuitDeadline deadline(60000);
    QMetaObject::invokeMethod(qApp, [&c] { c.mainWindow()->close(); }, Qt::QueuedConnection);
    EXPECT_EQ(runUntilQuit(c), 0);
    deadline.stop();
    EXPECT_FALSE(deadline.timedOut) << "the application did not quit";
    EXPECT_TRUE(alerts->messages.isEmpty()) << alerts->messages.join(" | ").toStdString();
    EXPECT_EQ(digestOf(user.recordFile), before);

    // A backup asked for here is refused for what it is: the file is read-only.
    const int code = launch.service.doBackup();
    EXPECT_EQ(code, KevrolinDataBaseWrapper::kRecordFileReadOnly);
    const QString message = saveFailureMessage(localized("The backup"), code, launch.service);
    EXPECT_TRUE(message.contains("read-only")) << message.toStdString();
    EXPECT_TRUE(message.contains("Another Kevrolin")) << message.toStdString();
    EXPECT_FALSE(message.contains("does not fit")) << message.toStdString();
}

// A change that could not be saved in the read-only session is still told at
// quit: "nothing changed" is what silences it, not the read-only file.
TEST_F(Shutdown, ReadOnlySessionWithAnUnsavedChangeStillSaysSoAtQuit) {
    RealUser user;
    OwnService holder(user); // another Kevrolin, holding the record file for writing
    Launch launch(user);
    ASSERT_TRUE(launch.service.isReadOnly());
    ASSERT_TRUE(launchUnlocked(launch, kPassword));
    QVariantMap item{{QString(keys::kTypeUID), kWebLogins},
                     {QString(keys::kCategoryUID), QStringLiteral("0000000000000001")},
                     {QString(keys::kField1), QStringLiteral("kilo")}};
    // Made in memory without a save (as a sync's record-file-only step does).
    launch.service.createNewRecord(item);
    launch.quit();
    ASSERT_EQ(alerts->messages.size(), 1) << alerts->messages.join(" | ").toStdString();
    EXPECT_TRUE(alerts->messages.first().startsWith("The record file could not be saved: Another Kevrolin"))
        << alerts->messages.first().toStdString();
}
