// The directory writer: fills in the head of a written file once its strips are out.
#pragma once

#include <array>
#include <cstdint>

#include "interface/host_records.h"
#include "writer/write_driver.h"

namespace tb {

// The constant image of header, directory and value area that every file's head is patched
// from: little-endian header, 18 entries (the 18th, ColorMap, counts only with a colour map),
// resolution 75/1 at 230 and 238, BitsPerSample 8, 8, 8 at 246, DocumentName at 252. The
// fields patched for each file hold 255.
extern const std::array<uint8_t, DIRECTORY_AREA_SIZE> DirectoryTemplate;

// Writes the strip tables, the colour map and the patched head, from the write's context and
// the StripOffsets the strips left. 0, ERR_WRITE_FAILED (a write or seek did not complete) or
// ERR_NO_MEMORY (no buffer for the colour map).
int16_t WriteDirectory(const WriteContext& w, const ImageDescriptor& d);

} // namespace tb
