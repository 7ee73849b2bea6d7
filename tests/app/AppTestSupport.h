#pragma once
// What the application suite's window tests share: one QApplication for the
// whole executable, and a disk probe that never reports a removable disk.
#include "platform/RemovableDisk.h"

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

} // namespace kvtest
