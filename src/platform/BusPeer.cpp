#include "platform/BusPeer.h"

#include <QDBusMessage>
#include <QDBusReply>
#include <QFileInfo>
#include <QVariantMap>

#include <unistd.h>

namespace kv {

namespace {

QString programOf(uint pid) {
    // A replaced or deleted program reads as "... (deleted)" and so never matches.
    const QString link = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
    return link.isEmpty() ? QString() : QFileInfo(link).canonicalFilePath();
}

} // namespace

std::optional<BusPeer> busPeer(const QDBusConnection& bus, const QString& name) {
    if (!bus.isConnected() || name.isEmpty())
        return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                       QStringLiteral("/org/freedesktop/DBus"),
                                                       QStringLiteral("org.freedesktop.DBus"),
                                                       QStringLiteral("GetConnectionCredentials"));
    call.setArguments({name});
    const QDBusReply<QVariantMap> reply = bus.call(call, QDBus::Block, 5000);
    if (!reply.isValid())
        return std::nullopt;
    const QVariantMap credentials = reply.value();
    bool uidOk = false;
    bool pidOk = false;
    BusPeer peer;
    peer.uid = credentials.value(QStringLiteral("UnixUserID")).toUInt(&uidOk);
    peer.pid = credentials.value(QStringLiteral("ProcessID")).toUInt(&pidOk);
    if (!uidOk || !pidOk || peer.pid == 0)
        return std::nullopt;
    peer.executable = programOf(peer.pid);
    return peer;
}

bool busPeerRuns(const QDBusConnection& bus, const QString& name, const QString& expectedProgram) {
    const QString expected = QFileInfo(expectedProgram).canonicalFilePath();
    if (expected.isEmpty())
        return false;
    const auto peer = busPeer(bus, name);
    return peer && peer->uid == ::getuid() && !peer->executable.isEmpty() && peer->executable == expected;
}

QString ownExecutable() {
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

} // namespace kv
