#pragma once
// Web login from the application (the main window's command and the record
// editor's button): only the record's unique ID goes to the browser
// extension's host, which reads the login from the record file itself once
// the browser side is unlocked; without a host the page is only opened and
// the user told that filling needs the extension.
#include <QString>
#include <QUrl>

#include <functional>

namespace kv {

// What became of a record handed to the browser host.
enum class WebLoginSend {
    Sent,               // the host has it, or will once it is unlocked (or one is still busy)
    NoHost,             // no browser host is there
    NeedsMasterPassword // a host is there, but without a master password none can show it is ours
};

struct WebLoginServices {
    // Hands the record's unique ID to the browser host.
    std::function<WebLoginSend(const QString& recordReference, bool autoSubmit)> sendFill;
    std::function<bool(const QUrl&)> openUrl;
    std::function<void(const QString& message)> alert;
};

// Field 4 is the address (only http and https are opened). An empty
// reference: the record is not saved as shown, so there is nothing the host could read.
void runWebLogin(const QString& field4, const QString& recordReference, bool autoSubmit,
                 const WebLoginServices& services);

} // namespace kv
