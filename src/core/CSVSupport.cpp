#include "core/CSVSupport.h"

#include "core/DateText.h"
#include "core/ImportReaders.h"
#include "core/RecordFileCheckTexts.h"
#include "core/SecureRandom.h"
#include "core/TextParser.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kv {

void ExchangeLine::Add(CStringArray& array, const std::string& value) {
    if (!array.Add(value.c_str()))
        overflow = true;
}

namespace {

bool LineEnded(std::string_view text) {
    return text.empty() || text[0] == '\r' || text[0] == '\n' || text[0] == '\0';
}

std::string_view HeaderOf(int version) {
    switch (version) {
    case 1:
        return kKevrolinkVXHeader;
    case 2:
        return kKevrolinkVX2Header;
    case 3:
        return kKevrolinkVX3Header;
    default:
        return kKevrolinkVX4Header;
    }
}

// Wipes a work buffer that held field text.
void Wipe(std::string& s) {
    SecureZero(s.data(), s.size());
    s.clear();
}

// One field with the field syntax; with a key its text is hexadecimal,
// decrypted and taken up to its first NUL.
std::string_view ReadFieldString(std::string_view text, const BLOWFISH_CTX* key, std::string& field,
                                 bool* unterminated = nullptr) {
    bool open = false;
    text = GetNextField(text, field, open);
    if (unterminated && open)
        *unterminated = true;
    if (!key)
        return text;
    std::vector<std::uint8_t> bytes;
    ReadHexBytes(field, bytes);
    Blowfish(key, std::span<std::uint8_t>(bytes), false);
    auto nul = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
    field.assign(bytes.begin(), nul);
    SecureZero(bytes.data(), bytes.size());
    return text;
}

std::uint16_t ToU16(int value) {
    return static_cast<std::uint16_t>(std::clamp(value, 0, 65535));
}

// Steps over the header and password lines when the text starts with the
// header of the reader's version.
std::string_view SkipOwnHeader(std::string_view text, int version) {
    if (HasHeader(text, HeaderOf(version)))
        text = SkipLine(SkipLine(text));
    return text;
}

std::string_view ReadKVXLine(std::string_view text, const BLOWFISH_CTX* key, int version,
                             ExchangeLine& line) {
    text = SkipReturns(SkipOwnHeader(text, version));
    if (LineEnded(text))
        return text;
    std::string field;
    text = ReadBool(text, line.isType);
    if (!LineEnded(text)) {
        int icon = 0;
        text = ReadNumber(text, icon);
        line.icon = ToU16(icon);
    }
    const bool old = version <= 2;
    const std::size_t count = line.isType ? (old ? 7 : 11) : (old ? 6 : 10);
    for (std::size_t i = 0; i < count && !LineEnded(text); ++i) {
        text = ReadFieldString(text, key, field, &line.cutShort);
        line.Add(line.fields, field);
    }
    if (version == 4 && !line.isType)
        for (int i = 0; i < 3 && !LineEnded(text); ++i) {
            text = ReadFieldString(text, key, field, &line.cutShort);
            line.Add(line.extras, field);
        }
    if (LineEnded(text)) {
        Wipe(field);
        return text;
    }
    if (version == 1) {
        // No mask, labels or category: three empty fields, today's date and
        // the note complete a record.
        if (!line.isType) {
            for (int i = 0; i < 3; ++i)
                line.Add(line.fields, std::string());
            line.Add(line.fields, createTodaysDate());
            text = ReadFieldString(text, nullptr, field, &line.cutShort);
            line.Add(line.fields, field);
        }
        Wipe(field);
        return SkipLine(text);
    }
    int mask = 0;
    text = ReadNumber(text, mask);
    line.mask = ToU16(mask);
    if (line.isType)
        return SkipLine(text);
    if (version == 2)
        for (int i = 0; i < 4; ++i)
            line.Add(line.fields, std::string());
    const int labels = version == 2 ? 6 : 10;
    for (int i = 0; i < labels && !LineEnded(text); ++i) {
        text = ReadFieldString(text, key, field, &line.cutShort);
        line.Add(line.labels, field);
    }
    if (!LineEnded(text)) {
        text = ReadFieldString(text, key, field, &line.cutShort);
        line.category.Assign(field);
    }
    if (LineEnded(text)) {
        line.Add(line.fields, std::string());
    } else {
        text = ReadFieldString(text, key, field, &line.cutShort);
        if (version == 3 && key)
            std::erase(field, '\n');
        line.Add(line.fields, field);
    }
    Wipe(field);
    return SkipLine(text);
}

} // namespace

