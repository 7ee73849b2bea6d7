/*
 * Keeps the wizard's step number and button flags in agreement: each move works out the flags for
 * the step it lands on, and a press on a hidden or disabled button is ignored.
 */
#include "app/users/StartupWizardSteps.h"

namespace kv {

void StartupWizardSteps::goNext() {
    if (!mNextEnabled || !mNextVisible || cancelIsFinish())
        return;
    mStep = (mStep + 1) % kStepCount;
    if (cancelIsFinish()) {
        mNextVisible = false;
        mNextEnabled = false;
        mBackVisible = false;
    } else {
        mNextEnabled = mSyncComplete;
        mNextVisible = true;
    }
    mBackEnabled = true;
}

void StartupWizardSteps::goBack() {
    if (!mBackEnabled || !mBackVisible || mStep == 0)
        return;
    mStep = mStep - 1;
    mBackEnabled = mStep != 0;
    mNextEnabled = true;
}

void StartupWizardSteps::syncFinished(const QString& userName) {
    mSyncUserName = userName;
    mSyncComplete = true;
    // On step 0 the flag is enough, since goNext() reads it on reaching step 1.
    if (mStep == 1)
        mNextEnabled = true;
}

} // namespace kv
