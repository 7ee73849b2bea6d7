// The application's link as an ordinary user sees it: the kernel hides the
// program of every non-dumpable process of the user from the others, so the
// bus peer check lets through a program that makes itself non-dumpable (root
// reads every program and refuses it there by its program alone). Such a
// program, not the browser host and without the record file's key, announces
// itself as the host: it learns nothing the user chose and its word is not shown.
#include "app/browser/BrowserHostLink.h"
#include "platform/BusPeer.h"
#include "platform/BusPeerProof.h"

#include "app/RealApp.h"
#include "support/WaitFor.h"

#include <QDBusConnection>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using kvtest::waitFor;

QString logOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

TEST(BrowserHostLinkAsUser, NonDumpableStandInForTheHostGetsNothingAndIsNotBelieved) {
    if (::getuid() == 0)
        GTEST_SKIP() << "runs as an ordinary user: root reads every program, so a non-dumpable stand-in is "
                        "refused there by its program before any proof";
    kvtest::app();
    QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.isConnected())
        GTEST_SKIP() << "no session bus";
    kv::BrowserHostLink link(session, KV_BROWSER_HOST);
    const QByteArray key = QByteArrayLiteral("the unlocked record file's key");
    link.setProver([key](const QByteArray& message) -> std::optional<QByteArray> {
        return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256);
    });
    ASSERT_TRUE(link.attach());
    QSignalSpy reports(&link, &kv::BrowserHostLink::fillReport);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString log = dir.filePath("stand-in.log");
    QProcess standIn;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("KV_FAKE_NONDUMPABLE", "1");
    environment.insert("KV_FAKE_HOST_FOR", session.baseService());
    environment.insert("KV_FAKE_APP_LOG", log);
    // Leak checking stops the threads with ptrace, which a non-dumpable process refuses.
    environment.insert("ASAN_OPTIONS", "detect_leaks=0");
    standIn.setProcessEnvironment(environment);
    standIn.start(KV_FAKE_APP, {});
    ASSERT_TRUE(standIn.waitForStarted(60000));

    // Its announcement passes the program check: the kernel hides its program.
    ASSERT_TRUE(waitFor([&] { return !link.hostName().isEmpty(); }, 60000)) << logOf(log).toStdString();
    const auto peer = kv::busPeer(session, link.hostName());
    ASSERT_TRUE(peer.has_value());
    EXPECT_TRUE(peer->programHidden);

    EXPECT_EQ(link.sendFill("4711", true), kv::WebLoginSend::Sent);
    ASSERT_TRUE(waitFor([&] { return logOf(log).contains("finished-sent"); }, 60000)) << logOf(log).toStdString();
    const QString seen = logOf(log);
    EXPECT_TRUE(seen.contains("fill-waiting")) << seen.toStdString();
    EXPECT_FALSE(seen.contains("4711")) << seen.toStdString();
    EXPECT_TRUE(seen.contains("prove-host org.freedesktop.DBus.Error.AccessDenied")) << seen.toStdString();
    EXPECT_TRUE(link.trustedHostName().isEmpty());
    QStringList said;
    for (const QList<QVariant>& report : reports)
        said << report.at(0).toString();
    EXPECT_EQ(said, QStringList({kv::BrowserHostLink::statusText("waitingForUnlock")}));
    EXPECT_TRUE(link.fillInProgress());

    standIn.kill();
    standIn.waitForFinished(60000);
}

} // namespace
