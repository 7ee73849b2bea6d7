// The application's link to the browser host: a host of our user announces
// itself, the fill request (the record's reference only) goes to that one
// name, and what the host reports of the fill reaches the status line.
#include "app/ApplicationBus.h"
#include "app/browser/BrowserHostLink.h"
#include "app/views/MVTableView.h"
#include "app/records/RecordsController.h"
#include "app/browser/BrowserController.h"
#include "panels/lock/MVLockPanel.h"
#include "panels/records/MVDetailsWindowController.h"
#include "platform/BusPeer.h"

#include "app/RealApp.h"
#include "support/MenuCommand.h"
#include "support/WaitFor.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QAbstractButton>
#include <QAction>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QMessageAuthenticationCode>
#include <QSignalSpy>
#include <QTimer>
#include <QUrl>

#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using kvtest::waitFor;

// A browser host stand-in: takes Fill (the record's reference) and answers
// with `answer` as the real host answers with its state. Told that a fill
// waits, or asked to, it proves itself to the application as the real host
// does: with `prover`'s key, or with bytes of its own when it has none.
class FakeHost : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.morrowvale.Kevrolin.BrowserHost")
public:
    QList<QVariantList> fills; // the arguments of every Fill, as they came
    int waitings = 0;          // FillWaiting calls: nothing of a record
    QString answer = "filling";
    std::function<void()> proveNow;
public slots:
    Q_SCRIPTABLE QString Fill(const QString& record, bool autoSubmit) {
        Q_UNUSED(record);
        Q_UNUSED(autoSubmit);
        fills << message().arguments();
        return answer;
    }
    Q_SCRIPTABLE QString FillWaiting() {
        ++waitings;
        if (proveNow)
            QTimer::singleShot(0, this, proveNow);
        return "waitingForUnlock";
    }
    Q_SCRIPTABLE void LinkReady() {
        if (proveNow)
            QTimer::singleShot(0, this, proveNow);
    }
};

// A host process stand-in on a connection of its own.
struct HostConnection {
    explicit HostConnection(const QString& name, kv::LinkProver linkProver = {})
        : connectionName(name), prover(std::move(linkProver)) {
        bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name));
        bus->registerObject("/com/morrowvale/KevrolinBrowserHost", &host, QDBusConnection::ExportScriptableSlots);
        host.proveNow = [this] { prove(); };
    }
    ~HostConnection() {
        bus.reset();
        QDBusConnection::disconnectFromBus(connectionName);
    }
    // Answered once the link has taken the call (or refused it).
    void callLink(const QString& applicationName, const QString& member, const QVariantList& arguments = {}) {
        QDBusMessage call = QDBusMessage::createMethodCall(applicationName, "/com/morrowvale/Kevrolin/BrowserLink",
                                                           "com.morrowvale.Kevrolin.BrowserLink", member);
        call.setArguments(arguments);
        bus->call(call, QDBus::BlockWithGui, 5000);
    }
    // As the real host: announced, and proved at once when it holds the key.
    void announceTo(const QString& applicationName) {
        application = applicationName;
        callLink(applicationName, "AnnounceHost");
        if (kv::linkProverReady(prover))
            prove();
    }
    void finish(const QString& applicationName, const QString& outcome, const QString& reason = {}) {
        callLink(applicationName, "FillFinished", {outcome, reason});
    }
    // Asks the application for its proof and gives its own: the key's, or bytes of its own.
    void prove() {
        const QByteArray nonce = kv::linkNonce();
        QDBusMessage ask = QDBusMessage::createMethodCall(application, "/com/morrowvale/Kevrolin/BrowserLink",
                                                          "com.morrowvale.Kevrolin.BrowserLink", "ProveApplication");
        ask.setArguments({nonce});
        const QDBusReply<QByteArray> reply = bus->call(ask, QDBus::BlockWithGui, 5000);
        if (!reply.isValid())
            return;
        const QByteArray theirs = reply.value().left(kv::kLinkNonceBytes);
        applicationProved = kv::linkProofHolds(prover, kv::LinkSide::Application, application, bus->baseService(),
                                               nonce, theirs, reply.value().mid(kv::kLinkNonceBytes));
        const auto mine = kv::linkProof(prover, kv::LinkSide::Host, application, bus->baseService(), nonce, theirs);
        callLink(application, "ProveHost", {mine.value_or(QByteArray(kv::kLinkProofBytes, 'x'))});
    }
    QString connectionName;
    kv::LinkProver prover;
    QString application;
    bool applicationProved = false;
    FakeHost host;
    std::unique_ptr<QDBusConnection> bus;
};

