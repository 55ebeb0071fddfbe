// A file's first image as libtiff's RGBA interface gives it, and the comparison of a bitmap
// the filter read with it under this system's stated conversions: a 1- or 8-bit bitmap's
// pixels are the colours of its colour table, a 24-bit one's blue, green, red; alpha is
// composited over white; 4- to 6-bit grey keeps the filter's levels (the level in the top
// bits); 16-bit grey may lie 1 away (libtiff's grey path takes the high byte).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "interface/host_records.h"
#include "tests/support/test_support.h"

namespace tbtest {

struct RgbaReference {
    bool opened = false;      // libtiff opened the file and read its first directory
    bool ok = false;          // ... and its RGBA interface decoded the whole image
    bool fromSamples = false; // grey the RGBA interface refuses, from libtiff's samples
    std::string error;        // libtiff's first error message when it did not
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, samples = 0, photometric = 0, compression = 1, planar = 1, predictor = 1;
    uint16_t fillOrder = 1, sampleFormat = 1, orientation = 1;
    bool tiled = false, bigTiff = false, bigEndian = false;
    bool alpha = false;        // an extra sample that is associated or unassociated alpha
    bool unassociated = false; // ... the unassociated kind
    bool colorMap = false;
    std::vector<uint32_t> rgba; // width x height, rows as stored, top row first (TIFFGetR...)
};

// Opens the file with libtiff, quietly, and decodes its first image through TIFFReadRGBAImage.
RgbaReference ReadRgbaReference(const std::string& path);

// A short name of what the file holds: photometric, bits, samples, compression, layout
// ("rgb 8 lzw tiles", "grey 16 be deflate pred2", "palette 4 none").
std::string DescribeKind(const RgbaReference& ref);

struct RgbaComparison {
    bool sameSize = false;
    uint64_t differing = 0; // pixels beyond the tolerance in any channel
    int maxDifference = 0;  // largest channel difference over all pixels
    uint32_t firstX = 0, firstY = 0;
    std::string first; // the first differing pixel, in words, or ""
};

// Compares the whole of a bitmap the filter read (an area of the whole bitmap, the image's
// size) with the reference. The bitmap's colour table gives 1- and 8-bit pixels' colours.
RgbaComparison CompareWithReference(const RgbaReference& ref, const TestBitmap& bitmap);

// What became of one file read as a host reads it (GetBitmapInfo, then ReadBitmap of the whole
// image into a bitmap of the probed depth), against libtiff's reading of it.
enum class Verdict {
    Equal,             // the read answered 0 with libtiff's pixels
    Differs,           // the read answered 0 with other pixels: a false success
    SizeDiffers,       // the probe or read answered 0 for another size: a false success too
    Refused,           // GetBitmapInfo or ReadBitmap answered a code; libtiff reads the file
    LibtiffCannotRead, // libtiff does not read the file (whatever the filter answered)
};
const char* VerdictName(Verdict verdict);

struct FileCheck {
    Verdict verdict = Verdict::Refused;
    std::string kind;    // DescribeKind of the file
    int32_t code = 0;    // the refusal's code, or the filter's answer where libtiff cannot read
    bool probed = false; // GetBitmapInfo answered 0
    std::string detail;  // in words: the refusal, the differences, libtiff's reason
};
FileCheck CheckAgainstLibtiff(const std::string& path);

} // namespace tbtest
