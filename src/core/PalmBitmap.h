#pragma once
// Palm OS bitmaps (versions 0 to 3; scan-line, RLE and PackBits compression; 1 to
// 32 bits per pixel) decoded into a plain RGBA image. Everything is bounded by the
// bytes the bitmap was given: colour indexes by the table, runs by the row, offsets
// by the resource, width x depth by the row bytes, and a cap on the image size.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kv {

// A decoded image: width x height pixels, row-major, 4 bytes each (red, green,
// blue, alpha).
struct RgbaImage {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::vector<std::uint8_t> pixels;
};

struct RGB8 {
    std::uint8_t red = 0, green = 0, blue = 0;
    friend bool operator==(const RGB8&, const RGB8&) = default;
};

struct CRect {
    std::int16_t top = 0, left = 0, bottom = 0, right = 0;
};

inline constexpr std::size_t kPalmBitmapHeaderV2 = 16;
inline constexpr std::size_t kPalmBitmapHeaderV3 = 24;
inline constexpr std::uint16_t kPalmBitmapCompressed = 0x8000;
inline constexpr std::uint16_t kPalmBitmapHasColorTable = 0x4000;
inline constexpr std::uint16_t kPalmBitmapDirectColor = 0x0400;
// Caps for what a bitmap may ask for; icons are far smaller.
inline constexpr std::uint32_t kPalmBitmapMaxPixels = 1u << 20;
inline constexpr std::uint32_t kPalmBitmapMaxDataBytes = 1u << 22;

// The Palm OS system palette of a depth (1, 2, 4 or 8 bits): 2 entries white and
// black; 4 entries white, grey 170, grey 85, black; 16 greys from white to black;
// the 256-entry colour palette whose first entry is white.
const std::vector<RGB8>& PalmSystemPalette(int depth);

// The 16-byte marker in front of a family's high-density bitmaps.
bool IsDummyMarker(const std::uint8_t* bitmap, std::size_t available);

// The transparent colour a bitmap declares, if any (its flags are not consulted).
std::optional<RGB8> HasTransparencyColor(const std::uint8_t* bitmap, std::size_t available);

// Decodes one bitmap that may occupy `available` bytes; nothing when it cannot be
// decoded (too short, unknown version or depth, inconsistent colour information,
// too large, a bad run, an index outside its colour table).
std::optional<RgbaImage> CreateBitmapFromPalm(const std::uint8_t* bitmap, std::size_t available);

// RGB565 pixels: big-endian as Palm stores them, little-endian as Windows does;
// and 24-bit pixels stored blue, green, red.
std::uint16_t ReadPalmPixel16(const std::uint8_t* p);
void WritePalmPixel16(std::uint8_t* p, std::uint16_t value);
std::uint16_t ReadWinPixel16(const std::uint8_t* p);
void WriteWinPixel16(std::uint8_t* p, std::uint16_t value);
RGB8 ReadWinPixel32(const std::uint8_t* p);
void WriteWinPixel32(std::uint8_t* p, RGB8 colour);
// RGB565 widened to 8 bits per component: each component moved to the top of its
// byte, its own lowest bits filling the bits below.
RGB8 WidenRGB565(std::uint16_t value);

// A flat, uncompressed version-2 16-bit Palm bitmap of an image (width x height x 2
// + 16 bytes, row bytes 2 x width); alpha is dropped.
std::vector<std::uint8_t> CreateFlatV2_16_Bitmap(const RgbaImage& image);

} // namespace kv
