// The CCITT T.6 (Group 4) encoder: 1-bit file rows coded two-dimensionally against the row
// above, the first row of every strip against an imaginary white row, each strip ended by
// EOFB and padded to a byte. The rows it is handed hold 1 for white (the writer's BlackIsZero
// rows); it codes them for a WhiteIsZero file, in which 0 is white.
#pragma once

#include <cstdint>

#include "codecs/strip_encoder.h"

namespace tb {

// Work bytes of the encoder for rows of width pixels: two rows (the one coded and the one
// above it) and the output buffer.
uint32_t FaxT6WorkBytes(uint32_t width);

class FaxT6StripEncoder final : public StripEncoder {
  public:
    // work holds FaxT6WorkBytes(width) bytes.
    FaxT6StripEncoder(uint8_t* work, uint32_t width, StripOutput& output);

    StripWrites Writes() const override { return StripWrites::AtStripEnd; }
    void BeginStrip() override;
    uint8_t* RowTarget() override { return coding_; }
    void EncodeRow() override;
    void EndStrip() override;

  private:
    void Put(uint32_t code, uint32_t length);
    void PutRun(bool black, uint32_t run);
    void MakeRoom();

    StripOutput& output_;
    const uint32_t width_;
    const uint32_t rowLength_;
    uint8_t* coding_;    // the row being coded
    uint8_t* reference_; // the row above it
    uint8_t* const out_;
    uint32_t pending_ = 0; // whole bytes waiting in out_
    uint64_t bits_ = 0;    // the low `count_` bits are not yet in a whole byte
    uint32_t count_ = 0;
};

} // namespace tb
