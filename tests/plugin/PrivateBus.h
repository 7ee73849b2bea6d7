#pragma once
// A session bus of the test's own, with a folder of activation files, so the
// bus can start a stand-in application and nothing reaches other tests.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace kvtest {

class PrivateBus {
public:
    // `environment` is what the bus passes on to the programs it starts.
    bool start(const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
        if (!mFolder.isValid())
            return false;
        QDir().mkpath(serviceFolder());
        QFile config(mFolder.filePath("bus.conf"));
        if (!config.open(QIODevice::WriteOnly))
            return false;
        config.write(QStringLiteral(
                         "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                         "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                         "<busconfig><type>session</type><listen>unix:dir=%1</listen><servicedir>%2</servicedir>"
                         "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                         "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                         .arg(mFolder.path(), serviceFolder())
                         .toUtf8());
        config.close();
        mDaemon.setProcessEnvironment(environment);
        mDaemon.start("dbus-daemon", {"--nofork", "--print-address=1", "--config-file=" + config.fileName()});
        if (!mDaemon.waitForStarted(60000))
            return false;
        while (!mDaemon.canReadLine() && mDaemon.waitForReadyRead(60000)) {
        }
        mAddress = QString::fromUtf8(mDaemon.readLine()).trimmed();
        return !mAddress.isEmpty();
    }
    ~PrivateBus() {
        if (mDaemon.state() != QProcess::NotRunning) {
            mDaemon.kill();
            mDaemon.waitForFinished(60000);
        }
    }
    QString serviceFolder() const { return mFolder.filePath("services"); }
    const QString& address() const { return mAddress; }

    // An activation file: the bus starts `program` for `name`.
    void addService(const QString& name, const QString& program) {
        QFile file(serviceFolder() + "/" + name + ".service");
        if (file.open(QIODevice::WriteOnly))
            file.write(QStringLiteral("[D-BUS Service]\nName=%1\nExec=%2\n").arg(name, program).toUtf8());
    }

private:
    QTemporaryDir mFolder;
    QProcess mDaemon;
    QString mAddress;
};

} // namespace kvtest
