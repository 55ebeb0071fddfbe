// The LZW decoder: TIFF 6.0 LZW strips (9- to 12-bit codes, Clear 256, EndOfInformation 257,
// early change of code width) decoded into file rows for the read driver's row sink.
#pragma once

#include <cstdint>

#include "codecs/row_sink.h"
#include "codecs/strip_input.h"

namespace tb {

constexpr int16_t LZW_CLEAR = 256;
constexpr int16_t LZW_EOI = 257;
constexpr int16_t LZW_FIRST_FREE = 258;

// Work block bytes besides the row buffer (which takes rowLength bytes more).
constexpr uint32_t LZW_DECODER_WORK_BYTES = 28480;

// Decodes the strips of the input's strip table in order, each from its offset up to its
// EndOfInformation, into rows of rowLength bytes (Width x SamplesPerPixel), until the sink
// needs no more rows or the strips run out. Returns 0, ERR_BAD_FILE or ERR_CANCELLED.
//
// `work` holds LZW_DECODER_WORK_BYTES + rowLength bytes (2-byte aligned); its contents need no
// setting up. A strip whose input ends (end of file, failed seek or read) before its
// EndOfInformation while rows are still missing ends the decode with ERR_BAD_FILE; rows
// delivered stay.
int16_t LzwDecodeImage(uint8_t* work, StripInputState& in, uint32_t rowLength,
                       RowSink& sink) noexcept;

} // namespace tb
