// The read driver: the whole of a read below the entry point. It checks the descriptor, parses
// the directory, crops the image to the area, loads the strip table, classifies the image,
// hands the strips to a decoder and finally installs the bitmap's colour table.
#pragma once

#include <cstdint>

#include "interface/host_records.h"
#include "reader/tiff_info.h"

namespace tb {

// How much of the image the current read places: the image cropped to the area. The decoders
// count PlacedRows down as they place rows.
struct ReadPlacement {
    uint16_t PlacedRows = 0;
    uint16_t PlacedColumns = 0;
};

ReadPlacement& Placement();

// Bytes of one uncompressed row in the file, computed without wrap-around.
uint64_t FileRowBytes(const TiffInfo& info);

// The address of the area's first pixel: the area's top row, StartX pixels in (at 1 bit per
// pixel the remaining StartX mod 8 bits are the placement's).
uint8_t* FirstDestination(const ImageDescriptor& d);

// 0; ERR_BAD_DESCRIPTOR, ERR_COMPRESSED_BITMAP or ERR_BAD_DEPTH from validation;
// ERR_OPEN_READ; ERR_NO_MEMORY; ERR_UNSUPPORTED, ERR_BAD_DEPTH or ERR_BAD_FILE from
// classification; ERR_BAD_FILE or ERR_CANCELLED from decoding; ERR_IO (or ERR_NO_MEMORY) when
// the file cannot be closed, which then stays open under the block's handle; or the failure of
// the colour map step (ERR_BAD_FILE also when the file it opens is no longer the one decoded),
// which then leaves Palette, Colors and TypeFlags as they were.
int16_t ReadTiffFile(HostFileBlock block, ImageDescriptor& d) noexcept;

} // namespace tb
