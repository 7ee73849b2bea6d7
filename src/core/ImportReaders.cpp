#include "core/ImportReaders.h"

#include "core/SecureRandom.h"
#include "core/TextParser.h"

#include <string>
#include <vector>

namespace kv {
namespace {

bool AtEnd(std::string_view text) {
    return text.empty() || text[0] == '\0';
}

bool LineEnded(std::string_view text) {
    return AtEnd(text) || text[0] == '\r' || text[0] == '\n';
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return HasHeader(text, prefix);
}

// Leading spaces and tabs, trailing white space.
std::string Trimmed(std::string_view text) {
    std::size_t b = 0;
    while (b < text.size() && (text[b] == ' ' || text[b] == '\t'))
        ++b;
    std::size_t e = text.size();
    while (e > b && IsWhiteSp(text[e - 1]))
        --e;
    return std::string(text.substr(b, e - b));
}

std::string_view AfterColon(std::string_view line) {
    auto colon = line.find(':');
    return colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
}

// The next non-empty line without consuming it; empty at the end.
std::string PeekLine(std::string_view text, std::string_view* after = nullptr) {
    std::string line;
    auto rest = GetNextLine(text, line, kImportLineMax);
    if (after)
        *after = rest;
    return line;
}

// The value of a label line with the lines that continue it (lines without
// a colon, empty lines between them skipped unless `emptyLineEnds`). Each
// continuation line is appended with a CR after it; `crAfterFirst` puts one
// after the first line's text as well.
std::string ReadLabelValue(std::string_view& text, std::string_view firstLine, bool crAfterFirst,
                           bool emptyLineEnds = false) {
    std::string value(AfterColon(firstLine));
    if (crAfterFirst)
        value += '\r';
    for (;;) {
        if (emptyLineEnds && IsLineEmpty(text))
            break;
        std::string_view after;
        std::string next = PeekLine(text, &after);
        if (next.empty() || next.find(':') != std::string::npos)
            break;
        value += next;
        value += '\r';
        SecureZero(next.data(), next.size());
        text = after;
    }
    std::string trimmed = Trimmed(value);
    SecureZero(value.data(), value.size());
    return trimmed;
}

void PadTo(ExchangeLine& line, std::size_t count) {
    while (line.fields.GetSize() < count)
        line.Add(line.fields, std::string());
}

enum class LabelReader { CryptInfo, MobileAM };

// The label-line loop of CryptInfo and Mobile AM: values until an empty
// line or the end of the text. Mobile AM records begin with a title line
// without a colon, so there an empty line ends a value as well as the
// record: the next record's title is never taken as a continuation.
std::string_view ReadLabelLines(std::string_view text, ExchangeLine& line, LabelReader reader) {
    const bool mobileAM = reader == LabelReader::MobileAM;
    for (;;) {
        std::string_view after;
        std::string current = PeekLine(text, &after);
        text = after;
        if (current.empty())
            break;
        if (!mobileAM && StartsWith(current, kCryptNoteLabel))
            PadTo(line, 7);
        if (current.find(':') != std::string::npos)
            line.Add(line.fields, ReadLabelValue(text, current, mobileAM, mobileAM));
        SecureZero(current.data(), current.size());
        if (IsLineEmpty(text))
            break;
    }
    return text;
}

} // namespace

EFileType GetFileType(std::string_view text) {
    if (!IsTextFile(text))
        return kFileTypeNotText;
    if (HasHeader(text, kKevrolinkVXPreHeader)) {
        if (HasHeader(text, kKevrolinkVXHeader))
            return kFileTypeKVX1;
        if (HasHeader(text, kKevrolinkVX2Header))
            return kFileTypeKVX2;
        if (HasHeader(text, kKevrolinkVX3Header))
            return kFileTypeKVX3;
        if (HasHeader(text, kKevrolinkVX4Header))
            return kFileTypeKVX4;
        return kFileTypeKVXUnknown;
    }
    if (HasHeader(text, kKevrolinHeader))
        return kFileTypePlain;
    if (HasHeader(text, kCryptinfoHeader))
        return kFileTypeCryptInfo;
    if (HasHeader(text, kYAPSHeader))
        return kFileTypeYAPS;
    if (HasHeader(text, kMobileSafeHeader))
        return kFileTypeMobileAM;
    return kFileTypeOtherText;
}

std::string_view ProcessCryptinfoRecord(std::string_view text, ExchangeLine& line) {
    if (HasHeader(text, kCryptinfoHeader))
        text = SkipLine(text);
    line.Add(line.fields, std::string());
    return ReadLabelLines(text, line, LabelReader::CryptInfo);
}

std::string_view ProcessTopSecretRecord(std::string_view text, ExchangeLine& line) {
    text = SkipReturns(text);
    if (AtEnd(text))
        return text;
    // Column 1 is Field 1, column 2 lands in Field 7 (after the date
    // position), column 3 names the type.
    std::vector<std::string> entries(8);
    std::string field;
    for (int column = 0; !LineEnded(text); ++column) {
        text = GetNextField(text, field);
        if (column == 0)
            entries[1] = field;
        else if (column == 1)
            entries[7] = field;
        else if (column == 2)
            entries[0] = field;
    }
    for (auto& e : entries) {
        line.Add(line.fields, e);
        SecureZero(e.data(), e.size());
    }
    SecureZero(field.data(), field.size());
    return text;
}

std::string_view ProcessYAPSRecord(std::string_view text, ExchangeLine& line) {
    if (HasHeader(text, kYAPSHeader))
        text = SkipLine(text);
    if (!text.empty() && text[0] == '#')
        text.remove_prefix(1);
    std::string field;
    for (int n = 0;; ++n) {
        text = SkipWhiteSp(text, false);
        if (AtEnd(text) || text[0] == '#')
            break;
        if (n == 6)
            line.Add(line.fields, std::string());
        text = GetNextSpecialField(text, field, kYapsNextRecord);
        line.Add(line.fields, field);
    }
    SecureZero(field.data(), field.size());
    return text;
}

std::string_view ProcessMobileSafeRecord(std::string_view text, ExchangeLine& line) {
    if (HasHeader(text, kMobileSafeHeader)) {
        text = SkipLine(text);
    } else {
        // Every record after the first starts with a line of its own.
        std::string dropped;
        text = GetNextLine(SkipReturns(text), dropped, kImportLineMax);
    }
    line.Add(line.fields, std::string());
    return ReadLabelLines(text, line, LabelReader::MobileAM);
}

std::string_view ProcessEWalletRecord(std::string_view text, ExchangeLine& line) {
    for (;;) {
        auto p = SkipReturns(text);
        if (!StartsWith(p, kEWalletCategoryLabel))
            break;
        text = SkipLine(p);
    }
    line.Add(line.fields, std::string());
    std::string note;
    bool haveNote = false;
    for (;;) {
        std::string_view after;
        std::string current = PeekLine(text, &after);
        text = after;
        if (current.empty())
            return text;
        if (StartsWith(current, kEWalletCardTypeLabel)) {
            std::string_view value = AfterColon(current);
            while (!value.empty() && (value[0] == ' ' || value[0] == '\t'))
                value.remove_prefix(1);
            line.fields.SetAt(0, Trimmed(value.substr(0, 32)).c_str());
            continue;
        }
        if (IsEWalletNoteLine(current) || line.fields.GetSize() > 9) {
            note = IsEWalletNoteLine(current) ? std::string(AfterColon(current)) : current;
            haveNote = true;
            break;
        }
        if (StartsWith(current, kEWalletLabelLabel))
            continue;
        if (current.find(':') != std::string::npos) {
            line.Add(line.fields, ReadLabelValue(text, current, false));
            auto p = SkipReturns(text);
            if (StartsWith(p, kEWalletCategoryLabel) || StartsWith(p, kEWalletCardNameLabel))
                return text;
        }
    }
    if (haveNote) {
        PadTo(line, 11);
        note += '\r';
        for (;;) {
            std::string_view after;
            std::string next = PeekLine(text, &after);
            if (next.empty() || StartsWith(next, kEWalletCategoryLabel) ||
                StartsWith(next, kEWalletCardNameLabel))
                break;
            note += next;
            note += '\r';
            text = after;
        }
        line.Add(line.fields, Trimmed(note));
        SecureZero(note.data(), note.size());
    }
    return text;
}

std::string_view Process1Password(std::string_view text, ExchangeLine& line) {
    for (;;) {
        auto p = SkipReturns(text);
        if (!StartsWith(p, k1PasswordCategoryLabel))
            break;
        text = SkipLine(p);
    }
    // The column heading line after a category line; between records this
    // only steps over the line ends.
    text = SkipLine(text);
    line.Add(line.fields, std::string());
    if (AtEnd(text))
        return text;
    std::string field;
    bool ended = false;
    for (int i = 0; i < 9; ++i) {
        text = GetNextField1Password(text, field, "#");
        if (LineEnded(text)) {
            // The last column of a shorter line is kept as well.
            if (!field.empty())
                line.Add(line.fields, field);
            ended = true;
            break;
        }
        line.Add(line.fields, field);
    }
    if (!ended) {
        // The tenth column and everything after it is the note.
        line.Add(line.fields, std::string());
        while (!AtEnd(text) && (text[0] == ' ' || text[0] == '\t'))
            text.remove_prefix(1);
        std::size_t n = 0;
        while (!LineEnded(text.substr(n)))
            ++n;
        line.Add(line.fields, std::string(text.substr(0, n)));
        text.remove_prefix(n);
    }
    SecureZero(field.data(), field.size());
    PadTo(line, 12);
    return text;
}

bool HasCategory(std::string_view text) {
    return StartsWith(SkipReturns(text), kEWalletCategoryLabel);
}
bool HasCategory1Password(std::string_view text) {
    return StartsWith(SkipReturns(text), k1PasswordCategoryLabel);
}
bool IsEWalletNoteLine(std::string_view line) {
    return StartsWith(line, kEWalletNoteLabel) || StartsWith(line, kEWalletNoteLabel2) ||
           StartsWith(line, kEWalletNoteLabel3);
}
bool IsEWalletCardTypeLine(std::string_view line) {
    return StartsWith(line, kEWalletCardTypeLabel);
}
bool IsEWalletCardNameLine(std::string_view line) {
    return StartsWith(line, kEWalletCardNameLabel);
}
bool IsEWalletLabelLine(std::string_view line) {
    return StartsWith(line, kEWalletLabelLabel);
}
bool IsEWalletCategoryLine(std::string_view line) {
    return StartsWith(line, kEWalletCategoryLabel);
}

} // namespace kv
