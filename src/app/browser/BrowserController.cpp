// Web Login of the selected record and the browser integration's manifests.
#include "app/browser/BrowserController.h"

#include "app/browser/BrowserHostLink.h"
#include "app/browser/BrowserIntegration.h"
#include "app/MVController.h"
#include "app/records/RecordsController.h"
#include "app/menus/MenusController.h"
#include "app/MVRunAlertPanel.h"
#include "panels/records/MVDetailsWindowController.h"
#include "panels/browser/WebLogin.h"
#include "platform/DictionaryKeys.h"
#include "platform/Localization.h"
#include "service/KevrolinDataBaseWrapper.h"

#include <QApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QUrl>

#include <cstdlib>

namespace kv {

BrowserController::BrowserController(MVController& app) : mApp(app) {
    NewRecordRequests::State state;
    state.launched = [this] { return mApp.appDidFinishLaunching(); };
    state.locked = [this] { return mApp.isLocked(); };
    state.modalUp = [] { return QApplication::activeModalWidget() != nullptr; };
    mNewRecords = std::make_unique<NewRecordRequests>([this](const QString& url) { openNewWebLoginRecord(url); },
                                                      std::move(state));
}

BrowserController::~BrowserController() = default;

void BrowserController::setHostLink(BrowserHostLink* link) {
    mHostLink = link;
    if (!link)
        return;
    // Our proof to the browser host is made with the unlocked record file's key.
    link->setProver([this](const QByteArray& message) { return mApp.service().browserLinkProof(message); });
    link->setNewRecordHandler([this](const QString& url, QString* refusal) -> std::optional<QString> {
        const NewRecordDecision decision = mNewRecords->request(url, refusal);
        if (decision == NewRecordDecision::Refused)
            return std::nullopt;
        return NewRecordRequests::decisionWord(decision);
    });
}

void BrowserController::openNewWebLoginRecord(const QString& url) {
    // The category by name and UID as selected, never the popup's title with its count.
    QVariantMap item = mApp.listLogic().newRecordTemplate();
    const QString webLogins = QString::fromLatin1(KevrolinDataBaseWrapper::kWebLoginsUID);
    item.insert(keys::kTypeUID, webLogins);
    item.insert(keys::kType, mApp.service().typeNameWithUID(webLogins));
    item.insert(keys::kField4, url);
    const QDateTime now = QDateTime::currentDateTime();
    const int offset = now.offsetFromUtc() / 60;
    item.insert(keys::kField10, now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss ")) +
                                    QStringLiteral("%1%2%3")
                                        .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                                        .arg(std::abs(offset) / 60, 2, 10, QLatin1Char('0'))
                                        .arg(std::abs(offset) % 60, 2, 10, QLatin1Char('0')));
    mApp.activate();
    mApp.records().addRecordWithEditor(item);
}

WebLoginSend BrowserController::sendWebLogin(const QString& recordReference, bool autoSubmit) {
    return mHostLink ? mHostLink->sendFill(recordReference, autoSubmit) : WebLoginSend::NoHost;
}

void BrowserController::webLogin() {
    if (!mApp.menus().commandAllowed(MenuCommand::WebLogin))
        return;
    const auto item = mApp.listLogic().itemPropertiesForTableViewSelectedRow();
    if (!item ||
        item->value(keys::kTypeUID).toString() != QLatin1String(KevrolinDataBaseWrapper::kWebLoginsUID))
        return;
    const MVDetailsWindowController::Services& editor = mApp.records().editorServices();
    WebLoginServices services;
    services.sendFill = [this](const QString& reference, bool autoSubmit) {
        return sendWebLogin(reference, autoSubmit);
    };
    services.openUrl =
        editor.openUrl ? editor.openUrl : [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    services.alert = [alert = editor.alert](const QString& message) {
        if (alert)
            alert(localized("Kevrolin"), message, localized("OK"), QString(), QString());
        else
            MVRunAlertPanel(localized("Kevrolin"), message, localized("OK"));
    };
    // The record by its unique ID: the browser's host reads the login itself.
    runWebLogin(item->value(keys::kField4).toString(), item->value(keys::kRecordUniqueID).toString(),
                mApp.service().autoSubmitWithReturnCode(), services);
}

void BrowserController::setBrowserIntegration(std::unique_ptr<BrowserIntegration> integration) {
    mBrowserIntegration = std::move(integration);
}

BrowserIntegration& BrowserController::browserIntegration() {
    if (!mBrowserIntegration)
        mBrowserIntegration = std::make_unique<BrowserIntegration>();
    return *mBrowserIntegration;
}

void BrowserController::installBrowserIntegration() {
    QString error;
    if (!browserIntegration().install(&error)) {
        MVRunAlertPanel(localized("Kevrolin"),
                        localized("The browser integration could not be installed: %1").arg(error),
                        localized("OK"));
        return;
    }
    MVRunInformationalAlertPanel(
        localized("Kevrolin"),
        localized("The browser integration is installed for Chromium, Google Chrome, Microsoft Edge and "
                  "Brave. Add the Kevrolin extension to your browser and restart the browser."),
        localized("OK"));
}

void BrowserController::removeBrowserIntegration() {
    QString error;
    if (!browserIntegration().remove(&error)) {
        MVRunAlertPanel(localized("Kevrolin"),
                        localized("The browser integration could not be removed: %1").arg(error),
                        localized("OK"));
        return;
    }
    MVRunInformationalAlertPanel(
        localized("Kevrolin"),
        localized("The browser integration is removed. Browsers no longer reach Kevrolin."), localized("OK"));
}

} // namespace kv
