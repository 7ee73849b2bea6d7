#include "service/RecordSearch.h"

#include "platform/DictionaryKeys.h"
#include "platform/Localization.h"
#include "service/DateText.h"
#include "service/FilterAdditions.h"

#include <QSet>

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

RecordSearch::RecordSearch(const QVariantList& items, const QVariantList& types,
                           const QVariantList& categories, Clock clock)
    : mItems(items), mTypes(types), mCategories(categories), mClock(std::move(clock)) {
    if (!mClock)
        mClock = [] { return QDateTime::currentDateTime(); };
}

template <typename Take>
void RecordSearch::collect(const QString& categoryUID, const QString& typeUID, const QString& searchString,
                           Take&& take) const {
    const SearchWords words(searchString);
    const bool anyCategory = categoryUID.isNull();
    const bool anyType = typeUID.isNull();
    for (qsizetype i = 0; i < mItems.size(); ++i) {
        const QVariant& value = mItems.at(i);
        if (value.typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap& item = *static_cast<const QVariantMap*>(value.constData());
        if (!anyCategory && stringValue(item, kCategoryUIDKey) != categoryUID)
            continue;
        if (!anyType && stringValue(item, kTypeUIDKey) != typeUID)
            continue;
        if (!words.matches(item))
            continue;
        take(static_cast<std::uint32_t>(i), item);
    }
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
    collect(categoryUID, QString(), searchString, [&](std::uint32_t index, const QVariantMap& item) {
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
    collect(categoryUID, typeUID, searchString,
            [&](std::uint32_t index, const QVariantMap&) { result.addIndex(index); });
    itemsIndexes = std::move(result);
    return 0;
}

int RecordSearch::itemsOfCategory(const QString& categoryUID, const QString& typeUID,
                                  const QString& searchString, int sortColumnID, bool orderAscending,
                                  MVIndexSet& itemsIndexes) const {
    // The names are looked up once per sort, not once per item.
    QHash<QString, QString> typeNames;
    QHash<QString, QString> categoryNames;
    if (sortColumnID == kTypeColumnIdentifier)
        typeNames = namesByUID(mTypes);
    if (sortColumnID == kCategoryColumnIdentifier)
        categoryNames = namesByUID(mCategories);
    const qint64 now = mClock().toMSecsSinceEpoch();

    std::vector<SortRow> rows;
    collect(categoryUID, typeUID, searchString, [&](std::uint32_t index, const QVariantMap&) {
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

void RecordSearch::addSortRow(std::uint32_t index, std::vector<SortRow>& rows, int columnID,
                              const QHash<QString, QString>* typeNames,
                              const QHash<QString, QString>* categoryNames, qint64 now) const {
    if (index >= static_cast<std::uint32_t>(mItems.size()))
        return;
    const QVariantMap item = mItems.at(index).toMap();
    SortRow row;
    row.itemIndex = index;
    row.secondarySorting = stringValue(item, kField1Key).toLower();
    switch (columnID) {
    case kIconColumnIdentifier:
        // Icon numbers sort as text: "100" before "24".
        row.sortString = QString::number(item.value(keys::kIconID).toInt());
        break;
    case kTypeColumnIdentifier: {
        const QString uid = stringValue(item, kTypeUIDKey);
        const auto it = typeNames ? typeNames->constFind(uid) : QHash<QString, QString>::const_iterator();
        row.sortString = (typeNames && it != typeNames->cend() ? *it : typeNameWithUID(uid)).toLower();
        break;
    }
    case kCategoryColumnIdentifier: {
        const QString uid = stringValue(item, kCategoryUIDKey);
        const auto it =
            categoryNames ? categoryNames->constFind(uid) : QHash<QString, QString>::const_iterator();
        row.sortString =
            (categoryNames && it != categoryNames->cend() ? *it : categoryNameWithUID(uid)).toLower();
        break;
    }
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
