// The strip writer: the image data of every uncompressed file, taken from the host's bitmap top
// row first, gathered in one output buffer and written out strip by strip.
#pragma once

#include <cstdint>

#include "interface/host_records.h"

namespace tb {

// The (areaWidth + 7) / 8 bytes of a 1-bit area row with its first pixel in the most
// significant bit of destination[0]. source is the byte that holds pixel startX; no byte past
// the one that holds the area's last pixel is read. The bits after the last pixel are 0.
void AlignBitRow(uint8_t* destination, const uint8_t* source, uint16_t startX, uint16_t areaWidth);

// Writes the area's rows from source (the byte of the area's top-left pixel) at the file's
// position, strip after strip, and fills StripOffsets: StripCount starts and the end of the
// data. Reads the write state of the driver. 0, ERR_NO_MEMORY, ERR_WRITE_FAILED or
// ERR_CANCELLED.
int16_t WriteStrips(const uint8_t* source, const ImageDescriptor& d, uint16_t rowLength);

} // namespace tb
