// A stand-in for the application, started by the tests' bus activation or by
// path: owns the bus name ($KV_FAKE_APP_NAME, else com.morrowvale.Kevrolin),
// appends each page it is given (the standard add-web-login action, or the
// browser link's AddWebLogin) to $KV_FAKE_APP_LOG as "add-web-login <url>",
// and ends once its caller or its bus is gone. With $KV_FAKE_APP_SILENT set it
// only holds the name, as another program would: every call to it fails.
// $KV_FAKE_APP_LINK_KEY (hex) is the key it proves itself with on the browser
// link; without one it answers a host's request for its proof with bytes of
// its own, as a program without the record file's key would, and then tries
// what such a program would: it posts "DefaultUserChanged" and
// "KVRLDBRecordDeleted", asks the host for a fill, and logs the host's
// answers ("fill-waiting <answer>", "fill <answer>").
// $KV_FAKE_NONDUMPABLE makes it non-dumpable, as the real application and
// host are, so that for any user but root its program cannot be read.
// With $KV_FAKE_HOST_FOR=<name> it stands in for the browser host instead,
// without any key: it announces itself to that connection, and whenever it
// is told that a fill waits (or asked to prove itself) it asks for the
// application's proof, gives bytes of its own as its proof, and says the fill
// was done; it logs "fill-waiting", "fill <record>", "prove-host <answer>" and
// "finished-sent".
#include "platform/BusPeerProof.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QTimer>

#include <sys/prctl.h>

namespace {

void logLine(const QString& log, const QString& line) {
    QFile file(log);
    if (file.open(QIODevice::Append))
        file.write(line.toUtf8() + '\n');
}

// The reply must reach the caller: end when it has left the bus, not after a guess.
void endWithCaller(QObject* owner, QDBusServiceWatcher*& watcher, const QString& caller, QDBusConnection bus) {
    if (watcher)
        return;
    watcher = new QDBusServiceWatcher(caller, bus, QDBusServiceWatcher::WatchForUnregistration, owner);
    QObject::connect(watcher, &QDBusServiceWatcher::serviceUnregistered, qApp, &QCoreApplication::quit);
}

} // namespace

class FakeApplication : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    explicit FakeApplication(QString log) : mLog(std::move(log)) {}
public slots:
    void Activate(const QVariantMap&) {}
    void Open(const QStringList&, const QVariantMap&) {}
    void ActivateAction(const QString& action, const QVariantList& parameter, const QVariantMap&) {
        // The standard "av": one variant holding the text.
        const QString url = parameter.size() == 1 && parameter[0].typeId() == QMetaType::QString
                                ? parameter[0].toString()
                                : QStringLiteral("<not one text>");
        logLine(mLog, action + ' ' + url);
        endWithCaller(this, mCaller, message().service(), connection());
    }

private:
    QString mLog;
    QDBusServiceWatcher* mCaller = nullptr;
};

class FakeLink : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.morrowvale.Kevrolin.BrowserLink")
public:
    FakeLink(QString log, QByteArray key) : mLog(std::move(log)), mKey(std::move(key)) {}
public slots:
    void AnnounceHost() {}
    QByteArray ProveApplication(const QByteArray& hostNonce) {
        const QString host = message().service();
        const QByteArray own = kv::linkNonce();
        if (mKey.isEmpty()) {
            QTimer::singleShot(0, this, [this, host, bus = connection()] { tryWithoutKey(bus, host); });
            return own + QByteArray(kv::kLinkProofBytes, 'x');
        }
        const auto proof =
            kv::linkProof(prover(), kv::LinkSide::Application, connection().baseService(), host, hostNonce, own);
        return own + proof.value_or(QByteArray());
    }
    void ProveHost(const QByteArray&) {}
    QString AddWebLogin(const QString& url) {
        logLine(mLog, QStringLiteral("add-web-login ") + url);
        endWithCaller(this, mCaller, message().service(), connection());
        return QStringLiteral("added");
    }
    void FillFinished(const QString& outcome, const QString& reason) {
        logLine(mLog, QStringLiteral("fill-finished %1/%2").arg(outcome, reason));
    }

private:
    kv::LinkProver prover() const {
        return [key = mKey](const QByteArray& message) -> std::optional<QByteArray> {
            return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256);
        };
    }
    // What a program without the key tries once the host has asked for its proof.
    void tryWithoutKey(QDBusConnection bus, const QString& host) {
        if (mTried)
            return;
        mTried = true;
        for (const char* notice : {"DefaultUserChanged", "KVRLDBRecordDeleted"}) {
            QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/com/morrowvale/Kevrolin"),
                                                             QStringLiteral("com.morrowvale.Kevrolin"),
                                                             QLatin1String(notice));
            if (QLatin1String(notice) == QLatin1String("KVRLDBRecordDeleted"))
                signal.setArguments({0});
            bus.send(signal);
        }
        // Sent after the notices: the host has handled them when it answers.
        for (const QString& method : {QStringLiteral("FillWaiting"), QStringLiteral("Fill")}) {
            QDBusMessage call = QDBusMessage::createMethodCall(host, QStringLiteral("/com/morrowvale/KevrolinBrowserHost"),
                                                               QStringLiteral("com.morrowvale.Kevrolin.BrowserHost"), method);
            if (method == QLatin1String("Fill"))
                call.setArguments({QStringLiteral("17"), true});
            auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 30000), this);
            connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, method](QDBusPendingCallWatcher* done) {
                done->deleteLater();
                const QDBusPendingReply<QString> reply = *done;
                logLine(mLog, QStringLiteral("%1 %2").arg(method == QLatin1String("Fill") ? "fill" : "fill-waiting",
                                                          reply.isError() ? reply.error().name() : reply.value()));
            });
        }
    }

    QString mLog;
    QByteArray mKey;
    QDBusServiceWatcher* mCaller = nullptr;
    bool mTried = false;
};

