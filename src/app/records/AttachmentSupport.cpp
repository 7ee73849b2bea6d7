/*
 * Makes private temporary copies of files to attach, words the names and errors for saving
 * attachments, and reaches the desktop's applications and file manager through GIO and D-Bus. A
 * source file is read into memory first, and only then does AttachmentTempFolder make a new
 * sub-folder for the copy. A finished copy stays on disk until removeCopy or clearTmpFiles deletes
 * it. Applications travel as plain AppInfo values from the launcher through openWithEntries and
 * back to launch, which looks the application up again, so no GIO object is held between calls.
 */
#include "app/records/AttachmentSupport.h"

#include "app/RuntimeFolder.h"
#include "platform/Localization.h"
#include "service/SaveErrorText.h"
#include "service/WrapperAttachmentSupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

namespace kv {

namespace {

QString errnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

// ---- AttachmentTempFolder ----

AttachmentTempFolder::AttachmentTempFolder(QString root) : mRoot(std::move(root)) {}

QString AttachmentTempFolder::defaultRoot() {
    return kevrolinRuntimeFolder() + QStringLiteral("/attachments");
}

// The parent comes first, since the root is made inside it; if the parent fails, the root is not
// tried and error keeps the parent's reason.
bool AttachmentTempFolder::ensureRoot(QString* error) {
    return makeOwnPrivateFolder(QFileInfo(mRoot).path(), error) && makeOwnPrivateFolder(mRoot, error);
}

// Gives each copy a folder of its own, so two attachments with the same name never collide and the
// file can keep a readable name. Only the folder is created here; the caller creates the file. An
// empty result means failure.
QString AttachmentTempFolder::newCopyPath(const QString& name, QString* error) {
    if (!ensureRoot(error))
        return QString();
    // mkdtemp overwrites the six X in this buffer with the name it chose, so the path returned
    // below must be built from the buffer afterwards.
    QByteArray pattern = QFile::encodeName(mRoot + QStringLiteral("/copy-XXXXXX"));
    // mkdtemp makes the folder exclusively, 0700.
    if (!::mkdtemp(pattern.data())) {
        if (error)
            *error = errnoText(errno);
        return QString();
    }
    return QFile::decodeName(pattern) + QLatin1Char('/') + WrapperAttachmentSupport::safeAttachmentName(name);
}

// For root/copy-Ab12Cd/a.txt the folder's parent is the root, so the folder goes too. A file lying
// directly in the root, or anywhere else, is removed alone and its folder stays.
void AttachmentTempFolder::removeCopy(const QString& path) {
    if (path.isEmpty())
        return;
    const QFileInfo info(path);
    QFile::remove(path);
    // Only a copy's own sub-folder of the root goes with it.
    if (QFileInfo(info.path()).path() == mRoot)
        QDir(info.path()).removeRecursively();
}

bool AttachmentTempFolder::clearTmpFiles() {
    QDir root(mRoot);
    // A root that is missing or is not a directory leaves nothing to clear and counts as success.
    // A symbolic link is not followed, so the contents of its target stay untouched.
    if (!QFileInfo(mRoot).isDir() || QFileInfo(mRoot).isSymLink())
        return true;
    bool all = true;
    for (const QFileInfo& entry : root.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        // The removal stands before "&& all" so that one failure doesn't stop the remaining
        // entries from being tried. A link to a folder takes the other branch, which deletes the
        // link and not what it points to.
        if (entry.isDir() && !entry.isSymLink())
            all = QDir(entry.absoluteFilePath()).removeRecursively() && all;
        else
            all = QFile::remove(entry.absoluteFilePath()) && all;
    }
    return all;
}

// Looks one level deep: first the files inside the root's sub-folders, then any lying directly in
// the root.
QStringList AttachmentTempFolder::copies() const {
    QStringList found;
    QDir root(mRoot);
    for (const QFileInfo& sub : root.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
        for (const QFileInfo& f : QDir(sub.absoluteFilePath()).entryInfoList(QDir::Files | QDir::Hidden))
            found.append(f.absoluteFilePath());
    for (const QFileInfo& f : root.entryInfoList(QDir::Files | QDir::Hidden))
        found.append(f.absoluteFilePath());
    return found;
}

// ---- Taking a file to attach ----

AttachmentSource takeAttachmentSource(const QString& path, AttachmentTempFolder& folder, qint64 maxSize) {
    AttachmentSource out;
    // O_NONBLOCK keeps the open from hanging on a named pipe without a writer, and O_NOCTTY keeps
    // a terminal device from becoming the controlling one.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        out.error = errnoText(errno);
        return out;
    }
    struct stat st {};
    // Checked on the open descriptor and not on the path, so the file examined is the very file
    // read below, even if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        out.result = AttachmentSource::Result::NotAFile;
        out.error = QStringLiteral("Not a plain file");
        return out;
    }
    if (st.st_size >= maxSize) {
        ::close(fd);
        out.result = AttachmentSource::Result::TooLarge;
        return out;
    }
    // Read what was checked (and one byte more, to see a file that grew).
    QByteArray bytes(static_cast<qsizetype>(maxSize), Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        // The count asked for is never zero, because the loop leaves once total reaches maxSize. A
        // zero return therefore really means end of file.
        const ssize_t n = ::read(fd, bytes.data() + total, static_cast<size_t>(maxSize - total));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            out.error = errnoText(errno);
            ::close(fd);
            return out;
        }
        if (n == 0)
            break;
        total += n;
        if (total >= maxSize) {
            ::close(fd);
            out.result = AttachmentSource::Result::TooLarge;
            return out;
        }
    }
    ::close(fd);
    bytes.truncate(static_cast<qsizetype>(total));
    // The copy's folder is made only after the source was read completely, so an unreadable or
    // oversized file leaves nothing behind.
    const QString copy = folder.newCopyPath(QFileInfo(path).fileName(), &out.error);
    if (copy.isEmpty())
        return out;
    const int out_fd =
        ::open(QFile::encodeName(copy).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool written = out_fd >= 0;
    // write may take fewer bytes than offered, so the loop goes on from done. An empty source
    // skips it and still yields an empty copy.
    for (qint64 done = 0; written && done < total;) {
        const ssize_t n = ::write(out_fd, bytes.constData() + done, static_cast<size_t>(total - done));
        if (n < 0 && errno == EINTR)
            continue;
        written = n > 0;
        done += written ? n : 0;
    }
    if (out_fd >= 0)
        written = ::close(out_fd) == 0 && written;
    if (!written) {
        out.error = errnoText(errno);
        folder.removeCopy(copy);
        return out;
    }
    out.result = AttachmentSource::Result::Ok;
    out.copyPath = copy;
    return out;
}

// ---- Names ----

QString attachmentExtension(const QString& name) {
    const QString base = QFileInfo(name).fileName();
    const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
    return dot <= 0 ? QString() : base.mid(dot + 1);
}

// Expects error as a positive errno value; zero or less gets the general sentence. Only the folder
// and the file name are shown, not the full path.
QString attachmentSaveFailureText(const QString& path, int error) {
    const QFileInfo target(path);
    const QString folder = QDir::toNativeSeparators(target.absolutePath());
    QString cause;
    switch (error) {
    case EACCES:
    case EPERM:
        cause = localized("You may not write in the folder \"%1\".").arg(folder);
        break;
    case ENOENT:
    case ENOTDIR:
        cause = localized("The folder \"%1\" does not exist.").arg(folder);
        break;
    case EISDIR:
        cause = localized("A folder of that name is in the way.");
        break;
    case ENAMETOOLONG:
        cause = localized("The name is too long.");
        break;
    case ENOSPC:
    case EDQUOT:
    case EROFS:
    case EIO:
    case EFBIG:
        // saveFailureText is given the code negated, while this function's callers pass it
        // positive.
        cause = saveFailureText(-error); // the disk's own state, as for the record file
        break;
    default:
        cause = error > 0 ? QString::fromLocal8Bit(std::strerror(error)) + QLatin1Char('.')
                          : localized("The file could not be written.");
        break;
    }
    return localized("The attachment could not be saved as \"%1\": %2").arg(target.fileName(), cause);
}

// Appends the extension instead of replacing one: "scan.png" with "pdf" required becomes
// "scan.png.pdf". The comparison is case-sensitive, so "scan.PDF" becomes "scan.PDF.pdf".
QString requiredFileName(const QString& typed, bool confirmed, const QString& requiredExtension) {
    if (!confirmed || requiredExtension.isEmpty())
        return typed;
    if (attachmentExtension(typed) == requiredExtension)
        return typed;
    return typed + QLatin1Char('.') + requiredExtension;
}

// This implementation ignores the list of applications and asks only for a path; an empty path
// becomes nullopt.
std::optional<ExtractChoice> AttachmentDialogs::chooseExtractPath(const QString& folder, const QString& name,
                                                                   const QString& extension,
                                                                   const QList<OpenWithEntry>&) {
    ExtractChoice choice;
    choice.path = chooseSavePath(folder, name, extension);
    if (choice.path.isEmpty())
        return std::nullopt;
    return choice;
}

// Builds the menu's order: the default application, a separator, then the others in the order
// given. Default B with A, B and C gives "B (default)", separator, A, C.
QList<OpenWithEntry> openWithEntries(const std::optional<AppInfo>& defaultApp, const QList<AppInfo>& all) {
    QList<OpenWithEntry> entries;
    QStringList titles;
    // Entries are told apart by display name alone, so of two applications with the same name the
    // first wins. Adding the default first keeps it ahead of its duplicate in the full list.
    auto add = [&](const AppInfo& app) {
        if (app.name.isEmpty() || titles.contains(app.name))
            return;
        titles.append(app.name);
        entries.append({false, app.name, app});
    };
    if (defaultApp)
        add(*defaultApp);
    for (const AppInfo& app : all)
        add(app);
    if (entries.isEmpty())
        return entries;
    // The default may have been skipped for an empty name, so the first entry is compared before
    // it gets the mark.
    if (defaultApp && entries.first().app == *defaultApp)
        entries.first().title += localized(" (default)");
    // A single entry gets no separator, as nothing would follow it.
    if (entries.size() > 1)
        entries.insert(1, OpenWithEntry{true, QString(), AppInfo{}});
    return entries;
}

// ---- GIO ----

namespace {

// Copies the strings out, so the result stays valid after the caller releases the GAppInfo. GIO
// may return null for the ID and the executable, hence the checks.
AppInfo infoOf(GAppInfo* app) {
    AppInfo info;
    info.id = QString::fromUtf8(g_app_info_get_id(app) ? g_app_info_get_id(app) : "");
    info.name = QString::fromUtf8(g_app_info_get_display_name(app));
    info.path = QString::fromUtf8(g_app_info_get_executable(app) ? g_app_info_get_executable(app) : "");
    return info;
}

// The content type of a file, from its name and first bytes.
QByteArray contentTypeOf(const QString& path) {
    QFile file(path);
    QByteArray head;
    // If the file can't be opened, head stays empty and the guess rests on the name alone.
    if (file.open(QIODevice::ReadOnly))
        head = file.read(4096);
    gboolean uncertain = FALSE;
    gchar* type = g_content_type_guess(QFile::encodeName(path).constData(),
                                       reinterpret_cast<const guchar*>(head.constData()),
                                       static_cast<gsize>(head.size()), &uncertain);
    QByteArray result(type ? type : "application/octet-stream");
    g_free(type);
    return result;
}

class GioAppLauncher : public AppLauncher {
public:
    std::optional<AppInfo> defaultApplicationFor(const QString& path) override {
        GAppInfo* app = g_app_info_get_default_for_type(contentTypeOf(path).constData(), FALSE);
        if (!app)
            return std::nullopt;
        AppInfo info = infoOf(app);
        g_object_unref(app);
        return info;
    }
    QList<AppInfo> applicationsFor(const QString& path) override {
        QList<AppInfo> apps;
        GList* list = g_app_info_get_all_for_type(contentTypeOf(path).constData());
        for (GList* l = list; l; l = l->next)
            apps.append(infoOf(G_APP_INFO(l->data)));
        g_list_free_full(list, g_object_unref);
        return apps;
    }
    bool launch(const AppInfo& wanted, const QString& path, QString* error) override {
        // By the desktop ID that was offered: a default with no association of
        // its own is not among the type's applications.
        GAppInfo* app = nullptr;
        if (!wanted.id.isEmpty()) {
            GList* all = g_app_info_get_all();
            for (GList* l = all; l && !app; l = l->next)
                if (infoOf(G_APP_INFO(l->data)).id == wanted.id)
                    app = G_APP_INFO(g_object_ref(l->data));
            g_list_free_full(all, g_object_unref);
        }
        if (!app) {
            // Second try, when no ID was given or none matched: an application for this file's
            // type that equals the wanted one as a whole.
            GList* list = g_app_info_get_all_for_type(contentTypeOf(path).constData());
            for (GList* l = list; l && !app; l = l->next)
                if (infoOf(G_APP_INFO(l->data)) == wanted)
                    app = G_APP_INFO(g_object_ref(l->data));
            g_list_free_full(list, g_object_unref);
        }
        if (!app) {
            if (error)
                *error = QStringLiteral("The application is no longer available");
            return false;
        }
        GFile* file = g_file_new_for_path(QFile::encodeName(path).constData());
        // A one-element list on the stack is enough, as it is needed only during the launch call;
        // it must not be passed to g_list_free.
        GList files{file, nullptr, nullptr};
        GError* failure = nullptr;
        const bool launched = g_app_info_launch(app, &files, nullptr, &failure);
        if (!launched && error && failure)
            *error = QString::fromUtf8(failure->message);
        if (failure)
            g_error_free(failure);
        g_object_unref(file);
        g_object_unref(app);
        return launched;
    }
};

class FileManagerRevealer : public FileRevealer {
public:
    void reveal(const QString& path) override {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        // The path travels as a URI argument, never inside a script or command.
        call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
        // Blocks the caller for at most three seconds. An error, a timeout or no such service on
        // the bus all give something other than a reply message, and then the containing folder is
        // opened without the file selected.
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
        if (reply.type() != QDBusMessage::ReplyMessage)
            QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).path()));
    }
};

} // namespace

std::unique_ptr<AppLauncher> createGioAppLauncher() {
    return std::make_unique<GioAppLauncher>();
}

std::unique_ptr<FileRevealer> createFileManagerRevealer() {
    return std::make_unique<FileManagerRevealer>();
}

} // namespace kv