// An HMAC-SHA-256 prover over a fixed key, as both ends of a test link share it.
kv::LinkProver keyProver(const QByteArray& key) {
    return [key](const QByteArray& message) -> std::optional<QByteArray> {
        return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256);
    };
}
const QByteArray kLinkKey = QByteArrayLiteral("link test key");

// This test program stands for the browser host: the link looks only at the
// program it is given, and trusts a host that proved itself. Only the record's
// reference and the auto-submit flag go out.
TEST(BrowserHostLink, FillGoesToTheAnnouncedHostOnlyAndCarriesOnlyTheReference) {
    kvtest::app();
    QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.isConnected())
        GTEST_SKIP() << "no session bus";
    kv::BrowserHostLink link(session, kv::ownExecutable());
    link.setProver(keyProver(kLinkKey));
    ASSERT_TRUE(link.attach());

    EXPECT_EQ(link.sendFill("17", false), kv::WebLoginSend::NoHost);

    HostConnection silent("silent-host", keyProver(kLinkKey)); // on the bus, never announced
    auto announced = std::make_unique<HostConnection>("announced-host", keyProver(kLinkKey));
    announced->announceTo(session.baseService());
    ASSERT_TRUE(waitFor([&] { return link.trustedHostName() == announced->bus->baseService(); }));
    EXPECT_TRUE(announced->applicationProved);

    QSignalSpy reports(&link, &kv::BrowserHostLink::fillReport);
    EXPECT_EQ(link.sendFill("4711", true), kv::WebLoginSend::Sent);
    ASSERT_TRUE(waitFor([&] { return !announced->host.fills.isEmpty() && !reports.isEmpty(); }));
    EXPECT_EQ(announced->host.fills, QList<QVariantList>({QVariantList{QString("4711"), true}}));
    EXPECT_EQ(reports.at(0).at(0).toString(), "Web Login sent to the browser.");
    EXPECT_TRUE(silent.host.fills.isEmpty());
    EXPECT_TRUE(link.fillInProgress());

    // The host went away in the middle of the fill: the fill failed, and it is forgotten.
    announced.reset();
    ASSERT_TRUE(waitFor([&] { return link.hostName().isEmpty() && !link.fillInProgress(); }));
    EXPECT_EQ(reports.last().at(0).toString(), "Web Login failed: the browser's Kevrolin host ended.");
    EXPECT_EQ(link.sendFill("4711", false), kv::WebLoginSend::NoHost);
    EXPECT_TRUE(silent.host.fills.isEmpty());
}

// A process of our user that is not the browser host of this installation
// announces itself: it is not taken, and web login sends it nothing.
TEST(BrowserHostLink, AnnouncerThatIsNotTheHostGetsNothing) {
    kvtest::app();
    QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.isConnected())
        GTEST_SKIP() << "no session bus";
    kv::BrowserHostLink link(session, "/usr/lib/kevrolin-elsewhere/kevrolin-browser-host");
    ASSERT_TRUE(link.attach());
    HostConnection probe("probe-host");
    probe.announceTo(session.baseService());
    EXPECT_TRUE(link.hostName().isEmpty());
    EXPECT_EQ(link.sendFill("17", false), kv::WebLoginSend::NoHost);
    EXPECT_TRUE(probe.host.fills.isEmpty());
}

