#include "panels/KVLPatternViewController.h"

#include "panels/KVLPatternView.h"
#include "platform/Localization.h"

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

} // namespace kv
