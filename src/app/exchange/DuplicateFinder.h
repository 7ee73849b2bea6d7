#pragma once
// The duplicate finder's decisions: which records are equal, and of each
// group of equal records which go. Records are compared on what the user
// entered (icon, type, category, fields 1-9, notes, attachment, own labels);
// the modification date, names, IDs, view counter and flags do not count.
// Grouping by a hash of those keys gives the result of comparing every
// record with every later one, the first of each group kept, in one pass.
#include <QList>
#include <QStringList>
#include <QVariantMap>

#include <functional>

namespace kv {

class DuplicateFinder {
public:
    // Equal when every compared key is absent from both or present in both with
    // equal values (texts exactly, dictionaries as a whole).
    static bool itemsAreEqual(const QVariantMap& a, const QVariantMap& b);

    struct Result {
        QList<int> indexes; // the list indexes to delete, ascending
        QStringList names;  // their "Field 1", sorted
    };
    // order: the list indexes of all records in the service's order; itemAt reads one.
    // The first record of each group of equal ones stays.
    static Result deDupeIndexes(const QList<int>& order, const std::function<QVariantMap(int)>& itemAt);
};

} // namespace kv