// Two quick web logins: the second is dropped (and the user told so) while
// the first has not ended; once the host said how it ended, the next one goes.
TEST(BrowserHostLink, OneFillAtATime) {
    kvtest::app();
    QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.isConnected())
        GTEST_SKIP() << "no session bus";
    kv::BrowserHostLink link(session, kv::ownExecutable());
    link.setProver(keyProver(kLinkKey));
    ASSERT_TRUE(link.attach());
    HostConnection host("slow-host", keyProver(kLinkKey));
    host.host.answer = "waitingForUnlock";
    host.announceTo(session.baseService());
    ASSERT_TRUE(waitFor([&] { return !link.trustedHostName().isEmpty(); }));

    QSignalSpy reports(&link, &kv::BrowserHostLink::fillReport);
    EXPECT_EQ(link.fill("1", false), kv::BrowserHostLink::FillResult::Sent);
    EXPECT_EQ(link.fill("2", false), kv::BrowserHostLink::FillResult::Busy);
    ASSERT_TRUE(waitFor([&] { return host.host.fills.size() == 1 && reports.size() == 2; }));
    EXPECT_EQ(reports.at(0).at(0).toString(), kv::BrowserHostLink::statusText("busy"));
    EXPECT_EQ(reports.at(1).at(0).toString(), kv::BrowserHostLink::statusText("waitingForUnlock"));
    EXPECT_EQ(reports.at(1).at(1).toInt(), 0); // stays until the fill has ended

    QSignalSpy finished(&link, &kv::BrowserHostLink::fillFinished);
    host.finish(session.baseService(), "done");
    ASSERT_TRUE(waitFor([&] { return !finished.isEmpty(); }));
    EXPECT_TRUE(finished.at(0).at(0).toBool());
    EXPECT_EQ(link.fill("3", false), kv::BrowserHostLink::FillResult::Sent);
    ASSERT_TRUE(waitFor([&] { return host.host.fills.size() == 2; }));
    EXPECT_EQ(host.host.fills.last().first().toString(), "3");
}

namespace {

// The application launched on a link that trusts a stand-in browser host, with
// the record editor's address opener and alerts recorded: the main window's
// Web Login through the real link.
struct WebLoginWindow {
    QDBusConnection session = QDBusConnection::sessionBus();
    kv::BrowserHostLink link{session, kv::ownExecutable()};
    std::unique_ptr<HostConnection> host;
    kvtest::RealUser user;
    kvtest::Launch launch{user};
    QList<QUrl> opened;
    QStringList alerts;

    // The link attached to a host of that name and handed to the application;
    // the host proves itself with the record file's key once the application
    // holds it. False when a step failed.
    bool attach(const char* hostName) {
        if (!link.attach())
            return false;
        host = std::make_unique<HostConnection>(
            hostName, [this](const QByteArray& message) { return launch.service.browserLinkProof(message); });
        host->announceTo(session.baseService());
        if (!waitFor([&] { return link.hostName() == host->bus->baseService(); }))
            return false;
        launch.controller->browser().setHostLink(&link);
        return true;
    }
    bool launchUnlocked() {
        kv::MVDetailsWindowController::Services services;
        services.openUrl = [this](const QUrl& url) { return opened.append(url), true; };
        services.alert = [this](const QString&, const QString& message, const QString&, const QString&,
                                const QString&) { return alerts.append(message), 1; };
        launch.controller->records().setEditorServices(services);
        return kvtest::launchUnlocked(launch, kvtest::kPassword);
    }
    kv::MVController& c() { return *launch.controller; }
    void select(const QString& title) {
        auto* table = launch.find<kv::MVTableView>("mListViewTypesTable");
        for (int r = 0; r < launch.rows(); ++r)
            if (c().listLogic().itemAtRow(r).value(kv::keys::kField1).toString() == title)
                table->selectRow(r);
    }
    // The record's unique ID after its address was stored; empty when there is
    // no such record or the store failed.
    QString setAddress(const QString& title, const QString& url) {
        for (int i = 0; i < launch.service.mItems().size(); ++i) {
            QVariantMap item = launch.service.mItems()[i].toMap();
            if (item.value(kv::keys::kField1).toString() == title) {
                item.insert(kv::keys::kField4, url);
                if (launch.service.replaceItem(item, i) != 0)
                    return QString();
                return item.value(kv::keys::kRecordUniqueID).toString();
            }
        }
        return QString();
    }
    bool webLogin() { return kv::test::triggerMenuItem(c().mainWindow(), "kWebLoginMenuItem"); }
};

} // namespace

