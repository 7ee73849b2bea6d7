// Both ends of a bus peer check, as separate processes of whatever user runs them:
//   hold NAME [nondumpable]  takes NAME on the session bus, prints "ready", waits for stdin to close
//   check NAME PROGRAM       exits 0 when busPeerRuns trusts NAME's owner as PROGRAM, 1 when not
#include "platform/BusPeer.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QSocketNotifier>

#include <cstdio>
#include <sys/prctl.h>
#include <unistd.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "no session bus\n");
        return 2;
    }
    if (args.size() >= 3 && args[1] == "hold") {
        if (args.size() > 3 && args[3] == "nondumpable" && ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
            return 2;
        if (bus.interface()->registerService(args[2], QDBusConnectionInterface::DontQueueService,
                                             QDBusConnectionInterface::DontAllowReplacement) !=
            QDBusConnectionInterface::ServiceRegistered)
            return 2;
        std::printf("ready\n");
        std::fflush(stdout);
        QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(&input, &QSocketNotifier::activated, &app, [&app] {
            char c = 0;
            if (::read(STDIN_FILENO, &c, 1) <= 0)
                app.quit();
        });
        return app.exec();
    }
    if (args.size() == 4 && args[1] == "check") {
        const auto peer = kv::busPeer(bus, args[2]);
        std::printf("uid %u pid %u program '%s' hidden %d\n", peer ? peer->uid : 0u, peer ? peer->pid : 0u,
                    peer ? qPrintable(peer->executable) : "", peer ? int(peer->programHidden) : 0);
        return kv::busPeerRuns(bus, args[2], args[3]) ? 0 : 1;
    }
    return 2;
}
