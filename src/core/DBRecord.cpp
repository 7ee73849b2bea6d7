#include "core/DBRecord.h"

#include <bit>

namespace kv {

namespace {

void Swap16(std::uint8_t* p) {
    std::swap(p[0], p[1]);
}

void Swap32(std::uint8_t* p) {
    std::swap(p[0], p[3]);
    std::swap(p[1], p[2]);
}

} // namespace

std::uint16_t DBRecord::IconID() const {
    switch (Kind()) {
    case kDBKindData:
        return dbdetail::Load<std::uint16_t>(raw + 48);
    case kDBKindType:
        return dbdetail::Load<std::uint16_t>(raw + 40);
    default:
        return 0;
    }
}

void DBRecord::SetIconID(std::uint16_t v) {
    if (Kind() == kDBKindData)
        dbdetail::Store(raw + 48, v);
    else if (Kind() == kDBKindType)
        dbdetail::Store(raw + 40, v);
}

std::uint16_t DBRecord::FieldMask() const {
    switch (Kind()) {
    case kDBKindData:
        return dbdetail::Load<std::uint16_t>(raw + 50);
    case kDBKindType:
        return dbdetail::Load<std::uint16_t>(raw + 42);
    default:
        return 0;
    }
}

void DBRecord::SetFieldMask(std::uint16_t v) {
    if (Kind() == kDBKindData)
        dbdetail::Store(raw + 50, v);
    else if (Kind() == kDBKindType)
        dbdetail::Store(raw + 42, v);
}

void SwapRecordHeader(DBRecord& record) {
    std::uint8_t* r = record.raw;
    Swap32(r + 0);  // unique ID
    Swap16(r + 6);  // data size
    Swap32(r + 8);  // Palm ID
    Swap16(r + 20); // cloud-sync flag
    Swap16(r + 22); // first reserve flag
    Swap16(r + 24); // second reserve flag
    Swap32(r + 26); // third reserve flag
    Swap16(r + 30); // old CRC (every kind)
    switch (record.Kind()) {
    case kDBKindData:
        Swap16(r + 48); // icon ID
        Swap16(r + 50); // field mask
        Swap16(r + 52); // view counter
        break;
    case kDBKindType:
        Swap16(r + 40); // icon ID
        Swap16(r + 42); // field mask
        break;
    default:
        break;
    }
}

bool DBTagIsNativeOrder(std::uint8_t tag0, std::uint8_t tag1) {
    const std::uint8_t low = std::endian::native == std::endian::little ? tag0 : tag1;
    return low == 2 || low == 3;
}

std::uint16_t DBReadTag(const std::uint8_t* head, bool nativeOrder) {
    std::uint16_t tag = dbdetail::Load<std::uint16_t>(head);
    if (!nativeOrder)
        tag = static_cast<std::uint16_t>((tag >> 8) | (tag << 8));
    return tag;
}

std::uint32_t DBReadCreationTime(const DBAppInfoRecord& info, bool nativeOrder) {
    std::uint32_t v = dbdetail::Load<std::uint32_t>(info.creationTime);
    return nativeOrder ? v : __builtin_bswap32(v);
}

void DBWriteCreationTime(DBAppInfoRecord& info, std::uint32_t seconds2001, bool nativeOrder) {
    dbdetail::Store(info.creationTime, nativeOrder ? seconds2001 : __builtin_bswap32(seconds2001));
}

std::string DBIconDatabaseName(const DBAppInfoRecord& info) {
    const void* nul = std::memchr(info.iconDatabaseName, 0, kDBIconNameSize);
    if (nul == nullptr)
        return {};
    std::string name(info.iconDatabaseName);
    if (name == "." || name == ".." || name.find('/') != std::string::npos)
        return {};
    return name;
}

bool MemIsZero(const void* buffer, std::size_t count) {
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    for (std::size_t i = 0; i < count; ++i)
        if (p[i] != 0)
            return false;
    return true;
}

} // namespace kv
