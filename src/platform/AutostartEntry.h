#pragma once
// Starting the application at login: a desktop entry in the user's XDG
// autostart folder, written when the setting is turned on and removed when it
// is turned off.
#include <QByteArray>
#include <QString>

namespace kv {

class AutostartEntry {
public:
    // The entry's file name; the same name as the installed desktop entry.
    static constexpr char kFileName[] = "com.morrowvale.Kevrolin.desktop";

    // `folder` empty: "$XDG_CONFIG_HOME/autostart" (else "~/.config/autostart").
    explicit AutostartEntry(QString folder = QString());

    QString filePath() const;
    bool exists() const;

    // Writes the entry for `executable` (replacing an older one atomically); false and `error` when it failed.
    bool install(const QString& executable, const QString& name, QString* error = nullptr) const;
    // Removes the entry; true when none is left.
    bool remove(QString* error = nullptr) const;
    // install() or remove() by `on`.
    bool apply(bool on, const QString& executable, const QString& name, QString* error = nullptr) const;

    // The entry's text.
    static QByteArray content(const QString& executable, const QString& name);
    // One argument of an Exec line, quoted by the Desktop Entry rules and then
    // escaped as a string value, so that a launcher gets the path back unchanged.
    static QString execArgument(const QString& argument);

private:
    QString mFolder;
};

} // namespace kv
