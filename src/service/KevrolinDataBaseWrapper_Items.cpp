// Items: adding, replacing and deleting records through the item list.
#include "service/KevrolinDataBaseWrapper.h"
#include "service/StoreResults.h"

#include "core/CKevrolinDatabase.h"
#include "platform/DictionaryKeys.h"
#include "platform/DistributedNotice.h"
#include "platform/Localization.h"
#include "service/MVEventLog.h"
#include "service/SmartLists.h"
#include "service/WrapperAttachmentSupport.h"

#include <QFile>

#include <algorithm>
#include <utility>

namespace kv {

quint16 WrapperRecords::recordIndexOfItem(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= mrecordIndexes.size())
        return kDBNoIndex;
    return mrecordIndexes[static_cast<std::size_t>(index)];
}

DBRecord* WrapperRecords::getDBrecordFromIndex(int index) const {
    if (!mdataBase)
        return nullptr;
    std::uint16_t mapIndex = recordIndexOfItem(index);
    DBRecord* record = nullptr;
    if (!mdataBase->GetNextRecordInTypeAndCategory(mapIndex, kAllCategories, kAllCategories, &record))
        return nullptr;
    return record;
}

DBRecord* WrapperRecords::createNewRecord(QVariantMap& item) {
    return createNewDBRecord(item, nullptr);
}

DBRecord* WrapperRecords::replaceRecord(DBRecord* record, QVariantMap& item, bool* unchanged) {
    return createNewDBRecord(item, record, unchanged);
}

void WrapperRecords::deleteRecordFromDB(DBRecord* record) {
    if (mdataBase && record)
        mdataBase->DeleteRecord(record);
}

int WrapperRecords::objectsAtIndexes(const MVIndexSet* indexes, QVariantList* itemsArray) const {
    if (itemsArray)
        itemsArray->clear();
    if (!indexes)
        return kBadArgument;
    for (const std::uint32_t index : indexes->indeces()) {
        if (index < static_cast<std::uint32_t>(mitems.size()) && itemsArray)
            itemsArray->append(mitems.at(static_cast<qsizetype>(index)));
    }
    return kSuccess;
}

QString WrapperRecords::logDescription(const QVariantMap& item) const {
    return MVEventLog::descriptionForItem(item, typeProperties(item.value(keys::kTypeUID).toString()));
}

int WrapperRecords::saveItemChange(const std::function<void()>& onSaved) {
    const int err = saveToDataBase(onSaved);
    // A closed file was already read afresh by the save.
    if (err == kSuccess || err == kDBErrNotOpen || !mdataBase)
        return err;
    // The change is undone in memory: the list shows what the file holds, and
    // a retry stores the record once, not beside a copy kept from this try.
    mdataBase->DiscardUnsavedChanges();
    const WrapperAttachmentSupport files = wrapper().attachments();
    for (const StagedAttachment& entry : std::exchange(mStagedAttachments, {}))
        files.discardStaged(entry.uniqueID, entry.passKey);
    mAttachmentsToDelete.clear(); // their records were not deleted
    reloadData();
    return err;
}

