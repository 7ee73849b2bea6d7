#pragma once
// The browser side of the application: Web Login (the AutoFill command)
// through the browser host's link, and the integration's install and removal.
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

    // The link to the browser extension's host (none: Web Login only opens the page).
    void setHostLink(BrowserHostLink* link) { mHostLink = link; }
    // Web login through the host, by the record's unique ID (the host reads the
    // login itself). False when no host can take it.
    bool sendWebLogin(const QString& recordReference, bool autoSubmit);
    // The selected web login's page, filled by the browser extension.
    void webLogin();

    void setBrowserIntegration(std::unique_ptr<BrowserIntegration> integration);
    BrowserIntegration& browserIntegration();
    void installBrowserIntegration();
    void removeBrowserIntegration();

private:
    MVController& mApp;
    BrowserHostLink* mHostLink = nullptr;
    std::unique_ptr<BrowserIntegration> mBrowserIntegration;
};

} // namespace kv
