// kevrolin-syncpeer: plays a phone against a running desktop's sync server.
#include "BlackBerryTestPeer.h"
#include "SyncTestPeer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

using namespace kv;

namespace {

// `ok` is only ever set to false, so the caller must start it at true and can then share one flag
// between several calls.
std::vector<SyncPeerFile> readFiles(const QStringList& paths, bool* ok) {
    std::vector<SyncPeerFile> files;
    for (const QString& path : paths) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "kevrolin-syncpeer: cannot read %s\n", qPrintable(path));
            *ok = false;
            // Going on after a failure means every unreadable path is reported in one run.
            continue;
        }
        // Only the last part of the path becomes the name sent to the desktop: "/tmp/a/test.db"
        // goes out as "test.db".
        files.push_back({QFileInfo(path).fileName(), f.readAll()});
    }
    return files;
}

// Files with equal names overwrite each other, the last one winning. With an empty list it just
// tries to create the folder and returns true.
bool writeFiles(const QString& folder, const std::vector<SyncPeerFile>& files) {
    QDir().mkpath(folder);
    for (const SyncPeerFile& file : files) {
        // The names come from the other end of the connection, so directory parts are dropped:
        // "../../x.png" is written as "x.png" inside the folder. A name ending in a slash becomes
        // empty and is skipped, as are the two dot names, which stand for folders.
        const QString name = QFileInfo(file.name).fileName();
        if (name.isEmpty() || name == QLatin1String("..") || name == QLatin1String("."))
            continue;
        QFile out(QDir(folder).filePath(name));
        // A short write counts as a failure too, and the files after it are not written.
        if (!out.open(QIODevice::WriteOnly) || out.write(file.data) != file.data.size())
            return false;
    }
    return true;
}

// 0 when the run completed and what it received was written where asked.
int exitStatus(bool written, const QString& folder, bool completed, const QString& error) {
    // A write failure is reported ahead of a failed run, so in that case the run's own error is
    // not printed.
    if (!written) {
        std::fprintf(stderr, "kevrolin-syncpeer: cannot write into %s\n", qPrintable(folder));
        return 1;
    }
    if (!completed) {
        std::fprintf(stderr, "kevrolin-syncpeer: %s\n", qPrintable(error));
        return 1;
    }
    return 0;
}

} // namespace

