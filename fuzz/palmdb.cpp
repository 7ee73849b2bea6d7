// Palm databases and bitmaps from arbitrary bytes: the container (every reading
// call), the icon list built on it, and the bitmap decoder on its own.
#include "core/CIconResourceList.h"
#include "core/PalmBitmap.h"
#include "core/PalmFile.h"

#include <cstdint>
#include <cstdio>

namespace {

void ExerciseContainer(const std::uint8_t* data, std::size_t size) {
    std::FILE* file = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (file == nullptr)
        return;
    kv::PalmFileHandle db = nullptr;
    if (kv::PalmFileStreamOpen(file, &db) == kv::kPalmFileOK) {
        kv::PalmFileDBInfo info;
        kv::PalmFileInfo(db, &info);
        const std::uint8_t* bytes = nullptr;
        std::uint32_t blockSize = 0;
        if (kv::PalmFileAppBlockRead(db, &blockSize, &bytes) == kv::kPalmFileOK && blockSize)
            (void)bytes[blockSize - 1];
        if (kv::PalmFileSortBlockRead(db, &blockSize, &bytes) == kv::kPalmFileOK && blockSize)
            (void)bytes[blockSize - 1];
        kv::PalmFileSizeInfoType sizeInfo;
        kv::PalmFileSizeInfo(db, 512, &sizeInfo);
        for (std::uint32_t i = 0; i <= info.numEntries; ++i) {
            const auto index = static_cast<std::uint16_t>(i);
            if (info.fileKind == kv::kPalmFileResourceDB) {
                kv::PalmFileRscInfoType rsc;
                if (kv::PalmFileRscRead(db, index, &rsc, &bytes) == kv::kPalmFileOK && rsc.size) {
                    (void)bytes[rsc.size - 1];
                    kv::CreateBitmapFromPalm(bytes, rsc.size);
                }
            } else {
                kv::PalmFileRecInfoType rec;
                if (kv::PalmFileRecRead(db, index, &rec, &bytes) == kv::kPalmFileOK && rec.size)
                    (void)bytes[rec.size - 1];
            }
        }
        int found = 0;
        kv::PalmFileRscFind(db, kv::kIconResourceType, 1000, &found);
        kv::PalmFileClose(db);
    }
    std::fclose(file);
}

void ExerciseIcons(const std::uint8_t* data, std::size_t size) {
    kv::CIconResourceList list;
    list.LoadFromBytes(data, size);
    for (std::size_t i = 0; i < list.GetCount(); ++i) {
        const kv::CIconResource* icon = list.GetIconByIndex(i);
        icon->HasIconToFit(kv::CRect{0, 0, 32, 32});
        if (auto image = icon->Draw(kv::CRect{}))
            (void)image->pixels.at(std::size_t(image->width) * image->height * 4 - 1);
        list.GetIcon(icon->GetID());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    ExerciseContainer(data, size);
    ExerciseIcons(data, size);
    // The same bytes as one bitmap family.
    kv::CIconResource family(0, std::vector<std::uint8_t>(data, data + size));
    family.Draw(kv::CRect{});
    family.GetBestBitmap(kv::CRect{0, 0, 22, 22});
    kv::HasTransparencyColor(data, size);
    return 0;
}
