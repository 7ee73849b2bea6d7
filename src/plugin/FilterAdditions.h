#pragma once
// Filtering and ordering of the browser menus' record dictionaries.
#include <QString>
#include <QVariantMap>

namespace kv {

// The browser's rule is its own: the whole text as one piece, not word by word.
struct FilterAdditions {
    // True when the text occurs, ignoring case, in any string value of the
    // dictionary (masked fields and the password included); other values are passed over.
    static bool containsString(const QVariantMap& dictionary, const QString& text);
    // Case-insensitive order of two web logins by "Description ", of two other records by "Field 1".
    static int compareWebloginItems(const QVariantMap& a, const QVariantMap& b);
    static int compareAllItems(const QVariantMap& a, const QVariantMap& b);
    // The filter rule of every record menu: an empty text takes all.
    static bool passesFilter(const QVariantMap& dictionary, const QString& filter) {
        return filter.isEmpty() || containsString(dictionary, filter);
    }
};

} // namespace kv
