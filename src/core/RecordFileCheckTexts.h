#pragma once
// The fixed check texts whose encryption under a file's key is stored as its
// password crib: 39 printable ASCII characters and a NUL each. They are part
// of the file formats: changing one makes every existing file's password
// unrecognisable.
#include <cstddef>

namespace kv {

inline constexpr char kRecordFileCheckText[40] = "Kevrolin record file password check 09!";
inline constexpr char kExchangeFileCheckText[40] = "Kevrolin kVX exchange password check 04";

static_assert(sizeof(kRecordFileCheckText) == 40 && kRecordFileCheckText[38] != 0 &&
              kRecordFileCheckText[39] == 0);
static_assert(sizeof(kExchangeFileCheckText) == 40 && kExchangeFileCheckText[38] != 0 &&
              kExchangeFileCheckText[39] == 0);

} // namespace kv
