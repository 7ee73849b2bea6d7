#include "core/CIconResource.h"

namespace kv {

namespace {
std::uint16_t Get16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
std::uint32_t Get32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
} // namespace

CIconResource::CIconResource(std::uint16_t id, std::vector<std::uint8_t> data)
    : mData(std::move(data)), mID(id) {}

int CIconResource::Init(PalmFileHandle database, std::uint16_t index) {
    mData.clear();
    PalmFileRscInfoType info;
    if (int r = PalmFileRscInfo(database, index, &info); r != kPalmFileOK)
        return r;
    mID = info.id;
    const std::uint8_t* data = nullptr;
    if (int r = PalmFileRscRead(database, index, &info, &data); r != kPalmFileOK)
        return r;
    mData.assign(data, data + info.size); // the handle's buffer is reused by the next read
    return kPalmFileOK;
}

bool CIconResource::IsDummyMarker(std::size_t bitmap) const {
    return bitmap < mData.size() && kv::IsDummyMarker(mData.data() + bitmap, mData.size() - bitmap);
}

std::size_t CIconResource::SkipDummyMarker(std::size_t bitmap) const {
    return IsDummyMarker(bitmap) ? bitmap + kPalmBitmapHeaderV2 : bitmap;
}

std::optional<std::size_t> CIconResource::GetBitmapPtr() const {
    const std::size_t first = SkipDummyMarker(0);
    if (first + kPalmBitmapHeaderV2 > mData.size())
        return std::nullopt;
    return first;
}

std::optional<std::size_t> CIconResource::GetNextBitmapPtr(std::size_t bitmap) const {
    if (bitmap + kPalmBitmapHeaderV2 > mData.size())
        return std::nullopt;
    const std::uint8_t* p = mData.data() + bitmap;
    const int version = p[9];
    std::uint64_t step = 0;
    if (version <= 2) {
        step = std::uint64_t(Get16(p + 10)) * 4;
    } else if (version == 3) {
        if (bitmap + kPalmBitmapHeaderV3 > mData.size())
            return std::nullopt;
        step = Get32(p + 20);
    }
    if (step == 0) // the last bitmap, or an unknown version
        return std::nullopt;
    std::uint64_t next = bitmap + step;
    if (next + kPalmBitmapHeaderV2 > mData.size())
        return std::nullopt;
    next = SkipDummyMarker(static_cast<std::size_t>(next));
    if (next + kPalmBitmapHeaderV2 > mData.size())
        return std::nullopt;
    return static_cast<std::size_t>(next);
}

std::uint16_t CIconResource::Width(std::size_t bitmap) const {
    return Get16(mData.data() + bitmap);
}
std::uint16_t CIconResource::Height(std::size_t bitmap) const {
    return Get16(mData.data() + bitmap + 2);
}

// Every step moves forward inside the resource, so the walks end.
std::optional<std::size_t> CIconResource::GetBiggestBitmap() const {
    std::optional<std::size_t> best = GetBitmapPtr();
    for (auto at = best; at; at = GetNextBitmapPtr(*at))
        if (Width(*at) > Width(*best))
            best = at;
    return best;
}

std::optional<std::size_t> CIconResource::GetBestBitmap(const CRect& rect) const {
    std::optional<std::size_t> choice = GetBitmapPtr();
    if (!choice)
        return choice;
    const int width = rect.right - rect.left, height = rect.bottom - rect.top;
    for (auto at = GetNextBitmapPtr(*choice); at; at = GetNextBitmapPtr(*at)) {
        if (Width(*at) > width || Height(*at) > height)
            break;
        choice = at;
    }
    return choice;
}

bool CIconResource::HasIconToFit(const CRect& rect) const {
    const auto choice = GetBestBitmap(rect);
    return choice && Width(*choice) <= rect.right - rect.left && Height(*choice) <= rect.bottom - rect.top;
}

std::optional<RgbaImage> CIconResource::Draw(const CRect&) const {
    const auto bitmap = GetBiggestBitmap();
    if (!bitmap)
        return std::nullopt;
    return CreateBitmapFromPalm(mData.data() + *bitmap, mData.size() - *bitmap);
}

} // namespace kv
