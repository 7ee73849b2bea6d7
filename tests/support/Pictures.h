#pragma once
// For the tests that write pictures for the documentation.
#include <QCoreApplication>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace kvtest {

// The window is on screen and its pending layouts and paints have run.
inline void readyForPicture(QWidget* w) {
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w->window(), 30000)) << "not on screen: " << qPrintable(w->objectName());
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

} // namespace kvtest
