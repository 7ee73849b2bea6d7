/*
 * Guards the files built for mailing: it checks a proposed file name, makes a private working
 * folder for each mail, and sweeps away such folders from earlier runs. The folder lives as long
 * as the QTemporaryDir handed to the caller, so that object must be kept until the file has been
 * used. The sweep finds its targets by the same "mail-" prefix that creation uses, so the two
 * patterns must change together.
 */
#include "app/mail/MailSupport.h"

#include "app/RuntimeFolder.h"
#include "platform/Localization.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <unistd.h>

namespace kv {

QString mailFileNameProblem(const QString& name) {
    if (name.isEmpty())
        return QString();
    // The first failing test decides the reason, so "../a" is reported for its "/" and not for its
    // "..". Length is counted in UTF-8 bytes: 130 two-byte letters make 260 and are refused.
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
    return kevrolinRuntimeFolder();
}

std::unique_ptr<QTemporaryDir> makeMailFolder(const QString& root) {
    if (!makeOwnPrivateFolder(root))
        return nullptr;
    auto folder = std::make_unique<QTemporaryDir>(root + QStringLiteral("/mail-XXXXXX"));
    if (!folder->isValid())
        return nullptr;
    QFile::setPermissions(folder->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return folder;
}

bool removeLeftoverMailFolders(const QString& root) {
    const QFileInfo rootInfo(root);
    // A missing root counts as success, since there is nothing to remove.
    if (!rootInfo.isDir() || rootInfo.isSymLink() || rootInfo.ownerId() != ::getuid())
        return true;
    bool all = true;
    const QFileInfoList left = QDir(root).entryInfoList({QStringLiteral("mail-*")},
                                                       QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo& folder : left) {
        // Only a folder this user made; a link is never followed.
        if (folder.isSymLink() || folder.ownerId() != ::getuid())
            continue;
        // The removal stands left of && so that it still runs after an earlier folder has failed.
        all = QDir(folder.absoluteFilePath()).removeRecursively() && all;
    }
    return all;
}

} // namespace kv
