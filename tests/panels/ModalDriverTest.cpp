// The shared driver of modal windows: a window that does not come up fails the
// test by name instead of hanging it, and a window opened from inside a step is
// answered by the next step.
#include "PanelsTestApp.h"
#include "support/ModalDriver.h"

#include <QDialog>
#include <QPushButton>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

using kv::test::ModalDriver;

TEST(ModalDriver, AWindowThatDoesNotComeUpFailsByNameAndTheOneUpIsClosed) {
    kv::test::panelsApp();
    QDialog other;
    other.setObjectName("mSomethingElse");
    int result = -1;
    EXPECT_NONFATAL_FAILURE(
        {
            ModalDriver driver(200);
            driver.on("mExpectedPanel", [](QWidget*) {});
            result = other.exec(); // would never end without the deadline
            EXPECT_TRUE(driver.failed());
        },
        "the modal window \"mExpectedPanel\" did not come up within 200 ms; the active modal window is QDialog "
        "\"mSomethingElse\"");
    EXPECT_EQ(result, QDialog::Rejected);
}

TEST(ModalDriver, AWindowOpenedInsideAStepIsAnsweredByTheNextStep) {
    kv::test::panelsApp();
    QDialog outer;
    outer.setObjectName("mOuter");
    auto* open = new QPushButton("Open", &outer);
    QDialog inner(&outer);
    inner.setObjectName("mInner");
    QObject::connect(open, &QPushButton::clicked, &outer, [&] {
        if (inner.exec() == QDialog::Accepted)
            outer.accept();
    });
    ModalDriver driver;
    driver.on("mOuter", [open](QWidget*) { open->click(); }); // runs the inner window's loop
    driver.on("mInner", [](QWidget* w) { static_cast<QDialog*>(w)->accept(); });
    EXPECT_EQ(outer.exec(), QDialog::Accepted);
    EXPECT_TRUE(driver.finished());
    EXPECT_FALSE(driver.failed());
}

TEST(ModalDriver, ADriverThatEndsWithStepsLeftFailsNamingTheFirstThatNeverRan) {
    kv::test::panelsApp();
    QDialog first;
    first.setObjectName("mFirst");
    EXPECT_NONFATAL_FAILURE(
        {
            ModalDriver driver;
            driver.on("mFirst", [](QWidget* w) { static_cast<QDialog*>(w)->accept(); });
            driver.on("mNeverShown", [](QWidget*) { ADD_FAILURE() << "this step must not run"; });
            driver.on("mNorThis", [](QWidget*) {});
            EXPECT_EQ(first.exec(), QDialog::Accepted);
        },
        "the modal window \"mNeverShown\" never came up; 2 step(s) of this modal driver never ran");
}

TEST(ModalDriver, AWatchNamesAndClosesAModalWindowThatComesUp) {
    kv::test::panelsApp();
    QDialog unexpected;
    unexpected.setObjectName("mUnexpected");
    kv::test::ModalWatch watch;
    EXPECT_EQ(unexpected.exec(), QDialog::Rejected); // would never end unanswered
    EXPECT_EQ(watch.seen(), QStringList{"QDialog \"mUnexpected\""});
}
