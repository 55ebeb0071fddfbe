// Conversion between TIFF ColorMap values and RGBQUAD palette entries, one function per
// direction: the reader installs a file's ColorMap, the writer stores a bitmap's palette.
#pragma once

#include <cstddef>
#include <cstdint>

#include "interface/host_records.h"

namespace tb {

// The first `entries` palette entries are cleared and then take red, green and blue from
// values j, N + j and 2N + j, N being `entries`: their high-order bytes, or their low-order
// bytes when every one of the 3N values is below 256 (a map that tools wrote with 8-bit values,
// which libtiff reads as such). The values are as read from the file: with swapBytes off a
// value's high-order byte is its second byte in memory, with swapBytes on its first.
void ColorMapToPalette(const uint16_t* values, RgbQuad* palette, size_t entries, bool swapBytes);

// `count` / 3 values per plane, red then green then blue; value j of a plane is component
// j x 256 for j below `entries`, else 0.
void PaletteToColorMap(const RgbQuad* palette, uint16_t* values, size_t count, size_t entries);

} // namespace tb
