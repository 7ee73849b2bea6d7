/*
 * Starts a web login from a record reference instead of the login itself: the address and the
 * reference are checked first, then sendFill is tried, and otherwise the page is opened and an
 * alert tells why it was not filled.
 */
#include "panels/browser/WebLogin.h"

#include "panels/records/RecordEditorRules.h"
#include "platform/Localization.h"

namespace kv {

void runWebLogin(const QString& field4, const QString& recordReference, bool autoSubmit,
                 const WebLoginServices& services) {
    const auto url = editor::webLoginAddress(field4);
    if (!url) {
        services.alert(localized("Only web addresses beginning with http:// or https:// can be opened."));
        return;
    }
    // Checked before anything is sent or opened, so an unsaved record does not open the page
    // either.
    if (recordReference.isEmpty()) {
        services.alert(localized("Save the record first: Web Login fills the page with the record as it is saved."));
        return;
    }
    // A missing sendFill counts as NoHost, which leads to the alert about the extension.
    const WebLoginSend sent = services.sendFill ? services.sendFill(recordReference, autoSubmit) : WebLoginSend::NoHost;
    if (sent == WebLoginSend::Sent)
        return;
    if (!services.openUrl || !services.openUrl(*url)) {
        services.alert(localized("The web browser could not be opened."));
        return;
    }
    // Both remaining results have opened the page by now; they differ only in the explanation.
    if (sent == WebLoginSend::NeedsMasterPassword)
        services.alert(localized("The page was opened. The browser fills pages for Kevrolin only when the record "
                                 "file has a master password: without one it cannot tell Kevrolin from another "
                                 "program."));
    else
        services.alert(localized("The page was opened. Filling in the user name and password needs the Kevrolin "
                                 "extension in Chromium or Google Chrome."));
}

} // namespace kv
