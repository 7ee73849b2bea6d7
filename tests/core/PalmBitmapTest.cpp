#include "core/PalmBitmap.h"
#include "core/CIconResourceList.h"

#include "TestTempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace kv;
using Bytes = std::vector<std::uint8_t>;

namespace {

void Put16(Bytes& b, unsigned v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}
void Put32(Bytes& b, std::uint32_t v) {
    Put16(b, v >> 16);
    Put16(b, v & 0xFFFF);
}
void Append(Bytes& b, std::initializer_list<int> bytes) {
    for (int v : bytes)
        b.push_back(static_cast<std::uint8_t>(v));
}

struct Head {
    unsigned width = 1, height = 1, rowBytes = 2, flags = 0, depth = 8, version = 1;
    unsigned next = 0;        // versions 0-2: in 4-byte units; version 3: bytes
    unsigned transparent = 0; // version 2: index; version 3: value
    unsigned compression = 0;
};

// A bitmap header written field by field (16 bytes, or 24 for version 3).
Bytes Header(const Head& h) {
    Bytes b;
    Put16(b, h.width);
    Put16(b, h.height);
    Put16(b, h.rowBytes);
    Put16(b, h.flags);
    b.push_back(static_cast<std::uint8_t>(h.depth));
    b.push_back(static_cast<std::uint8_t>(h.version));
    if (h.version == 3) {
        b.push_back(24); // header size
        b.push_back(0);  // pixel format
        b.push_back(0);
        b.push_back(static_cast<std::uint8_t>(h.compression));
        Put16(b, 72); // density
        Put32(b, h.transparent);
        Put32(b, h.next);
    } else {
        Put16(b, h.next);
        b.push_back(static_cast<std::uint8_t>(h.transparent));
        b.push_back(static_cast<std::uint8_t>(h.compression));
        Put16(b, 0);
    }
    return b;
}

Bytes Bitmap(const Head& h, std::initializer_list<int> rest) {
    Bytes b = Header(h);
    Append(b, rest);
    return b;
}

// Expected pixels as r, g, b, a quadruples.
using Pixels = std::vector<std::array<int, 4>>;

Pixels Decoded(const Bytes& b) {
    auto image = CreateBitmapFromPalm(b.data(), b.size());
    Pixels out;
    if (!image)
        return out;
    for (std::size_t i = 0; i + 3 < image->pixels.size(); i += 4)
        out.push_back({image->pixels[i], image->pixels[i + 1], image->pixels[i + 2], image->pixels[i + 3]});
    return out;
}

const std::array<int, 4> W{255, 255, 255, 255}, K{0, 0, 0, 255};

} // namespace

TEST(PalmBitmap, SystemPalettes) {
    EXPECT_EQ(PalmSystemPalette(2)[1], (RGB8{170, 170, 170}));
    EXPECT_EQ(PalmSystemPalette(4)[1], (RGB8{238, 238, 238}));
    EXPECT_EQ(PalmSystemPalette(4)[15], (RGB8{0, 0, 0}));
    const auto& p = PalmSystemPalette(8);
    ASSERT_EQ(p.size(), 256u);
    EXPECT_EQ(p[0], (RGB8{255, 255, 255}));
    EXPECT_EQ(p[1], (RGB8{255, 204, 255}));
    EXPECT_EQ(p[6], (RGB8{255, 255, 204}));
    EXPECT_EQ(p[18], (RGB8{204, 255, 255}));
    EXPECT_EQ(p[107], (RGB8{0, 0, 153}));
    EXPECT_EQ(p[108], (RGB8{255, 255, 102}));
    EXPECT_EQ(p[214], (RGB8{0, 51, 0}));
    EXPECT_EQ(p[215], (RGB8{17, 17, 17}));
    EXPECT_EQ(p[225], (RGB8{192, 192, 192}));
    EXPECT_EQ(p[229], (RGB8{0, 128, 128}));
    EXPECT_EQ(p[255], (RGB8{0, 0, 0}));
}

