// The LZW decoder's test harness: strips of code streams written into a file and decoded into
// a test bitmap's area, by the decoder on its own behind the read driver's row step or through
// the read driver's whole decode step, with what the decode read, reported and held recorded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "hostio/platform.h"
#include "tests/support/test_support.h"

namespace tbtest::lzw {

using Bytes = std::vector<uint8_t>;

// What the tests fill a bitmap with before a decode; Untouched looks for it.
constexpr uint8_t SENTINEL = 0x5A;

// The bytes as one strip's code stream.
Bytes Stream(const Bytes& bytes);

// n bytes of a fixed pseudo-random sequence.
Bytes Noise(size_t n, uint32_t seed);

// How the strips are laid out in the file and decoded.
struct DecodeRun {
    uint16_t width = 0;           // the file's Width
    uint16_t samples = 1;         // SamplesPerPixel
    uint16_t columns = 0;         // 0: width
    uint16_t rows = 0;            // rows to place
    int32_t cancelAt = 0;         // progress call that answers cancel
    const Bytes* stale = nullptr; // left in the work block's input buffer beforehand
    tb::platform::FaultPlan faults{};
    std::vector<uint32_t> offsets; // empty: where the strips were written
    bool viaDriver = false;        // through the read driver's decode step, work block and all
    bool differenced = false;      // Predictor 2
    // The strip table's byte counts: none (strips run to the end of the file), each strip's
    // own size, or the ones given.
    bool counted = false;
    std::vector<uint32_t> counts;
    uint32_t gap = 0;      // filler bytes after each strip
    bool reversed = false; // the last strip written first
    uint32_t rowsPerStrip = 0;
    uint16_t fillOrder = 1; // 2: the strips' bytes written bit-reversed
};

// What the decode answered, placed, reported and read.
struct Outcome {
    int16_t result = 0;
    uint16_t placed = 0;
    std::vector<int32_t> progress;
    uint64_t reads = 0; // of the file, and seeks
    uint64_t seeks = 0;
    int32_t endPosition = 0; // where the file stands after the decode
    size_t peakBytes = 0;    // the most the driver's decode step held at once
};

// Writes the strips after 16 bytes of filler and decodes them into the bitmap's area.
Outcome Decode(tbtest::TestBitmap& b, const std::vector<Bytes>& strips, DecodeRun run);

// Area row r as it lies in the bitmap, `bytes` long from StartX.
Bytes AreaRow(const tbtest::TestBitmap& b, uint32_t r, size_t bytes);

// Row r of a file image `width` bytes wide.
Bytes FileRow(const Bytes& image, size_t width, size_t r);

// Every row of the bitmap from firstRow up still holds SENTINEL.
bool Untouched(const tbtest::TestBitmap& b, uint32_t firstRow);

} // namespace tbtest::lzw
