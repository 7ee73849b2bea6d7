#pragma once
// A preference store for benchmarks: HOME and the XDG folders pointed at a
// scratch folder, never on a removable disk.
#include "platform/RemovableDisk.h"
#include "service/MVUserDefaults.h"

#include <QFile>
#include <QString>

#include <map>
#include <memory>

namespace kvbench {

class NotRemovable : public kv::RemovableDiskProbe {
public:
    bool isOnRemovableDisk(const QString&) const override { return false; }
    bool isWritableFolder(const QString&) const override { return true; }
};

inline std::unique_ptr<kv::MVUserDefaults> defaultsIn(const QString& root) {
    qputenv("HOME", QFile::encodeName(root));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + "/.config"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(root + "/.local/share"));
    kv::MVUserDefaults::Environment environment;
    environment.configHome = root + "/.config";
    environment.executablePath = root + "/bin/kevrolin";
    environment.probe = std::make_shared<NotRemovable>();
    return std::make_unique<kv::MVUserDefaults>(environment);
}

// One T per size, made from the size on first use and kept for the run.
template <typename T> T& perSize(int count) {
    static std::map<int, std::unique_ptr<T>> made;
    auto& slot = made[count];
    if (!slot)
        slot = std::make_unique<T>(count);
    return *slot;
}

} // namespace kvbench