TEST(PalmBitmap, DecodesEachDepthAndCompression) {
    struct Case {
        const char* what;
        Bytes bitmap;
        Pixels expected;
    };
    const std::vector<Case> cases = {
        {"1 bit, most significant bit first",
         Bitmap({8, 1, 2, 0, 1, 1}, {0xA5, 0x00}),
         {K, W, K, W, W, K, W, K}},
        {"2 bits", Bitmap({4, 1, 2, 0, 2, 1}, {0x1B, 0}), {W, {170, 170, 170, 255}, {85, 85, 85, 255}, K}},
        {"4 bits", Bitmap({3, 1, 2, 0, 4, 0}, {0x0F, 0x70}), {W, K, {136, 136, 136, 255}}},
        {"8 bits, system palette",
         Bitmap({4, 1, 4, 0, 8, 1}, {0, 5, 215, 108}),
         {W, {255, 0, 255, 255}, {17, 17, 17, 255}, {255, 255, 102, 255}}},
        {"8 bits, own colour table",
         Bitmap({2, 1, 2, kPalmBitmapHasColorTable, 8, 1}, {0, 2, 0, 1, 2, 3, 1, 4, 5, 6, 1, 0}),
         {{4, 5, 6, 255}, {1, 2, 3, 255}}},
        {"version 2, 8 bits: transparent index 0 whatever the flags",
         Bitmap({2, 1, 2, 0, 8, 2, 0, 0}, {0, 1}),
         {{255, 255, 255, 0}, {255, 204, 255, 255}}},
        {"version 2, 16 bits, direct colour with red transparent",
         Bitmap({3, 1, 6, kPalmBitmapDirectColor, 16, 2},
                {5, 6, 5, 0, 0, 255, 0, 0, 0xFF, 0xFF, 0xF8, 0x00, 0x07, 0xE0}),
         {W, {255, 0, 0, 0}, {0, 255, 0, 255}}},
        {"version 2, 16 bits without direct colour: nothing transparent",
         Bitmap({1, 1, 2, 0, 16, 2}, {0x00, 0x00}),
         {K}},
        {"version 3, 24 bits, black transparent",
         Bitmap({2, 1, 6, 0, 24, 3}, {10, 20, 30, 0, 0, 0}),
         {{10, 20, 30, 255}, {0, 0, 0, 0}}},
        {"version 3, 32 bits: first byte ignored",
         Bitmap({1, 1, 4, 0, 32, 3, 0, 0x07E0}, {9, 0, 255, 0}),
         {{0, 255, 0, 0}}},
        {"version 3, 8 bits: transparent value as palette index",
         Bitmap({2, 1, 2, 0, 8, 3, 0, 5}, {5, 0}),
         {{255, 0, 255, 0}, W}},
        {"scan line: later rows change only flagged bytes",
         Bitmap({8, 2, 8, kPalmBitmapCompressed, 8, 2, 0, 200, 0},
                {0, 14, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 0x81, 215, 225}),
         {{255, 204, 255, 255},
          {255, 153, 255, 255},
          {255, 102, 255, 255},
          {255, 51, 255, 255},
          {255, 0, 255, 255},
          {255, 255, 204, 255},
          {255, 204, 204, 255},
          {255, 153, 204, 255},
          {17, 17, 17, 255},
          {255, 153, 255, 255},
          {255, 102, 255, 255},
          {255, 51, 255, 255},
          {255, 0, 255, 255},
          {255, 255, 204, 255},
          {255, 204, 204, 255},
          {192, 192, 192, 255}}},
        {"version 0 compressed is scan line",
         Bitmap({8, 1, 2, kPalmBitmapCompressed, 1, 0}, {0, 4, 0x80, 0xF0}),
         {K, K, K, K, W, W, W, W}},
        {"RLE",
         Bitmap({4, 2, 4, kPalmBitmapCompressed, 8, 2, 0, 0, 1}, {0, 8, 4, 5, 2, 0, 2, 108}),
         {{255, 0, 255, 255},
          {255, 0, 255, 255},
          {255, 0, 255, 255},
          {255, 0, 255, 255},
          {255, 255, 255, 0},
          {255, 255, 255, 0},
          {255, 255, 102, 255},
          {255, 255, 102, 255}}},
        {"PackBits in 16-bit units",
         Bitmap({4, 1, 8, kPalmBitmapCompressed, 16, 2, 0, 0, 2}, {0, 8, 0, 0xF8, 0x00, 0xFE, 0xFF, 0xFF}),
         {{255, 0, 0, 255}, W, W, W}},
        {"version 3 PackBits with a 32-bit size",
         Bitmap({2, 1, 4, kPalmBitmapCompressed, 16, 3, 0, 0xFFFF, 2}, {0, 0, 0, 7, 0xFF, 0x07, 0xE0}),
         {{0, 255, 0, 255}, {0, 255, 0, 255}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Decoded(c.bitmap), c.expected) << c.what;
}

TEST(PalmBitmap, RefusesWhatDoesNotFit) {
    struct Case {
        const char* what;
        Bytes bitmap;
    };
    const std::vector<Case> cases = {
        {"shorter than a header", Bytes(15, 0)},
        {"version 4", Bitmap({1, 1, 2, 0, 8, 4}, {0, 0})},
        {"version 3 header cut short",
         [] {
             Bytes b = Header({1, 1, 2, 0, 8, 3});
             b.resize(20);
             return b;
         }()},
        {"unknown depth", Bitmap({1, 1, 2, 0, 3, 1}, {0, 0})},
        {"width wider than the row bytes", Bitmap({17, 1, 2, 0, 1, 1}, {0, 0})},
        {"pixel data cut short", Bitmap({4, 2, 4, 0, 8, 1}, {0, 0, 0, 0, 0, 0})},
        {"zero width", Bitmap({0, 1, 2, 0, 8, 1}, {0, 0})},
        {"too many pixels", Bitmap({2048, 2048, 2048, kPalmBitmapCompressed, 8, 2, 0, 0, 1}, {0, 2})},
        {"colour table with direct colour",
         Bitmap({1, 1, 2, kPalmBitmapHasColorTable | kPalmBitmapDirectColor, 16, 2}, {0, 0, 0, 0})},
        {"colour table longer than the bitmap",
         Bitmap({1, 1, 2, kPalmBitmapHasColorTable, 8, 1}, {0, 9, 0, 1, 2, 3})},
        {"index outside its colour table",
         Bitmap({1, 1, 2, kPalmBitmapHasColorTable, 8, 1}, {0, 1, 0, 1, 2, 3, 1, 0})},
        {"compressed size beyond the bitmap",
         Bitmap({4, 1, 4, kPalmBitmapCompressed, 8, 2, 0, 0, 1}, {0, 40, 4, 1})},
        {"RLE run crossing the row",
         Bitmap({4, 2, 4, kPalmBitmapCompressed, 8, 2, 0, 0, 1}, {0, 6, 6, 1, 2, 1})},
        {"RLE input ends early", Bitmap({4, 2, 4, kPalmBitmapCompressed, 8, 2, 0, 0, 1}, {0, 4, 4, 1})},
        {"PackBits run past the end",
         Bitmap({2, 1, 4, kPalmBitmapCompressed, 16, 2, 0, 0, 2}, {0, 5, 0xFD, 0xFF, 0xFF})},
        {"unknown compression", Bitmap({2, 1, 2, kPalmBitmapCompressed, 8, 2, 0, 0, 7}, {0, 4, 0, 0})},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(CreateBitmapFromPalm(c.bitmap.data(), c.bitmap.size()).has_value()) << c.what;
}

namespace {

// 16x16 at 1 bit, 32x32 at 8 bits, a dummy marker, then 64x64 at 16 bits.
Bytes Family() {
    Bytes b = Header({16, 16, 2, 0, 1, 1, (16 + 32) / 4});
    b.resize(b.size() + 32, 0);
    Bytes second = Header({32, 32, 32, 0, 8, 2, (16 + 1024) / 4, 255});
    second.resize(second.size() + 1024, 0);
    b.insert(b.end(), second.begin(), second.end());
    Append(b, {0, 0, 0, 0, 0, 0, 0, 0, 255, 1, 0, 0, 0, 0, 0, 0}); // dummy
    Bytes third = Header({64, 64, 128, 0, 16, 3, 0, 0xFFFF});
    for (int i = 0; i < 64 * 64; ++i)
        Append(third, {0xF8, 0x00});
    b.insert(b.end(), third.begin(), third.end());
    return b;
}

} // namespace

TEST(CIconResource, FamilyWalkAndBiggestBitmap) {
    CIconResource family(300, Family());
    ASSERT_EQ(family.GetBitmapPtr(), std::optional<std::size_t>(0));
    const auto second = family.GetNextBitmapPtr(0);
    ASSERT_EQ(second, std::optional<std::size_t>(48));
    const auto third = family.GetNextBitmapPtr(*second);
    ASSERT_EQ(third, std::optional<std::size_t>(48 + 1040 + 16)) << "dummy stepped over";
    EXPECT_FALSE(family.GetNextBitmapPtr(*third).has_value());
    EXPECT_TRUE(family.IsDummyMarker(48 + 1040));

    EXPECT_EQ(family.GetBiggestBitmap(), third);
    const auto image = family.Draw(CRect{0, 0, 16, 16});
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, 64);
    EXPECT_EQ(image->height, 64);
    EXPECT_EQ(image->pixels[0], 255);
    EXPECT_EQ(image->pixels[1], 0);
    EXPECT_EQ(image->pixels[3], 255);

    EXPECT_EQ(family.GetBestBitmap(CRect{0, 0, 40, 40}), second);
    EXPECT_TRUE(family.HasIconToFit(CRect{0, 0, 40, 40}));
    EXPECT_FALSE(family.HasIconToFit(CRect{0, 0, 10, 10}));

    // A next offset that leaves the resource ends the walk.
    Bytes cut = Family();
    cut.resize(48 + 10);
    CIconResource truncated(1, cut);
    EXPECT_FALSE(truncated.GetNextBitmapPtr(0).has_value());
    EXPECT_EQ(truncated.GetBiggestBitmap(), std::optional<std::size_t>(0));
    EXPECT_FALSE(CIconResource(2, {}).Draw(CRect{}).has_value());
}

namespace {

void Resource(Bytes& b, const char* type, unsigned id, std::uint32_t offset) {
    Append(b, {type[0], type[1], type[2], type[3]});
    Put16(b, id);
    Put32(b, offset);
}

// A resource database of "Tbmp" 300, "tAIN" 300, "Tbmp" 300 (a second family with
// the same ID) and "Tbmp" 301.
Bytes IconDatabase() {
    Bytes b(32, 0);
    std::copy_n("Icons", 5, b.begin());
    Put16(b, kPalmAttrResDB);
    for (int i = 0; i < 6; ++i)
        Put32(b, 0); // version+dates, mod number, app/sort offsets (version is 16-bit: fixed below)
    b.resize(60);
    Put32(b, PalmFourCC('D', 'A', 'T', 'A'));
    Put32(b, PalmFourCC('K', 'v', 'r', 'l'));
    Put32(b, 0);
    Put32(b, 0);
    Put16(b, 4);
    const Bytes first = Bitmap({1, 1, 2, 0, 8, 1}, {5, 0});
    const Bytes second = Bitmap({1, 1, 2, 0, 8, 1}, {108, 0});
    std::uint32_t at = 80 + 4 * 10;
    Resource(b, "Tbmp", 300, at);
    Resource(b, "tAIN", 300, at + 18);
    Resource(b, "Tbmp", 300, at + 22);
    Resource(b, "Tbmp", 301, at + 40);
    Append(b, {0, 0});
    b.insert(b.end(), first.begin(), first.end());
    Append(b, {'n', 'a', 'm', 'e'});
    b.insert(b.end(), second.begin(), second.end());
    b.insert(b.end(), first.begin(), first.end());
    return b;
}

} // namespace

TEST(CIconResourceList, ReadsTbmpResourcesInFileOrder) {
    const Bytes db = IconDatabase();
    CIconResourceList list;
    ASSERT_EQ(list.LoadFromBytes(db.data(), db.size()), kPalmFileOK);
    ASSERT_EQ(list.GetCount(), 3u);
    const CIconResource* icon = list.GetIcon(300);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon, list.GetIconByIndex(0)) << "the first family of an ID wins";
    EXPECT_EQ(list.GetIconIndex(list.GetIcon(301)), 2);
    EXPECT_EQ(list.GetIcon(999), nullptr);
    EXPECT_EQ(list.GetIconIndex(nullptr), -1);
    const auto image = icon->Draw(CRect{});
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->pixels, (std::vector<std::uint8_t>{255, 0, 255, 255}));

    Bytes damaged = db;
    damaged[72] = 1; // next record list
    EXPECT_EQ(list.LoadFromBytes(damaged.data(), damaged.size()), kPalmFileErrInvalid);
    EXPECT_EQ(list.GetCount(), 0u);
}

