#include "service/MVUserDefaults.h"

#include "platform/Localization.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace kv {

namespace {

QString executablePathOfProcess() {
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

QString configHomeFolder() {
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (QDir::isAbsolutePath(xdg))
        return QDir::cleanPath(xdg);
    return QDir::cleanPath(QDir::homePath() + QLatin1String("/.config"));
}

std::mutex& sharedMutex() {
    static std::mutex m;
    return m;
}

MVUserDefaults::Environment& sharedEnvironment() {
    static MVUserDefaults::Environment environment;
    return environment;
}

} // namespace

MVUserDefaults::MVUserDefaults(Environment environment) : mEnvironment(std::move(environment)) {
    if (mEnvironment.executablePath.isEmpty())
        mEnvironment.executablePath = executablePathOfProcess();
    if (mEnvironment.configHome.isEmpty())
        mEnvironment.configHome = configHomeFolder();
    if (!mEnvironment.probe)
        mEnvironment.probe = std::make_shared<SysfsRemovableDiskProbe>();
    if (!mEnvironment.alert)
        mEnvironment.alert = [](const QString& title, const QString& message) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(title), qPrintable(message));
        };
    if (!mEnvironment.exit)
        mEnvironment.exit = [](int status) { std::exit(status); };
    if (!mEnvironment.report)
        mEnvironment.report = [](const QString& message) {
            std::fprintf(stderr, "%s\n", qPrintable(message));
        };

    const QString fileName = QLatin1String(kBundleIdentifier) + QLatin1String(".plist");
    const QString executable = QFileInfo(mEnvironment.executablePath).absoluteFilePath();
    const QString parent = QFileInfo(executable).absolutePath();

    if (!executable.isEmpty() && mEnvironment.probe->isOnRemovableDisk(executable)) {
        if (!mEnvironment.probe->isWritableFolder(parent)) {
            mUsable = false;
            mLastError = QStringLiteral("The disk holding %1 cannot be written").arg(executable);
            mEnvironment.alert(localized("Kevrolin Desktop"),
                               localized("Installed Disk doesn't have write permission"));
            mEnvironment.exit(0);
            return;
        }
        mIsAppLaunchedFromRemovableDisk = true;
        mFolderPathKevrolin = parent + QLatin1Char('/') + QLatin1String(kDataFolderName);
        if (!QFileInfo(mFolderPathKevrolin).isDir())
            QDir().mkdir(mFolderPathKevrolin);
        mPreferencePath = mFolderPathKevrolin + QLatin1Char('/') + fileName;
    } else {
        mPreferencePath = mEnvironment.configHome + QLatin1String("/kevrolin/") + fileName;
    }
    reload();
}

MVUserDefaults& MVUserDefaults::standardUserDefaults() {
    static MVUserDefaults* shared = [] {
        std::lock_guard<std::mutex> guard(sharedMutex());
        return new MVUserDefaults(sharedEnvironment()); // lives as long as the process
    }();
    return *shared;
}

void MVUserDefaults::setStandardEnvironment(Environment environment) {
    std::lock_guard<std::mutex> guard(sharedMutex());
    sharedEnvironment() = std::move(environment);
}

bool MVUserDefaults::deletePreferenceFile() {
    return standardUserDefaults().removePreferenceFile();
}

bool MVUserDefaults::removePreferenceFile() {
    if (!mUsable)
        return false;
    QString error;
    const bool removed = PreferenceFile(mPreferencePath).remove(&error);
    if (!error.isEmpty())
        mLastError = error;
    mPreferenceDict.clear();
    mBaseDict.clear();
    return removed;
}

void MVUserDefaults::noteSetAside(const QString& aside, const QString& readError) {
    mSetAsidePath = aside;
    mLastError = readError;
    mEnvironment.report(QStringLiteral("%1; it was kept as %2").arg(readError, aside));
}

bool MVUserDefaults::reload() {
    if (!mUsable)
        return false;
    const PreferenceFile file(mPreferencePath);
    QVariantMap root;
    QString error;
    switch (file.read(&root, &error)) {
    case PreferenceFile::ReadStatus::Ok:
    case PreferenceFile::ReadStatus::Missing:
        break;
    case PreferenceFile::ReadStatus::Unreadable: {
        QString asideError;
        const QString aside = file.setAside(&asideError);
        if (aside.isEmpty()) {
            // Cannot move it: refuse to write over it.
            mUsable = false;
            mLastError = error + QLatin1String("; ") + asideError;
            mEnvironment.report(mLastError);
            return false;
        }
        noteSetAside(aside, error);
        root.clear();
        break;
    }
    }
    mPreferenceDict = root;
    mBaseDict = root;
    return true;
}

QVariant MVUserDefaults::valueInFile(const QString& key) const {
    QVariantMap root;
    if (PreferenceFile(mPreferencePath).read(&root) != PreferenceFile::ReadStatus::Ok)
        return {};
    return root.value(key);
}

QVariant MVUserDefaults::valueForKey(const QString& key) const {
    return mPreferenceDict.value(key);
}

QString MVUserDefaults::stringForKey(const QString& key) const {
    if (key == QLatin1String("NSShortDateFormatString"))
        return QLocale::system().dateFormat(QLocale::ShortFormat);
    QVariant value;
    if (mIsAppLaunchedFromRemovableDisk) {
        QVariantMap root;
        const QString system = mEnvironment.configHome + QLatin1String("/kevrolin/") +
                               QLatin1String(kBundleIdentifier) + QLatin1String(".plist");
        if (PreferenceFile(system).read(&root) == PreferenceFile::ReadStatus::Ok)
            value = root.value(key);
    } else {
        value = mPreferenceDict.value(key);
    }
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

void MVUserDefaults::setValue(const QVariant& value, const QString& key) {
    if (!value.isValid())
        mPreferenceDict.remove(key);
    else
        mPreferenceDict.insert(key, value);
}

void MVUserDefaults::removeObjectForKey(const QString& key) {
    mPreferenceDict.remove(key);
}

bool MVUserDefaults::synchronize() {
    if (!mUsable)
        return false;
    const PreferenceFile file(mPreferencePath);
    if (mPreferenceDict == mBaseDict) {
        // Nothing of ours to write; take up what others wrote.
        QVariantMap root;
        if (file.read(&root) == PreferenceFile::ReadStatus::Ok) {
            mPreferenceDict = root;
            mBaseDict = root;
        }
        return true;
    }
    QVariantMap written;
    QString error;
    QString aside;
    const bool ok = file.update(
        [this](QVariantMap& disk, bool readable) {
            // Without a readable file (gone, or damaged and set aside) our whole view is the best there is.
            disk =
                readable ? PreferenceFile::mergeChanges(mBaseDict, mPreferenceDict, disk) : mPreferenceDict;
        },
        &written, &error, &aside);
    if (!aside.isEmpty())
        noteSetAside(aside, QStringLiteral("%1 could not be read").arg(mPreferencePath));
    if (!ok) {
        mLastError = error;
        return false;
    }
    mPreferenceDict = written;
    mBaseDict = written;
    return true;
}

QString MVUserDefaults::folderPathKevrolin() const {
    return mIsAppLaunchedFromRemovableDisk ? mFolderPathKevrolin : QString();
}

QString MVUserDefaults::blackberryPreferencePath() const {
    // The BlackBerry edition's own file, where that edition keeps it under the home folder.
    return QDir::homePath() + QLatin1String("/Library/Preferences/com.morrowvale.kevrolin-BlackBerry.plist");
}

} // namespace kv
