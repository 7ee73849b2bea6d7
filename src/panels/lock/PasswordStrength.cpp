/*
 * Scores a password on how many kinds of character it mixes and on its length, and turns the score
 * into a word and a bar colour. typedPasswordStrength joins the class count to the formula, while
 * the word and the colour each come from their own ladder of limits. The acceptance rule does not
 * look at the score. Nothing is remembered between calls.
 */
#include "panels/lock/PasswordStrength.h"

#include <array>

namespace kv {

namespace {

bool isSymbol(char16_t c) {
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
           (c >= 0x7B && c <= 0x7E);
}

// The letters typed with Option and a to z on a US keyboard.
constexpr std::array<char16_t, 26> kOptionLetters = {
    0x00E5, 0x222B, 0x00E7, 0x2202, 0x00B4, 0x0192, 0x00A9, 0x02D9, 0x02C6, 0x2206, 0x02DA, 0x00AC, 0x00B5,
    0x02DC, 0x00F8, 0x03C0, 0x0153, 0x00AE, 0x00DF, 0x2020, 0x00A8, 0x221A, 0x2211, 0x2248, 0x00A5, 0x03A9};

bool isOptionLetter(char16_t c) {
    for (char16_t o : kOptionLetters)
        if (o == c)
            return true;
    return false;
}

} // namespace

float passwordStrength(int classCount, int length) {
    // Three classes and a length of 10 give (0.6 + 0.5) * 0.5 = 0.55, which reads as Good.
    const double s = (10.0 * classCount / 50.0 + length / 20.0) * 0.5;
    return static_cast<float>(s);
}

int passwordClassCount(const QString& text) {
    bool alnum = false, lower = false, upper = false, symbol = false, option = false;
    for (QChar ch : text) {
        // The classes overlap: "a" counts as alnum and lower, so it scores 2 by itself.
        alnum = alnum || ch.isLetterOrNumber();
        lower = lower || ch.isLower();
        upper = upper || ch.isUpper();
        symbol = symbol || isSymbol(ch.unicode());
        option = option || isOptionLetter(ch.unicode());
    }
    return int(alnum) + int(lower) + int(upper) + int(symbol) + int(option);
}

float typedPasswordStrength(const QString& text) {
    return passwordStrength(passwordClassCount(text), static_cast<int>(text.size()));
}

const char* passwordStrengthWordKey(float strength) {
    // Limits are inclusive here and strict in meterColour, so exactly 0.25 reads Weak but draws
    // Orange.
    if (strength <= 0.25f)
        return "Password Strength: Weak";
    if (strength <= 0.5f)
        return "Password Strength: Fair";
    if (strength <= 0.75f)
        return "Password Strength: Good";
    return "Password Strength: Excellent";
}

MeterColour meterColour(float value) {
    if (value == 0.0f)
        return MeterColour::None;
    if (value < 0.25f)
        return MeterColour::Red;
    if (value < 0.5f)
        return MeterColour::Orange;
    if (value < 0.75f)
        return MeterColour::Yellow;
    return MeterColour::Green;
}

bool isValidPassword(const QString& password, bool isStartUp, bool noPasswordChosen) {
    if (isStartUp && noPasswordChosen)
        return true;
    if (!isStartUp && password.isEmpty())
        return true;
    if (password.size() < 2)
        return false;
    // Comparing with the first unit is enough: "aaaa" is refused, "aaab" passes.
    const QChar first = password.at(0);
    for (QChar ch : password)
        if (ch != first)
            return true;
    return false;
}

} // namespace kv
