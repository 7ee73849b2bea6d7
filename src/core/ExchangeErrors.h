#pragma once
// Result codes of the exchange, export and import layer (signed 16-bit,
// 0 = success). The record file's own codes (-43 file not found, -108 out of
// memory, -12000...) pass through unchanged; the service and the windows map
// each of these to its own message.
namespace kv {

// The input is not text, or clipboard text is not kVX version 3.
inline constexpr int kExchangeErrNotText = -13000;
// A kVX file whose password line does not match the password given.
inline constexpr int kExchangeErrWrongPassword = -13001;
// A protected kVX file was given no password.
inline constexpr int kExchangeErrPasswordRequired = -13002;
// A text with the kVX prefix but no version we know (or a kVX import of a
// text without a kVX header).
inline constexpr int kExchangeErrUnknownVersion = -13003;
// An export password that cannot be written in Mac OS Roman, or is longer
// than 98 bytes.
inline constexpr int kExchangeErrBadExportPassword = -13004;
// A file too large to read into memory for an import.
inline constexpr int kExchangeErrFileTooLarge = -13005;
// The record file has a password whose key is not in place (not unlocked).
inline constexpr int kExchangeErrDatabaseLocked = -13006;
// A plain or CSV line with more columns than the layout holds; nothing of
// it was imported.
inline constexpr int kExchangeErrTooManyColumns = -13010;
// A kVX file that stops inside a line: it was cut short. The lines before the
// cut were imported, the cut line was not.
inline constexpr int kExchangeErrFileCutShort = -13011;
// A restore from a file that is not a kVX file (a CSV export, any other
// file): nothing was replaced.
inline constexpr int kExchangeErrNotABackup = -13012;
// A kVX archive (records with their attachment files in one file) that is
// cut short, has bytes past its last entry, or a version we do not know.
inline constexpr int kExchangeErrArchiveDamaged = -13013;
// A kVX archive naming an entry that is neither its kVX file nor an
// attachment file "<hex id>.kva", or naming one twice.
inline constexpr int kExchangeErrArchiveBadName = -13014;
// A record (or type) of the file is larger than a record of the record file
// can hold (65,535 bytes of text); nothing of it was imported.
inline constexpr int kExchangeErrRecordTooLarge = -13015;
// The path names no regular file (a named pipe, a device, a socket, a
// folder); nothing was read from it.
inline constexpr int kExchangeErrNotRegularFile = -13016;
// A kVX version that cannot be written (only 2, 3 and 4 are).
inline constexpr int kExchangeErrCannotWriteVersion = -20002;

} // namespace kv
