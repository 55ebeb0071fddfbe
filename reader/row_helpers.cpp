// Byte and bit routines: whole-range operations the compiler can vectorise, and a bit copy
// that touches each destination byte once with masks for the partial first and last bytes.
#include "reader/row_helpers.h"

#include <cstring>

namespace tb {

uint8_t* FillBytes(uint8_t* destination, int32_t value, size_t count) {
    if (count) std::memset(destination, value & 0xFF, count);
    return destination;
}

uint8_t* CopyBytes(uint8_t* destination, const uint8_t* source, size_t count) {
    if (count) std::memmove(destination, source, count);
    return destination;
}

void InvertBytes(uint8_t* buffer, size_t count) {
    for (size_t i = 0; i < count; ++i) buffer[i] = static_cast<uint8_t>(~buffer[i]);
}

void SwapRedBlue(uint8_t* buffer, size_t count) {
    for (size_t i = 0; i < count; ++i, buffer += 3) {
        uint8_t first = buffer[0];
        buffer[0] = buffer[2];
        buffer[2] = first;
    }
}

void CopyBits(uint8_t* destination, const uint8_t* source, uint32_t s, int32_t n) {
    if (n <= 0) return;
    s &= 7;
    const uint32_t e = s + static_cast<uint32_t>(n) - 1; // last bit written
    const uint32_t last = e / 8;
    const uint8_t keep = destination[last] & TRAILING_MASKS[e & 7];
    if (s == 0) {
        std::memcpy(destination, source, last + 1);
    } else {
        const uint32_t sourceBytes = (static_cast<uint32_t>(n) + 7) / 8;
        const uint32_t back = 8 - s;
        destination[0] = static_cast<uint8_t>((destination[0] & LEADING_MASKS[s]) | (source[0] >> s));
        for (uint32_t j = 1; j <= last; ++j) {
            uint32_t bits = static_cast<uint32_t>(source[j - 1]) << back;
            if (j < sourceBytes) bits |= source[j] >> s;
            destination[j] = static_cast<uint8_t>(bits);
        }
    }
    destination[last] =
        static_cast<uint8_t>((destination[last] & ~TRAILING_MASKS[e & 7]) | keep);
}

} // namespace tb
