/*
 * Writes, finds and deletes one native-messaging manifest in each browser folder, the same content
 * in all of them. The constructor settles the configuration folder and the host path; the other
 * methods derive file paths and JSON from these two and ask the disk anew, so the object holds no
 * installed state. manifestPaths() is the one list that isInstalled(), install() and remove()
 * walk, so a folder added to the table reaches all three.
 */
#include "app/browser/BrowserIntegration.h"

#include "core/AtomicFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace kv {

namespace {

// Per-user host folders of the Chromium family, below the configuration folder.
constexpr const char* kBrowserFolders[] = {
    "chromium/NativeMessagingHosts",
    "google-chrome/NativeMessagingHosts",
    "microsoft-edge/NativeMessagingHosts",
    "BraveSoftware/Brave-Browser/NativeMessagingHosts",
};

QString defaultConfigHome() {
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative value counts as unset, as the XDG specification asks; otherwise the files would
    // land below the current working directory.
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return xdg;
    return QDir::homePath() + QStringLiteral("/.config");
}

} // namespace

BrowserIntegration::BrowserIntegration(QString configHome, QString hostPath)
    : mConfigHome(configHome.isEmpty() ? defaultConfigHome() : std::move(configHome)),
      mHostPath(hostPath.isEmpty() ? defaultHostPath() : std::move(hostPath)) {}

QString BrowserIntegration::defaultHostPath() {
    // The host of this installation only: beside an installed application by
    // the install layout, this build tree's for the application built here.
    // Never another installation's, so a missing host is reported, not replaced.
    const QString appFolder = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    if (appFolder.isEmpty())
        return QStringLiteral(KV_INSTALLED_HOST_PATH);
    const QString canonicalApp = QFileInfo(appFolder).canonicalFilePath();
    // canonicalFilePath() is empty for a path that does not exist. Without the first test two
    // missing folders would compare equal and select the build tree's host.
    if (!canonicalApp.isEmpty() && canonicalApp == QFileInfo(QStringLiteral(KV_BUILD_APP_DIR)).canonicalFilePath())
        return QStringLiteral(KV_BUILD_HOST_PATH);
    return QDir::cleanPath(appFolder + QLatin1Char('/') + QStringLiteral(KV_HOST_FROM_APP));
}

QStringList BrowserIntegration::manifestPaths() const {
    QStringList paths;
    for (const char* folder : kBrowserFolders)
        paths.append(mConfigHome + QLatin1Char('/') + QLatin1String(folder) + QLatin1Char('/') +
                     QLatin1String(kHostName) + QStringLiteral(".json"));
    return paths;
}

bool BrowserIntegration::isInstalled() const {
    // One file is enough, and its content is not compared with manifest().
    for (const QString& path : manifestPaths())
        if (QFileInfo(path).isFile())
            return true;
    return false;
}

QByteArray BrowserIntegration::manifest() const {
    QJsonObject object;
    // Chromium finds a host by its file name and expects the same name inside, so both come from
    // kHostName.
    object.insert(QStringLiteral("name"), QLatin1String(kHostName));
    object.insert(QStringLiteral("description"), QStringLiteral("Kevrolin browser integration"));
    object.insert(QStringLiteral("path"), mHostPath);
    object.insert(QStringLiteral("type"), QStringLiteral("stdio"));
    object.insert(QStringLiteral("allowed_origins"),
                  QJsonArray{QStringLiteral("chrome-extension://%1/").arg(QLatin1String(KV_EXTENSION_ID))});
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

bool BrowserIntegration::install(QString* error) const {
    // Tested before the loop, so a missing host leaves the manifests already on disk untouched.
    if (!QFileInfo(mHostPath).isExecutable()) {
        if (error)
            *error = QStringLiteral("The browser host program of this Kevrolin was not found at %1. Reinstall "
                                    "Kevrolin with its browser integration.")
                         .arg(mHostPath);
        return false;
    }
    const QByteArray content = manifest();
    for (const QString& path : manifestPaths()) {
        const QString folder = QFileInfo(path).absolutePath();
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(content.constData());
        // Browsers read the manifest; it holds no secret.
        if (!QDir().mkpath(folder) ||
            WriteFileAtomically(QFile::encodeName(path).toStdString(),
                                std::span<const std::uint8_t>(bytes, size_t(content.size())), 0644)) {
            if (error)
                *error = QStringLiteral("%1 could not be written.").arg(path);
            // Files written earlier in the loop stay: a failure at the third path leaves two new
            // manifests, and isInstalled() then answers true.
            return false;
        }
    }
    return true;
}

bool BrowserIntegration::remove(QString* error) const {
    bool ok = true;
    for (const QString& path : manifestPaths()) {
        // A file that is not there counts as removed. After a failure the loop goes on, so `error`
        // names the last path that failed.
        if (QFileInfo(path).exists() && !QFile::remove(path)) {
            ok = false;
            if (error)
                *error = QStringLiteral("%1 could not be removed.").arg(path);
        }
    }
    return ok;
}

} // namespace kv
