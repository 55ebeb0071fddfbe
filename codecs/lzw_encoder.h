// The LZW encoder: file rows written as independent TIFF 6.0 LZW strips (a Clear code at the
// start of every strip and whenever the table fills, EndOfInformation at its end, codes of 9 to
// 12 bits with the early change of width).
#pragma once

#include <cstdint>

#include "codecs/lzw_codes.h"
#include "codecs/strip_encoder.h"

namespace tb {

constexpr int16_t LZW_TABLE_LIMIT = 4094;

// Work block bytes besides the row buffer (which takes one file row more).
constexpr uint32_t LZW_ENCODER_WORK_BYTES = 55296;

// The state of one strip's code packing (see lzw_encoder.cpp).
struct LzwCoder {
    uint32_t* index;
    uint8_t* output;
    StripOutput* file;
    uint8_t* out;
    uint64_t bits = 0;
    uint32_t count = 0;
    uint32_t width = 9;
    uint32_t threshold = 512;
    uint32_t nextFree = uint32_t(LZW_FIRST_FREE);
    uint32_t chunkEnd = 0;
    uint32_t nextEvent = 0;
};

// Each strip is written out as its last row is done (every 4046 codes, and at its end), so
// that a cancel inside a strip still leaves it terminated. A write stored short leaves through
// CodecAbort with ERR_WRITE_FAILED.
//
// `work` holds LZW_ENCODER_WORK_BYTES + rowLength bytes (4-byte aligned); its contents need no
// setting up.
class LzwStripEncoder final : public StripEncoder {
  public:
    LzwStripEncoder(uint8_t* work, uint32_t rowLength, StripOutput& output);

    StripWrites Writes() const override { return StripWrites::AtStripEnd; }
    void BeginStrip() override;
    uint8_t* RowTarget() override { return row_; }
    void EncodeRow() override;
    void EndStrip() override;

  private:
    StripOutput& output_;
    const uint32_t rowLength_;
    uint32_t* const index_;
    uint8_t* const out_;
    uint8_t* const row_;
    LzwCoder coder_;
    uint32_t prefix_ = 0;
    bool stringStarted_ = false;
    // Whether the recent children are tried first, and for how many rows they were not.
    bool useRecent_ = true;
    uint32_t rowsWithoutRecent_ = 0;
};

} // namespace tb
