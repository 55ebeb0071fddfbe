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
constexpr uint32_t LZW_DECODER_WORK_BYTES = 61248;

// Decodes the strips in order, placing `rows` rows of `columns` pixels at the descriptor's
// area (top row first). Returns 0, ERR_BAD_FILE or ERR_CANCELLED.
//
// `work` holds LZW_DECODER_WORK_BYTES + width x samplesPerPixel bytes (2-byte aligned); its
// contents need no setting up. samplesPerPixel must be 1 or 3 and match the bitmap's bytes
// per pixel; any other combination is refused with ERR_BAD_FILE before anything is read.
// A strip whose input ends (end of file, failed seek or read) before its EndOfInformation
// while rows are still missing ends the decode with ERR_BAD_FILE; rows placed stay.
int16_t LzwDecodeImage(uint8_t* work, HostFileBlock block, uint16_t columns, uint16_t rows,
                       int16_t stripCount, ImageDescriptor& d, const uint32_t* stripOffsets,
                       uint16_t width, uint16_t samplesPerPixel) noexcept;

// How many rows the last LzwDecodeImage on this thread placed (also after a failure or a
// cancel): the rows the predictor and photometric steps may work on afterwards.
uint16_t LzwPlacedRowCount() noexcept;

} // namespace tb
