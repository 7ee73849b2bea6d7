#include "service/DateText.h"

#include <gtest/gtest.h>

TEST(DateText, WritesAndReadsTheStandardForm) {
    const QDateTime moment(QDate(2012, 5, 9), QTime(15, 7, 45), Qt::OffsetFromUTC, -(5 * 3600 + 30 * 60));
    const QString text = kv::standardDateText(moment);
    EXPECT_EQ(text, "2012-05-09 15:07:45 -0530");
    const auto back = kv::parseStandardDateText(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->toMSecsSinceEpoch(), moment.toMSecsSinceEpoch());

    for (const char* bad :
         {"", "2012-05-09 15:07:45", "2012-13-09 15:07:45 +0000", "2012-05-09 15:07:45 +0000x",
          "12-05-09 15:07:45 +0000", "2012-05-09T15:07:45 +0000", "2012-02-30 00:00:00 +0000"})
        EXPECT_FALSE(kv::parseStandardDateText(QString::fromUtf8(bad))) << bad;
    EXPECT_TRUE(kv::parseStandardDateText(u" 2012-05-09 15:07:45 +0000\n"));
}
