// The checks of the documentation's pictures: a part that is hidden, lies
// outside the picture or is drawn in one flat colour is reported as such.
#include "support/Pictures.h"
#include "PanelsTestApp.h"

#include <QLabel>

#include <gtest/gtest.h>

TEST(Pictures, APartHiddenOutsideOrBlankIsReported) {
    kv::test::panelsApp();
    QWidget window;
    window.resize(300, 200);
    auto* text = new QLabel("Northwind Bank", &window);
    text->setGeometry(10, 10, 200, 30);
    auto* blank = new QWidget(&window);
    blank->setGeometry(10, 60, 200, 30);
    auto* hidden = new QLabel("hidden", &window);
    hidden->setGeometry(10, 100, 200, 30);
    hidden->hide();
    auto* clipped = new QLabel("clipped by the window's edge", &window);
    clipped->setGeometry(150, 150, 300, 30);
    window.show();
    kvtest::readyForPicture(&window);
    const QImage picture = window.grab().toImage();

    // What the window's edge clips away is not asked for; a part that a cut picture leaves out is.
    EXPECT_TRUE(kvtest::showsPart(picture, &window, text));
    EXPECT_TRUE(kvtest::showsPart(picture, &window, clipped));
    const QImage cut = picture.copy(0, 0, 200, 200);
    const struct {
        const QImage& picture;
        const QWidget* part;
        const char* says;
    } faults[] = {{picture, blank, "drawn in one flat colour"},
                  {picture, hidden, "is hidden"},
                  {cut, text, "lies outside the picture"}};
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.says);
        const ::testing::AssertionResult shown = kvtest::showsPart(fault.picture, &window, fault.part);
        EXPECT_FALSE(shown);
        EXPECT_NE(std::string(shown.message()).find(fault.says), std::string::npos) << shown.message();
    }
    QImage flat(40, 40, QImage::Format_RGB32);
    flat.fill(Qt::white);
    EXPECT_FALSE(kvtest::drawnIn(flat, flat.rect()));
}
