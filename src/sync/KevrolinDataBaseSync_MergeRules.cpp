// The merge rules: how two snapshots of one user's data are combined, item by
// item, one way or both ways. Items are matched through an index of their
// identities, which answers as a scan from the start of the list would (the
// first match wins, later duplicates stay as they are), so a merge costs the
// sum of the two list lengths rather than their product.
#include "sync/KevrolinDataBaseSync.h"

#include "platform/DictionaryKeys.h"
#include "service/KevrolinDataBaseWrapper.h"
#include "service/MVEventLog.h"
#include "sync/SyncDeviceDatabase.h"

#include <unordered_set>

namespace kv {

using syncvalues::hasAttachment;
using syncvalues::recordIDOf;
using syncvalues::timestampOf;

namespace {

// A record ID as a number, for membership in the lists of IDs; none when the
// record has no numeric ID (such a record is in no list).
std::optional<double> idValue(const QVariantMap& item) {
    // The value is read as a variant first because the type decides what follows: a missing or
    // non-numeric ID gives no number at all rather than 0, which could wrongly match a listed ID
    // 0.
    const QVariant value = item.value(keys::kRecordUniqueID);
    if (!syncvalues::isNumber(value))
        return std::nullopt;
    // A boolean counts as 1 or 0, so an item whose ID is true is found in a list that contains 1.
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? 1.0 : 0.0;
    return value.toDouble();
}

// Membership test for the lists of deleted, edited and attachment-modified record IDs. It is
// filled once and then answers by hash lookup, so testing a record doesn't walk the list again.
class IDSet {
public:
    explicit IDSet(const QList<quint32>& ids) {
        mIDs.reserve(static_cast<std::size_t>(ids.size()));
        // A 32-bit ID fits a double exactly, so no two IDs collapse into one key. An item ID with
        // a fraction, such as 7.5, equals none of them.
        for (const quint32 id : ids)
            mIDs.insert(static_cast<double>(id));
    }
    bool holds(const QVariantMap& item) const {
        // An item without a numeric ID is reported as not held, which makes the merge treat it as
        // neither deleted nor edited.
        const std::optional<double> id = idValue(item);
        return id && mIDs.count(*id) != 0;
    }

private:
    std::unordered_set<double> mIDs;
};

// Sums the lengths of the lists that are present; an absent list adds nothing, while null entries
// inside a list are counted.
qsizetype countOf(const SyncSnapshot& snapshot) {
    qsizetype count = 0;
    for (const auto* list : {&snapshot.categories, &snapshot.types, &snapshot.records})
        if (*list)
            count += (*list)->size();
    return count;
}

// Whether the source's "Field 10" date is strictly later than the target's.
// An unreadable source date never wins; a readable one wins over an
// unreadable target date.
bool laterModificationDate(const QVariantMap& source, const QVariantMap& target) {
    const std::optional<qint64> sourceDate = syncvalues::modificationDateOf(source);
    if (!sourceDate)
        return false;
    const std::optional<qint64> targetDate = syncvalues::modificationDateOf(target);
    // Equal dates give false, so on a tie the target keeps its own version.
    return !targetDate || *sourceDate > *targetDate;
}

} // namespace

// ---- matching ----------------------------------------------------------------------

namespace {

// The first item of `search` whose value under `key` equals list[index]'s; items without it are passed over.
int scanForMatch(const SyncItemList& list, int index, const SyncItemList& search, QLatin1StringView key,
                 bool (*same)(const QVariant&, const QVariant&)) {
    // An index outside the list, a null item or an item without the key ends the search at once,
    // so two items that both lack the key are not taken for a match.
    if (index < 0 || index >= list.size() || !list.at(index) || !list.at(index)->contains(key))
        return SyncMatchIndex::kNotFound;
    const QVariant wanted = list.at(index)->value(key);
    for (qsizetype i = 0; i < search.size(); ++i) {
        const SyncItem& item = search.at(i);
        if (item && item->contains(key) && same(item->value(key), wanted))
            return static_cast<int>(i);
    }
    return SyncMatchIndex::kNotFound;
}

// Comparing as text makes a UID stored as the number 5 equal to one stored as the string "5".
bool sameText(const QVariant& a, const QVariant& b) {
    return a.toString() == b.toString();
}

} // namespace

// Looks up categories and types by UID text. The index is into `list`, the returned position into
// `search`.
int KevrolinDataBaseSync::findMatching(const SyncItemList& list, int index, const SyncItemList& search) {
    return scanForMatch(list, index, search, keys::kUID, sameText);
}

// Same search for records, but IDs are compared by value through sameValue rather than as text.
int KevrolinDataBaseSync::findMatchingRecord(const SyncItemList& list, int index, const SyncItemList& search) {
    return scanForMatch(list, index, search, keys::kRecordUniqueID, syncvalues::sameValue);
}

// The result is 0 for the same UID and 1 for everything else; it is no ordering, so it cannot
// drive a sort. Two items that both lack a UID count as different.
int KevrolinDataBaseSync::compareType(const QVariantMap& a, const QVariantMap& b) {
    return a.contains(keys::kUID) && b.contains(keys::kUID) &&
                   a.value(keys::kUID).toString() == b.value(keys::kUID).toString()
               ? 0
               : 1;
}

int KevrolinDataBaseSync::compareCategory(const QVariantMap& a, const QVariantMap& b) {
    return compareType(a, b);
}

// Writes the record's own ID into its attachment map as a marker. The record's map is reached
// through a shared handle, so every list holding that handle sees the marker. Doing it twice
// stores the same value again.
void KevrolinDataBaseSync::duplicaeAttachment(SyncItem& record) {
    if (!record || !record->contains(keys::kAttachment))
        return;
    // The nested map comes out as a copy, so the marker only takes effect once the copy is stored
    // back in the record below.
    QVariantMap attachment = record->value(keys::kAttachment).toMap();
    attachment.insert(QString(keys::kDuplicateAttachment), record->value(keys::kRecordUniqueID));
    record->insert(QString(keys::kAttachment), attachment);
}

// ---- deleted categories and types ----------------------------------------------------

SyncDeviceDatabase* KevrolinDataBaseSync::device(Family family) const {
    // Selects by the family passed in and may give null. The merge code then works on the lists
    // alone.
    return family == Family::IPhone ? mIPhoneDevice.get() : mBlackBerryDevice.get();
}

// Selects by the kind of sync that is running instead of by a family argument. A desktop file sync
// has neither flag set and gets null, which sends deleteDeleted to mRemote.
SyncDeviceDatabase* KevrolinDataBaseSync::activeDevice() const {
    if (mBlackBerrySync)
        return mBlackBerryDevice.get();
    return mPhoneSync ? mIPhoneDevice.get() : nullptr;
}

// Carries deletions across in both directions: UIDs deleted on the current side are removed from
// the other side and the reverse. The other side is the active device if there is one, otherwise
// mRemote.
void KevrolinDataBaseSync::deleteDeleted(bool categories) {
    // Both lists are read before anything is removed, so the removals below cannot change what the
    // opposite side is told to delete. A missing current database gives an empty list.
    const QStringList currentList = !mCurrent    ? QStringList()
                                    : categories ? mCurrent->deletedCategories()
                                                 : mCurrent->deletedTypes();
    SyncDeviceDatabase* dev = activeDevice();
    QStringList remoteList;
    if (dev)
        remoteList = categories ? dev->readAllDeletedCategoriesFromDB() : dev->readAllDeletedTypesFromDB();
    else if (mRemote)
        remoteList = categories ? mRemote->deletedCategories() : mRemote->deletedTypes();

    // Uses dev without a check, so it may only be called where dev is known to be set, as both
    // calls below are.
    const auto deleteOnDevice = [&](const QStringList& uids) {
        if (categories)
            dev->deleteCategoriesWithUIDS(uids);
        else
            dev->deleteTypesWithUIDS(uids);
    };
    // The exchange file's model still holds what the device marked deleted.
    if (dev && mBlackBerrySync)
        deleteOnDevice(remoteList);
    if (dev) {
        deleteOnDevice(currentList);
    } else if (mRemote) {
        // The wrapper is asked to remove one UID at a time, while a device takes the whole list in
        // one call.
        for (const QString& uid : currentList)
            categories ? mRemote->removeCategoryFromDB(uid) : mRemote->removeTypeFromDB(uid);
    }
    if (mCurrent)
        for (const QString& uid : remoteList)
            categories ? mCurrent->removeCategoryFromDB(uid) : mCurrent->removeTypeFromDB(uid);
}

// The two-way path of syncdataBase runs this and deleteDeletedTypes before it takes its snapshots,
// so removed items don't enter the merge and come back.
void KevrolinDataBaseSync::deleteDeletedCategories() {
    deleteDeleted(true);
}

void KevrolinDataBaseSync::deleteDeletedTypes() {
    deleteDeleted(false);
}

// ---- merge entry ----------------------------------------------------------------------

int KevrolinDataBaseSync::syncDictionaryForIPhone(SyncSnapshot& current, SyncSnapshot& remote, int mode,
                                                  int conflict) {
    // The family picks the device object and, in a two-way merge, how a category taken from the
    // other side is stamped.
    return syncDictionary(Family::IPhone, current, remote, mode, conflict);
}

int KevrolinDataBaseSync::syncDictionaryForBB(SyncSnapshot& current, SyncSnapshot& remote, int mode,
                                              int conflict) {
    return syncDictionary(Family::BlackBerry, current, remote, mode, conflict);
}

// Runs the merge in a fixed order: categories, types, then records. One-way modes change only the
// target snapshot. Two-way mode first merges into `current` and then fills `remote` from the
// outcome, with the device's changes bracketed by begin and commit or rollback.
int KevrolinDataBaseSync::syncDictionary(Family family, SyncSnapshot& current, SyncSnapshot& remote, int mode,
                                         int conflict) {
    SyncItemList resultRemote;
    // A one-way merge walks only its source, so only that is counted; a two-way merge counts both.
    // With 15 items in current and 12 in remote, the totals are 15, 12 or 27.
    if (mode == kModeCurrentToRemote)
        mTotal = static_cast<int>(countOf(current));
    else if (mode == kModeRemoteToCurrent)
        mTotal = static_cast<int>(countOf(remote));
    else if (mode == kModeTwoWay)
        mTotal = static_cast<int>(countOf(current) + countOf(remote));
    calProgressIndicator();

    // The one-way operations speak of a target and a source; in mode 0 the
    // target is the remote side, so "current wins" is "source wins".
    int rule = conflict;
    // With conflict kCurrentWins the rule becomes kRemoteWins, which the one-way methods read as
    // "replace the target". kLatestWins passes unchanged because it compares source with target
    // whichever side is which.
    if (mode == kModeCurrentToRemote && (conflict == kCurrentWins || conflict == kRemoteWins))
        rule = conflict == kCurrentWins ? kRemoteWins : kCurrentWins;

    // Points at the live list, not a copy. Types appended from the other side during the merge can
    // therefore be found by describe() when the records are handled afterwards.
    mLogTypes = current.types ? &*current.types : nullptr;
    // One-way merges leave the device out of this transaction; their result is only in the target
    // snapshot.
    SyncDeviceDatabase* dev = mode == kModeTwoWay ? device(family) : nullptr;
    // A refused start returns before either snapshot has been touched.
    if (dev && !dev->beginMergeChanges())
        return kSyncFailure;
    bool recordsMerged = false;
    try {
        // If either side lacks the list, the other side's is left as it is; an absent list is not
        // treated as an empty one.
        const auto holders = [&](std::optional<SyncItemList>& c, std::optional<SyncItemList>& r, bool cats) {
            if (!c || !r)
                return;
            // The first argument is the one that gets changed, so the order of the two lists
            // decides the direction.
            if (mode == kModeCurrentToRemote)
                compareRecordHolders(*r, *c, rule);
            else if (mode == kModeRemoteToCurrent)
                compareRecordHolders(*c, *r, rule);
            else if (mode == kModeTwoWay)
                compareHoldersWhileSync(family, cats, *c, *r);
        };
        holders(current.categories, remote.categories, true);
        holders(current.types, remote.types, false);
        if (current.records && remote.records) {
            if (mode == kModeCurrentToRemote)
                compareRecords(*remote.records, *current.records, rule);
            else if (mode == kModeRemoteToCurrent)
                compareRecords(*current.records, *remote.records, rule);
            else if (mode == kModeTwoWay) {
                compareRecordsWhileSync(family, *current.records, *remote.records, conflict, resultRemote);
                // Tells a merge that ended with no records apart from one that did not run.
                // Without it, a missing list on one side would replace the remote records with an
                // empty list.
                recordsMerged = true;
            }
        }
    } catch (...) {
        // The device's changes are undone and the exception goes on to the caller. The snapshots
        // are not restored and may be half merged, so a caller must not write them.
        mLogTypes = nullptr;
        if (dev)
            dev->rollbackMergeChanges();
        throw;
    }
    mLogTypes = nullptr;
    // A failed commit returns before the remote snapshot is filled, but `current` already holds
    // the merged lists.
    if (dev && !dev->commitMergeChanges())
        return kSyncFailure;

    // Categories and types end up the same on both sides, so the merged current list is copied
    // over. Records have their own result list, because after a timestamp tie the two sides hold
    // different versions.
    if (mode == kModeTwoWay) {
        if (current.categories && remote.categories)
            remote.categories = current.categories;
        if (current.types && remote.types)
            remote.types = current.types;
        if (recordsMerged)
            remote.records = resultRemote;
    }
    return kSyncSuccess;
}

// ---- one-way merges ------------------------------------------------------------------------

int KevrolinDataBaseSync::compareRecordHolders(SyncItemList& target, const SyncItemList& source, int conflict) {
    // One-way merge of categories or types. Only kRemoteWins replaces a matching item; under any
    // other rule, kLatestWins included, the target's version stays.
    SyncMatchIndex index(SyncMatchIndex::By::UID, target);
    const SyncItemList items = source; // the source may be the target's own list
    for (const SyncItem& item : items) {
        if (!item || index.holdsIdentical(*item))
            continue;
        const int found = index.firstMatch(*item);
        if (found == kNotFound) {
            target.append(item);
            // The index must learn of the appended item, so that a second source item with the
            // same UID matches it instead of being added again.
            index.appended(static_cast<int>(target.size() - 1));
        } else if (conflict == kRemoteWins) {
            target[found] = item;
        }
        calProgressIndicator();
    }
    return kSyncSuccess;
}

// One-way merge of records. Besides changing the target list, it queues the attachment work that
// syncdataBase later carries out on the target's folder.
int KevrolinDataBaseSync::compareRecords(SyncItemList& target, const SyncItemList& source, int conflict) {
    SyncMatchIndex index(SyncMatchIndex::By::RecordUniqueID, target);
    const SyncItemList items = source;
    for (SyncItem item : items) {
        if (!item || index.holdsIdentical(*item))
            continue;
        const int found = index.firstMatch(*item);
        // An unknown record is taken under any rule. A known one is taken if the source wins
        // outright, or under kLatestWins if its date is strictly later. The short-circuit keeps
        // target.at(found) from being reached with kNotFound.
        const bool take = found == kNotFound || conflict == kRemoteWins ||
                          (conflict == kLatestWins && laterModificationDate(*item, *target.at(found)));
        if (take) {
            if (hasAttachment(*item)) {
                duplicaeAttachment(item);
                // In a one-way merge both "InSrc" lists refer to the target's folder, whichever
                // side that is: syncdataBase removes the IDs in the delete list there, then copies
                // the required ones in from the source.
                requiredAttachmentInSrc.append(recordIDOf(*item));
            }
            if (found == kNotFound) {
                target.append(item);
                index.appended(static_cast<int>(target.size() - 1));
            } else {
                // Must come before the assignment below, since the replaced record is the only
                // place that still tells whether an old attachment has to go.
                if (hasAttachment(*target.at(found)))
                    attachmentsToBeDeletedInSrc.append(recordIDOf(*target.at(found)));
                target[found] = item;
            }
        }
        calProgressIndicator();
    }
    return kSyncSuccess;
}

// ---- two-way merges ------------------------------------------------------------------------

int KevrolinDataBaseSync::compareCategoriesForIPhoneWhileSync(SyncItemList& current, const SyncItemList& remote) {
    return compareHoldersWhileSync(Family::IPhone, true, current, remote);
}

int KevrolinDataBaseSync::compareCategoriesForBBWhileSync(SyncItemList& current, const SyncItemList& remote) {
    return compareHoldersWhileSync(Family::BlackBerry, true, current, remote);
}

int KevrolinDataBaseSync::compareTypesForIPhoneWhileSync(SyncItemList& current, const SyncItemList& remote) {
    return compareHoldersWhileSync(Family::IPhone, false, current, remote);
}

int KevrolinDataBaseSync::compareTypesForBBWhileSync(SyncItemList& current, const SyncItemList& remote) {
    return compareHoldersWhileSync(Family::BlackBerry, false, current, remote);
}

// Two-way merge of categories or types, decided by timestamps alone; the conflict rule isn't
// consulted. Only `current` is changed here, and syncDictionary copies it to the remote side
// afterwards. A device, if present, gets the current items it lacks or holds in an older version.
int KevrolinDataBaseSync::compareHoldersWhileSync(Family family, bool categories, SyncItemList& current,
                                                  const SyncItemList& given) {
    SyncDeviceDatabase* dev = device(family);
    const SyncItemList remote = given; // as it was at the start
    const SyncMatchIndex index(SyncMatchIndex::By::UID, remote);
    // One flag per remote item, set once a current item has matched it; whatever stays unset is
    // new to the current side.
    std::vector<char> matched(static_cast<std::size_t>(remote.size()), 0);
    const qsizetype count = current.size();
    for (qsizetype i = 0; i < count; ++i) {
        const SyncItem item = current.at(i);
        if (!item)
            continue;
        const int found = index.firstMatch(*item);
        if (found == kNotFound) {
            if (dev)
                categories ? dev->addCategory(*item) : dev->addType(*item);
            continue;
        }
        matched[static_cast<std::size_t>(found)] = 1;
        const SyncItem& other = remote.at(found);
        const double ours = timestampOf(*item);
        const double theirs = timestampOf(*other);
        // With ours 120 and theirs 100 the device gets our item; with 100 and 120 the current list
        // takes theirs. Equal stamps leave the current item in place and send nothing.
        if (ours > theirs) {
            if (dev)
                categories ? dev->replaceCategory(*item) : dev->replaceType(*item);
        } else if (theirs > ours) {
            if (family == Family::IPhone && categories) {
                // The phone family stamps a category it takes with the time of the merge.
                auto stamped = std::make_shared<QVariantMap>(*other);
                // The stamp goes into a fresh copy of the map, so the remote item, which other
                // lists share, keeps its own timestamp.
                stamped->insert(QString(keys::kTimestamp), now());
                current[i] = stamped;
            } else {
                current[i] = other;
            }
        }
    }
    // Matching marks just the first remote item with a UID. If remote holds the same UID twice,
    // the second is appended here even though the first was matched.
    for (qsizetype j = 0; j < remote.size(); ++j)
        if (!matched[static_cast<std::size_t>(j)])
            current.append(remote.at(j));
    return kSyncSuccess;
}

int KevrolinDataBaseSync::compareRecordsWithTimeStampForIPhoneWhileSync(SyncItemList& current,
                                                                        const SyncItemList& remote, int conflict,
                                                                        SyncItemList& resultRemoteRecords) {
    return compareRecordsWhileSync(Family::IPhone, current, remote, conflict, resultRemoteRecords);
}

int KevrolinDataBaseSync::compareRecordsWithTimeStampForBBWhileSync(SyncItemList& current,
                                                                    const SyncItemList& remote, int conflict,
                                                                    SyncItemList& resultRemoteRecords) {
    return compareRecordsWhileSync(Family::BlackBerry, current, remote, conflict, resultRemoteRecords);
}

// Finds the item's type by UID so that the log text can use it. Without a type list or a matching
// type, an empty map is passed on.
QString KevrolinDataBaseSync::describe(const QVariantMap& item) const {
    QVariantMap type;
    if (mLogTypes) {
        const QString uid = item.value(keys::kTypeUID).toString();
        for (const SyncItem& candidate : *mLogTypes)
            if (candidate && candidate->value(keys::kUID).toString() == uid) {
                type = *candidate;
                break;
            }
    }
    return MVEventLog::descriptionForItem(item, type);
}

// Two-way merge of records. `current` is changed in place, while `result` collects what the remote
// side shall hold. Pass 1 settles records found only in current, pass 2 walks the remote ones. A
// record left out of both lists is thereby deleted on both sides.
int KevrolinDataBaseSync::compareRecordsWhileSync(Family family, SyncItemList& current, const SyncItemList& given,
                                                  int conflict, SyncItemList& result) {
    SyncDeviceDatabase* dev = device(family);
    const bool desktop = !mPhoneSync;
    // Copies the list but not the records: the handles still lead to the same maps, so changes
    // made to an item below are visible to the caller too.
    const SyncItemList remote = given;

    // A supplied list function takes precedence over the database; with neither, the set is empty
    // and nothing counts as deleted.
    const IDSet currentDeleted(mLists.currentDeleted ? mLists.currentDeleted()
                               : mCurrent            ? mCurrent->readAllDeletedRecordsFromDB()
                                                     : QList<quint32>());
    const IDSet currentEdited(mLists.currentEdited ? mLists.currentEdited()
                              : mCurrent           ? mCurrent->readAllEditedRecordsFromDB()
                                                   : QList<quint32>());
    QList<quint32> remoteDeletedList;
    // The order matters: a supplied function first, then the device in a phone sync, then the
    // other wrapper.
    if (mLists.remoteDeleted)
        remoteDeletedList = mLists.remoteDeleted();
    else if (dev && mPhoneSync)
        remoteDeletedList = dev->readAllDeletedRecordsFromDB();
    else if (mRemote)
        remoteDeletedList = mRemote->readAllDeletedRecordsFromDB();
    const IDSet remoteDeleted(remoteDeletedList);
    const IDSet attachmentModified(dev && mPhoneSync ? dev->attachmentModifiedRecordDUIDs() : QList<quint32>());

    int added = 0;
    int modified = 0;

    // Pass 1: current records the remote side does not hold.
    {
        const SyncMatchIndex remoteIndex(SyncMatchIndex::By::RecordUniqueID, remote);
        SyncItemList kept;
        kept.reserve(current.size());
        for (SyncItem item : current) {
            // Records known to both sides are kept for pass 2 to judge; null entries are carried
            // along unchanged.
            if (!item || remoteIndex.firstMatch(*item) != kNotFound) {
                kept.append(item);
                continue;
            }
            // Reaching this point means the remote side lacks the record. Its deletion list tells
            // whether it was deleted there, and so goes here too, or is simply new and must be
            // sent over.
            if (remoteDeleted.holds(*item)) {
                // A deletion on the other side wins even over a later edit here.
                if (hasAttachment(*item))
                    attachmentsToBeDeletedInSrc.append(recordIDOf(*item));
                if (currentEdited.holds(*item))
                    logEvent(QStringLiteral("Removed \"%1\": deleted in the other database although changed "
                                            "here since the last sync")
                                 .arg(describe(*item)));
                continue;
            }
            if (hasAttachment(*item)) {
                duplicaeAttachment(item);
                // The "InDest" list is the opposite direction: syncdataBase copies these
                // attachments from the current folder to the other one.
                requiredAttachmentInDest.append(recordIDOf(*item));
            }
            result.append(item);
            if (dev)
                dev->addRecord(*item);
            kept.append(item);
        }
        // Counted before `current` is overwritten. With 10 records of which 2 were dropped, kept
        // holds 8 and deleted is 2.
        const int deleted = static_cast<int>(current.size() - kept.size());
        // Has to happen before pass 2 builds its index, because the removals shift the positions
        // the index hands out.
        current = kept;
        mResults = {QString::number(0), QString::number(deleted), QString::number(0)};
        if (deleted > 0)
            logEvent(QStringLiteral("%1 record(s) removed: deleted in the other database").arg(deleted));
    }

    // Pass 2: every remote record, in the version the rule chooses.
    SyncMatchIndex currentIndex(SyncMatchIndex::By::RecordUniqueID, current);
    // Puts a remote record into `current`, at position `found` or at the end. The callers append
    // the same handle to `result`, so the marker and view counter set here reach the remote side's
    // version as well.
    const auto take = [&](SyncItem item, int found) {
        if (hasAttachment(*item)) {
            duplicaeAttachment(item);
            requiredAttachmentInSrc.append(recordIDOf(*item));
        }
        if (found == kNotFound) {
            current.append(item);
            currentIndex.appended(static_cast<int>(current.size() - 1));
            ++added;
            return;
        }
        const SyncItem& replaced = current.at(found);
        // A desktop merge drops the replaced record's attachment whenever it has one. A phone
        // merge does so only if the device lists that attachment as modified.
        if (hasAttachment(*replaced) && (desktop || attachmentModified.holds(*replaced)))
            attachmentsToBeDeletedInSrc.append(recordIDOf(*replaced));
        // The view count of the current side survives the replacement. It has to be read before
        // the assignment below, because `replaced` refers to the very slot being overwritten.
        if (replaced->contains(keys::kRecordViewedCounter))
            item->insert(QString(keys::kRecordViewedCounter), replaced->value(keys::kRecordViewedCounter));
        current[found] = item;
        ++modified;
    };
    // The current version wins: it goes to `result`, the remote attachment is queued for deletion
    // and the current one for copying. syncdataBase deletes before it copies, so both lists may
    // name the same ID.
    const auto keepCurrent = [&](const SyncItem& item, int found, bool toDevice) {
        // This handle shares its map with the entry in `current`, so the kPalmUID taken from the
        // remote item is stored on both sides.
        SyncItem kept = current.at(found);
        if (item->contains(keys::kPalmUID))
            kept->insert(QString(keys::kPalmUID), item->value(keys::kPalmUID));
        if (hasAttachment(*item))
            attachmentsToBeDeletedInRemote.append(recordIDOf(*item));
        if (hasAttachment(*kept)) {
            duplicaeAttachment(kept);
            requiredAttachmentInDest.append(recordIDOf(*kept));
        }
        result.append(kept);
        if (toDevice && dev)
            dev->replaceRecordForMobileDevice(*kept);
    };

    for (SyncItem item : remote) {
        if (!item)
            continue;
        // Nothing differs, so no attachment is queued and neither counter moves. The record still
        // has to enter `result`, or the remote side would lose it.
        if (currentIndex.holdsIdentical(*item)) {
            if (hasAttachment(*item))
                duplicaeAttachment(item);
            result.append(item);
            if (dev)
                dev->replaceRecordForMobileDevice(*item);
            continue;
        }
        const int found = currentIndex.firstMatch(*item);
        if (found == kNotFound) {
            // Present there but missing here: if it was deleted here, it is left out of `result`
            // and disappears from the remote side too; otherwise it is new and goes to both.
            if (currentDeleted.holds(*item)) {
                if (dev)
                    dev->removeRecordWhileSync(*item);
                if (hasAttachment(*item))
                    attachmentsToBeDeletedInRemote.append(recordIDOf(*item));
            } else {
                result.append(item);
                take(item, kNotFound);
            }
            calProgressIndicator();
            continue;
        }
        const SyncItem& other = current.at(found);
        if (conflict == kRemoteWins) {
            // When the remote side wins outright, the current kPalmUID overwrites the remote one.
            // It is read before take() replaces the entry that `other` refers to.
            if (other->contains(keys::kPalmUID))
                item->insert(QString(keys::kPalmUID), other->value(keys::kPalmUID));
            result.append(item);
            take(item, found);
        } else if (conflict == kCurrentWins) {
            keepCurrent(item, found, false);
        } else {
            // Latest wins; a rule outside the three also keeps both sides as they are.
            const double theirs = timestampOf(*item);
            const double ours = timestampOf(*other);
            // With theirs 300 and ours 250 the remote version goes to both sides; with 250 and 300
            // the current one does. This uses the items' timestamps, unlike the one-way merge,
            // which compares modification dates.
            if (conflict == kLatestWins && theirs > ours) {
                // Here the remote item's own kPalmUID has priority, and the current one only fills
                // a gap.
                if (!item->contains(keys::kPalmUID) && other->contains(keys::kPalmUID))
                    item->insert(QString(keys::kPalmUID), other->value(keys::kPalmUID));
                result.append(item);
                take(item, found);
            } else if (conflict == kLatestWins && ours > theirs) {
                keepCurrent(item, found, true);
            } else {
                if (hasAttachment(*item))
                    duplicaeAttachment(item);
                // The remote version goes to `result` while `current` keeps its own, so the two
                // sides stay different and no attachments are copied or deleted.
                result.append(item);
                if (conflict == kLatestWins)
                    logEvent(QStringLiteral("\"%1\" was changed in both databases at the same time; each keeps "
                                            "its own version")
                                 .arg(describe(*other)));
            }
        }
        calProgressIndicator();
    }

    // The order is added, deleted, modified. The middle value was set by pass 1 and is carried
    // over: 3 added, 2 deleted and 1 modified give "3", "2", "1".
    mResults = {QString::number(added), mResults.value(1), QString::number(modified)};
    if (mShared)
        mShared->setMSyncResultsArray(mResults);
    return kSyncSuccess;
}

} // namespace kv
