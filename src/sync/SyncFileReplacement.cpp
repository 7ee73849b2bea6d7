#include "sync/SyncFileReplacement.h"

#include "core/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

namespace {

std::filesystem::path nativePath(const QString& path) {
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

int undoEntry(const QString& built, const QString& target, bool exchanged) {
    std::error_code error;
    if (exchanged)
        error = ExchangeFiles(nativePath(built), nativePath(target));
    else
        std::filesystem::rename(nativePath(target), nativePath(built), error);
    return error.value();
}

} // namespace

void SyncReplacement::add(const QString& built, const QString& target) {
    mEntries.push_back({built, target, false});
}

int SyncReplacement::commit(QString* error) {
    for (std::size_t i = 0; i < mEntries.size(); ++i) {
        Entry& entry = mEntries[i];
        std::error_code failed;
        const bool targetExists = QFileInfo::exists(entry.target) || QFileInfo(entry.target).isSymLink();
        if (targetExists) {
            bool usedRename = false;
            failed = ExchangeFiles(nativePath(entry.built), nativePath(entry.target), &usedRename);
            // Without an exchange the previous entry is gone and cannot be put back.
            entry.exchanged = !usedRename;
            if (!failed && usedRename)
                failed = std::make_error_code(std::errc::operation_not_supported);
        } else {
            std::filesystem::rename(nativePath(entry.built), nativePath(entry.target), failed);
        }
        if (failed) {
            if (error)
                *error = QStringLiteral("%1 could not be replaced: %2")
                             .arg(QDir::toNativeSeparators(entry.target),
                                  QString::fromLocal8Bit(failed.message()));
            for (std::size_t j = i; j-- > 0;)
                undoEntry(mEntries[j].built, mEntries[j].target, mEntries[j].exchanged);
            for (std::size_t j = 0; j < i; ++j)
                FsyncDirectory(nativePath(QFileInfo(mEntries[j].target).absolutePath()));
            return failed.value() != 0 ? failed.value() : EIO;
        }
    }
    for (const Entry& entry : mEntries)
        FsyncDirectory(nativePath(QFileInfo(entry.target).absolutePath()));
    return 0;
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
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", dirFd);
    const QString folder = QFileInfo(QFile::decodeName(link)).symLinkTarget();
    if (folder.isEmpty())
        return ENOENT;
    // A second save of the same file replaces the first staged one.
    for (auto it = mStaged.begin(); it != mStaged.end(); ++it) {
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

} // namespace kv
