#pragma once
// The decisions of the reset wizard: its three pages (choose, confirm,
// result), which buttons are on, the texts, and when the reset is carried out.
// The window only shows what this says and runs the service calls it asks for.
#include <QString>
#include <QStringList>

namespace kv {

class ResetWizardLogic {
public:
    enum class Mode { Archive, Erase };
    enum class Scope { CurrentUser, AllUsers };
    // What a press of Next asks of the window.
    enum class Action { None, ConfirmErase, Reset };

    // `integrationInstalled`: the browser integration is still installed; it
    // is to be removed before the data goes.
    explicit ResetWizardLogic(bool integrationInstalled);

    void setMode(Mode mode) { mMode = mode; }
    void setScope(Scope scope) { mScope = scope; }
    Mode mode() const { return mMode; }
    Scope scope() const { return mScope; }
    // The service's mode number: 2 archive, 1 erase.
    int serviceMode() const { return mMode == Mode::Archive ? 2 : 1; }

    QString warningText() const;
    QString confirmationText() const;

    Action next();
    // The end of the erase confirmation: Continue goes on to the warning page.
    void confirmationEnded(bool continued);
    // The reset was carried out for `userShown` ("all users" or the user's
    // name); a failure is said as one, with what was left and why, and whether
    // the user was forgotten all the same (an erase that removed only part of his data).
    void resetFinished(const QString& userShown, bool succeeded, const QStringList& left = {},
                       bool forgotten = false);
    void back();
    // The browser integration was removed: Next comes back.
    void integrationRemoved();
    // Cancel or Finish: true when the reset was carried out (the caller quits).
    bool finish() const { return mResetDone; }

    int page() const { return mPage; } // 0 choose, 1 confirm, 2 result
    bool nextEnabled() const { return mNextEnabled; }
    bool nextVisible() const { return mNextVisible; }
    bool backEnabled() const { return mBackEnabled; }
    bool uninstallEnabled() const { return mUninstallEnabled; }
    bool resetDone() const { return mResetDone; }
    bool resetSucceeded() const { return mResetSucceeded; }
    // The Cancel button's title: "Cancel", or "Finish" once the reset was carried out.
    QString cancelTitle() const;
    const QString& resultText() const { return mResultText; }

private:
    Mode mMode = Mode::Archive;
    Scope mScope = Scope::CurrentUser;
    int mPage = 0;
    bool mNextEnabled = true;
    bool mNextVisible = true;
    bool mBackEnabled = false;
    bool mUninstallEnabled;
    bool mResetDone = false;
    bool mResetSucceeded = false;
    QString mResultText;
};

} // namespace kv
