#include "core/FileLayer.h"

#include "core/CharTranslation.h"
#include "core/SecureRandom.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kv {
namespace fs = std::filesystem;

namespace {

// Seconds from 1904-01-01 to 1970-01-01.
constexpr std::int64_t kMacEpochOffset = 2082844800;

int FromErrorCode(const std::error_code& ec) {
    return ec ? CP_ErrorFromErrno(ec.value()) : kNoErr;
}

int Fd(CPFileRef fork) {
    return static_cast<int>(fork);
}

bool ValidName(const std::string& name) {
    return name.find('/') == std::string::npos && name.find('\0') == std::string::npos && name != "." &&
           name != "..";
}

// The item's path; false for a name that would leave its folder.
bool ItemPath(const FILE_SPECIFIER& spec, fs::path& path) {
    if (!ValidName(spec.name))
        return false;
    path = spec.name.empty() ? spec.folder : spec.folder / spec.name;
    return true;
}

bool LExists(const fs::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

bool IsRealDirectory(const fs::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::uint32_t ToMacTime(std::int64_t unixSeconds) {
    std::int64_t mac = unixSeconds + kMacEpochOffset;
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(mac, 0, UINT32_MAX));
}

int TimesFromFd(int fd, std::uint32_t& created, std::uint32_t& modified) {
    struct statx sx {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME | STATX_MTIME, &sx) != 0)
        return CP_ErrorFromErrno(errno);
    modified = ToMacTime(sx.stx_mtime.tv_sec);
    created = (sx.stx_mask & STATX_BTIME) ? ToMacTime(sx.stx_btime.tv_sec) : modified;
    return kNoErr;
}

// A name for a work file beside `target` that no one else uses.
fs::path SiblingWorkPath(const fs::path& target) {
    std::uint8_t random[8];
    SecureRandomBytes(random);
    std::string name = ".kv-";
    static constexpr char kHex[] = "0123456789abcdef";
    for (std::uint8_t b : random) {
        name += kHex[b >> 4];
        name += kHex[b & 15];
    }
    return target.parent_path() / name;
}

// Copies a file, folder or link to `to` (which must not exist).
int CopyItem(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::file_status st = fs::symlink_status(from, ec);
    if (ec)
        return FromErrorCode(ec);
    if (fs::is_symlink(st))
        fs::copy_symlink(from, to, ec);
    else if (fs::is_directory(st))
        fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    else
        fs::copy_file(from, to, ec);
    if (ec) {
        std::error_code ignore;
        fs::remove_all(to, ignore);
    }
    return FromErrorCode(ec);
}

// Puts `from` in the place of `to`, removing a folder that stands there.
int ReplaceWith(const fs::path& from, const fs::path& to) {
    if (IsRealDirectory(to) && !(IsRealDirectory(from))) {
        std::error_code ec;
        fs::remove_all(to, ec);
        if (ec)
            return FromErrorCode(ec);
    }
    if (::rename(from.c_str(), to.c_str()) == 0)
        return kNoErr;
    if (errno == ENOTEMPTY || errno == EEXIST || errno == EISDIR) {
        std::error_code ec;
        fs::remove_all(to, ec);
        if (!ec && ::rename(from.c_str(), to.c_str()) == 0)
            return kNoErr;
    }
    return CP_ErrorFromErrno(errno);
}

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr)
        return pw->pw_dir;
    return "/";
}

// XDG_DESKTOP_DIR from user-dirs.dirs, else ~/Desktop.
fs::path DesktopFolder() {
    const std::string home = HomeFolder();
    fs::path config;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x != nullptr && x[0] == '/')
        config = x;
    else
        config = fs::path(home) / ".config";
    std::ifstream in(config / "user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
        const std::string key = "XDG_DESKTOP_DIR=\"";
        if (line.rfind(key, 0) != 0 || line.size() < key.size() + 1 || line.back() != '"')
            continue;
        std::string value = line.substr(key.size(), line.size() - key.size() - 1);
        if (value.rfind("$HOME", 0) == 0)
            value = home + value.substr(5);
        if (!value.empty() && value[0] == '/')
            return value;
    }
    return fs::path(home) / "Desktop";
}

