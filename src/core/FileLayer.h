#pragma once
// The portable file layer: files and folders named by a specifier (folder
// and name), open files as plain references, dated backup folders, the local
// date and time. Results are 0 or a file error of the values below.
#include "core/CString.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// File errors (the values the record file layer passes on).
inline constexpr int kNoErr = 0;
inline constexpr int kDskFulErr = -34;
inline constexpr int kIOErr = -36;
inline constexpr int kBdNamErr = -37;
inline constexpr int kEofErr = -39;
inline constexpr int kPosErr = -40;
inline constexpr int kTmfoErr = -42;
inline constexpr int kFnfErr = -43;
inline constexpr int kWPrErr = -44;
inline constexpr int kFBsyErr = -47;
inline constexpr int kDupFNErr = -48;
inline constexpr int kParamErr = -50;
inline constexpr int kRfNumErr = -51;
inline constexpr int kPermErr = -54;
inline constexpr int kMemFullErr = -108;

// The file error for a C library errno value.
int CP_ErrorFromErrno(int error);

// Names a file or folder by the folder that holds it and its name. An empty
// name stands for the folder itself. The name is a file-system name (UTF-8);
// one holding "/" or being "." or ".." is refused with kBdNamErr.
struct FILE_SPECIFIER {
    std::filesystem::path folder;
    std::string name;
};

// An open file (a file descriptor).
enum class CPFileRef : int { kInvalid = -1 };

// Access permissions of CP_OpenFile.
inline constexpr int kFsCurPerm = 0; // read and write where allowed, else read
inline constexpr int kFsRdPerm = 1;
inline constexpr int kFsWrPerm = 2;
inline constexpr int kFsRdWrPerm = 3;

// Position modes of CP_SetFilePosition.
inline constexpr int kFsAtMark = 0; // stay
inline constexpr int kFsFromStart = 1;
inline constexpr int kFsFromLEOF = 2;
inline constexpr int kFsFromMark = 3;

struct DateTimeRec {
    std::int16_t year = 0;
    std::int16_t month = 0;
    std::int16_t day = 0;
    std::int16_t hour = 0;
    std::int16_t minute = 0;
    std::int16_t second = 0;
    std::int16_t dayOfWeek = 0; // 1 Sunday to 7 Saturday; 0 unknown
};

// ---- specifiers ----

void CP_InitFileSpec(FILE_SPECIFIER& spec); // does nothing
void CP_CopyFileSpec(FILE_SPECIFIER& destination, const FILE_SPECIFIER& source);
// The item's folder becomes the item that `folder` names; the item keeps its name.
void CP_MakeSpec(const FILE_SPECIFIER& folder, FILE_SPECIFIER& item);
// A specifier of a folder becomes one of that folder itself (empty name).
void CP_ChangeDirectory(FILE_SPECIFIER& spec);
// Follows the item as a symbolic link (chains included): 0 when it or its
// final target exists; the specifier is not changed.
int CP_ResolveAlias(const FILE_SPECIFIER& spec);

// Names in Mac OS Roman: characters the set lacks read as "?".
void CP_GetFileName(const FILE_SPECIFIER& spec, CString& name);
void CP_SetFileName(const CString& name, FILE_SPECIFIER& spec);
// The part of the name after its last "." (empty when there is none).
void CP_GetFileExtension(const FILE_SPECIFIER& spec, CString& extension);
// Cuts the name at its last "." (the dot included).
void CP_RemoveExtension(CString& name);
// The folder's path, "/" and the name (just the folder for an empty name).
void CP_GetFullPath(const FILE_SPECIFIER& spec, CString& path);
std::filesystem::path CP_GetFullPath(const FILE_SPECIFIER& spec);

// ---- files ----

