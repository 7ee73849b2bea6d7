// Item, type and category dictionaries and the records they come from.
#include "service/KevrolinDataBaseWrapper.h"

#include "core/CKevrolinDatabase.h"
#include "core/SecureRandom.h"
#include "core/StringTable.h"
#include "platform/DictionaryKeys.h"
#include "platform/Localization.h"
#include "service/KevrolinString.h"
#include "service/WrapperAttachmentSupport.h"

#include <QFileInfo>

#include <QHash>

#include <array>
#include <cstring>

namespace kv {

namespace {

// Translates between the database's packed records and QVariantMap dictionaries. When reading,
// type and category records fill mtypes and mcategories, and buildItem turns an item's header
// numbers and string table into a dictionary. It takes labels and the mask from mtypes, so types
// have to be loaded before items are built. When writing, a fresh block is filled string by string
// and handed to StoreRecord as the last step, so an early return leaves the stored record as it
// was. Setting a string may move the block, so pointers into it have to be fetched again with
// BlockRecord.
QString uidText(const std::uint8_t* bytes) {
    UID uid;
    std::memcpy(uid.bytes.data(), bytes, 8);
    return QString::fromLatin1(UID_ToString(uid));
}

// Writes exactly 8 bytes, so `bytes` must point at a whole UID field. The text passes through
// Latin-1, as it does on the way back in uidText.
void putUID(std::uint8_t* bytes, const QVariant& text) {
    UID uid;
    String_ToUID(text.toString().toLatin1().toStdString(), uid);
    std::memcpy(bytes, uid.bytes.data(), 8);
}

// String i of a readable string table of `size` bytes.
std::string_view tableString(const std::uint8_t* data, std::size_t size, std::size_t i) {
    // The view returned points into `data` and lasts no longer than that buffer. A string that
    // can't be found gives an empty view, the same as a string stored empty, so callers can't tell
    // the two apart.
    const std::span<const std::uint8_t> table(data, size);
    auto at = STGotoString(table, i);
    if (!at)
        return {};
    std::size_t cursor = *at;
    const auto text = STGetString(table, cursor);
    return text ? *text : std::string_view{};
}

// Works on a type dictionary and on an item's custom fields alike, since both key their entries by
// fieldKey(n). A missing field or label falls through the QVariant conversions to an empty string.
QString fieldLabel(const QVariantMap& dict, int n) {
    return dict.value(keys::fieldKey(n)).toMap().value(keys::kFieldName).toString();
}

// Builds the entry shape that fieldLabel and getMaskValueFromDict take apart again; the three have
// to agree on the keys.
QVariantMap fieldEntry(const QString& label, bool mask) {
    return {{QString(keys::kFieldName), label}, {QString(keys::kMask), mask}};
}

// Replaces string n of a readable block's table, keeping the size in its header.
bool setBlockString(RecordBlock& block, std::size_t n, const QString& text) {
    const std::string bytes = CKevrolString(text);
    if (!STReplaceString(block, kDBRecordHeaderSize, n, std::string_view(bytes)))
        return false;
    // The header is fetched after the replacement because the block may have moved. Its size
    // counts everything behind the header, so it has to follow each change in a string's length.
    BlockRecord(block)->SetDataSize(static_cast<std::uint16_t>(block.size() - kDBRecordHeaderSize));
    return true;
}

// Writing uint{...} gives the QVariant one type whatever the field's width, and fails to compile
// if a value would be narrowed.
void putFlags(QVariantMap& dict, const DBRecord* record) {
    dict.insert(QString(keys::kCloudSyncFlag), uint{record->CloudSyncFlag()});
    dict.insert(QString(keys::kReserveFlagFirst), uint{record->ReserveFlagFirst()});
    dict.insert(QString(keys::kReserveFlagSecond), uint{record->ReserveFlagSecond()});
    dict.insert(QString(keys::kReserveFlagThird), uint{record->ReserveFlagThird()});
}

// Carries over what an edit must not lose. The unique ID, view counter, UID, icon, mask and time
// stamp are left out, because which of them apply depends on the kind of record; the callers set
// those themselves.
void copyHeaderForEdit(DBRecord* to, const DBRecord* from) {
    to->SetFlags(from->Flags());
    to->SetPalmID(from->PalmID());
    to->SetOldCRC(from->OldCRC());
    to->SetCloudSyncFlag(from->CloudSyncFlag());
    to->SetReserveFlagFirst(from->ReserveFlagFirst());
    to->SetReserveFlagSecond(from->ReserveFlagSecond());
    to->SetReserveFlagThird(from->ReserveFlagThird());
}

// `n` has to be 1 to 10, since nothing checks it before it becomes an array index. The ten keys
// are built once and shared, which spares buildItem making the same strings again for each item.
const QString& fieldKeyText(int n) {
    static const std::array<QString, 10> texts = [] {
        std::array<QString, 10> t;
        for (int i = 0; i < 10; ++i)
            t[static_cast<std::size_t>(i)] = keys::fieldKey(i + 1);
        return t;
    }();
    return texts[static_cast<std::size_t>(n - 1)];
}

} // namespace

QString WrapperRecords::attachmentFilePath(quint32 uniqueID) const {
    return wrapper().attachments().completePathToAttachment(uniqueID);
}

// Field n owns bit n - 1. With the mask set for fields 1 and 3 the result is 1 + 4 = 5, and field
// 10 would add 512. A field missing from the dictionary counts as 0.
quint16 WrapperRecords::getMaskValueFromDict(const QVariantMap& dict) {
    quint16 mask = 0;
    for (int n = 1; n <= 10; ++n)
        mask |= static_cast<quint16>((dict.value(keys::fieldKey(n)).toMap().value(keys::kMask).toInt() & 1)
                                     << (n - 1));
    return mask;
}

namespace {

// Only the numbers of a record's header; the text comes separately.
ItemStore::Compact compactHeader(const DBRecord* record) {
    ItemStore::Compact c;
    c.uniqueID = record->UniqueID();
    c.palmID = record->PalmID();
    c.timestamp = record->TimeStamp();
    c.cloudSync = record->CloudSyncFlag();
    c.reserveFirst = record->ReserveFlagFirst();
    c.reserveSecond = record->ReserveFlagSecond();
    c.reserveThird = record->ReserveFlagThird();
    c.iconID = record->IconID();
    c.viewCounter = record->ViewCounter();
    c.fieldMask = record->FieldMask();
    return c;
}

// Keeps the raw 8 bytes where uidText would make a string; the compact form of an item takes UIDs
// this way.
ItemStore::UIDBytes uidBytes(const std::uint8_t* bytes) {
    ItemStore::UIDBytes uid;
    std::memcpy(uid.data(), bytes, 8);
    return uid;
}

} // namespace

// Every item needs a unique ID to name its attachment file.
static DBRecord* withUniqueID(CKevrolinDatabase& db, DBRecord* record) {
    // Zero means no ID has been given yet. MakeRecordChangeable may hand back a different pointer,
    // so callers must go on with the returned record and not the one they passed. If it gives
    // nothing, the record comes back still without an ID.
    if (record->UniqueID() == 0) {
        if (DBRecord* changeable = db.MakeRecordChangeable(record)) {
            record = changeable;
            record->SetUniqueID(db.NewUniqueID());
        }
    }
    return record;
}

QVariantMap WrapperRecords::readRecord(DBRecord* record) {
    record = withUniqueID(*mdataBase, record);
    std::vector<std::uint8_t, WipingAllocator<std::uint8_t>> data(record->DataSize());
    mdataBase->ReadRecordData(record, data.data());
    // The last kDBFillerSize bytes of the data are not part of the string table. Data shorter than
    // that counts as no text, which keeps the unsigned subtraction from wrapping to a huge size.
    const std::size_t textSize = record->DataSize() >= kDBFillerSize ? record->DataSize() - kDBFillerSize : 0;
    return buildItem(compactHeader(record), uidText(record->UIDBytes()), uidText(record->CategoryUIDBytes()),
                     std::string_view(reinterpret_cast<const char*>(data.data()), textSize));
}

// The same reading as readRecord, but the text goes to mitems as raw bytes instead of being turned
// into a dictionary here. The caller lends `buffer` so that loading many records can reuse one
// allocation.
void WrapperRecords::appendCompactItem(DBRecord* record,
                                       std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>& buffer) {
    record = withUniqueID(*mdataBase, record);
    buffer.resize(record->DataSize());
    mdataBase->ReadRecordData(record, buffer.data());
    const std::size_t textSize = record->DataSize() >= kDBFillerSize ? record->DataSize() - kDBFillerSize : 0;
    mitems.appendCompact(compactHeader(record), uidBytes(record->UIDBytes()), uidBytes(record->CategoryUIDBytes()),
                         std::span<const std::uint8_t>(buffer.data(), textSize));
    // The plain text of one item must not linger in the shared buffer. As it is cleared here,
    // appendCompact has to be finished with the bytes when it returns.
    SecureZero(buffer.data(), buffer.size());
}

// `table` is the record's text with the filler already cut off. It holds 13 strings, the ten
// fields first, with the notes, attachment name and attachment key found by their kDBString
// indexes; the record's own field labels may follow.
QVariantMap WrapperRecords::buildItem(const ItemStore::Compact& c, const QString& typeUID,
                                      const QString& categoryUID, std::string_view table) const {
    const QString unfiledUID = QLatin1String(kUnfiledUID);
    // An unknown type reads with the Unfiled type's labels; its name is the last entry's.
    const QVariantMap* type = nullptr;
    const bool knownType = propertiesForType(typeUID, &type) == kSuccess;
    if (!knownType)
        propertiesForType(unfiledUID, &type);
    // If not even Unfiled is found, the labels stay empty and the mask 0, so a set mask bit or a
    // label of the record's own then counts as a difference.
    std::array<QString, 10> typeLabels;
    quint16 typeMask = 0;
    if (type) {
        for (int n = 1; n <= 10; ++n)
            typeLabels[static_cast<std::size_t>(n - 1)] = fieldLabel(*type, n);
        typeMask = getMaskValueFromDict(*type);
    }

    QVariantMap item;
    item.insert(QString(keys::kTimestamp), c.timestamp);
    item.insert(QString(keys::kTypeUID), typeUID);
    // For an unknown type, `type` points at Unfiled, whose name must not be shown as this item's
    // type. The wrapper is asked for the name by UID instead.
    item.insert(QString(keys::kType), (knownType || typeUID == unfiledUID) && type
                                          ? type->value(keys::kName).toString()
                                          : wrapper().typeNameWithUID(typeUID));
    item.insert(QString(keys::kCloudSyncFlag), uint{c.cloudSync});
    item.insert(QString(keys::kReserveFlagFirst), uint{c.reserveFirst});
    item.insert(QString(keys::kReserveFlagSecond), uint{c.reserveSecond});
    item.insert(QString(keys::kReserveFlagThird), uint{c.reserveThird});
    item.insert(QString(keys::kCategoryUID), categoryUID);
    item.insert(QString(keys::kCategory), wrapper().categoryNameWithUID(categoryUID));
    item.insert(QString(keys::kRecordUniqueID), c.uniqueID);
    item.insert(QString(keys::kPalmUID), c.palmID);
    item.insert(QString(keys::kRecordViewedCounter), uint{c.viewCounter});

    const std::span<const std::uint8_t> span(reinterpret_cast<const std::uint8_t*>(table.data()), table.size());
    std::size_t cursor = 0;
    // The views point into `table`. STGetString moves the cursor on, and the loop stops at the
    // first string it can't read, so a short table leaves the remaining entries empty.
    std::array<std::string_view, 13> strings{};
    for (auto& text : strings) {
        const auto next = STGetString(span, cursor);
        if (!next)
            break;
        text = *next;
    }
    for (int n = 1; n <= 10; ++n)
        item.insert(fieldKeyText(n),
                    stringWithInternationalCharacters(strings[static_cast<std::size_t>(n - 1)]));
    QString notes = stringWithInternationalCharacters(strings[kDBStringNotes]);
    // Notes are stored with carriage returns and shown with line feeds; createNewDBRecord swaps
    // them back.
    notes.replace(QChar(u'\r'), QChar(u'\n'));
    item.insert(QString(keys::kNoteColumn), notes);
    item.insert(QString(keys::kIconID), int{c.iconID});

    // The record's own labels and mask, kept only where they differ from its type.
    std::size_t labelsAt = 0;
    // Steps over the 13 strings by their ending zero bytes. If the 13th ends at offset 27 of a
    // 40-byte table, labelsAt becomes 28 and 12 bytes of labels remain. A missing zero byte sets
    // labelsAt to the size plus 1, which ends the loop and leaves a label length of 0.
    for (int n = 0; n < 13 && labelsAt <= table.size(); ++n) {
        const std::size_t nul = table.find('\0', labelsAt);
        labelsAt = nul == std::string_view::npos ? table.size() + 1 : nul + 1;
    }
    const std::size_t labelsLength = labelsAt < table.size() ? table.size() - labelsAt : 0;
    // labelsAt can be one more than the table's size, so it is clamped before it is added to the
    // pointer.
    const auto* labels = reinterpret_cast<const std::uint8_t*>(table.data()) + std::min(labelsAt, table.size());
    const quint16 mask = c.fieldMask;
    std::array<QString, 10> own;
    // A mask that differs from the type's is enough to give the item custom fields, even when it
    // has no labels of its own.
    bool differs = mask != typeMask;
    // Ten empty labels take ten zero bytes, so up to 10 bytes hold no label worth reading. One
    // 4-byte label and nine empty ones take 14.
    if (labelsLength > 10) {
        for (int n = 1; n <= 10; ++n) {
            own[static_cast<std::size_t>(n - 1)] = stringWithInternationalCharacters(
                tableString(labels, labelsLength, static_cast<std::size_t>(n - 1)));
            const QString& label = own[static_cast<std::size_t>(n - 1)];
            // An empty label means "as in the type" and is no difference.
            differs = differs || (!label.isEmpty() && label != typeLabels[static_cast<std::size_t>(n - 1)]);
        }
    }
    // The custom fields list all ten entries, filling empty labels from the type, so a reader
    // needs no second lookup. The mask bits come from the record itself, not from the type.
    if (differs) {
        QVariantMap custom;
        for (int n = 1; n <= 10; ++n) {
            const QString& label = own[static_cast<std::size_t>(n - 1)];
            custom.insert(fieldKeyText(n),
                          fieldEntry(label.isEmpty() ? typeLabels[static_cast<std::size_t>(n - 1)] : label,
                                     (mask >> (n - 1)) & 1));
        }
        item.insert(QString(keys::kCustomFields), custom);
    }

    const std::string_view attachmentName = strings[kDBStringAttachmentName];
    if (!attachmentName.empty()) {
        const QFileInfo stored(attachmentFilePath(c.uniqueID));
        // A missing file still gives an attachment entry, with size 0. The size is then capped at
        // 0x7FFFFFFF to fit the 32-bit argument, so a 3 GB file would be shown as 2147483647
        // bytes.
        const qint64 size = stored.exists() ? stored.size() : 0;
        item.insert(
            QString(keys::kAttachment),
            QVariantMap{
                {QString(keys::kAttachmentName), stringWithInternationalCharacters(attachmentName)},
                {QString(keys::kPasskey), stringWithInternationalCharacters(strings[kDBStringAttachmentKey])},
                {QString(keys::kAttachmentFileSize),
                 stringFromFileSize(static_cast<qint32>(std::min<qint64>(size, 0x7FFFFFFF)))}});
    }
    return item;
}

// In a type record string 0 is the name, so the label of field n is string n. In an item the
// fields start at string 0, so field n is string n - 1.
void WrapperRecords::readTypeRecord(DBRecord* record) {
    QVariantMap type;
    ReadableRecord readable(*mdataBase, record);
    const std::size_t textSize = record->DataSize() >= kDBFillerSize ? record->DataSize() - kDBFillerSize : 0;
    const std::uint16_t mask = record->FieldMask();
    for (int n = 1; n <= 9; ++n) {
        QString label = stringWithInternationalCharacters(
            tableString(readable.Data(), textSize, static_cast<std::size_t>(n)));
        // An unnamed field shows its key, so the dictionary holds no empty label.
        if (label.isEmpty())
            label = keys::fieldKey(n);
        type.insert(keys::fieldKey(n), fieldEntry(label, (mask >> (n - 1)) & 1));
    }
    // Field 10 has a fixed label whatever the record stores; just its mask, bit 9, is read from
    // there.
    type.insert(keys::fieldKey(10), fieldEntry(QString(keys::kDateMod), (mask >> 9) & 1));
    type.insert(QString(keys::kUID), uidText(record->UIDBytes()));
    type.insert(QString(keys::kName),
                stringWithInternationalCharacters(tableString(readable.Data(), textSize, 0)));
    type.insert(QString(keys::kIconID), int{record->IconID()});
    type.insert(QString(keys::kTimestamp), record->TimeStamp());
    putFlags(type, record);
    mtypes.append(type);
}

// A category has a single string, its name, and neither labels nor a mask. The UID kept here is
// what an item's category UID refers to.
void WrapperRecords::readCategoryRecord(DBRecord* record) {
    QVariantMap category;
    ReadableRecord readable(*mdataBase, record);
    const std::size_t textSize = record->DataSize() >= kDBFillerSize ? record->DataSize() - kDBFillerSize : 0;
    category.insert(QString(keys::kUID), uidText(record->UIDBytes()));
    category.insert(QString(keys::kName),
                    stringWithInternationalCharacters(tableString(readable.Data(), textSize, 0)));
    category.insert(QString(keys::kTimestamp), record->TimeStamp());
    putFlags(category, record);
    mcategories.append(category);
}

// Makes a new record, or replaces `oldRecord` when one is given. `item` is changed too: the palm
// ID, unique ID and view counter are written back so that it matches the record. Null means
// nothing was stored; `unchanged`, when given, then tells a store that found nothing to change
// from a real failure.
DBRecord* WrapperRecords::createNewDBRecord(QVariantMap& item, DBRecord* oldRecord, bool* unchanged) {
    if (unchanged)
        *unchanged = false;
    if (!mdataBase)
        return nullptr;
    auto block = CKevrolinDatabase::NewEmptyRecord(kDBKindData);
    if (!block)
        return nullptr;
    DBRecord* record = BlockRecord(*block);
    if (oldRecord) {
        copyHeaderForEdit(record, oldRecord);
        // The attachment file is found by the unique ID, so an edit has to keep it.
        record->SetUniqueID(oldRecord->UniqueID());
        record->SetViewCounter(oldRecord->ViewCounter());
    }

    if (item.contains(keys::kPalmUID))
        record->SetPalmID(item.value(keys::kPalmUID).toUInt());
    else
        item.insert(QString(keys::kPalmUID), record->PalmID());
    // A new record takes the ID given in the item, and 0 or a missing one asks the database for a
    // fresh ID. For an edit the item's ID is ignored and overwritten below with the record's own.
    if (!oldRecord) {
        const quint32 given = item.value(keys::kRecordUniqueID).toUInt();
        record->SetUniqueID(given != 0 ? given : mdataBase->NewUniqueID());
    }
    item.insert(QString(keys::kRecordUniqueID), record->UniqueID());
    if (item.contains(keys::kRecordViewedCounter))
        record->SetViewCounter(static_cast<std::uint16_t>(item.value(keys::kRecordViewedCounter).toUInt()));
    else
        item.insert(QString(keys::kRecordViewedCounter), uint{record->ViewCounter()});

    // Both UIDs go in before the strings, while `record` still points into the block.
    putUID(record->UIDBytes(), item.value(keys::kTypeUID));
    putUID(record->CategoryUIDBytes(), item.value(keys::kCategoryUID));

    for (int n = 1; n <= 10; ++n)
        if (!setBlockString(*block, static_cast<std::size_t>(n - 1),
                            item.value(keys::fieldKey(n)).toString()))
            return nullptr;
    QString notes = item.value(keys::kNoteColumn).toString();
    notes.replace(QChar(u'\n'), QChar(u'\r'));
    if (!setBlockString(*block, kDBStringNotes, notes))
        return nullptr;

    // Attachment strings are written just for an edit whose old record already had an attachment.
    // An item that brings one for a new record, or for a record without one, does not get it
    // stored here.
    if (oldRecord && item.contains(keys::kAttachment)) {
        bool oldHasAttachment = false;
        {
            // The inner scope lets go of the old record's readable copy as soon as the question is
            // answered.
            ReadableRecord readable(*mdataBase, oldRecord);
            const std::size_t size =
                oldRecord->DataSize() >= kDBFillerSize ? oldRecord->DataSize() - kDBFillerSize : 0;
            oldHasAttachment = !tableString(readable.Data(), size, kDBStringAttachmentName).empty();
        }
        if (oldHasAttachment) {
            const QVariantMap attachment = item.value(keys::kAttachment).toMap();
            if (!setBlockString(*block, kDBStringAttachmentName,
                                attachment.value(keys::kAttachmentName).toString()) ||
                !setBlockString(*block, kDBStringAttachmentKey, attachment.value(keys::kPasskey).toString()))
                return nullptr;
        }
    }

    // The strings may have moved the block.
    record = BlockRecord(*block);
    const QVariantMap* type = nullptr;
    // With an unknown type, `type` stays null and each custom label is then stored as the record's
    // own.
    propertiesForType(item.value(keys::kTypeUID).toString(), &type);
    quint16 mask = 0;
    if (item.contains(keys::kCustomFields)) {
        const QVariantMap custom = item.value(keys::kCustomFields).toMap();
        std::string labels;
        bool any = false;
        for (int n = 1; n <= 10; ++n) {
            const QString label = fieldLabel(custom, n);
            // A label equal to the type's is stored empty, which buildItem reads as "as in the
            // type". With type labels Name and User and custom labels Name and Login, the bytes
            // begin with a zero byte, then Login and a zero byte: 15 bytes in all if the other
            // eight match.
            if (!type || label != fieldLabel(*type, n)) {
                const std::string bytes = CKevrolString(label);
                // A zero byte inside a label would end it early and shift the later labels to the
                // wrong fields.
                if (bytes.find('\0') != std::string::npos)
                    return nullptr;
                labels += bytes;
                any = any || !bytes.empty();
            }
            labels.push_back('\0');
            mask |= static_cast<quint16>(
                (custom.value(keys::fieldKey(n)).toMap().value(keys::kMask).toInt() & 1) << (n - 1));
        }
        // Without a label of its own the record gets no label block, and the mask alone carries
        // the difference.
        if (any) {
            // Tested before the length is cast to 16 bits below, where a larger value would be
            // cut.
            if (labels.size() > kDBMaxDataSize)
                return nullptr;
            record->SetDataSize(static_cast<std::uint16_t>(block->size() - kDBRecordHeaderSize));
            if (!CKevrolinDatabase::InsertCustomFieldLabels(
                    *block, reinterpret_cast<const std::uint8_t*>(labels.data()),
                    static_cast<std::uint16_t>(labels.size())))
                return nullptr;
            // Inserting the labels may have moved the block as well.
            record = BlockRecord(*block);
        }
    } else if (type) {
        mask = getMaskValueFromDict(*type);
    }
    record->SetFieldMask(mask);
    record->SetIconID(static_cast<std::uint16_t>(item.value(keys::kIconID).toInt()));

    // For an edit the item's time stamp and flags are ignored: the flags were copied from the old
    // record above.
    if (!oldRecord) {
        if (item.contains(keys::kTimestamp))
            record->SetTimeStamp(item.value(keys::kTimestamp).toDouble());
        if (item.contains(keys::kCloudSyncFlag))
            record->SetCloudSyncFlag(static_cast<std::uint16_t>(item.value(keys::kCloudSyncFlag).toUInt()));
        if (item.contains(keys::kReserveFlagFirst))
            record->SetReserveFlagFirst(
                static_cast<std::uint16_t>(item.value(keys::kReserveFlagFirst).toUInt()));
        if (item.contains(keys::kReserveFlagSecond))
            record->SetReserveFlagSecond(
                static_cast<std::uint16_t>(item.value(keys::kReserveFlagSecond).toUInt()));
        if (item.contains(keys::kReserveFlagThird))
            record->SetReserveFlagThird(item.value(keys::kReserveFlagThird).toUInt());
    }
    // Worked out before the call, because the block is moved away by it. It gathers the conditions
    // for a store to be possible: a record the database knows, a usable key and a size within
    // bounds. If they hold and StoreRecord still returns null, that is taken to mean nothing
    // changed.
    const bool storable = oldRecord && mdataBase->GetRecordIndex(oldRecord) != kDBNoIndex &&
                          mdataBase->HasUsableKey() && block->size() >= kDBRecordHeaderSize + kDBFillerSize &&
                          block->size() <= kDBRecordHeaderSize + kDBMaxDataSize;
    DBRecord* stored = mdataBase->StoreRecord(oldRecord, std::move(block), true);
    if (!stored && unchanged)
        *unchanged = storable;
    return stored;
}

namespace {

// Labels of a type dictionary; an empty label stands for the localised key text.
bool putTypeFields(RecordBlock& block, const QVariantMap& type, quint16* mask) {
    *mask = 0;
    // String 0 is the type's name, so field n goes into string n, where readTypeRecord looks for
    // it.
    for (int n = 1; n <= 10; ++n) {
        const QVariantMap entry = type.value(keys::fieldKey(n)).toMap();
        *mask |= static_cast<quint16>((entry.value(keys::kMask).toInt() & 1) << (n - 1));
        QString label = entry.value(keys::kFieldName).toString();
        if (label.isEmpty())
            label = localized(keys::fieldKey(n));
        if (!setBlockString(block, static_cast<std::size_t>(n), label))
            return false;
    }
    return true;
}

} // namespace

// With `takeUID` the type keeps the UID from the dictionary, so items that already refer to it
// find it; otherwise it gets a new one. mtypes is not touched here.
DBRecord* WrapperRecords::createNewTypeFromDict(const QVariantMap& type, bool takeUID) {
    if (!mdataBase)
        return nullptr;
    auto block = CKevrolinDatabase::NewEmptyRecord(kDBKindType);
    if (!block || !setBlockString(*block, 0, type.value(keys::kName).toString()))
        return nullptr;
    UID uid;
    if (takeUID)
        String_ToUID(type.value(keys::kUID).toString().toLatin1().toStdString(), uid);
    else
        UID_Create(uid);
    std::memcpy(BlockRecord(*block)->UIDBytes(), uid.bytes.data(), 8);
    quint16 mask = 0;
    if (!putTypeFields(*block, type, &mask))
        return nullptr;
    // Fetched again, as the labels may have moved the block since the UID was written.
    DBRecord* record = BlockRecord(*block);
    record->SetFieldMask(mask);
    record->SetIconID(static_cast<std::uint16_t>(type.value(keys::kIconID).toInt()));
    return mdataBase->StoreRecord(nullptr, std::move(block), true);
}

// Replaces the type's record under the same UID, so items of this type stay linked to it. An empty
// UID, a UID not found and an empty name are refused before anything is stored.
int WrapperRecords::replaceTypeInDB(const QVariantMap& type, const QString& uidString) {
    if (!mdataBase)
        return kBadArgument;
    auto block = CKevrolinDatabase::NewEmptyRecord(kDBKindType);
    if (!block)
        return kNotCreated;
    UID uid;
    String_ToUID(uidString.toLatin1().toStdString(), uid);
    DBRecord* old = nullptr;
    if (uidString.isEmpty() || !mdataBase->GetTypeByID(uid, &old))
        return kBadArgument;
    DBRecord* record = BlockRecord(*block);
    copyHeaderForEdit(record, old);
    std::memcpy(record->UIDBytes(), old->UIDBytes(), 8);
    const QString name = type.value(keys::kName).toString();
    if (name.isEmpty() || !setBlockString(*block, 0, name))
        return kBadArgument;
    quint16 mask = 0;
    if (!putTypeFields(*block, type, &mask))
        return kBadArgument;
    record = BlockRecord(*block);
    record->SetIconID(static_cast<std::uint16_t>(type.value(keys::kIconID).toInt()));
    record->SetFieldMask(mask);

    bool iconChanged = false;
    std::uint16_t maskBits = 0, nameBits = 0;
    // The comparison and the copy both need the old record as it was, so they come before
    // StoreRecord replaces it. PropagateTypeData gets the copy to see what the type held before.
    mdataBase->DetermineChanges(*block, old, &iconChanged, &maskBits, &nameBits);
    const auto oldCopy = mdataBase->CopyReadableRecord(old);
    DBRecord* stored = mdataBase->StoreRecord(old, std::move(block), true);
    if (stored && (iconChanged || maskBits != 0 || nameBits != 0)) {
        mdataBase->PropagateTypeData(stored, iconChanged, maskBits, nameBits, oldCopy.get());
        // Listed items were built with the old labels, mask and icon, so they are read again.
        reloadRecordsFromDB();
    }
    return kSuccess;
}

// Unlike a type, a changed category needs no pass over the items: they refer to it by UID, and
// buildItem looks up the name.
int WrapperRecords::replaceCategoryInDB(const QString& name, const QString& uidString) {
    if (!mdataBase)
        return kBadArgument;
    auto block = CKevrolinDatabase::NewEmptyRecord(kDBKindCategory);
    if (!block)
        return kNotCreated;
    UID uid;
    String_ToUID(uidString.toLatin1().toStdString(), uid);
    DBRecord* old = nullptr;
    if (uidString.isEmpty() || !mdataBase->GetCategoryByID(uid, &old))
        return kBadArgument;
    DBRecord* record = BlockRecord(*block);
    copyHeaderForEdit(record, old);
    std::memcpy(record->UIDBytes(), old->UIDBytes(), 8);
    if (!setBlockString(*block, 0, name))
        return kBadArgument;
    if (!mdataBase->StoreRecord(old, std::move(block), true))
        return kBadArgument;
    return kSuccess;
}

// With a null `properties` this is a plain range check. A bad index also clears the dictionary, so
// the caller isn't left with an earlier item's values.
int WrapperRecords::propertiesofItem(int index, QVariantMap* properties) const {
    if (index < 0 || index >= mitems.size()) {
        if (properties)
            properties->clear();
        return kBadArgument;
    }
    if (properties)
        *properties = mitems.at(index).toMap();
    return kSuccess;
}

// The pointer handed out leads into mtypes and must not be kept across a change to that list;
// typeProperties gives a copy instead. The first entry with the UID wins.
int WrapperRecords::propertiesForType(const QString& uid, const QVariantMap** properties) const {
    *properties = nullptr;
    if (uid.isNull())
        return kBadArgument;
    for (const QVariant& entry : mtypes) {
        if (entry.typeId() != QMetaType::QVariantMap)
            continue;
        // Reading through constData avoids copying the map, and the cast is valid because of the
        // type test above.
        const auto* type = static_cast<const QVariantMap*>(entry.constData());
        if (type->value(keys::kUID).toString() == uid) {
            *properties = type;
            return kSuccess;
        }
    }
    return kBadArgument;
}

// An unknown UID gives an empty map, the same as an entry with no properties.
QVariantMap WrapperRecords::typeProperties(const QString& uid) const {
    const QVariantMap* type = nullptr;
    return propertiesForType(uid, &type) == kSuccess ? *type : QVariantMap();
}

} // namespace kv
