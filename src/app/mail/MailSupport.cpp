#include "app/mail/MailSupport.h"

#include "platform/Localization.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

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

std::unique_ptr<QTemporaryDir> makeMailFolder() {
    QString base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (base.isEmpty() || !QDir().mkpath(base + QStringLiteral("/kevrolin")))
        base = QDir::tempPath();
    else
        base += QStringLiteral("/kevrolin");
    auto folder = std::make_unique<QTemporaryDir>(base + QStringLiteral("/mail-XXXXXX"));
    if (!folder->isValid())
        return nullptr;
    QFile::setPermissions(folder->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return folder;
}

} // namespace kv
