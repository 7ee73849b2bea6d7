/*
 * Keeps a merge's new record file and attachment folder aside and puts them in place together.
 * StagedRecordSet::begin() copies the attachments into a build folder and gives the database mIO,
 * whose Exchange() notes a save under its temporary name instead of swapping it in. commit()
 * collects the noted files and the folder in one SyncReplacement, which hands them to a journalled
 * exchange; discard() removes them and reopens the service from disk. A set destroyed after
 * begin() without either call is discarded.
 */
#include "sync/SyncFileReplacement.h"

#include "core/AtomicFile.h"
#include "core/RecordFolder.h"
#include "platform/FolderTransfer.h"
#include "service/KVExchangeSupport.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "sync/SyncServiceSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

void SyncReplacement::add(const QString& built, const QString& target) {
    mEntries.push_back({built, target});
}

int SyncReplacement::commit(QString* error) {
    std::vector<JournalledEntry> entries;
    std::vector<std::string> folders;
    // A folder is listed once however many targets lie in it: /d/a and /d/Files both give /d.
    for (const Entry& entry : mEntries) {
        entries.push_back({QFile::encodeName(entry.built).toStdString(), QFile::encodeName(entry.target).toStdString()});
        const std::string folder = QFile::encodeName(QFileInfo(entry.target).absolutePath()).toStdString();
        if (std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(folder);
    }
    const int failed = ExchangeJournalled(entries, folders, mStepHook);
    if (failed != 0 && error)
        *error = QStringLiteral("The files could not be put in place: %1")
                     .arg(QString::fromLocal8Bit(std::strerror(failed)));
    return failed;
}

StagedRecordFileIO::~StagedRecordFileIO() = default;

int StagedRecordFileIO::CreateExclusive(int dirFd, const char* name, int* fd) {
    return mInner.CreateExclusive(dirFd, name, fd);
}

int StagedRecordFileIO::WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
    return mInner.WriteAll(fd, data, size);
}

int StagedRecordFileIO::Fsync(int fd) {
    return mInner.Fsync(fd);
}

int StagedRecordFileIO::Exchange(int dirFd, const char* from, const char* to, bool* usedRename) {
    struct stat info {};
    if (::fstat(dirFd, &info) != 0)
        return errno;
    // The commit gets no directory descriptor and needs a path, which the /proc link supplies. The
    // buffer suffices: 14 characters of prefix, at most 11 for an int and the closing null make
    // 26.
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", dirFd);
    const QString folder = QFileInfo(QFile::decodeName(link)).symLinkTarget();
    if (folder.isEmpty())
        return ENOENT;
    // A second save of the same file replaces the first staged one.
    for (auto it = mStaged.begin(); it != mStaged.end(); ++it) {
        // Saves t1 and then t2 of one name leave only t2: t1 is unlinked and its entry erased, so
        // the commit meets the target once. The break is needed because erase() invalidates the
        // iterator.
        if (it->device == info.st_dev && it->folder == info.st_ino && it->name == to) {
            mInner.Unlink(dirFd, it->temp.c_str());
            mStaged.erase(it);
            break;
        }
    }
    mStaged.push_back({info.st_dev, info.st_ino, folder, from, to});
    if (usedRename)
        *usedRename = false;
    return 0;
}

// Device and inode identify the folder, so another descriptor for it matches too. The result
// points into mStaged and is void after the next Exchange() or removeStagedFiles().
const StagedRecordFileIO::Staged* StagedRecordFileIO::find(int dirFd, const char* name, bool byTemp) const {
    struct stat info {};
    if (::fstat(dirFd, &info) != 0)
        return nullptr;
    for (const Staged& staged : mStaged)
        if (staged.device == info.st_dev && staged.folder == info.st_ino &&
            (byTemp ? staged.temp : staged.name) == name)
            return &staged;
    return nullptr;
}

int StagedRecordFileIO::OpenExisting(int dirFd, const char* name, int flags, int* fd) {
    // The object works on the new content, which takes the name at the commit.
    const Staged* staged = find(dirFd, name, false);
    return mInner.OpenExisting(dirFd, staged ? staged->temp.c_str() : name, flags, fd);
}

