#pragma once
// The kVX exchange file and the plain export / CSV line formats: header and
// password lines, the field encodings, and the line writers and readers.
//
// All text is 8-bit Mac OS Roman as the record file hands it out. Writers
// append to a caller's buffer; readers take the text still to be read and
// return what remains after the line they consumed.
#include "core/Blowfish.h"
#include "core/CString.h"
#include "core/CStringArray.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kv {

// The kind of an exchange or import file. The values are fixed: the service
// and the import commands pass them as numbers.
enum EFileType : int {
    kFileTypePlain = 1, // plain export file, or CSV text with its columns
    kFileTypeKVX1 = 2,
    kFileTypeKVX2 = 3,
    kFileTypeKVX3 = 4,
    kFileTypeKVX4 = 5,
    kFileTypeKVXUnknown = 6, // the kVX prefix without a known version
    kFileTypeCryptInfo = 7,
    kFileTypeTopSecret = 8,
    kFileTypeYAPS = 9,
    kFileTypeMobileAM = 10,
    kFileTypeEWallet = 11,
    kFileType1Password = 12,
    kFileTypeOtherText = 13,
    kFileTypeNotText = 14,
    kFileTypeClipboard = 100, // kVX text from the clipboard, read as version 3
};

// What the whole-file exporter writes.
enum eExportFileType : int { kExportPlainLines = 0, kExportKVXLines = 1 };

inline constexpr std::string_view kKevrolinkVXPreHeader = "Kevrolin kVX File";
inline constexpr std::string_view kKevrolinkVXHeader = "Kevrolin kVX File -v1.0";
inline constexpr std::string_view kKevrolinkVX2Header = "Kevrolin kVX File -v2.0";
inline constexpr std::string_view kKevrolinkVX3Header = "Kevrolin kVX File -v3.0";
inline constexpr std::string_view kKevrolinkVX4Header = "Kevrolin kVX File -v4.0";
inline constexpr std::string_view kKevrolinHeader = "Kevrolin Export File";

// Icon of the type line written for a record whose type is missing.
inline constexpr std::uint16_t kUnfiledTypeIcon = 24;

// One parsed line of any reader. `fields` holds a record's values (for kVX
// Fields 1 to 9, the date text and the note; for the plain and foreign
// readers the type name first) or a type's name and field names.
struct ExchangeLine {
    CStringArray fields;
    CStringArray labels;
    CStringArray extras; // kVX 4: attachment name, pass key, attachment id
    CString category;
    std::uint16_t mask = 0;
    std::uint16_t icon = 0;
    bool isType = false;
    // A value did not fit in its array (65,535 bytes); the line is incomplete.
    bool overflow = false;
    // A plain or CSV line with more columns than its layout (12 and the
    // category); the rest of the line was skipped.
    bool tooManyColumns = false;
    // A kVX value whose quotes were not closed: the text ended inside it.
    bool cutShort = false;

    // Appends a value, noting an overflow.
    void Add(CStringArray& array, const std::string& value);
};

// ---- writers ----

// The header line of a kVX version (kinds 2 to 5) followed by the password
// line; the plain export header for any other kind.
void WriteHeader(EFileType kind, std::string& out, const BLOWFISH_CTX* key);
// The clipboard header: version 3 for kind 4, version 4 for kind 5, the plain
// export header otherwise; always followed by the unprotected password line.
void WriteKVXHeader(EFileType kind, std::string& out);
// "F", or "T," and the exchange check text encrypted with the key; then CR.
void WriteKVXInfo(std::string& out, const BLOWFISH_CTX* key);
// One field: CSV quoting without a key; with one, the text, its NUL and zero
// padding to whole 8-byte blocks, encrypted, as upper-case hexadecimal.
void WriteFieldString(std::string& out, const BLOWFISH_CTX* key, std::string_view text);
// CSV quoting: quoted when the text holds a comma, a double quote or a CR,
// or begins or ends with white space a reader would skip; double quotes
// doubled; LF dropped. No length limit.
void FormatCSVField(std::string_view text, std::string& out);

// One kVX line of version 2, 3 or 4 (kind 3, 4, 5). A record takes Fields 1
// to 6 (version 2) or 1 to 10 from `fields` and its note from entry 10; a
// type takes 7 strings (version 2) or all of them. Extras are written for
// version-4 records, labels (6 or 10, empty when none are given), category
// and note for records only.
void WriteNextKVXRecord(std::string& out, EFileType kind, const BLOWFISH_CTX* key,
                        std::span<const std::string_view> fields, std::uint16_t mask,
                        std::span<const std::string_view> labels, std::string_view category,
                        std::span<const std::string_view> extras, std::uint16_t icon, bool isType);
void WriteNextKVXType(std::string& out, EFileType kind, const BLOWFISH_CTX* key,
                      std::span<const std::string_view> strings, std::uint16_t mask, std::uint16_t icon);
// A plain export line: every column quoted as needed and followed by a
// comma, then the category and CR.
void WriteNextRecord(std::string& out, std::span<const std::string_view> columns, std::string_view category);

// ---- readers ----

// Reads one line of the given kind into `line` (cleared first). Kinds 1 and
// 13 use the plain reader, 2 to 5 and 100 the kVX readers, 7 to 12 the
// foreign readers; any other kind reads nothing.
std::string_view GetNextRecord(EFileType kind, std::string_view text, const BLOWFISH_CTX* key,
                               ExchangeLine& line);
std::string_view GetNextKVXRecord(std::string_view text, ExchangeLine& line); // version 1, never protected
std::string_view GetNextKVXRecordV2(std::string_view text, const BLOWFISH_CTX* key, ExchangeLine& line);
std::string_view GetNextKVXRecordV3(std::string_view text, const BLOWFISH_CTX* key, ExchangeLine& line);
std::string_view GetNextKVXRecordV4(std::string_view text, const BLOWFISH_CTX* key, ExchangeLine& line);
// One line of a plain export or CSV text: up to 12 columns and the category.
std::string_view ProcessKevrolinRecord(std::string_view text, ExchangeLine& line);

// The password check of a whole kVX text: -1 without a kVX version header;
// 0 when the file is unprotected, or protected and the key opens it; 1 when
// protected and no key is given or the key does not open it.
int ProcessKVXInfo(std::string_view text, const BLOWFISH_CTX* key);
// Whether line 2 starts with "T".
bool CheckForEncryption(std::string_view text);

} // namespace kv
