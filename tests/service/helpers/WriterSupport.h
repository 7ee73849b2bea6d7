#pragma once
// What the second-process writers share: a store on the given config home,
// never taken for a removable disk.
#include "service/MVUserDefaults.h"

#include <memory>

namespace kvhelper {

class NotRemovable : public kv::RemovableDiskProbe {
public:
    bool isOnRemovableDisk(const QString&) const override { return false; }
    bool isWritableFolder(const QString&) const override { return true; }
};

inline kv::MVUserDefaults::Environment writerEnvironment(const char* configHome, const char* executable) {
    kv::MVUserDefaults::Environment environment;
    environment.configHome = QString::fromLocal8Bit(configHome);
    environment.executablePath = QString::fromLocal8Bit(executable);
    environment.probe = std::make_shared<NotRemovable>();
    return environment;
}

} // namespace kvhelper
