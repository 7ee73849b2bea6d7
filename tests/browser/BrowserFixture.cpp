// The browser test's stand-ins, in $HOME:
//   kvbrowser_fixture records <port>   makes the current user's record file
//                                      (password "kvtest-pw") with the test's records
//   kvbrowser_fixture big <count>      adds the user "Big" with <count> records (same
//                                      password), makes it current, posts DefaultUserChanged
//   kvbrowser_fixture application      owns the application's bus name, non-dumpable
//                                      as the application is (so for any user but root
//                                      its program cannot be read), without the record
//                                      file's key: logs each add-web-login, keeps the
//                                      browser link, and on
//                                      standard input takes lines
//                                      "weblogin <url>\t<unique ID>\t<0|1>" (the
//                                      application's web-login command) and "userchanged"
//   kvbrowser_fixture monitor          becomes a monitor of the session bus
//                                      (BecomeMonitor), as any program of the user
//                                      may, and prints every message with its body
//                                      and what every descriptor in it could be read to hold
// It prints one JSON line per event on standard output.
#include "app/browser/BrowserHostLink.h"
#include "panels/browser/WebLogin.h"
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

#include <QJsonArray>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <sys/prctl.h>
#include <mutex>
#include <string>
#include <string_view>
#include <unistd.h>

#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#pragma pop_macro("signals")

namespace {

// Events go out as one compact line each. The flush matters because standard output is fully
// buffered when it is a pipe, and a reader waiting for the line would not get it yet.
void say(const QJsonObject& event) {
    std::printf("%s\n", QJsonDocument(event).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

int makeRecords(const QString& port) {
    const QByteArray config = QFile::encodeName(QDir::homePath() + "/.config");
    kv::MVUserDefaults defaults(kvhelper::writerEnvironment(config.constData(), "/nonexistent/kevrolin"));
    kv::KevrolinDataBaseWrapper service(&defaults);
    // An empty poster, set before init(), so that changes made through this service announce
    // nothing.
    service.setNoticePoster([](const QString&) {});
    service.init();
    const QString site = "http://127.0.0.1:" + port;
    const QString web = kv::KevrolinDataBaseWrapper::kWebLoginsUID;
    QString otherType;
    int maskedField = 0;
    // Finds the first type other than Web Logins whose Field 2 or Field 3 is masked. Once
    // otherType is set, the remaining types are skipped.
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
    // Entry 0 of fields becomes "Field 1", entry 1 "Field 2" and so on, and the record goes into
    // Unfiled. For web logins the four are name, user, password and URL.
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
    // The chain stops at the first failure, and the password is stored before the first record is
    // added. The web logins are not in alphabetical order, and Alpha carries quotes, backslashes
    // and spaces around its URL, so sorting, escaping and trimming have something to work on.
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
// other records in turn, stored with one save. The notice it posts is not the
// application's and is not taken; a locked popup reads the change from the files.
int makeBigUser(int count) {
    const QByteArray config = QFile::encodeName(QDir::homePath() + "/.config");
    kv::MVUserDefaults defaults(kvhelper::writerEnvironment(config.constData(), "/nonexistent/kevrolin"));
    kv::KevrolinDataBaseWrapper service(&defaults);
    service.setNoticePoster([](const QString&) {});
    service.init();
    QString big;
    // The status of addUser() does not tell how the user is listed, so the full string is looked
    // up by its ending. If adding fails or nothing matches, big stays empty and the run ends
    // below.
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
    // Even numbers become web logins, odd ones the other type. Record 12 is named "Record 00012":
    // with five digits the order by text equals the order by number up to 99999.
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
    // The reverse of makeRecords(): the password comes after the records, and this call saves them
    // all.
    const bool ok = service.storePassword("kvtest-pw") == 0;
    // The notice is posted even when storing failed; its own result is printed but does not affect
    // the exit status.
    say({{"big", ok}, {"posted", kv::postDistributedNotice(QLatin1String(kv::kNoticeDefaultUserChanged))}});
    return ok ? 0 : 1;
}

// The object that clients call on the bus. Q_CLASSINFO sets the interface name Qt exports; without
// it the name would be derived from the class. Activate() and Open() do nothing, but callers still
// get a normal reply.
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
    if (::prctl(PR_SET_DUMPABLE, 0) != 0)
        return 1;
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    Application fake;
    kv::BrowserHostLink link(bus);
    // The object and the link are in place before the name is claimed, so whoever sees the name
    // appear can call at once. A failure of any step ends the run.
    if (!bus.registerObject("/com/morrowvale/Kevrolin", &fake, QDBusConnection::ExportAllSlots) || !link.attach() ||
        !bus.registerService("com.morrowvale.Kevrolin"))
        return 1;
    QTimer hosts;
    QString lastHost;
    // Polled every 100 ms but printed only on a change; the assignment inside the braces keeps the
    // new name for the next comparison.
    QObject::connect(&hosts, &QTimer::timeout, &app, [&] {
        if (link.hostName() != lastHost)
            say({{"host", lastHost = link.hostName()}});
    });
    hosts.start(100);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        std::string line;
        // End of input stops the program, so a test can end it by closing its side of the pipe.
        if (!std::getline(std::cin, line)) {
            QCoreApplication::quit();
            return;
        }
        const QString text = QString::fromStdString(line);
        if (text == "userchanged") {
            say({{"posted", kv::postDistributedNotice(QLatin1String(kv::kNoticeDefaultUserChanged))}});
        } else if (text.startsWith("weblogin ")) {
            // 9 is the length of "weblogin " with its space. value() gives an empty string for a
            // missing part, so a line without the last part runs with the flag false.
            const QStringList parts = text.mid(9).split('\t');
            // runWebLogin() is the application's own code; here its fill goes over the real link,
            // while opening a page and showing an alert are printed instead.
            kv::WebLoginServices services;
            services.sendFill = [&link](const QString& reference, bool autoSubmit) {
                return link.sendFill(reference, autoSubmit);
            };
            services.openUrl = [](const QUrl& url) { return say({{"opened", url.toString()}}), true; };
            services.alert = [](const QString& message) { say({{"alert", message}}); };
            kv::runWebLogin(parts.value(0), parts.value(1), parts.value(2) == "1", services);
            say({{"weblogin", "done"}});
        }
    });
    // Printed once the name is owned and standard input is watched, so a test can wait for it
    // before sending anything.
    say({{"ready", true}});
    return QCoreApplication::exec();
}

// ---- a bus monitor -------------------------------------------------------------------------

std::mutex gPrint;
// Set in runMonitor() before the filter is added; the filter reads it on another thread.
std::string gUniqueName;

// Whatever the descriptor's file or pipe holds now, without waiting.
std::string readDescriptor(int fd) {
    std::string text;
    // Non-blocking mode makes read() fail on an empty pipe whose writer is still open, where it
    // would otherwise wait.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    char buffer[4096];
    // The shift binds before the comparison, so the limit is 1,048,576 bytes: 256 full chunks of
    // 4096 are kept, and what the next read returns is dropped.
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < 1 << 20;)
        text.append(buffer, static_cast<size_t>(n));
    return text;
}

