// The LZW variants of a read: the work block, the decode straight into the bitmap, then the
// predictor and WhiteIsZero steps over the rows the decode placed.
#pragma once

#include <cstdint>

#include "interface/host_records.h"
#include "reader/read_context.h"
#include "reader/tiff_info.h"

namespace tb {

// For VariantCodes 7 and 10, with the file open and the strip table loaded. columns and rows
// are the image cropped to the area. Returns 0, ERR_NO_MEMORY, ERR_BAD_FILE or ERR_CANCELLED;
// rows placed before a failure or a cancel stay, restored like the others.
int16_t DecodeLzwImage(const ReadContext& read, ImageDescriptor& d, const TiffInfo& info,
                       uint16_t columns, uint16_t rows) noexcept;

} // namespace tb
