#include "core/PalmBitmap.h"

#include "core/BigEndian.h"

#include <algorithm>
#include <new>

namespace kv {
namespace {

std::vector<RGB8> Greys(int count) {
    std::vector<RGB8> table;
    const int step = 255 / (count - 1);
    for (int i = 0; i < count; ++i) {
        const auto v = static_cast<std::uint8_t>(255 - i * step);
        table.push_back({v, v, v});
    }
    return table;
}

// The Palm OS 3.5 8-bit system palette, as the Palm OS SDK documents it: the 215
// colours of the web-safe 6x6x6 cube other than black (red slowest, green fastest,
// blue in two halves: 255, 204, 153 first, then 102, 51, 0), ten more greys, silver,
// maroon, purple, green and teal, the rest black. Checked against the table netpbm
// ships for Palm bitmaps (palmcolor.c).
std::vector<RGB8> ColourPalette() {
    std::vector<RGB8> table(256, RGB8{0, 0, 0});
    for (int i = 0; i < 215; ++i) {
        const int half = i < 108 ? 0 : 1;
        const int local = i - half * 108;
        table[static_cast<std::size_t>(i)] = {
            static_cast<std::uint8_t>((5 - local / 18) * 51), static_cast<std::uint8_t>((5 - local % 6) * 51),
            static_cast<std::uint8_t>((5 - (half * 3 + (local % 18) / 6)) * 51)};
    }
    const std::uint8_t greys[] = {17, 34, 68, 85, 119, 136, 170, 187, 221, 238};
    for (std::size_t j = 0; j < 10; ++j)
        table[215 + j] = {greys[j], greys[j], greys[j]};
    table[225] = {192, 192, 192};
    table[226] = {128, 0, 0};
    table[227] = {128, 0, 128};
    table[228] = {0, 128, 0};
    table[229] = {0, 128, 128};
    return table;
}

bool Decompress(int type, const std::uint8_t* in, std::size_t inLength, std::uint16_t rowBytes,
                std::uint16_t height, std::vector<std::uint8_t>& out) {
    std::size_t pos = 0;
    auto take = [&](std::uint8_t& b) {
        if (pos >= inLength)
            return false;
        b = in[pos++];
        return true;
    };
    if (type == 2) {
        // PackBits in 16-bit units.
        std::size_t at = 0;
        while (at < out.size()) {
            std::uint8_t countByte = 0;
            if (!take(countByte))
                return false;
            const int c = static_cast<std::int8_t>(countByte);
            if (c >= 0) {
                const std::size_t bytes = std::size_t(c + 1) * 2;
                if (at + bytes > out.size() || inLength - pos < bytes)
                    return false;
                for (std::size_t i = 0; i < bytes; ++i)
                    out[at++] = in[pos++];
            } else {
                const std::size_t units = std::size_t(1 - c);
                std::uint8_t hi = 0, lo = 0;
                if (at + units * 2 > out.size() || !take(hi) || !take(lo))
                    return false;
                for (std::size_t i = 0; i < units; ++i) {
                    out[at++] = hi;
                    out[at++] = lo;
                }
            }
        }
        return true;
    }
    if (type != 0 && type != 1)
        return false;
    for (std::size_t row = 0; row < height; ++row) {
        std::uint8_t* line = out.data() + row * rowBytes;
        if (row > 0)
            std::copy(line - rowBytes, line, line);
        if (type == 0) {
            // Scan line: a flag byte per 8 bytes says which bytes differ from the row above.
            for (std::size_t col = 0; col < rowBytes; col += 8) {
                std::uint8_t flags = 0;
                if (!take(flags))
                    return false;
                for (std::size_t bit = 0; bit < 8 && col + bit < rowBytes; ++bit)
                    if ((flags & (0x80u >> bit)) && !take(line[col + bit]))
                        return false;
            }
        } else {
            // RLE: count and value pairs fill the row; a run never crosses it.
            std::size_t filled = 0;
            while (filled < rowBytes) {
                std::uint8_t count = 0, value = 0;
                if (!take(count) || !take(value) || filled + count > rowBytes)
                    return false;
                std::fill(line + filled, line + filled + count, value);
                filled += count;
            }
        }
    }
    return true;
}

} // namespace

const std::vector<RGB8>& PalmSystemPalette(int depth) {
    static const std::vector<RGB8> one = Greys(2);
    static const std::vector<RGB8> two = Greys(4);
    static const std::vector<RGB8> four = Greys(16);
    static const std::vector<RGB8> eight = ColourPalette();
    static const std::vector<RGB8> none;
    switch (depth) {
    case 1:
        return one;
    case 2:
        return two;
    case 4:
        return four;
    case 8:
        return eight;
    default:
        return none;
    }
}

bool IsDummyMarker(const std::uint8_t* p, std::size_t available) {
    if (p == nullptr || available < kPalmBitmapHeaderV2)
        return false;
    return LoadBE16(p) == 0 && LoadBE16(p + 2) == 0 && LoadBE16(p + 4) == 0 && LoadBE16(p + 6) == 0 &&
           p[8] == 255 && p[9] == 1;
}

RGB8 WidenRGB565(std::uint16_t v) {
    const unsigned r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
    return {static_cast<std::uint8_t>((r << 3) | (r & 7)), static_cast<std::uint8_t>((g << 2) | (g & 3)),
            static_cast<std::uint8_t>((b << 3) | (b & 7))};
}

std::optional<RGB8> HasTransparencyColor(const std::uint8_t* p, std::size_t available) {
    if (p == nullptr || available < kPalmBitmapHeaderV2)
        return std::nullopt;
    const std::uint16_t flags = LoadBE16(p + 6);
    const int depth = p[8];
    const int version = p[9];
    const auto& palette = PalmSystemPalette(8);
    if (version == 2) {
        if (depth >= 16) {
            // The direct-colour information follows the header: its transparent
            // colour sits at bytes 21 to 23.
            if (!(flags & kPalmBitmapDirectColor) || available < 24)
                return std::nullopt;
            return RGB8{p[21], p[22], p[23]};
        }
        return palette[p[12]];
    }
    if (version == 3) {
        if (available < kPalmBitmapHeaderV3)
            return std::nullopt;
        if (depth > 8)
            return WidenRGB565(LoadBE16(p + 18));
        const std::uint32_t index = LoadBE32(p + 16);
        if (index >= palette.size())
            return std::nullopt;
        return palette[index];
    }
    return std::nullopt;
}

std::optional<RgbaImage> CreateBitmapFromPalm(const std::uint8_t* p, std::size_t available) {
    if (p == nullptr || available < kPalmBitmapHeaderV2)
        return std::nullopt;
    const std::uint16_t width = LoadBE16(p), height = LoadBE16(p + 2), rowBytes = LoadBE16(p + 4),
                        flags = LoadBE16(p + 6);
    const int depth = p[8];
    const int version = p[9];
    if (version > 3)
        return std::nullopt;
    const std::size_t headerSize = version == 3 ? kPalmBitmapHeaderV3 : kPalmBitmapHeaderV2;
    if (available < headerSize)
        return std::nullopt;
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16 && depth != 24 && depth != 32)
        return std::nullopt;
    if (width == 0 || height == 0 ||
        std::uint32_t(width) * std::uint32_t(depth) > std::uint32_t(rowBytes) * 8)
        return std::nullopt;
    if (std::uint32_t(width) * height > kPalmBitmapMaxPixels ||
        std::uint32_t(rowBytes) * height > kPalmBitmapMaxDataBytes)
        return std::nullopt;

