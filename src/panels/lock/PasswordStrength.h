#pragma once
// The password rule and the strength score shared by every strength meter:
// the new-password panels rate a typed text, the generator panel its settings.
#include <QString>

namespace kv {

// Strength from a count of character classes (0 to 5) and a length:
// (10 k / 50 + L / 20) / 2, worked out in double precision and then rounded to
// float. Five classes and a length of 20 give exactly 1; it may exceed 1.
float passwordStrength(int classCount, int length);

// Classes present in a typed text (each counted once): letters and digits,
// lower case, upper case, the 32 ASCII symbols, the 26 Option-key letters.
int passwordClassCount(const QString& text);

// The strength of a typed text: its class count and its length in UTF-16 units.
float typedPasswordStrength(const QString& text);

// The word shown beside a meter, decided on the unclamped strength (untranslated key).
const char* passwordStrengthWordKey(float strength);

// Meter colour on the clamped value, strict bounds; 0 draws no bar.
enum class MeterColour { None, Red, Orange, Yellow, Green };
MeterColour meterColour(float clampedValue);

// The new-password rule. `noPasswordChosen` is the first-run panel's
// "no password" box: ticked accepts anything (the caller discards the text).
// Outside the first run an empty password is accepted (it removes the
// password). Otherwise at least 2 UTF-16 units, not all the same.
bool isValidPassword(const QString& password, bool isStartUp, bool noPasswordChosen = false);

} // namespace kv