// Web Login from the main window through the real link: the host gets the
// record's unique ID only, and Kevrolin's status line says what became of
// the fill: waiting for the browser's unlock, dropped, failed, done. Only the
// host the fill went to is listened to; a host that leaves fails the fill.
TEST(BrowserHostLink, StatusLineSaysWhetherTheFillWasDoneDroppedOrFailed) {
    kvtest::app();
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no session bus";
    WebLoginWindow w;
    ASSERT_TRUE(w.attach("status-host"));
    kv::showWebLoginReports(w.link, w.c());
    ASSERT_TRUE(w.launchUnlocked());
    kv::MVController& c = w.c();
    const QString alphaID = w.setAddress("alpha", "https://alpha.example/login");
    ASSERT_FALSE(alphaID.isEmpty());
    w.select("alpha");
    const auto webLogin = [&] { ASSERT_TRUE(w.webLogin()); };
    auto& host = w.host;
    auto& link = w.link;
    const QStringList& alerts = w.alerts;
    QDBusConnection session = w.session;
    const QString app = session.baseService();
    const auto status = [&] { return c.statusMessage(); };

    // Locked in the browser: the fill waits, then is dropped after two minutes.
    // (The host proves itself only now, when told that a fill waits.)
    host->host.answer = "waitingForUnlock";
    webLogin();
    ASSERT_TRUE(waitFor([&] {
        return !host->host.fills.isEmpty() && status() == kv::BrowserHostLink::statusText("waitingForUnlock");
    })) << status().toStdString();
    EXPECT_EQ(host->host.waitings, 1);
    EXPECT_EQ(host->host.fills, QList<QVariantList>({QVariantList{alphaID, false}}));
    EXPECT_TRUE(status().startsWith("Unlock Kevrolin in the browser"));
    host->finish(app, "dropped", "expired");
    EXPECT_EQ(status(), "Web Login dropped: Kevrolin was not unlocked in the browser within two minutes.");

    // Unlocked: sent at once; the page was not the record's site.
    host->host.answer = "filling";
    webLogin();
    ASSERT_TRUE(waitFor([&] { return status() == "Web Login sent to the browser."; })) << status().toStdString();
    host->finish(app, "failed", "host");
    EXPECT_EQ(status(), "Web Login failed: the page is not on the record's site, so nothing was filled.");

    webLogin();
    ASSERT_TRUE(waitFor([&] { return status() == "Web Login sent to the browser."; }));
    host->finish(app, "done", "submitted");
    EXPECT_EQ(status(), "Web Login filled and submitted the page.");

    // Another program's word on the fill is not taken; the host's leaving is.
    webLogin();
    ASSERT_TRUE(waitFor([&] { return status() == "Web Login sent to the browser."; }));
    HostConnection stranger("status-stranger");
    stranger.finish(app, "done");
    EXPECT_EQ(status(), "Web Login sent to the browser.");
    EXPECT_TRUE(link.fillInProgress());
    host.reset();
    ASSERT_TRUE(waitFor([&] { return status() == "Web Login failed: the browser's Kevrolin host ended."; }))
        << status().toStdString();
    EXPECT_EQ(stranger.host.fills.size(), 0);
    EXPECT_TRUE(alerts.isEmpty());
    w.launch.quit();
}

