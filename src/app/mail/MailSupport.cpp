#include "app/mail/MailSupport.h"

#include "platform/Localization.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

namespace kv {

QString mailFileNameProblem(const QString& name) {
    if (name.isEmpty())
        return QString();
    const QString reason = [&]() -> QString {
        if (name.contains(QLatin1Char('/')))
            return localized("it holds a \"/\"");
        if (name.contains(QLatin1String("..")))
            return localized("it holds \"..\"");
        if (name.startsWith(QLatin1Char('.')))
            return localized("it starts with a \".\"");
        for (const QChar c : name)
            if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                return localized("it holds a control character");
        // The name, ".kvx" and room for the file system's 255 bytes.
        if (name.toUtf8().size() > 250)
            return localized("it is too long");
        return QString();
    }();
    if (reason.isEmpty())
        return QString();
    return localized("\"%1\" cannot be used as a file name: %2.").arg(name, reason);
}

QString mailFolderRoot() {
    const QByteArray run = qgetenv("XDG_RUNTIME_DIR");
    if (run.startsWith('/'))
        return QFile::decodeName(run) + QStringLiteral("/kevrolin");
    return QStringLiteral("/tmp/kevrolin-%1").arg(::getuid());
}

std::unique_ptr<QTemporaryDir> makeMailFolder(const QString& root) {
    // The root is ours alone: made 0700, never a link, never another user's.
    const QByteArray path = QFile::encodeName(root);
    ::mkdir(path.constData(), 0700);
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        ((st.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0))
        return nullptr;
    auto folder = std::make_unique<QTemporaryDir>(root + QStringLiteral("/mail-XXXXXX"));
    if (!folder->isValid())
        return nullptr;
    QFile::setPermissions(folder->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return folder;
}

bool removeLeftoverMailFolders(const QString& root) {
    const QFileInfo rootInfo(root);
    if (!rootInfo.isDir() || rootInfo.isSymLink() || rootInfo.ownerId() != ::getuid())
        return true;
    bool all = true;
    const QFileInfoList left = QDir(root).entryInfoList({QStringLiteral("mail-*")},
                                                       QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo& folder : left) {
        // Only a folder this user made; a link is never followed.
        if (folder.isSymLink() || folder.ownerId() != ::getuid())
            continue;
        all = QDir(folder.absoluteFilePath()).removeRecursively() && all;
    }
    return all;
}

} // namespace kv