// GDBus calls this on its worker thread for messages in both directions. Returning the message
// lets it continue; returning null means the filter has consumed it and must release it, as the
// end of the function does.
GDBusMessage* monitorFilter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
    const GDBusMessageType type = g_dbus_message_get_message_type(message);
    const char* sender = g_dbus_message_get_sender(message);
    const char* destination = g_dbus_message_get_destination(message);
    // The daemon's answers to this connection's own calls go on; a monitor
    // must never answer what it sees, so everything else stops here.
    if (!incoming || ((type == G_DBUS_MESSAGE_TYPE_METHOD_RETURN || type == G_DBUS_MESSAGE_TYPE_ERROR) &&
                      destination && gUniqueName == destination && sender &&
                      std::string_view(sender) == "org.freedesktop.DBus"))
        return message;
    QJsonObject line{{"sender", QString::fromUtf8(sender ? sender : "")},
                     {"destination", QString::fromUtf8(destination ? destination : "")},
                     {"member", QString::fromUtf8(g_dbus_message_get_member(message) ? g_dbus_message_get_member(message) : "")},
                     {"type", int(type)}};
    if (GVariant* body = g_dbus_message_get_body(message)) {
        gchar* text = g_variant_print(body, TRUE);
        line.insert("body", QString::fromUtf8(text));
        g_free(text);
    }
    QJsonArray descriptors;
    if (GUnixFDList* list = g_dbus_message_get_unix_fd_list(message)) {
        for (int i = 0; i < g_unix_fd_list_get_length(list); ++i) {
            // This returns a duplicate of the descriptor, or -1 on failure, so the copy has to be
            // closed here; the list keeps its own.
            const int fd = g_unix_fd_list_get(list, i, nullptr);
            if (fd < 0)
                continue;
            descriptors.append(QString::fromStdString(readDescriptor(fd)));
            ::close(fd);
        }
    }
    line.insert("descriptors", descriptors);
    {
        std::lock_guard<std::mutex> lock(gPrint);
        say(line);
    }
    g_object_unref(message);
    return nullptr;
}

int runMonitor() {
    GError* error = nullptr;
    // A connection of its own rather than GLib's shared one, because a connection that has become
    // a monitor can no longer be used to send messages.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    GDBusConnection* bus =
        address ? g_dbus_connection_new_for_address_sync(
                      address,
                      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                      nullptr, nullptr, &error)
                : nullptr;
    g_free(address);
    if (!bus)
        return say({{"monitoring", false}, {"why", QString::fromUtf8(error ? error->message : "")}}), 1;
    // The name exists already because MESSAGE_BUS_CONNECTION makes the constructor say Hello. The
    // filter needs it to let through the answer to the call below.
    gUniqueName = g_dbus_connection_get_unique_name(bus);
    // Added before BecomeMonitor: from then on every message passes it.
    g_dbus_connection_add_filter(bus, monitorFilter, nullptr, nullptr);
    // An empty list of match rules asks for every message. The call waits at most 30 seconds for
    // its answer.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
        g_variant_new("(@asu)", g_variant_new_strv(nullptr, 0), 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 30000, nullptr,
        &error);
    {
        std::lock_guard<std::mutex> lock(gPrint);
        say({{"monitoring", reply != nullptr}});
    }
    if (!reply)
        return 1;
    g_variant_unref(reply);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // Nothing here quits the loop: the monitor runs until the process is ended from outside.
    g_main_loop_run(loop);
    return 0;
}

} // namespace

// Modes that need a Qt application build their own, which lets application mode call prctl()
// first. Status 2 marks wrong arguments, 1 a run that failed.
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
    if (mode == "monitor")
        return runMonitor();
    std::fprintf(stderr, "usage: %s records <port> | big <count> | application | monitor\n", argv[0]);
    return 2;
}

#include "BrowserFixture.moc"
