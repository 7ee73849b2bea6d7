#pragma once
#include <QString>

namespace kv {

// Answers whether a path lies on a removable disk and whether a folder can be
// written; tests replace it with a fake.
class RemovableDiskProbe {
public:
    virtual ~RemovableDiskProbe() = default;
    virtual bool isOnRemovableDisk(const QString& path) const = 0;
    virtual bool isWritableFolder(const QString& folder) const = 0;
};

// Asks the kernel: the block device that holds the path reports "removable" in
// sysfs (for a partition, its whole disk does). The sysfs root is a parameter so
// that the lookup can be tested on a fake tree.
class SysfsRemovableDiskProbe : public RemovableDiskProbe {
public:
    explicit SysfsRemovableDiskProbe(QString sysfsRoot = QStringLiteral("/sys"));
    bool isOnRemovableDisk(const QString& path) const override;
    bool isWritableFolder(const QString& folder) const override;

private:
    QString mSysfsRoot;
};

} // namespace kv
