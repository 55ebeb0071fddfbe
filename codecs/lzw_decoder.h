// The LZW decoder: TIFF 6.0 LZW strips (9- to 12-bit codes, Clear 256, EndOfInformation 257,
// early change of code width) decoded into file rows for the read driver's row sink.
#pragma once

#include <cstdint>

#include "codecs/lzw_codes.h"
#include "codecs/row_sink.h"
#include "codecs/strip_input.h"

namespace tb {

// The most input bytes the decoder reads at once, and where the work block keeps them.
constexpr uint32_t LZW_INPUT_BYTES = 8096;
constexpr uint32_t LZW_INPUT_OFFSET = 49152;

// Work block bytes besides a row (the decoder's window takes rowLength bytes more).
constexpr uint32_t LZW_DECODER_WORK_BYTES = 65024;

// The rows an image's strips hold.
struct LzwRows {
    uint32_t rowLength = 0;    // bytes of a row, whatever its samples (the caller sizes it)
    uint32_t rowsPerStrip = 0; // rows of every strip but the last; 0: whatever its codes make
    uint32_t imageRows = 0;    // the image's height
};

// Decodes the strips of the input's strip table in order, each from its offset up to its
// EndOfInformation, into rows, until the sink needs no more rows. Returns 0, ERR_BAD_FILE or
// ERR_CANCELLED. With rowsPerStrip, a strip ends once its rows are decoded. A strip's bytes
// are read by its byte count when the input has byte counts (strips that follow each other in
// the file in one read, with no seek between them), else up to the end of the file. With the
// input's FillOrder 2 each byte's bits are reversed as it arrives. A row is rowLength bytes,
// whatever samples it holds.
//
// `work` holds LZW_DECODER_WORK_BYTES + rowLength bytes (2-byte aligned); its contents need no
// setting up. The decode answers 0 only when the sink got every row: input that ends (the
// strip's byte count, the end of the file, a failed seek or read) before a strip's
// EndOfInformation while rows are missing, a strip whose codes end before its rows are
// complete, and strips that run out before the image's rows give ERR_BAD_FILE; rows delivered
// stay.
int16_t LzwDecodeImage(uint8_t* work, StripInputState& in, const LzwRows& rows,
                       RowSink& sink) noexcept;

} // namespace tb
