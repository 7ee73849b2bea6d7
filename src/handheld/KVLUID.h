#pragma once
#include <QString>

namespace kv {

// UID texts: 16 upper-case hexadecimal digits.
class KVLUID {
public:
    static QString giveMeNewUID();
    static QString giveMeUnfilledUID();
    static bool isValidUID(const QString& text);
};

} // namespace kv
