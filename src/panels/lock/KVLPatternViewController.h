#pragma once
// Holds a pattern grid and hands a finished pattern to its delegate: the set
// window records it and updates its status line; any other delegate (the lock
// panels) checks it as a password.
#include <QObject>
#include <QString>

class QDialog;
class QTabWidget;

namespace kv {

class KVLPatternView;
class KVLPatternViewController;

class PatternViewDelegate {
public:
    virtual ~PatternViewDelegate() = default;
    // Lock panels: a pattern was drawn.
    virtual void verifyPatternLockPassword(const QString& pattern, KVLPatternViewController* sender) = 0;
    // The set window answers true and records patterns instead.
    virtual bool answersStatusUpdates() const { return false; }
    virtual void updatePatternDrawStatusLabelTo(const QString&) {}
    virtual void setMCurrentPatternString(const QString&) {}
};

class KVLPatternViewController;

// The lock panels' two ways in: the keyboard in tab 0 and the pattern view in
// tab 1, switched by a button (the tab bar stays hidden).
void addPatternTab(QTabWidget& tabs, KVLPatternViewController& pattern, const QString& title);
// Shows tab 1 (pattern) or 0 and gives the panel the height of that tab.
void showLockPanelTab(QDialog& panel, QTabWidget& tabs, bool pattern, int keyboardHeight, int patternHeight);

class KVLPatternViewController : public QObject {
    Q_OBJECT
public:
    // `plainDots`: the lock panels' look.
    explicit KVLPatternViewController(PatternViewDelegate* delegate, bool plainDots,
                                      QObject* parent = nullptr);
    ~KVLPatternViewController() override;

    KVLPatternView* view() const { return mView; }
    PatternViewDelegate* delegate() const { return mDelegate; }
    void setDelegate(PatternViewDelegate* delegate) { mDelegate = delegate; }

    void touchEndedWithString(const QString& pattern);
    void makeViewGreen();
    void makeViewRed();
    void disablePatternView();
    void enablePatternView();
    void clearPattern();

private:
    KVLPatternView* mView; // owned until placed in a window, then by it
    PatternViewDelegate* mDelegate;
};

} // namespace kv
