/*
 * Decides what the password panels do on OK and whether the first-password panel is due, without
 * touching a widget. changePasswordOK and startupPasswordOK run their checks in order, alert on
 * the first that fails and store only once the checks have passed; store() picks the service call
 * that suits the hint. Effects go through MasterPasswordServices, where 0 from a storing or
 * importing call means success. The returned outcome tells the panel whether to close.
 */
#include "panels/lock/MasterPasswordRules.h"

#include "panels/lock/PasswordStrength.h"
#include "panels/lock/PatternSetFlow.h"
#include "platform/Localization.h"

namespace kv {

namespace {
constexpr char kRule[] = "Password must be atleast 2 characters and have atleast 2 unique characters.";
constexpr char kNoMatch[] = "Your new password doesn't match the confirm password.";
constexpr char kCouldNotStore[] = "The password could not be stored.";
constexpr char kSamplesFailed[] = "The sample records could not be loaded.";
constexpr int kHintWithoutQuestion = kHintWithoutQuestionTag;

// Keeping is tested first: a kept hint can come with an empty hint field, and the next test would
// then pass an empty hint instead. An answer typed without a hint is not stored.
int store(MasterPasswordServices& services, const PasswordPanelInput& input, bool isStartUp) {
    // The hint is keyed by its answer, not by the password: it stays valid.
    if (input.keepHint && !isStartUp)
        return services.setPasswordWithHintDictionary(input.newPassword, QVariantMap());
    if (input.hint.isEmpty())
        return services.setPassword(input.newPassword, QString(), isStartUp);
    return services.setPasswordWithHintDictionary(input.newPassword,
                                                  hintDictionary(input, services.builtInHintAnswer()));
}
} // namespace

// The passwords and the answer that opens the hint go through wipeString; the hint itself is
// merely cleared.
void PasswordPanelInput::wipe() {
    wipeString(oldPassword);
    wipeString(newPassword);
    wipeString(confirmPassword);
    wipeString(hintAnswer);
    hint.clear();
}

// The number goes into the hint dictionary, so an existing question must keep its tag when the
// list is edited or reordered.
const std::vector<std::pair<int, const char*>>& hintQuestions() {
    static const std::vector<std::pair<int, const char*>> questions = {
        {1, "What is the name of your first pet?"},       {2, "In which town were you born?"},
        {3, "What was the make of your first car?"},      {4, "What is your mother's maiden name?"},
        {5, "What was the name of your primary school?"},
    };
    return questions;
}

// A translation may be filed under the number or under the English text. For tag 3, "3" is looked
// up first; if it comes back unchanged, the text about the first car is localized instead. A tag
// outside the list, such as 9, is shown as "9".
QString hintQuestionText(int tag) {
    const QString key = QString::number(tag);
    const QString translated = localized(key);
    if (translated != key)
        return translated;
    for (const auto& [number, text] : hintQuestions())
        if (number == tag)
            return localized(text);
    return key;
}

// Without an answer the chosen question is dropped: the special tag and the built-in answer take
// its place. The panel recognises that tag and shows such a hint as plain text.
QVariantMap hintDictionary(const PasswordPanelInput& input, const QString& builtInAnswer) {
    const bool answered = !input.hintAnswer.isEmpty();
    return {
        {QStringLiteral("UserPasswordHintQuestionNumber"),
         answered ? input.hintQuestion : kHintWithoutQuestion},
        {QStringLiteral("UserPasswordHintAnswer"), answered ? input.hintAnswer : builtInAnswer},
        {QStringLiteral("UserPasswordHint"), input.hint},
    };
}

// The old password is checked before anything is said about the new one, and only if the user has
// one. Nothing is stored until the last branch of the chain is reached.
PanelOutcome changePasswordOK(MasterPasswordServices& services, PasswordPanelInput& input) {
    PanelOutcome outcome = PanelOutcome::StayOpen;
    if (services.currentUserHasPassword() && !services.validateCurrentPassword(input.oldPassword)) {
        services.alert(localized("Your old password is incorrect."));
    } else if (input.newPassword != input.confirmPassword) {
        services.alert(localized(kNoMatch));
    } else if (!isValidPassword(input.newPassword, false)) {
        services.alert(localized(kRule));
    } else if (!input.newPassword.isEmpty() && services.validateCurrentPassword(input.newPassword)) {
        services.alert(
            localized("The new password and old password are the same. If you wish to change it,please "
                      "enter something different for the new password."));
        // The only failure here that empties the fields; the others leave the typed text for
        // correction.
        outcome = PanelOutcome::ClearFields;
    } else if (store(services, input, false) != 0) {
        services.alert(localized(kCouldNotStore));
    } else {
        services.logEvent(QStringLiteral("Set Password"));
        outcome = PanelOutcome::Close;
    }
    services.setPasswordTypePattern(false);
    return outcome;
}

// The input is changed in place when the no-password box is ticked, so the caller's copy loses the
// typed passwords too.
PanelOutcome startupPasswordOK(MasterPasswordServices& services, PasswordPanelInput& input) {
    if (!isValidPassword(input.newPassword, true, input.noPassword)) {
        services.alert(localized(kRule));
        return PanelOutcome::StayOpen;
    }
    if (input.noPassword) {
        // Going on without a password: whatever was typed is dropped.
        wipeString(input.newPassword);
        // Both fields are dropped, so a leftover difference between them cannot fail the match
        // check below.
        wipeString(input.confirmPassword);
    }
    if (input.newPassword != input.confirmPassword) {
        services.alert(localized(kNoMatch));
        return PanelOutcome::StayOpen;
    }
    // The failures up to this point return before setDatabaseUpdated, so the setup is not marked
    // as done without a stored result.
    if (store(services, input, true) != 0) {
        services.alert(localized(kCouldNotStore));
        return PanelOutcome::StayOpen;
    }
    // The password is stored already: a failed import is told, and the setup goes on.
    if (input.sampleRecords && services.importSampleRecords() != 0)
        services.alert(localized(kSamplesFailed));
    services.setDatabaseUpdated();
    services.setPasswordTypePattern(false);
    return PanelOutcome::Close;
}

// A missing databaseUpdated counts as false. With firstRunFlag false and no value the check is
// due: a file with a password gives MarkDoneAndSkip, one without gives ShowPanel. With false and
// true it is not due, and the password is not considered.
FirstRunDecision passwordCheckForFirstRun(bool firstRunFlag, std::optional<bool> databaseUpdated,
                                          bool recordFileHasPassword) {
    const bool due = firstRunFlag || !databaseUpdated.value_or(false);
    if (!due)
        return FirstRunDecision::Skip;
    if (recordFileHasPassword)
        return FirstRunDecision::MarkDoneAndSkip;
    return FirstRunDecision::ShowPanel;
}

} // namespace kv
