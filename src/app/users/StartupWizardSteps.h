#pragma once
// The first-run wizard's step rules: welcome, phone sync, finish. Next on the
// sync step waits for a finished phone sync; Back is there on the sync step
// only; on the last step Cancel becomes Finish and the step buttons go.
#include <QString>

namespace kv {

class StartupWizardSteps {
public:
    static constexpr int kStepCount = 3;

    void goNext();
    void goBack();
    // A phone sync finished and brought in the user of that name.
    void syncFinished(const QString& userName);

    int step() const { return mStep; } // 0 welcome, 1 sync, 2 finish
    bool nextEnabled() const { return mNextEnabled; }
    bool nextVisible() const { return mNextVisible; }
    bool backEnabled() const { return mBackEnabled; }
    bool backVisible() const { return mBackVisible; }
    // The Cancel button says Finish on the last step.
    bool cancelIsFinish() const { return mStep == kStepCount - 1; }
    bool syncComplete() const { return mSyncComplete; }
    const QString& syncUserName() const { return mSyncUserName; }

private:
    int mStep = 0;
    bool mNextEnabled = true;
    bool mNextVisible = true;
    bool mBackEnabled = false;
    bool mBackVisible = true;
    bool mSyncComplete = false;
    QString mSyncUserName;
};

} // namespace kv
