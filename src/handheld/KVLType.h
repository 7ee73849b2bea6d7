#pragma once
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

namespace kv {

inline constexpr int kDefaultIconID = 0;
inline constexpr int kUnfiledTypeIconID = 24;
inline constexpr int kFieldCount = 10;

class KVLType {
public:
    KVLType(); // labels "Field 1" to "Field 10", no UID, name, icon or mask; time stamp now
    static std::shared_ptr<KVLType> createType();
    static const std::shared_ptr<KVLType>& UnfiledType();
    static const std::shared_ptr<KVLType>& dummyType();

    // Label n, 1-based.
    const QString& label(int n) const { return mFields[static_cast<std::size_t>(n - 1)]; }
    void setLabel(int n, const QString& text) { mFields[static_cast<std::size_t>(n - 1)] = text; }

    // Names, labels, icon, mask and time stamp; the UIDs are not compared.
    bool isEqualToType(const KVLType& other) const;

    QString mTypeUID;
    QString mTypeName;
    std::optional<std::int32_t> mTypeIconID;
    std::optional<std::int32_t> mTypeMask; // bit n-1: field n masked
    std::array<QString, kFieldCount> mFields;
    double mTimeStamp = 0;
};

} // namespace kv
