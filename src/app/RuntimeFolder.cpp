#include "app/RuntimeFolder.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

QString kevrolinRuntimeFolder() {
    const QByteArray run = qgetenv("XDG_RUNTIME_DIR");
    if (run.startsWith('/'))
        return QFile::decodeName(run) + QStringLiteral("/kevrolin");
    return QStringLiteral("/tmp/kevrolin-%1").arg(::getuid());
}

bool makeOwnPrivateFolder(const QString& path, QString* error) {
    const QByteArray p = QFile::encodeName(path);
    if (::mkdir(p.constData(), 0700) != 0 && errno != EEXIST) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct stat st {};
    if (::lstat(p.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        if (error)
            *error = QStringLiteral("The temporary folder is not a private folder of this user");
        return false;
    }
    if ((st.st_mode & 077) != 0 && ::chmod(p.constData(), 0700) != 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

} // namespace kv
