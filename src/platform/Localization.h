#pragma once
#include <QString>

namespace kv {

// User-visible texts are keyed by their English text; without a translation
// the key itself is the text.
QString localized(const char* key);
QString localized(const QString& key);

} // namespace kv
