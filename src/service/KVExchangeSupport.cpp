#include "service/KVExchangeSupport.h"

#include "core/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kv {

std::unique_ptr<QTemporaryDir> makeBuildFolderBeside(const QString& destination) {
    const QFileInfo info(destination);
    QDir().mkpath(info.absolutePath());
    auto folder =
        std::make_unique<QTemporaryDir>(info.absolutePath() + QStringLiteral("/.kevrolin-build-XXXXXX"));
    if (folder->isValid())
        QFile::setPermissions(folder->path(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return folder;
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