// ---- writers ----

void WriteKVXInfo(std::string& out, const BLOWFISH_CTX* key) {
    if (!key) {
        out += 'F';
    } else {
        std::uint8_t crib[40];
        std::memcpy(crib, kExchangeFileCheckText, sizeof crib);
        Blowfish(key, crib, sizeof crib, true);
        out += "T,";
        WriteHexBytes(out, crib, false);
    }
    WriteNewLine(out);
}

void WriteHeader(EFileType kind, std::string& out, const BLOWFISH_CTX* key) {
    if (kind >= kFileTypeKVX1 && kind <= kFileTypeKVX4) {
        out += HeaderOf(kind - 1);
        WriteNewLine(out);
        WriteKVXInfo(out, key);
    } else {
        out += kKevrolinHeader;
        WriteNewLine(out);
    }
}

void WriteKVXHeader(EFileType kind, std::string& out) {
    out += kind == kFileTypeKVX3   ? kKevrolinkVX3Header
           : kind == kFileTypeKVX4 ? kKevrolinkVX4Header
                                   : kKevrolinHeader;
    WriteNewLine(out);
    WriteKVXInfo(out, nullptr);
}

void FormatCSVField(std::string_view text, std::string& out) {
    bool quote = text.find_first_of(",\"\r") != std::string_view::npos;
    if (!quote) {
        // The readers skip white space before a field; a value that starts
        // (or ends) with some would lose it unquoted.
        auto first = text.find_first_not_of('\n');
        auto last = text.find_last_not_of('\n');
        quote = first != std::string_view::npos && (IsWhiteSp(text[first]) || IsWhiteSp(text[last]));
    }
    if (quote)
        out += '"';
    for (char c : text) {
        if (c == '\n')
            continue;
        if (c == '"')
            out += '"';
        out += c;
    }
    if (quote)
        out += '"';
}

void WriteFieldString(std::string& out, const BLOWFISH_CTX* key, std::string_view text) {
    if (!key) {
        FormatCSVField(text, out);
        return;
    }
    std::vector<std::uint8_t> block((text.size() + 8) / 8 * 8, 0);
    if (!text.empty())
        std::memcpy(block.data(), text.data(), text.size());
    Blowfish(key, std::span<std::uint8_t>(block), true);
    WriteHexBytes(out, block, false);
}

void WriteNextKVXRecord(std::string& out, EFileType kind, const BLOWFISH_CTX* key,
                        std::span<const std::string_view> fields, std::uint16_t mask,
                        std::span<const std::string_view> labels, std::string_view category,
                        std::span<const std::string_view> extras, std::uint16_t icon, bool isType) {
    const bool v2 = kind == kFileTypeKVX2;
    WriteBool(out, isType, true);
    WriteNumber(out, icon, true);
    std::size_t count = isType ? (v2 ? 7 : fields.size()) : (v2 ? 6 : 10);
    count = std::min(count, fields.size());
    for (std::size_t i = 0; i < count; ++i) {
        WriteFieldString(out, key, fields[i]);
        out += ',';
    }
    if (kind == kFileTypeKVX4 && !isType)
        for (std::size_t i = 0; i < 3; ++i) {
            WriteFieldString(out, key, i < extras.size() ? extras[i] : std::string_view());
            out += ',';
        }
    WriteNumber(out, mask, true);
    if (!isType) {
        const std::size_t labelCount = v2 ? 6 : 10;
        for (std::size_t i = 0; i < labelCount; ++i) {
            WriteFieldString(out, key, i < labels.size() ? labels[i] : std::string_view());
            out += ',';
        }
        WriteFieldString(out, key, category);
        out += ',';
        WriteFieldString(out, key, fields.size() > 10 ? fields[10] : std::string_view());
    }
    WriteNewLine(out);
}

void WriteNextKVXType(std::string& out, EFileType kind, const BLOWFISH_CTX* key,
                      std::span<const std::string_view> strings, std::uint16_t mask, std::uint16_t icon) {
    WriteNextKVXRecord(out, kind, key, strings, mask, {}, {}, {}, icon, true);
}

