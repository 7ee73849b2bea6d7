#include "platform/RemovableDisk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace kv {

namespace {

bool readsOne(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    return f.read(16).trimmed() == "1";
}

} // namespace

SysfsRemovableDiskProbe::SysfsRemovableDiskProbe(QString sysfsRoot) : mSysfsRoot(std::move(sysfsRoot)) {}

bool SysfsRemovableDiskProbe::isOnRemovableDisk(const QString& path) const {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    const QString link =
        QStringLiteral("%1/dev/block/%2:%3").arg(mSysfsRoot).arg(major(st.st_dev)).arg(minor(st.st_dev));
    const QString device = QFileInfo(link).canonicalFilePath();
    if (device.isEmpty())
        return false; // not a block device (tmpfs, overlay, network file systems)
    if (readsOne(device + QLatin1String("/removable")))
        return true;
    // A partition carries no flag of its own; its disk is the parent folder.
    if (QFileInfo::exists(device + QLatin1String("/partition")))
        return readsOne(QFileInfo(device).absolutePath() + QLatin1String("/removable"));
    return false;
}

bool SysfsRemovableDiskProbe::isWritableFolder(const QString& folder) const {
    return ::access(QFile::encodeName(folder).constData(), W_OK) == 0;
}

} // namespace kv