int WrapperRecords::addNewItem(const QVariantMap& given) {
    mAttachmentError.clear();
    if (given.isEmpty() || !mdataBase || isReadOnly())
        return kBadArgument;
    // The record map is full: said as such, before any file is staged.
    if (mdataBase->GetRecordCount() >= kDBMaxRecords)
        return kDBErrRecordFileFull;
    QVariantMap item = given;
    // An item whose names do not match its UIDs is filed under Unfiled.
    if (item.value(keys::kType).toString() !=
        wrapper().typeNameWithUID(item.value(keys::kTypeUID).toString())) {
        item.insert(QString(keys::kType), localized("Unfiled"));
        item.insert(QString(keys::kTypeUID), QLatin1String(kUnfiledUID));
    }
    if (item.value(keys::kCategory).toString() !=
        wrapper().categoryNameWithUID(item.value(keys::kCategoryUID).toString())) {
        item.insert(QString(keys::kCategory), localized("Unfiled"));
        item.insert(QString(keys::kCategoryUID), QLatin1String(kUnfiledUID));
    }
    // A new record always gets its own unique ID; it is chosen here because
    // the attachment file is named by it and is stored before the record.
    item.remove(keys::kPalmUID);
    const quint32 uniqueID = mdataBase->NewUniqueID();
    item.insert(QString(keys::kRecordUniqueID), uniqueID);
    // The attachment is stored by its own step.
    const bool hasAttachment = item.contains(keys::kAttachment);
    const QVariantMap attachment = item.take(keys::kAttachment).toMap();
    const QString attachmentName = attachment.value(keys::kAttachmentName).toString();
    const bool duplicate =
        hasAttachment && !attachmentName.isEmpty() && attachment.contains(keys::kDuplicateAttachment);
    const QString sourcePath = attachment.value(keys::kAttachmentPath).toString();
    const bool encrypt = hasAttachment && !attachmentName.isEmpty() && !duplicate && !sourcePath.isEmpty();

    // The file first, staged beside where it will lie: a source that cannot
    // be read adds nothing at all, and the file takes its name only once the
    // record naming it is saved.
    const WrapperAttachmentSupport files = wrapper().attachments();
    WrapperAttachmentSupport::Stored stored;
    if (duplicate) {
        stored.name = attachmentName;
        stored.passKey = attachment.value(keys::kPasskey).toString();
        if (!files.stageCopy(attachment.value(keys::kDuplicateAttachment).toUInt(), uniqueID, stored.passKey,
                             &mAttachmentError))
            return kNotCreated;
    } else if (encrypt) {
        if (!files.stageAttachment(sourcePath, uniqueID, stored, &mAttachmentError))
            return kNotCreated;
    } else if (hasAttachment && attachmentName.isEmpty()) {
        files.removeAttachment(uniqueID); // a leftover of an earlier record of that ID
    }

    DBRecord* record = createNewRecord(item);
    if (!record) {
        if (duplicate || encrypt)
            files.discardStaged(uniqueID, stored.passKey);
        return kBadArgument;
    }
    mrecordIndexes.push_back(mdataBase->GetRecordIndex(record));
    mitems.append(item);
    int attached = kSuccess;
    if (duplicate || encrypt) {
        QVariantMap entry = stored.dictionary();
        if (duplicate)
            entry.insert(QString(keys::kAttachmentFileSize), attachment.value(keys::kAttachmentFileSize));
        attached =
            wrapper().attachStored(static_cast<int>(mitems.size() - 1), stored.name, stored.passKey, entry);
        if (attached == kSuccess)
            mStagedAttachments.append({uniqueID, stored.passKey}); // put in place by the save
        else
            files.discardStaged(uniqueID, stored.passKey);
    }
    if (const int saved = saveItemChange(); saved != kSuccess)
        return saved;
    return attached == kSuccess ? kSuccess : kStoredWithoutAttachment;
}

int WrapperRecords::replaceItem(QVariantMap& item, int index) {
    mAttachmentError.clear();
    if (item.isEmpty() || isReadOnly())
        return kBadArgument;
    DBRecord* record = getDBrecordFromIndex(index);
    if (!record || index >= mitems.size())
        return kBadArgument;
    const QVariantMap previous = mitems.at(index).toMap();
    const quint32 uniqueID = record->UniqueID();

    const bool hasAttachment = item.contains(keys::kAttachment);
    const QVariantMap attachment = item.value(keys::kAttachment).toMap();
    const bool removing = hasAttachment && attachment.value(keys::kAttachmentName).toString().isEmpty();
    const QString sourcePath = attachment.value(keys::kAttachmentPath).toString();
    const bool adding = hasAttachment && !removing && !sourcePath.isEmpty();
    const bool hadAttachment = previous.contains(keys::kAttachment);
    // The record keeps the attachment it names unless the caller asks for its
    // removal; a new one is named only once its file is stored.
    if (removing) {
        item.insert(QString(keys::kAttachment),
                    QVariantMap{{QString(keys::kAttachmentName), QString()}, {QString(keys::kPasskey), QString()}});
    } else if (hadAttachment) {
        item.insert(QString(keys::kAttachment), previous.value(keys::kAttachment));
    } else {
        item.remove(keys::kAttachment);
    }
    const bool fileToRemove =
        removing && (hadAttachment || wrapper().attachments().hasAttachmentFile(uniqueID));

    int result = kSuccess;
    bool unchanged = false;
    if (replaceRecord(record, item, &unchanged)) {
        logEvent(QStringLiteral("Modify Record"), logDescription(previous));
        if (removing)
            item.remove(keys::kAttachment);
        mitems[index] = item;
        result = saveItemChange();
        if (result != kSuccess)
            return result;
        if (fileToRemove) {
            // The phones learn of the removal by the mark; the file goes
            // once the saved record no longer names it.
            wrapper().markRecord(getDBrecordFromIndex(index), kDBFlagAttachmentRemoved);
            mAttachmentsToDelete.append(uniqueID);
            mdataBase->SetSaveForSmartType(true); // the mark alone must reach the file
            result = saveToDataBase();
        }
    } else if (!unchanged) {
        // Nothing was stored (a record too big for the file): the item stays as it was.
        if (hasAttachment)
            item.insert(QString(keys::kAttachment), attachment);
        else
            item.remove(keys::kAttachment);
        return kBadArgument;
    } else if (removing) {
        item.remove(keys::kAttachment);
        if (fileToRemove) {
            wrapper().markRecord(getDBrecordFromIndex(index), kDBFlagAttachmentRemoved);
            mAttachmentsToDelete.append(uniqueID);
            mdataBase->SetSaveForSmartType(true); // the mark alone must reach the file
            result = saveToDataBase();
        }
    }
    if (result == kSuccess && adding) {
        // The edit is saved already: a failure here concerns the attachment only.
        if (wrapper().addAttachment(sourcePath, index) != kSuccess) // saves
            result = kStoredWithoutAttachment;
        // The caller's dictionary shows what the item now holds.
        item = mitems.at(index).toMap();
    }
    addRecentlyModifiedRecord(QString::number(uniqueID));
    return result;
}

