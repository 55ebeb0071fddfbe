// Conversion between TIFF ColorMap values and RGBQUAD palette entries, both directions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "interface/host_records.h"

namespace tb {

constexpr int16_t COLORMAP_TO_PALETTE = 0;
constexpr int16_t PALETTE_TO_COLORMAP = 1;

// Reading (any direction but 1): the first `entries` palette entries are cleared and then
// take red, green and blue from the high-order bytes of values j, N + j and 2N + j, N being
// `entries`. The values are as read from the file: with swapBytes off a value's high-order
// byte is its second byte in memory, with swapBytes on its first.
// Writing (direction 1): `count` / 3 values per plane, red then green then blue; value j of a
// plane is component j x 256 for j below `entries`, else 0.
void ConvertColorMap(int16_t direction, uint16_t* values, RgbQuad* palette, size_t count,
                     size_t entries, bool swapBytes = false);

} // namespace tb
