// The one-time import of the previous product generation's record file
// (version 5): its categories, types and records replace the open record
// file's, keeping their UIDs, Palm IDs, flags and old CRC values.
#include "service/KevrolinDataBaseWrapper.h"

#include "core/CKevrolinDatabase.h"
#include "core/StringTable.h"
#include "platform/DictionaryKeys.h"
#include "platform/Localization.h"
#include "service/DateText.h"
#include "service/KVOldDatabaseReader.h"
#include "service/KevrolinString.h"
#include "service/MVUserDefaults.h"

#include <QFile>
#include <QStandardPaths>

#include <cstring>

namespace kv {

namespace {

bool setString(RecordBlock& block, std::size_t n, std::string_view text) {
    if (!STReplaceString(block, kDBRecordHeaderSize, n, text))
        return false;
    BlockRecord(block)->SetDataSize(static_cast<std::uint16_t>(block.size() - kDBRecordHeaderSize));
    return true;
}

QString uidString(const UID& uid) {
    return QString::fromStdString(UID_ToString(uid));
}

// The six old labels as strings; fewer when the stored table is short.
std::vector<std::string> splitLabels(const std::string& labels) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (out.size() < 6 && start < labels.size()) {
        const std::size_t end = labels.find('\0', start);
        if (end == std::string::npos)
            break;
        out.push_back(labels.substr(start, end - start));
        start = end + 1;
    }
    out.resize(6);
    return out;
}

} // namespace

QString WrapperExchange::oldDatabasePath() {
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) +
           QStringLiteral("/Kevrolin/Kevrolin Database");
}

bool WrapperExchange::oldDatabaseImportAtLaunchEnabled() const {
    return mDefaults->valueForKey(QStringLiteral("ImportOldDatabaseAtLaunch")).toBool();
}

int WrapperExchange::importFromOldDB(const QString& path) {
    if (!mdataBase || isReadOnly())
        return kBadArgument;
    // The old file is read and walked before the open file is touched.
    std::vector<std::uint8_t> image;
    if (const int err = CKevrolinDatabase::OpenOldFile(QFile::encodeName(path).toStdString(), image);
        err != kDBNoError)
        return err;
    if (image.size() < kDBHeadSize)
        return kDBErrDamaged;
    // Its text is read with the open file's key, so the two must agree on
    // having a password, and a password must be the old file's.
    const auto* oldInfo = reinterpret_cast<const DBAppInfoRecord*>(image.data() + kDBTagSize);
    const bool oldHasPassword = CKevrolinDatabase::HasPassword(oldInfo->crib);
    if (oldHasPassword != mdataBase->IsDBEncrypted() ||
        (oldHasPassword && !mdataBase->DoesCribMatch(oldInfo->crib)))
        return kBadArgument;
    std::vector<OldDatabaseEntry> entries;
    if (const int err = KVOldDatabaseReader::Read(*mdataBase, image, entries); err != kDBNoError)
        return err;

    cleanUPDS();
    mdataBase->ResetDatabase();
    mdataBase->UpgradeAppInfo5To6(image);
    mdataBase->UpgradeIconDtabase(QFile::encodeName(path).toStdString());

    // Categories and types first, so records find them.
    for (const OldDatabaseEntry& old : entries) {
        if (old.kind == kDBKindCategory) {
            DBRecord* record =
                createNewCategory(stringWithInternationalCharacters(old.strings[0]), uidString(old.uid));
            if (!record)
                continue;
            record->SetFlags(old.flags);
            record->SetPalmID(old.palmID);
            record->SetOldCRC(old.oldCRC);
        } else if (old.kind == kDBKindType) {
            QVariantMap type;
            type.insert(QString(keys::kUID), uidString(old.uid));
            type.insert(QString(keys::kName), stringWithInternationalCharacters(old.strings[0]));
            type.insert(QString(keys::kIconID), int{old.icon});
            for (int n = 1; n <= 10; ++n) {
                QString name;
                bool masked = false;
                if (n <= 6) {
                    name = stringWithInternationalCharacters(old.strings[static_cast<std::size_t>(n)]);
                    if (name.isEmpty())
                        name = localized(keys::fieldKey(n).toUtf8().constData());
                    masked = (old.mask >> (n - 1)) & 1;
                } else {
                    name = n == 10 ? QString(keys::kDateMod) : keys::fieldKey(n);
                }
                type.insert(keys::fieldKey(n),
                            QVariantMap{{QString(keys::kFieldName), name}, {QString(keys::kMask), masked}});
            }
            DBRecord* record = createNewTypeFromDict(type, true);
            if (!record)
                continue;
            record->SetFlags(old.flags);
            record->SetPalmID(old.palmID);
            record->SetOldCRC(old.oldCRC);
        }
    }

    const std::string now = standardDateText(this->now().toLocalTime()).toStdString();
    for (const OldDatabaseEntry& old : entries) {
        if (old.kind != kDBKindData)
            continue;
        std::unique_ptr<RecordBlock> block = CKevrolinDatabase::NewEmptyRecord(kDBKindData);
        if (!block)
            continue;
        DBRecord* header = BlockRecord(*block);
        header->SetFlags(old.flags);
        header->SetUniqueID(old.uniqueID != 0 ? old.uniqueID : mdataBase->NewUniqueID());
        header->SetPalmID(old.palmID);
        header->SetOldCRC(old.oldCRC);
        std::memcpy(header->UIDBytes(), old.uid.bytes.data(), 8);
        std::memcpy(header->CategoryUIDBytes(), old.categoryUID.bytes.data(), 8);
        header->SetIconID(old.icon);
        header->SetFieldMask(old.mask);
        // A string that does not fit ends this record's conversion.
        bool ok = true;
        for (std::size_t n = 0; n < 6 && ok; ++n)
            ok = setString(*block, n, old.strings[n]);
        ok = ok && setString(*block, 9, now) && setString(*block, kDBStringNotes, old.strings[6]);
        if (ok && old.labels.size() > 6) {
            std::string table;
            const std::vector<std::string> labels = splitLabels(old.labels);
            for (const std::string& label : labels)
                table.append(label).push_back('\0');
            for (int n = 7; n <= 9; ++n)
                table.append(CKevrolString(localized(keys::fieldKey(n).toUtf8().constData())))
                    .push_back('\0');
            table.append(CKevrolString(QString(keys::kDateMod))).push_back('\0');
            if (table.size() > 10)
                ok = CKevrolinDatabase::InsertCustomFieldLabels(
                    *block, reinterpret_cast<const std::uint8_t*>(table.data()),
                    static_cast<std::uint16_t>(table.size()));
        }
        if (ok)
            mdataBase->StoreRecord(nullptr, std::move(block), true);
    }

    // One save replaces the file: until it succeeds the old content stays on disk.
    reloadData();
    iconStore().setIconDatabasePath(mdataBase->IconDatabasePath());
    return saveToDataBase();
}

} // namespace kv
