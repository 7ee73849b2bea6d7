#include "service/FilterAdditions.h"

namespace kv {

QStringList componentsSeparatedByCharactersInSetNoNull(const QString& text) {
    QStringList pieces;
    qsizetype start = -1;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool space = i == text.size() || text.at(i).isSpace();
        if (space) {
            if (start >= 0)
                pieces.append(text.mid(start, i - start));
            start = -1;
        } else if (start < 0) {
            start = i;
        }
    }
    return pieces;
}

SearchWords::SearchWords(const QString& searchText)
    : mWords(componentsSeparatedByCharactersInSetNoNull(searchText.trimmed().toLower())) {}

bool SearchWords::matchesValue(const QString& value) const {
    // Case-insensitive containment of the lower-cased word: the same answer as
    // lower-casing the value first, without a copy of every value per keystroke.
    for (const QString& word : mWords) {
        if (!value.contains(word, Qt::CaseInsensitive))
            return false;
    }
    return true;
}

bool SearchWords::matches(const QVariantMap& dictionary) const {
    if (mWords.isEmpty())
        return true;
    for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it) {
        if (it.value().typeId() != QMetaType::QString)
            continue;
        if (matchesValue(*static_cast<const QString*>(it.value().constData())))
            return true;
    }
    return false;
}

bool containsString(const QVariantMap& dictionary, const QString& searchText) {
    return SearchWords(searchText).matches(dictionary);
}

} // namespace kv
