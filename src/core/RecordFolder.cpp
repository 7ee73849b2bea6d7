#include "core/RecordFolder.h"

#include "core/AtomicFile.h"
#include "core/CKevrolinDatabase.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kv {

namespace {

void Split(const std::string& path, std::string& dir, std::string& name) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        dir.assign(1, '.');
        name = path;
    } else {
        dir = slash == 0 ? std::string(1, '/') : path.substr(0, slash);
        name = path.substr(slash + 1);
    }
}

std::string Join(const std::string& dir, const std::string& name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

bool IsTempName(std::string_view name) {
    if (name.substr(0, 5) != "temp.")
        return false;
    const std::string_view digits = name.substr(5);
    if (digits.empty() || digits.size() > 9)
        return false;
    for (char c : digits)
        if (c < '0' || c > '9')
            return false;
    return true;
}

bool IsBuildFolderName(std::string_view name) {
    return name.substr(0, 16) == ".kevrolin-build-" && name.size() > 16 &&
           name.find('/') == std::string_view::npos;
}

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

bool Lstat(const std::string& path, struct stat& st) {
    return ::lstat(path.c_str(), &st) == 0;
}

int Exchange(const std::string& a, const std::string& b) {
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0)
        return 0;
    return errno;
}

// Puts built at target: an exchange when target exists, else a rename.
int SwapIn(const std::string& built, const std::string& target) {
    struct stat st {};
    if (!Lstat(target, st))
        return ::rename(built.c_str(), target.c_str()) == 0 ? 0 : errno;
    return Exchange(built, target);
}

struct Journal {
    std::string build;
    unsigned long long recordIno = 0;
    unsigned long long filesIno = 0;
};

bool ReadJournal(const std::string& path, Journal& journal) {
    FILE* file = std::fopen(path.c_str(), "re");
    if (!file)
        return false;
    char name[NAME_MAX + 1] = {};
    const int got = std::fscanf(file, "build %255s\nrecord %llu\nfiles %llu\n", name, &journal.recordIno,
                                &journal.filesIno);
    std::fclose(file);
    journal.build = name;
    return got == 3 && IsBuildFolderName(journal.build);
}

} // namespace

// ---- lock ---------------------------------------------------------------------

std::string RecordFileLock::LockFilePath(const std::string& recordFilePath) {
    std::string dir, name;
    Split(ResolvedRecordFilePath(recordFilePath), dir, name);
    return Join(dir, "." + name + ".lock");
}

int RecordFileLock::Acquire(const std::string& recordFilePath) {
    if (mFd >= 0)
        return kDBNoError;
    const std::string path = LockFilePath(recordFilePath);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return DBErrorFromErrno(errno);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        const int err = errno;
        ::close(fd);
        return (err == EAGAIN || err == EACCES) ? kDBErrLocked : DBErrorFromErrno(err);
    }
    mFd = fd;
    return kDBNoError;
}

void RecordFileLock::Release() {
    if (mFd >= 0)
        ::close(mFd); // closing the description drops the lock
    mFd = -1;
}

std::string ResolvedRecordFilePath(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real)
        return path;
    std::string resolved(real);
    std::free(real);
    return resolved;
}

// ---- leftovers ------------------------------------------------------------------

bool EraseFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
            static const std::uint8_t zeros[65536] = {};
            off_t done = 0;
            while (done < st.st_size) {
                const std::size_t chunk =
                    static_cast<std::size_t>(std::min<off_t>(st.st_size - done, sizeof zeros));
                const ssize_t n = ::pwrite(fd, zeros, chunk, done);
                if (n <= 0)
                    break;
                done += n;
            }
            ::fsync(fd);
        }
        ::close(fd);
    }
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool EraseFolder(const std::string& path) {
    struct stat st {};
    if (!Lstat(path, st))
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return S_ISREG(st.st_mode) ? EraseFile(path) : (::unlink(path.c_str()) == 0);
    bool ok = true;
    for (const std::string& name : Entries(path))
        ok = EraseFolder(Join(path, name)) && ok;
    return ::rmdir(path.c_str()) == 0 && ok;
}

