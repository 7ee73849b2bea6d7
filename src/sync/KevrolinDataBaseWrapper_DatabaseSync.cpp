/*
 * Copies an open record service into a snapshot of categories, types and records, and rebuilds a
 * record file from such a snapshot. A rebuild empties the database, stores categories and types,
 * reloads, and then stores the records, which depend on the stored types. Snapshot items are
 * shared maps, so the conversions replace an item with a changed copy instead of editing it. One
 * table of built-in UIDs drives the conversions between BlackBerry and phone forms in both
 * directions. The other functions open or create record files, compare or hand over keys, and
 * purge; the state they work on lives in the service passed in.
 */
#include "sync/KevrolinDataBaseWrapper_DatabaseSync.h"

#include "core/CKevrolinDatabase.h"
#include "platform/DictionaryKeys.h"
#include "service/KevrolinDataBaseWrapper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <array>

namespace kv::DatabaseSync {

// Opens a second service beside the shared one. Its notices go to an empty function, set before
// the load so that loading is silent too. A service is returned even if the file could not be
// opened, so callers check database() first.
std::unique_ptr<KevrolinDataBaseWrapper> initWithFilePath(const QString& path) {
    auto service = std::make_unique<KevrolinDataBaseWrapper>();
    service->setNoticePoster([](const QString&) {});
    service->reloadDataFromDB(path);
    return service;
}

// An existing file is refused, not overwritten. The folders above it are made as needed.
bool createRecordFile(const QString& path) {
    if (QFileInfo::exists(path) || !QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    CKevrolinDatabase database(QFile::encodeName(path).toStdString(), CKevrolinDatabase::OpenMode::ReadWrite);
    if (database.LoadDatabase(true) != kDBNoError)
        return false;
    database.SetAppInfoModified();
    return database.SaveDatabase() == kDBNoError;
}

SyncSnapshot databaseContentdCopy(const KevrolinDataBaseWrapper& service, bool withoutUnfiled) {
    SyncSnapshot snapshot;
    snapshot.categories = SyncSnapshot::itemsFromVariantList(service.mCategories());
    snapshot.types = SyncSnapshot::itemsFromVariantList(service.mTypes());
    // This drops the last entry of each list whatever it is, so it relies on the service keeping
    // the unfiled entry at the end. Twelve categories become eleven and the others keep their
    // positions, which convertCategoriesAndTypeUID depends on.
    if (withoutUnfiled) {
        if (!snapshot.categories->isEmpty())
            snapshot.categories->removeLast();
        if (!snapshot.types->isEmpty())
            snapshot.types->removeLast();
    }
    snapshot.records = SyncSnapshot::itemsFromVariantList(service.mItems());
    return snapshot;
}

// Empty entries are passed over, here and in the two functions below, and an empty list is a
// success that stores nothing.
int storeCategoriesToDB(KevrolinDataBaseWrapper& service, const SyncItemList& categories) {
    for (const SyncItem& category : categories)
        if (category)
            service.findAndReplaceCategory(*category);
    return KevrolinDataBaseWrapper::kSuccess;
}

int storeTypesToDB(KevrolinDataBaseWrapper& service, const SyncItemList& types) {
    for (const SyncItem& type : types)
        if (type)
            service.findAndReplaceType(*type);
    return KevrolinDataBaseWrapper::kSuccess;
}

// Creates each record anew and gives its attachment file the name that fits the new ID. It stops
// at the first record that cannot be created; those before it stay in the open database, and
// writeNewDatabase then does not save. An empty folder argument means the service's own attachment
// folder.
int storeRecordsToDB(KevrolinDataBaseWrapper& service, const SyncItemList& records, const QString& attachmentFolder) {
    CKevrolinDatabase* database = service.database();
    const QString folder = attachmentFolder.isEmpty() ? service.dbSyncAttachmentFolderPath() : attachmentFolder;
    for (const SyncItem& given : records) {
        if (!given)
            continue;
        // createNewRecord works on this copy, so the snapshot's shared map stays as it was.
        QVariantMap item = *given;
        DBRecord* record = service.createNewRecord(item);
        if (!record)
            return KevrolinDataBaseWrapper::kNotCreated;
        if (!item.contains(keys::kAttachment))
            continue;
        const QVariantMap attachment = item.value(keys::kAttachment).toMap();
        // This is the ID under which the attachment file is stored now. A duplicated attachment
        // names the record it was copied from; that ID is wrapped in a small map because
        // recordIDOf expects one.
        const quint32 sourceID = attachment.contains(keys::kDuplicateAttachment)
                                     ? syncvalues::recordIDOf({{QString(keys::kRecordUniqueID),
                                                                attachment.value(keys::kDuplicateAttachment)}})
                                     : syncvalues::recordIDOf(item);
        // Each call hands back the record to go on with. The pointer passed in must not be used
        // afterwards.
        record = service.insertString(attachment.value(keys::kAttachmentName).toString(), record,
                                      kDBStringAttachmentName);
        record = service.insertString(attachment.value(keys::kPasskey).toString(), record,
                                      kDBStringAttachmentKey);
        // The flag is added with OR, so the record's other flags survive.
        if (DBRecord* changeable = database->MakeRecordChangeable(record))
            changeable->SetFlags(static_cast<std::uint8_t>(changeable->Flags() | kDBFlagAttachmentChanged));
        const quint32 targetID = record->UniqueID();
        // File names are the ID in hexadecimal: a record with ID 10 stored again as 31 has a.kva
        // copied to 1f.kva. The source stays, since another record may still use it. QFile::copy
        // leaves an existing target alone.
        if (sourceID != targetID && !folder.isEmpty()) {
            const QDir dir(folder);
            QFile::copy(dir.filePath(QString::number(sourceID, 16) + QLatin1String(".kva")),
                        dir.filePath(QString::number(targetID, 16) + QLatin1String(".kva")));
        }
    }
    return KevrolinDataBaseWrapper::kSuccess;
}

// Replaces the whole content of the service's database with the snapshot. Only whether dbLocation
// is null matters: the save goes to the service's own file.
int writeNewDatabase(KevrolinDataBaseWrapper& service, const SyncSnapshot& snapshot, const QString& dbLocation,
                     const QString& attachmentFolder) {
    CKevrolinDatabase* database = service.database();
    // These checks must come before the deletion below. Without a usable key or write access the
    // old records would be gone from memory with no way to store the new ones.
    if (!database || !database->HasUsableKey() || service.isReadOnly())
        return KevrolinDataBaseWrapper::kNotCreated;
    database->DeleteAllDatabaseRecords();
    int result = KevrolinDataBaseWrapper::kSuccess;
    if (snapshot.categories)
        result = storeCategoriesToDB(service, *snapshot.categories);
    if (snapshot.types)
        result = storeTypesToDB(service, *snapshot.types);
    // Records take their field masks from the type list: read the stored one.
    service.reloadData();
    if (snapshot.records)
        result = storeRecordsToDB(service, *snapshot.records, attachmentFolder);
    // The rewrite deleted and stored again every record; only deletions of
    // records that are gone now are news for the next sync.
    database->DropDeletedRecordsOfLiveIDs();
    // A failed store is not saved, so the file keeps its earlier content. The save's own result is
    // reported only if storing succeeded.
    const int saved = result == KevrolinDataBaseWrapper::kSuccess ? service.saveToDataBase() : result;
    // A null location means the service the user has open, so its lists are read again, even after
    // a failure.
    if (dbLocation.isNull())
        service.reloadData();
    return result != KevrolinDataBaseWrapper::kSuccess ? result : saved;
}

// Compares by crib, so the password text is not needed. A protected file whose crib cannot be read
// counts as different.
bool containsSamePasswordAs(const KevrolinDataBaseWrapper& service, const QString& path) {
    const CKevrolinDatabase* database = service.database();
    if (!database)
        return false;
    std::array<std::uint8_t, kDBCribSize> crib{};
    if (service.hasPasswordDB(path) &&
        CKevrolinDatabase::ReadCrib(QFile::encodeName(path).toStdString(), crib.data()) != kDBNoError)
        return false;
    return database->DoesCribMatch(crib.data());
}

// False also covers a service with no open database.
bool isDBEncrypted(const KevrolinDataBaseWrapper& service) {
    return service.database() && service.database()->IsDBEncrypted();
}

// Unlocks one service with the key schedule of another, so the user need not type the password
// again. Both databases must be open.
bool copyContextFrom(KevrolinDataBaseWrapper& service, const KevrolinDataBaseWrapper& other) {
    if (!service.database() || !other.database())
        return false;
    BLOWFISH_CTX schedule{};
    if (!other.database()->CopyContext(&schedule))
        return false;
    const bool unlocked = service.database()->SetAnotherContext(schedule);
    // The local schedule can decrypt as well as the password can, so it is wiped whether or not it
    // was accepted.
    Blowfish_Wipe(&schedule);
    return unlocked;
}

// Returns database codes, with kDBNoError for success, unlike the store functions above, which
// return the service's codes. If the file cannot be released it is not reopened, and that error is
// the result.
int purgeDBRecords(KevrolinDataBaseWrapper& service) {
    CKevrolinDatabase* database = service.database();
    if (!database)
        return kDBErrNotOpen;
    database->PurgeRecords();
    if (const int released = database->ReleaseFile(); released != kDBNoError)
        return released;
    return database->ReopenFile();
}

const std::vector<BuiltInUID>& builtInUIDTable() {
    // Built on the first call and constant afterwards, so the conversions can keep pointers to its
    // rows. The two UID columns overlap: the value ending in 10 stands in both the Identification
    // and the Vehicle Info row.
    static const std::vector<BuiltInUID> table = {
        {"Business", true, "0000000000000033", "0000000000000051"},
        {"Personal", true, "0000000000000034", "0000000000000052"},
        {"Identification", false, "000000000000000A", "0000000000000010"},
        {"Insurance", false, "000000000000000B", "0000000000000011"},
        {"Memberships", false, "000000000000000C", "0000000000000012"},
        {"Phone Numbers", false, "000000000000000D", "0000000000000013"},
        {"Prescriptions", false, "000000000000000E", "0000000000000014"},
        {"Serial Numbers", false, "000000000000000F", "0000000000000015"},
        {"Vehicle Info", false, "0000000000000010", "0000000000000016"},
        {"Voice Mail", false, "0000000000000011", "0000000000000017"},
        {"Web Logins", false, "0000000000000012", "0000000000000018"},
    };
    return table;
}

// Changes the snapshot in place and must run only once on it. Because the UID columns overlap, a
// second run could take a converted UID for another row's and convert it again. Items with unknown
// UIDs are left alone.
void convertCategoriesAndTypeUIDFromBBtoIphone(SyncSnapshot& snapshot) {
    QHash<QString, const BuiltInUID*> categories;
    QHash<QString, const BuiltInUID*> types;
    for (const BuiltInUID& entry : builtInUIDTable())
        (entry.category ? categories : types).insert(QLatin1String(entry.blackBerryUID), &entry);
    // One look-up per entry: a phone form may equal another row's BlackBerry form.
    const auto convert = [](SyncItemList& list, const QHash<QString, const BuiltInUID*>& table, auto&& apply) {
        for (SyncItem& item : list) {
            if (!item)
                continue;
            // Other holders of the same map must not see the change, so a copy is edited. It
            // replaces the entry only if a row was found.
            auto copy = std::make_shared<QVariantMap>(*item);
            if (apply(*copy, table))
                item = copy;
        }
    };
    if (snapshot.categories)
        convert(*snapshot.categories, categories, [](QVariantMap& item, const auto& table) {
            const BuiltInUID* entry = table.value(item.value(keys::kUID).toString());
            if (entry)
                item.insert(QString(keys::kUID), QLatin1String(entry->phoneUID));
            return entry != nullptr;
        });
    if (snapshot.types)
        convert(*snapshot.types, types, [](QVariantMap& item, const auto& table) {
            const BuiltInUID* entry = table.value(item.value(keys::kUID).toString());
            if (entry) {
                // Types take the built-in name as well as the UID, while categories above keep
                // their own name.
                item.insert(QString(keys::kUID), QLatin1String(entry->phoneUID));
                item.insert(QString(keys::kName), QLatin1String(entry->name));
            }
            return entry != nullptr;
        });
    if (snapshot.records)
        for (SyncItem& item : *snapshot.records) {
            if (!item)
                continue;
            // The two references are looked up independently, so a record with a built-in type in
            // a user's own category has only its type converted.
            const BuiltInUID* category = categories.value(item->value(keys::kCategoryUID).toString());
            const BuiltInUID* type = types.value(item->value(keys::kTypeUID).toString());
            if (!category && !type)
                continue;
            auto copy = std::make_shared<QVariantMap>(*item);
            if (category)
                copy->insert(QString(keys::kCategoryUID), QLatin1String(category->phoneUID));
            if (type) {
                copy->insert(QString(keys::kTypeUID), QLatin1String(type->phoneUID));
                copy->insert(QString(keys::kType), QLatin1String(type->name));
            }
            item = copy;
        }
}

// The opposite direction, made on a fresh snapshot, so the service itself is unchanged. Only UIDs
// are replaced here; names stay.
SyncSnapshot convertCategoriesAndTypeUID(const KevrolinDataBaseWrapper& service, bool withoutUnfiled) {
    SyncSnapshot snapshot = databaseContentdCopy(service, withoutUnfiled);
    QHash<QString, const BuiltInUID*> categoryByPhoneUID;
    QHash<QString, const BuiltInUID*> typeByPhoneUID;
    const auto replaceUID = [](SyncItemList& list, int position, const char* uid) {
        // The range check covers more than a failed search. If the service finds the entry at
        // position 11 but the snapshot was cut to 11 entries, that position no longer exists and
        // is skipped.
        if (position < 0 || position >= list.size() || !list.at(position))
            return;
        auto copy = std::make_shared<QVariantMap>(*list.at(position));
        copy->insert(QString(keys::kUID), QLatin1String(uid));
        list[position] = copy;
    };
    // Positions in the service's lists are positions in the snapshot's.
    for (const BuiltInUID& entry : builtInUIDTable()) {
        (entry.category ? categoryByPhoneUID : typeByPhoneUID).insert(QLatin1String(entry.phoneUID), &entry);
        // A category is searched by name and UID together, a type further down by UID alone.
        if (entry.category && snapshot.categories)
            replaceUID(*snapshot.categories,
                       service.searchForDuplicateInCategory(QLatin1String(entry.name),
                                                            QLatin1String(entry.phoneUID)),
                       entry.blackBerryUID);
    }
    if (snapshot.types) {
        // Every type is found before any changes, so a UID just given is never found again.
        std::vector<std::pair<int, const BuiltInUID*>> found;
        for (const BuiltInUID& entry : builtInUIDTable())
            if (!entry.category)
                found.emplace_back(service.searchForDuplicateEntryInTypes(QLatin1String(entry.phoneUID)), &entry);
        for (const auto& [position, entry] : found)
            replaceUID(*snapshot.types, position, entry->blackBerryUID);
    }
    if (snapshot.records)
        for (SyncItem& item : *snapshot.records) {
            if (!item)
                continue;
            // Records are matched by the UID they carry, through the two tables filled above, not
            // by list position.
            const BuiltInUID* category = categoryByPhoneUID.value(item->value(keys::kCategoryUID).toString());
            const BuiltInUID* type = typeByPhoneUID.value(item->value(keys::kTypeUID).toString());
            if (!category && !type)
                continue;
            // One copy takes both changes, and records with neither reference in the table keep
            // sharing their map.
            auto copy = std::make_shared<QVariantMap>(*item);
            if (category)
                copy->insert(QString(keys::kCategoryUID), QLatin1String(category->blackBerryUID));
            if (type)
                copy->insert(QString(keys::kTypeUID), QLatin1String(type->blackBerryUID));
            item = copy;
        }
    return snapshot;
}

} // namespace kv::DatabaseSync
