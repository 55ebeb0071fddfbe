// The read driver's row step: what happens to every decoded file row, whichever codec made it.
// It reports progress, applies the photometric step and the predictor while the row is hot,
// and places the row into the host's bitmap, one row further down the picture each time.
#pragma once

#include <cstdint>

#include "codecs/row_sink.h"
#include "reader/segment_sink.h"

namespace tb {

// Horizontal differencing undone as a row is placed.
enum class PredictorStep : uint8_t {
    None,
    Bytes,  // one 8-bit sample per pixel
    Pixels, // three 8-bit samples per pixel
};

// When progress is reported: before each row (counting that row as done, against the area's
// height) or once a row is decoded (counting it as still to do, against the placed rows).
struct ProgressRule {
    int32_t lead;        // 1: the row about to be decoded counts as done
    int32_t denominator; // rows the percentage is measured against (at least 1)
};

struct RowStepSetup {
    uint8_t* destination = nullptr; // the area's first pixel (its byte at 1 bit per pixel)
    uint16_t rowBytes = 0;          // distance between bitmap rows
    uint16_t rows = 0;              // rows to place
    uint16_t columns = 0;           // pixels to place of each row
    uint8_t startBit = 0;           // StartX mod 8, at 1 bit per pixel
    uint16_t bitmapBits = 8;        // 1, 8 or 24
    bool invert = false;            // the photometric step: every placed bit or byte flipped
    PredictorStep predictor = PredictorStep::None;
    ProgressRule progress{1, 1};
};

// Places whole rows (RowSink) or, for tiles, the pieces of rows each tile holds (SegmentSink),
// with the same progress, inversion, swap and crop either way.
class PlacingRowSink final : public RowSink, public SegmentSink {
  public:
    explicit PlacingRowSink(const RowStepSetup& setup);

    uint32_t RowsLeft() const override { return rowsLeft_; }
    bool Announce() override;
    uint32_t Columns() const override { return setup_.columns; }
    uint32_t AnnounceRows(uint32_t rows) override;
    void PlaceSegment(uint32_t row, uint32_t column, const uint8_t* data, uint32_t pixels,
                      bool bgr) override;
    void PassRows(uint32_t rows) override;
    uint8_t* SegmentBytes(uint32_t row, uint32_t column, uint32_t pixels) override;
    void FinishSegment(uint32_t row, uint32_t column, uint32_t pixels) override;
    void Deliver(const uint8_t* row, uint32_t length) override;
    DirectRow Direct() const override;
    void DeliveredDirect() override { Advance(); }
    DirectRun DirectRows() const override;
    void HoldDirectRows(uint32_t count) override;
    void FinishDirectRows(uint32_t count, uint32_t placed) override;

    // Rows placed so far.
    uint32_t RowsPlaced() const { return setup_.rows - rowsLeft_; }

  private:
    // Progress for the row `rowsLeft` rows before the last: false at a cancel.
    bool AnnounceAt(uint32_t rowsLeft) const;
    void Advance() {
        destination_ -= setup_.rowBytes;
        --rowsLeft_;
    }

    RowStepSetup setup_;
    uint8_t* destination_;
    uint32_t rowsLeft_;
    uint8_t flip_;
    // The last byte of each row being read straight in, where 1-bit rows end inside a byte:
    // its bits past the area are the bitmap's own.
    uint8_t edges_[MAX_DIRECT_ROWS] = {};
};

// Places n bytes of a differenced 8-bit row: each byte becomes the sum (mod 256) of itself and
// the restored byte to its left, the first as stored; each is XORed with flip as it is stored.
void UndoPredictor8(uint8_t* destination, const uint8_t* row, uint32_t n, uint8_t flip);

// Places n pixels of a differenced red-green-blue row as blue-green-red: each channel summed
// by itself, the first pixel as stored.
void UndoPredictor24(uint8_t* destination, const uint8_t* row, uint32_t n);

} // namespace tb
