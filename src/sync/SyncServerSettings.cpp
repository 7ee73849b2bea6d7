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
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(QFile::decodeName(runtime)).exists())
        return QDir(QFile::decodeName(runtime)).filePath(QStringLiteral("kevrolin"));
    // No runtime folder: one of our own under the temporary folder, per user.
    return QDir(QDir::tempPath()).filePath(QStringLiteral("kevrolin-%1").arg(::getuid()));
}

} // namespace kv
