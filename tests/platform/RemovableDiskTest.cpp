#include "platform/RemovableDisk.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// A fake sysfs in which the device holding `path` is a partition of a disk
// whose "removable" flag is `flag` (empty: no flag file).
QString fakeSysfs(const QTemporaryDir& dir, const QString& path, const QByteArray& flag, bool partition) {
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    const QString root = dir.filePath("sys");
    const QString disk = root + "/devices/pci0000:00/usb1/block/sdb";
    const QString device = partition ? disk + "/sdb1" : disk;
    QDir().mkpath(device);
    QDir().mkpath(root + "/dev/block");
    if (partition) {
        QFile p(device + "/partition");
        EXPECT_TRUE(p.open(QIODevice::WriteOnly));
        p.write("1\n");
    }
    if (!flag.isEmpty()) {
        QFile f(disk + "/removable");
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(flag);
    }
    QFile::link(device,
                QStringLiteral("%1/dev/block/%2:%3").arg(root).arg(major(st.st_dev)).arg(minor(st.st_dev)));
    return root;
}

} // namespace

TEST(RemovableDisk, ReadsTheFlagOfTheDiskHoldingThePath) {
    struct Case {
        QByteArray flag;
        bool partition;
        bool removable;
    };
    const Case cases[] = {{"1\n", true, true}, {"0\n", true, false}, {"1\n", false, true}, {"", true, false}};
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const QString executable = dir.filePath("kevrolin");
        QFile exe(executable);
        ASSERT_TRUE(exe.open(QIODevice::WriteOnly));
        exe.close();
        kv::SysfsRemovableDiskProbe probe(fakeSysfs(dir, executable, c.flag, c.partition));
        EXPECT_EQ(probe.isOnRemovableDisk(executable), c.removable) << c.flag.constData() << c.partition;
        EXPECT_FALSE(probe.isOnRemovableDisk(dir.filePath("missing")));
    }
    QTemporaryDir empty;
    EXPECT_FALSE(kv::SysfsRemovableDiskProbe(empty.path()).isOnRemovableDisk(empty.path()));
}
