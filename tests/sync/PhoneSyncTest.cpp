// Phone syncs end to end: the test peer plays the iPhone or Android
// application against the real server, controller, merge and record file.
#include "PhoneSyncTestSupport.h"
#include "SyncTestSupport.h"

using namespace kv;
using namespace kvsynctest;

namespace {

class PhoneSync : public PhoneSyncFixture, public ::testing::WithParamInterface<SyncDeviceKind> {};

TEST_P(PhoneSync, DesktopOverridesHandheld) {
    ASSERT_EQ(desktop().addNewItem(item("Mail", "2024-01-01 10:00:00 +0000")), 0);
    ASSERT_EQ(desktop().addNewItem(item("Bank", "2024-01-01 10:00:00 +0000")), 0);
    const QByteArray before = userDataHash(recordFile());
    setMode(0);
    const SyncPeerResult r = sync(script(GetParam(), phoneDatabase(user())));
    ASSERT_TRUE(r.completed) << r.error.toStdString();
    auto returned = openReturned(r);
    ASSERT_TRUE(returned);
    QStringList titles;
    for (const auto& [uid, record] : returned->records())
        titles << returned->dictionaryFromRecord(*record).value(keys::kField1).toString();
    titles.sort();
    EXPECT_EQ(titles, (QStringList{"Bank", "Mail"}));
    EXPECT_EQ(userDataHash(recordFile()), before);
    EXPECT_TRUE(log.snapshot().contains("Sync: Sync Completed"));
    EXPECT_TRUE(KevrolinDataBaseWrapper::passwordForSync().isEmpty());
    EXPECT_TRUE(QDir(settings.workingFolderRoot).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_EQ(ui.snapshot().first(), "display");
    EXPECT_TRUE(ui.snapshot().contains("dismiss"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, PhoneSync, ::testing::Values(SyncDeviceKind::IPhone, SyncDeviceKind::Android),
                         [](const auto& info) { return std::string(syncDeviceKindName(info.param)); });

} // namespace
