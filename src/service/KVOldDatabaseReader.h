#pragma once
// Reads the records of a version-5 record file image (the previous product
// generation) into plain entries for the old-database import: the walk is
// bounded by the image, stops at the end of the records or at the first
// record that does not lie wholly inside it, and the text of each live
// record is read through the record file that will receive it (its key
// decrypts, its translation gives Mac OS Roman).
#include "core/UID.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kv {

class CKevrolinDatabase;

struct OldDatabaseEntry {
    std::uint8_t kind = 0; // 0 data record, 1 type, 2 category
    std::uint8_t flags = 0;
    std::uint32_t palmID = 0;
    std::uint16_t oldCRC = 0;
    std::uint32_t uniqueID = 0;
    UID uid;         // a data record's type; a type's or category's own
    UID categoryUID; // data records
    std::uint16_t icon = 0;
    std::uint16_t mask = 0;
    // Mac OS Roman: a category its name; a type its name and six field
    // names; a data record six fields and its note.
    std::vector<std::string> strings;
    // A data record's six custom field labels as stored (from string 7);
    // empty when there are none.
    std::string labels;
};

class KVOldDatabaseReader {
public:
    // At most this many strings are read from an old record.
    static constexpr std::size_t kMaxStrings = 7;

    // The live (not deleted) categories, types and data records in file
    // order. 0, or the record file's code for an image too short for its
    // head, or -13006 when `target` cannot decrypt (locked).
    static int Read(const CKevrolinDatabase& target, const std::vector<std::uint8_t>& image,
                    std::vector<OldDatabaseEntry>& entries);
};

} // namespace kv
