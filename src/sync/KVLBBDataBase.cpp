/*
 * Answers a device-side merge from dictionaries in memory: initDataBaseWithPath parses the
 * exchange file into three lists, the merge queries and edits them, and writeNewDatabase has a
 * second parser write a snapshot to the path that was read. List entries are shared handles, so an
 * edit through one is seen by every holder of that handle, snapshots included. beginMergeChanges
 * therefore saves the dictionaries by value, and rollbackMergeChanges builds fresh handles from
 * them. A load has to succeed before a reply can be written, because only then is the path known.
 */
#include "sync/KVLBBDataBase.h"

#include "handheld/KVLDataBase.h"
#include "platform/DictionaryKeys.h"
#include "platform/Localization.h"
#include "service/KevrolinDataBaseWrapper.h"

#include <QDir>
#include <QFileInfo>

namespace kv {

namespace {

const QString kUnfiled = QString::fromLatin1(KevrolinDataBaseWrapper::kUnfiledUID);

QString str(const char* text) {
    return QString::fromLatin1(text);
}

// A missing mark reads as not set. databaseContentCopy is stricter for records: it wants the mark
// present and false.
bool markSet(const QVariantMap& item, const char* mark) {
    const auto it = item.constFind(str(mark));
    return it != item.constEnd() && it->toBool();
}

SyncItemList handles(const QVariantList& list) {
    return SyncSnapshot::itemsFromVariantList(list);
}

// Copies the dictionaries out of their handles, so later writes through a handle do not reach the
// copy. A null handle becomes an empty dictionary, which keeps the positions in step.
QList<QVariantMap> values(const SyncItemList& list) {
    QList<QVariantMap> out;
    out.reserve(list.size());
    for (const SyncItem& item : list)
        out.append(item ? *item : QVariantMap());
    return out;
}

SyncItemList fromValues(const QList<QVariantMap>& list) {
    SyncItemList out;
    out.reserve(list.size());
    for (const QVariantMap& item : list)
        out.append(std::make_shared<QVariantMap>(item));
    return out;
}

// Removes every dictionary equal to the given one.
void removeEqual(SyncItemList& list, const QVariantMap& item) {
    // The item must not be a reference into an entry that the list alone keeps alive: it is still
    // compared after the first match has been dropped.
    list.removeIf([&](const SyncItem& entry) { return entry && syncvalues::identical(*entry, item); });
}

} // namespace

KVLBBDataBase::KVLBBDataBase() : mBlowfishWrapper(std::make_unique<BlowfishWrapper>()) {}

KVLBBDataBase::~KVLBBDataBase() = default;

QString KVLBBDataBase::databasePath(const QString& workingFolder) {
    return QDir(workingFolder).filePath(str(kDataBaseName));
}

int KVLBBDataBase::initDataBaseWithPath(const QString& path) {
    mError.clear();
    // A missing file ends the call before a parser is made, so path, lists and parser keep what
    // they had.
    if (!QFileInfo(path).isFile()) {
        mError = QStringLiteral("No exchange file was received.");
        return 1;
    }
    auto parser = std::make_unique<KVLBlackBerryXMLParser>();
    parser->setPasswordPrompt(mPrompt);
    parser->setMaxFileBytes(mMaxFileBytes);
    const std::optional<QVariantMap> content = parser->ParseBBXmlFile(path);
    // Taken on failure as well, and the parser is kept too; the lists and mPath then hold their
    // former values.
    mPasswordInfo = parser->passwordInfo();
    if (!content) {
        mError = parser->lastError();
        mParser = std::move(parser);
        return 1;
    }
    mPath = path;
    mCategories = handles(content->value(keys::kCategories).toList());
    mTypes = handles(content->value(keys::kTypes).toList());
    mRecords = handles(content->value(keys::kRecords).toList());
    mParser = std::move(parser);
    return 0;
}

bool KVLBBDataBase::isPassworEnabled() const {
    return !mPasswordInfo.value(str(KVLBlackBerryXMLParser::kPasswordCribKey)).toString().isEmpty();
}

bool KVLBBDataBase::validatePassword(const QString&) const {
    // A file without a crib fails here too, so isPassworEnabled has to be asked first to tell "no
    // password" from "not opened".
    const auto crib = mPasswordInfo.constFind(str(KVLBlackBerryXMLParser::kPasswordCribKey));
    return crib != mPasswordInfo.constEnd() && crib->toString() == QLatin1String(kPasswordCrib);
}

int KVLBBDataBase::decryptUsingPassword(const QString& password) {
    if (!validatePassword(password))
        return kKVLWrongPassword;
    mBlowfishWrapper->setPassword(password);
    return kKVLSuccess;
}

bool KVLBBDataBase::isSyncPassworValid() const {
    return mPasswordInfo.value(str(KVLBlackBerryXMLParser::kSyncPasswordValidKey)).toBool();
}

QString KVLBBDataBase::iPhoneUserName() const {
    const auto it = mPasswordInfo.constFind(str(KVLBlackBerryXMLParser::kUserNameKey));
    return it == mPasswordInfo.constEnd() ? QString() : it->toString();
}

QString KVLBBDataBase::iPhoneUserID() const {
    const auto it = mPasswordInfo.constFind(str(KVLBlackBerryXMLParser::kUserIDKey));
    return it == mPasswordInfo.constEnd() ? QString() : it->toString();
}

SyncSnapshot KVLBBDataBase::databaseContentCopy() const {
    // Handles are copied, not dictionaries: a change made through the snapshot changes this
    // object's items, while adding to or removing from its lists does not.
    SyncSnapshot snapshot;
    snapshot.categories = mCategories;
    snapshot.types = mTypes;
    SyncItemList records;
    for (const SyncItem& record : mRecords) {
        if (!record)
            continue;
        // Of three records, one marked true, one marked false and one unmarked, just the second is
        // returned.
        const auto mark = record->constFind(str(KVLBlackBerryXMLParser::kIsDeleted));
        if (mark != record->constEnd() && !mark->toBool())
            records.append(record);
    }
    snapshot.records = records;
    return snapshot;
}

QStringList KVLBBDataBase::marked(const SyncItemList& list, const char* mark) {
    QStringList uids;
    for (const SyncItem& item : list)
        if (item && markSet(*item, mark))
            uids.append(item->value(keys::kUID).toString());
    return uids;
}

QStringList KVLBBDataBase::readAllEditedCategoriesFromDB() {
    return marked(mCategories, KVLBlackBerryXMLParser::kIsModified);
}

QStringList KVLBBDataBase::readAllEditedTypesFromDB() {
    return marked(mTypes, KVLBlackBerryXMLParser::kIsModified);
}

QStringList KVLBBDataBase::readAllDeletedCategoriesFromDB() {
    return marked(mCategories, KVLBlackBerryXMLParser::kIsDeleted);
}

QStringList KVLBBDataBase::readAllDeletedTypesFromDB() {
    return marked(mTypes, KVLBlackBerryXMLParser::kIsDeleted);
}

// Records are reported by their number, where categories and types go by the UID text.
QList<quint32> KVLBBDataBase::readAllEditedRecordsFromDB() {
    QList<quint32> ids;
    for (const SyncItem& record : mRecords)
        if (record && markSet(*record, KVLBlackBerryXMLParser::kIsModified))
            ids.append(syncvalues::recordIDOf(*record));
    return ids;
}

QList<quint32> KVLBBDataBase::readAllDeletedRecordsFromDB() {
    QList<quint32> ids;
    for (const SyncItem& record : mRecords)
        if (record && markSet(*record, KVLBlackBerryXMLParser::kIsDeleted))
            ids.append(syncvalues::recordIDOf(*record));
    return ids;
}

// Appends without looking for an equal UID, so the caller has to choose between adding and
// replacing; replaceByUID would reach only the first of two equal entries.
int KVLBBDataBase::addCategory(const QVariantMap& category) {
    mCategories.append(std::make_shared<QVariantMap>(category));
    return kKVLSuccess;
}

int KVLBBDataBase::addType(const QVariantMap& type) {
    mTypes.append(std::make_shared<QVariantMap>(type));
    return kKVLSuccess;
}

int KVLBBDataBase::addRecord(const QVariantMap& record) {
    mRecords.append(std::make_shared<QVariantMap>(record));
    return kKVLSuccess;
}

namespace {

// Overwrites the first match through its handle, so a snapshot sharing it shows the new values as
// well. Without a match nothing is added.
int replaceByUID(SyncItemList& list, const QVariantMap& item) {
    const QString uid = item.value(keys::kUID).toString();
    for (SyncItem& entry : list)
        if (entry && entry->value(keys::kUID).toString() == uid) {
            *entry = item;
            return kKVLSuccess;
        }
    return kKVLFailure;
}

} // namespace

int KVLBBDataBase::replaceCategory(const QVariantMap& category) {
    return replaceByUID(mCategories, category);
}

int KVLBBDataBase::replaceType(const QVariantMap& type) {
    return replaceByUID(mTypes, type);
}

int KVLBBDataBase::replaceRecordForMobileDevice(const QVariantMap& record) {
    // Matched on the record's unique ID, not on UID as categories and types are. The whole
    // dictionary is exchanged, so fields the new one lacks are gone.
    const QVariant wanted = record.value(keys::kRecordUniqueID);
    for (SyncItem& entry : mRecords)
        if (entry && syncvalues::sameValue(entry->value(keys::kRecordUniqueID), wanted)) {
            *entry = record;
            return kKVLSuccess;
        }
    return kKVLFailure;
}

// Goes by equality of the whole dictionary: a record that differs in one field stays, and the
// result is success either way.
int KVLBBDataBase::removeRecordWhileSync(const QVariantMap& record) {
    removeEqual(mRecords, record);
    return kKVLSuccess;
}

// Rewrites type, name, icon and mask and leaves the category fields alone; removeCategory sets
// those itself.
void KVLBBDataBase::presentAsUnfiledType(QVariantMap& record) {
    record.insert(QString(keys::kTypeUID), kUnfiled);
    record.insert(QString(keys::kName), localized("Unfiled"));
    record.insert(QString(keys::kIconID), kUnfiledIconID);
    record.insert(QString(keys::kMask), 0);
}

int KVLBBDataBase::removeCategory(const QVariantMap& category) {
    const auto uid = category.constFind(keys::kUID);
    // Unfiled is where the records of a removed category go, so it cannot be removed itself.
    if (uid == category.constEnd() || uid->toString() == kUnfiled)
        return kKVLRefused;
    const QString categoryUID = uid->toString();
    for (SyncItem& record : mRecords) {
        if (!record || record->value(keys::kCategoryUID).toString() != categoryUID)
            continue;
        // Only a record whose type is Unfiled already gets the Unfiled look; one with another type
        // keeps its name and icon and just changes category.
        if (record->value(keys::kTypeUID).toString() == kUnfiled)
            presentAsUnfiledType(*record);
        record->insert(QString(keys::kCategoryUID), kUnfiled);
        record->insert(QString(keys::kCategory), localized("Unfiled"));
    }
    // Needs the dictionary exactly as held; deleteCategoriesWithUIDS passes a copy of the entry it
    // found.
    removeEqual(mCategories, category);
    return kKVLSuccess;
}

int KVLBBDataBase::removeType(const QVariantMap& type) {
    const auto uid = type.constFind(keys::kUID);
    if (uid == type.constEnd() || uid->toString() == kUnfiled)
        return kKVLRefused;
    const QString typeUID = uid->toString();
    for (SyncItem& record : mRecords)
        if (record && record->value(keys::kTypeUID).toString() == typeUID)
            presentAsUnfiledType(*record);
    removeEqual(mTypes, type);
    return kKVLSuccess;
}

int KVLBBDataBase::deleteCategoriesWithUIDS(const QStringList& uids) {
    // Unknown UIDs are passed over; the result is that of the last UID found.
    int result = kKVLSuccess;
    for (const QString& uid : uids)
        for (const SyncItem& category : mCategories)
            if (category && category->value(keys::kUID).toString() == uid) {
                // A copy, because the removal drops the entry this loop refers to. The break is
                // needed as well, since the list has changed under the loop.
                const QVariantMap found = *category;
                result = removeCategory(found);
                break;
            }
    return result;
}

int KVLBBDataBase::deleteTypesWithUIDS(const QStringList& uids) {
    int result = kKVLSuccess;
    for (const QString& uid : uids)
        for (const SyncItem& type : mTypes)
            if (type && type->value(keys::kUID).toString() == uid) {
                // Copy and break are needed for the same reasons as in deleteCategoriesWithUIDS.
                const QVariantMap found = *type;
                result = removeType(found);
                break;
            }
    return result;
}

int KVLBBDataBase::setIconforUnfiled() {
    // There is no parser until an existing file has been given to one.
    if (!mParser)
        return kKVLRefused;
    // An Unfiled record that brings custom fields keeps its own name, icon and mask.
    for (SyncItem& record : mRecords)
        if (record && record->value(keys::kTypeUID).toString() == kUnfiled &&
            !markSet(*record, KVLBlackBerryXMLParser::kHasCustomFields))
            presentAsUnfiledType(*record);
    return kKVLSuccess;
}

QList<quint32> KVLBBDataBase::readAllRecordsContainingAttachments() {
    QList<quint32> ids;
    for (const SyncItem& record : mRecords)
        if (record && record->contains(keys::kAttachment))
            ids.append(syncvalues::recordIDOf(*record));
    return ids;
}

int KVLBBDataBase::writeNewDatabase(const QVariantMap& snapshot) {
    // A fresh parser writes. It takes the simulator flag from the previous parser and the password
    // switch from the info read, so both must still be in place here.
    auto writer = std::make_unique<KVLBlackBerryXMLParser>();
    writer->setMIsFromSimulator(mParser && mParser->mIsFromSimulator());
    writer->setPasswordEnabled(isPassworEnabled());
    QString password = KevrolinDataBaseWrapper::passwordForSync();
    writer->setPasswordString(password);
    password.fill(QChar(0));
    // The path is empty when no load succeeded; the call then fails without touching a file.
    const bool written = !mPath.isEmpty() && writer->readPlist(snapshot, mPath);
    if (!written)
        mError = writer->lastError();
    // The writer takes the reader's place even after a failed write, so xmlParser() returns it
    // from here on.
    mParser = std::move(writer);
    return written ? kKVLSuccess : kKVLFailure;
}

bool KVLBBDataBase::beginMergeChanges() {
    // By value, since replacing and removing write through the handles: with handles saved here, a
    // category renamed from "Work" to "Jobs" would read "Jobs" in the saved list too. A second
    // call overwrites the first state.
    mSaved = Saved{values(mCategories), values(mTypes), values(mRecords)};
    return true;
}

bool KVLBBDataBase::commitMergeChanges() {
    // From here on rollbackMergeChanges finds nothing saved and does nothing.
    mSaved.reset();
    return true;
}

void KVLBBDataBase::rollbackMergeChanges() {
    if (!mSaved)
        return;
    // The handles are new, so a snapshot taken earlier keeps the merged dictionaries and no longer
    // follows this object.
    mCategories = fromValues(mSaved->categories);
    mTypes = fromValues(mSaved->types);
    mRecords = fromValues(mSaved->records);
    mSaved.reset();
}

} // namespace kv
