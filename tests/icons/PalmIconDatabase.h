#pragma once
// A Palm icon database "<folder>/<name>.pdb" with one icon family per id, each a flat 8 x 4 bitmap.
#include "core/CIconResourceList.h"
#include "core/PalmBitmap.h"
#include "core/PalmFile.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace kvtest {

inline void writePalmIconDatabase(const std::string& folder, const std::string& name,
                                  std::initializer_list<std::uint16_t> ids) {
    kv::PalmFileCreateInfo info;
    info.path = folder + "/" + name + ".pdb";
    info.name = name;
    info.attributes = kv::kPalmAttrResDB;
    info.type = kv::PalmFourCC('D', 'A', 'T', 'A');
    info.creator = kv::PalmFourCC('K', 'v', 'r', 'l');
    info.numEntries = static_cast<std::uint16_t>(ids.size());
    kv::PalmFileHandle h = nullptr;
    ASSERT_EQ(kv::PalmFileCreate(info, &h), 0);
    for (std::uint16_t id : ids) {
        kv::RgbaImage image{8, 4, std::vector<std::uint8_t>(8 * 4 * 4, 200)};
        const std::vector<std::uint8_t> bitmap = kv::CreateFlatV2_16_Bitmap(image);
        kv::PalmFileRscInfoType rsc{static_cast<std::uint32_t>(bitmap.size()), kv::kIconResourceType, id};
        ASSERT_EQ(kv::PalmFileRscAppend(h, rsc, bitmap.data()), 0);
    }
    ASSERT_EQ(kv::PalmFileCommit(h), 0);
}

} // namespace kvtest