// Exit codes are 0 for a completed run or a discovery reply, 1 when the run, the discovery or the
// writing failed, and 2 for unusable arguments.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kevrolin-syncpeer"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Plays the iPhone, Android, BlackBerry or Windows Phone application against a desktop's sync server."));
    parser.addHelpOption();
    // A default given here is what value() returns when the option is absent, while isSet() stays
    // false. Options whose absence matters, such as the port or the hint, therefore have no
    // default and are tested with isSet().
    const QCommandLineOption host(QStringLiteral("host"), "Desktop address.", "address", "127.0.0.1");
    const QCommandLineOption port(QStringLiteral("port"), "TCP port (UDP port with --discover).", "port");
    const QCommandLineOption kind(QStringLiteral("kind"), "iphone, android, blackberry or windowsphone.", "kind",
                                  "iphone");
    const QCommandLineOption db(QStringLiteral("db"), "Database file to send (repeatable).", "file");
    const QCommandLineOption attachment(QStringLiteral("attachment"), "Attachment file to send (repeatable).", "file");
    const QCommandLineOption icon(QStringLiteral("icon"), "Custom icon to send (repeatable).", "file");
    const QCommandLineOption version(QStringLiteral("version-answer"), "Answer to the version greeting.", "text", "OK");
    const QCommandLineOption mode(QStringLiteral("mode-answer"), "Answer to the mode word.", "text", "OK");
    const QCommandLineOption final(QStringLiteral("final-answer"), "Final answer.", "text");
    const QCommandLineOption hint(QStringLiteral("hint"), "Password hint.", "text");
    const QCommandLineOption stop(QStringLiteral("stop-before"), "Close instead of sending message N.", "n");
    const QCommandLineOption midFile(QStringLiteral("close-mid-file"), "Close in the middle of the first database file.");
    const QCommandLineOption size(QStringLiteral("size"), "Size text sent for the first database file.", "text");
    const QCommandLineOption name(QStringLiteral("name"), "Name sent for the first database file.", "text");
    const QCommandLineOption cancel(QStringLiteral("cancel-at-database"), "Answer SyncHasToStop instead of the database.");
    const QCommandLineOption out(QStringLiteral("out"), "Folder for the files the desktop sends.", "folder");
    const QCommandLineOption discover(QStringLiteral("discover"), "Send the Android discovery request and print the reply.");
    const QCommandLineOption syncMode(QStringLiteral("sync-mode"),
                                      "BlackBerry and Windows Phone: the mode both ends are set to (0, 1 or 2).",
                                      "mode", "2");
    const QCommandLineOption multicastInterface(QStringLiteral("interface"),
                                                "Windows Phone discovery: the interface address.", "address",
                                                "127.0.0.1");
    parser.addOptions({host, port, kind, db, attachment, icon, version, mode, final, hint, stop, midFile, size, name,
                       cancel, out, discover, syncMode, multicastInterface});
    // Handles --help and unknown options itself by printing a message and ending the program, so
    // the code below sees only options declared above.
    parser.process(app);

    const QString address = parser.value(host);
    const bool blackBerry = parser.value(kind) == QLatin1String("blackberry");
    const bool windows = parser.value(kind) == QLatin1String("windowsphone");
    // Discovery comes before the check for --port because each kind has a default UDP port: 4999
    // for BlackBerry, 4789 for Windows Phone and 4998 for the Android request further down.
    if (parser.isSet(discover) && (blackBerry || windows)) {
        const auto udp = static_cast<std::uint16_t>(parser.isSet(port) ? parser.value(port).toUInt()
                                                                        : blackBerry ? 4999 : 4789);
        // --host matters only to the BlackBerry request; the Windows Phone one goes to a fixed
        // multicast group through the address given with --interface.
        const QByteArray reply =
            blackBerry ? blackBerryDiscoveryRequest(address, udp, std::chrono::seconds(5))
                       : windowsDiscoveryRequest(QStringLiteral("239.0.0.222"), udp, parser.value(multicastInterface),
                                                 std::chrono::seconds(5));
        if (reply.isEmpty()) {
            std::fprintf(stderr, "kevrolin-syncpeer: no reply\n");
            return 1;
        }
        // The count covers the whole datagram, but the text stops at its first zero byte, so the
        // two may differ.
        std::printf("%d bytes: %s\n", static_cast<int>(reply.size()), reply.constData());
        return 0;
    }
    // Reached for every kind except the two above, so --discover with the default kind "iphone"
    // also sends the Android request.
    if (parser.isSet(discover)) {
        const auto udp = static_cast<std::uint16_t>(parser.isSet(port) ? parser.value(port).toUInt() : 4998);
        const QByteArray reply = androidDiscoveryRequest(address, udp, std::chrono::seconds(5));
        if (reply.isEmpty()) {
            std::fprintf(stderr, "kevrolin-syncpeer: no reply\n");
            return 1;
        }
        std::printf("%d bytes: %s\n", static_cast<int>(reply.size()), reply.constData());
        return 0;
    }
    if (!parser.isSet(port)) {
        std::fprintf(stderr, "kevrolin-syncpeer: --port is required\n");
        return 2;
    }
    // This branch reads --sync-mode instead of --mode-answer and does not look at --icon,
    // --final-answer, --hint, --stop-before, --name or --cancel-at-database.
    if (blackBerry || windows) {
        BlackBerryPeerScript device;
        device.kind = blackBerry ? SyncDeviceKind::BlackBerry : SyncDeviceKind::WindowsPhone;
        // Text that is not a number gives 0, which selects mode 0.
        device.mode = parser.value(syncMode).toInt();
        device.versionAnswer = parser.value(version).toLatin1();
        bool ok = true;
        const std::vector<SyncPeerFile> files = readFiles(parser.values(db), &ok);
        device.attachments = readFiles(parser.values(attachment), &ok);
        // These devices send a single exchange file, so none or two are both refused. An
        // unreadable attachment ends here as well, after readFiles has named it.
        if (!ok || files.size() != 1) {
            std::fprintf(stderr, "kevrolin-syncpeer: one --db exchange file is needed\n");
            return 2;
        }
        device.database = files.front().data;
        // The optional is filled only when the option was given, so an empty --size still replaces
        // the real size.
        if (parser.isSet(size))
            device.sizeText = parser.value(size).toLatin1();
        device.closeMidFile = parser.isSet(midFile);
        const BlackBerryPeerResult result =
            runBlackBerryPeer(address, static_cast<std::uint16_t>(parser.value(port).toUInt()), device);
        std::printf("code: %s\n", result.code.isEmpty() ? "(none)" : result.code.constData());
        std::printf("exchange file %s, %d attachments received, %d asked for\n",
                    result.returnedDatabase ? "returned" : "not returned",
                    static_cast<int>(result.receivedAttachments.size()), static_cast<int>(result.requestedNames.size()));
        // A copy, because the result is const and the returned exchange file has to join the list.
        std::vector<SyncPeerFile> received = result.receivedAttachments;
        // The result holds this file's bytes without a name, so a fixed one is given. Being last
        // in the list, it wins over an attachment of the same name.
        if (result.returnedDatabase)
            received.push_back({QStringLiteral("KevrolinDataBase.xml"), *result.returnedDatabase});
        // Without --out nothing is written and this counts as success, so the exit code depends on
        // the run alone.
        const bool written = !parser.isSet(out) || writeFiles(parser.value(out), received);
        return exitStatus(written, parser.value(out), result.completed, result.error);
    }
    SyncPeerScript script;
    // Any kind not matched so far, a misspelt one included, is played as an iPhone.
    script.kind = parser.value(kind) == QLatin1String("android") ? SyncDeviceKind::Android : SyncDeviceKind::IPhone;
    bool ok = true;
    script.databaseFiles = readFiles(parser.values(db), &ok);
    script.attachments = readFiles(parser.values(attachment), &ok);
    script.icons = readFiles(parser.values(icon), &ok);
    // Tested after all three lists so that each unreadable file is named. Unlike the branch above,
    // no --db at all is accepted; the peer then sends an empty database list.
    if (!ok)
        return 2;
    script.versionAnswer = parser.value(version).toLatin1();
    script.modeAnswer = parser.value(mode).toLatin1();
    // Empty when the option is absent, which makes the peer use the success word of the mode.
    script.finalAnswer = parser.value(final).toLatin1();
    // The script has a hint of its own, which must stay when the option is absent; an explicitly
    // empty --hint does replace it.
    if (parser.isSet(hint))
        script.hint = parser.value(hint).toLatin1();
    // An absent option gives an empty text, which converts to 0, the value that never stops the
    // run.
    script.stopBeforeMessage = parser.value(stop).toInt();
    script.closeMidFile = parser.isSet(midFile);
    if (parser.isSet(size))
        script.firstSizeText = parser.value(size).toLatin1();
    if (parser.isSet(name))
        script.firstFileName = parser.value(name);
    script.cancelAtDatabase = parser.isSet(cancel);

    const SyncPeerResult result = runSyncPeer(address, static_cast<std::uint16_t>(parser.value(port).toUInt()), script);
    // Printed before the outcome is judged, so a failed run also shows how far the desktop got.
    for (const QByteArray& word : result.transcript)
        std::printf("desktop: %s\n", word.constData());
    if (!result.failureCode.isEmpty())
        std::printf("failure code: %s\n", result.failureCode.constData());
    std::printf("received %d files, %d icons\n", static_cast<int>(result.desktopFiles.size()),
                static_cast<int>(result.desktopIcons.size()));
    // Icons go into a subfolder so that one sharing a name with a database file or attachment does
    // not overwrite it. They are not written if the first list fails.
    const bool written = !parser.isSet(out) || (writeFiles(parser.value(out), result.desktopFiles) &&
                                                writeFiles(QDir(parser.value(out)).filePath("Icons"), result.desktopIcons));
    // A run cut short by one of the fault options returns 1 as well, because `completed` is set
    // only once "EndConnection" has been answered.
    return exitStatus(written, parser.value(out), result.completed, result.error);
}
