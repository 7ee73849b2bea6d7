#pragma once
// Layout of the record file: the 86-byte head (tag and information block) and
// the 54-byte record header that precedes each record's string table.
//
// Records sit at arbitrary offsets in the file image, so every multi-byte
// field is read and written through memcpy; the structs are plain byte
// arrays with alignment 1. Accessors read and write in the machine's order:
// a file in the other order has its headers swapped on load and back on save.
#include "core/WipingAllocator.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kv {

inline constexpr std::size_t kDBTagSize = 2;
inline constexpr std::size_t kDBAppInfoSize = 84;
inline constexpr std::size_t kDBHeadSize = kDBTagSize + kDBAppInfoSize; // 86
inline constexpr std::size_t kDBRecordHeaderSize = 54;
inline constexpr std::size_t kDBFillerSize = 7;
inline constexpr std::size_t kDBCribSize = 40;
inline constexpr std::size_t kDBIconNameSize = 32;
inline constexpr std::uint8_t kDBCurrentVersion = 9;
inline constexpr std::uint16_t kDBCurrentTag = 3;
// An empty record: 13 empty strings and the filler.
inline constexpr std::uint16_t kDBEmptyDataSize = 13 + kDBFillerSize;
inline constexpr std::uint16_t kDBMaxDataSize = 65535;
inline constexpr std::size_t kDBMaxRecords = 65000;
inline constexpr std::uint16_t kDBNoIndex = 65535;

// Record kinds.
inline constexpr std::uint8_t kDBKindData = 0;
inline constexpr std::uint8_t kDBKindType = 1;
inline constexpr std::uint8_t kDBKindCategory = 2;

// Bits of the flags byte.
inline constexpr std::uint8_t kDBFlagChanged = 0x01;
inline constexpr std::uint8_t kDBFlagDeleted = 0x02;
inline constexpr std::uint8_t kDBFlagAttachmentChanged = 0x04;
inline constexpr std::uint8_t kDBFlagAttachmentRemoved = 0x08;

// String positions in a data record.
inline constexpr std::uint16_t kDBStringNotes = 10;
inline constexpr std::uint16_t kDBStringAttachmentName = 11;
inline constexpr std::uint16_t kDBStringAttachmentKey = 12;
inline constexpr std::uint16_t kDBStringFirstLabel = 13;
inline constexpr std::uint16_t kDBFieldCount = 10;

// Icon ID a data record gets when its type does not exist.
inline constexpr std::uint16_t kDBDefaultIconID = 24;

namespace dbdetail {
template <typename T> inline T Load(const std::uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <typename T> inline void Store(std::uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof v);
}
} // namespace dbdetail

// The information block at file offset 2. Never byte-swapped as a whole: only
// the creation time is an integer, and it stays in the file's order.
struct DBAppInfoRecord {
    std::uint8_t version;
    std::uint8_t carried1;
    std::uint8_t zero2[2];
    std::uint8_t carried4[4];
    std::uint8_t creationTime[4];
    char iconDatabaseName[kDBIconNameSize];
    std::uint8_t crib[kDBCribSize];
};
static_assert(sizeof(DBAppInfoRecord) == kDBAppInfoSize);
static_assert(alignof(DBAppInfoRecord) == 1);

// The 54-byte header of a record; its data (a string table and 7 filler
// bytes) follows directly in the same block.
struct DBRecord {
    std::uint8_t raw[kDBRecordHeaderSize];

    std::uint32_t UniqueID() const { return dbdetail::Load<std::uint32_t>(raw + 0); }
    void SetUniqueID(std::uint32_t v) { dbdetail::Store(raw + 0, v); }
    std::uint8_t Kind() const { return raw[4]; }
    void SetKind(std::uint8_t v) { raw[4] = v; }
    std::uint8_t Flags() const { return raw[5]; }
    void SetFlags(std::uint8_t v) { raw[5] = v; }
    std::uint16_t DataSize() const { return dbdetail::Load<std::uint16_t>(raw + 6); }
    void SetDataSize(std::uint16_t v) { dbdetail::Store(raw + 6, v); }
    std::uint32_t PalmID() const { return dbdetail::Load<std::uint32_t>(raw + 8); }
    void SetPalmID(std::uint32_t v) { dbdetail::Store(raw + 8, v); }
    // Seconds since 1970 of the last store, as the stored 8 bytes read in the
    // machine's order.
    double TimeStamp() const { return dbdetail::Load<double>(raw + 12); }
    void SetTimeStamp(double v) { dbdetail::Store(raw + 12, v); }
    std::uint16_t CloudSyncFlag() const { return dbdetail::Load<std::uint16_t>(raw + 20); }
    void SetCloudSyncFlag(std::uint16_t v) { dbdetail::Store(raw + 20, v); }
    std::uint16_t ReserveFlagFirst() const { return dbdetail::Load<std::uint16_t>(raw + 22); }
    void SetReserveFlagFirst(std::uint16_t v) { dbdetail::Store(raw + 22, v); }
    std::uint16_t ReserveFlagSecond() const { return dbdetail::Load<std::uint16_t>(raw + 24); }
    void SetReserveFlagSecond(std::uint16_t v) { dbdetail::Store(raw + 24, v); }
    std::uint32_t ReserveFlagThird() const { return dbdetail::Load<std::uint32_t>(raw + 26); }
    void SetReserveFlagThird(std::uint32_t v) { dbdetail::Store(raw + 26, v); }
    std::uint16_t OldCRC() const { return dbdetail::Load<std::uint16_t>(raw + 30); }
    void SetOldCRC(std::uint16_t v) { dbdetail::Store(raw + 30, v); }

