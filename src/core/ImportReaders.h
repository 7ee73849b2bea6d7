#pragma once
// What kind of file an import is, and the readers of other password
// managers' text exports. Each reader takes one record from the given
// position into line.fields, entry 0 being the type name (empty: Unfiled),
// and returns where the next record starts. The category stays empty.
#include "core/CSVSupport.h"

#include <string_view>

namespace kv {

inline constexpr std::string_view kCryptinfoHeader = "CryptInfo Export";
inline constexpr std::string_view kYAPSHeader = "#Yaps Data";
inline constexpr std::string_view kMobileSafeHeader = "Mobile AM Export:";
inline constexpr std::string_view kCryptNoteLabel = "Note:";
inline constexpr std::string_view kYapsNextRecord = "#";
inline constexpr std::string_view kEWalletCategoryLabel = "Category:";
inline constexpr std::string_view kEWalletCardTypeLabel = "Card Type:";
inline constexpr std::string_view kEWalletCardNameLabel = "Card Name:";
inline constexpr std::string_view kEWalletLabelLabel = "Label";
inline constexpr std::string_view kEWalletNoteLabel = "Note:";
inline constexpr std::string_view kEWalletNoteLabel2 = "Notes:";
inline constexpr std::string_view kEWalletNoteLabel3 = "Card Notes:";
inline constexpr std::string_view k1PasswordCategoryLabel = "Category";
// Lines of more characters are read only this far.
inline constexpr std::size_t kImportLineMax = 8192;

// The kind of a whole text: 14 not text, 2 to 6 kVX, 1 plain export, 7
// CryptInfo, 9 YAPS, 10 Mobile AM, otherwise 13. TopSecret, eWallet and
// 1Password have no marker.
EFileType GetFileType(std::string_view text);

std::string_view ProcessCryptinfoRecord(std::string_view text, ExchangeLine& line);
std::string_view ProcessTopSecretRecord(std::string_view text, ExchangeLine& line);
std::string_view ProcessYAPSRecord(std::string_view text, ExchangeLine& line);
std::string_view ProcessMobileSafeRecord(std::string_view text, ExchangeLine& line);
std::string_view ProcessEWalletRecord(std::string_view text, ExchangeLine& line);
std::string_view Process1Password(std::string_view text, ExchangeLine& line);

// After empty lines, whether the line starts with "Category:" ("Category").
bool HasCategory(std::string_view text);
bool HasCategory1Password(std::string_view text);
bool IsEWalletNoteLine(std::string_view line);
bool IsEWalletCardTypeLine(std::string_view line);
bool IsEWalletCardNameLine(std::string_view line);
bool IsEWalletLabelLine(std::string_view line);
bool IsEWalletCategoryLine(std::string_view line);

} // namespace kv
