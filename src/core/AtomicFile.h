#pragma once
// Replacing files so that a crash or a failed step never leaves a half-written file:
// the new content goes to a fresh sibling first and only a rename (or an exchange)
// makes it visible.
#include <cstdint>
#include <filesystem>
#include <span>
#include <system_error>
#include <sys/types.h>

namespace kv {

// Creates `path` exclusively (O_EXCL|O_NOFOLLOW) with `mode`, writes all of `data`
// and fsyncs it. On failure the partial file is removed.
std::error_code WriteNewFile(const std::filesystem::path& path, std::span<const std::uint8_t> data,
                             mode_t mode = 0600);

// Writes `data` to a new temporary sibling of `path`, fsyncs it, renames it over
// `path` and fsyncs the folder. The previous file stays intact on any failure.
std::error_code WriteFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> data,
                                    mode_t mode = 0600);

// Swaps the names of two existing files in one step (renameat2 RENAME_EXCHANGE).
// Where the file system cannot exchange, `b` is renamed over `a` instead and
// `usedRename` is set: `b`'s name is then gone.
std::error_code ExchangeFiles(const std::filesystem::path& a, const std::filesystem::path& b,
                              bool* usedRename = nullptr);

std::error_code FsyncDirectory(const std::filesystem::path& dir);

// A unique, not yet existing sibling name for `path` ("<name>.tmp-XXXXXX").
std::filesystem::path TemporarySibling(const std::filesystem::path& path);

} // namespace kv