    // Data record: the UID of its type; type and category: their own UID.
    std::uint8_t* UIDBytes() { return raw + 32; }
    const std::uint8_t* UIDBytes() const { return raw + 32; }
    // Data records only.
    std::uint8_t* CategoryUIDBytes() { return raw + 40; }
    const std::uint8_t* CategoryUIDBytes() const { return raw + 40; }

    // Icon ID and field mask sit at different offsets for data records and
    // types; categories have neither (0).
    std::uint16_t IconID() const;
    void SetIconID(std::uint16_t v);
    std::uint16_t FieldMask() const;
    void SetFieldMask(std::uint16_t v);
    std::uint16_t ViewCounter() const {
        return Kind() == kDBKindData ? dbdetail::Load<std::uint16_t>(raw + 52) : 0;
    }
    void SetViewCounter(std::uint16_t v) {
        if (Kind() == kDBKindData)
            dbdetail::Store(raw + 52, v);
    }

    bool IsDeleted() const { return (Flags() & kDBFlagDeleted) != 0; }
    std::size_t TotalSize() const { return kDBRecordHeaderSize + DataSize(); }

    // The record's data follows the header in the same block.
    std::uint8_t* Data() { return reinterpret_cast<std::uint8_t*>(this) + kDBRecordHeaderSize; }
    const std::uint8_t* Data() const {
        return reinterpret_cast<const std::uint8_t*>(this) + kDBRecordHeaderSize;
    }
};
static_assert(sizeof(DBRecord) == kDBRecordHeaderSize);
static_assert(alignof(DBRecord) == 1);

// Header sizes of the older versions that are converted on load (6: 34
// bytes, 7 and 8: 36 bytes) and of version 5, which is only walked for the
// old-database import.
inline constexpr std::size_t kDBRecordHeaderSizeV5 = 32;
inline constexpr std::size_t kDBRecordHeaderSizeV6 = 34;
inline constexpr std::size_t kDBRecordHeaderSizeV7 = 36;
// Data records of versions 6 and older keep their custom field labels from
// string 11 (version 6) or string 7 (version 5) on.
inline constexpr std::uint16_t kDBStringFirstLabelV5 = 7;

// The 32-byte header of a version-5 record, all integers big-endian. It is
// the version-6 header without its leading unique ID, padded to 32 bytes:
//   0 kind, 1 flags, 2 data size (16), 4 Palm ID (32), 8 old CRC (16),
//   10 UID (8: a data record's type, else its own), 18 data record: category
//   UID (8); type: icon ID (16) at 18 and field mask (16) at 20,
//   26 data record: icon ID (16), 28 data record: field mask (16), 30 unused.
// Version 5 carries no unique ID: UniqueID() is 0, so an import gives every
// record a new one. Accessors read the bytes as they are; the image is never
// changed in place.
struct DBRecord5 {
    std::uint8_t raw[kDBRecordHeaderSizeV5];

    std::uint8_t Kind() const { return raw[0]; }
    std::uint8_t Flags() const { return raw[1]; }
    std::uint16_t DataSize() const { return Big16(2); }
    std::uint32_t PalmID() const { return static_cast<std::uint32_t>(Big16(4)) << 16 | Big16(6); }
    std::uint16_t OldCRC() const { return Big16(8); }
    const std::uint8_t* UIDBytes() const { return raw + 10; }
    const std::uint8_t* CategoryUIDBytes() const { return raw + 18; }
    std::uint16_t IconID() const {
        return Kind() == kDBKindData ? Big16(26) : Kind() == kDBKindType ? Big16(18) : 0;
    }
    std::uint16_t FieldMask() const {
        return Kind() == kDBKindData ? Big16(28) : Kind() == kDBKindType ? Big16(20) : 0;
    }
    std::uint32_t UniqueID() const { return 0; }
    bool IsDeleted() const { return (Flags() & kDBFlagDeleted) != 0; }
    const std::uint8_t* Data() const { return raw + kDBRecordHeaderSizeV5; }

private:
    std::uint16_t Big16(std::size_t at) const {
        return static_cast<std::uint16_t>(raw[at] << 8 | raw[at + 1]);
    }
};
static_assert(sizeof(DBRecord5) == kDBRecordHeaderSizeV5);
static_assert(alignof(DBRecord5) == 1);

// A separate record block: one record (header and data) and nothing else.
// Blocks hold records in readable form while they are built, compared or
// copied out, so their memory is wiped whenever it is given back (a refused
// store, a dropped copy, a block that grows).
using RecordBlock = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

inline DBRecord* BlockRecord(RecordBlock& block) {
    return reinterpret_cast<DBRecord*>(block.data());
}

// Swaps the integer header fields of one record in place (unique ID, data
// size, Palm ID, flag words and, by kind, the 16-bit fields from offset 30
// on). The time stamp and the UIDs are left alone.
void SwapRecordHeader(DBRecord& record);

// True when a file whose first bytes are tag0, tag1 is in this machine's byte
// order: the tag's low-order byte as read here is 2 or 3.
bool DBTagIsNativeOrder(std::uint8_t tag0, std::uint8_t tag1);

// The tag of a file, read in the file's own order.
std::uint16_t DBReadTag(const std::uint8_t* head, bool nativeOrder);

// The file's creation time as stored (file order) and a value to store.
std::uint32_t DBReadCreationTime(const DBAppInfoRecord& info, bool nativeOrder);
void DBWriteCreationTime(DBAppInfoRecord& info, std::uint32_t seconds2001, bool nativeOrder);

// The icon database name when it is a safe plain file name (NUL inside its
// 32 bytes, no "/", not "." or ".."); empty otherwise.
std::string DBIconDatabaseName(const DBAppInfoRecord& info);

bool MemIsZero(const void* buffer, std::size_t count);

} // namespace kv
