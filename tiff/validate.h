// Descriptor validation: every operation that receives an ImageDescriptor checks it first.
#pragma once

#include <cstdint>

#include "interface/host_records.h"

namespace tb {

// Bitmaps of 8 and 24 bits: EndX must be below this (4048 pixels of 3 bytes fill the
// 12144-byte strip budget and input buffer).
constexpr uint16_t MAX_END_COLUMN = 4048;
constexpr uint16_t MAX_END_COLUMN_1BIT = 32384;
constexpr uint16_t MAX_END_ROW = 32768;

// Which bounds an area must keep.
enum class DescriptorLimits : uint8_t {
    // The strip budget's: EndX below MAX_END_COLUMN (MAX_END_COLUMN_1BIT at 1 bit), EndY below
    // MAX_END_ROW.
    Strip,
    // The row's: any area of a bitmap whose rows fit the 16-bit RowBytes, as reads take it
    // (their memory is bounded by rows, not by the strip budget).
    Row,
};

// 0, ERR_BAD_DESCRIPTOR, ERR_COMPRESSED_BITMAP or ERR_BAD_DEPTH. Reversed area ends are
// exchanged in the descriptor, also when a later test fails.
int16_t ValidateDescriptor(ImageDescriptor& d, DescriptorLimits limits = DescriptorLimits::Strip);

} // namespace tb
