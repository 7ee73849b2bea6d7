#include "service/RecordSearch.h"

#include "platform/DictionaryKeys.h"
#include "platform/Localization.h"
#include "service/DateText.h"
#include "service/FilterAdditions.h"

#include <QSet>

#include "service/ItemStore.h"

#include <cstring>
#include <optional>
#include <string.h>

#include <algorithm>

namespace kv {

namespace {

const QString kUnfiledUID = QStringLiteral("0000000000000000");

// Keys as QStrings once, so the per-item look-ups do not convert them.
const QString kCategoryUIDKey = keys::kCategoryUID;
const QString kTypeUIDKey = keys::kTypeUID;
const QString kUniqueIDKey = keys::kRecordUniqueID;
const QString kField1Key = keys::kField1;
const QString kField10Key = keys::kField10;
const QString kNotesKey = keys::kNoteColumn;

QString stringValue(const QVariantMap& item, const QString& key) {
    const auto it = item.constFind(key);
    if (it == item.cend())
        return {};
    return it->toString();
}

} // namespace

// A search text made ready for the compact items: the words case-folded as
// UTF-8, and for each type and category whether its name or UID text matches.
struct CompactQuery {
    std::vector<std::string> words;
    bool impossible = false; // a word holding a NUL matches no stored value
    std::vector<char> typeMatches, categoryMatches;

    CompactQuery(const SearchWords& search, const ItemStore& store, const QVariantList& types,
                 const QVariantList& categories, QString (*nameIn)(const QVariantList&, const QString&)) {
        for (const QString& word : search.words()) {
            words.push_back(ItemStore::foldToUtf8(word));
            impossible = impossible || words.back().find('\0') != std::string::npos;
        }
        typeMatches.resize(static_cast<std::size_t>(store.typeSlotCount()));
        for (int slot = 0; slot < store.typeSlotCount(); ++slot) {
            const QString& uid = store.typeUIDText(slot);
            typeMatches[static_cast<std::size_t>(slot)] =
                search.matchesValue(nameIn(types, uid)) || search.matchesValue(uid);
        }
        categoryMatches.resize(static_cast<std::size_t>(store.categorySlotCount()));
        for (int slot = 0; slot < store.categorySlotCount(); ++slot) {
            const QString& uid = store.categoryUIDText(slot);
            categoryMatches[static_cast<std::size_t>(slot)] =
                search.matchesValue(nameIn(categories, uid)) || search.matchesValue(uid);
        }
    }

    static bool contains(std::string_view text, const std::string& word) {
        return ::memmem(text.data(), text.size(), word.data(), word.size()) != nullptr;
    }