int StagedRecordFileIO::Unlink(int dirFd, const char* name) {
    if (find(dirFd, name, true))
        return 0; // the staged new content stays until the commit
    return mInner.Unlink(dirFd, name);
}

void StagedRecordFileIO::stageInto(SyncReplacement& replacement) const {
    for (const Staged& staged : mStaged)
        replacement.add(QDir(staged.folderPath).filePath(QFile::decodeName(staged.temp.c_str())),
                        QDir(staged.folderPath).filePath(QFile::decodeName(staged.name.c_str())));
}

void StagedRecordFileIO::removeStagedFiles() {
    for (const Staged& staged : mStaged)
        QFile::remove(QDir(staged.folderPath).filePath(QFile::decodeName(staged.temp.c_str())));
    mStaged.clear();
}

StagedFolder::StagedFolder() = default;
StagedFolder::~StagedFolder() = default;
StagedFolder::StagedFolder(StagedFolder&&) noexcept = default;
StagedFolder& StagedFolder::operator=(StagedFolder&&) noexcept = default;

// A real folder is copied, a missing one gives an empty staged folder, and anything else is
// refused. `error` must not be null here, unlike in SyncReplacement::commit().
bool StagedFolder::stage(const QString& folder, QString* error, const QString& source) {
    original = folder;
    build = makeBuildFolderBeside(folder);
    if (!build || !build->isValid()) {
        *error = QStringLiteral("No room to build %1").arg(QDir::toNativeSeparators(folder));
        return false;
    }
    staged = QDir(build->path()).filePath(QStringLiteral("Files"));
    const QString from = source.isEmpty() ? folder : source;
    if (isRealFolder(from))
        return copyFolderVerified(from, staged, FileOperations::system(), error);
    // exists() follows links and is false for a dangling one, so isSymLink() is asked too;
    // otherwise such a link would pass for a missing folder.
    if (QFileInfo::exists(from) || QFileInfo(from).isSymLink()) {
        *error = QStringLiteral("%1 is not a folder").arg(QDir::toNativeSeparators(from));
        return false;
    }
    return QDir().mkpath(staged);
}

StagedRecordSet::StagedRecordSet(KevrolinDataBaseWrapper& service, RecordFileIO& io) : mService(service), mIO(io) {}

StagedRecordSet::~StagedRecordSet() {
    if (mActive)
        discard();
}

bool StagedRecordSet::begin(const QString& filesSource, QString* error) {
    if (!mService.database())
        return false;
    // Set before staging, so that the destructor also clears up after a stage() that failed
    // half-way.
    mActive = true;
    if (!mFiles.stage(mService.dbSyncAttachmentFolderPath(), error, filesSource))
        return false;
    mService.database()->SetFileIO(&mIO);
    return true;
}

void StagedRecordSet::release() {
    mIO.removeStagedFiles();
    mFiles = StagedFolder(); // what the build folder holds goes, overwritten first
    if (mService.database())
        mService.database()->SetFileIO(nullptr);
    mActive = false;
}

int StagedRecordSet::commit(QString* error) {
    SyncReplacement replacement;
    replacement.setStepHook(mStepHook);
    mIO.stageInto(replacement);
    if (mFiles.active())
        replacement.add(mFiles.staged, mFiles.original);
    // On failure the staged state is given up at once; the caller gets the error number and needs
    // no discard() of its own.
    if (const int failed = replacement.commit(error); failed != 0) {
        discard();
        return failed;
    }
    // The previous file and folder now lie at the staged names.
    release();
    return 0;
}

// The release comes first, so that the staged files are gone before the reopen. database() is
// asked again afterwards instead of keeping a pointer across the reopen.
void StagedRecordSet::discard() {
    release();
    SyncServiceSupport::reopenFromDisk(mService);
    if (mService.database())
        mService.database()->SetFileIO(nullptr);
}

} // namespace kv
