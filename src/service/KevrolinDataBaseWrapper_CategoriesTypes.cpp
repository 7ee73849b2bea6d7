// Categories and types: the lists and their records kept in step.
#include "service/KevrolinDataBaseWrapper.h"

#include "core/CKevrolinDatabase.h"
#include "core/StringTable.h"
#include "platform/DictionaryKeys.h"
#include "platform/Localization.h"
#include "service/KevrolinString.h"

#include <algorithm>
#include <cstring>

namespace kv {

namespace {

// Keeps the in-memory lists of categories and types in step with their records in the open record
// file. Adding and replacing go through the same stages: arguments and names are checked, the
// record is written, the list entry follows, and then the file is saved. The find-and-replace
// methods work on records alone and leave the lists and the save to their caller. The "Unfiled"
// entry is found by its place at the end of a list, so it must be appended after the other entries
// are loaded, and inserting, trimming and the name fallback all count on that order.
QString entryString(const QVariant& entry, QLatin1StringView key) {
    return entry.toMap().value(key).toString();
}

UID parseUID(const QString& text) {
    UID uid;
    String_ToUID(text.toLatin1().toStdString(), uid);
    return uid;
}

// Reads exactly 8 bytes, so the pointer must have that many behind it; callers pass the UID field
// of a record.
QString uidText(const std::uint8_t* bytes) {
    UID uid;
    std::memcpy(uid.bytes.data(), bytes, 8);
    return QString::fromLatin1(UID_ToString(uid));
}

// Takes the list by value, so the caller's own order, with "Unfiled" last, is untouched. The
// stable sort keeps entries whose names differ only in case in their list order.
QVariantList sortedByName(QVariantList list) {
    std::stable_sort(list.begin(), list.end(), KevrolinDataBaseWrapper::sortCategoryOrTypesArray);
    return list;
}

// Position of the first entry with the UID or the name; by name only without a UID.
int searchList(const QVariantList& list, const QString& name, const QString& uid) {
    for (int i = 0; i < list.size(); ++i) {
        const QVariantMap entry = list.at(i).toMap();
        // A null argument switches its test off, while an empty but non-null one is still
        // compared. Both tests run on each entry before the next is looked at, so with both given,
        // a name match at position 0 wins over a UID match at position 3.
        if (!uid.isNull() && entry.value(keys::kUID).toString() == uid)
            return i;
        if (!name.isNull() && entry.value(keys::kName).toString() == name)
            return i;
    }
    return KevrolinDataBaseWrapper::kNotFound;
}

// Whether another entry than the one with the UID shows the name: names are
// unique as the lists show them, so that a rename never makes two rows alike.
bool nameTakenByOther(const QVariantList& list, const QString& name, const QString& uid) {
    for (const QVariant& v : list) {
        const QVariantMap entry = v.toMap();
        // The entry's own UID is exempt, so saving an entry under its present name is no clash.
        // The comparison is case-sensitive, unlike the sorting: "Mail" and "mail" may stand side
        // by side.
        if (entry.value(keys::kName).toString() == name && entry.value(keys::kUID).toString() != uid)
            return true;
    }
    return false;
}

QString nameWithUID(const QVariantList& list, const QString& uid) {
    // Answered before the list is consulted, so "Unfiled" has its name even while the list is
    // empty.
    if (uid == QLatin1String(KevrolinDataBaseWrapper::kUnfiledUID))
        return localized("Unfiled");
    if (list.isEmpty())
        return {};
    for (const QVariant& entry : list) {
        const QVariantMap map = entry.toMap();
        if (map.value(keys::kUID).toString() == uid)
            return map.value(keys::kName).toString();
    }
    // An unknown UID gets the name of the last entry, which is "Unfiled" once the list is
    // complete; an item pointing to a missing category or type thus still shows a name.
    return entryString(list.last(), keys::kName);
}

// New entries go before the last one, which is always "Unfiled".
void insertBeforeUnfiled(QVariantList& list, const QVariantMap& entry) {
    // With three entries the new one goes to index 2 and "Unfiled" moves to 3. The empty case is
    // handled apart because size minus one would give -1.
    list.insert(list.isEmpty() ? 0 : list.size() - 1, entry);
}

// A record added by find-and-replace starts with its sync and reserved flags clear.
void clearRecordFlags(DBRecord& record) {
    record.SetCloudSyncFlag(0);
    record.SetReserveFlagFirst(0);
    record.SetReserveFlagSecond(0);
    record.SetReserveFlagThird(0);
}

} // namespace

// A strict "less than", as the standard sort requires: "mail" and "Mail" compare as 0, so neither
// goes before the other.
bool WrapperTypes::sortCategoryOrTypesArray(const QVariant& a, const QVariant& b) {
    return QString::compare(entryString(a, keys::kName), entryString(b, keys::kName), Qt::CaseInsensitive) <
           0;
}

// ---- categories ------------------------------------------------------------

void WrapperTypes::addUnfiledCategory() {
    // Adds a list entry only, no record. It has to run after the other categories are in the list,
    // or "Unfiled" would not be last.
    mcategories.append(QVariantMap{{QString(keys::kUID), QLatin1String(kUnfiledUID)},
                                   {QString(keys::kName), localized("Unfiled")}});
}

// Expects the default entries in the list already and "Unfiled" not yet appended, since a record
// is made for each entry found there.
void WrapperTypes::createDefaultCategories() {
    for (QVariant& entry : mcategories) {
        QVariantMap map = entry.toMap();
        DBRecord* record =
            createNewCategory(map.value(keys::kName).toString(), map.value(keys::kUID).toString());
        if (!record)
            continue;
        // Default entries may come without a UID, in which case the record got a fresh one; the
        // list must carry the UID the record really has. The map is a copy, so it is written back
        // into the entry.
        map.insert(QString(keys::kUID), uidText(record->UIDBytes()));
        entry = map;
    }
}

// Returns null when there is no open file, no block could be made or the name could not be put in;
// nothing is stored in these cases.
DBRecord* WrapperTypes::createNewCategory(const QString& name, const QString& optionalUID) {
    if (!mdataBase)
        return nullptr;
    auto block = CKevrolinDatabase::NewEmptyRecord(kDBKindCategory);
    if (!block)
        return nullptr;
    const std::string bytes = CKevrolString(name);
    if (!STReplaceString(*block, kDBRecordHeaderSize, 0, std::string_view(bytes)))
        return nullptr;
    UID uid;
    // A given UID is kept, so a record brought in from elsewhere stays the same category; without
    // one a new UID is made.
    if (optionalUID.isEmpty())
        UID_Create(uid);
    else
        uid = parseUID(optionalUID);
    // The UID has to be in the block before it is stored: the move hands the block over, and
    // afterwards only the returned record may be used.
    std::memcpy(BlockRecord(*block)->UIDBytes(), uid.bytes.data(), 8);
    return mdataBase->StoreRecord(nullptr, std::move(block), true);
}

int WrapperTypes::addCategory(const QString& name, QString* categoryUID) {
    if (categoryUID)
        categoryUID->clear();
    if (name.isNull() || !mdataBase)
        return kBadArgument;
    if (searchForDuplicateInCategory(name) != kNotFound)
        return kNameExists;
    DBRecord* record = createNewCategory(name);
    if (!record)
        return kNotCreated;
    const QString uid = uidText(record->UIDBytes());
    insertBeforeUnfiled(mcategories, QVariantMap{{QString(keys::kUID), uid}, {QString(keys::kName), name}});
    if (categoryUID)
        *categoryUID = uid;
    return saveToDataBase();
}

// The result tells whether the name was already listed: kSuccess if so, kNotFound if it had to be
// added. The outcome of the adding itself is not passed on.
int WrapperTypes::findOrAddCategory(const QString& name, QString* categoryUID) {
    const int found = searchForDuplicateInCategory(name);
    if (found != kNotFound) {
        if (categoryUID)
            *categoryUID = entryString(mcategories.at(found), keys::kUID);
        return kSuccess;
    }
    addCategory(name, categoryUID);
    return kNotFound;
}

int WrapperTypes::replaceCategory(const QString& name, const QString& uid) {
    if (name.isNull() || uid.isNull())
        return kBadArgument;
    if (nameTakenByOther(mcategories, name, uid))
        return kNameExists;
    const int found = searchForDuplicateInCategory(QString(), uid);
    if (found == kNotFound)
        return kBadArgument;
    // An unchanged name ends here, so the record is not rewritten and the file is not saved for
    // nothing.
    if (mcategories.at(found).toMap().value(keys::kName).toString() == name)
        return kSuccess;
    // The list changes only once the record file took the change.
    const int result = replaceCategoryInDB(name, uid);
    if (result != kSuccess)
        return result;
    mcategories[found] = QVariantMap{{QString(keys::kUID), uid}, {QString(keys::kName), name}};
    return saveItemChange();
}

int WrapperTypes::removeCategoryFromDB(const QString& uid) {
    DBRecord* record = nullptr;
    if (!mdataBase || uid.isEmpty() || !mdataBase->GetCategoryByID(parseUID(uid), &record))
        return kBadArgument;
    // Records of the category go to "Unfiled" first, so that none is left with the UID of a
    // deleted category.
    mdataBase->MoveRecordsByCategory(parseUID(uid), kUnfiledCategory);
    // Looked up again after the move rather than reusing the earlier pointer; the first lookup
    // only proves that the category exists.
    if (!mdataBase->GetCategoryByID(parseUID(uid), &record) || !mdataBase->DeleteRecord(record))
        return kBadArgument;
    return kSuccess;
}

int WrapperTypes::removeCategory(const QString& uid) {
    if (uid.isNull())
        return kBadArgument;
    const int found = searchForDuplicateInCategory(QString(), uid);
    if (found == kNotFound)
        return kBadArgument;
    if (const int result = removeCategoryFromDB(uid); result != kSuccess)
        return result;
    mcategories.removeAt(found);
    // The move changed the category of records in the file, so the loaded items are read afresh to
    // match.
    reloadRecordsFromDB();
    return saveToDataBase();
}

int WrapperTypes::findAndReplaceCategory(const QVariantMap& category) {
    if (!mdataBase)
        return kBadArgument;
    const QString uid = category.value(keys::kUID).toString();
    DBRecord* record = nullptr;
    if (!uid.isEmpty() && mdataBase->GetCategoryByID(parseUID(uid), &record))
        return replaceCategoryInDB(category.value(keys::kName).toString(), uid);
    // Reached when the UID is empty or no category has it; a UID that was given goes into the new
    // record.
    record = createNewCategory(category.value(keys::kName).toString(), uid);
    if (!record)
        return kNotCreated;
    clearRecordFlags(*record);
    return kSuccess;
}

QVariantList WrapperTypes::categoriesForEditing(bool withoutUnfiled) const {
    QVariantList list = mcategories;
    // Must come before the sorting, which places "Unfiled" by its name: Work, Home, Unfiled
    // becomes Home, Work here, but Home, Unfiled, Work if it is kept.
    if (withoutUnfiled && !list.isEmpty())
        list.removeLast();
    return sortedByName(std::move(list));
}

QString WrapperTypes::categoryNameWithUID(const QString& uid) const {
    return nameWithUID(mcategories, uid);
}

int WrapperTypes::searchForDuplicateInCategory(const QString& name, const QString& uid) const {
    return searchList(mcategories, name, uid);
}

// ---- types -----------------------------------------------------------------

void WrapperTypes::addUnfiledType() {
    QVariantMap type{{QString(keys::kName), localized("Unfiled")},
                     {QString(keys::kUID), QLatin1String(kUnfiledUID)},
                     {QString(keys::kIconID), int{kDBDefaultIconID}}};
    // Fields 1 to 9 take their localized default labels; field 10 is set apart below because its
    // label is the modification date key itself.
    for (int n = 1; n <= 9; ++n)
        type.insert(keys::fieldKey(n), QVariantMap{{QString(keys::kFieldName), localized(keys::fieldKey(n))},
                                                   {QString(keys::kMask), false}});
    type.insert(keys::fieldKey(10), QVariantMap{{QString(keys::kFieldName), QString(keys::kDateMod)},
                                                {QString(keys::kMask), false}});
    mtypes.append(type);
}

void WrapperTypes::createDefaultTypes() {
    const QString webLogins = localized("Web Logins");
    for (QVariant& entry : mtypes) {
        QVariantMap map = entry.toMap();
        DBRecord* record = createNewTypeFromDict(map, true);
        if (!record)
            continue;
        // The web login type is recognised by its localized name and given its fixed UID. This has
        // to precede the next insert, which copies the record's UID into the list.
        if (map.value(keys::kName).toString() == webLogins) {
            // Stored blocks are changeable in place until the next save.
            std::memcpy(record->UIDBytes(), kWebLoginsType.bytes.data(), 8);
        }
        map.insert(QString(keys::kUID), uidText(record->UIDBytes()));
        entry = map;
    }
}

int WrapperTypes::addType(const QVariantMap& type, QString* typeUID) {
    if (typeUID)
        typeUID->clear();
    if (type.isEmpty() || !mdataBase || type.value(keys::kName).toString().isEmpty())
        return kBadArgument;
    if (searchForDuplicateEntryInTypes(type.value(keys::kName).toString(), QString()) != kNotFound)
        return kNameExists;
    DBRecord* record = createNewTypeFromDict(type, false);
    if (!record)
        return kNotCreated;
    QVariantMap entry = type;
    const QString uid = uidText(record->UIDBytes());
    entry.insert(QString(keys::kUID), uid);
    insertBeforeUnfiled(mtypes, entry);
    // A failed save takes the type back out: the lists show what the file holds.
    if (const int saved = saveItemChange(); saved != kSuccess)
        return saved;
    // Handed out only after the save succeeded, so on every error the caller's string stays empty.
    if (typeUID)
        *typeUID = uid;
    return kSuccess;
}

int WrapperTypes::replaceType(const QVariantMap& type, const QString& uid) {
    if (type.isEmpty() || uid.isNull())
        return kBadArgument;
    const QString name = type.value(keys::kName).toString();
    if (nameTakenByOther(mtypes, name, uid))
        return kNameExists;
    const int found = searchForDuplicateEntryInTypes(QString(), uid);
    if (found == kNotFound)
        return kBadArgument;
    QVariantMap copy = type;
    // The UID argument overrides any UID in the dictionary, so record and list entry keep their
    // identity. The whole entry is replaced later, so keys absent from the new dictionary vanish
    // from the list too.
    copy.insert(QString(keys::kUID), uid);
    if (const int result = replaceTypeInDB(copy, uid); result != kSuccess)
        return result;
    mtypes[found] = copy;
    return saveItemChange();
}

int WrapperTypes::removeTypeFromDB(const QString& uid) {
    DBRecord* record = nullptr;
    if (!mdataBase || uid.isEmpty() || !mdataBase->GetTypeByID(parseUID(uid), &record))
        return kBadArgument;
    // As with categories, the records are moved off the type before it is deleted, and the type is
    // then looked up anew.
    mdataBase->MoveRecordsByType(parseUID(uid), kUnfiledCategory);
    if (!mdataBase->GetTypeByID(parseUID(uid), &record) || !mdataBase->DeleteRecord(record))
        return kBadArgument;
    return kSuccess;
}

int WrapperTypes::removeTypeFromID(const QString& uid) {
    if (uid.isNull())
        return kBadArgument;
    const int found = searchForDuplicateEntryInTypes(uid);
    if (found == kNotFound)
        return kBadArgument;
    if (const int result = removeTypeFromDB(uid); result != kSuccess)
        return result;
    mtypes.removeAt(found);
    reloadRecordsFromDB();
    return saveItemChange();
}

int WrapperTypes::findAndReplaceType(const QVariantMap& type) {
    if (!mdataBase)
        return kBadArgument;
    const QString uid = type.value(keys::kUID).toString();
    DBRecord* record = nullptr;
    if (!uid.isEmpty() && mdataBase->GetTypeByID(parseUID(uid), &record))
        return replaceTypeInDB(type, uid);
    record = createNewTypeFromDict(type, true);
    if (!record)
        return kNotCreated;
    clearRecordFlags(*record);
    return kSuccess;
}

QVariantList WrapperTypes::typesForEditing(bool withoutUnfiled) const {
    QVariantList list;
    list.reserve(mtypes.size());
    for (const QVariant& entry : mtypes) {
        const QVariantMap map = entry.toMap();
        // Only UID and name are handed out, not the field definitions. The order is kept, so the
        // last entry is still "Unfiled" when it is dropped below.
        list.append(QVariantMap{{QString(keys::kUID), map.value(keys::kUID)},
                                {QString(keys::kName), map.value(keys::kName)}});
    }
    if (withoutUnfiled && !list.isEmpty())
        list.removeLast();
    return sortedByName(std::move(list));
}

QString WrapperTypes::typeNameWithUID(const QString& uid) const {
    return nameWithUID(mtypes, uid);
}

int WrapperTypes::searchForDuplicateEntryInTypes(const QString& name, const QString& uid) const {
    return searchList(mtypes, name, uid);
}

bool WrapperTypes::isWebLogin(const QVariantMap& item) const {
    // Compares the type name the item carries, exactly and in the current language, not the fixed
    // UID.
    return item.value(keys::kType).toString() == localized("Web Logins");
}

} // namespace kv
