// The compressed strips: each compression's encoder set up with its working memory and run
// through the write pipeline.
#pragma once

#include <cstdint>

#include "interface/host_records.h"
#include "writer/write_driver.h"

namespace tb {

// The area's rows as LZW strips (8- and 24-bit bitmaps): 0, ERR_NO_MEMORY, ERR_WRITE_FAILED
// or ERR_CANCELLED. Like WriteStrips, the context's StripOffsets are filled.
int16_t WriteLzwStrips(const WriteContext& w, const ImageDescriptor& d);

} // namespace tb
