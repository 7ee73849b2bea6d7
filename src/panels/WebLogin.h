#pragma once
// Web login from the application (the main window's command and the record
// editor's button): the record's address, user name and password go to the
// browser extension through its host; without one the page is only opened
// and the user told that filling needs the extension.
#include <QString>
#include <QUrl>

#include <functional>

namespace kv {

struct WebLoginServices {
    // Hands the login to the browser host; the password is wiped there. False without a host.
    std::function<bool(const QString& url, const QString& userName, QString& password, bool autoSubmit)> sendFill;
    std::function<bool(const QUrl&)> openUrl;
    std::function<void(const QString& message)> alert;
};

// Field 4 is the address (only http and https are opened); the password is wiped.
void runWebLogin(const QString& field4, const QString& userName, QString password, bool autoSubmit,
                 const WebLoginServices& services);

} // namespace kv
