// The PackBits encoder: every file row packed on its own (a run never crosses a row's end),
// the rows of a strip gathered in an output buffer that is written when the next row might not
// fit and at the strip's end.
#pragma once

#include <cstdint>

#include "codecs/strip_encoder.h"

namespace tb {

// The most bytes PackBitsRow makes of n bytes: every 128 of them a literal run with its
// header.
constexpr uint32_t PackedRowBound(uint32_t n) {
    return n + (n + 127) / 128;
}

// Packs the n bytes of source (n >= 1) into destination, which holds PackedRowBound(n):
// a replicate run for three or more equal bytes, and for two equal bytes that no literal run
// is waiting for; literal runs for the rest. Returns the bytes written.
uint32_t PackBitsRow(uint8_t* destination, const uint8_t* source, uint32_t n);

// Work bytes of the encoder for rows of rowLength bytes: the row, then the output buffer.
uint32_t PackBitsWorkBytes(uint32_t rowLength);

class PackBitsStripEncoder final : public StripEncoder {
  public:
    // work holds PackBitsWorkBytes(rowLength) bytes.
    PackBitsStripEncoder(uint8_t* work, uint32_t rowLength, StripOutput& output);

    StripWrites Writes() const override { return StripWrites::AtStripEnd; }
    void BeginStrip() override { pending_ = 0; }
    uint8_t* RowTarget() override { return row_; }
    void EncodeRow() override;
    void EndStrip() override;

  private:
    StripOutput& output_;
    const uint32_t rowLength_;
    uint8_t* const row_;
    uint8_t* const out_;
    const uint32_t outSize_;
    uint32_t pending_ = 0;
};

} // namespace tb
