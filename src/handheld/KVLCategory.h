#pragma once
#include <QString>

#include <memory>

namespace kv {

class KVLCategory {
public:
    KVLCategory(); // every member empty, time stamp 0
    static std::shared_ptr<KVLCategory> createCategory();
    static const std::shared_ptr<KVLCategory>& UnfiledCategory();
    static const std::shared_ptr<KVLCategory>& dummyCategory();

    QString mCategoryUID;
    QString mCategoryName;
    double mTimeStamp = 0;
};

} // namespace kv
