#include "platform/FolderTransfer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

namespace {

void setError(QString* error, const QString& text) {
    if (error)
        *error = text;
}

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

QString sysError(const QString& what, const QString& path, int code) {
    return QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(code)));
}

bool systemRename(const QString& from, const QString& to, int* errorCode) {
    if (::renameat2(AT_FDCWD, native(from).constData(), AT_FDCWD, native(to).constData(), RENAME_NOREPLACE) ==
        0)
        return true;
    int code = errno;
    if (code == EINVAL || code == ENOSYS) {
        // The file system lacks RENAME_NOREPLACE: check, then rename.
        struct stat st {};
        if (::lstat(native(to).constData(), &st) == 0) {
            code = EEXIST;
        } else if (::rename(native(from).constData(), native(to).constData()) == 0) {
            return true;
        } else {
            code = errno;
        }
    }
    if (errorCode)
        *errorCode = code;
    return false;
}

bool systemCopyFile(const QString& from, const QString& to, QString* error) {
    return copyRegularFile(from, to, error) == 0;
}

bool sameContents(const QString& a, const QString& b) {
    QFile fa(a), fb(b);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly) || fa.size() != fb.size())
        return false;
    while (!fa.atEnd()) {
        if (fa.read(65536) != fb.read(65536))
            return false;
    }
    return fb.atEnd();
}

QByteArray rawLinkTarget(const QString& link) {
    char raw[4096];
    const ssize_t n = ::readlink(native(link).constData(), raw, sizeof raw);
    if (n <= 0 || n == static_cast<ssize_t>(sizeof raw))
        return {};
    return QByteArray(raw, static_cast<qsizetype>(n));
}

QFileInfoList entriesOf(const QString& folder) {
    return QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                      QDir::Name);
}

bool copyTree(const QString& source, const QString& destination, const FileOperations& ops, QString* error) {
    struct stat st {};
    if (::lstat(native(source).constData(), &st) != 0) {
        setError(error, sysError(QStringLiteral("Cannot read"), source, errno));
        return false;
    }
    if (::mkdir(native(destination).constData(), (st.st_mode & 07777) | S_IRWXU) != 0) {
        setError(error, sysError(QStringLiteral("Cannot create"), destination, errno));
        return false;
    }
    for (const QFileInfo& entry : entriesOf(source)) {
        const QString to = destination + QLatin1Char('/') + entry.fileName();
        if (entry.isSymLink()) {
            // Links are copied as links: following one could copy what lies outside the folder.
            const QByteArray target = rawLinkTarget(entry.filePath());
            if (target.isEmpty() || ::symlink(target.constData(), native(to).constData()) != 0) {
                setError(error, sysError(QStringLiteral("Cannot copy the link"), entry.filePath(), errno));
                return false;
            }
        } else if (entry.isDir()) {
            if (!copyTree(entry.filePath(), to, ops, error))
                return false;
        } else if (entry.isFile()) {
            if (!ops.copyFile(entry.filePath(), to, error))
                return false;
        } else {
            setError(error, QStringLiteral("Cannot copy the special file %1").arg(entry.filePath()));
            return false;
        }
    }
    return true;
}

bool sameTree(const QString& a, const QString& b, QString* error) {
    const QFileInfoList left = entriesOf(a);
    const QFileInfoList right = entriesOf(b);
    if (left.size() != right.size()) {
        setError(error, QStringLiteral("The copy of %1 is incomplete").arg(a));
        return false;
    }
    for (qsizetype i = 0; i < left.size(); ++i) {
        const QFileInfo& l = left[i];
        const QFileInfo& r = right[i];
        bool same = l.fileName() == r.fileName() && l.isSymLink() == r.isSymLink() && l.isDir() == r.isDir();
        if (same && l.isSymLink())
            same = rawLinkTarget(l.filePath()) == rawLinkTarget(r.filePath());
        else if (same && l.isDir())
            same = sameTree(l.filePath(), r.filePath(), error);
        else if (same)
            same = sameContents(l.filePath(), r.filePath());
        if (!same) {
            if (error && error->isEmpty())
                *error = QStringLiteral("The copy of %1 differs from the original").arg(l.filePath());
            return false;
        }
    }
    return true;
}

QString freeSibling(const QString& destination) {
    for (int i = 0; i < 10000; ++i) {
        const QString candidate = destination + QStringLiteral(".partial-%1-%2").arg(::getpid()).arg(i);
        struct stat st {};
        if (::lstat(native(candidate).constData(), &st) != 0)
            return candidate;
    }
    return {};
}

} // namespace

int copyRegularFile(const QString& from, const QString& to, QString* error) {
    const int in = ::open(native(from).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) {
        const int code = errno;
        setError(error, sysError(QStringLiteral("Cannot open"), from, code));
        return code;
    }
    struct stat st {};
    ::fstat(in, &st);
    const int out = ::open(native(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                           st.st_mode & 07777);
    if (out < 0) {
        const int code = errno;
        setError(error, sysError(QStringLiteral("Cannot create"), to, code));
        ::close(in);
        return code;
    }
    int code = 0;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            code = errno;
            setError(error, sysError(QStringLiteral("Cannot read"), from, code));
            break;
        }
        ssize_t done = 0;
        while (done < n) {
            const ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                code = errno;
                setError(error, sysError(QStringLiteral("Cannot write"), to, code));
                break;
            }
            done += w;
        }
        if (code != 0)
            break;
    }
    if (code == 0 && ::fsync(out) != 0) {
        code = errno;
        setError(error, sysError(QStringLiteral("Cannot flush"), to, code));
    }
    if (::close(out) != 0 && code == 0) {
        code = errno;
        setError(error, sysError(QStringLiteral("Cannot write"), to, code));
    }
    ::close(in);
    if (code != 0)
        ::unlink(native(to).constData());
    return code;
}

