// Where the rows of a banded read go a piece at a time: each tile of a tile row is decoded by
// itself and its columns are placed into the bitmap's rows as soon as it is decoded, so that a
// tile is placed while it is still in the cache and no more than one tile is held.
#pragma once

#include <cstdint>

namespace tb {

class SegmentSink {
  public:
    // Image rows still to place; the band's rows past them are not placed.
    virtual uint32_t RowsLeft() const = 0;
    // Pixels of each row that are placed (the area's width, or the image's when that is
    // smaller): image columns at or past it are not placed.
    virtual uint32_t Columns() const = 0;
    // Reports progress for the next `rows` rows in turn, each as a row's announcement reports
    // it; answers how many were reported before the host cancelled (all `rows` when it did not).
    virtual uint32_t AnnounceRows(uint32_t rows) = 0;
    // Places `pixels` pixels of the row `row` rows below the next one, from image column
    // `column` on, from a chunk row's samples at `data` that start with that column's pixel;
    // pixels at or past Columns() are not placed. `bgr`: 8-bit red-green-blue pixels that are
    // held blue, green, red already. Only rows below the next one that AnnounceRows reported
    // are placed.
    virtual void PlaceSegment(uint32_t row, uint32_t column, const uint8_t* data, uint32_t pixels,
                              bool bgr) = 0;
    // The next `rows` rows are placed: the rows after them come next.
    virtual void PassRows(uint32_t rows) = 0;
    // Where the bytes of `pixels` pixels (all placed) of row `row` below the next one, from
    // image column `column` on, lie in the bitmap, for a tile whose stored bytes are read
    // straight into it; null when placing them is more than a copy and FinishSegment (samples
    // converted, bits that do not start and end on a bitmap byte).
    virtual uint8_t* SegmentBytes(uint32_t, uint32_t, uint32_t) { return nullptr; }
    // Finishes such pixels where they were read: swapped to blue-green-red, or inverted.
    virtual void FinishSegment(uint32_t, uint32_t, uint32_t) {}

  protected:
    ~SegmentSink() = default;
};

} // namespace tb
