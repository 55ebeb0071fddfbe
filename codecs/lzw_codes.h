// The codes of the TIFF 6.0 LZW stream that the decoder reads and the encoder writes: Clear,
// EndOfInformation and the first string code, with codes of 9 to 12 bits.
#pragma once

#include <cstdint>

namespace tb {

constexpr int16_t LZW_CLEAR = 256;
constexpr int16_t LZW_EOI = 257;
constexpr int16_t LZW_FIRST_FREE = 258;

} // namespace tb
