#pragma once
// What the application suite's window tests share: one QApplication for the
// whole executable, and a disk probe that never reports a removable disk.
#include "platform/RemovableDisk.h"
#include "service/MVUserDefaults.h"

#include <QDir>
#include <QFile>

#include <QApplication>

namespace kvtest {

inline QApplication& app() {
    static int argc = 1;
    static char name[] = "kvapp_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* instance =
        qobject_cast<QApplication*>(QCoreApplication::instance()) ? nullptr : new QApplication(argc, argv);
    return instance ? *instance : *qobject_cast<QApplication*>(QCoreApplication::instance());
}

class NotRemovable : public kv::RemovableDiskProbe {
public:
    bool isOnRemovableDisk(const QString&) const override { return false; }
    bool isWritableFolder(const QString&) const override { return true; }
};

// Points HOME and the XDG folders into the folder and answers the preference
// store's environment there, on a disk that is not removable.
inline kv::MVUserDefaults::Environment isolatedHome(const QString& root) {
    qputenv("HOME", QFile::encodeName(root));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + "/.config"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(root + "/.local/share"));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root + "/run"));
    QDir().mkpath(root + "/run");
    kv::MVUserDefaults::Environment environment;
    environment.configHome = root + "/.config";
    environment.executablePath = root + "/bin/kevrolin";
    environment.probe = std::make_shared<NotRemovable>();
    return environment;
}

} // namespace kvtest
