/*
 * Validates a record's address, offers the login to sendFill and falls back to opening the page
 * with openUrl. The password arrives by value, and each path clears that copy before it alerts,
 * opens the page or returns.
 */
#include "panels/WebLogin.h"

#include "panels/RecordEditorRules.h"
#include "platform/Localization.h"

namespace kv {

void runWebLogin(const QString& field4, const QString& userName, QString password, bool autoSubmit,
                 const WebLoginServices& services) {
    const auto wipe = [&password] {
        password.fill(QChar(u'\0'));
        password.clear();
    };
    const auto url = editor::webLoginAddress(field4);
    if (!url) {
        wipe();
        services.alert(localized("Only web addresses beginning with http:// or https:// can be opened."));
        return;
    }
    // An unset sendFill and one that returns false lead to the same fallback.
    if (services.sendFill && services.sendFill(url->toString(QUrl::FullyEncoded), userName, password, autoSubmit)) {
        wipe();
        return;
    }
    wipe();
    if (!services.openUrl || !services.openUrl(*url)) {
        services.alert(localized("The web browser could not be opened."));
        return;
    }
    services.alert(localized("The page was opened. Filling in the user name and password needs the Kevrolin "
                             "extension in Chromium or Google Chrome."));
}

} // namespace kv
