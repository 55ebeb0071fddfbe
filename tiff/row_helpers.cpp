// Byte and bit routines: whole-range operations the compiler can vectorise, and a bit copy
// that touches each destination byte once with masks for the partial first and last bytes.
#include "tiff/byte_words.h"
#include "tiff/row_helpers.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__)
namespace {

// Sixteen pixels are three 16-byte vectors. A byte whose position p (from the first pixel's)
// is a red one (p mod 3 = 0) takes the byte two places on, a blue one (p mod 3 = 2) the byte
// two places back, a green one keeps its own; the few whose partner lies in the next or the
// previous vector take it from there. Masks: for each vector, the bytes that take from two
// on, from two back, and their own.
struct SwapMasks {
    alignas(16) uint8_t fromNext[3][16];
    alignas(16) uint8_t fromBack[3][16];
    alignas(16) uint8_t own[3][16];
    constexpr SwapMasks() : fromNext(), fromBack(), own() {
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 16; ++j) {
                const int p = 16 * k + j;
                fromNext[k][j] = p % 3 == 0 && j + 2 < 16 ? 0xFF : 0;
                fromBack[k][j] = p % 3 == 2 && j >= 2 ? 0xFF : 0;
                own[k][j] = p % 3 == 1 ? 0xFF : 0;
            }
    }
};
constexpr SwapMasks SWAP_MASKS;

inline __m128i Mask(const uint8_t (&bytes)[16]) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
}

inline __m128i ByteOnly(int j) {
    alignas(16) uint8_t bytes[16] = {};
    bytes[j] = 0xFF;
    return _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
}

// Bytes of vector k from within it.
inline __m128i SwapWithin(__m128i v, int k) {
    const SwapMasks& m = SWAP_MASKS;
    return _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_srli_si128(v, 2), Mask(m.fromNext[k])),
                                     _mm_and_si128(_mm_slli_si128(v, 2), Mask(m.fromBack[k]))),
                        _mm_and_si128(v, Mask(m.own[k])));
}

// Copies 16 x `blocks` pixels, swapped; the destination may be the source itself.
void CopySwappingBlocks(uint8_t* destination, const uint8_t* source, size_t blocks) {
    // The bytes whose partner lies in the vector after or before: vector 0's byte 15 (red)
    // takes vector 1's byte 1; vector 1's byte 1 (blue) takes vector 0's byte 15, its byte 14
    // (red) vector 2's byte 0; vector 2's byte 0 (blue) takes vector 1's byte 14.
    const __m128i byte0 = ByteOnly(0), byte1 = ByteOnly(1), byte14 = ByteOnly(14),
                  byte15 = ByteOnly(15);
    for (size_t b = 0; b < blocks; ++b) {
        const auto* from = reinterpret_cast<const __m128i*>(source + 48 * b);
        auto* to = reinterpret_cast<__m128i*>(destination + 48 * b);
        const __m128i v0 = _mm_loadu_si128(from);
        const __m128i v1 = _mm_loadu_si128(from + 1);
        const __m128i v2 = _mm_loadu_si128(from + 2);
        const __m128i out0 =
            _mm_or_si128(SwapWithin(v0, 0), _mm_and_si128(_mm_slli_si128(v1, 14), byte15));
        const __m128i out1 = _mm_or_si128(
            SwapWithin(v1, 1), _mm_or_si128(_mm_and_si128(_mm_srli_si128(v0, 14), byte1),
                                            _mm_and_si128(_mm_slli_si128(v2, 14), byte14)));
        const __m128i out2 =
            _mm_or_si128(SwapWithin(v2, 2), _mm_and_si128(_mm_srli_si128(v1, 14), byte0));
        _mm_storeu_si128(to, out0);
        _mm_storeu_si128(to + 1, out1);
        _mm_storeu_si128(to + 2, out2);
    }
}

} // namespace
#endif

void SwapRedBlue(uint8_t* buffer, size_t count) {
    size_t i = 0;
#if defined(__SSE2__)
    // Sixteen pixels a step, all three vectors read before any is stored.
    CopySwappingBlocks(buffer, buffer, count / 16);
    i = count / 16 * 16;
#endif
    // Four pixels a step from two overlapping words, both read before either is stored; the
    // second store stops at the fourth pixel so that the next step's reads do not wait on it.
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
    size_t i = 0;
#if defined(__SSE2__)
    // Sixteen pixels a step in three vectors.
    CopySwappingBlocks(destination, source, count / 16);
    i = count / 16 * 16;
#endif
    // Two pixels a word; each store's last two bytes belong to the next pixel and are stored
    // again, right, by the next step.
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
