#include "ServiceTestSupport.h"

#include "service/SplitViewLayout.h"

using kvtest::ServiceFixture;
namespace L = kv::SplitViewLayout;

using SplitViewLayout = ServiceFixture;

TEST_F(SplitViewLayout, StoresAndRestoresPaneFrames) {
    start(false);
    EXPECT_FALSE(L::restoreLayoutPreferenceFromName(*mDefaults, "Main SplitView Autosave Key", {}, true));

    L::saveLayoutPreferenceWithName(
        *mDefaults, "Main SplitView Autosave Key",
        {QRectF(0, 0, 200, 500), QRectF(201, 0, 300, 500), QRectF(502, 0, 80, 500)}, {false, true, false});
    ASSERT_TRUE(mDefaults->synchronize());
    EXPECT_EQ(mDefaults->valueForKey("Main SplitView Autosave Key").toList().value(0).toString(),
              "{{0, 0}, {200, 500}}");

    start(false);
    // Two panes now: the third entry is ignored; the collapsed one keeps its height.
    const auto frames = L::restoreLayoutPreferenceFromName(
        *mDefaults, "Main SplitView Autosave Key", {QRectF(0, 0, 10, 10), QRectF(11, 0, 40, 480)}, true);
    ASSERT_TRUE(frames);
    EXPECT_EQ(*frames, (QList<QRectF>{QRectF(0, 0, 200, 500), QRectF(11, 0, 0, 480)}));
    // Top to bottom collapses the height; panes beyond the entries keep their frames.
    mDefaults->setObject(QVariantList{"{{0, 0}, {0, 0}}"}, "Sub");
    EXPECT_EQ(*L::restoreLayoutPreferenceFromName(*mDefaults, "Sub",
                                                  {QRectF(0, 0, 300, 90), QRectF(0, 91, 300, 9)}, false),
              (QList<QRectF>{QRectF(0, 0, 300, 0), QRectF(0, 91, 300, 9)}));
}

TEST(SplitViewLayoutText, RectangleTexts) {
    EXPECT_EQ(L::rectFromString("{{1.5, -2}, {30, 40}}"), QRectF(1.5, -2, 30, 40));
    EXPECT_EQ(L::rectToString(QRectF(1.5, -2, 30, 40)), "{{1.5, -2}, {30, 40}}");
    for (const char* bad : {"", "{{1, 2}, {3}}", "{{a, 2}, {3, 4}}", "{{1e999, 0}, {1, 1}}"})
        EXPECT_TRUE(L::rectFromString(bad).isNull()) << bad;
}