// Web Login from the main window: the record's unique ID goes to the host
// the link trusts; without a host the page is opened and the user told why
// nothing was filled; only http and https addresses are opened, whoever fills them.
TEST(BrowserHostLink, WebLoginGoesToTheBrowserHostOrOpensThePageWithAHint) {
    kvtest::app();
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no session bus";
    WebLoginWindow w;
    ASSERT_TRUE(w.attach("weblogin-host"));
    ASSERT_TRUE(w.launchUnlocked());
    kv::MVController& c = w.c();
    const auto select = [&](const QString& title) { w.select(title); };
    const auto webLogin = [&] { ASSERT_TRUE(w.webLogin()); };
    auto& host = w.host;
    auto& link = w.link;
    const QList<QUrl>& opened = w.opened;
    const QStringList& alerts = w.alerts;
    QDBusConnection session = w.session;

    select("charlie");
    EXPECT_FALSE(kv::test::menuItemOffered(kv::test::menuItem(c.mainWindow(), "kWebLoginMenuItem")))
        << "not a web login";
    const QString alphaID = w.setAddress("alpha", "  www.alpha.example/login");
    ASSERT_FALSE(alphaID.isEmpty());
    ASSERT_FALSE(w.setAddress("bravo", "javascript:alert(1)").isEmpty());
    select("alpha");
    webLogin();
    // Only the record's unique ID: the browser's host reads the login itself.
    ASSERT_TRUE(waitFor([&] { return !host->host.fills.isEmpty(); }));
    EXPECT_EQ(host->host.fills, QList<QVariantList>({QVariantList{alphaID, false}}));
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(alerts.isEmpty());

    // Without the extension's host the page is opened and the user told why nothing was filled.
    host.reset();
    ASSERT_TRUE(waitFor([&] { return link.hostName().isEmpty() && !link.fillInProgress(); }));
    webLogin();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].toString(), "http://www.alpha.example/login");
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts[0].contains("needs the Kevrolin extension"));

    // Only http and https are opened, whoever fills them.
    HostConnection present("weblogin-present");
    present.announceTo(session.baseService());
    ASSERT_TRUE(waitFor([&] { return link.hostName() == present.bus->baseService(); }));
    select("bravo");
    webLogin();
    EXPECT_FALSE(link.fillInProgress());
    EXPECT_EQ(opened.size(), 1);
    EXPECT_TRUE(alerts.last().contains("http:// or https://"));
    EXPECT_TRUE(present.host.fills.isEmpty());

    // Without a key of ours (no master password) no host can show it is the browser's: the page is
    // opened, and the alert names that cause rather than a missing extension.
    link.setProver([](const QByteArray&) { return std::optional<QByteArray>(); });
    select("alpha");
    webLogin();
    ASSERT_EQ(opened.size(), 2);
    EXPECT_TRUE(alerts.last().contains("only when the record file has a master password")) << alerts.last().toStdString();
    EXPECT_TRUE(present.host.fills.isEmpty());
    w.launch.quit();
}

// The browser host sends the standard form: "av" holding one variant of the address text.
TEST(BrowserHostLink, ApplicationTakesTheHostsAddWebLoginRequest) {
    kvtest::app();
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no session bus";
    const QString name = QStringLiteral("com.morrowvale.KevrolinLinkTest%1").arg(::getpid());
    kv::ApplicationBus bus;
    ASSERT_TRUE(bus.claim(name));
    QSignalSpy add(&bus, &kv::ApplicationBus::addWebLoginRequested);
    HostConnection host("add-host");
    QDBusMessage call = QDBusMessage::createMethodCall(name, "/com/morrowvale/Kevrolin",
                                                       "org.freedesktop.Application", "ActivateAction");
    const QString url = QString::fromUtf8("https://b\u00fccher.example/anmelden");
    call.setArguments({"add-web-login", QVariant::fromValue(QVariantList{QVariant(url)}), QVariantMap()});
    host.bus->send(call);
    ASSERT_TRUE(waitFor([&] { return !add.isEmpty(); }));
    EXPECT_EQ(add.at(0).at(0).toString(), url);
    bus.release();
}

