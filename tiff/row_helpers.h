// Byte and bit routines shared by the reader, the writer and the image fill.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tiff/vector_level.h"

namespace tb {

// Indexed by a bit position s (0 = most significant): the bits of a byte before s.
inline constexpr uint8_t LEADING_MASKS[8] = {0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE};
// Indexed by a bit position e: the bits of a byte after e.
inline constexpr uint8_t TRAILING_MASKS[8] = {0x7F, 0x3F, 0x1F, 0x0F, 0x07, 0x03, 0x01, 0x00};

uint8_t* FillBytes(uint8_t* destination, int32_t value, size_t count);
// Forward copy; the ranges may overlap when the destination lies below the source.
uint8_t* CopyBytes(uint8_t* destination, const uint8_t* source, size_t count);
void InvertBytes(uint8_t* buffer, size_t count);
// Exchanges the first and third byte of each of count 3-byte pixels.
void SwapRedBlue(uint8_t* buffer, size_t count);
// Copies count 3-byte pixels with the first and third byte of each exchanged. The ranges must
// not overlap.
void CopySwappingRedBlue(uint8_t* destination, const uint8_t* source, size_t count);
// Writes source bits 0..n-1 to destination bits s mod 8 .. s mod 8 + n - 1 (bit 0 is the most
// significant bit of destination[0]); every other destination bit keeps its value. The source
// is never read past the byte that holds its bit n - 1. With invert set, every source bit is
// placed flipped.
void CopyBits(uint8_t* destination, const uint8_t* source, uint32_t s, int32_t n,
              bool invert = false);

} // namespace tb

namespace tb {

// In-place steps over rows that were read straight into the bitmap, each at the best vector
// level the processor has:
// count 3-byte pixels with their first and third bytes exchanged (red-green-blue to
// blue-green-red);
void SwapRedBlueInPlace(uint8_t* pixels, size_t count);
// count bytes with every bit flipped;
void InvertInPlace(uint8_t* bytes, size_t count);
// count bytes copied with every bit flipped (the ranges must not overlap);
void CopyInverted(uint8_t* destination, const uint8_t* source, size_t count);
// count samples of b bits (4, 5 or 6) whose packed bytes lie at the end of the count bytes at
// `row`, spread over the whole row (the sample itself when keep is set, else its grey level
// in the byte's top bits): the packed form ends where the row does, so every packed byte is
// read before a sample overwrites it.
void WidenInPlace(uint8_t* row, uint32_t count, uint16_t b, bool keep);

// The same steps at a named vector level (or the machine's, when that is lower), for tests
// that hold each level against the scalar form.
void SwapRedBlueInPlaceWith(VectorLevel level, uint8_t* pixels, size_t count);
void InvertInPlaceWith(VectorLevel level, uint8_t* bytes, size_t count);
void CopyInvertedWith(VectorLevel level, uint8_t* destination, const uint8_t* source, size_t count);
void WidenInPlaceWith(VectorLevel level, uint8_t* row, uint32_t count, uint16_t b, bool keep);

} // namespace tb
