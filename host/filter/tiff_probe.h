// What a TIFF file is, from its header and first directory, read by the host itself, for what
// the filter does not tell: what a file it refused holds ("a CMYK image, 8-bit samples, 4 a
// pixel, LZMA compression"), how many pages a file has, its resolution and alpha.
#pragma once

#include <cstdint>
#include <string>

namespace tbhost {

struct TiffFacts {
    bool opened = false;
    uint64_t fileSize = 0;
    std::string otherKind; // "a PNG file", ... when the file is known not to be TIFF
    bool tiff = false;     // a classic TIFF header
    bool bigTiff = false;
    bool directory = false; // the first directory lies inside the file and was read
    uint32_t width = 0, height = 0;
    uint16_t bitsPerSample = 1, samplesPerPixel = 1, compression = 1, photometric = 0;
    bool photometricGiven = false;
    uint16_t planar = 1, sampleFormat = 1, predictor = 1;
    uint32_t t4Options = 0;
    bool tiled = false, strips = false;
    bool stripsPastEnd = false; // a strip's data reaches past the end of the file
    // uncompressed strips that hold fewer bytes in all than the image's rows take
    bool stripsTooShort = false;
    uint32_t pages = 0; // directories in the chain (the first included)
    bool alpha = false; // an extra sample is associated or unassociated alpha
    // X/YResolution in pixels per metre (ResolutionUnit inch or centimetre); 0 when the file
    // gives none, gives no unit, or gives one no 32-bit count holds.
    int32_t xPelsPerMeter = 0, yPelsPerMeter = 0;
};

// Reads the header and the directories' chain; never fails (what cannot be read stays unset).
TiffFacts ProbeTiff(const std::string& path);

// What the file the filter refused with `result` is, from what the file shows (whether the
// filter reads a kind is the filter's verdict, never the host's): "" when the file shows
// nothing more specific than the result code itself says.
std::string DescribeRefusal(const TiffFacts& facts, int result);

// The filter's limits on an area: any number of columns whose bitmap row fits the 16-bit
// RowBytes (a multiple of four bytes), and at most 65535 rows; the same for reads and writes.
constexpr uint32_t FILTER_COLUMN_LIMIT_1BIT = 65535;
constexpr uint32_t FILTER_COLUMN_LIMIT_8BIT = 65532;
constexpr uint32_t FILTER_COLUMN_LIMIT_24BIT = 21844;
constexpr uint32_t FILTER_ROW_LIMIT = 65535;

// The most columns an area of a bitmap of `depth` bits (1, 8 or 24) may have.
uint32_t FilterColumnLimit(uint16_t depth);

// "" when an image of this size fits the limits above at `depth`, else the reason ("70000
// pixels wide; at most 65532 at 8 bits").
std::string ReadLimitProblem(uint32_t width, uint32_t height, uint16_t depth);

} // namespace tbhost
