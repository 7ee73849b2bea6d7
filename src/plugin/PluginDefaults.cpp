/*
 * Keeps the settings in one preference file and caches nothing, so value reads the file again at
 * each call.
 */
#include "plugin/PluginDefaults.h"

#include "platform/PreferenceFile.h"

#include <QDir>

namespace kv {

PluginDefaultsFile::PluginDefaultsFile(QString path) : mPath(path.isEmpty() ? defaultPath() : std::move(path)) {}

QString PluginDefaultsFile::defaultPath() {
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // An unset or empty variable is not absolute either, so it also leads to the .config folder in
    // the home.
    if (!QDir::isAbsolutePath(config))
        config = QDir::homePath() + QLatin1String("/.config");
    return QDir::cleanPath(config) + QLatin1String("/kevrolin/com.morrowvale.safarikevrolin.plist");
}

QVariant PluginDefaultsFile::value(const QString& key) const {
    QVariantMap root;
    // A failed read looks the same to the caller as an absent key: an invalid QVariant.
    if (PreferenceFile(mPath).read(&root) != PreferenceFile::ReadStatus::Ok)
        return {};
    return root.value(key);
}

void PluginDefaultsFile::setValue(const QString& key, const QVariant& value) {
    // Locked, re-read and replaced atomically like the application's file.
    PreferenceFile(mPath).update([&](QVariantMap& contents, bool) { contents.insert(key, value); });
}

} // namespace kv