bool CP_FileExists(const FILE_SPECIFIER& spec);
int CP_OpenFile(const FILE_SPECIFIER& spec, CPFileRef& fork, int access);
// Creates (or empties) the file, mode 0600, open for reading and writing.
// Creator and type are not kept on this system.
int CP_CreateFile(const FILE_SPECIFIER& spec, CPFileRef& fork, std::uint32_t creator, std::uint32_t type);
// Creates "temp.0" in the item's folder (0600, never through a symbolic
// link), names it in `temporary` and opens it for reading and writing.
int CP_CreateTempFile(const FILE_SPECIFIER& spec, FILE_SPECIFIER& temporary, CPFileRef& fork);
int CP_CloseFile(CPFileRef fork);
int CP_FlushFile(CPFileRef fork);
// Reads up to buffer.size() bytes at the current position; count receives
// the number read; kEofErr when the end came first.
int CP_ReadFile(CPFileRef fork, std::span<std::uint8_t> buffer, std::size_t& count);
// Writes all bytes at the current position; count receives the number written.
int CP_WriteFile(CPFileRef fork, std::span<const std::uint8_t> bytes, std::size_t& count);
int CP_WriteFile(CPFileRef fork, std::string_view bytes);
// The length, or a negative file error.
std::int64_t CP_GetFileLength(CPFileRef fork);
int CP_SetFileLength(CPFileRef fork, std::int64_t length);
// Moves the position by the mode; a position past the end stops at the end
// (kEofErr), one before the start is refused (kPosErr).
int CP_SetFilePosition(CPFileRef fork, int mode, std::int64_t offset);
// Creation (the birth time where the file system keeps one, else the
// modification time) and modification times, in seconds since 1904-01-01
// UTC. Setting the creation time is not possible here; it is ignored.
int CP_GetFileTimes(const FILE_SPECIFIER& spec, std::uint32_t& created, std::uint32_t& modified);
int CP_GetFileTimes(CPFileRef fork, std::uint32_t& created, std::uint32_t& modified);
int CP_SetFileTimes(const FILE_SPECIFIER& spec, std::uint32_t created, std::uint32_t modified);
// A missing file counts as deleted (0).
int CP_DeleteFile(const FILE_SPECIFIER& spec);
// Renames the item to the name of `name` in the same folder; kFnfErr when it
// is missing, kDupFNErr when the new name is taken.
int CP_RenameFile(const FILE_SPECIFIER& spec, const FILE_SPECIFIER& name);
// Exchanges the two files and then the two references; kFnfErr when either
// is missing. Both stay as they were on failure.
int CP_SwapFiles(const FILE_SPECIFIER& spec1, CPFileRef& fork1, const FILE_SPECIFIER& spec2,
                 CPFileRef& fork2);
// Copy or move the item into the folder, replacing an item of the same name
// there (the copy is made beside it first and then put in its place); the
// flag is not used; kFnfErr when either is missing.
int CP_CopyFile(const FILE_SPECIFIER& spec, const FILE_SPECIFIER& folder, int flag);
int CP_MoveFile(const FILE_SPECIFIER& spec, const FILE_SPECIFIER& folder, int flag);

// ---- folders ----

// Creates the folder (0700); nothing for an empty name; kDupFNErr when it exists.
int CP_CreateDirectory(const FILE_SPECIFIER& spec);
// Deletes the files of the folder and the contents of its sub-folders (the
// sub-folders stay); stops at the first failure. Symbolic links are deleted,
// never followed.
int CP_DeleteDirectoryContents(const FILE_SPECIFIER& spec);
// Deletes the folder with everything in it; kFnfErr when it is missing, is
// no folder, or cannot be deleted.
int CP_DeleteDirectory(const FILE_SPECIFIER& spec);

struct CPDirectoryState {
    std::filesystem::path folder;
    std::size_t index = 1;
    std::vector<std::string> names; // taken when the enumeration starts, sorted
};
int CP_EnumerateDirectory(const FILE_SPECIFIER& spec, CPDirectoryState& state);
// The next item (a symbolic link resolved to its target) and whether it is a
// folder; false at the end.
bool CP_GetNextFileInDirectory(CPDirectoryState& state, FILE_SPECIFIER& item, bool& isFolder);

// The desktop folder (XDG); kFnfErr when it does not exist.
int CP_GetDesktopDirectory(FILE_SPECIFIER& spec);
// The private temporary folder ($XDG_RUNTIME_DIR/kevrolin, else
// /tmp/kevrolin-<uid>), made 0700 when missing; refused when it is a link or
// belongs to another user.
int CP_GetTempDirectory(FILE_SPECIFIER& spec);

// Creates the destination (an existing one is fine) and copies the files of
// the source into it, sub-folders too when `recurse`; stops at the first failure.
int CP_CopyDirectory(const FILE_SPECIFIER& source, const FILE_SPECIFIER& destination, bool recurse);
// Rotating backup: keeps at most min(keep, 10) - 1 older backups in the
// backups folder and copies the source's files into a new sub-folder named
// YYMMDD_HHMMSS by the local time (or by `now`).
int CP_BackupDirectory(const FILE_SPECIFIER& source, const FILE_SPECIFIER& backups, int keep);
int CP_BackupDirectory(const FILE_SPECIFIER& source, const FILE_SPECIFIER& backups, int keep,
                       const DateTimeRec& now);
// Reads a name YYMMDD_HHMMSS into a date (year 2000 + YY, day of week 0);
// false when the name has another form.
bool CP_BackupNameToDate(const FILE_SPECIFIER& spec, DateTimeRec& date);

// ---- other ----

void GetLocalTime(DateTimeRec& date);
// Every process runs natively here: 1.
int is_pid_native(int pid);

} // namespace kv
