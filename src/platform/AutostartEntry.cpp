#include "platform/AutostartEntry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace kv {

namespace {

QString defaultFolder() {
    // Only an absolute XDG_CONFIG_HOME counts; a relative one is to be ignored.
    const QString configHome = QFile::decodeName(qgetenv("XDG_CONFIG_HOME"));
    const QString base = QDir::isAbsolutePath(configHome) ? configHome : QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/autostart");
}

// A string value holds no line breaks or control characters of its own.
QString escapeStringValue(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\': out += QStringLiteral("\\\\"); break;
        case '\n': out += QStringLiteral("\\n"); break;
        case '\t': out += QStringLiteral("\\t"); break;
        case '\r': out += QStringLiteral("\\r"); break;
        default: out += c;
        }
    }
    return out;
}

} // namespace

AutostartEntry::AutostartEntry(QString folder) : mFolder(folder.isEmpty() ? defaultFolder() : std::move(folder)) {}

QString AutostartEntry::filePath() const {
    return mFolder + QLatin1Char('/') + QLatin1String(kFileName);
}

bool AutostartEntry::exists() const {
    return QFileInfo::exists(filePath());
}

QString AutostartEntry::execArgument(const QString& argument) {
    // Inside double quotes '"', '`', '$' and '\' take a backslash; '%' is a
    // field code unless doubled. Always quoted, so blanks and the other
    // reserved characters need nothing more.
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    // The string-value escapes apply before the quoting rule is read.
    return escapeStringValue(quoted);
}

QByteArray AutostartEntry::content(const QString& executable, const QString& name) {
    QString text;
    text += QStringLiteral("[Desktop Entry]\n");
    text += QStringLiteral("Type=Application\n");
    text += QStringLiteral("Name=") + escapeStringValue(name) + QLatin1Char('\n');
    text += QStringLiteral("Exec=") + execArgument(executable) + QLatin1Char('\n');
    text += QStringLiteral("Icon=com.morrowvale.Kevrolin\n");
    text += QStringLiteral("Terminal=false\n");
    text += QStringLiteral("Hidden=false\n");
    text += QStringLiteral("X-GNOME-Autostart-enabled=true\n");
    return text.toUtf8();
}

bool AutostartEntry::install(const QString& executable, const QString& name, QString* error) const {
    if (!QDir().mkpath(mFolder)) {
        if (error)
            *error = QStringLiteral("Cannot create the folder %1").arg(mFolder);
        return false;
    }
    QSaveFile file(filePath());
    if (!file.open(QIODevice::WriteOnly) || file.write(content(executable, name)) < 0 || !file.commit()) {
        if (error)
            *error = QStringLiteral("Cannot write %1: %2").arg(filePath(), file.errorString());
        return false;
    }
    return true;
}

bool AutostartEntry::remove(QString* error) const {
    QFile file(filePath());
    if (!file.exists() && !QFileInfo(filePath()).isSymLink())
        return true;
    if (!file.remove()) {
        if (error)
            *error = QStringLiteral("Cannot remove %1: %2").arg(filePath(), file.errorString());
        return false;
    }
    return true;
}

bool AutostartEntry::apply(bool on, const QString& executable, const QString& name, QString* error) const {
    return on ? install(executable, name, error) : remove(error);
}

} // namespace kv
