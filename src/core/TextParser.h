#pragma once
// Readers and writers of the 8-bit text of the exchange and import formats:
// lines, comma-separated fields with double-quote quoting, hexadecimal bytes,
// numbers and booleans.
//
// A reader takes the text still to be read and returns what remains after
// what it consumed (a view into the same text). The end of the view and a
// NUL byte both end the text. Character classes are the ASCII ones, whatever
// the locale.
#include "core/CString.h"
#include "core/FileLayer.h"
#include "core/SValue.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// Space, TAB, LF, VT, FF, CR.
bool IsWhiteSp(char c);

// ---- reading ----

// The next non-empty line (CR, CR LF or LF ends it) into `line`, at most
// `max` bytes of it; the rest of a longer line is skipped. At the end of the
// text, returns it unchanged and leaves `line` as it was.
std::string_view GetNextLine(std::string_view text, std::string& line, std::size_t max);

// One comma-separated field: double quotes around it protect commas and line
// ends, a doubled double quote stands for one; VT becomes CR and LF is
// dropped. Returns the position after the comma (and the blanks after it), or
// at the line end that ended the field.
std::string_view GetNextField(std::string_view text, std::string& field);
// The same; `unterminated` tells whether the text ended inside a quoted field.
std::string_view GetNextField(std::string_view text, std::string& field, bool& unterminated);

// Skips blanks up to a line end; copies until a TAB (consumed), a line end
// or the end (not consumed), or where `stop` begins (not consumed; an empty
// stop text never matches).
std::string_view GetNextField1Password(std::string_view text, std::string& field, std::string_view stop);

// Skips white space; copies until a comma (consumed), the end, or where
// `stop` begins (not consumed); LF is not copied.
std::string_view GetNextSpecialField(std::string_view text, std::string& field, std::string_view stop);

// Copies up to the first `ch` (at most `max` bytes) and returns the position
// after it; when `ch` does not occur, copies the rest (at most `max` bytes)
// and returns none.
std::optional<std::string_view> GetNextStr(std::string_view text, std::string& out, std::size_t max, char ch);

// Skips white space, then turns pairs of hexadecimal digits ("0"-"9",
// "A"-"F") into bytes up to a character that is no such digit, which is
// consumed as well. A lone last digit gives no byte.
std::string_view ReadHexBytes(std::string_view text, std::vector<std::uint8_t>& bytes);
// The same into a fixed buffer: `count` receives the number of bytes the text
// holds; only the first out.size() of them are stored, so count > out.size()
// tells the caller the buffer was too small.
std::string_view ReadHexBytes(std::string_view text, std::span<std::uint8_t> out, std::size_t& count);

// A field converted as atoi does (held at the int range).
std::string_view ReadNumber(std::string_view text, int& value);
// A field; true when it begins with "T".
std::string_view ReadBool(std::string_view text, bool& value);
// A field converted by StrToSValue.
std::string_view ReadSValue(std::string_view text, SValue& value);

std::string_view SkipWhiteSp(std::string_view text, bool stopAtLineEnd);
std::string_view SkipNonWhiteSp(std::string_view text);
std::string_view SkipReturns(std::string_view text);
// To the next line end and past all CR and LF that follow.
std::string_view SkipLine(std::string_view text);
// Skips space, TAB, CR and LF; with a marker (not 0), every character up to
// the marker.
std::string_view SkipToNextRecord(std::string_view text, char marker);
// At white space: skips it; otherwise skips the run of other characters.
std::string_view GetNextToken(std::string_view text);
// Skips the current run of non-white characters and the white space after
// it, copies the next token into `token` and returns the text from its start.
std::string_view GetNextToken(std::string_view text, std::string& token);

// Removes leading and trailing CR, LF, TAB and space.
void TrimBuffer(std::string& buffer);
void TrimBuffer(CString& buffer);

// Every byte is 0x20 or above or one of CR, LF, 0x1D, TAB, FF and VT.
bool IsTextFile(std::span<const std::uint8_t> bytes);
bool IsTextFile(std::string_view bytes);
bool HasHeader(std::string_view bytes, std::string_view header);
// The text begins with CR, LF or NUL (or is empty).
bool IsLineEmpty(std::string_view text);

// ---- writing into memory (appending) ----

void WriteString(std::string& out, std::string_view text);
void WriteChar(std::string& out, char c);
void WriteNewLine(std::string& out); // CR
void WriteBool(std::string& out, bool value, bool comma);
void WriteNumber(std::string& out, long value, bool comma);
// Two upper-case hexadecimal digits a byte.
void WriteHexBytes(std::string& out, std::span<const std::uint8_t> bytes, bool comma);
// One comma-separated field, quoted unless it holds a CR and none of comma,
// double quote and LF; double quotes doubled; with `convert`, CR is written
// as VT and LF left out. Then CR when `last`, else a comma.
void WriteField(std::string& out, std::string_view text, bool last, bool convert);
// The value formatted by SValueToStr in mode 0, then an optional comma.
void WriteSValue(std::string& out, SValue value, bool comma);

// ---- writing to an open file: the same bytes; 0 or the file error ----

int WriteString(CPFileRef file, std::string_view text);
int WriteChar(CPFileRef file, char c);
int WriteNewLine(CPFileRef file);
int WriteBool(CPFileRef file, bool value, bool comma);
int WriteNumber(CPFileRef file, long value, bool comma);
int WriteHexBytes(CPFileRef file, std::span<const std::uint8_t> bytes, bool comma);
int WriteField(CPFileRef file, std::string_view text, bool last, bool convert);
int WriteSValue(CPFileRef file, SValue value, bool comma);

} // namespace kv
