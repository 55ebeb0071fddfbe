// What a TIFF file is, from its header and first directory, read by the host itself: to say
// why the filter refused a file ("a tiled TIFF image: only strips are read"), how many pages
// it holds, and whether its size is within what the filter reads.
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
    uint32_t pages = 0;         // directories in the chain (the first included)
    bool alpha = false;         // an extra sample is associated or unassociated alpha
    // X/YResolution in pixels per metre (ResolutionUnit inch or centimetre); 0 when the file
    // gives none, gives no unit, or gives one no 32-bit count holds.
    int32_t xPelsPerMeter = 0, yPelsPerMeter = 0;
};

// Reads the header and the directories' chain; never fails (what cannot be read stays unset).
TiffFacts ProbeTiff(const std::string& path);

// Why the filter refused the file with `result`, from what the file shows: "" when the file
// shows nothing more specific than the result code itself says.
std::string DescribeRefusal(const TiffFacts& facts, int result);

// The filter's limits on an area (the descriptor's last column must lie below the first two,
// by depth, its last row below the third), for reads and writes alike.
constexpr uint32_t FILTER_COLUMN_LIMIT = 4048;
constexpr uint32_t FILTER_COLUMN_LIMIT_1BIT = 32384;
constexpr uint32_t FILTER_ROW_LIMIT = 32768;

// The filter reads at most 4048 columns into 8- and 24-bit bitmaps, 32384 into 1-bit ones,
// and 32768 rows. "" when an image of this size fits, else the reason ("5000 pixels wide; at
// most 4048 at 24 bits").
std::string ReadLimitProblem(uint32_t width, uint32_t height, uint16_t depth);

} // namespace tbhost