int WrapperRecords::replaceItems(QList<std::pair<int, QVariantMap>> edits) {
    mAttachmentError.clear();
    if (isReadOnly())
        return kBadArgument;
    for (const auto& [index, item] : edits)
        if (item.isEmpty() || index < 0 || index >= mitems.size() || !getDBrecordFromIndex(index))
            return kBadArgument;
    int result = kSuccess;
    bool changed = false;
    QStringList modified;
    for (auto& [index, item] : edits) {
        DBRecord* record = getDBrecordFromIndex(index);
        const QVariantMap previous = mitems.at(index).toMap();
        // The attachment stays what the stored record has.
        if (previous.contains(keys::kAttachment))
            item.insert(QString(keys::kAttachment), previous.value(keys::kAttachment));
        else
            item.remove(keys::kAttachment);
        const quint32 uniqueID = record->UniqueID();
        bool unchanged = false;
        if (replaceRecord(record, item, &unchanged)) {
            logEvent(QStringLiteral("Modify Record"), logDescription(previous));
            mitems[index] = item;
            changed = true;
        } else if (!unchanged) {
            result = kBadArgument; // too big for the file: this one stays as it was
            continue;
        }
        modified.append(QString::number(uniqueID));
    }
    if (changed)
        if (const int saved = saveItemChange(); saved != kSuccess)
            return saved;
    for (const QString& uniqueID : modified)
        addRecentlyModifiedRecord(uniqueID);
    return result;
}

int WrapperRecords::removeItemWithoutSaving(int index, QList<quint32>* attachmentsToDelete,
                                            QList<RemovedItem>* removed) {
    if (index < 0 || index >= mitems.size())
        return kBadArgument;
    DBRecord* record = getDBrecordFromIndex(index);
    if (!record)
        return kBadArgument;
    const quint32 uniqueID = record->UniqueID();
    removed->append({index, QString::number(uniqueID), logDescription(mitems.at(index).toMap())});
    deleteRecordFromDB(record);
    // The attachment file goes after the save that deletes the record, so a
    // crash leaves at worst an orphan file, never a record without its file.
    if (!isReadOnly() && attachmentsToDelete)
        attachmentsToDelete->append(uniqueID);
    mSmartLists->removeFromMostViewed(index);
    mitems.removeAt(index);
    mrecordIndexes.erase(mrecordIndexes.begin() + index);
    return kSuccess;
}

int WrapperRecords::removeItemAtIndex(int index) {
    return removeItemsAtIndexes({index});
}

int WrapperRecords::removeItemsAtIndexes(QList<int> indexes) {
    std::sort(indexes.begin(), indexes.end(), std::greater<int>());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    int result = kSuccess;
    QList<quint32> attachmentsToDelete;
    QList<RemovedItem> removed;
    for (const int index : indexes) {
        if (removeItemWithoutSaving(index, &attachmentsToDelete, &removed) != kSuccess)
            result = kBadArgument;
    }
    if (removed.isEmpty())
        return result;
    // The files go with the save that deletes their records.
    mAttachmentsToDelete.append(attachmentsToDelete);
    // Only a saved delete is announced and leaves the recent lists: until
    // then the file, the lists and other processes still hold the records.
    const auto announce = [&] {
        QStringList uniqueIDs;
        for (const RemovedItem& item : std::as_const(removed))
            uniqueIDs.append(item.uniqueID);
        mSmartLists->forgetRecent(uniqueIDs);
        for (const RemovedItem& item : std::as_const(removed)) {
            if (!isReadOnly())
                postNotice(QLatin1String(kNoticeRecordDeleted), {item.index});
            logEvent(QStringLiteral("Delete Record"), item.logDescription);
        }
    };
    if (const int saved = saveItemChange(announce); saved != kSuccess)
        return saved;
    return result;
}

} // namespace kv
