// The one write loop: the bitmap row source feeds a strip encoder row by row, strip by strip,
// and the strips' positions are recorded here and nowhere else.
#pragma once

#include <cstdint>

#include "codecs/strip_encoder.h"
#include "writer/bitmap_rows.h"
#include "writer/write_driver.h"

namespace tb {

// Hands the area's rows, top row first, to the encoder in strips of the context's RowsPerStrip
// rows, one progress call before each row, and fills the context's StripOffsets: StripCount
// starts and the end of the data. The file stands where the first strip goes. 0,
// ERR_WRITE_FAILED or ERR_CANCELLED.
int16_t EncodeStrips(const WriteContext& w, const BitmapRows& rows, StripEncoder& encoder,
                     StripOutput& output);

} // namespace tb
