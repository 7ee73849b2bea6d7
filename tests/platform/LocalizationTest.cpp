#include "platform/Localization.h"

#include <gtest/gtest.h>

TEST(Localization, UntranslatedKeyIsItsOwnText) {
    EXPECT_EQ(kv::localized("Unfiled"), QStringLiteral("Unfiled"));
    EXPECT_EQ(kv::localized(QStringLiteral("Web Logins")), QStringLiteral("Web Logins"));
}
