#pragma once
// One file holding a kVX file and the attachment files of its records, for
// sending records with their attachments where only one file can go (a mail).
// The attachment files stay as the record file keeps them, enciphered under
// pass keys that the kVX file carries: under the kVX file's password when it
// has one.
//
// Layout (integers big-endian):
//   signature  kKVXArchiveSignature (24 bytes, binary, so no text reader takes it)
//   u16        version (1)
//   u32        number of entries (1 + attachments)
//   entries    u16 name length, name bytes, u32 data length, data bytes
// The first entry is the kVX file ("<name>.kvx"), each further one an
// attachment file "<hex id>.kva" named by the id its record line carries. No
// name stands twice and nothing follows the last entry.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv {

inline constexpr std::string_view kKVXArchiveSignature{"Kevrolin kVX Archive\r\n\x1a\0", 24};
inline constexpr std::uint16_t kKVXArchiveVersion = 1;
inline constexpr std::string_view kKVXArchiveSuffix = "kvxa";
// Bounds of what a reader takes: the record map's entries, names one file name long.
inline constexpr std::size_t kKVXArchiveMaxEntries = 65001;
inline constexpr std::size_t kKVXArchiveMaxName = 255;

struct KVXArchive {
    std::string kvxName;
    std::string_view kvx; // points into the archive's bytes, as the data below
    // The attachment files by id (lower-case hexadecimal).
    std::map<std::string, std::string_view> attachments;
};

// Whether the bytes start with the signature.
bool IsKVXArchive(std::string_view bytes);
// Reads an archive held in memory: 0, or kExchangeErrArchiveDamaged (cut
// short, a length past the end, bytes after the last entry, a version we do
// not know) or kExchangeErrArchiveBadName (a name that is not the kVX file's
// or an attachment file's, or one that stands twice). Nothing is filled on
// failure.
int ReadKVXArchive(std::string_view bytes, KVXArchive& archive);
// Appends an archive of the kVX file and the attachment files (name, data)
// to `out`: 0, or kExchangeErrArchiveBadName for a name a reader refuses
// (nothing is appended then).
int WriteKVXArchive(std::string_view kvxName, std::string_view kvx,
                    const std::vector<std::pair<std::string, std::string>>& attachments, std::string& out);
// The id of an attachment file name "<hex id>.kva" (1 to 8 lower-case
// hexadecimal digits), or empty.
std::string KVXArchiveAttachmentId(std::string_view name);

} // namespace kv
