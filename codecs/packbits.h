// PackBits rows, as the strip rows of 1-, 4- to 6- and 8-bit images use them.
#pragma once

#include <cstdint>

namespace tb {

// PackBits until n bytes are produced, never reading beyond `available` source bytes. Runs are
// cut at the row's end (a cut literal run leaves its other bytes for the next row). When the
// source ends first, the rest of the row is cleared and every source byte counts as consumed.
// Returns the source bytes consumed, headers included.
uint32_t UnpackBitsRow(uint8_t* destination, const uint8_t* source, uint32_t n, uint32_t available);

// UnpackBitsRow with every byte of the row XORed with `flip` (0xFF inverts the row, 0 leaves
// it), so that a row unpacked straight into the bitmap takes no second pass.
// `complete`, when given, says whether the row came whole from the source.
uint32_t UnpackRuns(uint8_t* destination, const uint8_t* source, uint32_t n, uint32_t available,
                    uint8_t flip, bool* complete = nullptr);

// The source bytes a row of n bytes takes when its runs complete it within `available` bytes,
// as UnpackRuns would consume them; UINT32_MAX when they do not (the input ends first).
// Reads only the headers and the bytes of repeat runs.
uint32_t PackBitsRowExtent(const uint8_t* source, uint32_t n, uint32_t available);

} // namespace tb
