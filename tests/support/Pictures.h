#pragma once
// For the tests that draw the documentation's pictures. They run on every test
// run and check what they draw: a window that paints nothing, or a part of it
// that is hidden or lies outside the picture, fails the test. With
// KV_SCREENSHOT_DIR naming a folder the pictures are also written there (run
// under Xvfb with QT_QPA_PLATFORM=xcb for the documentation's look).
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QRegion>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <initializer_list>

namespace kvtest {

// The window is on screen and its pending layouts and paints have run.
inline void readyForPicture(QWidget* w) {
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w->window(), 30000)) << "not on screen: " << qPrintable(w->objectName());
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// True when the area holds more than one colour: something is drawn there.
inline bool drawnIn(const QImage& picture, const QRect& area) {
    const QRect inside = area & picture.rect();
    if (inside.isEmpty())
        return false;
    const QRgb first = picture.pixel(inside.topLeft());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (picture.pixel(x, y) != first)
                return true;
    return false;
}

// `part` is shown, what of it is not scrolled or clipped away lies inside the
// picture of `window` (taken at `origin` within the picture), and it is drawn there.
inline ::testing::AssertionResult showsPart(const QImage& picture, const QWidget* window, const QWidget* part,
                                            QPoint origin = {}) {
    if (!part)
        return ::testing::AssertionFailure() << "no such part";
    const QRect seen = part->visibleRegion().boundingRect();
    if (!part->isVisible() || seen.isEmpty())
        return ::testing::AssertionFailure() << qPrintable(part->objectName()) << " is hidden";
    const qreal ratio = picture.devicePixelRatio();
    const QRect logical(origin + part->mapTo(window, seen.topLeft()), seen.size());
    const QRect area((QPointF(logical.topLeft()) * ratio).toPoint(),
                     (QSizeF(logical.size()) * ratio).toSize());
    if (!picture.rect().contains(area))
        return ::testing::AssertionFailure() << qPrintable(part->objectName()) << " lies outside the picture";
    if (!drawnIn(picture, area))
        return ::testing::AssertionFailure()
               << qPrintable(part->objectName()) << " is drawn in one flat colour";
    return ::testing::AssertionSuccess();
}

// Checks a finished picture and writes it when the run asks for pictures.
inline void keepPicture(const QImage& picture, const QString& name) {
    ASSERT_FALSE(picture.isNull()) << qPrintable(name);
    EXPECT_TRUE(drawnIn(picture, picture.rect())) << qPrintable(name) << " is blank";
    const QString folder = qEnvironmentVariable("KV_SCREENSHOT_DIR");
    if (!folder.isEmpty())
        EXPECT_TRUE(picture.save(QDir(folder).filePath(name))) << qPrintable(name);
}

// The picture of a shown window, checked to show each of `parts`, and kept as `name`.
inline QImage takePicture(QWidget* window, const QString& name,
                          std::initializer_list<const QWidget*> parts = {}) {
    readyForPicture(window);
    const QImage picture = window->grab().toImage();
    for (const QWidget* part : parts)
        EXPECT_TRUE(showsPart(picture, window, part)) << qPrintable(name);
    keepPicture(picture, name);
    return picture;
}

} // namespace kvtest
