#pragma once
// Text handed to and read back from the record-file core. Text that Mac OS
// Roman can hold goes in as Mac OS Roman, any other text as UTF-8; reading
// tries UTF-8 first and falls back to Mac OS Roman. Mac OS Roman bytes that
// happen to form valid UTF-8 therefore read back as that UTF-8 text.
#include <QString>

#include <string>
#include <string_view>

namespace kv {

// The bytes for the core (never holding a NUL unless the text does).
std::string CKevrolString(const QString& text);
// At most `length` bytes, stopping at a NUL.
QString stringWithCCharacters(const char* bytes, std::size_t length);
// NUL-terminated bytes; null gives the empty text.
QString stringWithInternationalCharacters(const char* bytes);
QString stringWithInternationalCharacters(std::string_view bytes);

// "1022 bytes", "1.0 KB", "1.5 MB", "2.0 GB".
QString stringFromFileSize(qint64 size);

} // namespace kv
