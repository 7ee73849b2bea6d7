#pragma once
// Records and dictionaries: the items as dictionaries and their records,
// adding, editing and deleting items, searches and sorts, the smart lists and
// the reminders file of the current user.
#include "service/MVIndexSet.h"
#include "service/wrapper/WrapperRecordFile.h"

#include <cstdint>
#include <string_view>
#include <utility>

namespace kv {

struct DBRecord;

class WrapperRecords : public WrapperRecordFile {
public:
    // ---- Dictionaries <-> records ----
    QVariantMap readRecord(DBRecord* record);
    void readTypeRecord(DBRecord* record);
    void readCategoryRecord(DBRecord* record);
    // Stores the item over `oldRecord` (null: as a new record), filling the
    // keys the item table names into `item`. The stored record, or null.
    // With an old record, `unchanged` tells a store that changed nothing
    // apart from one that failed (a record too big for the file, no key).
    DBRecord* createNewDBRecord(QVariantMap& item, DBRecord* oldRecord, bool* unchanged = nullptr);
    DBRecord* createNewTypeFromDict(const QVariantMap& type, bool takeUID);
    static quint16 getMaskValueFromDict(const QVariantMap& dict);
    int propertiesofItem(int index, QVariantMap* properties) const;
    // The type list's entry (a pointer into the list; valid until the list changes).
    int propertiesForType(const QString& uid, const QVariantMap** properties) const;
    QVariantMap typeProperties(const QString& uid) const;
    // A category or type stored over the one of that UID.
    int replaceCategoryInDB(const QString& name, const QString& uid);
    int replaceTypeInDB(const QVariantMap& type, const QString& uid);

    // ---- Items ----
    // Stores the item as a new record with a new unique ID, with the attachment
    // its "Attachment" names ("DUPRecID": a copy of that record's file; else the
    // file at "AttacmentPath"), and saves. 0; 3 for nothing to store; 7 when the
    // attachment's file could not be stored, and then nothing is added
    // (attachmentError() says why); or the save's error.
    int addNewItem(const QVariantMap& item);
    DBRecord* createNewRecord(QVariantMap& item);
    // `item` is filled in as it is stored and then held by the list. An
    // "Attachment" with an empty name removes the attachment, one with an
    // "AttacmentPath" replaces it; without "Attachment" the item keeps its
    // attachment. 0 when stored or nothing changed; 3 when the edited record
    // cannot be stored (too big for the file), the item staying as it was;
    // the save's error; or 7 when the new attachment could not be stored:
    // the edit is saved and the item keeps the attachment it had.
    int replaceItem(QVariantMap& item, int index);
    // Edits of several items that leave their attachments as they are (a move
    // to another type or category), stored with one save: each is logged as
    // "Modify Record" and entered into the recently modified list. 0;
    // kBadArgument when an index or item is bad (then nothing is stored), or
    // when a record could not be stored (the others are); or the save's error.
    int replaceItems(QList<std::pair<int, QVariantMap>> edits);
    DBRecord* replaceRecord(DBRecord* record, QVariantMap& item, bool* unchanged = nullptr);
    // Deletes, posts "KVRLDBRecordDeleted" with the index, saves and posts
    // "KVRLDBModified". 0, kBadArgument, or the save's error.
    int removeItemAtIndex(int index);
    // Deletes several items (from the highest index down) and saves once.
    int removeItemsAtIndexes(QList<int> indexes);
    void deleteRecordFromDB(DBRecord* record);
    DBRecord* getDBrecordFromIndex(int index) const;
    // The record-map index behind a list index (kDBNoIndex-like 65535 when none).
    quint16 recordIndexOfItem(int index) const;
    // The items at the positions, in the list's order; 3 with nothing for no list.
    int objectsAtIndexes(const MVIndexSet* indexes, QVariantList* itemsArray) const;
    // The text of the last attachment step that failed.
    const QString& attachmentError() const { return mAttachmentError; }
    // The attachment files the last successful save stopped naming but could not
    // remove (a "Files" folder that cannot be written), each with the reason.
    // The record file is the truth: they stay encrypted, and the next open of
    // the file removes them.
    const QStringList& attachmentFilesLeft() const { return mAttachmentFilesLeft; }

