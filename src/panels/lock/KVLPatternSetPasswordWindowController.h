#pragma once
// The window that records a new unlock pattern (old password, draw, confirm),
// with a help animation. Ends with -1000 on Cancel and -1001 once a pattern
// was stored or handed on.
#include "panels/lock/KVLPatternViewController.h"
#include "panels/lock/PatternSetFlow.h"

#include <QDialog>

#include <memory>

class QTimer;

namespace Ui {
class PatternSetPasswordWindowController;
}

namespace kv {

class KVLPatternSetPasswordWindowController : public QDialog, public PatternViewDelegate {
    Q_OBJECT
public:
    static constexpr int kStopped = -1000;
    static constexpr int kAborted = -1001;

    // `userPasswordIsPattern`: the current user last set a pattern (no typed old password then).
    KVLPatternSetPasswordWindowController(PatternSetServices& services, bool userPasswordIsPattern,
                                          QWidget* parent = nullptr);
    ~KVLPatternSetPasswordWindowController() override;

    void setMIsStartUp(bool isStartUp) { mFlow.setStartUp(isStartUp); }
    // Sets the window up for an opening (status, step, old-password field).
    void prepare(bool userPasswordIsPattern);

    // PatternViewDelegate
    void verifyPatternLockPassword(const QString&, KVLPatternViewController*) override {}
    bool answersStatusUpdates() const override { return true; }
    void updatePatternDrawStatusLabelTo(const QString& text) override;
    void setMCurrentPatternString(const QString& pattern) override { mFlow.patternDrawn(pattern); }

    void didPressContinue();
    void didPressRetry();
    void didPressHelp();
    void didPressCanel();

    PatternSetFlow& flow() { return mFlow; }
    KVLPatternViewController& patternViewController() { return *mPatternViewController; }
    int helpFrame() const;
    bool helpShown() const;
    void helpTick();

protected:
    void done(int result) override;

private:
    void showFlowState();
    void stopHelpAnimation();

    std::unique_ptr<Ui::PatternSetPasswordWindowController> mUi;
    PatternSetFlow mFlow;
    std::unique_ptr<KVLPatternViewController> mPatternViewController;
    QTimer* mHelpAnimationTimer;
    int mHelpTag = 1;
};

} // namespace kv
