#include "sync/SyncServerSettings.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cstdlib>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kv {

const char* syncDeviceKindName(SyncDeviceKind kind) {
    switch (kind) {
    case SyncDeviceKind::IPhone:
        return "iPhone";
    case SyncDeviceKind::Android:
        return "Android";
    case SyncDeviceKind::BlackBerry:
        return "BlackBerry";
    case SyncDeviceKind::WindowsPhone:
        return "Windows Phone";
    }
    return "device";
}

void SyncListenerSettings::pause(std::chrono::milliseconds duration) const {
    if (sleep)
        sleep(duration);
    else
        std::this_thread::sleep_for(duration);
}

QString SyncListenerSettings::effectiveWorkingFolderRoot() const {
    if (!workingFolderRoot.isEmpty())
        return workingFolderRoot;
    // On disk: the runtime folder and often the temporary one are kept in
    // memory, and a device's files must not fill it.
    const QByteArray cache = qgetenv("XDG_CACHE_HOME");
    if (!cache.isEmpty() && QDir::isAbsolutePath(QFile::decodeName(cache)))
        return QDir(QFile::decodeName(cache)).filePath(QStringLiteral("kevrolin/sync"));
    return QDir(QDir::homePath()).filePath(QStringLiteral(".cache/kevrolin/sync"));
}

} // namespace kv
