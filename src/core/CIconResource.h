#pragma once
// One icon family: the raw bytes of one "Tbmp" resource of an icon database and
// its resource ID (the icon's number). Bitmaps inside the family are addressed by
// their byte offset in the resource, so a walk can never leave it.
#include "core/PalmBitmap.h"
#include "core/PalmFile.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace kv {

class CIconResource {
public:
    CIconResource() = default;
    CIconResource(std::uint16_t id, std::vector<std::uint8_t> data);
    virtual ~CIconResource() = default;

    // Reads resource `index` of an open database. A resource whose data cannot be
    // read is kept as an empty family; the result says why.
    int Init(PalmFileHandle database, std::uint16_t index);

    std::uint16_t GetID() const { return mID; }
    std::uint32_t GetSize() const { return static_cast<std::uint32_t>(mData.size()); }
    const std::vector<std::uint8_t>& GetData() const { return mData; }

    // Offsets of bitmaps in the family; dummy markers are stepped over.
    std::optional<std::size_t> GetBitmapPtr() const;
    std::optional<std::size_t> GetNextBitmapPtr(std::size_t bitmap) const;
    bool IsDummyMarker(std::size_t bitmap) const;
    std::size_t SkipDummyMarker(std::size_t bitmap) const;

    // The bitmap of greatest width (the first of equals).
    std::optional<std::size_t> GetBiggestBitmap() const;
    // From the first bitmap on, each following bitmap that fits the rectangle
    // replaces the choice; the walk stops at the first that does not fit.
    std::optional<std::size_t> GetBestBitmap(const CRect& rect) const;
    bool HasIconToFit(const CRect& rect) const;

    // Decodes the family's biggest bitmap; the rectangle does not change what is
    // drawn. Nothing when the family is empty or the bitmap cannot be decoded.
    std::optional<RgbaImage> Draw(const CRect& rect) const;

private:
    std::uint16_t Width(std::size_t bitmap) const;
    std::uint16_t Height(std::size_t bitmap) const;

    std::vector<std::uint8_t> mData;
    std::uint16_t mID = 0;
};

} // namespace kv