bool LessNoCase(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return static_cast<unsigned char>(lower(x)) < static_cast<unsigned char>(lower(y));
    });
}

std::string NameToMacRoman(std::string_view name) {
    if (auto roman = Utf8ToMacRoman(name))
        return *roman;
    // Character by character: what the set lacks (or is no valid UTF-8) reads as "?".
    std::string out;
    std::size_t i = 0;
    while (i < name.size()) {
        auto b = static_cast<unsigned char>(name[i]);
        std::size_t n = b < 0x80             ? 1
                        : (b & 0xE0) == 0xC0 ? 2
                        : (b & 0xF0) == 0xE0 ? 3
                        : (b & 0xF8) == 0xF0 ? 4
                                             : 1;
        n = std::min(n, name.size() - i);
        auto one = Utf8ToMacRoman(name.substr(i, n));
        out += one ? *one : "?";
        i += n;
    }
    return out;
}

int DeleteContents(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec)
        return FromErrorCode(ec);
    for (; it != end; it.increment(ec)) {
        const fs::path p = it->path();
        int result;
        if (IsRealDirectory(p))
            result = DeleteContents(p);
        else
            result = ::unlink(p.c_str()) == 0 || errno == ENOENT ? kNoErr : CP_ErrorFromErrno(errno);
        if (result != kNoErr)
            return result;
    }
    return FromErrorCode(ec);
}

int CopyFolder(const fs::path& from, const fs::path& to, bool recurse) {
    std::error_code ec;
    if (!IsRealDirectory(from))
        return kFnfErr;
    if (!IsRealDirectory(to)) {
        if (::mkdir(to.c_str(), 0700) != 0 && errno != EEXIST)
            return CP_ErrorFromErrno(errno);
    }
    std::vector<fs::path> items;
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec))
        items.push_back(it->path());
    if (ec)
        return FromErrorCode(ec);
    std::sort(items.begin(), items.end());
    for (const fs::path& p : items) {
        int result = kNoErr;
        if (IsRealDirectory(p)) {
            if (recurse)
                result = CopyFolder(p, to / p.filename(), true);
        } else {
            result = CP_CopyFile({p.parent_path(), p.filename().string()}, {to, ""}, 0);
        }
        if (result != kNoErr)
            return result;
    }
    return kNoErr;
}

// The item of `spec` and the same name inside `folder`, for a copy or a move.
int TransferPaths(const FILE_SPECIFIER& spec, const FILE_SPECIFIER& folder, fs::path& from, fs::path& to) {
    if (!ItemPath(spec, from) || spec.name.empty())
        return kBdNamErr;
    fs::path folderPath = CP_GetFullPath(folder);
    if (!LExists(from) || folderPath.empty() || !fs::is_directory(folderPath))
        return kFnfErr;
    to = folderPath / spec.name;
    return kNoErr;
}

} // namespace

int CP_ErrorFromErrno(int error) {
    switch (error) {
    case 0:
        return kNoErr;
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case EISDIR:
        return kFnfErr;
    case EEXIST:
    case ENOTEMPTY:
        return kDupFNErr;
    case EACCES:
    case EPERM:
        return kPermErr;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return kDskFulErr;
    case ENAMETOOLONG:
        return kBdNamErr;
    case EINVAL:
        return kParamErr;
    case EMFILE:
    case ENFILE:
        return kTmfoErr;
    case EROFS:
        return kWPrErr;
    case EBUSY:
    case ETXTBSY:
        return kFBsyErr;
    case EBADF:
        return kRfNumErr;
    case ENOMEM:
        return kMemFullErr;
    default:
        return kIOErr;
    }
}

void CP_InitFileSpec(FILE_SPECIFIER&) {}

void CP_CopyFileSpec(FILE_SPECIFIER& destination, const FILE_SPECIFIER& source) {
    destination = source;
}

void CP_MakeSpec(const FILE_SPECIFIER& folder, FILE_SPECIFIER& item) {
    item.folder = CP_GetFullPath(folder);
}

void CP_ChangeDirectory(FILE_SPECIFIER& spec) {
    FILE_SPECIFIER folder = spec;
    spec.name.clear();
    CP_MakeSpec(folder, spec);
}

