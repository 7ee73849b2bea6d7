#include "service/KVExchangeSupport.h"

#include "core/AtomicFile.h"
#include "core/RecordFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <unistd.h>

namespace kv {

bool makePrivateFolder(const QString& path) {
    if (path.isEmpty())
        return false;
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (QFileInfo(clean).isDir())
        return true;
    const QString parent = QFileInfo(clean).absolutePath();
    if (parent != clean && !makePrivateFolder(parent))
        return false;
    if (::mkdir(QFile::encodeName(clean).constData(), 0700) != 0 && errno != EEXIST)
        return false;
    return QFileInfo(clean).isDir();
}

BuildFolder::BuildFolder(const QString& destination) {
    const QFileInfo info(destination);
    makePrivateFolder(info.absolutePath());
    RemoveLeftovers(QFile::encodeName(info.absolutePath()).toStdString(), false);
    errno = 0;
    mFolder = std::make_unique<QTemporaryDir>(info.absolutePath() + QStringLiteral("/.kevrolin-build-XXXXXX"));
    if (!mFolder->isValid()) {
        mError = -(errno != 0 ? errno : EIO);
        return;
    }
    mFolder->setAutoRemove(false); // erased (overwritten first) below
    QFile::setPermissions(mFolder->path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    mLockFd = ::open(QFile::encodeName(mFolder->path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (mLockFd >= 0)
        ::flock(mLockFd, LOCK_EX | LOCK_NB);
}

BuildFolder::~BuildFolder() {
    if (mFolder && mFolder->isValid())
        EraseFolder(QFile::encodeName(mFolder->path()).toStdString());
    if (mLockFd >= 0)
        ::close(mLockFd);
}

bool BuildFolder::isValid() const {
    return mFolder && mFolder->isValid();
}

QString BuildFolder::path() const {
    return mFolder->path();
}

QString BuildFolder::filePath(const QString& name) const {
    return mFolder->filePath(name);
}

std::unique_ptr<BuildFolder> makeBuildFolderBeside(const QString& destination) {
    return std::make_unique<BuildFolder>(destination);
}

bool swapIntoPlace(const QString& built, const QString& target, QString* error) {
    const QByteArray from = QFile::encodeName(built);
    const QByteArray to = QFile::encodeName(target);
    const QFileInfo existing(target);
    if (!existing.exists() && !existing.isSymLink()) {
        if (std::rename(from.constData(), to.constData()) == 0) {
            FsyncDirectory(std::filesystem::path(QFile::encodeName(existing.absolutePath()).toStdString()));
            return true;
        }
        if (error)
            *error =
                QStringLiteral("Cannot rename %1: %2").arg(built, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    // Where the file system cannot exchange, the built file is renamed over
    // the target (a folder cannot be, and that fails cleanly).
    const std::error_code ec =
        ExchangeFiles(std::filesystem::path(to.toStdString()), std::filesystem::path(from.toStdString()));
    if (!ec) {
        FsyncDirectory(std::filesystem::path(QFile::encodeName(existing.absolutePath()).toStdString()));
        return true;
    }
    if (error)
        *error = QStringLiteral("Cannot exchange %1 and %2: %3")
                     .arg(built, target, QString::fromStdString(ec.message()));
    return false;
}

} // namespace kv
