#pragma once
// The one text-matching rule of every record search (the main window, the
// smart lists, the browser bundle): a dictionary matches when one of its
// string values contains every word of the search text, case ignored.
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace kv {

// The pieces of `text` between runs of white space, without empty pieces.
QStringList componentsSeparatedByCharactersInSetNoNull(const QString& text);

// A search text made ready once and matched against many dictionaries.
class SearchWords {
public:
    explicit SearchWords(const QString& searchText);
    // True for a nil, empty or blank search text: everything matches.
    bool matchesEverything() const { return mWords.isEmpty(); }
    // Only string values count (numbers and nested dictionaries are passed
    // over); words found in different values do not make a match.
    bool matches(const QVariantMap& dictionary) const;
    bool matchesValue(const QString& value) const;
    const QStringList& words() const { return mWords; }

private:
    QStringList mWords;
};

bool containsString(const QVariantMap& dictionary, const QString& searchText);

} // namespace kv