int CP_ResolveAlias(const FILE_SPECIFIER& spec) {
    fs::path p;
    if (!ItemPath(spec, p))
        return kBdNamErr;
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0 || ::stat(p.c_str(), &st) != 0)
        return CP_ErrorFromErrno(errno);
    return kNoErr;
}

void CP_GetFileName(const FILE_SPECIFIER& spec, CString& name) {
    name.Assign(NameToMacRoman(spec.name));
}

void CP_SetFileName(const CString& name, FILE_SPECIFIER& spec) {
    spec.name = MacRomanToUtf8(name.View());
}

void CP_GetFileExtension(const FILE_SPECIFIER& spec, CString& extension) {
    std::size_t dot = spec.name.rfind('.');
    extension.Assign(dot == std::string::npos ? std::string() : NameToMacRoman(spec.name.substr(dot + 1)));
}

void CP_RemoveExtension(CString& name) {
    std::size_t dot = name.View().rfind('.');
    if (dot != std::string_view::npos)
        name.ReleaseBuffer(static_cast<long>(dot));
}

std::filesystem::path CP_GetFullPath(const FILE_SPECIFIER& spec) {
    fs::path p;
    return ItemPath(spec, p) ? p : fs::path();
}

void CP_GetFullPath(const FILE_SPECIFIER& spec, CString& path) {
    path.Assign(NameToMacRoman(CP_GetFullPath(spec).string()));
}

bool CP_FileExists(const FILE_SPECIFIER& spec) {
    fs::path p;
    return ItemPath(spec, p) && LExists(p);
}

int CP_OpenFile(const FILE_SPECIFIER& spec, CPFileRef& fork, int access) {
    fs::path p;
    if (!ItemPath(spec, p) || spec.name.empty())
        return kBdNamErr;
    int flags = access == kFsRdPerm ? O_RDONLY : access == kFsWrPerm ? O_WRONLY : O_RDWR;
    int fd = ::open(p.c_str(), flags | O_CLOEXEC);
    if (fd < 0 && access == kFsCurPerm && (errno == EACCES || errno == EROFS))
        fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return CP_ErrorFromErrno(errno);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return kFnfErr;
    }
    fork = static_cast<CPFileRef>(fd);
    return kNoErr;
}

int CP_CreateFile(const FILE_SPECIFIER& spec, CPFileRef& fork, std::uint32_t, std::uint32_t) {
    fs::path p;
    if (!ItemPath(spec, p) || spec.name.empty())
        return kBdNamErr;
    int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return CP_ErrorFromErrno(errno);
    fork = static_cast<CPFileRef>(fd);
    return kNoErr;
}

int CP_CreateTempFile(const FILE_SPECIFIER& spec, FILE_SPECIFIER& temporary, CPFileRef& fork) {
    char name[32];
    std::snprintf(name, sizeof name, "temp.%d", 0);
    FILE_SPECIFIER temp{spec.folder, name};
    fs::path p = spec.folder / name;
    int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return CP_ErrorFromErrno(errno);
    temporary = temp;
    fork = static_cast<CPFileRef>(fd);
    return kNoErr;
}

int CP_CloseFile(CPFileRef fork) {
    return ::close(Fd(fork)) == 0 ? kNoErr : CP_ErrorFromErrno(errno);
}

int CP_FlushFile(CPFileRef fork) {
    return ::fsync(Fd(fork)) == 0 ? kNoErr : CP_ErrorFromErrno(errno);
}

int CP_ReadFile(CPFileRef fork, std::span<std::uint8_t> buffer, std::size_t& count) {
    count = 0;
    while (count < buffer.size()) {
        ssize_t n = ::read(Fd(fork), buffer.data() + count, buffer.size() - count);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return CP_ErrorFromErrno(errno);
        }
        if (n == 0)
            return kEofErr;
        count += static_cast<std::size_t>(n);
    }
    return kNoErr;
}

int CP_WriteFile(CPFileRef fork, std::span<const std::uint8_t> bytes, std::size_t& count) {
    count = 0;
    while (count < bytes.size()) {
        ssize_t n = ::write(Fd(fork), bytes.data() + count, bytes.size() - count);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return CP_ErrorFromErrno(errno);
        }
        count += static_cast<std::size_t>(n);
    }
    return kNoErr;
}

