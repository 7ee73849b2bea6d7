#include "handheld/KVLRecord.h"

#include "handheld/HandheldClock.h"
#include "handheld/KVLAttachmentLocator.h"
#include "handheld/KVLUID.h"

#include <QFile>

#include <cmath>

namespace kv {

namespace {
constexpr double kSecondsFrom1970To2001 = 978307200.0;
}

KVLRecord::KVLRecord() : mTimeStamp(HandheldClock::current().now()) {
    for (QString& value : mValues)
        value = QString(QLatin1String(""));
    mValue10ForDisaply = mAttachmentName = mAttachmentPassKey = mNotes = QString(QLatin1String(""));
}

KVLRecord::KVLRecord(const KVLRecord& other)
    : mRecordUID(other.mRecordUID), mDUID(other.mDUID), mPalmUID(other.mPalmUID), mCategory(other.mCategory),
      mType(other.mType), mValues(other.mValues), mValue10ForDisaply(other.mValue10ForDisaply),
      mAttachmentName(other.mAttachmentName), mAttachmentPassKey(other.mAttachmentPassKey),
      mNotes(other.mNotes), misCustomized(other.misCustomized),
      mRecordCustomType(other.mRecordCustomType ? std::make_unique<KVLType>(*other.mRecordCustomType)
                                                : nullptr),
      mFlags(other.mFlags), mViewCounter(other.mViewCounter), mTimeStamp(other.mTimeStamp) {}

KVLRecord& KVLRecord::operator=(const KVLRecord& other) {
    if (this != &other) {
        KVLRecord copy(other);
        *this = std::move(copy);
    }
    return *this;
}

std::uint32_t KVLRecord::newDUID() {
    const double seconds = std::floor(HandheldClock::current().now() - kSecondsFrom1970To2001);
    if (!(seconds > 0))
        return 0;
    if (seconds >= 4294967295.0)
        return 4294967295u;
    return static_cast<std::uint32_t>(seconds);
}

std::shared_ptr<KVLRecord> KVLRecord::createRecord() {
    auto record = std::make_shared<KVLRecord>();
    record->mRecordUID = KVLUID::giveMeNewUID();
    record->mDUID = newDUID();
    record->mPalmUID = 0;
    record->mCategory = KVLCategory::UnfiledCategory();
    record->mType = KVLType::UnfiledType();
    record->mFlags = 0;
    record->mViewCounter = 0;
    return record;
}

const std::shared_ptr<KVLRecord>& KVLRecord::dummyRecord() {
    static const std::shared_ptr<KVLRecord> dummy = [] {
        auto record = createRecord();
        record->mRecordUID = QStringLiteral("000000000");
        record->mRecordCustomType = std::make_unique<KVLType>(*KVLType::UnfiledType());
        return record;
    }();
    return dummy;
}

void KVLRecord::setIsCustomised(bool customised) {
    if (customised == misCustomized)
        return;
    misCustomized = customised;
    if (!customised)
        return;
    auto custom = std::make_unique<KVLType>(*KVLType::createType());
    if (mType) {
        custom->mTypeName = mType->mTypeName;
        custom->mTypeIconID = mType->mTypeIconID;
        custom->mTypeMask = mType->mTypeMask;
        custom->mFields = mType->mFields;
        custom->mTimeStamp = mType->mTimeStamp;
    }
    mRecordCustomType = std::move(custom);
}

void KVLRecord::deleteAttachmentAndSave(const KVLAttachmentLocator* locator) {
    mAttachmentName = QString(QLatin1String(""));
    mAttachmentPassKey = QString(QLatin1String(""));
    // The UID comes from the phone's file: only a well-formed one may become part of a path.
    if (locator && KVLUID::isValidUID(mRecordUID)) {
        const QString path = locator->completePathToAttachmentsWithRecordUID(mRecordUID);
        if (!path.isEmpty())
            QFile::remove(path);
    }
    mFlags |= kRecordFlagAttachmentDeleted;
}

bool KVLRecord::isEqualRecord(const KVLRecord& a, const KVLRecord& b) {
    for (int n = 1; n <= 9; ++n)
        if (a.value(n) != b.value(n))
            return false;
    if (a.mAttachmentName != b.mAttachmentName || a.mAttachmentPassKey != b.mAttachmentPassKey ||
        a.mNotes != b.mNotes)
        return false;
    const QString typeA = a.mType ? a.mType->mTypeUID : QString();
    const QString typeB = b.mType ? b.mType->mTypeUID : QString();
    const QString catA = a.mCategory ? a.mCategory->mCategoryUID : QString();
    const QString catB = b.mCategory ? b.mCategory->mCategoryUID : QString();
    if (typeA != typeB || catA != catB)
        return false;
    if (a.mTimeStamp != b.mTimeStamp || a.mFlags != b.mFlags)
        return false;
    const auto icon = [](const KVLRecord& r) {
        return r.mRecordCustomType ? r.mRecordCustomType->mTypeIconID.value_or(0) : 0;
    };
    if (icon(a) != icon(b))
        return false;
    if (a.mRecordCustomType && b.mRecordCustomType)
        return a.mRecordCustomType->isEqualToType(*b.mRecordCustomType);
    return !a.mRecordCustomType && !b.mRecordCustomType;
}

} // namespace kv
