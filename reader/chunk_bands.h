// Banded reads: images whose rows do not come out of their codec one whole row at a time
// (tiles side by side, sample planes stored apart). Tiles are decoded one at a time into a
// tile slot and the columns of each that fall in the area are placed into the bitmap's rows
// at once. Planes stored apart need every plane of a row to interleave it: the chunks of one
// band (the strips or tiles of every plane that hold the same rows) are decoded into a band
// buffer, each cropped at the image's right edge; then the band's rows are handed on, top row
// first.
#pragma once

#include <cstdint>

#include "codecs/row_sink.h"
#include "hostio/platform.h"
#include "interface/host_records.h"
#include "reader/segment_sink.h"

namespace tb {

// Decodes one chunk of the chunk table into `rows` rows of `rowBytes` bytes for the sink.
class ChunkDecoder {
  public:
    // 0, or the failure that ends the read.
    virtual int16_t DecodeChunk(uint32_t chunk, uint32_t rows, RowSink& sink) = 0;
    // Whether the chunk holds its first `rows` rows uncompressed, stored as they are placed, and
    // the file holds all of them: such rows may be read straight into their places.
    virtual bool HoldsStoredRows(uint32_t, uint32_t) { return false; }
    // Reads the chunk's bytes from `from` on into the spans one after another: 0, or
    // ERR_BAD_FILE when they do not all arrive.
    virtual int16_t ReadStoredRows(uint32_t, uint64_t, const platform::FileSpan*, uint32_t) {
        return ERR_BAD_FILE;
    }

  protected:
    ~ChunkDecoder() = default;
};

// Makes one row of 8-bit samples, interleaved, out of the planes of a band row: `planes` rows
// `planeDistance` bytes apart at `source`, each of `pixels` samples of `bitsPerSample` bits.
// `scratch` holds planes x pixels bytes; the row goes to `destination`
// (planes x pixels bytes).
struct PlaneStep {
    uint16_t bitsPerSample = 8;
    bool bigEndian = false;
    uint8_t scale = 0; // a SampleScale
};

struct BandLayout {
    uint32_t imageRows = 0;
    uint32_t imageWidth = 0;
    uint32_t chunkRows = 0;     // rows of every chunk (of a band)
    uint32_t chunkWidth = 0;    // pixels of a chunk's row
    uint32_t chunkRowBytes = 0; // bytes of one decoded row of a chunk
    uint32_t chunksAcross = 1;
    uint32_t chunksDown = 1;
    uint16_t planes = 1;
    uint16_t samplesInChunk = 1; // samples of a pixel in one chunk (1 when planes lie apart)
    uint16_t bitsPerSample = 8;
    bool bigEndian = false;
    // Horizontal differencing undone on each chunk row as it arrives (8-, 16- and 32-bit
    // samples), each chunk's rows starting afresh at its left edge.
    bool predictor = false;
    // Planes stored apart are brought to 8-bit samples with this scale and interleaved.
    uint8_t planeScale = 0; // a SampleScale
    // Tiles of 8-bit red-green-blue placed as they are: the slot's rows are offered to a codec
    // blue, green, red, the bitmap's order, so that the placement only copies them.
    bool slotBgr = false;
};

// The largest band a read takes: 256 rows of 65535 pixels of four 16-bit samples hold less.
constexpr uint64_t MAX_BAND_BYTES = uint64_t(1) << 28;

// Bytes of the band buffer (and the interleaved row) a layout needs, or 0 when it cannot be
// addressed.
uint64_t BandBytes(const BandLayout& layout);
// Bytes of the tile slot a layout of one plane needs (one tile's rows, as many as the image
// has), or 0 when it cannot be addressed.
uint64_t TileSlotBytes(const BandLayout& layout);

// Decodes the image band by band until the sink needs no more rows.
//
// One plane with `segments` (tiles): for each tile row, progress is reported for the rows of
// it the sink takes, before any of its tiles is decoded (a cancel there leaves only the rows
// reported before it to place); then each tile whose first column is placed is decoded into
// the slot and the reported rows of its placed columns go to `segments` straight away. Tiles
// wholly right of the placed columns are not decoded, as rows below the area are not. A tile
// whose decode fails, or that gives fewer rows than the sink takes of it, ends the read with
// its code (ERR_BAD_FILE for missing rows): the tile rows before it stay placed, and so do the
// tiles to its left in its own tile row, over the rows reported for it.
//
// Otherwise (planes stored apart) every row of a band is handed to `sink` (rows of 8-bit
// samples interleaved, or the chunks' samples as the file stores them): progress is reported
// before each row is handed on, a cancel stops the read. A chunk whose decode fails, or that
// gives fewer rows than its band holds, ends the read with its code: the rows of the bands
// before it stay placed.
int16_t DecodeBands(const BandLayout& layout, ChunkDecoder& decoder, RowSink& sink,
                    SegmentSink* segments = nullptr) noexcept;

} // namespace tb
