/*
 * Makes, locks and erases the temporary folders one sync works in. create checks the root, makes
 * both folders in it and hands them to an object that locks each. The destructor removes them
 * before it drops the locks, so removeLeftovers, which tries the same lock, passes over folders
 * still in use. The lock ends with its process, which is what frees the folders of a killed sync.
 */
#include "sync/SyncWorkFolder.h"

#include "core/RecordFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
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

// Shared by create and removeLeftovers: a folder made under a prefix not listed here would not be
// found again.
constexpr const char* kPrefixes[] = {"sync-", "backup-"};

// An empty path counts as removed and must not reach QDir, which reads it as the current
// directory.
bool removeTree(const QString& path) {
    return path.isEmpty() || !QFileInfo::exists(path) || QDir(path).removeRecursively();
}

// A folder of a sync that runs is held locked by it.
int lockFolder(const QString& path) {
    // O_NOFOLLOW and O_DIRECTORY refuse a link or a plain file. With LOCK_NB a folder locked
    // elsewhere gives -1 at once, even when the holder is in this same process, as each open has
    // its own lock.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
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
    // A folder that already existed passes mkdir through EEXIST, so it is checked here. lstat sees
    // a link as a link; mode 0755 & 0077 leaves 0055 and is refused, 0700 leaves 0.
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
    const QString received = makePrivateTemp(root, kPrefixes[0]);
    const QString backup = makePrivateTemp(root, kPrefixes[1]);
    if (received.isEmpty() || backup.isEmpty()) {
        removeTree(received);
        removeTree(backup);
        if (error)
            *error = QStringLiteral("Cannot make the sync folders in %1").arg(root);
        return nullptr;
    }
    std::unique_ptr<SyncWorkFolder> folder(new SyncWorkFolder(received, backup));
    // clean makes "Files" in the new folder; if it fails, the folder object goes out of scope and
    // removes both folders.
    if (!folder->clean()) {
        if (error)
            *error = QStringLiteral("Cannot make the sync folders in %1").arg(root);
        return nullptr;
    }
    return folder;
}

SyncWorkFolder::SyncWorkFolder(QString received, QString backup)
    : mReceived(std::move(received)), mBackup(std::move(backup)) {
    mLocks[0] = lockFolder(mReceived);
    mLocks[1] = lockFolder(mBackup);
}

SyncWorkFolder::~SyncWorkFolder() {
    removeTree(mReceived);
    // The backup holds a copy of the record file and its attachments.
    if (!mBackup.isEmpty())
        EraseFolder(QFile::encodeName(mBackup).toStdString());
    for (const int fd : mLocks)
        if (fd >= 0)
            ::close(fd);
}

int SyncWorkFolder::removeLeftovers(const QString& root) {
    const QFileInfo info(root);
    if (!info.isDir() || info.isSymLink())
        return 0;
    int removed = 0;
    for (const QFileInfo& entry : QDir(root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const QString name = entry.fileName();
        if (entry.isSymLink() || !(name.startsWith(QLatin1String(kPrefixes[0])) ||
                                   name.startsWith(QLatin1String(kPrefixes[1]))))
            continue;
        const int fd = lockFolder(entry.filePath());
        if (fd < 0)
            continue; // a sync that runs now
        removed += EraseFolder(QFile::encodeName(entry.filePath()).toStdString()) ? 1 : 0;
        ::close(fd);
    }
    return removed;
}

QString SyncWorkFolder::attachmentFolder() const {
    return QDir(mReceived).filePath(QStringLiteral("Files"));
}

bool SyncWorkFolder::clean() {
    QDir dir(mReceived);
    bool all = true;
    for (const QFileInfo& entry : dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        // A link to a folder is removed as a file, so its target stays untouched. The removal
        // stands left of && so that it still runs after an earlier failure.
        if (entry.isDir() && !entry.isSymLink())
            all = QDir(entry.filePath()).removeRecursively() && all;
        else
            all = QFile::remove(entry.filePath()) && all;
    }
    return ::mkdir(QFile::encodeName(attachmentFolder()).constData(), 0700) == 0 && all;
}

bool isSafeDeviceUserName(const QString& name) {
    // The limit counts bytes: 128 letters "é" take 256 bytes in UTF-8 and are refused.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.toUtf8().size() > 255)
        return false;
    for (const QChar c : name)
        if (c == QLatin1Char('/') || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    return true;
}

} // namespace kv
