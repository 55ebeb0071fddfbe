// The colour table a read leaves in the host's bitmap: the file's ColorMap for a palette image,
// otherwise a default grey ramp, or black and white for a 1-bit bitmap.
#pragma once

#include <cstdint>

#include "hostio/file_blocks.h"
#include "interface/host_records.h"

namespace tb {

// The most ColorMap values a file may give: 256 colours of three components.
constexpr int16_t MAX_COLORMAP_VALUES = 768;

// Parses the directory again and, for a palette image with one sample and 1 to 768 ColorMap
// values, converts them into the palette (entries whose values the file cannot deliver come out
// black). At most `capacity` entries are written: a map longer than the bitmap's depth can
// index is cut to what the bitmap can use. Returns the number of colours installed, 0 when the
// file has no colour map that applies, or a failure code (ERR_OPEN_READ, that of the parse,
// ERR_NO_MEMORY for the values' buffer, ERR_BAD_FILE when the system refuses to read them), in
// which case the palette is untouched.
// The file is taken only when it is still `decoded`, the file whose pixels were read: one that
// has been replaced or changed since gives ERR_BAD_FILE. A close that fails gives its code.
int16_t ReadColorMap(HostFileBlock block, RgbQuad* palette, int16_t capacity,
                     const FileIdentity& decoded);

// The most colour table entries a bitmap's pixels can index: 2 at 1 bit, 256 at 8 bits, none
// at 24.
int16_t PaletteCapacity(const BitmapInfoHeader& header);

// Colour table entries of a bitmap: biClrUsed, or 2 to the power biBitCount when that is 0
// (0 at 24 bits).
int16_t PaletteSize(const BitmapInfoHeader& header);

// Gives a bitmap with a palette (and fewer than 24 bits) a default colour table: black and
// white for two entries, else a grey ramp, which also sets TypeFlags to 1. Sets Colors.
void DefaultPalette(ImageDescriptor& d);

} // namespace tb
