#include "sync/SyncWorkFolder.h"


#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

namespace {

QString makePrivateTemp(const QString& root, const char* prefix) {
    QByteArray pattern = QFile::encodeName(QDir(root).filePath(QString::fromLatin1(prefix) + "XXXXXX"));
    if (!::mkdtemp(pattern.data())) // 0700
        return {};
    return QFile::decodeName(pattern);
}

bool removeTree(const QString& path) {
    return path.isEmpty() || !QFileInfo::exists(path) || QDir(path).removeRecursively();
}

} // namespace

bool ensurePrivateFolder(const QString& path, QString* error) {
    const QByteArray native = QFile::encodeName(path);
    const QString parent = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(parent)) {
        if (error)
            *error = QStringLiteral("Cannot make %1").arg(parent);
        return false;
    }
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        if (error)
            *error = QStringLiteral("Cannot make %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 0077) != 0) {
        if (error)
            *error = QStringLiteral("%1 is not a private folder of this user").arg(path);
        return false;
    }
    return true;
}

std::unique_ptr<SyncWorkFolder> SyncWorkFolder::create(const QString& root, QString* error) {
    if (!ensurePrivateFolder(root, error))
        return nullptr;
    const QString received = makePrivateTemp(root, "sync-");
    const QString backup = makePrivateTemp(root, "backup-");
    if (received.isEmpty() || backup.isEmpty()) {
        removeTree(received);
        removeTree(backup);
        if (error)
            *error = QStringLiteral("Cannot make the sync folders in %1").arg(root);
        return nullptr;
    }
    std::unique_ptr<SyncWorkFolder> folder(new SyncWorkFolder(received, backup));
    if (!folder->clean()) {
        if (error)
            *error = QStringLiteral("Cannot make the sync folders in %1").arg(root);
        return nullptr;
    }
    return folder;
}

SyncWorkFolder::SyncWorkFolder(QString received, QString backup)
    : mReceived(std::move(received)), mBackup(std::move(backup)) {}

SyncWorkFolder::~SyncWorkFolder() {
    removeTree(mReceived);
    removeTree(mBackup);
}

QString SyncWorkFolder::attachmentFolder() const {
    return QDir(mReceived).filePath(QStringLiteral("Files"));
}

bool SyncWorkFolder::clean() {
    QDir dir(mReceived);
    bool all = true;
    for (const QFileInfo& entry : dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        if (entry.isDir() && !entry.isSymLink())
            all = QDir(entry.filePath()).removeRecursively() && all;
        else
            all = QFile::remove(entry.filePath()) && all;
    }
    return ::mkdir(QFile::encodeName(attachmentFolder()).constData(), 0700) == 0 && all;
}

bool isSafeDeviceUserName(const QString& name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.toUtf8().size() > 255)
        return false;
    for (const QChar c : name)
        if (c == QLatin1Char('/') || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    return true;
}

} // namespace kv
