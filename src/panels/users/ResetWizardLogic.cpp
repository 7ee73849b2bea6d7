/*
 * Keeps the state of the reset wizard without touching a widget or the data. Next goes through
 * next(), which either moves the page or returns an action for the window to run; the window
 * reports back through confirmationEnded() or resetFinished(), and those move the page on. The
 * pages run 0, 1, 2, and page 2 is final, because mResetDone then stops next() and back().
 */
#include "panels/users/ResetWizardLogic.h"

#include "platform/Localization.h"

namespace kv {

ResetWizardLogic::ResetWizardLogic(bool integrationInstalled) : mUninstallEnabled(integrationInstalled) {}

// Built anew from mode and scope at each call, so the window has to fetch it again after either
// changes.
QString ResetWizardLogic::warningText() const {
    const bool current = mScope == Scope::CurrentUser;
    if (mMode == Mode::Archive)
        return localized(current ? "Warning! The current user will be removed and its data will be archived. Continue?"
                                 : "Warning! All users will be removed and their data will be archived. Continue?");
    return localized(current ? "Warning! The current user will be removed and its data will be erased. Continue?"
                             : "Warning! All users will be removed and their data will be erased. Continue?");
}

QString ResetWizardLogic::confirmationText() const {
    return localized(mScope == Scope::CurrentUser
                         ? "This will erase the data for this user. If you need to recover the data, it will have "
                           "to be from another source, such as the handheld or a backup file. Are you sure you "
                           "wish to continue?"
                         : "This will erase the data for these users. If you need to recover the data, it will "
                           "have to be from another source, such as the handheld or a backup file. Are you sure "
                           "you wish to continue?");
}

// Decides what a press of Next means. With the integration installed, the first press still leads
// to page 1, but Next is off there, so Reset cannot be returned until integrationRemoved() has
// been called.
ResetWizardLogic::Action ResetWizardLogic::next() {
    if (mResetDone || !mNextEnabled)
        return Action::None;
    // While the browser integration is installed, Next waits for its removal.
    mNextEnabled = !mUninstallEnabled;
    if (mPage == 0) {
        // The page stays 0 while the question is open; confirmationEnded() moves it.
        if (mMode == Mode::Erase)
            return Action::ConfirmErase;
        mBackEnabled = true;
        mPage = 1;
        return Action::None;
    }
    // The page stays 1 here too, until resetFinished() sets it to 2.
    if (mPage == 1)
        return Action::Reset;
    return Action::None;
}

void ResetWizardLogic::confirmationEnded(bool continued) {
    // next() may have turned Next off before the question was asked. It is turned on again so that
    // the user, still on page 0, can change the choice and go on.
    if (!continued) {
        mNextEnabled = true;
        return;
    }
    // Next keeps the value next() gave it: off on page 1 while the integration is installed,
    // otherwise on.
    mBackEnabled = true;
    mPage = 1;
}

// Records the outcome and closes the wizard to further steps. mResetDone is set after a failure as
// well, so finish() returns true and the caller quits in either case; mResetSucceeded tells the
// two apart.
void ResetWizardLogic::resetFinished(const QString& userShown, bool succeeded, const QStringList& left,
                                     bool forgotten) {
    mResetDone = true;
    mResetSucceeded = succeeded;
    const bool archive = mMode == Mode::Archive;
    if (succeeded)
        mResultText = localized(archive ? "You successfully archived the data for %1."
                                        : "You successfully erased the data for %1.")
                          .arg(userShown);
    else if (forgotten) {
        // Worded for erasing in either mode, since `forgotten` stands for a partly done erase.
        mResultText = localized("The data for %1 could not be erased completely. Kevrolin will quit now.")
                          .arg(userShown);
        mResultText += QLatin1String("\n\n") +
                       localized(mScope == Scope::AllUsers ? "The users are no longer listed."
                                                           : "The user is no longer listed.");
    } else {
        mResultText = localized(archive ? "The data for %1 could not be archived completely. Kevrolin will quit "
                                          "now; what is left is kept where it was."
                                        : "The data for %1 could not be erased. Kevrolin will quit "
                                          "now; it is kept where it was.")
                          .arg(userShown);
        mResultText +=
            QLatin1String("\n\n") +
            localized(mScope == Scope::AllUsers ? "The users stay listed." : "The user stays listed.");
    }
    // Continues the last sentence on its line, then puts each entry on a line of its own: "The
    // user stays listed. What was left:" followed by the entries. After a success `left` is
    // ignored.
    if (!succeeded && !left.isEmpty())
        mResultText += QLatin1Char(' ') + localized("What was left:") + QLatin1Char('\n') + left.join(QLatin1Char('\n'));
    mNextEnabled = false;
    mBackEnabled = false;
    mNextVisible = false;
    mPage = 2;
}

// Leads from page 1 to page 0, where Back goes off. Next comes on even with the integration
// installed, because only page 1 has to wait for the removal.
void ResetWizardLogic::back() {
    if (mResetDone || mPage == 0)
        return;
    --mPage;
    mBackEnabled = mPage != 0;
    mNextEnabled = true;
}

void ResetWizardLogic::integrationRemoved() {
    mUninstallEnabled = false;
    mBackEnabled = mPage != 0;
    mNextVisible = true;
    mNextEnabled = true;
}

QString ResetWizardLogic::cancelTitle() const {
    return localized(mResetDone ? "Finish" : "Cancel");
}

} // namespace kv
