// Byte and bit routines: whole-range operations the compiler can vectorise, and a bit copy
// that touches each destination byte once with masks for the partial first and last bytes.
#include "tiff/byte_words.h"
#include "tiff/row_helpers.h"

#include <bit>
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
    for (size_t i = 0; i < count; ++i)
        buffer[i] = static_cast<uint8_t>(~buffer[i]);
}

namespace {

// Two 3-byte pixels in the low six bytes of a word (byte k of the pixels in bits 8k..8k+7),
// first and third byte of each exchanged; the top two bytes pass unchanged.
inline uint64_t SwapPixelPair(uint64_t w) {
    return (w & 0xFFFF00FF0000FF00ull) | ((w & 0xFF0000FFull) << 16) | ((w >> 16) & 0xFF0000FFull);
}

// The pixel words below are little-endian: byte k of memory in bits 8k..8k+7.
constexpr bool LITTLE_ENDIAN_WORDS = std::endian::native == std::endian::little;

inline uint64_t LoadWord(const uint8_t* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

} // namespace

void SwapRedBlue(uint8_t* buffer, size_t count) {
    // Four pixels a step from two overlapping words, both read before either is stored; the
    // second store stops at the fourth pixel so that the next step's reads do not wait on it.
    size_t i = 0;
    for (; LITTLE_ENDIAN_WORDS && i + 5 <= count; i += 4) {
        uint8_t* const p = buffer + 3 * i;
        const uint64_t first = SwapPixelPair(LoadWord(p));
        const uint64_t second = SwapPixelPair(LoadWord(p + 6));
        std::memcpy(p, &first, 8);
        std::memcpy(p + 6, &second, 6);
    }
    for (; i < count; ++i) {
        uint8_t* const p = buffer + 3 * i;
        const uint8_t first = p[0];
        p[0] = p[2];
        p[2] = first;
    }
}

void CopySwappingRedBlue(uint8_t* destination, const uint8_t* source, size_t count) {
    // Two pixels a word; each store's last two bytes belong to the next pixel and are stored
    // again, right, by the next step.
    size_t i = 0;
    for (; LITTLE_ENDIAN_WORDS && i + 3 <= count; i += 2) {
        const uint64_t pair = SwapPixelPair(LoadWord(source + 3 * i));
        std::memcpy(destination + 3 * i, &pair, 8);
    }
    for (; i < count; ++i) {
        destination[3 * i] = source[3 * i + 2];
        destination[3 * i + 1] = source[3 * i + 1];
        destination[3 * i + 2] = source[3 * i];
    }
}

void CopyBits(uint8_t* destination, const uint8_t* source, uint32_t s, int32_t n, bool invert) {
    if (n <= 0) return;
    s &= 7;
    const uint8_t flip = invert ? 0xFF : 0x00;
    const uint32_t e = s + static_cast<uint32_t>(n) - 1; // last bit written
    const uint32_t last = e / 8;
    const uint8_t keep = destination[last] & TRAILING_MASKS[e & 7];
    if (s == 0) {
        if (invert) {
            for (uint32_t j = 0; j <= last; ++j)
                destination[j] = static_cast<uint8_t>(~source[j]);
        } else {
            std::memcpy(destination, source, last + 1);
        }
    } else {
        const uint32_t sourceBytes = (static_cast<uint32_t>(n) + 7) / 8;
        const uint32_t back = 8 - s;
        const auto bits = [&](uint32_t j) { return static_cast<uint8_t>(source[j] ^ flip); };
        destination[0] = static_cast<uint8_t>((destination[0] & LEADING_MASKS[s]) | (bits(0) >> s));
        uint32_t j = 1;
        // Eight destination bytes at a time from the nine source bytes they draw on, while
        // all nine hold bits to place.
        const uint64_t flipWord = invert ? ~uint64_t(0) : 0;
        for (; j + 8 <= sourceBytes; j += 8) {
            const uint64_t word =
                ((LoadBigEndian64(source + j - 1) ^ flipWord) << back) | (bits(j + 7) >> s);
            StoreBigEndian64(destination + j, word);
        }
        for (; j <= last; ++j) {
            uint32_t merged = static_cast<uint32_t>(bits(j - 1)) << back;
            if (j < sourceBytes) merged |= bits(j) >> s;
            destination[j] = static_cast<uint8_t>(merged);
        }
    }
    destination[last] = static_cast<uint8_t>((destination[last] & ~TRAILING_MASKS[e & 7]) | keep);
}

} // namespace tb
