// Horizontal differencing (TIFF Predictor 2) undone in the bitmap after an LZW decode, and the
// WhiteIsZero inversion of 8-bit LZW images.
#pragma once

#include <cstdint>

#include "interface/host_records.h"
#include "reader/tiff_info.h"

namespace tb {

// Each placed pixel of the first `rows` area rows becomes the sum (mod 256, per byte) of itself
// and the already restored pixel to its left; the first placed pixel of a row stays as stored.
// UndoPredictor8 then inverts each row when info.Photometric is 0 (WhiteIsZero). Only the
// columns x rows placed pixels are touched. Both return 0.
int16_t UndoPredictor8(uint16_t columns, uint16_t rows, const ImageDescriptor& d,
                       const TiffInfo& info) noexcept;
int16_t UndoPredictor24(uint16_t columns, uint16_t rows, const ImageDescriptor& d,
                        const TiffInfo& info) noexcept;

// Inverts the columns x rows placed bytes of an 8-bit area: WhiteIsZero rows that were stored
// without differencing.
void InvertPlacedRows8(uint16_t columns, uint16_t rows, const ImageDescriptor& d) noexcept;

} // namespace tb
