// The peer check as a user other than root sees it: our programs make
// themselves non-dumpable, and then the kernel hides their program from every
// other process of the same user. Root reads it anyway, so this runs the bus,
// the name holders and the checker as another user.
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Milliseconds, as an upper limit for each wait; a process that answers sooner ends the wait
// sooner.
constexpr int kWait = 30000;
constexpr uid_t kOtherUser = 65534;

// Sets up a private message bus in a temporary folder, with two copies of the probe program beside
// it. When run as root, each program is started through setpriv as another user, so the folder has
// to be handed over before anything runs in it.
class BusPeerAsUser : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(mDir.isValid());
        mRoot = ::getuid() == 0;
        if (mRoot) {
            // The "--" ends setpriv's own options, so whatever follows is taken as the program and
            // its arguments.
            mPrefix = {"--reuid=" + QString::number(kOtherUser), "--regid=" + QString::number(kOtherUser),
                       "--clear-groups", "--"};
            QProcess probe;
            // A trial run with a harmless command. A missing setpriv, a crash and a refusal to
            // switch all lead to a skip and not to a failure.
            probe.start("setpriv", mPrefix + QStringList{"true"});
            if (!probe.waitForFinished(kWait) || probe.exitStatus() != QProcess::NormalExit ||
                probe.exitCode() != 0)
                GTEST_SKIP() << "running as root, and setpriv cannot switch to uid " << kOtherUser;
            // QTemporaryDir makes the folder for its owner alone, and the daemon has to create its
            // socket in it.
            ASSERT_EQ(::chown(qPrintable(mDir.path()), kOtherUser, kOtherUser), 0);
        }
        // The build folder may be closed to the other user: the programs run from here.
        QFile::setPermissions(mDir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                               QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                               QFile::ExeOther);
        mProgram = mDir.filePath("kevrolin-peer");
        mImpostor = mDir.filePath("impostor");
        // Both files have the same content and differ only in path, so the path is what tells the
        // impostor from the real program.
        for (const QString& copy : {mProgram, mImpostor}) {
            ASSERT_TRUE(QFile::copy(KV_BUS_PEER_PROBE, copy));
            QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                            QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                            QFile::ExeOther);
        }
        QFile config(mDir.filePath("bus.conf"));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(QStringLiteral(
                         "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                         "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                         "<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                         "<policy context=\"default\"><allow send_destination=\"*\"/><allow "
                         "receive_sender=\"*\"/><allow own=\"*\"/>"
                         "</policy></busconfig>\n")
                         .arg(mDir.path())
                         .toUtf8());
        config.close();
        // mEnvironment is still empty at this point, so start() falls back to the system
        // environment. The bus address can be filled in only once the daemon has printed it.
        start(mDaemon, "dbus-daemon",
              {"--nofork", "--print-address=1", "--config-file=" + config.fileName()});
        const QString address = readLine(mDaemon);
        ASSERT_FALSE(address.isEmpty()) << mDaemon.readAllStandardError().toStdString();
        mEnvironment = QProcessEnvironment::systemEnvironment();
        // This would lead the programs to the runtime folder of whoever runs the tests, away from
        // the private bus.
        mEnvironment.remove("XDG_RUNTIME_DIR");
        mEnvironment.insert("DBUS_SESSION_BUS_ADDRESS", address);
        mEnvironment.insert("HOME", mDir.path());
        // Leak checking stops the process's threads with ptrace, which a non-dumpable process refuses.
        mEnvironment.insert("ASAN_OPTIONS", "detect_leaks=0");
    }

    // gtest also calls this after a skip or a failed ASSERT in SetUp, when the daemon may not have
    // been started; killing a QProcess that is not running does nothing.
    void TearDown() override {
        mDaemon.kill();
        mDaemon.waitForFinished(kWait);
    }

    void start(QProcess& process, const QString& program, const QStringList& arguments) {
        process.setProcessEnvironment(mEnvironment.isEmpty() ? QProcessEnvironment::systemEnvironment()
                                                             : mEnvironment);
        if (mRoot)
            process.start("setpriv", mPrefix + QStringList{program} + arguments);
        else
            process.start(program, arguments);
    }

    // Ends on a full line, on the deadline or when the process exits, so a program that dies early
    // does not cost the whole 30 seconds. Callers take an empty result as a failure.
    static QString readLine(QProcess& process) {
        const QDeadlineTimer deadline(kWait);
        while (!process.canReadLine() && !deadline.hasExpired() && process.state() != QProcess::NotRunning)
            process.waitForReadyRead(int(deadline.remainingTime()));
        return QString::fromUtf8(process.readLine()).trimmed();
    }

    QTemporaryDir mDir;
    bool mRoot = false;
    QStringList mPrefix;
    QString mProgram;
    QString mImpostor;
    // Declared after mDir and so destroyed before it: the daemon object is gone when the folder is
    // removed.
    QProcess mDaemon;
    QProcessEnvironment mEnvironment;
};

// For each case one process holds a bus name and a second one checks who holds it. The expected
// result is the checker's exit code, 0 for trusted and 1 for refused.
TEST_F(BusPeerAsUser, TrustsOurNonDumpableProgramAndRefusesAnotherProgram) {
    struct Case {
        const char* name;
        bool impostor;
        bool nonDumpable;
        bool trusted;
    };
    const Case cases[] = {
        {"com.kevrolin.test.Guarded", false, true, true},
        {"com.kevrolin.test.Plain", false, false, true},
        {"com.kevrolin.test.Impostor", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess holder;
        QStringList arguments{"hold", c.name};
        if (c.nonDumpable)
            arguments << "nondumpable";
        start(holder, c.impostor ? mImpostor : mProgram, arguments);
        // The checker may start only after this line, or it could ask for a name that nobody owns
        // yet.
        ASSERT_EQ(readLine(holder), "ready") << holder.readAllStandardError().toStdString();

        QProcess checker;
        // The path given is always that of the real program, so the holder run from the other copy
        // has to be refused.
        start(checker, mProgram, {"check", c.name, mProgram});
        ASSERT_TRUE(checker.waitForFinished(kWait));
        const QString report = QString::fromUtf8(checker.readAllStandardOutput());
        EXPECT_EQ(checker.exitCode(), c.trusted ? 0 : 1)
            << report.toStdString() << checker.readAllStandardError().toStdString();
        // The check really ran without the program: the kernel hid it.
        if (c.nonDumpable)
            EXPECT_TRUE(report.contains("program '' hidden 1")) << report.toStdString();
        else
            EXPECT_TRUE(report.contains("hidden 0")) << report.toStdString();

        // Closing its input asks the holder to end by itself, and it is killed only if it does
        // not. The second wait collects a killed process and returns at once for one that has
        // finished.
        holder.closeWriteChannel();
        if (!holder.waitForFinished(kWait))
            holder.kill();
        holder.waitForFinished(kWait);
    }
}

} // namespace