// A program that runs the host's program (this test program) but holds no
// record file key: it is told only that a fill waits, its proof is refused,
// and its word on the fill is not shown. Without a key of our own (a record
// file without a master password) nothing is sent at all. With no host that
// proves itself the fill is dropped when the wait is over; a host that proves
// itself gets the waiting fill.
TEST(BrowserHostLink, AHostWithoutTheKeyGetsNoRecordAndIsNotBelieved) {
    kvtest::app();
    QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.isConnected())
        GTEST_SKIP() << "no session bus";
    kv::BrowserHostLink link(session, kv::ownExecutable());
    ASSERT_TRUE(link.attach());
    QSignalSpy reports(&link, &kv::BrowserHostLink::fillReport);
    const auto said = [&] {
        QStringList texts;
        for (const QList<QVariant>& report : reports)
            texts << report.at(0).toString();
        return texts;
    };
    HostConnection forger("forger-host");
    forger.announceTo(session.baseService());
    ASSERT_TRUE(waitFor([&] { return link.hostName() == forger.bus->baseService(); }));

    link.setProver([](const QByteArray&) { return std::optional<QByteArray>(); });
    EXPECT_EQ(link.fill("4711", false), kv::BrowserHostLink::FillResult::NoProof);
    EXPECT_EQ(said(), QStringList({kv::BrowserHostLink::statusText("noProof")}));

    link.setProver(keyProver(kLinkKey));
    EXPECT_EQ(link.fill("4711", true), kv::BrowserHostLink::FillResult::Sent);
    // Told that a fill waits, it tries to prove itself, and fails.
    ASSERT_TRUE(waitFor([&] { return forger.host.waitings == 1; }));
    forger.prove();
    EXPECT_TRUE(forger.applicationProved == false);
    forger.finish(session.baseService(), "done", "submitted");
    EXPECT_TRUE(forger.host.fills.isEmpty());
    EXPECT_TRUE(link.trustedHostName().isEmpty());
    EXPECT_TRUE(link.fillInProgress());
    EXPECT_EQ(said().last(), kv::BrowserHostLink::statusText("waitingForUnlock"));
    EXPECT_FALSE(said().join('\n').contains("filled"));
    EXPECT_EQ(link.fillWatchdog().interval(), kv::BrowserHostLink::kProofWaitMilliseconds);
    QMetaObject::invokeMethod(const_cast<QTimer*>(&link.fillWatchdog()), "timeout", Qt::DirectConnection);
    EXPECT_EQ(said().last(), "Web Login dropped: Kevrolin was not unlocked in the browser within two minutes.");
    EXPECT_FALSE(link.fillInProgress());

    // The browser host, once unlocked, proves itself and gets the record.
    EXPECT_EQ(link.fill("4711", true), kv::BrowserHostLink::FillResult::Sent);
    HostConnection host("unlocked-host", keyProver(kLinkKey));
    host.announceTo(session.baseService());
    ASSERT_TRUE(waitFor([&] { return !host.host.fills.isEmpty(); }));
    EXPECT_EQ(host.host.fills, QList<QVariantList>({QVariantList{QString("4711"), true}}));
    ASSERT_TRUE(waitFor([&] { return said().last() == "Web Login sent to the browser."; }));
    host.finish(session.baseService(), "done", "submitted");
    EXPECT_EQ(said().last(), "Web Login filled and submitted the page.");
    EXPECT_TRUE(forger.host.fills.isEmpty());
}