int RemoveLeftovers(const std::string& folder, bool tempFiles) {
    int removed = 0;
    for (const std::string& name : Entries(folder)) {
        const std::string path = Join(folder, name);
        struct stat st {};
        if (!Lstat(path, st))
            continue;
        if (tempFiles && IsTempName(name) && S_ISREG(st.st_mode)) {
            removed += EraseFile(path) ? 1 : 0;
        } else if (IsBuildFolderName(name) && S_ISDIR(st.st_mode)) {
            // A build still in progress holds its folder locked.
            const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
            if (fd < 0)
                continue;
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
                removed += EraseFolder(path) ? 1 : 0;
            ::close(fd);
        }
    }
    if (removed > 0)
        FsyncDirectory(folder);
    return removed;
}

// ---- record set exchange ----------------------------------------------------------

int ExchangeRecordSet(const std::string& recordFilePath, const std::string& buildFolder,
                      const std::function<void(int step)>& stepDone) {
    const auto done = [&](int step) {
        if (stepDone)
            stepDone(step);
    };
    // "Files" and the journal lie beside the record file's name; a record
    // file that is a symbolic link is replaced in its target.
    std::string dir, name, buildDir, buildName;
    Split(recordFilePath, dir, name);
    Split(buildFolder, buildDir, buildName);
    if (!IsBuildFolderName(buildName))
        return DBErrorFromErrno(EINVAL);
    const std::string builtRecord = Join(buildFolder, name);
    const std::string builtFiles = Join(buildFolder, "Files");
    const std::string record = ResolvedRecordFilePath(recordFilePath);
    const std::string files = Join(dir, "Files");
    struct stat recordSt {}, filesSt {};
    if (!Lstat(builtRecord, recordSt) || !Lstat(builtFiles, filesSt))
        return DBErrorFromErrno(errno);

    // Everything built must be on disk before the journal says it is complete.
    {
        const int fd = ::open(buildFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::syncfs(fd);
            ::close(fd);
        }
    }
    char text[NAME_MAX + 80];
    const int length = std::snprintf(text, sizeof text, "build %s\nrecord %llu\nfiles %llu\n", buildName.c_str(),
                                     static_cast<unsigned long long>(recordSt.st_ino),
                                     static_cast<unsigned long long>(filesSt.st_ino));
    const std::string journal = Join(dir, kRecordSetJournalName);
    if (std::error_code ec = WriteFileAtomically(
            journal, std::span(reinterpret_cast<const std::uint8_t*>(text), static_cast<std::size_t>(length))))
        return DBErrorFromErrno(ec.value());
    done(1);

    if (const int err = SwapIn(builtRecord, record); err != 0) {
        ::unlink(journal.c_str());
        return DBErrorFromErrno(err);
    }
    done(2);
    if (const int err = SwapIn(builtFiles, files); err != 0) {
        // Back to the old record file; when even that fails the journal
        // completes the exchange on the next open.
        if (Exchange(builtRecord, record) == 0)
            ::unlink(journal.c_str());
        FsyncDirectory(dir);
        return DBErrorFromErrno(err);
    }
    FsyncDirectory(dir);
    done(3);
    ::unlink(journal.c_str());
    FsyncDirectory(dir);
    return kDBNoError;
}

int RecoverRecordSet(const std::string& recordFilePath) {
    std::string dir, name;
    Split(recordFilePath, dir, name);
    const std::string journalPath = Join(dir, kRecordSetJournalName);
    struct stat st {};
    if (!Lstat(journalPath, st))
        return kDBNoError;
    Journal journal;
    const bool readable = ReadJournal(journalPath, journal);
    int result = kDBNoError;
    if (readable) {
        const std::string build = Join(dir, journal.build);
        const std::string record = ResolvedRecordFilePath(recordFilePath);
        const std::string files = Join(dir, "Files");
        // Whatever is not yet the new one is swapped in (roll forward: the
        // journal is written only once the new set was complete).
        struct stat now {};
        if (!(Lstat(record, now) && now.st_ino == journal.recordIno)) {
            const std::string built = Join(build, name);
            struct stat b {};
            if (Lstat(built, b) && b.st_ino == journal.recordIno) {
                if (const int err = SwapIn(built, record); err != 0)
                    result = DBErrorFromErrno(err);
            }
        }
        if (!(Lstat(files, now) && now.st_ino == journal.filesIno)) {
            const std::string built = Join(build, "Files");
            struct stat b {};
            if (Lstat(built, b) && b.st_ino == journal.filesIno) {
                if (const int err = SwapIn(built, files); err != 0 && result == kDBNoError)
                    result = DBErrorFromErrno(err);
            }
        }
        FsyncDirectory(dir);
    }
    if (result == kDBNoError) {
        ::unlink(journalPath.c_str());
        FsyncDirectory(dir);
    }
    return result;
}

} // namespace kv