FileOperations FileOperations::system() {
    return FileOperations{systemRename, systemCopyFile};
}

bool isPathInside(const QString& path, const QString& folder) {
    const QString p = QDir::cleanPath(path);
    QString f = QDir::cleanPath(folder);
    if (p.isEmpty() || f.isEmpty())
        return false;
    if (!f.endsWith(QLatin1Char('/')))
        f += QLatin1Char('/');
    return p.startsWith(f) && p.size() > f.size();
}

bool isSafePathComponent(const QString& name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    if (name.toUtf8().size() > 255)
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c.unicode() < 0x20 || c.unicode() == 0x7f ||
            c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

bool isRealFolder(const QString& path) {
    const QFileInfo info(path);
    return info.isDir() && !info.isSymLink();
}

bool copyFolderVerified(const QString& source, const QString& destination, const FileOperations& ops,
                        QString* error) {
    if (!isRealFolder(source)) {
        setError(error, QStringLiteral("Not a folder: %1").arg(source));
        return false;
    }
    if (QFileInfo(destination).exists() || QFileInfo(destination).isSymLink()) {
        setError(error, QStringLiteral("%1 exists already").arg(destination));
        return false;
    }
    if (isPathInside(destination, source)) {
        setError(error, QStringLiteral("Cannot copy %1 into itself").arg(source));
        return false;
    }
    const QString partial = freeSibling(destination);
    if (partial.isEmpty()) {
        setError(error, QStringLiteral("No free name beside %1").arg(destination));
        return false;
    }
    QString localError;
    bool ok = copyTree(source, partial, ops, &localError) && sameTree(source, partial, &localError);
    if (ok) {
        int code = 0;
        ok = ops.renameEntry(partial, destination, &code);
        if (!ok)
            localError = sysError(QStringLiteral("Cannot name the copy"), destination, code);
    }
    if (!ok) {
        removeFolderRecursively(partial);
        setError(error, localError);
    }
    return ok;
}

bool moveFolder(const QString& source, const QString& destination, const FileOperations& ops,
                QString* error) {
    if (!isRealFolder(source)) {
        setError(error, QStringLiteral("Not a folder: %1").arg(source));
        return false;
    }
    if (isPathInside(destination, source)) {
        setError(error, QStringLiteral("Cannot move %1 into itself").arg(source));
        return false;
    }
    int code = 0;
    if (ops.renameEntry(source, destination, &code))
        return true;
    if (code != EXDEV) {
        setError(error, sysError(QStringLiteral("Cannot move"), source, code));
        return false;
    }
    if (!copyFolderVerified(source, destination, ops, error))
        return false;
    // The verified copy is in place; a leftover original is harmless.
    removeFolderRecursively(source);
    return true;
}

bool removeFolderRecursively(const QString& folder, QString* error) {
    struct stat st {};
    if (::lstat(native(folder).constData(), &st) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) {
        if (::unlink(native(folder).constData()) != 0) {
            setError(error, sysError(QStringLiteral("Cannot remove"), folder, errno));
            return false;
        }
        return true;
    }
    bool ok = true;
    for (const QFileInfo& entry : entriesOf(folder))
        ok = removeFolderRecursively(entry.filePath(), error) && ok;
    if (::rmdir(native(folder).constData()) != 0) {
        // What stopped an entry inside is the reason, not the folder left not empty.
        if (ok)
            setError(error, sysError(QStringLiteral("Cannot remove"), folder, errno));
        return false;
    }
    return ok;
}

bool emptyFolder(const QString& folder, QString* error) {
    if (!isRealFolder(folder)) {
        setError(error, QStringLiteral("Not a folder: %1").arg(folder));
        return false;
    }
    bool ok = true;
    for (const QFileInfo& entry : entriesOf(folder))
        ok = removeFolderRecursively(entry.filePath(), error) && ok;
    return ok;
}

QString folderBehindLink(const QString& path, QString* error) {
    const QFileInfo info(path);
    if (!info.isSymLink())
        return path;
    const QString target = info.canonicalFilePath();
    if (target.isEmpty() || !QFileInfo(target).isDir()) {
        setError(error,
                 QStringLiteral("%1 is a link to %2, which is no folder").arg(path, info.symLinkTarget()));
        return {};
    }
    const QString home = QDir(QDir::homePath()).canonicalPath();
    if (target == QLatin1String("/") || target == home || isPathInside(home, target)) {
        setError(
            error,
            QStringLiteral("%1 is a link to %2, which holds more than Kevrolin's data").arg(path, target));
        return {};
    }
    return target;
}

} // namespace kv