int CP_WriteFile(CPFileRef fork, std::string_view bytes) {
    std::size_t count = 0;
    return CP_WriteFile(fork, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                        count);
}

std::int64_t CP_GetFileLength(CPFileRef fork) {
    struct stat st;
    if (::fstat(Fd(fork), &st) != 0)
        return CP_ErrorFromErrno(errno);
    return st.st_size;
}

int CP_SetFileLength(CPFileRef fork, std::int64_t length) {
    if (length < 0)
        return kParamErr;
    return ::ftruncate(Fd(fork), length) == 0 ? kNoErr : CP_ErrorFromErrno(errno);
}

int CP_SetFilePosition(CPFileRef fork, int mode, std::int64_t offset) {
    if (mode == kFsAtMark)
        return kNoErr;
    std::int64_t length = CP_GetFileLength(fork);
    if (length < 0)
        return static_cast<int>(length);
    std::int64_t base = 0;
    if (mode == kFsFromLEOF) {
        base = length;
    } else if (mode == kFsFromMark) {
        base = ::lseek(Fd(fork), 0, SEEK_CUR);
        if (base < 0)
            return CP_ErrorFromErrno(errno);
    } else if (mode != kFsFromStart) {
        return kParamErr;
    }
    if ((offset < 0 && base < -offset) || (offset > 0 && base > INT64_MAX - offset))
        return kPosErr;
    std::int64_t target = base + offset;
    int result = kNoErr;
    if (target > length) {
        target = length;
        result = kEofErr;
    }
    if (::lseek(Fd(fork), target, SEEK_SET) < 0)
        return CP_ErrorFromErrno(errno);
    return result;
}

int CP_GetFileTimes(const FILE_SPECIFIER& spec, std::uint32_t& created, std::uint32_t& modified) {
    fs::path p;
    if (!ItemPath(spec, p))
        return kBdNamErr;
    int fd = ::open(p.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0)
        return CP_ErrorFromErrno(errno);
    int result = TimesFromFd(fd, created, modified);
    ::close(fd);
    return result;
}

int CP_GetFileTimes(CPFileRef fork, std::uint32_t& created, std::uint32_t& modified) {
    return TimesFromFd(Fd(fork), created, modified);
}

int CP_SetFileTimes(const FILE_SPECIFIER& spec, std::uint32_t, std::uint32_t modified) {
    fs::path p;
    if (!ItemPath(spec, p))
        return kBdNamErr;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(static_cast<std::int64_t>(modified) - kMacEpochOffset);
    times[1].tv_nsec = 0;
    return ::utimensat(AT_FDCWD, p.c_str(), times, 0) == 0 ? kNoErr : CP_ErrorFromErrno(errno);
}

int CP_DeleteFile(const FILE_SPECIFIER& spec) {
    fs::path p;
    if (!ItemPath(spec, p) || spec.name.empty())
        return kBdNamErr;
    if (::unlink(p.c_str()) == 0 || errno == ENOENT)
        return kNoErr;
    return CP_ErrorFromErrno(errno);
}

int CP_RenameFile(const FILE_SPECIFIER& spec, const FILE_SPECIFIER& name) {
    fs::path from, to;
    if (!ItemPath(spec, from) || spec.name.empty() || !ValidName(name.name) || name.name.empty())
        return kBdNamErr;
    if (!LExists(from))
        return kFnfErr;
    to = spec.folder / name.name;
    if (from == to)
        return kNoErr;
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return kNoErr;
    if (errno != EINVAL && errno != ENOSYS)
        return CP_ErrorFromErrno(errno);
    // The file system cannot refuse to replace: look first.
    if (LExists(to))
        return kDupFNErr;
    return ::rename(from.c_str(), to.c_str()) == 0 ? kNoErr : CP_ErrorFromErrno(errno);
}

