// The strip writer: the image data of every uncompressed file, the area's file rows gathered in
// one output buffer and written out strip by strip.
#pragma once

#include <cstdint>

#include "interface/host_records.h"
#include "writer/write_driver.h"

namespace tb {

// Writes the area's rows, top row first, at the output file's position, strip after strip,
// and fills the context's StripOffsets: StripCount starts and the end of the data. 0,
// ERR_NO_MEMORY, ERR_WRITE_FAILED or ERR_CANCELLED.
int16_t WriteStrips(const WriteContext& w, const ImageDescriptor& d);

} // namespace tb
