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
// The area's rows as CCITT T.6 strips (1-bit bitmaps), for a WhiteIsZero file.
int16_t WriteFaxT6Strips(const WriteContext& w, const ImageDescriptor& d);
// The area's rows as Deflate strips with the horizontal predictor (8 and 24 bits), at the
// context's level; ERR_UNSUPPORTED in a build without libdeflate.
int16_t WriteDeflateStrips(const WriteContext& w, const ImageDescriptor& d);
// The area's rows as PackBits strips, each row packed on its own (any depth).
int16_t WritePackBitsStrips(const WriteContext& w, const ImageDescriptor& d);

} // namespace tb
