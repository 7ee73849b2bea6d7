#include "core/AtomicFile.h"

#include "core/SecureRandom.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

namespace {

std::error_code LastError() { return {errno, std::generic_category()}; }

std::error_code WriteAll(int fd, std::span<const std::uint8_t> data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return LastError();
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

} // namespace

std::error_code WriteNewFile(const std::filesystem::path& path, std::span<const std::uint8_t> data, mode_t mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return LastError();
    std::error_code ec = WriteAll(fd, data);
    if (!ec && ::fchmod(fd, mode) != 0)
        ec = LastError();
    if (!ec && ::fsync(fd) != 0)
        ec = LastError();
    if (::close(fd) != 0 && !ec)
        ec = LastError();
    if (ec)
        ::unlink(path.c_str());
    return ec;
}

std::filesystem::path TemporarySibling(const std::filesystem::path& path) {
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (;;) {
        std::string suffix = ".tmp-";
        for (int i = 0; i < 8; ++i)
            suffix += digits[SecureRandomBelow(sizeof digits - 1)];
        std::filesystem::path candidate = path;
        candidate += suffix;
        std::error_code ec;
        if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, ec)))
            return candidate;
    }
}

std::error_code FsyncDirectory(const std::filesystem::path& dir) {
    const std::filesystem::path d = dir.empty() ? std::filesystem::path(".") : dir;
    int fd = ::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return LastError();
    std::error_code ec;
    if (::fsync(fd) != 0 && errno != EINVAL)
        ec = LastError();
    ::close(fd);
    return ec;
}

std::error_code WriteFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> data,
                                    mode_t mode) {
    const std::filesystem::path temp = TemporarySibling(path);
    if (std::error_code ec = WriteNewFile(temp, data, mode))
        return ec;
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        std::error_code ec = LastError();
        ::unlink(temp.c_str());
        return ec;
    }
    return FsyncDirectory(path.parent_path());
}

std::error_code ExchangeFiles(const std::filesystem::path& a, const std::filesystem::path& b, bool* usedRename) {
    if (usedRename)
        *usedRename = false;
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0)
        return {};
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return LastError();
    if (::rename(b.c_str(), a.c_str()) != 0)
        return LastError();
    if (usedRename)
        *usedRename = true;
    return {};
}

} // namespace kv
