#pragma once
// Who is at the other end of a bus name: the bus daemon's word for the
// connection's user and process (GetConnectionCredentials), and the program
// that process runs (/proc/PID/exe). The browser host and the application
// look at no peer that fails this; it is not enough to trust one (see
// busPeerRuns and BusPeerProof.h).
#include <QDBusConnection>
#include <QString>

#include <optional>

namespace kv {

struct BusPeer {
    uint uid = 0;
    uint pid = 0;
    QString executable; // canonical path; empty when it could not be read
    // The program could not be read because the process, of this user, made
    // itself non-dumpable: the kernel then hides /proc/PID/exe from the user's
    // other processes and shows the entries under /proc/PID as root's.
    bool programHidden = false;
};

// The credentials of the connection owning `name` (a unique or well-known name).
std::optional<BusPeer> busPeer(const QDBusConnection& bus, const QString& name);

// True when `name` is owned by a process of this user running exactly the
// program at `expectedProgram` (compared as canonical paths), or by a process
// of this user that is non-dumpable, whose program cannot be read. Only a
// sieve: for anyone but root every non-dumpable program of the user passes
// it, so what is sent or believed waits for the peer's proof (BusPeerProof.h).
bool busPeerRuns(const QDBusConnection& bus, const QString& name, const QString& expectedProgram);

// The canonical path of the program this process runs.
QString ownExecutable();

} // namespace kv
