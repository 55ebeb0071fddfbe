// The directory writer: fills in the head of a written file once its strips are out.
#pragma once

#include <array>
#include <cstdint>

#include "interface/host_records.h"
#include "writer/write_driver.h"

namespace tb {

// The constant image of header, directory and value area that every file's head is patched
// from: little-endian header, 18 entries (the 18th, ColorMap, counts only with a colour map),
// resolution 75/1 at 230 and 238 (kept for a bitmap header that gives none), BitsPerSample 8,
// 8, 8 at 246, DocumentName at 252. The fields patched for each file hold 255.
extern const std::array<uint8_t, DIRECTORY_AREA_SIZE> DirectoryTemplate;

// A resolution in dots per inch, as a RATIONAL.
struct Resolution {
    uint32_t numerator;
    uint32_t denominator;
};

// What a bitmap header's biXPelsPerMeter or biYPelsPerMeter becomes: 75/1 when it is not above
// 0; the whole dpi when the value is that dpi rounded to pixels per meter (2835 gives 72/1,
// 11811 gives 300/1); else the exact value in lowest terms (1000 gives 127/5).
Resolution ResolutionOf(int32_t pelsPerMeter);

// Writes the strip tables, the colour map and the patched head, from the write's context and
// the StripOffsets the strips left. 0, ERR_WRITE_FAILED (a write or seek did not complete) or
// ERR_NO_MEMORY (no buffer for the colour map).
int16_t WriteDirectory(const WriteContext& w, const ImageDescriptor& d);

} // namespace tb
