// The strip decoder's test fixture: an image of hand-made strips written into a file and decoded
// through the read driver into a test bitmap's area, with the progress it reports recorded
// and a cancel answered at a chosen call.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "reader/classify.h"
#include "tests/support/test_support.h"

namespace tbtest::strips {

using Bytes = std::vector<uint8_t>;

// The percentages the decode reports, while a test points this at its list, and the call
// (1-based; 0 never) answered with a cancel.
extern thread_local std::vector<int32_t>* progressSeen;
extern thread_local int32_t cancelAtCall;

// An image as the decoder sees it once the driver has parsed and classified it.
struct Image {
    int16_t variant = tb::VARIANT_8BIT_NONE;
    uint16_t width = 1, height = 1;
    uint16_t bitsPerSample = 8, samplesPerPixel = 1;
    uint16_t photometric = 1;
    uint16_t sampleDepth = 8;
    int16_t colorMapCount = 0;
    uint16_t fillOrder = 1;
    std::vector<Bytes> strips;
    uint32_t gap = 0;            // bytes between the strips in the file
    int64_t truncateTo = -1;     // cut the file to this length
    uint32_t offsetShift = 0;    // added to every StripOffsets value
    uint32_t failAllocation = 0; // the decode's Nth allocation fails
    uint32_t rowsPerStrip = 0;   // each strip's rows start where that strip does
    uint32_t failRead = 0;       // the decode's Nth file read fails
    int32_t strayStrip = -1;     // this strip's offset lies past the end of the file
};

class StripDecoderTest : public ::testing::Test {
  protected:
    void TearDown() override;

    // Writes the strips into a file, opens it and sets the driver's state for them; then
    // decodes into the bitmap's area.
    int16_t Decode(const Image& image, tbtest::TestBitmap& bitmap);

    tbtest::TempDir dir_;
    std::unique_ptr<tbtest::FileBlock> block_;
};

// The rows one after another.
Bytes Concat(const std::vector<Bytes>& rows);

} // namespace tbtest::strips
