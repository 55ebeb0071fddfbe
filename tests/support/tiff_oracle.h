// The libtiff oracle: makes test TIFF files with libtiff and decodes any TIFF file with
// libtiff into the pixels this filter must deliver, so that tests compare the filter against
// an independent implementation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tbtest {

// What to write. Samples are given as TIFF stores them uncompressed: rows top first, each row
// (width x bitsPerSample x samplesPerPixel + 7) / 8 bytes, most significant bit first.
struct TiffRecipe {
    uint32_t width = 1;
    uint32_t height = 1;
    uint16_t bitsPerSample = 8;
    uint16_t samplesPerPixel = 1;
    uint16_t photometric = 1; // 0 WhiteIsZero, 1 BlackIsZero, 2 RGB, 3 palette
    uint16_t compression = 1; // 1, 2, 3, 4, 5, 32773
    uint16_t predictor = 1;   // 1 or 2 (LZW)
    uint16_t fillOrder = 1;   // 1 or 2
    uint16_t planar = 1;
    uint32_t t4Options = 0;    // Compression 3: 4 = fill bits before EOLs (1-D)
    uint32_t rowsPerStrip = 0; // 0: libtiff's default
    bool bigEndian = false;
    std::vector<uint16_t> colorMap; // 3 x 2^bitsPerSample values (red, green, blue planes)
};

// A recipe of the given shape and compression; every other field keeps its default.
inline TiffRecipe MakeRecipe(uint32_t width, uint32_t height, uint16_t bitsPerSample,
                             uint16_t samplesPerPixel, uint16_t photometric, uint16_t compression) {
    TiffRecipe recipe;
    recipe.width = width;
    recipe.height = height;
    recipe.bitsPerSample = bitsPerSample;
    recipe.samplesPerPixel = samplesPerPixel;
    recipe.photometric = photometric;
    recipe.compression = compression;
    return recipe;
}

// Writes the file with libtiff; throws std::runtime_error when libtiff refuses.
void WriteTiff(const std::string& path, const TiffRecipe& recipe, const std::vector<uint8_t>& rows);

// The first image of a file as libtiff decodes it.
struct LibtiffImage {
    bool ok = false; // libtiff read every strip without an error
    uint32_t width = 0, height = 0;
    uint16_t bitsPerSample = 0, samplesPerPixel = 0, photometric = 0, compression = 0;
    uint16_t predictor = 1, fillOrder = 1, planar = 1;
    uint32_t rowBytes = 0;          // bytes of one decoded row
    std::vector<uint8_t> rows;      // height x rowBytes, top row first, as TIFF samples
    std::vector<uint16_t> colorMap; // empty when the file has none
};

LibtiffImage ReadWithLibtiff(const std::string& path);

// The rows this filter must place for a decoded image, in the bitmap's format, top row first,
// `width` pixels each:
//  - 1 bit: rows of (width + 7) / 8 bytes, most significant bit first, 1 = white, 0 = black
//    (WhiteIsZero, BlackIsZero and fax images alike; a palette image keeps its bits, so its
//    ColorMap gives each pixel its colour); pad bits 0.
//  - 4 to 6 bits: one byte per pixel: the palette index when the file has a ColorMap, else
//    the grey level v << (8 - b); WhiteIsZero inverted.
//  - 8 bits: the byte itself (index or grey), WhiteIsZero inverted.
//  - 24 bits: blue, green, red.
struct ExpectedBitmap {
    uint16_t depth = 0; // 1, 8 or 24
    uint32_t width = 0, height = 0;
    uint32_t rowBytes = 0; // bytes per expected row
    std::vector<uint8_t> rows;
    const uint8_t* Row(uint32_t r) const { return rows.data() + size_t(r) * rowBytes; }
};

ExpectedBitmap ExpectedPixels(const LibtiffImage& image);

// Deterministic synthetic images, as TIFF-stored rows (see TiffRecipe) for the given shape.
enum class Pattern {
    Noise,    // uniform random samples (incompressible; reaches 12-bit LZW codes)
    Photo,    // smooth gradients, edges and low-amplitude noise
    Text,     // bilevel: text-like blobs on white
    Checker,  // single-pixel checkerboard
    AllWhite, // bilevel white (as 1 bits with BlackIsZero)
    AllBlack,
    Ramp, // each row a ramp of sample values
};
std::vector<uint8_t> MakeRows(Pattern pattern, uint32_t width, uint32_t height,
                              uint16_t bitsPerSample, uint16_t samplesPerPixel, uint32_t seed);

// A ColorMap of 3 x 2^bits values, random but deterministic.
std::vector<uint16_t> MakeColorMap(uint16_t bits, uint32_t seed);

} // namespace tbtest