// The browser host's New Record, through the link into the real application:
// answered with what the application decided, and a page that came while the
// record editor was open or while the application was locked is opened once
// that has ended. An address over 8 KiB is refused with the reason.
TEST(BrowserHostLink, NewRecordAnswersWithTheApplicationsDecisionAndServesThePageLater) {
    kvtest::app();
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no session bus";
    WebLoginWindow w;
    ASSERT_TRUE(w.attach("new-record-host"));
    ASSERT_TRUE(w.launchUnlocked());
    const QString app = w.session.baseService();
    const auto add = [&](const QString& url) {
        QDBusMessage call = QDBusMessage::createMethodCall(app, "/com/morrowvale/Kevrolin/BrowserLink",
                                                           "com.morrowvale.Kevrolin.BrowserLink", "AddWebLogin");
        call.setArguments({url});
        return w.host->bus->asyncCall(call, 10000);
    };
    const auto answer = [](const QDBusPendingCall& pending) {
        const QDBusPendingReply<QString> reply(pending);
        return reply.isError() ? "error: " + reply.error().message() : reply.value();
    };
    QStringList opened; // what the record editor showed in "Field 4"
    const auto editorOfThePage = [&](QWidget* modal) {
        auto* editor = qobject_cast<kv::MVDetailsWindowController*>(modal);
        if (!editor || !editor->isVisible())
            return false;
        opened << editor->valueCell(4)->text();
        editor->doCancel();
        return true;
    };
    // Sends the page from inside the window `isIt` names, answers that window
    // with `then` once the application's answer is in, and keeps the answer.
    const auto sendFromInside = [&](const QString& url, std::function<bool(QWidget*)> isIt,
                                    std::function<bool(QWidget*)> then, QString* said) {
        auto pending = std::make_shared<std::optional<QDBusPendingCall>>();
        return [=, &add, &answer](QWidget* modal) {
            if (!isIt(modal))
                return false;
            if (!*pending)
                *pending = add(url);
            if (!(*pending)->isFinished())
                return false;
            *said = answer(**pending);
            return then(modal);
        };
    };

    {
        kvtest::ModalDriver driver;
        driver.then(editorOfThePage, "the record editor of the page");
        const QDBusPendingCall pending = add("https://free.example/");
        ASSERT_TRUE(waitFor([&] { return pending.isFinished() && driver.finished(); }));
        EXPECT_EQ(answer(pending), "added");
    }
    {
        QString said;
        kvtest::ModalDriver driver;
        driver.then(sendFromInside(
                        "https://window.example/",
                        [](QWidget* modal) { return qobject_cast<kv::MVDetailsWindowController*>(modal) && modal->isVisible(); },
                        [](QWidget* modal) { return static_cast<kv::MVDetailsWindowController*>(modal)->doCancel(), true; },
                        &said),
                    "the record editor of Add Record");
        driver.then(editorOfThePage, "the record editor of the page");
        w.launch.find<QAbstractButton>("mRecordAddButton")->click();
        ASSERT_TRUE(waitFor([&] { return driver.finished(); }));
        EXPECT_EQ(said, "waitingForWindow");
    }
    {
        QString said;
        kvtest::ModalDriver driver;
        driver.then(sendFromInside(
                        "https://locked.example/", [](QWidget* modal) { return qobject_cast<kv::MVLockPanel*>(modal) != nullptr; },
                        kvtest::typePassword(kvtest::kPassword), &said),
                    "the lock panel");
        driver.then(editorOfThePage, "the record editor of the page");
        w.launch.find<QAbstractButton>("mToolbarLockButton")->click();
        ASSERT_TRUE(waitFor([&] { return driver.finished(); }));
        EXPECT_EQ(said, "waitingForUnlock");
    }
    const QDBusPendingCall tooLong = add("https://long.example/" + QString(9000, QLatin1Char('a')));
    ASSERT_TRUE(waitFor([&] { return tooLong.isFinished(); }));
    EXPECT_EQ(answer(tooLong), "error: the page address is longer than 8 KiB");
    EXPECT_EQ(opened, QStringList({"https://free.example/", "https://window.example/", "https://locked.example/"}));
    EXPECT_TRUE(w.alerts.isEmpty()) << w.alerts.join('\n').toStdString();
    w.launch.quit();
}

TEST(BrowserHostLink, PageAddressGainsASchemeOnlyForWww) {
    const QList<std::pair<QString, QString>> cases = {{"www.a.example", "http://www.a.example"},
                                                      {"https://www.a.example", "https://www.a.example"},
                                                      {"a.example", "a.example"},
                                                      {"", ""}};
    for (const auto& [in, out] : cases)
        EXPECT_EQ(kv::BrowserHostLink::pageAddress(in), out) << in.toStdString();
}

} // namespace

#include "BrowserHostLinkTest.moc"