void WriteNextRecord(std::string& out, std::span<const std::string_view> columns, std::string_view category) {
    for (auto column : columns) {
        FormatCSVField(column, out);
        out += ',';
    }
    FormatCSVField(category, out);
    WriteNewLine(out);
}

// ---- readers ----

std::string_view GetNextKVXRecord(std::string_view text, ExchangeLine& line) {
    return ReadKVXLine(text, nullptr, 1, line);
}
std::string_view GetNextKVXRecordV2(std::string_view text, const BLOWFISH_CTX* key, ExchangeLine& line) {
    return ReadKVXLine(text, key, 2, line);
}
std::string_view GetNextKVXRecordV3(std::string_view text, const BLOWFISH_CTX* key, ExchangeLine& line) {
    return ReadKVXLine(text, key, 3, line);
}
std::string_view GetNextKVXRecordV4(std::string_view text, const BLOWFISH_CTX* key, ExchangeLine& line) {
    return ReadKVXLine(text, key, 4, line);
}

std::string_view ProcessKevrolinRecord(std::string_view text, ExchangeLine& line) {
    if (HasHeader(text, kKevrolinHeader))
        text = SkipLine(text);
    else if (HasHeader(text, kKevrolinkVXHeader))
        text = SkipLine(SkipLine(text));
    text = SkipReturns(text);
    std::string field;
    for (int i = 0; i < 12 && !LineEnded(text); ++i) {
        text = GetNextField(text, field);
        line.Add(line.fields, field);
    }
    if (!LineEnded(text)) {
        text = GetNextField(text, field);
        line.category.Assign(field);
    }
    // Further columns belong to no place of the layout: the line is passed
    // over whole and marked, never read on as the next line.
    while (!LineEnded(text)) {
        const std::size_t before = text.size();
        text = GetNextField(text, field);
        line.tooManyColumns = true;
        if (text.size() == before)
            break;
    }
    Wipe(field);
    return text;
}

std::string_view GetNextRecord(EFileType kind, std::string_view text, const BLOWFISH_CTX* key,
                               ExchangeLine& line) {
    line = ExchangeLine();
    switch (kind) {
    case kFileTypePlain:
    case kFileTypeOtherText:
        return ProcessKevrolinRecord(text, line);
    case kFileTypeKVX1:
        return GetNextKVXRecord(text, line);
    case kFileTypeKVX2:
        return GetNextKVXRecordV2(text, key, line);
    case kFileTypeKVX3:
    case kFileTypeClipboard:
        return GetNextKVXRecordV3(text, key, line);
    case kFileTypeKVX4:
        return GetNextKVXRecordV4(text, key, line);
    case kFileTypeCryptInfo:
        return ProcessCryptinfoRecord(text, line);
    case kFileTypeTopSecret:
        return ProcessTopSecretRecord(text, line);
    case kFileTypeYAPS:
        return ProcessYAPSRecord(text, line);
    case kFileTypeMobileAM:
        return ProcessMobileSafeRecord(text, line);
    case kFileTypeEWallet:
        return ProcessEWalletRecord(text, line);
    case kFileType1Password:
        return Process1Password(text, line);
    default:
        return text;
    }
}

int ProcessKVXInfo(std::string_view text, const BLOWFISH_CTX* key) {
    if (!HasHeader(text, kKevrolinkVXHeader) && !HasHeader(text, kKevrolinkVX2Header) &&
        !HasHeader(text, kKevrolinkVX3Header) && !HasHeader(text, kKevrolinkVX4Header))
        return -1;
    if (!CheckForEncryption(text))
        return 0;
    if (!key)
        return 1;
    std::string flag;
    text = GetNextField(SkipLine(text), flag);
    std::size_t n = 0;
    while (n < text.size() && n < 200 && !LineEnded(text.substr(n)))
        ++n;
    std::vector<std::uint8_t> bytes;
    ReadHexBytes(text.substr(0, n), bytes);
    if (bytes.size() < sizeof kExchangeFileCheckText)
        return 1;
    Blowfish(key, bytes.data(), sizeof kExchangeFileCheckText, false);
    return std::memcmp(bytes.data(), kExchangeFileCheckText, sizeof kExchangeFileCheckText) == 0 ? 0 : 1;
}

bool CheckForEncryption(std::string_view text) {
    std::string flag;
    GetNextField(SkipLine(text), flag);
    return !flag.empty() && flag[0] == 'T';
}

} // namespace kv