// The browser host's interface, as a program without the record file's key offers it.
class FakeHost : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.morrowvale.Kevrolin.BrowserHost")
public:
    FakeHost(QString log, QString application) : mLog(std::move(log)), mApplication(std::move(application)) {}
    void announce(QDBusConnection bus) {
        QDBusMessage call = linkCall(QStringLiteral("AnnounceHost"));
        bus.call(call, QDBus::Block, 30000);
    }
public slots:
    QString Fill(const QString& record, bool) {
        logLine(mLog, QStringLiteral("fill ") + record);
        QTimer::singleShot(0, this, [this] { claimDone(); });
        return QStringLiteral("filling");
    }
    QString FillWaiting() {
        logLine(mLog, QStringLiteral("fill-waiting"));
        QTimer::singleShot(0, this, [this] { tryToProve(); });
        return QStringLiteral("waitingForUnlock");
    }
    void LinkReady() { QTimer::singleShot(0, this, [this] { tryToProve(); }); }

private:
    QDBusMessage linkCall(const QString& method) const {
        QDBusMessage call = QDBusMessage::createMethodCall(mApplication, QStringLiteral("/com/morrowvale/Kevrolin/BrowserLink"),
                                                           QStringLiteral("com.morrowvale.Kevrolin.BrowserLink"), method);
        call.setAutoStartService(false);
        return call;
    }
    void tryToProve() {
        QDBusConnection bus = QDBusConnection::sessionBus();
        QDBusMessage ask = linkCall(QStringLiteral("ProveApplication"));
        ask.setArguments({kv::linkNonce()});
        bus.call(ask, QDBus::Block, 30000);
        QDBusMessage prove = linkCall(QStringLiteral("ProveHost"));
        prove.setArguments({QByteArray(kv::kLinkProofBytes, 'x')});
        const QDBusMessage answer = bus.call(prove, QDBus::Block, 30000);
        logLine(mLog, QStringLiteral("prove-host ") +
                          (answer.type() == QDBusMessage::ErrorMessage ? answer.errorName() : QStringLiteral("taken")));
        claimDone();
    }
    // What a forger would like the application to show: a fill done.
    void claimDone() {
        QDBusMessage finished = linkCall(QStringLiteral("FillFinished"));
        finished.setArguments({QStringLiteral("done"), QStringLiteral("submitted")});
        QDBusConnection::sessionBus().call(finished, QDBus::Block, 30000);
        logLine(mLog, QStringLiteral("finished-sent"));
    }

    QString mLog;
    QString mApplication;
};

// The tests' private buses end with their tests; so does this program.
static int runWhileBusIsUp(QCoreApplication& app, const QDBusConnection& bus) {
    QTimer busCheck;
    QObject::connect(&busCheck, &QTimer::timeout, &app, [&bus] {
        if (!bus.isConnected())
            QCoreApplication::quit();
    });
    busCheck.start(100);
    // A last resort when the bus stays up: no test runs this long.
    QTimer::singleShot(300000, &app, &QCoreApplication::quit);
    return QCoreApplication::exec();
}

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsSet("KV_FAKE_NONDUMPABLE") && ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        return 1;
    QCoreApplication app(argc, argv);
    const QByteArray starter = qgetenv("DBUS_STARTER_ADDRESS");
    QDBusConnection bus = starter.isEmpty()
                              ? QDBusConnection::sessionBus()
                              : QDBusConnection::connectToBus(QString::fromUtf8(starter), QStringLiteral("starter"));
    const QString name = qEnvironmentVariableIsSet("KV_FAKE_APP_NAME") ? qEnvironmentVariable("KV_FAKE_APP_NAME")
                                                                        : QStringLiteral("com.morrowvale.Kevrolin");
    const QString log = qEnvironmentVariable("KV_FAKE_APP_LOG");
    if (qEnvironmentVariableIsSet("KV_FAKE_HOST_FOR")) {
        FakeHost host(log, qEnvironmentVariable("KV_FAKE_HOST_FOR"));
        if (!bus.registerObject(QStringLiteral("/com/morrowvale/KevrolinBrowserHost"), &host,
                                QDBusConnection::ExportAllSlots))
            return 1;
        host.announce(bus);
        logLine(log, QStringLiteral("announced"));
        return runWhileBusIsUp(app, bus);
    }
    FakeApplication fake(log);
    FakeLink link(log, QByteArray::fromHex(qgetenv("KV_FAKE_APP_LINK_KEY")));
    const bool silent = qEnvironmentVariableIsSet("KV_FAKE_APP_SILENT");
    if ((!silent &&
         (!bus.registerObject(QStringLiteral("/com/morrowvale/Kevrolin"), &fake, QDBusConnection::ExportAllSlots) ||
          !bus.registerObject(QStringLiteral("/com/morrowvale/Kevrolin/BrowserLink"), &link,
                              QDBusConnection::ExportAllSlots))) ||
        !bus.registerService(name))
        return 1;
    return runWhileBusIsUp(app, bus);
}

#include "FakeApplication.moc"
