// The LZW decoder: TIFF 6.0 LZW strips (9- to 12-bit codes, Clear 256, EndOfInformation 257,
// early change of code width) decoded straight into the host's bitmap.
#pragma once

#include <cstdint>

#include "interface/host_records.h"

namespace tb {

constexpr int16_t LZW_CLEAR = 256;
constexpr int16_t LZW_EOI = 257;
constexpr int16_t LZW_FIRST_FREE = 258;

// Work block bytes besides the row buffer (which takes Width x SamplesPerPixel more).
constexpr uint32_t LZW_DECODER_WORK_BYTES = 28480;

// Decodes the strips in order, placing `rows` rows of `columns` pixels at the descriptor's
// area (top row first). Returns 0, ERR_BAD_FILE or ERR_CANCELLED.
int16_t LzwDecodeImage(uint8_t* work, HostFileBlock block, uint16_t columns, uint16_t rows,
                       int16_t stripCount, ImageDescriptor& d, const uint32_t* stripOffsets,
                       uint16_t width, uint16_t samplesPerPixel);

} // namespace tb
