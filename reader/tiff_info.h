// What a directory parse gives its caller: the TiffInfo (the DirectoryState it leaves is part
// of the carried state).
#pragma once

#include <cstddef>
#include <cstdint>

#include "interface/host_records.h"
#include "tiff/carried_state.h"
#include "tiff/strip_table.h"
#include "tiff/tiff_tags.h"

namespace tb {

struct TiffInfo {
    uint16_t ByteOrder = 0; // 0x4949 "II" or 0x4D4D "MM"
    uint16_t Width = 0;
    uint16_t Height = 0;
    uint16_t BitsPerSample = 1; // the first value
    uint16_t Compression = COMPRESSION_NONE;
    uint16_t SamplesPerPixel = 1;
    uint16_t Photometric = PHOTOMETRIC_BLACK_IS_ZERO;
    uint16_t PlanarConfig = PLANAR_CONTIGUOUS;
    uint16_t BitmapDepth = 0; // 1, 8 or 24: the bitmap that holds the decoded image
};

// The largest ImageWidth or ImageLength the 16-bit sizes of the reader and the host's records
// hold.
constexpr uint32_t MAX_IMAGE_DIMENSION = 65535;

} // namespace tb