int CP_SwapFiles(const FILE_SPECIFIER& spec1, CPFileRef& fork1, const FILE_SPECIFIER& spec2,
                 CPFileRef& fork2) {
    fs::path p1, p2;
    if (!ItemPath(spec1, p1) || !ItemPath(spec2, p2))
        return kBdNamErr;
    if (!LExists(p1) || !LExists(p2))
        return kFnfErr;
    if (::syscall(SYS_renameat2, AT_FDCWD, p1.c_str(), AT_FDCWD, p2.c_str(), RENAME_EXCHANGE) != 0) {
        if (errno != EINVAL && errno != ENOSYS)
            return CP_ErrorFromErrno(errno);
        // Three renames through a work name, undone step by step on failure.
        fs::path work = SiblingWorkPath(p1);
        if (::rename(p1.c_str(), work.c_str()) != 0)
            return CP_ErrorFromErrno(errno);
        if (::rename(p2.c_str(), p1.c_str()) != 0) {
            int error = errno;
            ::rename(work.c_str(), p1.c_str());
            return CP_ErrorFromErrno(error);
        }
        if (::rename(work.c_str(), p2.c_str()) != 0) {
            int error = errno;
            ::rename(p1.c_str(), p2.c_str());
            ::rename(work.c_str(), p1.c_str());
            return CP_ErrorFromErrno(error);
        }
    }
    std::swap(fork1, fork2);
    return kNoErr;
}

int CP_CopyFile(const FILE_SPECIFIER& spec, const FILE_SPECIFIER& folder, int) {
    fs::path from, to;
    if (int error = TransferPaths(spec, folder, from, to); error != kNoErr || to == from)
        return error;
    fs::path work = SiblingWorkPath(to);
    int result = CopyItem(from, work);
    if (result != kNoErr)
        return result;
    result = ReplaceWith(work, to);
    if (result != kNoErr) {
        std::error_code ec;
        fs::remove_all(work, ec);
    }
    return result;
}

int CP_MoveFile(const FILE_SPECIFIER& spec, const FILE_SPECIFIER& folder, int flag) {
    fs::path from, to;
    if (int error = TransferPaths(spec, folder, from, to); error != kNoErr || to == from)
        return error;
    int result = ReplaceWith(from, to);
    if (result == kNoErr || !LExists(from))
        return result;
    // Another file system: copy, then remove the original.
    result = CP_CopyFile(spec, folder, flag);
    if (result != kNoErr)
        return result;
    std::error_code ec;
    fs::remove_all(from, ec);
    return FromErrorCode(ec);
}

int CP_CreateDirectory(const FILE_SPECIFIER& spec) {
    if (spec.name.empty())
        return kNoErr;
    fs::path p;
    if (!ItemPath(spec, p))
        return kBdNamErr;
    return ::mkdir(p.c_str(), 0700) == 0 ? kNoErr : CP_ErrorFromErrno(errno);
}

int CP_DeleteDirectoryContents(const FILE_SPECIFIER& spec) {
    fs::path p;
    if (!ItemPath(spec, p))
        return kBdNamErr;
    if (!IsRealDirectory(p))
        return kFnfErr;
    return DeleteContents(p);
}

int CP_DeleteDirectory(const FILE_SPECIFIER& spec) {
    fs::path p;
    if (!ItemPath(spec, p))
        return kBdNamErr;
    if (!IsRealDirectory(p))
        return kFnfErr;
    std::error_code ec;
    fs::remove_all(p, ec); // never follows links
    return ec ? kFnfErr : kNoErr;
}

int CP_EnumerateDirectory(const FILE_SPECIFIER& spec, CPDirectoryState& state) {
    fs::path p;
    if (!ItemPath(spec, p))
        return kBdNamErr;
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    if (ec)
        return FromErrorCode(ec);
    std::sort(names.begin(), names.end());
    state.folder = p;
    state.index = 1;
    state.names = std::move(names);
    return kNoErr;
}

bool CP_GetNextFileInDirectory(CPDirectoryState& state, FILE_SPECIFIER& item, bool& isFolder) {
    while (state.index >= 1 && state.index <= state.names.size()) {
        const fs::path p = state.folder / state.names[state.index - 1];
        ++state.index;
        if (!LExists(p))
            continue; // gone since the enumeration started
        std::error_code ec;
        fs::path resolved = fs::is_symlink(fs::symlink_status(p, ec)) ? fs::canonical(p, ec) : p;
        if (ec)
            resolved = p; // a broken link stays itself
        item.folder = resolved.parent_path();
        item.name = resolved.filename().string();
        isFolder = IsRealDirectory(resolved);
        return true;
    }
    return false;
}

