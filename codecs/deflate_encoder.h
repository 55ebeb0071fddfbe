// The Deflate encoder (TIFF Compression 8, zlib streams) through libdeflate, with the
// horizontal predictor: each strip's rows, differenced sample by sample, gathered whole (a
// strip holds at most the strip budget, or one row) and compressed in one call.
#pragma once

#include <cstdint>

#include "codecs/strip_encoder.h"

struct libdeflate_compressor;

namespace tb {

// Whether this build writes Deflate (it needs libdeflate).
bool DeflateWritable();

// The compression level a write option asks for: 1 (fastest) to 12 (smallest), 0 for the
// default 6; 0 when the level is not one of these.
int DeflateLevel(uint16_t option);

// Work bytes of the encoder for strips of stripBytes: the strip's rows, then the compressed
// strip.
uint32_t DeflateWorkBytes(uint32_t stripBytes);

class DeflateStripEncoder final : public StripEncoder {
  public:
    // work holds DeflateWorkBytes(stripBytes); bytesPerPixel is the predictor's sample step.
    DeflateStripEncoder(uint8_t* work, uint32_t stripBytes, uint32_t rowLength,
                        uint32_t bytesPerPixel, int level, StripOutput& output);
    ~DeflateStripEncoder() override;
    DeflateStripEncoder(const DeflateStripEncoder&) = delete;
    DeflateStripEncoder& operator=(const DeflateStripEncoder&) = delete;

    // False when the library's compressor could not be had.
    bool ready() const { return compressor_ != nullptr; }

    StripWrites Writes() const override { return StripWrites::AtStripEnd; }
    void BeginStrip() override { pending_ = 0; }
    uint8_t* RowTarget() override { return strip_ + pending_; }
    void EncodeRow() override;
    void EndStrip() override;

  private:
    StripOutput& output_;
    const uint32_t rowLength_;
    const uint32_t step_;
    uint8_t* const strip_;
    uint8_t* const out_;
    const uint32_t outSize_;
    uint32_t pending_ = 0;
    libdeflate_compressor* compressor_ = nullptr;
};

} // namespace tb