    std::size_t pos = headerSize;
    std::vector<RGB8> ownTable;
    const std::vector<RGB8>* table = &PalmSystemPalette(depth);
    if (flags & kPalmBitmapHasColorTable) {
        if (flags & kPalmBitmapDirectColor)
            return std::nullopt;
        if (available - pos < 2)
            return std::nullopt;
        const std::size_t count = LoadBE16(p + pos);
        if (available - pos < 2 + count * 4)
            return std::nullopt;
        ownTable.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t* e = p + pos + 2 + i * 4; // index byte, red, green, blue
            ownTable.push_back({e[1], e[2], e[3]});
        }
        table = &ownTable;
        pos += 2 + count * 4;
    }
    if (version <= 2 && (flags & kPalmBitmapDirectColor)) {
        if (available - pos < 8)
            return std::nullopt;
        pos += 8;
    }

    const std::size_t dataBytes = std::size_t(rowBytes) * height;
    std::vector<std::uint8_t> unpacked;
    const std::uint8_t* pixels = nullptr;
    try {
        if (flags & kPalmBitmapCompressed) {
            const std::size_t sizeField = version == 3 ? 4 : 2;
            if (available - pos < sizeField)
                return std::nullopt;
            const std::size_t length = version == 3 ? LoadBE32(p + pos) : LoadBE16(p + pos);
            if (length < sizeField || length > available - pos)
                return std::nullopt;
            const int type = version >= 2 ? p[13] : 0;
            unpacked.assign(dataBytes, 0);
            if (!Decompress(type, p + pos + sizeField, length - sizeField, rowBytes, height, unpacked))
                return std::nullopt;
            pixels = unpacked.data();
        } else {
            if (available - pos < dataBytes)
                return std::nullopt;
            pixels = p + pos;
        }

        const std::optional<RGB8> transparent = HasTransparencyColor(p, available);
        RgbaImage image;
        image.width = width;
        image.height = height;
        image.pixels.resize(std::size_t(width) * height * 4);
        std::uint8_t* out = image.pixels.data();
        for (std::size_t y = 0; y < height; ++y) {
            const std::uint8_t* row = pixels + y * rowBytes;
            for (std::size_t x = 0; x < width; ++x) {
                RGB8 c;
                if (depth <= 8) {
                    const std::size_t bit = x * std::size_t(depth);
                    const unsigned shift = 8u - unsigned(depth) - unsigned(bit % 8);
                    const std::size_t index = (row[bit / 8] >> shift) & ((1u << depth) - 1);
                    if (index >= table->size())
                        return std::nullopt;
                    c = (*table)[index];
                } else if (depth == 16) {
                    c = WidenRGB565(LoadBE16(row + x * 2));
                } else if (depth == 24) {
                    c = {row[x * 3], row[x * 3 + 1], row[x * 3 + 2]};
                } else {
                    c = {row[x * 4 + 1], row[x * 4 + 2], row[x * 4 + 3]};
                }
                *out++ = c.red;
                *out++ = c.green;
                *out++ = c.blue;
                *out++ = (transparent && *transparent == c) ? 0 : 255;
            }
        }
        return image;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::uint16_t ReadPalmPixel16(const std::uint8_t* p) {
    return LoadBE16(p);
}
void WritePalmPixel16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
std::uint16_t ReadWinPixel16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
void WriteWinPixel16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
RGB8 ReadWinPixel32(const std::uint8_t* p) {
    return {p[2], p[1], p[0]};
}
void WriteWinPixel32(std::uint8_t* p, RGB8 c) {
    p[0] = c.blue;
    p[1] = c.green;
    p[2] = c.red;
}

std::vector<std::uint8_t> CreateFlatV2_16_Bitmap(const RgbaImage& image) {
    const std::size_t w = image.width, h = image.height;
    if (w == 0 || h == 0 || w * 2 > 0xFFFF || image.pixels.size() < w * h * 4)
        return {};
    std::vector<std::uint8_t> out(w * h * 2 + kPalmBitmapHeaderV2, 0);
    WritePalmPixel16(&out[0], image.width);
    WritePalmPixel16(&out[2], image.height);
    WritePalmPixel16(&out[4], static_cast<std::uint16_t>(w * 2));
    out[8] = 16; // pixel size
    out[9] = 2;  // version
    std::uint8_t* dst = out.data() + kPalmBitmapHeaderV2;
    for (std::size_t i = 0; i < w * h; ++i) {
        const std::uint8_t* s = &image.pixels[i * 4];
        const auto v = static_cast<std::uint16_t>(((s[0] >> 3) << 11) | ((s[1] >> 2) << 5) | (s[2] >> 3));
        WritePalmPixel16(dst + i * 2, v);
    }
    return out;
}

} // namespace kv
