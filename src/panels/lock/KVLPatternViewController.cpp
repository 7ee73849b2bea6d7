#include "panels/lock/KVLPatternViewController.h"

#include "panels/lock/KVLPatternView.h"
#include "platform/Localization.h"

#include <QDialog>
#include <QLayout>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace kv {

KVLPatternViewController::KVLPatternViewController(PatternViewDelegate* delegate, bool plainDots,
                                                   QObject* parent)
    : QObject(parent), mView(new KVLPatternView), mDelegate(delegate) {
    if (plainDots)
        mView->applyDotsForCentreImageView();
    connect(mView, &KVLPatternView::touchEndedWithString, this,
            &KVLPatternViewController::touchEndedWithString);
}

KVLPatternViewController::~KVLPatternViewController() {
    // The view is deleted with the window it was placed in; a view never placed is ours.
    if (mView && !mView->parent())
        delete mView;
}

void KVLPatternViewController::touchEndedWithString(const QString& pattern) {
    if (!mDelegate)
        return;
    if (mDelegate->answersStatusUpdates()) {
        mDelegate->setMCurrentPatternString(pattern);
        mDelegate->updatePatternDrawStatusLabelTo(localized("Pattern recorded!"));
    } else {
        mDelegate->verifyPatternLockPassword(pattern, this);
    }
}

void KVLPatternViewController::makeViewGreen() {
    mView->makeTheGreen();
}
void KVLPatternViewController::makeViewRed() {
    mView->makeTheViewRed();
}
void KVLPatternViewController::disablePatternView() {
    mView->setMDisable(true);
}
void KVLPatternViewController::enablePatternView() {
    mView->setMDisable(false);
}
void KVLPatternViewController::clearPattern() {
    mView->clearPattern();
}

void addPatternTab(QTabWidget& tabs, KVLPatternViewController& pattern, const QString& title) {
    auto* patternTab = new QWidget;
    auto* layout = new QVBoxLayout(patternTab);
    layout->addWidget(pattern.view());
    tabs.addTab(patternTab, title);
    tabs.tabBar()->hide(); // the switch button changes tabs
}

void showLockPanelTab(QDialog& panel, QTabWidget& tabs, bool pattern, int keyboardHeight, int patternHeight) {
    // Only the shown tab counts for the panel's size, so the keyboard tab can be short.
    const int shown = pattern ? 1 : 0;
    for (int i = 0; i < tabs.count(); ++i)
        tabs.widget(i)->setSizePolicy(i == shown ? QSizePolicy::Preferred : QSizePolicy::Ignored,
                                      i == shown ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    // The layout takes the shown tab's size at once, so the panel can shrink.
    tabs.updateGeometry();
    if (panel.layout())
        panel.layout()->activate();
    panel.resize(panel.width(), pattern ? patternHeight : keyboardHeight);
    tabs.setCurrentIndex(shown);
}

} // namespace kv
