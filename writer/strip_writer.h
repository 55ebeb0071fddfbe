// The strip writer: the image data of every uncompressed file, taken from the host's bitmap top
// row first, gathered in one output buffer and written out strip by strip.
#pragma once

#include <cstdint>

#include "interface/host_records.h"
#include "writer/write_driver.h"

namespace tb {

// The (areaWidth + 7) / 8 bytes of a 1-bit area row with its first pixel in the most
// significant bit of destination[0]. source is the byte that holds pixel startX; no byte past
// the one that holds the area's last pixel is read. The bits after the last pixel are 0.
void AlignBitRow(uint8_t* destination, const uint8_t* source, uint16_t startX, uint16_t areaWidth);

// Writes the area's rows, top row first, at the output file's position, strip after strip,
// and fills the context's StripOffsets: StripCount starts and the end of the data. 0,
// ERR_NO_MEMORY, ERR_WRITE_FAILED or ERR_CANCELLED.
int16_t WriteStrips(const WriteContext& w, const ImageDescriptor& d);

} // namespace tb
