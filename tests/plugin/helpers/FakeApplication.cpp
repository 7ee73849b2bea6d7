// A stand-in for the application, started by the tests' bus activation or by
// path: owns the bus name ($KV_FAKE_APP_NAME, else com.morrowvale.Kevrolin),
// appends each add-web-login URL to $KV_FAKE_APP_LOG and ends once its caller
// or its bus is gone. With $KV_FAKE_APP_SILENT set it only holds the name, as
// another program would: every call to it fails.
#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QFile>
#include <QTimer>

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
        QFile file(mLog);
        if (file.open(QIODevice::Append))
            file.write(action.toUtf8() + ' ' + url.toUtf8() + '\n');
        // The reply must reach the caller: end when it has left the bus, not after a guess.
        if (!mCaller) {
            mCaller = new QDBusServiceWatcher(message().service(), connection(),
                                              QDBusServiceWatcher::WatchForUnregistration, this);
            connect(mCaller, &QDBusServiceWatcher::serviceUnregistered, qApp, &QCoreApplication::quit);
        }
    }

private:
    QString mLog;
    QDBusServiceWatcher* mCaller = nullptr;
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QByteArray starter = qgetenv("DBUS_STARTER_ADDRESS");
    QDBusConnection bus = starter.isEmpty()
                              ? QDBusConnection::sessionBus()
                              : QDBusConnection::connectToBus(QString::fromUtf8(starter), QStringLiteral("starter"));
    const QString name = qEnvironmentVariableIsSet("KV_FAKE_APP_NAME") ? qEnvironmentVariable("KV_FAKE_APP_NAME")
                                                                        : QStringLiteral("com.morrowvale.Kevrolin");
    FakeApplication fake(qEnvironmentVariable("KV_FAKE_APP_LOG"));
    const bool silent = qEnvironmentVariableIsSet("KV_FAKE_APP_SILENT");
    if ((!silent &&
         !bus.registerObject(QStringLiteral("/com/morrowvale/Kevrolin"), &fake, QDBusConnection::ExportAllSlots)) ||
        !bus.registerService(name))
        return 1;
    // The tests' private buses end with their tests; so does this program.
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

#include "FakeApplication.moc"
