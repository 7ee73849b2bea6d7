#pragma once
#include "handheld/KVLCategory.h"
#include "handheld/KVLType.h"

#include <QString>

#include <array>
#include <cstdint>
#include <memory>

namespace kv {

class KVLAttachmentLocator;

class KVLRecord {
public:
    KVLRecord(); // texts "", nothing else set, time stamp now
    KVLRecord(const KVLRecord& other);
    KVLRecord& operator=(const KVLRecord& other);
    KVLRecord(KVLRecord&&) noexcept = default;
    KVLRecord& operator=(KVLRecord&&) noexcept = default;
    ~KVLRecord() = default;

    static std::shared_ptr<KVLRecord> createRecord();
    static const std::shared_ptr<KVLRecord>& dummyRecord();
    // The DUID of a record made now: whole seconds since 2001, clamped to 32 bits.
    static std::uint32_t newDUID();

    const QString& value(int n) const { return mValues[static_cast<std::size_t>(n - 1)]; }
    void setValue(int n, const QString& text) { mValues[static_cast<std::size_t>(n - 1)] = text; }

    bool isCustomised() const { return misCustomized; }
    // Turning it on gives the record a custom type copied from its type (with a UID of its own).
    void setIsCustomised(bool customised);
    void releaseCustomtype() { mRecordCustomType.reset(); }
    bool hasAttachment() const { return !mAttachmentName.isEmpty(); }
    // Empties the attachment fields, deletes the attachment file the locator names, sets flag 8.
    void deleteAttachmentAndSave(const KVLAttachmentLocator* locator);

    // Values 1 to 9, attachment, notes, type and category UIDs, time stamp, flags, custom types.
    static bool isEqualRecord(const KVLRecord& a, const KVLRecord& b);

    QString mRecordUID;
    std::uint32_t mDUID = 0;
    std::uint32_t mPalmUID = 0;
    std::shared_ptr<KVLCategory> mCategory;
    std::shared_ptr<KVLType> mType;
    std::array<QString, kFieldCount> mValues;
    QString mValue10ForDisaply;
    QString mAttachmentName;
    QString mAttachmentPassKey;
    QString mNotes;
    bool misCustomized = false;
    std::unique_ptr<KVLType> mRecordCustomType;
    std::int32_t mFlags = 0; // 4: attachment changed on the device, 8: attachment deleted
    std::int32_t mViewCounter = 0;
    double mTimeStamp = 0;
};

inline constexpr std::int32_t kRecordFlagAttachmentChanged = 4;
inline constexpr std::int32_t kRecordFlagAttachmentDeleted = 8;

} // namespace kv
