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

// The most rows one read may put straight into the bitmap (each takes one or two spans of a
// vectored read).
constexpr uint32_t MAX_DIRECT_ROWS = 128;

// Where uncompressed rows may be read straight into the bitmap, several at a time: the next
// row's placed bytes start at `at`, each later row's `stride` bytes lower in memory (the bitmap
// is bottom-up); `bytes` bytes of each row are placed, in a bitmap of `bitmapBits` a pixel.
struct DirectRun {
    uint8_t* at = nullptr; // null: rows are not read into the bitmap
    uint32_t bytes = 0;
    uint32_t stride = 0;
    uint16_t bitmapBits = 0;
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

    // For a codec that reads whole rows into the bitmap. DirectRows says where the next rows'
    // bytes go (or that they may not go there). AnnounceRows reports progress for up to
    // `count` next rows one after another, each as Announce would
    // once the rows before it were placed, and stops at the first the host cancels: the rows
    // announced. HoldDirectRows notes, before the bytes of the next `count` announced rows are
    // read in, what of their bitmap bytes lies outside the area; FinishDirectRows then gives
    // those bits back to all `count` rows, applies the photometric step and the red/blue swap
    // in place to the first `placed` of them (the rows whose bytes all arrived) and moves past
    // those.
    virtual DirectRun DirectRows() const { return DirectRun{}; }
    virtual uint32_t AnnounceRows(uint32_t /*count*/) { return 0; }
    virtual void HoldDirectRows(uint32_t /*count*/) {}
    virtual void FinishDirectRows(uint32_t /*count*/, uint32_t /*placed*/) {}

  protected:
    ~RowSink() = default;
};

} // namespace tb