    // ---- Searches and sorts ----
    // A null category or type UID means any; an empty or blank search text
    // every item. Results are list indexes in list order unless sorted; 0.
    int itemsOfCategory(const QString& categoryUID, const QString& searchString,
                        MVIndexSet& itemsIndexes) const;
    // Limited to items whose unique ID (decimal text) is listed: the smart lists.
    int itemsOfCategoryInUIDs(const QString& categoryUID, const QString& searchString,
                              const QStringList& uniqueIDs, MVIndexSet& itemsIndexes) const;
    int itemsOfCategory(const QString& categoryUID, const QString& typeUID, const QString& searchString,
                        MVIndexSet& itemsIndexes) const;
    // Ordered by a list column ("0".."14" as numbers); descending is the exact reverse.
    int itemsOfCategory(const QString& categoryUID, const QString& typeUID, const QString& searchString,
                        int sortColumnID, bool orderAscending, MVIndexSet& itemsIndexes) const;
    // 3 with an empty list for a null type.
    int itemsOfType(const QString& typeUID, MVIndexSet& itemsIndexes) const;
    // The distinct type dictionaries of the items of a category (null: all) that
    // match the search text, sorted by name ignoring case.
    QVariantList allTypesForCategory(const QString& categoryUID, const QString& searchString) const;

    // ---- Smart lists ----
    QStringList recentlyViewedTypes();
    QStringList recentlyModifiedTypes();
    void addRecentlyViewedRecord(const QString& uniqueID);
    void addRecentlyModifiedRecord(const QString& uniqueID);
    QStringList mostViewedRecordsUIDs() const;
    const QList<int>& mostViewedRecords() const;
    void addMostViewedRecord(int index, bool increment);
    // Counts a view in the record (saved with the next save, which then always writes).
    void incrementViewCountofRecord(int index);
    int getViewCountofRecord(int index) const;
    void removeRecordFromSmartTypes(int index);
    int saveSmartTypes();

    // Reminders file of the current user.
    std::optional<QVariantMap> remindersDictionary() const;
    void setRemindersToDictionary();
    bool writeRemindersDictionaryCurrentUserFile();
    bool writeRemindersDictionaryCurrentUserFile(const QVariantMap& reminders);
    bool setValue(const QVariant& value, const QString& key); // an invalid value removes the key
    bool deleteRemindersWithKeys(const QStringList& keys);
    // Keys whose due date lies before now (the service clock); the placeholder never.
    QStringList expiredReminderKeys() const;
    QVariantMap& mReminderEventsForCurrentUser() { return mReminderEvents; }
    const QVariantMap& mReminderEventsForCurrentUser() const { return mReminderEvents; }
    void setMReminderEventsForCurrentUser(const QVariantMap& v) { mReminderEvents = v; }

    static bool checkForEmailValidity(const QString& text);

protected:
    using WrapperRecordFile::WrapperRecordFile;

    // What a delete announces, logs and drops from the recent lists once it is saved.
    struct RemovedItem {
        int index;
        QString uniqueID;
        QString logDescription;
    };
    int removeItemWithoutSaving(int index, QList<quint32>* attachmentsToDelete, QList<RemovedItem>* removed);
    // Saves an item change; a failed save undoes every unsaved change in
    // memory (records, staged files, the lists) and returns its code.
    // onSaved runs after a successful save, before the modified notice.
    int saveItemChange(const std::function<void()>& onSaved = {});
    QString attachmentFilePath(quint32 uniqueID) const;
    QString logDescription(const QVariantMap& item) const;
    // The dictionary of a compact item, as reading its record gives it.
    QVariantMap buildItem(const ItemStore::Compact& item, const QString& typeUID, const QString& categoryUID,
                          std::string_view table) const;
    // Reads a live data record into the item list's compact form.
    void appendCompactItem(DBRecord* record,
                           std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>& buffer);
};

} // namespace kv
