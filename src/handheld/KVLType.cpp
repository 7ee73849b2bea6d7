#include "handheld/KVLType.h"

#include "handheld/HandheldClock.h"
#include "handheld/KVLUID.h"
#include "platform/Localization.h"

namespace kv {

KVLType::KVLType() : mTimeStamp(HandheldClock::current().now()) {
    for (int n = 1; n <= kFieldCount; ++n)
        setLabel(n, QStringLiteral("Field %1").arg(n));
}

std::shared_ptr<KVLType> KVLType::createType() {
    auto type = std::make_shared<KVLType>();
    type->mTypeUID = KVLUID::giveMeNewUID();
    type->mTypeName = QString(QLatin1String(""));
    type->mTypeIconID = kDefaultIconID;
    type->mTypeMask = 0;
    return type;
}

const std::shared_ptr<KVLType>& KVLType::UnfiledType() {
    static const std::shared_ptr<KVLType> unfiled = [] {
        auto type = std::make_shared<KVLType>();
        type->mTypeUID = KVLUID::giveMeUnfilledUID();
        type->mTypeName = localized("Unfiled");
        type->mTypeIconID = kUnfiledTypeIconID;
        type->mTypeMask = 0;
        return type;
    }();
    return unfiled;
}

const std::shared_ptr<KVLType>& KVLType::dummyType() {
    static const std::shared_ptr<KVLType> dummy = [] {
        auto type = createType();
        type->mTypeUID = QStringLiteral("000000000");
        type->mTypeIconID = 0;
        type->mTypeMask = 0;
        for (int n = 1; n <= kFieldCount; ++n)
            type->setLabel(n, QString(QLatin1String("")));
        return type;
    }();
    return dummy;
}

bool KVLType::isEqualToType(const KVLType& other) const {
    if (mTypeName.isNull() || other.mTypeName.isNull() || mTypeName != other.mTypeName)
        return false;
    for (std::size_t i = 0; i < mFields.size(); ++i)
        if (mFields[i].isNull() || other.mFields[i].isNull() || mFields[i] != other.mFields[i])
            return false;
    if (!mTypeIconID || !other.mTypeIconID || *mTypeIconID != *other.mTypeIconID)
        return false;
    if (!mTypeMask || !other.mTypeMask || *mTypeMask != *other.mTypeMask)
        return false;
    return mTimeStamp == other.mTimeStamp;
}

} // namespace kv
