// The Deflate encoder.
#include "codecs/deflate_encoder.h"

#include "codecs/codec_abort.h"

#if defined(TB_WRITE_DEFLATE)
#include <libdeflate.h>
#endif

namespace tb {
namespace {

constexpr int DEFAULT_LEVEL = 6;
constexpr int HIGHEST_LEVEL = 12;

} // namespace

#if defined(TB_WRITE_DEFLATE)

namespace {

// The most a zlib stream of n bytes takes with any of the library's compressors.
uint32_t CompressedBound(uint32_t n) {
    return uint32_t(libdeflate_zlib_compress_bound(nullptr, n));
}

} // namespace

bool DeflateWritable() {
    return true;
}

DeflateStripEncoder::DeflateStripEncoder(uint8_t* work, uint32_t stripBytes, uint32_t rowLength,
                                         uint32_t bytesPerPixel, int level, StripOutput& output)
    : output_(output), rowLength_(rowLength), step_(bytesPerPixel), strip_(work),
      out_(work + stripBytes), outSize_(CompressedBound(stripBytes)),
      compressor_(libdeflate_alloc_compressor(level)) {}

DeflateStripEncoder::~DeflateStripEncoder() {
    if (compressor_ != nullptr) libdeflate_free_compressor(compressor_);
}

void DeflateStripEncoder::EndStrip() {
    const size_t length = libdeflate_zlib_compress(compressor_, strip_, pending_, out_, outSize_);
    // The output holds the library's own bound: nothing ever fails to fit.
    if (length == 0) AbortCodec(ERR_WRITE_FAILED);
    output_.Write(out_, length);
    pending_ = 0;
}

#else

namespace {

uint32_t CompressedBound(uint32_t n) {
    return n;
}

} // namespace

bool DeflateWritable() {
    return false;
}

DeflateStripEncoder::DeflateStripEncoder(uint8_t* work, uint32_t stripBytes, uint32_t rowLength,
                                         uint32_t bytesPerPixel, int, StripOutput& output)
    : output_(output), rowLength_(rowLength), step_(bytesPerPixel), strip_(work),
      out_(work + stripBytes), outSize_(CompressedBound(stripBytes)) {}

DeflateStripEncoder::~DeflateStripEncoder() = default;

void DeflateStripEncoder::EndStrip() {
    AbortCodec(ERR_UNSUPPORTED);
}

#endif

int DeflateLevel(uint16_t option) {
    if (option == 0) return DEFAULT_LEVEL;
    return option <= HIGHEST_LEVEL ? int(option) : 0;
}

uint32_t DeflateWorkBytes(uint32_t stripBytes) {
    return stripBytes + CompressedBound(stripBytes);
}

void DeflateStripEncoder::EncodeRow() {
    // Horizontal differencing, from the row's end so that every sample still sees its
    // neighbour's own value.
    uint8_t* const row = strip_ + pending_;
    for (uint32_t i = rowLength_; i-- > step_;)
        row[i] = uint8_t(row[i] - row[i - step_]);
    pending_ += rowLength_;
}

} // namespace tb
