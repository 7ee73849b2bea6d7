#pragma once
// The browser side of the application: Web Login (the AutoFill command)
// through the browser host's link, the pages the browser asks to add as new
// web logins, and the integration's install and removal.
#include "app/browser/NewRecordRequests.h"
#include "panels/browser/WebLogin.h"

#include <QString>

#include <memory>

namespace kv {

class BrowserHostLink;
class BrowserIntegration;
class MVController;

class BrowserController {
public:
    explicit BrowserController(MVController& app);
    ~BrowserController();

    // The link to the browser extension's host (none: Web Login only opens the
    // page). The link proves itself with the service's record file key and
    // hands the pages the host asks for to newRecordRequests().
    void setHostLink(BrowserHostLink* link);
    // Web login through the host, by the record's unique ID (the host reads the
    // login itself). False when no host can take it.
    WebLoginSend sendWebLogin(const QString& recordReference, bool autoSubmit);
    // The selected web login's page, filled by the browser extension.
    void webLogin();

    // Pages to add as new web logins, opened in the record editor when the application can show them.
    NewRecordRequests& newRecordRequests() { return *mNewRecords; }
    // The record editor on a new web login with the address in "Field 4".
    void openNewWebLoginRecord(const QString& url);

    void setBrowserIntegration(std::unique_ptr<BrowserIntegration> integration);
    BrowserIntegration& browserIntegration();
    void installBrowserIntegration();
    void removeBrowserIntegration();

private:
    MVController& mApp;
    BrowserHostLink* mHostLink = nullptr;
    std::unique_ptr<NewRecordRequests> mNewRecords;
    std::unique_ptr<BrowserIntegration> mBrowserIntegration;
};

} // namespace kv
