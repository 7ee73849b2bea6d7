#include "service/DateText.h"

namespace kv {

QString standardDateText(const QDateTime& moment) {
    const int offset = moment.offsetFromUtc();
    const int absMinutes = (offset < 0 ? -offset : offset) / 60;
    return moment.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss ")) +
           (offset < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
           QStringLiteral("%1%2")
               .arg(absMinutes / 60, 2, 10, QLatin1Char('0'))
               .arg(absMinutes % 60, 2, 10, QLatin1Char('0'));
}

namespace {

// Reads exactly `count` ASCII digits at `pos`.
bool readDigits(QStringView text, qsizetype& pos, int count, int& value) {
    if (pos + count > text.size())
        return false;
    value = 0;
    for (int i = 0; i < count; ++i) {
        const char16_t c = text[pos + i].unicode();
        if (c < u'0' || c > u'9')
            return false;
        value = value * 10 + (c - u'0');
    }
    pos += count;
    return true;
}

bool expect(QStringView text, qsizetype& pos, char16_t c) {
    if (pos >= text.size() || text[pos].unicode() != c)
        return false;
    ++pos;
    return true;
}

} // namespace

std::optional<QDateTime> parseStandardDateText(QStringView text) {
    text = text.trimmed();
    qsizetype pos = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, zh = 0, zm = 0;
    if (!readDigits(text, pos, 4, year) || !expect(text, pos, u'-') || !readDigits(text, pos, 2, month) ||
        !expect(text, pos, u'-') || !readDigits(text, pos, 2, day) || !expect(text, pos, u' ') ||
        !readDigits(text, pos, 2, hour) || !expect(text, pos, u':') || !readDigits(text, pos, 2, minute) ||
        !expect(text, pos, u':') || !readDigits(text, pos, 2, second) || !expect(text, pos, u' '))
        return std::nullopt;
    if (pos >= text.size())
        return std::nullopt;
    const char16_t sign = text[pos].unicode();
    if (sign != u'+' && sign != u'-')
        return std::nullopt;
    ++pos;
    if (!readDigits(text, pos, 2, zh) || !readDigits(text, pos, 2, zm) || pos != text.size() || zh > 23 ||
        zm > 59)
        return std::nullopt;
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    const int offset = (zh * 3600 + zm * 60) * (sign == u'-' ? -1 : 1);
    QDateTime result(date, time, Qt::OffsetFromUTC, offset);
    if (!result.isValid())
        return std::nullopt;
    return result;
}

} // namespace kv
