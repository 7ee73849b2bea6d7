/*
 * Converts sync data between variant maps and optional lists of shared items, compares and reads
 * values in those items, and indexes a list by record ID or UID. The index narrows a search to the
 * items with the same key, and the value functions then decide whether two items are equal.
 * Numbers are compared by value and not by stored type, since the same field may arrive as an
 * integer or a double.
 */
#include "sync/SyncSnapshot.h"

#include "platform/DictionaryKeys.h"
#include "service/DateText.h"

#include <cmath>

namespace kv {

SyncItemList SyncSnapshot::itemsFromVariantList(const QVariantList& list) {
    SyncItemList items;
    items.reserve(list.size());
    // An entry that is not a map becomes an empty item instead of being dropped, so positions in
    // both lists agree.
    for (const QVariant& entry : list)
        items.append(std::make_shared<QVariantMap>(entry.toMap()));
    return items;
}

QVariantList SyncSnapshot::variantListFromItems(const SyncItemList& items) {
    QVariantList list;
    list.reserve(items.size());
    // A null item is written as an empty map, which keeps the list's length.
    for (const SyncItem& item : items)
        list.append(item ? *item : QVariantMap());
    return list;
}

SyncSnapshot SyncSnapshot::fromVariantMap(const QVariantMap& snapshot) {
    SyncSnapshot result;
    const auto take = [&snapshot](QLatin1StringView key, std::optional<SyncItemList>& into) {
        // A missing key leaves the optional unset, while a key with an empty list gives an empty
        // list; toVariantMap keeps that difference by writing only the lists that are set.
        if (snapshot.contains(key))
            into = itemsFromVariantList(snapshot.value(key).toList());
    };
    take(keys::kCategories, result.categories);
    take(keys::kTypes, result.types);
    take(keys::kRecords, result.records);
    return result;
}

QVariantMap SyncSnapshot::toVariantMap() const {
    QVariantMap map;
    if (categories)
        map.insert(QString(keys::kCategories), variantListFromItems(*categories));
    if (types)
        map.insert(QString(keys::kTypes), variantListFromItems(*types));
    if (records)
        map.insert(QString(keys::kRecords), variantListFromItems(*records));
    return map;
}

namespace syncvalues {

bool isNumber(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Bool:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

namespace {

// Every number type as one value; long double holds any 64-bit integer exactly.
long double numberOf(const QVariant& value) {
    switch (value.typeId()) {
    // Unsigned values above the signed 64-bit maximum would turn negative through toLongLong, so
    // they are read apart.
    case QMetaType::ULongLong:
    case QMetaType::ULong:
        return static_cast<long double>(value.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return static_cast<long double>(value.toDouble());
    case QMetaType::Bool:
        return value.toBool() ? 1.0L : 0.0L;
    default:
        return static_cast<long double>(value.toLongLong());
    }
}

} // namespace

bool sameValue(const QVariant& a, const QVariant& b) {
    const bool aNumber = isNumber(a);
    const bool bNumber = isNumber(b);
    // A number equals only another number: integer 1, double 1.0 and true are all the same, but 1
    // and the text "1" differ.
    if (aNumber || bNumber)
        return aNumber && bNumber && numberOf(a) == numberOf(b);
    if (a.typeId() == QMetaType::QVariantMap && b.typeId() == QMetaType::QVariantMap)
        return identical(a.toMap(), b.toMap());
    // Elements are compared in order with sameValue, so the number rule also holds inside nested
    // lists and maps.
    if (a.typeId() == QMetaType::QVariantList && b.typeId() == QMetaType::QVariantList) {
        const QVariantList la = a.toList();
        const QVariantList lb = b.toList();
        if (la.size() != lb.size())
            return false;
        for (qsizetype i = 0; i < la.size(); ++i)
            if (!sameValue(la.at(i), lb.at(i)))
                return false;
        return true;
    }
    return a == b;
}

bool identical(const QVariantMap& a, const QVariantMap& b) {
    if (a.size() != b.size())
        return false;
    for (auto ia = a.cbegin(), ib = b.cbegin(); ia != a.cend(); ++ia, ++ib) {
        // Both maps are ordered by key: equal key sets line up.
        if (ia.key() != ib.key() || !sameValue(ia.value(), ib.value()))
            return false;
    }
    return true;
}

// A missing, non-numeric, infinite or NaN timestamp counts as 0, so callers get a value they can
// order.
double timestampOf(const QVariantMap& item) {
    const QVariant value = item.value(keys::kTimestamp);
    if (!isNumber(value))
        return 0;
    const double stamp = value.toDouble();
    return std::isfinite(stamp) ? stamp : 0;
}

// Whole seconds since the epoch, or nothing when the field is not text or does not parse as a
// date; a fraction of a second is dropped.
std::optional<qint64> modificationDateOf(const QVariantMap& item) {
    const QVariant value = item.value(keys::kField10);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    const std::optional<QDateTime> moment = parseStandardDateText(value.toString());
    if (!moment || !moment->isValid())
        return std::nullopt;
    return moment->toSecsSinceEpoch();
}

quint32 recordIDOf(const QVariantMap& item) {
    const QVariant value = item.value(keys::kRecordUniqueID);
    if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float) {
        const double number = value.toDouble();
        // The step through qint64 lets a negative double wrap as an integer does: -1.0 gives
        // 4294967295, the same as an integer -1. NaN and infinity give 0.
        return std::isfinite(number) ? static_cast<quint32>(static_cast<qint64>(number)) : 0;
    }
    return static_cast<quint32>(value.toLongLong());
}

bool hasAttachment(const QVariantMap& item) {
    return item.contains(keys::kAttachment);
}

} // namespace syncvalues

SyncMatchIndex::SyncMatchIndex(By by, const SyncItemList& list) : mBy(by), mList(list) {
    if (by == By::RecordUniqueID)
        mByNumber.reserve(static_cast<std::size_t>(list.size()));
    else
        mByText.reserve(list.size());
    // Filing in list order keeps each position vector ascending, which firstMatch relies on.
    for (qsizetype i = 0; i < list.size(); ++i)
        appended(static_cast<int>(i));
}

// A record ID stored as a number is keyed by its value, so 7 and 7.0 meet, while the text "7" gets
// a text key and does not match them. UIDs are keyed as text whatever their type. A missing or
// null value gives a key of kind None.
SyncMatchIndex::Key SyncMatchIndex::keyOf(const QVariantMap& item) const {
    Key key;
    const QVariant value = item.value(mBy == By::RecordUniqueID ? keys::kRecordUniqueID : keys::kUID);
    if (!value.isValid() || value.isNull())
        return key;
    if (mBy == By::RecordUniqueID && syncvalues::isNumber(value)) {
        key.kind = Key::Number;
        key.number = value.toDouble();
        if (value.typeId() == QMetaType::Bool)
            key.number = value.toBool() ? 1 : 0;
        return key;
    }
    key.kind = Key::Text;
    key.text = value.toString();
    return key;
}

// Null means that nothing was filed under the key. Items without a key share one vector, which is
// returned even when it is empty. The pointer leads into the index's own storage, so use it before
// the next item is filed.
const std::vector<int>* SyncMatchIndex::positions(const Key& key) const {
    switch (key.kind) {
    case Key::Number: {
        const auto found = mByNumber.find(key.number);
        return found == mByNumber.end() ? nullptr : &found->second;
    }
    case Key::Text: {
        const auto found = mByText.constFind(key.text);
        return found == mByText.cend() ? nullptr : &found.value();
    }
    case Key::None:
        break;
    }
    return &mWithout;
}

int SyncMatchIndex::firstMatch(const QVariantMap& item) const {
    const Key key = keyOf(item);
    // Two items that both lack a key are not a match, so the shared vector of keyless items is not
    // consulted here.
    if (key.kind == Key::None)
        return kNotFound;
    const std::vector<int>* found = positions(key);
    return found && !found->empty() ? found->front() : kNotFound;
}

// Unlike firstMatch, this also searches the keyless items, because full equality needs no key.
// Only items filed under the same key are compared in full.
bool SyncMatchIndex::holdsIdentical(const QVariantMap& item) const {
    const std::vector<int>* found = positions(keyOf(item));
    if (!found)
        return false;
    for (const int position : *found) {
        const SyncItem& candidate = mList.at(position);
        // The address test spares a comparison with itself and also finds an item holding a NaN,
        // which would not equal itself by value.
        if (candidate && (candidate.get() == &item || syncvalues::identical(*candidate, item)))
            return true;
    }
    return false;
}

// The position must already exist in mList. Calls have to come in ascending order, since
// firstMatch returns the front of a vector as the earliest item.
void SyncMatchIndex::appended(int position) {
    const SyncItem& item = mList.at(position);
    const Key key = item ? keyOf(*item) : Key{};
    switch (key.kind) {
    case Key::Number:
        mByNumber[key.number].push_back(position);
        break;
    case Key::Text:
        mByText[key.text].push_back(position);
        break;
    case Key::None:
        // Null items land here too, and holdsIdentical skips them.
        mWithout.push_back(position);
        break;
    }
}

} // namespace kv
