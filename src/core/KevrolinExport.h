#pragma once
// Import into and export from an open record file: kVX files and clipboard
// text, plain export files, CSV and other products' text exports.
//
// Results are 0 or a negative code: the record file's (-43 no file, -108 a
// record or string could not be made, negated errno values of the system)
// and those of core/ExchangeErrors.h. Records stored before a failing import
// line stay in the record file; the caller saves (or not) and reloads.
//
// `unfiledName` is the localized name of the Unfiled type and category in
// Mac OS Roman; the core has no translations of its own.
#include "core/CKevrolinDatabase.h"
#include "core/CSVSupport.h"
#include "core/UID.h"

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

inline constexpr std::string_view kDefaultUnfiledName = "Unfiled";
// Import files larger than this are refused (kExchangeErrFileTooLarge).
inline constexpr std::size_t kMaxImportFileSize = std::size_t{1} << 30;
// The longest export password in Mac OS Roman bytes.
inline constexpr std::size_t kMaxExportPasswordLength = 98;

// From the attachment id a kVX 4 record carried to the id of the record
// made from it, both lower-case hexadecimal as the record file names them.
using AttachmentIdMap = std::map<std::string, std::string>;

// Reads the whole file and imports it. Unless `kind` is TopSecret (read as
// given), the file's own kind decides where it has one (a kVX header, the
// plain export header, a CryptInfo, YAPS or Mobile AM marker); `kind` is used
// for other text. `password` is the kVX file's password in UTF-8; its Mac OS
// Roman form is tried as well (exports write that form). The map and the
// description list are optional; descriptions are UTF-8.
int ImportFile(CKevrolinDatabase& db, const std::string& path, EFileType kind, const char* password,
               AttachmentIdMap* attachmentIdMap, std::vector<std::string>* descriptions,
               std::string_view unfiledName = kDefaultUnfiledName);
// Imports a text already in memory (the same rules after reading the file).
int DoImport(CKevrolinDatabase& db, std::string_view text, EFileType kind, const char* password,
             AttachmentIdMap* attachmentIdMap, std::vector<std::string>* descriptions,
             std::string_view unfiledName = kDefaultUnfiledName);
// kVX text from the clipboard: version 3 only (else kExchangeErrNotText).
int ImportKVXClipboard(CKevrolinDatabase& db, std::string_view text,
                       std::string_view unfiledName = kDefaultUnfiledName);

// Stores one parsed record line. With `typeUID` kAllCategories (no type line
// read yet) entry 0 names the record's type.
int AddRecord(CKevrolinDatabase& db, const CStringArray& fields, const CStringArray& labels,
              const CStringArray& extras, std::uint16_t icon, std::uint16_t mask, const UID& typeUID,
              const char* category, AttachmentIdMap* attachmentIdMap,
              std::string_view unfiledName = kDefaultUnfiledName);
// The type named by strings[0] (exact match), made from the first `count`
// strings when missing; an empty name or `unfiledName` (any case) is the
// Unfiled type (nil UID).
int FindOrAddType(CKevrolinDatabase& db, const CStringArray& strings, std::uint16_t icon, std::uint16_t mask,
                  std::size_t count, UID& typeUID, std::string_view unfiledName = kDefaultUnfiledName);
int FindOrAddCategory(CKevrolinDatabase& db, const char* name, UID& categoryUID,
                      std::string_view unfiledName = kDefaultUnfiledName);

// Writes a kVX file of kind 3, 4 or 5 (versions 2 to 4): all live data
// records, or for each index the first live data record at or after it.
// The key is the record file's own (`useFileKey`, for backups) or made from
// `password` (UTF-8, written as Mac OS Roman; empty or null: unprotected).
// The file is built in memory and renamed into place; on any failure the
// previous file stays as it was.
int ExportKVXFile(CKevrolinDatabase& db, std::span<const std::uint16_t> recordIndexes, bool allRecords,
                  const std::string& path, const char* password, bool useFileKey, EFileType kind,
                  std::string_view unfiledName = kDefaultUnfiledName);
// kVX clipboard text (kind 4 or 5), never protected.
int ExportKVXRecords(CKevrolinDatabase& db, std::span<const std::uint16_t> recordIndexes, std::string& text,
                     EFileType kind, std::string_view unfiledName = kDefaultUnfiledName);
// A plain export file.
int ExportCSVFile(CKevrolinDatabase& db, std::span<const std::uint16_t> recordIndexes, bool allRecords,
                  const std::string& path, std::string_view unfiledName = kDefaultUnfiledName);

// Password tests of a kVX file or archive. A file that is not text (unless `kind` is
// TopSecret) gives kExchangeErrNotText and the answer false.
int IsKVXFilePasswordProtected(const std::string& path, EFileType kind, bool& isProtected);
int IsValidPasswordForKVXFile(const std::string& path, EFileType kind, const char* password, bool& isValid);

// Reads a whole import file (bounded by kMaxImportFileSize).
int ReadImportFile(const std::string& path, std::string& text);
// The same for a kVX file, or a kVX archive's kVX file (core/KVXArchive.h).
int ReadKVXText(const std::string& path, std::string& text);

// An attachment name from a file reduced to a plain base name (no folder,
// not "." or ".."); empty when nothing usable is left.
std::string SafeAttachmentName(std::string_view name);
// 1 to 8 hexadecimal digits, either case.
bool IsValidAttachmentId(std::string_view id);

} // namespace kv