    // One value (fields, notes, the type's or category's name or UID) holds every word.
    bool matches(const ItemStore& store, const ItemStore::Compact& c) const {
        if (typeMatches[c.typeSlot] || categoryMatches[c.categorySlot])
            return true;
        if (impossible)
            return false;
        const std::string_view folded = store.foldedOf(c);
        // The values are NUL-separated and no word holds a NUL, so a word found
        // anywhere lies within one value.
        for (const std::string& word : words)
            if (!contains(folded, word))
                return false;
        if (words.size() == 1)
            return true;
        std::size_t start = 0;
        while (start < folded.size()) {
            std::size_t end = folded.find('\0', start);
            if (end == std::string_view::npos)
                end = folded.size();
            const std::string_view value = folded.substr(start, end - start);
            bool all = true;
            for (const std::string& word : words)
                if (!contains(value, word)) {
                    all = false;
                    break;
                }
            if (all)
                return true;
            start = end + 1;
        }
        return false;
    }
};

RecordSearch::RecordSearch(const QVariantList& items, const QVariantList& types,
                           const QVariantList& categories, Clock clock)
    : mList(&items), mTypes(types), mCategories(categories), mClock(std::move(clock)) {
    if (!mClock)
        mClock = [] { return QDateTime::currentDateTime(); };
}

RecordSearch::RecordSearch(const ItemStore& items, const QVariantList& types, const QVariantList& categories,
                           Clock clock)
    : mStore(&items), mTypes(types), mCategories(categories), mClock(std::move(clock)) {
    if (!mClock)
        mClock = [] { return QDateTime::currentDateTime(); };
}

qsizetype RecordSearch::itemCount() const {
    return mStore ? mStore->size() : mList->size();
}

QVariantMap RecordSearch::itemAt(qsizetype i) const {
    return mStore ? mStore->map(i) : mList->at(i).toMap();
}

std::uint32_t RecordSearch::uniqueIDAt(qsizetype i) const {
    if (mStore)
        return mStore->uniqueID(i);
    const QVariant& value = mList->at(i);
    if (value.typeId() != QMetaType::QVariantMap)
        return 0;
    return static_cast<const QVariantMap*>(value.constData())->value(kUniqueIDKey).toUInt();
}

QString RecordSearch::uidAt(qsizetype i, bool category) const {
    if (mStore)
        return category ? mStore->categoryUIDOf(i) : mStore->typeUIDOf(i);
    const QVariant& value = mList->at(i);
    if (value.typeId() != QMetaType::QVariantMap)
        return {};
    return stringValue(*static_cast<const QVariantMap*>(value.constData()),
                       category ? kCategoryUIDKey : kTypeUIDKey);
}

template <typename Take>
void RecordSearch::collect(const QString& categoryUID, const QString& typeUID, const QString& searchString,
                           Take&& take) const {
    const SearchWords words(searchString);
    const bool anyCategory = categoryUID.isNull();
    const bool anyType = typeUID.isNull();
    const auto dictionaryTaken = [&](const QVariantMap& item) -> bool {
        if (!anyCategory && stringValue(item, kCategoryUIDKey) != categoryUID)
            return false;
        if (!anyType && stringValue(item, kTypeUIDKey) != typeUID)
            return false;
        return words.matches(item);
    };
    if (!mStore) {
        for (qsizetype i = 0; i < mList->size(); ++i) {
            const QVariant& value = mList->at(i);
            if (value.typeId() != QMetaType::QVariantMap)
                continue;
            if (dictionaryTaken(*static_cast<const QVariantMap*>(value.constData())))
                take(static_cast<std::uint32_t>(i));
        }
        return;
    }
    const ItemStore& store = *mStore;
    const int categorySlot = anyCategory ? -1 : store.categorySlotOf(categoryUID);
    const int typeSlot = anyType ? -1 : store.typeSlotOf(typeUID);
    const std::vector<char>* matched = words.matchesEverything() ? nullptr : &textMatches(searchString);
    for (qsizetype i = 0; i < store.size(); ++i) {
        if (matched && !(*matched)[static_cast<std::size_t>(i)])
            continue;
        if (const ItemStore::Compact* c = store.compact(i)) {
            if (!anyCategory && c->categorySlot != categorySlot)
                continue;
            if (!anyType && c->typeSlot != typeSlot)
                continue;
            take(static_cast<std::uint32_t>(i));
        } else if (const QVariantMap* item = store.heldItem(i)) {
            if (!anyCategory && stringValue(*item, kCategoryUIDKey) != categoryUID)
                continue;
            if (!anyType && stringValue(*item, kTypeUIDKey) != typeUID)
                continue;
            take(static_cast<std::uint32_t>(i));
        }
    }
}

const std::vector<char>& RecordSearch::textMatches(const QString& searchString) const {
    const ItemStore& store = *mStore;
    if (mMatchGeneration == store.generation() && mMatchText == searchString &&
        mMatched.size() == static_cast<std::size_t>(store.size()))
        return mMatched;
    const SearchWords words(searchString);
    const CompactQuery query(words, store, mTypes, mCategories, &RecordSearch::nameIn);
    mMatched.assign(static_cast<std::size_t>(store.size()), 0);
    for (qsizetype i = 0; i < store.size(); ++i) {
        if (const ItemStore::Compact* c = store.compact(i))
            mMatched[static_cast<std::size_t>(i)] = query.matches(store, *c);
        else if (const QVariantMap* item = store.heldItem(i))
            mMatched[static_cast<std::size_t>(i)] = words.matches(*item);
    }
    mMatchText = searchString;
    mMatchGeneration = store.generation();
    return mMatched;
}

const std::vector<std::uint32_t>* RecordSearch::cachedOrder(int sortColumnID) const {
    // Type and category names can change without the items changing, and the
    // date column places undated items at "now": those are sorted afresh.
    if (!mStore || sortColumnID == kTypeColumnIdentifier || sortColumnID == kCategoryColumnIdentifier ||
        sortColumnID == kField10ColumnIdentifier)
        return nullptr;
    const ItemStore& store = *mStore;
    if (mOrderColumn == sortColumnID && mOrderGeneration == store.generation())
        return &mOrder;
    // A text column's ASCII values compare as their folded bytes; the rest as the sort's strings.
    const int stringNumber = sortColumnID == kNotesColumnIdentifier ? 10
                             : sortColumnID >= kField1ColumnIdentifier && sortColumnID < kField10ColumnIdentifier
                                 ? sortColumnID - kField1ColumnIdentifier
                                 : -1;
    // ASCII keys compare as plain bytes, read from a flat table; the other rows keep the
    // sort's strings aside, so the table stays small for a large file.
    struct Plain {
        const char* key = nullptr;
        const char* second = nullptr;
        std::uint32_t keySize = 0;
        std::uint32_t secondSize = 0;
        std::int32_t full = -1; // the row's place among the rows with strings
    };
    const std::size_t count = static_cast<std::size_t>(store.size());
    std::vector<Plain> plain(count);
    std::vector<SortRow> fulls;
    std::vector<SortRow> one;
    for (std::size_t i = 0; i < count; ++i) {
        const ItemStore::Compact* c = store.compact(static_cast<qsizetype>(i));
        if (c && stringNumber >= 0) {
            const std::optional<std::string_view> key = store.asciiSortText(*c, stringNumber);
            const std::optional<std::string_view> second = key ? store.asciiSortText(*c, 0) : std::nullopt;
            if (key && second) {
                plain[i] = Plain{key->data(), second->data(), static_cast<std::uint32_t>(key->size()),
                                 static_cast<std::uint32_t>(second->size()), -1};
                continue;
            }
        }
        one.clear();
        addSortRow(static_cast<std::uint32_t>(i), one, sortColumnID, nullptr, nullptr, 0);
        plain[i].full = static_cast<std::int32_t>(fulls.size());
        fulls.push_back(std::move(one.front()));
    }
    const auto text = [&fulls](const Plain& row, bool secondary) {
        if (row.full >= 0) {
            const SortRow& full = fulls[static_cast<std::size_t>(row.full)];
            return secondary ? full.secondarySorting : full.sortString;
        }
        return secondary ? QString::fromLatin1(row.second, static_cast<qsizetype>(row.secondSize))
                         : QString::fromLatin1(row.key, static_cast<qsizetype>(row.keySize));
    };
    const auto bytes = [](const char* a, std::uint32_t aSize, const char* b, std::uint32_t bSize) {
        const int order = std::memcmp(a, b, aSize < bSize ? aSize : bSize);
        return order != 0 ? order : aSize < bSize ? -1 : aSize > bSize ? 1 : 0;
    };
    // The row numbers are sorted, not the rows.
    std::vector<std::uint32_t> order(count);
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<std::uint32_t>(i);
    const Plain* flat = plain.data();
    std::stable_sort(
        order.begin(), order.end(), [flat, &text, &bytes](std::uint32_t left, std::uint32_t right) {
            const Plain& pa = flat[left];
            const Plain& pb = flat[right];
            if (pa.full < 0 && pb.full < 0) {
                const int order = bytes(pa.key, pa.keySize, pb.key, pb.keySize);
                return order != 0 ? order < 0 : bytes(pa.second, pa.secondSize, pb.second, pb.secondSize) < 0;
            }
            const int order = QString::compare(text(pa, false), text(pb, false));
            if (order != 0)
                return order < 0;
            return QString::compare(text(pa, true), text(pb, true)) < 0;
        });
    mOrder = std::move(order);
    mOrderColumn = sortColumnID;
    mOrderGeneration = store.generation();
    return &mOrder;
}

QHash<QString, int> RecordSearch::countsBy(bool byCategory, const QString& categoryUID,
                                           const QString& searchString) const {
    QHash<QString, int> counts;
    if (!mStore) {
        collect(categoryUID, QString(), searchString,
                [&](std::uint32_t index) { ++counts[uidAt(index, byCategory)]; });
        return counts;
    }
    // Counted by slot, named once at the end.
    std::vector<int> bySlot(static_cast<std::size_t>(byCategory ? mStore->categorySlotCount()
                                                                : mStore->typeSlotCount()));
    collect(categoryUID, QString(), searchString, [&](std::uint32_t index) {
        if (const ItemStore::Compact* c = mStore->compact(index))
            ++bySlot[byCategory ? c->categorySlot : c->typeSlot];
        else
            ++counts[uidAt(index, byCategory)];
    });
    for (std::size_t slot = 0; slot < bySlot.size(); ++slot)
        if (bySlot[slot] > 0)
            counts[byCategory ? mStore->categoryUIDText(static_cast<int>(slot))
                              : mStore->typeUIDText(static_cast<int>(slot))] += bySlot[slot];
    return counts;
}

int RecordSearch::itemsOfCategory(const QString& categoryUID, const QString& searchString,
                                  MVIndexSet& itemsIndexes) const {
    return itemsOfCategory(categoryUID, QString(), searchString, itemsIndexes);
}

int RecordSearch::itemsOfCategoryInUIDs(const QString& categoryUID, const QString& searchString,
                                        const QStringList& uniqueIDs, MVIndexSet& itemsIndexes) const {
    // One set instead of a scan of the ID list per item.
    const QSet<QString> wanted(uniqueIDs.cbegin(), uniqueIDs.cend());
    MVIndexSet result;
    collect(categoryUID, QString(), searchString, [&](std::uint32_t index) {
        if (mStore && mStore->compact(index)) {
            if (wanted.contains(QString::number(mStore->compact(index)->uniqueID)))
                result.addIndex(index);
            return;
        }
        const QVariantMap item = itemAt(index);
        const auto it = item.constFind(kUniqueIDKey);
        if (it != item.cend() && wanted.contains(QString::number(it->toULongLong())))
            result.addIndex(index);
    });
    itemsIndexes = std::move(result);
    return 0;
}

int RecordSearch::itemsOfCategory(const QString& categoryUID, const QString& typeUID,
                                  const QString& searchString, MVIndexSet& itemsIndexes) const {
    MVIndexSet result;
    collect(categoryUID, typeUID, searchString, [&](std::uint32_t index) { result.addIndex(index); });
    itemsIndexes = std::move(result);
    return 0;
}

int RecordSearch::itemsOfCategory(const QString& categoryUID, const QString& typeUID,
                                  const QString& searchString, int sortColumnID, bool orderAscending,
                                  MVIndexSet& itemsIndexes) const {
    // The whole list in the column's order, kept while the items stay as they are:
    // the sorted result is the taken items in that order.
    if (const std::vector<std::uint32_t>* order = cachedOrder(sortColumnID)) {
        std::vector<char> taken(static_cast<std::size_t>(itemCount()), 0);
        std::size_t count = 0;
        collect(categoryUID, typeUID, searchString, [&](std::uint32_t index) {
            taken[index] = 1;
            ++count;
        });
        std::vector<std::uint32_t> indexes;
        indexes.reserve(count);
        if (orderAscending) {
            for (const std::uint32_t index : *order)
                if (taken[index])
                    indexes.push_back(index);
        } else {
            for (auto it = order->rbegin(); it != order->rend(); ++it)
                if (taken[*it])
                    indexes.push_back(*it);
        }
        itemsIndexes = MVIndexSet(std::move(indexes));
        return 0;
    }
    // The names are looked up once per sort, not once per item.
    QHash<QString, QString> typeNames;
    QHash<QString, QString> categoryNames;
    if (sortColumnID == kTypeColumnIdentifier)
        typeNames = namesByUID(mTypes);
    if (sortColumnID == kCategoryColumnIdentifier)
        categoryNames = namesByUID(mCategories);
    const qint64 now = mClock().toMSecsSinceEpoch();

    std::vector<SortRow> rows;
    collect(categoryUID, typeUID, searchString, [&](std::uint32_t index) {
        addSortRow(index, rows, sortColumnID, &typeNames, &categoryNames, now);
    });
    std::stable_sort(rows.begin(), rows.end(), &RecordSearch::sortItemArray);

    std::vector<std::uint32_t> indexes;
    indexes.reserve(rows.size());
    if (orderAscending) {
        for (const SortRow& row : rows)
            indexes.push_back(row.itemIndex);
    } else {
        for (auto it = rows.rbegin(); it != rows.rend(); ++it)
            indexes.push_back(it->itemIndex);
    }
    itemsIndexes = MVIndexSet(std::move(indexes));
    return 0;
}

int RecordSearch::itemsOfType(const QString& typeUID, MVIndexSet& itemsIndexes) const {
    if (typeUID.isNull()) {
        itemsIndexes = MVIndexSet();
        return 3;
    }
    return itemsOfCategory(QString(), typeUID, QString(), itemsIndexes);
}

void RecordSearch::addSearchItemWithIndex(std::uint32_t index, std::vector<SortRow>& rows,
                                          int columnID) const {
    addSortRow(index, rows, columnID, nullptr, nullptr, mClock().toMSecsSinceEpoch());
}

QString RecordSearch::lowerName(const QHash<QString, QString>* names, const QString& uid, bool category) const {
    if (names) {
        if (const auto it = names->constFind(uid); it != names->cend())
            return it->toLower();
    }
    return (category ? categoryNameWithUID(uid) : typeNameWithUID(uid)).toLower();
}

void RecordSearch::addSortRow(std::uint32_t index, std::vector<SortRow>& rows, int columnID,
                              const QHash<QString, QString>* typeNames,
                              const QHash<QString, QString>* categoryNames, qint64 now) const {
    if (index >= static_cast<std::uint32_t>(itemCount()))
        return;
    SortRow row;
    row.itemIndex = index;
    if (const ItemStore::Compact* c = mStore ? mStore->compact(index) : nullptr) {
        // Read straight from the compact item: no dictionary per row.
        row.secondarySorting = mStore->sortText(*c, 0);
        switch (columnID) {
        case kIconColumnIdentifier:
            row.sortString = QString::number(int{c->iconID});
            break;
        case kTypeColumnIdentifier:
            row.sortString = lowerName(typeNames, mStore->typeUIDText(c->typeSlot), false);
            break;
        case kCategoryColumnIdentifier:
            row.sortString = lowerName(categoryNames, mStore->categoryUIDText(c->categorySlot), true);
            break;
        case kField10ColumnIdentifier: {
            const auto date = parseStandardDateText(mStore->fieldText(*c, 9));
            row.isDate = true;
            row.sortDate = date ? date->toMSecsSinceEpoch() : now;
            break;
        }
        case kNotesColumnIdentifier:
            row.sortString = mStore->sortText(*c, 10);
            break;
        case kAttachmentColumnIdentifier:
            row.sortString = mStore->fieldText(*c, 11).toLower();
            break;
        default:
            if (columnID == kField1ColumnIdentifier)
                row.sortString = row.secondarySorting;
            else if (columnID > kField1ColumnIdentifier && columnID < kField10ColumnIdentifier)
                row.sortString = mStore->sortText(*c, columnID - kField1ColumnIdentifier);
            break;
        }
        row.sortString = row.sortString.toCaseFolded();
        row.secondarySorting = row.secondarySorting.toCaseFolded();
        rows.push_back(std::move(row));
        return;
    }
    const QVariantMap item = itemAt(index);
    row.secondarySorting = stringValue(item, kField1Key).toLower();
    switch (columnID) {
    case kIconColumnIdentifier:
        // Icon numbers sort as text: "100" before "24".
        row.sortString = QString::number(item.value(keys::kIconID).toInt());
        break;
    case kTypeColumnIdentifier:
        row.sortString = lowerName(typeNames, stringValue(item, kTypeUIDKey), false);
        break;
    case kCategoryColumnIdentifier:
        row.sortString = lowerName(categoryNames, stringValue(item, kCategoryUIDKey), true);
        break;
    case kField10ColumnIdentifier: {
        // A text that is not a date sorts as the moment of the sort.
        const auto date = parseStandardDateText(stringValue(item, kField10Key));
        row.isDate = true;
        row.sortDate = date ? date->toMSecsSinceEpoch() : now;
        break;
    }
    case kNotesColumnIdentifier:
        row.sortString = stringValue(item, kNotesKey).toLower();
        break;
    case kAttachmentColumnIdentifier:
        row.sortString =
            item.value(keys::kAttachment).toMap().value(keys::kAttachmentName).toString().toLower();
        break;
    default:
        if (columnID >= kField1ColumnIdentifier && columnID < kField10ColumnIdentifier)
            row.sortString = stringValue(item, keys::fieldKey(columnID - 2)).toLower();
        break;
    }
    // Folded once here instead of in every comparison.
    row.sortString = row.sortString.toCaseFolded();
    row.secondarySorting = row.secondarySorting.toCaseFolded();
    rows.push_back(std::move(row));
}

bool RecordSearch::sortItemArray(const SortRow& a, const SortRow& b) {
    if (a.isDate && b.isDate) {
        if (a.sortDate != b.sortDate)
            return a.sortDate < b.sortDate;
    } else if (!a.isDate && !b.isDate) {
        // The keys are case-folded, so a plain comparison is the case-blind one. Values equal with
        // case ignored fall through to the tie-break too, so the order stays a strict weak order.
        const int order = QString::compare(a.sortString, b.sortString);
        if (order != 0)
            return order < 0;
    } else {
        return a.isDate < b.isDate; // never mixed within one sort
    }
    return QString::compare(a.secondarySorting, b.secondarySorting) < 0;
}

QHash<QString, QString> RecordSearch::namesByUID(const QVariantList& list) {
    QHash<QString, QString> names;
    for (const QVariant& entry : list) {
        const QVariantMap map = entry.toMap();
        const QString uid = map.value(keys::kUID).toString();
        if (!names.contains(uid))
            names.insert(uid, map.value(keys::kName).toString());
    }
    return names;
}

QString RecordSearch::nameIn(const QVariantList& list, const QString& uid) {
    QString unfiled;
    bool haveUnfiled = false;
    for (const QVariant& entry : list) {
        const QVariantMap map = entry.toMap();
        const QString entryUID = map.value(keys::kUID).toString();
        if (entryUID == uid)
            return map.value(keys::kName).toString();
        if (!haveUnfiled && entryUID == kUnfiledUID) {
            unfiled = map.value(keys::kName).toString();
            haveUnfiled = true;
        }
    }
    return haveUnfiled ? unfiled : localized("Unfiled");
}

QString RecordSearch::typeNameWithUID(const QString& uid) const {
    return nameIn(mTypes, uid);
}

QString RecordSearch::categoryNameWithUID(const QString& uid) const {
    return nameIn(mCategories, uid);
}

} // namespace kv
