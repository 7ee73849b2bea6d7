#include "handheld/KVLCategory.h"

#include "handheld/HandheldClock.h"
#include "handheld/KVLUID.h"
#include "platform/Localization.h"

namespace kv {

KVLCategory::KVLCategory() = default;

std::shared_ptr<KVLCategory> KVLCategory::createCategory() {
    auto category = std::make_shared<KVLCategory>();
    category->mCategoryUID = KVLUID::giveMeNewUID();
    category->mCategoryName = QString(QLatin1String(""));
    category->mTimeStamp = HandheldClock::current().now();
    return category;
}

const std::shared_ptr<KVLCategory>& KVLCategory::UnfiledCategory() {
    static const std::shared_ptr<KVLCategory> unfiled = [] {
        auto category = std::make_shared<KVLCategory>();
        category->mCategoryUID = KVLUID::giveMeUnfilledUID();
        category->mCategoryName = localized("Unfiled");
        category->mTimeStamp = HandheldClock::current().now();
        return category;
    }();
    return unfiled;
}

const std::shared_ptr<KVLCategory>& KVLCategory::dummyCategory() {
    static const std::shared_ptr<KVLCategory> dummy = [] {
        auto category = std::make_shared<KVLCategory>();
        category->mCategoryUID = KVLUID::giveMeUnfilledUID();
        category->mCategoryName = QString(QLatin1String(""));
        category->mTimeStamp = HandheldClock::current().now();
        return category;
    }();
    return dummy;
}

} // namespace kv
