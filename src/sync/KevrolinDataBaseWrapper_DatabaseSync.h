#pragma once
// What the merge needs of the database service beyond its everyday
// operations: a second service object on another record file, snapshots of a
// record file, its rewrite from a snapshot, and the password and key checks
// between two files. Built on the service's public operations only.
#include "sync/SyncSnapshot.h"

#include <QString>

#include <memory>
#include <vector>

namespace kv {

class KevrolinDataBaseWrapper;

namespace DatabaseSync {

// A service object for the record file at the path, with no users and no
// preferences; the lists are read unless the file has a password. Its saves
// announce nothing: the file is not the current user's.
std::unique_ptr<KevrolinDataBaseWrapper> initWithFilePath(const QString& path);

// Makes an empty record file (no password, no records) at the path, and its
// folder; false when it cannot be written. Nothing is replaced.
bool createRecordFile(const QString& path);

// Categories, types and records of the service's lists; `withoutUnfiled`
// leaves out the last category and the last type (Unfiled).
SyncSnapshot databaseContentdCopy(const KevrolinDataBaseWrapper& service, bool withoutUnfiled);

// Replaces every record of the open file by the snapshot's, stores its
// categories and types, and saves; with no location the lists are read again.
// A record that takes another's attachment gets a copy of its file in
// `attachmentFolder` (the service's "Files" when empty; the one being
// rebuilt while a sync stages it). 0, 7 when a record could not be created,
// or the save's error.
int writeNewDatabase(KevrolinDataBaseWrapper& service, const SyncSnapshot& snapshot,
                     const QString& dbLocation = QString(), const QString& attachmentFolder = QString());
int storeCategoriesToDB(KevrolinDataBaseWrapper& service, const SyncItemList& categories);
int storeTypesToDB(KevrolinDataBaseWrapper& service, const SyncItemList& types);
int storeRecordsToDB(KevrolinDataBaseWrapper& service, const SyncItemList& records,
                     const QString& attachmentFolder = QString());

// Whether the record file at the path has the open file's password check
// block (two files without a password match).
bool containsSamePasswordAs(const KevrolinDataBaseWrapper& service, const QString& path);
bool isDBEncrypted(const KevrolinDataBaseWrapper& service);
// Installs the other service's key in this service's record file; true when
// it unlocks the file.
bool copyContextFrom(KevrolinDataBaseWrapper& service, const KevrolinDataBaseWrapper& other);
// Drops the deleted records of the open file; the reopen result.
int purgeDBRecords(KevrolinDataBaseWrapper& service);

// The built-in categories and types in their phone and BlackBerry forms.
struct BuiltInUID {
    const char* name;
    bool category;
    const char* phoneUID;
    const char* blackBerryUID;
};
const std::vector<BuiltInUID>& builtInUIDTable();
// Rewrites a snapshot from the BlackBerry form of the built-in UIDs to the
// phone form; each entry is converted at most once.
void convertCategoriesAndTypeUIDFromBBtoIphone(SyncSnapshot& snapshot);
// The service's own lists in the BlackBerry form of the built-in UIDs: a
// built-in category found by its name or phone UID, a built-in type found by
// its phone UID, and every item naming a phone-form UID carry the BlackBerry
// form (names unchanged; each entry converted once). The lists themselves
// and the record file stay as they are: the phone form is the stored one.
SyncSnapshot convertCategoriesAndTypeUID(const KevrolinDataBaseWrapper& service, bool withoutUnfiled = true);

} // namespace DatabaseSync
} // namespace kv
