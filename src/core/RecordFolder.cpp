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

// A journal cut short before it took its name (AtomicFile's temporary sibling).
bool IsJournalTempName(std::string_view name) {
    for (const std::string_view journal : {std::string_view(kExchangeJournalName), std::string_view(kRecordSetJournalName)})
        if (name.size() > journal.size() + 5 && name.substr(0, journal.size()) == journal &&
            name.substr(journal.size(), 5) == ".tmp-")
            return true;
    return false;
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
    // An exchange still to be completed may need what lies here.
    struct stat journal {};
    if (Lstat(Join(folder, kExchangeJournalName), journal) || Lstat(Join(folder, kRecordSetJournalName), journal))
        return 0;
    int removed = 0;
    for (const std::string& name : Entries(folder)) {
        const std::string path = Join(folder, name);
        struct stat st {};
        if (!Lstat(path, st))
            continue;
        if (tempFiles && (IsTempName(name) || IsJournalTempName(name)) && S_ISREG(st.st_mode)) {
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

// ---- journalled exchange of several entries ----------------------------------------

namespace {

struct JournalEntry {
    std::string built;
    std::string target;
    unsigned long long dev = 0;
    unsigned long long ino = 0;
};

struct ExchangeJournal {
    std::vector<std::string> journals;
    std::vector<JournalEntry> entries;
};

// Paths are written with their lengths: any byte may stand in a name.
std::string EncodeJournal(const ExchangeJournal& journal) {
    std::string text = "kevrolin-exchange 1\n";
    for (const std::string& path : journal.journals)
        text += "journal " + std::to_string(path.size()) + "\n" + path + "\n";
    for (const JournalEntry& e : journal.entries)
        text += "entry " + std::to_string(e.dev) + " " + std::to_string(e.ino) + " " + std::to_string(e.built.size()) +
                " " + std::to_string(e.target.size()) + "\n" + e.built + "\n" + e.target + "\n";
    return text + "end\n";
}

bool DecodeJournal(const std::string& text, ExchangeJournal& journal) {
    std::size_t at = 0;
    const auto line = [&](std::string& out) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            return false;
        out = text.substr(at, end - at);
        at = end + 1;
        return true;
    };
    const auto bytes = [&](unsigned long long n, std::string& out) {
        if (n > PATH_MAX || at + n + 1 > text.size() || text[at + n] != '\n')
            return false;
        out = text.substr(at, n);
        at += n + 1;
        return true;
    };
    std::string head;
    if (!line(head) || head != "kevrolin-exchange 1")
        return false;
    for (;;) {
        std::string tag;
        if (!line(tag))
            return false;
        if (tag == "end")
            return !journal.entries.empty();
        unsigned long long a = 0, b = 0, c = 0, d = 0;
        if (std::sscanf(tag.c_str(), "journal %llu", &a) == 1 && tag.rfind("journal ", 0) == 0) {
            std::string path;
            if (!bytes(a, path))
                return false;
            journal.journals.push_back(path);
        } else if (std::sscanf(tag.c_str(), "entry %llu %llu %llu %llu", &a, &b, &c, &d) == 4) {
            JournalEntry e;
            e.dev = a;
            e.ino = b;
            if (!bytes(c, e.built) || !bytes(d, e.target))
                return false;
            journal.entries.push_back(std::move(e));
        } else {
            return false;
        }
    }
}

bool IsEntry(const std::string& path, const JournalEntry& e) {
    struct stat st {};
    return Lstat(path, st) && st.st_dev == e.dev && st.st_ino == e.ino;
}

void SyncFileSystemOf(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd >= 0) {
        ::syncfs(fd);
        ::close(fd);
    }
}

void RemoveJournals(const ExchangeJournal& journal) {
    for (const std::string& path : journal.journals) {
        ::unlink(path.c_str());
        std::string dir, name;
        Split(path, dir, name);
        FsyncDirectory(dir);
    }
}

} // namespace

int ExchangeJournalled(const std::vector<JournalledEntry>& entries, const std::vector<std::string>& journalFolders,
                       const std::function<void(int step)>& stepDone) {
    if (entries.empty())
        return 0;
    ExchangeJournal journal;
    for (const JournalledEntry& entry : entries) {
        struct stat st {};
        if (!Lstat(entry.built, st))
            return errno;
        journal.entries.push_back({entry.built, entry.target, static_cast<unsigned long long>(st.st_dev),
                                   static_cast<unsigned long long>(st.st_ino)});
        // What was built must be on disk before a journal says it is complete.
        SyncFileSystemOf(entry.built);
    }
    for (const std::string& folder : journalFolders)
        journal.journals.push_back(Join(folder, kExchangeJournalName));
    const std::string text = EncodeJournal(journal);
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    for (std::size_t i = 0; i < journal.journals.size(); ++i) {
        if (std::error_code ec = WriteFileAtomically(journal.journals[i], bytes)) {
            for (std::size_t j = 0; j < i; ++j)
                ::unlink(journal.journals[j].c_str());
            return ec.value() != 0 ? ec.value() : EIO;
        }
        if (i == 0 && journal.journals.size() > 1 && stepDone)
            stepDone(0);
    }
    if (stepDone)
        stepDone(1);

    for (std::size_t i = 0; i < journal.entries.size(); ++i) {
        const JournalEntry& entry = journal.entries[i];
        if (const int err = SwapIn(entry.built, entry.target); err != 0) {
            // Back to the old set; what cannot go back is completed on the next open.
            bool undone = true;
            for (std::size_t j = i; j-- > 0;) {
                const JournalEntry& e = journal.entries[j];
                struct stat b {};
                const int back = Lstat(e.built, b) ? Exchange(e.built, e.target)
                                                   : (::rename(e.target.c_str(), e.built.c_str()) == 0 ? 0 : errno);
                undone = undone && back == 0;
            }
            for (const JournalEntry& e : journal.entries) {
                std::string dir, name;
                Split(e.target, dir, name);
                FsyncDirectory(dir);
            }
            if (undone)
                RemoveJournals(journal);
            return err;
        }
        if (stepDone)
            stepDone(static_cast<int>(i) + 2);
    }
    for (const JournalEntry& e : journal.entries) {
        std::string dir, name;
        Split(e.target, dir, name);
        FsyncDirectory(dir);
    }
    RemoveJournals(journal);
    return 0;
}

int RecoverJournalledExchange(const std::string& folder) {
    const std::string path = Join(folder, kExchangeJournalName);
    FILE* file = std::fopen(path.c_str(), "re");
    if (!file)
        return 0;
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0 && text.size() < (1u << 20);)
        text.append(buffer, n);
    std::fclose(file);
    ExchangeJournal journal;
    if (!DecodeJournal(text, journal)) {
        // Written whole or not at all: a journal that does not read is not ours.
        ::unlink(path.c_str());
        FsyncDirectory(folder);
        return 0;
    }
    // The exchange began only once every folder had its journal. One missing
    // means it never began (nothing was exchanged; what was built is left
    // over) or it was completed and its journals are being removed.
    for (const std::string& other : journal.journals) {
        struct stat st {};
        if (!Lstat(other, st)) {
            journal.journals.push_back(path);
            RemoveJournals(journal);
            return 0;
        }
    }
    int result = 0;
    for (const JournalEntry& e : journal.entries) {
        if (IsEntry(e.target, e))
            continue;
        if (!IsEntry(e.built, e)) {
            result = ENOENT; // e.g. on a disk that is not there now
            continue;
        }
        if (const int err = SwapIn(e.built, e.target); err != 0)
            result = err;
        std::string dir, name;
        Split(e.target, dir, name);
        FsyncDirectory(dir);
    }
    if (result == 0) {
        journal.journals.push_back(path);
        RemoveJournals(journal);
    }
    return result;
}

} // namespace kv
