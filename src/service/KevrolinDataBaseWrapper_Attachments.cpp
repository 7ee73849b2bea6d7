// Attachments of the database service: the record strings that name an
// attachment (11 the file's name, 12 its pass key), the item's "Attachment"
// entry and the encrypted file beside the record file, kept in step.
#include "service/KevrolinDataBaseWrapper.h"

#include "core/CKevrolinDatabase.h"
#include "core/StringTable.h"
#include "platform/DictionaryKeys.h"
#include "service/DateText.h"
#include "service/KevrolinString.h"
#include "service/WrapperAttachmentSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <utility>

namespace kv {

namespace {

// String i of a record, read while the record is open.
std::optional<QString> recordString(CKevrolinDatabase& db, DBRecord* record, std::size_t i) {
    // The text is turned into a QString of its own before the function returns, so nothing handed
    // out points into the data of `readable`.
    ReadableRecord readable(db, record);
    // The filler is counted in DataSize but is not part of the string table. A record smaller than
    // the filler gives an empty table; a plain subtraction would wrap round to a huge unsigned
    // size and read far past the data.
    const std::size_t size = record->DataSize() >= kDBFillerSize ? record->DataSize() - kDBFillerSize : 0;
    const std::span<const std::uint8_t> table(readable.Data(), size);
    // A string that is not in the table gives nullopt, which differs from one that is there but
    // empty. Callers that treat both alike have to say so themselves.
    auto at = STGotoString(table, i);
    if (!at)
        return std::nullopt;
    std::size_t cursor = *at;
    const auto text = STGetString(table, cursor);
    if (!text)
        return std::nullopt;
    return stringWithInternationalCharacters(*text);
}

// A pass key's length, for checking that a record has room before it is made.
const QString& passKeyPlaceholder() {
    // Twenty characters stand for the real key, which is known only after the file has been
    // staged. The check made with it holds as long as a stored key takes no more room than this.
    static const QString placeholder(20, QLatin1Char('0'));
    return placeholder;
}

} // namespace

// While a record file is open its own folder counts, whichever user is current; only without one
// does the current user's folder apply.
QString WrapperAttachments::attachmentDataFolder() const {
    if (mdataBase)
        return QFileInfo(databasePath()).absolutePath();
    return getCurrentUserFilesPath();
}

// Built anew on each call, so a change of record file or user is followed without any cached
// folder to update.
WrapperAttachmentSupport WrapperAttachments::attachments() const {
    return WrapperAttachmentSupport(attachmentDataFolder());
}

// ---- Record strings and marks ----

namespace {

// Works on a copy, so the stored record stays as it is whatever happens here. The strings are
// replaced one after the other, each in the result of the one before, and null means that not all
// of them could be taken: it is all or nothing.
std::unique_ptr<RecordBlock> blockWithStrings(CKevrolinDatabase& db, DBRecord* record,
                                              const QList<std::pair<int, QString>>& strings) {
    auto block = db.CopyReadableRecord(record);
    if (!block)
        return nullptr;
    for (const auto& [index, text] : strings) {
        const std::string bytes = CKevrolString(text);
        if (bytes.find('\0') != std::string::npos ||
            !STReplaceString(*block, kDBRecordHeaderSize, static_cast<std::size_t>(index),
                             std::string_view(bytes)))
            return nullptr;
    }
    // The limit applies to the data without the header. It must be tested before the size goes
    // into the header, since that field has 16 bits and a larger size would be cut off unnoticed.
    if (block->size() > kDBRecordHeaderSize + kDBMaxDataSize)
        return nullptr;
    BlockRecord(*block)->SetDataSize(static_cast<std::uint16_t>(block->size() - kDBRecordHeaderSize));
    return block;
}

} // namespace

// Builds the whole block and throws it away, so the answer follows the same rules as insertStrings
// and the two cannot drift apart.
bool WrapperAttachments::stringsFit(DBRecord* record, const QList<std::pair<int, QString>>& strings) {
    return mdataBase && record && blockWithStrings(*mdataBase, record, strings) != nullptr;
}

// Null means that nothing was stored. Otherwise the caller must go on with the returned pointer,
// as storing may put another record object in the place of the one passed in.
DBRecord* WrapperAttachments::insertStrings(DBRecord* record, const QList<std::pair<int, QString>>& strings) {
    if (!mdataBase || !record)
        return nullptr;
    auto block = blockWithStrings(*mdataBase, record, strings);
    if (!block)
        return nullptr;
    DBRecord* stored = mdataBase->StoreRecord(record, std::move(block), true);
    return stored ? stored : record; // unchanged: the record as it was
}

// Unlike insertStrings, a failure is not reported: the record comes back as it was. Use
// insertStrings where the caller has to know. A negative index is turned away here because it
// would become a huge unsigned one further down.
DBRecord* WrapperAttachments::insertString(const QString& text, DBRecord* record, int stringIndex) {
    if (stringIndex < 0)
        return record;
    DBRecord* stored = insertStrings(record, {{stringIndex, text}});
    return stored ? stored : record;
}

// Adds the mark to the flags already set. The changeable record may be another object than the one
// passed in, so callers continue with the result.
DBRecord* WrapperAttachments::markRecord(DBRecord* record, quint8 mark) {
    if (!mdataBase || !record)
        return record;
    DBRecord* changeable = mdataBase->MakeRecordChangeable(record);
    if (!changeable)
        return record;
    changeable->SetFlags(static_cast<std::uint8_t>(changeable->Flags() | mark));
    return changeable;
}

// The same text goes to field 10 of the item and string 9 of the record; the two numberings differ
// by one here. An index outside the list skips the item but still dates the record.
DBRecord* WrapperAttachments::updateRecordModificationTime(int index, DBRecord* record) {
    const QString text = standardDateText(now().toLocalTime());
    if (index >= 0 && index < mitems.size()) {
        QVariantMap item = mitems.at(index).toMap();
        item.insert(keys::fieldKey(10), text);
        mitems[index] = item;
    }
    return insertString(text, record, 9);
}

// Changes memory only; saving is up to the caller. The strings go first because they are the step
// that can be refused: when they do not fit, neither the item, the date nor the mark has been
// touched. The index must be valid for mitems, which the callers check.
int WrapperAttachments::attachStored(int index, const QString& name, const QString& passKey,
                                     const QVariantMap& entry) {
    DBRecord* record = getDBrecordFromIndex(index);
    if (!record)
        return kBadArgument;
    record = insertStrings(record, {{kDBStringAttachmentName, name}, {kDBStringAttachmentKey, passKey}});
    if (!record) {
        mAttachmentError = QStringLiteral("The record has no room for the attachment's name");
        return kNotCreated;
    }
    QVariantMap item = mitems.at(index).toMap();
    item.insert(QString(keys::kAttachment), entry);
    mitems[index] = item;
    record = updateRecordModificationTime(index, record);
    // Last, so that no later store of this operation clears it.
    markRecord(record, kDBFlagAttachmentChanged);
    return kSuccess;
}

// ---- Operations ----

bool WrapperAttachments::recordHasAttachment(DBRecord* record) const {
    if (!mdataBase || !record)
        return false;
    const auto name = recordString(*mdataBase, record, kDBStringAttachmentName);
    // The name alone decides. A record with an empty name has no attachment, even if a pass key is
    // still stored in it.
    return name && !name->isEmpty();
}

bool WrapperAttachments::itemHasAttachment(int index) const {
    return recordHasAttachment(getDBrecordFromIndex(index));
}

QString WrapperAttachments::attachmentNameOfRecord(DBRecord* record) const {
    if (!mdataBase || !record)
        return {};
    const auto name = recordString(*mdataBase, record, kDBStringAttachmentName);
    return name ? *name : QString();
}

// A missing record, a missing string and an empty name all give a null text, while
// attachmentNameOfRecord hands on a stored name just as it was read.
QString WrapperAttachments::attachmentName(int index) const {
    DBRecord* record = getDBrecordFromIndex(index);
    if (!record)
        return {};
    const auto name = recordString(*mdataBase, record, kDBStringAttachmentName);
    return name && !name->isEmpty() ? *name : QString();
}

QString WrapperAttachments::attachmentPassKey(int index) const {
    DBRecord* record = getDBrecordFromIndex(index);
    if (!record)
        return {};
    const auto key = recordString(*mdataBase, record, kDBStringAttachmentKey);
    return key && !key->isEmpty() ? *key : QString();
}

// Asks the items and not the records, so no record has to be opened; this relies on the
// "Attachment" entries being kept in step. Null means all items, and indexes beyond the list are
// skipped.
bool WrapperAttachments::anyRecordHasAttachmentInIndexes(const MVIndexSet* indexes) const {
    if (!indexes)
        return std::any_of(mitems.cbegin(), mitems.cend(),
                           [](const QVariant& item) { return item.toMap().contains(keys::kAttachment); });
    for (const std::uint32_t index : indexes->indeces()) {
        if (index < static_cast<std::uint32_t>(mitems.size()) &&
            mitems.at(static_cast<qsizetype>(index)).toMap().contains(keys::kAttachment))
            return true;
    }
    return false;
}

// Common end of addAttachment and dupAttachmentFromDict, called when the new file is already
// staged. It either saves a record that names that file, or puts record and item back and discards
// the file. The old attachment file is not touched here.
int WrapperAttachments::saveWithStagedAttachment(int index, quint32 uniqueID, const QString& name,
                                                 const QString& passKey, const QVariantMap& entry) {
    const WrapperAttachmentSupport files = attachments();
    DBRecord* record = getDBrecordFromIndex(index);
    // Copied before attachStored changes the record, since this block is the only way back after a
    // failed save. Without it the operation is not begun.
    std::unique_ptr<RecordBlock> before = record ? mdataBase->CopyReadableRecord(record) : nullptr;
    const QVariant previousItem = mitems.at(index);
    if (!before) {
        files.discardStaged(uniqueID, passKey);
        return kBadArgument;
    }
    // Listed before the save, because settleAttachments learns from this list which staged files
    // to put in place or discard.
    mStagedAttachments.append({uniqueID, passKey});
    if (const int attached = attachStored(index, name, passKey, entry); attached != kSuccess) {
        // attachStored does not touch the list, so the last entry is still the one just added.
        mStagedAttachments.removeLast();
        files.discardStaged(uniqueID, passKey);
        return attached;
    }
    const int saved = saveToDataBase();
    if (saved == kSuccess)
        return kSuccess;
    // The file on disk still names the old attachment: so does memory again.
    if (DBRecord* current = getDBrecordFromIndex(index); current && current->UniqueID() == uniqueID) {
        // The record was looked up again and its unique ID compared, as the earlier pointer may be
        // stale and the index may by now stand for another record. In that case neither record nor
        // item is overwritten.
        mdataBase->StoreRecord(current, std::move(before), true);
        mitems[index] = previousItem;
    }
    // Searched by ID and key, since after a save the entry need not be the last one, or there at
    // all. Other files staged for the same record stay listed.
    mStagedAttachments.removeIf(
        [&](const StagedAttachment& s) { return s.uniqueID == uniqueID && s.passKey == passKey; });
    files.discardStaged(uniqueID, passKey);
    return saved;
}

// Checks the room, stages the file, then records and saves it. Each step that can fail comes
// before the next one changes anything, so a refusal leaves the present attachment as it was.
int WrapperAttachments::addAttachment(const QString& path, int index) {
    mAttachmentError.clear();
    if (isReadOnly() || index < 0 || index >= mitems.size())
        return kBadArgument;
    DBRecord* record = getDBrecordFromIndex(index);
    if (!record)
        return kBadArgument;
    // Asked before staging, so that no file is encrypted for a record that could not name it.
    if (!stringsFit(record, {{kDBStringAttachmentName, WrapperAttachmentSupport::safeAttachmentName(path)},
                             {kDBStringAttachmentKey, passKeyPlaceholder()}})) {
        mAttachmentError = QStringLiteral("The record has no room for the attachment's name");
        return kNotCreated;
    }
    const quint32 uniqueID = record->UniqueID();
    WrapperAttachmentSupport::Stored stored;
    // Beside the old file, which stays until the record naming the new one is saved.
    if (!attachments().stageAttachment(path, uniqueID, stored, &mAttachmentError))
        return kNotCreated;
    return saveWithStagedAttachment(index, uniqueID, stored.name, stored.passKey, stored.dictionary());
}

// Gives the record a copy of another record's attachment, whose unique ID is the value under
// kDuplicateAttachment. Name and pass key are taken over from the dictionary, so the room is
// checked with the real key and not with the placeholder.
int WrapperAttachments::dupAttachmentFromDict(const QVariantMap& attachment, int index) {
    mAttachmentError.clear();
    if (isReadOnly() || index < 0 || index >= mitems.size() ||
        !attachment.contains(keys::kDuplicateAttachment))
        return kBadArgument;
    DBRecord* record = getDBrecordFromIndex(index);
    if (!record)
        return kBadArgument;
    const QString name = attachment.value(keys::kAttachmentName).toString();
    const QString passKey = attachment.value(keys::kPasskey).toString();
    if (!stringsFit(record, {{kDBStringAttachmentName, name}, {kDBStringAttachmentKey, passKey}})) {
        mAttachmentError = QStringLiteral("The record has no room for the attachment's name");
        return kNotCreated;
    }
    const quint32 uniqueID = record->UniqueID();
    if (!attachments().stageCopy(attachment.value(keys::kDuplicateAttachment).toUInt(), uniqueID, passKey,
                                 &mAttachmentError))
        return kNotCreated;
    // Made anew instead of reusing the dictionary, so that the reference to the source record does
    // not end up in the item.
    const QVariantMap entry{
        {QString(keys::kAttachmentName), name},
        {QString(keys::kPasskey), passKey},
        {QString(keys::kAttachmentFileSize), attachment.value(keys::kAttachmentFileSize)}};
    return saveWithStagedAttachment(index, uniqueID, name, passKey, entry);
}

// Changes memory only and queues the file; the caller has to save. Null means that nothing was
// done, otherwise the result is the record to go on with.
DBRecord* WrapperAttachments::removeAttachment(int index) {
    if (isReadOnly() || index < 0 || index >= mitems.size())
        return nullptr;
    DBRecord* record = getDBrecordFromIndex(index);
    if (!record)
        return nullptr;
    const quint32 uniqueID = record->UniqueID();
    // Without a name there is nothing to clear and the date stays. The record is still marked, the
    // item loses its entry and the ID is queued, which also covers a file left behind without a
    // record naming it.
    if (recordHasAttachment(record)) {
        record = updateRecordModificationTime(index, record);
        if (DBRecord* cleared = insertStrings(
                record, {{kDBStringAttachmentName, QString()}, {kDBStringAttachmentKey, QString()}}))
            record = cleared;
    }
    record = markRecord(record, kDBFlagAttachmentRemoved);
    QVariantMap item = mitems.at(index).toMap();
    item.remove(keys::kAttachment);
    mitems[index] = item;
    // The file goes once a save of the record that no longer names it succeeded.
    mAttachmentsToDelete.append(uniqueID);
    return record;
}

// `removed` must not be null, as it is written before any check. It becomes true once the removal
// has been made in memory, whatever the save then returns.
int WrapperAttachments::deleteAttachmentAndSave(int index, bool* removed) {
    *removed = false;
    if (isReadOnly() || index < 0 || index >= mitems.size())
        return kBadArgument;
    DBRecord* record = getDBrecordFromIndex(index);
    if (!record)
        return kBadArgument;
    // What the removal changes, to be put back when the save fails.
    const QVariantMap item = mitems.at(index).toMap();
    const quint32 uniqueID = record->UniqueID();
    // Read now because the removal adds a mark and stores the record, after which the earlier
    // flags could not be worked out.
    const std::uint8_t flags = record->Flags();
    const bool hadStrings = recordHasAttachment(record);
    const QString name = recordString(*mdataBase, record, kDBStringAttachmentName).value_or(QString());
    const QString key = recordString(*mdataBase, record, kDBStringAttachmentKey).value_or(QString());
    const QString modified = recordString(*mdataBase, record, 9).value_or(QString());
    // An ID queued by an earlier removal has to outlive the undoing of this one. If 7 was already
    // waiting, a failed save leaves 7 in the list; if it was not, 7 is taken out again.
    const bool alreadyDue = mAttachmentsToDelete.contains(uniqueID);
    if (!removeAttachment(index))
        return kBadArgument;
    *removed = true;
    const int saved = saveToDataBase();
    if (saved == kSuccess)
        return kSuccess;
    record = getDBrecordFromIndex(index);
    // Only a record that had a name lost its strings and got a new date, so only then are the
    // three strings put back.
    if (record && hadStrings)
        record = insertStrings(record, {{kDBStringAttachmentName, name}, {kDBStringAttachmentKey, key}, {9, modified}});
    // Set after the strings, because storing them can change the flags. The old value replaces the
    // flags as a whole, which also takes the removal mark away.
    if (record)
        if (DBRecord* changeable = mdataBase->MakeRecordChangeable(record))
            changeable->SetFlags(flags);
    mitems[index] = item;
    if (!alreadyDue)
        mAttachmentsToDelete.removeAll(uniqueID);
    return saved;
}

// Walks the records from the start, so the cost grows with the file; recoverAttachmentFiles builds
// a table instead of calling this for each file. The step past the record just seen is needed, or
// the search would find the same one again.
DBRecord* WrapperAttachments::liveRecordWithUniqueID(quint32 uniqueID) const {
    if (!mdataBase)
        return nullptr;
    std::uint16_t index = 0;
    DBRecord* record = nullptr;
    while (mdataBase->GetNextRecordInTypeAndCategory(index, kAllCategories, kAllCategories, &record)) {
        if (record->UniqueID() == uniqueID)
            return record;
        ++index;
    }
    return nullptr;
}

// The answer has three forms: null when no live record names an attachment, a text that is not
// null when one does but its key cannot be read, and otherwise the key. Callers must test isNull,
// not isEmpty, or a file still in use could be taken for abandoned.
QString WrapperAttachments::namedPassKey(quint32 uniqueID) const {
    DBRecord* record = liveRecordWithUniqueID(uniqueID);
    if (!record || !recordHasAttachment(record))
        return {};
    const auto key = recordString(*mdataBase, record, kDBStringAttachmentKey);
    return key ? *key : QString(QLatin1String(""));
}

// Goes by what the records in memory name at this moment, so it belongs after a successful save;
// before one, the file on disk could still need what is removed here.
void WrapperAttachments::settleAttachments() {
    mAttachmentFilesLeft.clear();
    if (isReadOnly() || (mStagedAttachments.isEmpty() && mAttachmentsToDelete.isEmpty()))
        return;
    const WrapperAttachmentSupport files = attachments();
    // The list is emptied before the work starts, so each entry is handled once, whatever its
    // outcome.
    const QList<StagedAttachment> staged = std::exchange(mStagedAttachments, {});
    for (const StagedAttachment& entry : staged) {
        const QString key = namedPassKey(entry.uniqueID);
        // Suppose record 5 was given two files before one save, first under key A and then under
        // key B. It now names B, so A is discarded and B is put in place.
        if (!key.isNull() && key == entry.passKey) {
            // When the rename fails the next open puts the file in place.
            files.promoteStaged(entry.uniqueID, entry.passKey, &mAttachmentError);
        } else {
            files.discardStaged(entry.uniqueID, entry.passKey);
        }
    }
    const QList<quint32> gone = std::exchange(mAttachmentsToDelete, {});
    for (const quint32 id : gone) {
        QString why;
        // A record that got a new attachment after the removal names a key again, so its file
        // stays. A file that could not be removed is reported through mAttachmentFilesLeft and its
        // ID is not queued again.
        if (namedPassKey(id).isNull() && !files.removeAttachment(id, &why))
            mAttachmentFilesLeft.append(why);
    }
}

// Finishes what an interrupted run left between saving the record file and moving the attachment
// files. It needs a usable key, because names and keys are read from the records' contents.
void WrapperAttachments::recoverAttachmentFiles() {
    if (isReadOnly() || !mdataBase || !mdataBase->HasUsableKey() || mAttachmentsRecovered)
        return;
    // Set only past the checks above, so a file that is still locked gets its turn once it has
    // been unlocked.
    mAttachmentsRecovered = true;
    const WrapperAttachmentSupport files = attachments();
    const QList<WrapperAttachmentSupport::StagedFile> staged = files.stagedFiles();
    const QList<quint32> stored = files.attachmentFileIDs();
    if (staged.isEmpty() && stored.isEmpty())
        return;
    // Every live and deleted record by unique ID, from the headers alone.
    QHash<quint32, DBRecord*> live;
    QSet<quint32> deleted;
    std::uint16_t index = 0;
    DBRecord* record = nullptr;
    while (mdataBase->GetNextRecordInTypeAndCategory(index, kAllCategories, kAllCategories, &record)) {
        live.insert(record->UniqueID(), record);
        ++index;
    }
    for (const quint32 id : readAllDeletedRecordsFromDB())
        deleted.insert(id);
    // Gives the same three forms of answer as namedPassKey, but from the table, so there is no
    // walk through all records for each file.
    const auto keyOf = [&](quint32 id) -> QString {
        DBRecord* r = live.value(id);
        if (!r || !recordHasAttachment(r))
            return {};
        const auto key = recordString(*mdataBase, r, kDBStringAttachmentKey);
        return key ? *key : QString(QLatin1String(""));
    };
    bool promoted = false;
    for (const auto& file : staged) {
        const QString key = keyOf(file.uniqueID);
        // A check value that matches the key in the record shows that the save naming this file
        // went through and only the move was missing. An empty check value proves nothing and
        // never counts as a match.
        if (!key.isNull() && !file.check.isEmpty() && WrapperAttachmentSupport::keyCheck(key) == file.check &&
            files.promoteStaged(file.uniqueID, key)) {
            promoted = true;
            continue;
        }
        QFile::remove(file.path);
    }
    // Files of records that no longer name an attachment: their removal was
    // cut short after the save that dropped them.
    for (const quint32 id : stored) {
        // A file goes when its live record names no attachment, or when its record is among the
        // deleted ones. A live record whose key cannot be read gives a text that is not null, so
        // its file stays, and so does a file whose ID is unknown to both tables.
        if ((live.contains(id) && keyOf(id).isNull()) || (!live.contains(id) && deleted.contains(id)))
            files.removeAttachment(id);
    }
    if (!promoted)
        return;
    // The sizes in the items may stem from the files that were there before, so they are read
    // again for all items with an attachment.
    for (qsizetype i = 0; i < mitems.size(); ++i) {
        QVariantMap item = mitems.at(i).toMap();
        if (!item.contains(keys::kAttachment))
            continue;
        QVariantMap entry = item.value(keys::kAttachment).toMap();
        entry.insert(QString(keys::kAttachmentFileSize),
                     files.attachmentFileSizeText(item.value(keys::kRecordUniqueID).toUInt()));
        item.insert(QString(keys::kAttachment), entry);
        mitems[i] = item;
    }
}

// recordHasAttachment accepts a null record, so an index without a record ends here too. In both
// cases mAttachmentError stays empty.
bool WrapperAttachments::downloadAttachmentof(int index, const QString& path) {
    mAttachmentError.clear();
    DBRecord* record = getDBrecordFromIndex(index);
    if (!recordHasAttachment(record))
        return false;
    return attachments().downloadAttachment(record->UniqueID(), attachmentPassKey(index), path,
                                            &mAttachmentError);
}

bool WrapperAttachments::copyAttachmentsForRecords(const MVIndexSet* indexes, const QString& directory) {
    mAttachmentError.clear();
    // No value and an empty list are different requests. Null indexes pass on nullopt, as
    // writeBackup does for a whole backup; a set whose indexes all lie beyond the list passes on
    // an empty list.
    std::optional<QList<quint32>> ids;
    if (indexes) {
        ids.emplace();
        for (const std::uint32_t index : indexes->indeces()) {
            if (index < static_cast<std::uint32_t>(mitems.size()))
                ids->append(
                    mitems.at(static_cast<qsizetype>(index)).toMap().value(keys::kRecordUniqueID).toUInt());
        }
    }
    return attachments().copyAttachmentsForRecords(ids, directory, &mAttachmentError);
}

// Concerns the files alone: the record strings, the items and the lists of pending work are left
// as they are.
bool WrapperAttachments::deleteAllAttachments() {
    mAttachmentError.clear();
    return attachments().deleteAllAttachments(&mAttachmentError);
}

bool WrapperAttachments::deleteDirectoryContents(const QString& folder) {
    return WrapperAttachmentSupport::deleteDirectoryContents(folder);
}

// The IDs come from the items, not from the records, so an item's "Attachment" entry must be up to
// date before this is called.
bool WrapperAttachments::cleanupAttachmentFolder() const {
    QList<quint32> ids;
    for (const QVariant& entry : mitems) {
        const QVariantMap item = entry.toMap();
        if (item.contains(keys::kAttachment))
            ids.append(item.value(keys::kRecordUniqueID).toUInt());
    }
    return attachments().cleanupAttachmentFolder(ids);
}

// The path follows from the unique ID in the item. It is given whether or not the item has an
// attachment.
QString WrapperAttachments::completePathToAttachment(int index) const {
    if (index < 0 || index >= mitems.size())
        return {};
    return attachments().completePathToAttachment(
        mitems.at(index).toMap().value(keys::kRecordUniqueID).toUInt());
}

QString WrapperAttachments::completePathToAttachmentsWithRecordUID(const QString& hexText) const {
    return attachments().completePathToAttachmentsWithRecordUID(hexText);
}

QString WrapperAttachments::pathToAttachment() const {
    return attachments().pathToAttachment();
}

// Unlike attachmentDataFolder there is no falling back on the current user's folder: without an
// open record file the path is null.
QString WrapperAttachments::dbSyncAttachmentFolderPath() const {
    if (!mdataBase)
        return {};
    return WrapperAttachmentSupport(QFileInfo(databasePath()).absolutePath()).dbSyncAttachmentFolderPath();
}

QString WrapperAttachments::getRandomPassKey() {
    return WrapperAttachmentSupport::getRandomPassKey();
}

} // namespace kv
