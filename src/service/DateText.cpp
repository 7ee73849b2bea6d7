#include "service/DateText.h"

#include "core/DateText.h"

namespace kv {

// The stored form has one reader and one writer, in the core; these only
// carry Qt's date type across.

QString standardDateText(const QDateTime& moment) {
    return QString::fromStdString(
        FormatStoredDate(static_cast<std::time_t>(moment.toSecsSinceEpoch()), moment.offsetFromUtc()));
}

std::optional<QDateTime> parseStandardDateText(QStringView text) {
    text = text.trimmed();
    // A year of fewer than four digits is no date here rather than one of the first century.
    if (text.size() < 5 || text[4] != u'-')
        return std::nullopt;
    for (int i = 0; i < 4; ++i)
        if (text[i].unicode() < u'0' || text[i].unicode() > u'9')
            return std::nullopt;
    const QByteArray bytes = text.toUtf8();
    const auto time =
        ParseStoredDate(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    if (!time)
        return std::nullopt;
    return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(*time),
                                         Qt::UTC); // UTC: no zone look-up per date
}

} // namespace kv