int CP_GetDesktopDirectory(FILE_SPECIFIER& spec) {
    fs::path p = DesktopFolder();
    spec = {p, ""};
    return IsRealDirectory(p) || fs::is_directory(p) ? kNoErr : kFnfErr;
}

int CP_GetTempDirectory(FILE_SPECIFIER& spec) {
    fs::path p;
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run != nullptr && run[0] == '/')
        p = fs::path(run) / "kevrolin";
    else
        p = "/tmp/kevrolin-" + std::to_string(::getuid());
    if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST)
        return CP_ErrorFromErrno(errno);
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0)
        return CP_ErrorFromErrno(errno);
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return kPermErr;
    if ((st.st_mode & 077) != 0 && ::chmod(p.c_str(), 0700) != 0)
        return CP_ErrorFromErrno(errno);
    spec = {p, ""};
    return kNoErr;
}

int CP_CopyDirectory(const FILE_SPECIFIER& source, const FILE_SPECIFIER& destination, bool recurse) {
    fs::path from, to;
    if (!ItemPath(source, from) || !ItemPath(destination, to))
        return kBdNamErr;
    return CopyFolder(from, to, recurse);
}

int CP_BackupDirectory(const FILE_SPECIFIER& source, const FILE_SPECIFIER& backups, int keep) {
    DateTimeRec now;
    GetLocalTime(now);
    return CP_BackupDirectory(source, backups, keep, now);
}

int CP_BackupDirectory(const FILE_SPECIFIER& source, const FILE_SPECIFIER& backups, int keep,
                       const DateTimeRec& now) {
    fs::path from, folder;
    if (!ItemPath(source, from) || !ItemPath(backups, folder))
        return kBdNamErr;
    if (!IsRealDirectory(from))
        return kFnfErr;
    const std::size_t kept = static_cast<std::size_t>(std::max(std::min(keep, 10) - 1, 0));
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return CP_ErrorFromErrno(errno);
    if (!IsRealDirectory(folder))
        return kFnfErr;

    std::error_code ec;
    std::vector<std::string> older;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (IsRealDirectory(it->path()))
            older.push_back(it->path().filename().string());
    if (ec)
        return FromErrorCode(ec);
    std::sort(older.begin(), older.end(), LessNoCase);
    if (older.size() > 10)
        older.resize(10);
    for (std::size_t i = 0; i + kept < older.size(); ++i) {
        int result = CP_DeleteDirectory({folder, older[i]});
        if (result != kNoErr)
            return result;
    }

    char name[32];
    std::snprintf(name, sizeof name, "%02d%02d%02d_%02d%02d%02d", now.year % 100, now.month % 100,
                  now.day % 100, now.hour % 100, now.minute % 100, now.second % 100);
    return CopyFolder(from, folder / name, false);
}

bool CP_BackupNameToDate(const FILE_SPECIFIER& spec, DateTimeRec& date) {
    const std::string& n = spec.name;
    if (n.size() != 13 || n[6] != '_')
        return false;
    for (std::size_t i = 0; i < n.size(); ++i)
        if (i != 6 && (n[i] < '0' || n[i] > '9'))
            return false;
    auto two = [&](std::size_t i) { return static_cast<std::int16_t>((n[i] - '0') * 10 + (n[i + 1] - '0')); };
    date.year = static_cast<std::int16_t>(2000 + two(0));
    date.month = two(2);
    date.day = two(4);
    date.hour = two(7);
    date.minute = two(9);
    date.second = two(11);
    date.dayOfWeek = 0;
    return true;
}

void GetLocalTime(DateTimeRec& date) {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    date.year = static_cast<std::int16_t>(tm.tm_year + 1900);
    date.month = static_cast<std::int16_t>(tm.tm_mon + 1);
    date.day = static_cast<std::int16_t>(tm.tm_mday);
    date.hour = static_cast<std::int16_t>(tm.tm_hour);
    date.minute = static_cast<std::int16_t>(tm.tm_min);
    date.second = static_cast<std::int16_t>(tm.tm_sec);
    date.dayOfWeek = static_cast<std::int16_t>(tm.tm_wday + 1);
}

int is_pid_native(int) {
    return 1;
}

} // namespace kv
