// The bitmap row source of every write: the area's rows top row first, taken from the host's
// bottom-up bitmap and brought into the file's form (1-bit rows shifted so that the area's
// first pixel starts a byte, 24-bit pixels in red-green-blue order), and the progress call
// that comes before each of them.
#pragma once

#include <cstdint>

#include "interface/host_records.h"
#include "tiff/carried_state.h"

namespace tb {

// The (areaWidth + 7) / 8 bytes of a 1-bit area row with its first pixel in the most
// significant bit of destination[0]. source is the byte that holds pixel startX; no byte past
// the one that holds the area's last pixel is read. The bits after the last pixel are 0.
void AlignBitRow(uint8_t* destination, const uint8_t* source, uint16_t startX, uint16_t areaWidth);

class BitmapRows {
  public:
    // d is a validated descriptor: its area lies inside the bitmap.
    explicit BitmapRows(const ImageDescriptor& d);

    uint16_t AreaWidth() const { return areaWidth_; }
    uint16_t AreaHeight() const { return areaHeight_; }
    uint16_t BitCount() const { return bitCount_; }
    // Bytes of one file row: (AreaWidth + 7) / 8 at 1 bit, else AreaWidth x bytes per pixel.
    uint32_t RowLength() const { return rowLength_; }

    // Reports row r's progress, r x 100 / AreaHeight (row 0 reports 0, none reports 100);
    // true when the host answered the cancel value.
    bool CancelledBefore(uint32_t r) const;
    // Puts area row r (0 the top one) into destination as the file holds it: RowLength bytes.
    void Fetch(uint32_t r, uint8_t* destination) const;

  private:
    const ImageDescriptor& d_;
    ProgressState& progress_; // this thread's, taken once
    uint16_t areaWidth_;
    uint16_t areaHeight_;
    uint16_t bitCount_;
    uint32_t rowLength_;
};

} // namespace tb
