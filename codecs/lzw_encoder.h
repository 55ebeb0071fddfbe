// The LZW encoder: the image area of a bitmap written as independent TIFF 6.0 LZW strips.
#pragma once

#include <cstdint>

#include "interface/host_records.h"

namespace tb {

constexpr int16_t LZW_TABLE_LIMIT = 4094;

// Work block bytes besides the row buffer (which takes area width x bytes per pixel more).
constexpr uint32_t LZW_ENCODER_WORK_BYTES = 55296;

// Writes the area's rows as strips of stripBytes uncompressed bytes each (whole rows) to the
// open file, recording offsets[0] = the position at the call and offsets[k + 1] = the position
// after strip k. Returns 0, ERR_CANCELLED or ERR_WRITE_FAILED (a write stored fewer bytes
// than asked: nothing more is written or recorded).
//
// `work` holds LZW_ENCODER_WORK_BYTES + area width x bytes per pixel bytes (4-byte aligned);
// its contents need no setting up. `offsets` has room for one entry more than there are
// strips. Only 8- and 24-bit bitmaps are encoded; any other depth gives ERR_BAD_DEPTH before
// anything is written.
int16_t LzwEncodeImage(uint8_t* work, HostFileBlock block, int32_t stripBytes,
                       const ImageDescriptor& d, uint32_t* offsets) noexcept;

} // namespace tb
