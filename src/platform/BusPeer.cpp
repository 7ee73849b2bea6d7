#include "platform/BusPeer.h"

#include <QDBusMessage>
#include <QDBusReply>
#include <QFile>
#include <QFileInfo>
#include <QVariantMap>

#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

namespace {

struct Program {
    QString path;
    int error = 0; // errno of the failed readlink
};

Program programOf(uint pid) {
    const QByteArray link = QStringLiteral("/proc/%1/exe").arg(pid).toLocal8Bit();
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link.constData(), target, sizeof target);
    if (length < 0)
        return {QString(), errno};
    if (static_cast<size_t>(length) >= sizeof target)
        return {};
    // A replaced or deleted program reads as "... (deleted)" and so never matches.
    return {QFileInfo(QFile::decodeName(QByteArray(target, static_cast<int>(length)))).canonicalFilePath(), 0};
}

// True when every uid of the process (real, effective, saved, file system) is `uid`.
bool allUidsAre(uint pid, uint uid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
        if (!line.startsWith("Uid:"))
            continue;
        const QList<QByteArray> ids = line.mid(4).simplified().split(' ');
        if (ids.size() != 4)
            return false;
        for (const QByteArray& id : ids) {
            bool ok = false;
            if (id.toUInt(&ok) != uid || !ok)
                return false;
        }
        return true;
    }
    return false;
}

// The program was refused to us because the peer, of our user, is
// non-dumpable: the kernel shows the entries under such a process's /proc/PID as root's.
// Root reads every program, so for root a refusal means something else.
bool programHiddenByNonDumpable(uint pid, uint uid, int readError) {
    const uid_t self = ::getuid();
    if (self == 0 || uid != self || (readError != EACCES && readError != EPERM))
        return false;
    // (The /proc/PID folder itself keeps the process's own uid.)
    struct stat entry {};
    if (::lstat(QStringLiteral("/proc/%1/exe").arg(pid).toLocal8Bit().constData(), &entry) != 0 || entry.st_uid != 0)
        return false;
    // Still our user's process (not a reused pid or a set-user-ID program).
    return allUidsAre(pid, uid);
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
    const Program program = programOf(peer.pid);
    peer.executable = program.path;
    if (program.path.isEmpty() && program.error != 0)
        peer.programHidden = programHiddenByNonDumpable(peer.pid, peer.uid, program.error);
    return peer;
}

bool busPeerRuns(const QDBusConnection& bus, const QString& name, const QString& expectedProgram) {
    const QString expected = QFileInfo(expectedProgram).canonicalFilePath();
    if (expected.isEmpty())
        return false;
    const auto peer = busPeer(bus, name);
    if (!peer || peer->uid != ::getuid())
        return false;
    if (!peer->executable.isEmpty())
        return peer->executable == expected;
    // Our application and browser host make themselves non-dumpable, which
    // hides their program from every other process of the user (only root
    // reads it), so a same-user process that is non-dumpable passes here; so
    // would one that started our program with its own code loaded. The link
    // believes and sends nothing before the peer's proof (BusPeerProof.h).
    // Any other unreadable program is refused.
    return peer->programHidden;
}

QString ownExecutable() {
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

} // namespace kv
