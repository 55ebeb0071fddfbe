// Banded reads: images whose rows do not come out of their codec one whole row at a time
// (tiles side by side, sample planes stored apart). The chunks of one band (a row of tiles,
// or the strips of every plane that hold the same rows) are decoded into a band buffer, each
// cropped at the image's right edge; then the band's rows are handed on, top row first.
#pragma once

#include <cstdint>

#include "codecs/row_sink.h"

namespace tb {

// Decodes one chunk of the chunk table into `rows` rows of `rowBytes` bytes for the sink.
class ChunkDecoder {
  public:
    // 0, or the failure that ends the read.
    virtual int16_t DecodeChunk(uint32_t chunk, uint32_t rows, RowSink& sink) = 0;

  protected:
    ~ChunkDecoder() = default;
};

// Makes one image row out of the planes of a band row: `planes` rows of `planeBytes` bytes
// each, `planeBytes` apart at `source`, into `destination`.
using InterleaveStep = void (*)(uint8_t* destination, const uint8_t* source, uint32_t planeBytes,
                                uint32_t pixels, uint16_t planes, uint16_t sampleBytes);

struct BandLayout {
    uint32_t imageRows = 0;
    uint32_t imageWidth = 0;
    uint32_t chunkRows = 0;     // rows of every chunk (of a band)
    uint32_t chunkRowBytes = 0; // bytes of one decoded row of a chunk
    uint32_t chunksAcross = 1;
    uint32_t chunksDown = 1;
    uint16_t planes = 1;
    uint32_t planeRowBytes = 0; // bytes of one plane's samples of an image row
    uint16_t sampleBytes = 1;   // bytes of one sample, for the interleave of planes
    // Horizontal differencing undone on each chunk row as it arrives, `predictorStride` bytes
    // apart (0: none). 8-bit samples only; wider samples are the sample step's.
    uint32_t predictorStride = 0;
    InterleaveStep interleave = nullptr;
};

// The largest band a read takes: 256 rows of 65535 pixels of four 16-bit samples hold less.
constexpr uint64_t MAX_BAND_BYTES = uint64_t(1) << 28;

// Bytes of the band buffer (and the interleaved row) a layout needs, or 0 when it cannot be
// addressed.
uint64_t BandBytes(const BandLayout& layout);

// Decodes the image band by band and hands every row to the sink until it needs no more:
// progress is reported before each row is handed on, a cancel stops the read. A chunk whose
// decode fails, or that gives fewer rows than its band holds, ends the read with its code
// (ERR_BAD_FILE for missing rows): the rows of the bands before it stay placed.
int16_t DecodeBands(const BandLayout& layout, ChunkDecoder& decoder, RowSink& sink) noexcept;

} // namespace tb
