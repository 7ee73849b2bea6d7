// The browser test's stand-ins, in $HOME:
//   kvbrowser_fixture records <port>   makes the current user's record file
//                                      (password "kvtest-pw") with the test's records
//   kvbrowser_fixture big <count>      adds the user "Big" with <count> records (same
//                                      password), makes it current, posts DefaultUserChanged
//   kvbrowser_fixture application      owns the application's bus name: logs each
//                                      add-web-login, keeps the browser link, and on
//                                      standard input takes lines
//                                      "weblogin <url>\t<user>\t<password>\t<0|1>" (the
//                                      application's web-login command) and "userchanged"
// It prints one JSON line per event on standard output.
#include "app/BrowserHostLink.h"
#include "panels/WebLogin.h"
#include "platform/DictionaryKeys.h"
#include "platform/DistributedNotice.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "service/helpers/WriterSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

void say(const QJsonObject& event) {
    std::printf("%s\n", QJsonDocument(event).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

int makeRecords(const QString& port) {
    const QByteArray config = QFile::encodeName(QDir::homePath() + "/.config");
    kv::MVUserDefaults defaults(kvhelper::writerEnvironment(config.constData(), "/nonexistent/kevrolin"));
    kv::KevrolinDataBaseWrapper service(&defaults);
    service.setNoticePoster([](const QString&) {});
    service.init();
    const QString site = "http://127.0.0.1:" + port;
    const QString web = kv::KevrolinDataBaseWrapper::kWebLoginsUID;
    QString otherType;
    int maskedField = 0;
    for (const QVariant& v : service.mTypes()) {
        const QVariantMap type = v.toMap();
        if (type.value("UID").toString() == web || !otherType.isEmpty())
            continue;
        for (int n = 2; n <= 3 && !maskedField; ++n)
            if (type.value(QString("Field %1").arg(n)).toMap().value("Mask").toBool()) {
                otherType = type.value("UID").toString();
                maskedField = n;
            }
    }
    const auto add = [&](const QString& type, const QStringList& fields) {
        QVariantMap item{{QString(kv::keys::kTypeUID), type},
                         {QString(kv::keys::kType), service.typeNameWithUID(type)},
                         {QString(kv::keys::kCategoryUID), QString(kv::KevrolinDataBaseWrapper::kUnfiledUID)}};
        for (int i = 0; i < fields.size(); ++i)
            item.insert(QString("Field %1").arg(i + 1), fields[i]);
        return service.addNewItem(item) == 0;
    };
    QStringList locker{"Locker", QString(), QString()};
    locker[maskedField - 1] = "s3cret-Locker";
    const bool ok = service.storePassword("kvtest-pw") == 0 &&
                    add(web, {"gamma", "gus", "pw-gamma", site + "/elsewhere"}) &&
                    add(web, {"delta", "dan", "pw-delta", site + "/other-port"}) &&
                    add(web, {"beta", "bob", "goldfish-7", site + "/never"}) &&
                    add(web, {"Alpha", "an\"na'\\x", "p\"a'ss\\w0rd \\\"", "  " + site + "/login?gold  "}) &&
                    !otherType.isEmpty() && add(otherType, locker);
    say({{"records", ok}});
    return ok ? 0 : 1;
}

// A second user, made the current one, with `count` records: web logins and
// other records in turn, stored with one save; the host is told of the change.
int makeBigUser(int count) {
    const QByteArray config = QFile::encodeName(QDir::homePath() + "/.config");
    kv::MVUserDefaults defaults(kvhelper::writerEnvironment(config.constData(), "/nonexistent/kevrolin"));
    kv::KevrolinDataBaseWrapper service(&defaults);
    service.setNoticePoster([](const QString&) {});
    service.init();
    QString big;
    if (service.addUser("Big") == 0)
        for (const QString& user : service.getUsers())
            if (user.endsWith(">Big"))
                big = user;
    if (big.isEmpty() || service.setCurrentUser(big) != 0)
        return say({{"big", false}, {"why", "user"}}), 1;
    const QString web = kv::KevrolinDataBaseWrapper::kWebLoginsUID;
    QString otherType;
    for (const QVariant& v : service.mTypes())
        if (const QString uid = v.toMap().value("UID").toString(); uid != web && otherType.isEmpty() &&
                                                                  uid != kv::KevrolinDataBaseWrapper::kUnfiledUID)
            otherType = uid;
    for (int i = 0; i < count; ++i) {
        const QString type = i % 2 ? otherType : web;
        QVariantMap item{{QString(kv::keys::kTypeUID), type},
                         {QString(kv::keys::kType), service.typeNameWithUID(type)},
                         {QString(kv::keys::kCategoryUID), QString(kv::KevrolinDataBaseWrapper::kUnfiledUID)},
                         {QString(kv::keys::kField1), QString("Record %1").arg(i, 5, 10, QChar('0'))},
                         {QString(kv::keys::kField2), QString("user%1").arg(i)},
                         {QString(kv::keys::kField3), QString("pw-%1").arg(i)},
                         {QString(kv::keys::kField4), QString("https://r%1.example/login").arg(i)}};
        service.createNewRecord(item);
    }
    const bool ok = service.storePassword("kvtest-pw") == 0;
    say({{"big", ok}, {"posted", kv::postDistributedNotice(QLatin1String(kv::kNoticeDefaultUserChanged))}});
    return ok ? 0 : 1;
}

class Application : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public slots:
    void Activate(const QVariantMap&) {}
    void Open(const QStringList&, const QVariantMap&) {}
    void ActivateAction(const QString& action, const QVariantList& parameter, const QVariantMap&) {
        say({{"action", action}, {"url", parameter.value(0).toString()}});
    }
};

int runApplication(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    Application fake;
    kv::BrowserHostLink link(bus);
    if (!bus.registerObject("/com/morrowvale/Kevrolin", &fake, QDBusConnection::ExportAllSlots) || !link.attach() ||
        !bus.registerService("com.morrowvale.Kevrolin"))
        return 1;
    QTimer hosts;
    QString lastHost;
    QObject::connect(&hosts, &QTimer::timeout, &app, [&] {
        if (link.hostName() != lastHost)
            say({{"host", lastHost = link.hostName()}});
    });
    hosts.start(100);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        std::string line;
        if (!std::getline(std::cin, line)) {
            QCoreApplication::quit();
            return;
        }
        const QString text = QString::fromStdString(line);
        if (text == "userchanged") {
            say({{"posted", kv::postDistributedNotice(QLatin1String(kv::kNoticeDefaultUserChanged))}});
        } else if (text.startsWith("weblogin ")) {
            const QStringList parts = text.mid(9).split('\t');
            kv::WebLoginServices services;
            services.sendFill = [&](const QString& url, const QString& user, QString& password, bool autoSubmit) {
                return link.sendFill(url, user, password, autoSubmit);
            };
            services.openUrl = [](const QUrl& url) { return say({{"opened", url.toString()}}), true; };
            services.alert = [](const QString& message) { say({{"alert", message}}); };
            kv::runWebLogin(parts.value(0), parts.value(1), parts.value(2), parts.value(3) == "1", services);
            say({{"weblogin", "done"}});
        }
    });
    say({{"ready", true}});
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "records" && argc == 3) {
        QCoreApplication app(argc, argv);
        return makeRecords(QString::fromLocal8Bit(argv[2]));
    }
    if (mode == "big" && argc == 3) {
        QCoreApplication app(argc, argv);
        return makeBigUser(std::atoi(argv[2]));
    }
    if (mode == "application")
        return runApplication(argc, argv);
    std::fprintf(stderr, "usage: %s records <port> | application\n", argv[0]);
    return 2;
}

#include "BrowserFixture.moc"