TEST(CIconResourceList, LoadIconsTakesOnlyAPlainNameInTheFolder) {
    const kvtest::TestTempDir tmp("kvicons");
    const std::string dir = tmp.path().string();
    std::filesystem::create_directory(dir + "/inner");
    const Bytes db = IconDatabase();
    std::ofstream(dir + "/My Icons.pdb", std::ios::binary)
        .write(reinterpret_cast<const char*>(db.data()), std::streamsize(db.size()));
    std::ofstream(dir + "/secret.pdb", std::ios::binary)
        .write(reinterpret_cast<const char*>(db.data()), std::streamsize(db.size()));
    std::filesystem::create_symlink(dir + "/My Icons.pdb", dir + "/inner/link.pdb");

    CIconResourceList list;
    EXPECT_EQ(list.LoadIcons(dir, "My Icons"), 0);
    EXPECT_EQ(list.GetCount(), 3u);
    for (const char* name : {"../secret", "", "missing", "inner/link"}) {
        EXPECT_EQ(list.LoadIcons(dir + "/inner", name), 0);
        EXPECT_EQ(list.GetCount(), 0u) << name;
    }
    EXPECT_EQ(list.LoadIcons(dir + "/inner", "link"), 0);
    EXPECT_EQ(list.GetCount(), 0u) << "links are not followed";
}
