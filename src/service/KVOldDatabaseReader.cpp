#include "service/KVOldDatabaseReader.h"

#include "core/CKevrolinDatabase.h"
#include "core/ExchangeErrors.h"
#include "core/SecureRandom.h"
#include "core/StringTable.h"

#include <cstring>
#include <span>

namespace kv {

int KVOldDatabaseReader::Read(const CKevrolinDatabase& target, const std::vector<std::uint8_t>& image,
                              std::vector<OldDatabaseEntry>& entries) {
    entries.clear();
    if (image.size() < kDBHeadSize)
        return kDBErrDamaged;
    if (!target.HasUsableKey())
        return kExchangeErrDatabaseLocked;
    std::vector<std::uint8_t> data;
    // The records follow the head, each a 32-byte header and its data; the
    // walk ends at the end of the image or at a record that runs past it
    // (the bounds UpgradeRecords5To6 applies, walked once instead of from
    // the start for every record).
    const std::size_t end = image.size();
    for (std::size_t p = kDBHeadSize; end - p >= kDBRecordHeaderSizeV5;) {
        const auto* record = reinterpret_cast<const DBRecord5*>(image.data() + p);
        if (record->DataSize() > end - p - kDBRecordHeaderSizeV5)
            break;
        p += kDBRecordHeaderSizeV5 + record->DataSize();
        const std::uint8_t kind = record->Kind();
        if (record->IsDeleted() || (kind != kDBKindData && kind != kDBKindType && kind != kDBKindCategory))
            continue;
        if (!target.ReadOldRecordData(*record, data))
            continue;
        OldDatabaseEntry entry;
        entry.kind = kind;
        entry.flags = record->Flags();
        entry.palmID = record->PalmID();
        entry.oldCRC = record->OldCRC();
        entry.uniqueID = record->UniqueID();
        std::memcpy(entry.uid.bytes.data(), record->UIDBytes(), 8);
        if (kind == kDBKindData)
            std::memcpy(entry.categoryUID.bytes.data(), record->CategoryUIDBytes(), 8);
        entry.icon = record->IconID();
        entry.mask = record->FieldMask();
        const std::size_t wanted = kind == kDBKindCategory ? 1 : kMaxStrings;
        std::size_t cursor = 0;
        const std::span<const std::uint8_t> table(data.data(), data.size());
        while (entry.strings.size() < wanted) {
            const std::optional<std::string_view> text = STGetString(table, cursor);
            if (!text)
                break;
            entry.strings.emplace_back(*text);
        }
        entry.strings.resize(wanted);
        if (kind == kDBKindData) {
            std::uint16_t length = 0;
            const std::uint8_t* labels =
                CKevrolinDatabase::GetOldRecordCustomFieldLabels(data.data(), data.size(), &length);
            if (labels && length > 0)
                entry.labels.assign(reinterpret_cast<const char*>(labels), length);
        }
        SecureZero(data.data(), data.size());
        entries.push_back(std::move(entry));
    }
    return kDBNoError;
}

} // namespace kv
