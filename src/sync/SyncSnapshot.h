#pragma once
// The form in which a merge reads and rewrites a database: categories, types
// and records, each a list of shared dictionaries. A record kept by both the
// current side and the remote result list is one dictionary, so a change made
// through one list (a "PalmUID" carried over, an attachment mark) is seen
// through the other; the sharing is the handle, never an accident of copying.
#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace kv {

using SyncItem = std::shared_ptr<QVariantMap>;
using SyncItemList = QList<SyncItem>;

struct SyncSnapshot {
    // Absent when the snapshot dictionary had no such array.
    std::optional<SyncItemList> categories;
    std::optional<SyncItemList> types;
    std::optional<SyncItemList> records;

    // Each dictionary of the variant form becomes a handle of its own.
    static SyncSnapshot fromVariantMap(const QVariantMap& snapshot);
    QVariantMap toVariantMap() const;
    static SyncItemList itemsFromVariantList(const QVariantList& list);
    static QVariantList variantListFromItems(const SyncItemList& items);
};

namespace syncvalues {

// Equal values, numbers by value whatever their stored type (1, 1.0 and true
// are equal), maps and lists member by member.
bool sameValue(const QVariant& a, const QVariant& b);
// Two dictionaries equal as wholes: the same keys, each with the same value.
bool identical(const QVariantMap& a, const QVariantMap& b);
bool isNumber(const QVariant& value);
// "timestamp": seconds since 1970; a missing or unreadable value reads as 0.
double timestampOf(const QVariantMap& item);
// "Field 10" in the form "yyyy-MM-dd HH:mm:ss +HHMM", as seconds since 1970;
// nothing when it is missing or cannot be read.
std::optional<qint64> modificationDateOf(const QVariantMap& item);
// "RecordUniqueID" as the 32-bit number the lists of record IDs hold.
quint32 recordIDOf(const QVariantMap& item);
bool hasAttachment(const QVariantMap& item);

} // namespace syncvalues

// Positions of the items of one list by their identity: "RecordUniqueID"
// compared by numeric value, or "UID" compared as text. Gives the same answer
// as a scan from the start of the list (the first match), and keeps items
// with the same identity together, so a search for an identical item only
// looks at those that could be.
class SyncMatchIndex {
public:
    enum class By { RecordUniqueID, UID };
    static constexpr int kNotFound = 0x7FFFFFFF;

    SyncMatchIndex(By by, const SyncItemList& list);
    // Position of the first item with the same identity; kNotFound also for
    // an item without one (those never match).
    int firstMatch(const QVariantMap& item) const;
    // Whether the list holds an item identical to this one.
    bool holdsIdentical(const QVariantMap& item) const;
    // The list had an item appended at `position`; replacing an item by one
    // with the same identity needs no call.
    void appended(int position);

private:
    struct Key {
        enum Kind : quint8 { None, Number, Text } kind = None;
        double number = 0;
        QString text;
    };
    Key keyOf(const QVariantMap& item) const;
    const std::vector<int>* positions(const Key& key) const;

    By mBy;
    const SyncItemList& mList;
    std::unordered_map<double, std::vector<int>> mByNumber;
    QHash<QString, std::vector<int>> mByText;
    std::vector<int> mWithout;
};

} // namespace kv
