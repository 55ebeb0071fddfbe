// libtiff's RGBA interface as the oracle of the kinds beyond the contract's: what
// TIFFReadRGBAImageOriented makes of a file (top row first), composited over a background
// colour as this filter places colour with alpha, and a comparison of a read bitmap's pixels
// (through its colour table at 1 and 8 bits) with it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace tbtest {

struct RgbaImage {
    bool ok = false;
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba; // width x height x 4, top row first; colour premultiplied
};

RgbaImage ReadRgbaWithLibtiff(const std::string& path);

// Compares the pixels a read placed at the area's top-left corner (cropped to the area) with
// the RGBA image composited over `background` (red, green, blue): every component within
// `tolerance`. Pixels of 1- and 8-bit bitmaps are looked up in the bitmap's colour table.
// "" when all agree, else where the first difference lies.
// With premultiplyGrey, the image's colour is premultiplied by its alpha first (libtiff leaves
// grey with unassociated alpha as it is stored, where this filter premultiplies grey as libtiff
// premultiplies colour).
std::string CompareWithRgba(const RgbaImage& image, const TestBitmap& bitmap, int tolerance,
                            const uint8_t background[3] = nullptr, bool premultiplyGrey = false);

// Writes an uncompressed YCbCr file with libtiff: `units` are the data units (h x v luma
// samples row by row, then Cb, Cr) of every block row, ceil(width / h) units a block row,
// rowsPerStrip rows (a multiple of v) a strip; big-endian when asked.
void WriteYCbCrTiff(const std::string& path, uint32_t width, uint32_t height, uint16_t h,
                    uint16_t v, uint32_t rowsPerStrip, const std::vector<uint8_t>& units,
                    bool bigEndian = false);

// Runs a libtiff tool or another peer through the shell; true when it succeeded.
bool RunTool(const std::string& command);

} // namespace tbtest
