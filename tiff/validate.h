// Descriptor validation: every operation that receives an ImageDescriptor checks it first.
#pragma once

#include <cstdint>

#include "interface/host_records.h"

namespace tb {

// Reads and fills into bitmaps of 8 and 24 bits: EndX must be below this (4048 pixels of 3
// bytes fill the reader's input buffer of STRIP_BUDGET bytes). Writes take any column.
constexpr uint16_t MAX_END_COLUMN = 4048;
constexpr uint16_t MAX_END_COLUMN_1BIT = 32384;
constexpr uint16_t MAX_END_ROW = 32768;

// 0, ERR_BAD_DESCRIPTOR, ERR_COMPRESSED_BITMAP or ERR_BAD_DEPTH. Reversed area ends are
// exchanged in the descriptor, also when a later test fails.
int16_t ValidateDescriptor(ImageDescriptor& d);
// The same checks for a write, whose area may take any column and row of the bitmap: a row
// of the area fits the 16-bit RowBytes, so it fits every buffer the writer sizes from it.
int16_t ValidateWriteDescriptor(ImageDescriptor& d);
// The same for a read, whose memory is bounded by rows, not by the strip budget: any area of
// a bitmap whose rows fit RowBytes.
int16_t ValidateReadDescriptor(ImageDescriptor& d);

} // namespace tb
