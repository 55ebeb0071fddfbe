// Where a row of a descriptor's image area lies in the host's bitmap. Bitmaps are bottom-up:
// the area's top row (area row 0) is bitmap row biHeight - 1 - StartY, and each area row
// further down the picture lies RowBytes lower in memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "interface/host_records.h"

namespace tb {

// The byte that holds the area's first pixel in area row areaRow (at 1 bit per pixel the
// pixel is bit StartX mod 8 of it). The bitmap row is taken in 16 bits, as the descriptor's
// fields are; a validated descriptor never lets it wrap.
inline uint8_t* AreaRowAddress(const ImageDescriptor& d, uint32_t areaRow) {
    const auto height = static_cast<uint16_t>(d.Header->biHeight);
    const auto bitmapRow = static_cast<uint16_t>(height - 1 - d.StartY - areaRow);
    return d.Buffer + (uint32_t(d.Header->biBitCount) * d.StartX) / 8 +
           size_t(d.RowBytes) * bitmapRow;
}

} // namespace tb
