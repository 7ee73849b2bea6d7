// kevrolin-browser-host: the native-messaging host the browser starts for the
// Kevrolin extension. Frames come on standard input and go out on standard
// output; everything runs in one event loop.
#include "plugin/BrowserHost.h"
#include "plugin/KVLPluginInterface.h"
#include "plugin/NativeMessaging.h"
#include "plugin/PluginDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// The browser names the calling extension by its origin as the first argument.
constexpr char kExtensionOrigin[] = "chrome-extension://" KV_EXTENSION_ID "/";

bool writeAll(int fd, const QByteArray& bytes) {
    const char* p = bytes.constData();
    std::size_t left = static_cast<std::size_t>(bytes.size());
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// This installation's file at `fromHost` (relative to the host's folder), or
// this build tree's when the host runs from it.
QString sameInstallation(const QString& fromHost, const QString& inBuildTree) {
    const QString own = kv::KVLPluginInterface::ownFolder();
    if (!inBuildTree.isEmpty() && own == QFileInfo(QStringLiteral(KV_BUILD_HOST_DIR)).canonicalFilePath())
        return inBuildTree;
    return QDir::cleanPath(own + QLatin1Char('/') + fromHost);
}

} // namespace

int main(int argc, char** argv) {
    // Decrypted records live in this process: no core dumps, no ptrace by others.
    ::prctl(PR_SET_DUMPABLE, 0);
    std::signal(SIGPIPE, SIG_IGN);
    if (argc < 2 || std::strcmp(argv[1], kExtensionOrigin) != 0) {
        std::fprintf(stderr, "kevrolin-browser-host: started for an unknown caller; only the Kevrolin extension may use it\n");
        return 1;
    }

    QCoreApplication app(argc, argv);
    kv::PluginDefaultsFile defaults;
    kv::KVLPluginInterface::Options options;
    options.bundlePath = kv::KVLPluginInterface::ownFolder() + QLatin1Char('/') + QLatin1String(kv::kKVLSafariBundleName);
    options.applicationPath = QStringLiteral(KV_APPLICATION_PATH);
    // The application trusted on the bus: the one of this host's installation.
    options.trustedApplication = sameInstallation(QStringLiteral(KV_APP_FROM_HOST), QStringLiteral(KV_BUILD_APP_PATH));
    options.defaults = &defaults;
    kv::KVLPluginInterface bridge(std::move(options));

    kv::BrowserHost host(bridge, [](const QByteArray& frame) {
        // The browser went away: nothing more to do.
        if (frame.isEmpty() || !writeAll(STDOUT_FILENO, frame))
            QCoreApplication::exit(0);
    });
    host.setUserGuide(sameInstallation(QStringLiteral(KV_GUIDE_FROM_HOST), QStringLiteral(KV_BUILD_GUIDE_PATH)));
    host.attach();

    ::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n > 0) {
                host.receive(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            // End of input: the extension closed its port.
            input.setEnabled(false);
            QCoreApplication::exit(0);
            break;
        }
        std::memset(buffer, 0, sizeof buffer);
    });
    return QCoreApplication::exec();
}
