// The one seam between a codec and the read driver: a codec turns strips into file rows, top
// row first, and hands each to a RowSink, which reports progress, applies the photometric step
// and the predictor and places the row. Codecs know file rows, never bitmaps.
#pragma once

#include <cstdint>

namespace tb {

// Where a row may be decoded straight into the bitmap: `bytes` bytes at `at`, each XORed with
// `flip` on the way. Offered only when placing the row would be nothing more than that. A row
// of a 24-bit bitmap holds its pixels blue, green, red (`bgr`): only a codec that can write
// its red-green-blue samples in that order decodes into it.
struct DirectRow {
    uint8_t* at = nullptr; // null: no direct placement for this image
    uint32_t bytes = 0;
    uint8_t flip = 0;
    bool bgr = false;
};

// Where a codec may decode a whole chunk's rows at once: `rows` rows of `rowBytes` bytes back
// to back at `at`. Offered by a sink that holds a chunk whole (a tile slot).
struct ChunkArea {
    uint8_t* at = nullptr; // null: the rows are taken one at a time only
    uint32_t rows = 0;
    uint32_t rowBytes = 0;
};

class RowSink {
  public:
    // Rows the image still needs; a codec stops when none are left.
    virtual uint32_t RowsLeft() const = 0;
    // Reports progress for the next row; false when the host answered the cancel value, and
    // the row is then neither decoded further nor placed.
    virtual bool Announce() = 0;
    // Places the next row from `length` decoded bytes at `row` (the row is not changed).
    virtual void Deliver(const uint8_t* row, uint32_t length) = 0;
    // The next row's bitmap bytes, for a codec that can decode straight into them; a codec
    // that did so calls DeliveredDirect instead of Deliver.
    virtual DirectRow Direct() const = 0;
    virtual void DeliveredDirect() = 0;
    // The area for the whole chunk's rows, before any of them is delivered, for a codec that
    // decodes a chunk in one piece; a codec that filled it with exactly its rows calls
    // DeliveredChunk instead of delivering them (no row is announced: such a sink reports
    // progress by itself).
    virtual ChunkArea WholeChunk() const { return ChunkArea{}; }
    virtual void DeliveredChunk() {}

  protected:
    ~RowSink() = default;
};

} // namespace tb
