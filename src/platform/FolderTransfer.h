#pragma once
#include <QString>

#include <functional>

namespace kv {

// The file operations that moving and copying folders rests on. The defaults
// are the system calls; tests replace one to simulate a failure.
struct FileOperations {
    // Renames an entry without replacing an existing one; false with errno-style code in *errorCode.
    std::function<bool(const QString& from, const QString& to, int* errorCode)> renameEntry;
    // Copies one regular file to a new file (never replacing one), keeping its mode.
    std::function<bool(const QString& from, const QString& to, QString* error)> copyFile;

    static FileOperations system();
};

// Copies one regular file to a new file (never replacing one, never through a
// link), keeping its mode, flushed to disk; nothing is left at `to` when it
// fails. 0, or the errno of the step that failed (so a full disk can be told
// as such), with the step in *error.
int copyRegularFile(const QString& from, const QString& to, QString* error = nullptr);

// True when `path` lies strictly inside `folder` once both are cleaned of "." and "..".
bool isPathInside(const QString& path, const QString& folder);

// A folder itself, not a symbolic link to one: only such a folder is ours to move or remove.
bool isRealFolder(const QString& path);

// A name that can stand as one path component: not empty, no "/", NUL or
// control characters, not "." or "..", at most 255 bytes of UTF-8.
bool isSafePathComponent(const QString& name);

// Copies a folder tree to `destination` (which must not exist) through a
// temporary sibling, compares every copied file with its source, and only then
// gives the copy its name. On failure nothing is left at `destination`.
bool copyFolderVerified(const QString& source, const QString& destination, const FileOperations& ops,
                        QString* error = nullptr);

// Moves a folder tree to `destination` (which must not exist): a rename within a
// file system; across file systems a verified copy, after which the source is
// removed. On failure the source stays as it was.
bool moveFolder(const QString& source, const QString& destination, const FileOperations& ops,
                QString* error = nullptr);

// Removes a folder with everything in it (symbolic links are removed, not followed).
bool removeFolderRecursively(const QString& folder, QString* error = nullptr);

// Removes everything inside a folder and keeps the folder itself.
bool emptyFolder(const QString& folder, QString* error = nullptr);

// The folder that `path` stands for: `path` itself when it is no symbolic link,
// else the folder at the end of the link's chain. Empty, with *error set, when
// the link names no folder, or names "/" or a folder holding the home folder:
// those are never cleared or moved on a link's word.
QString folderBehindLink(const QString& path, QString* error = nullptr);

} // namespace kv
