// Edit > Select All on the real window: every record of the list is selected,
// and that is what the record commands then act on.
#include "app/views/MVTableView.h"
#include "app/views/RecordListLogic.h"

#include <QItemSelectionModel>

#include "app/RealApp.h"
#include "support/MenuCommand.h"

using namespace kv;
using namespace kvtest;

namespace {

TEST_F(RealAppTest, SelectAllSelectsEveryRecordOfTheList) {
    RealUser user;
    Launch launch(user);
    ASSERT_TRUE(launchUnlocked(launch, kPassword));
    auto* list = launch.find<MVTableView>("mListViewTypesTable");
    ASSERT_TRUE(list);
    list->clearSelection();
    ASSERT_EQ(launch.rows(), 6);
    ASSERT_TRUE(kv::test::triggerMenuItem(launch.controller->mainWindow(), "kSelectAllMenuItem"));
    EXPECT_EQ(list->selectionModel()->selectedRows().size(), 6);
    EXPECT_EQ(launch.controller->listLogic().selectedRecords().size(), 6);
    launch.quit();
}

} // namespace
