#pragma once
// The browser integration for this account: the native-messaging host
// manifest written into each Chromium-based browser's per-user folder
// (Chromium, Google Chrome, Microsoft Edge, Brave), or removed from there.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace kv {

class BrowserIntegration {
public:
    static constexpr char kHostName[] = "com.morrowvale.kevrolin";

    // `configHome` empty: $XDG_CONFIG_HOME (else ~/.config); `hostPath` empty: defaultHostPath().
    explicit BrowserIntegration(QString configHome = QString(), QString hostPath = QString());

    QStringList manifestPaths() const;
    // Whether any of the browsers has our manifest.
    bool isInstalled() const;
    // Writes the manifest for every browser; false with the reason when one failed.
    bool install(QString* error = nullptr) const;
    // Removes our manifest wherever it is; false with the reason when one stayed.
    bool remove(QString* error = nullptr) const;
    QByteArray manifest() const;
    const QString& hostPath() const { return mHostPath; }

    // The host of this installation: beside the application by the install
    // layout (libexec/kevrolin), or the build tree's for the application built there.
    static QString defaultHostPath();

private:
    QString mConfigHome;
    QString mHostPath;
};

} // namespace kv
