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
            CopyInverted(destination, source, last + 1);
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

// The in-place row steps: a portable form, and SSE2, SSSE3 and AVX2 forms on x86-64 chosen at
// run time by the processor's vector level.
#if TB_X86_VECTORS
#include <immintrin.h>
#endif

namespace tb {
namespace {

// Eight bytes a word; the destination may be the source itself.
void CopyInvertedScalar(uint8_t* destination, const uint8_t* source, size_t count) {
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const uint64_t w = ~LoadWord(source + i);
        std::memcpy(destination + i, &w, 8);
    }
    for (; i < count; ++i)
        destination[i] = static_cast<uint8_t>(~source[i]);
}

// The samples of b bits packed in the bytes at the end of the row, widened from the first on:
// each packed byte is taken in before the sample that lands on it is stored (a sample's byte
// never lies past its packed byte), so the row may hold both.
void WidenScalar(uint8_t* row, uint32_t count, uint32_t first, uint16_t b, bool keep) {
    const uint32_t packedBytes = static_cast<uint32_t>((uint64_t(count) * b + 7) / 8);
    const uint8_t* next = row + (count - packedBytes) + (uint64_t(first) * b) / 8;
    if (b == 4) {
        // Two samples a byte: the byte is read before either of its samples is stored.
        uint32_t i = first;
        for (; i + 2 <= count; i += 2) {
            const uint8_t v = *next++;
            row[i] = static_cast<uint8_t>(keep ? v >> 4 : v & 0xF0);
            row[i + 1] = static_cast<uint8_t>(keep ? v & 0x0F : (v << 4) & 0xF0);
        }
        if (i < count) row[i] = static_cast<uint8_t>(keep ? *next >> 4 : *next & 0xF0);
        return;
    }
    const uint32_t mask = (1u << b) - 1;
    const unsigned shift = keep ? 0 : 8u - b;
    uint32_t accumulator = 0;
    unsigned bits = 0;
    for (uint32_t i = first; i < count; ++i) {
        if (bits < b) {
            accumulator = (accumulator << 8) | *next++;
            bits += 8;
        }
        bits -= b;
        row[i] = static_cast<uint8_t>(((accumulator >> bits) & mask) << shift);
    }
}

#if TB_X86_VECTORS

// Sixteen pixels are three 16-byte vectors; each byte of the swapped ones is picked by a byte
// shuffle from the one or two source vectors that hold its partner: masks[k][m] picks, for
// output vector k, the bytes that come from source vector m (0x80: none).
struct ShuffleMasks {
    alignas(16) uint8_t masks[3][3][16];
    constexpr ShuffleMasks() : masks() {
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 16; ++j) {
                const int q = 16 * k + j;
                const int from = 3 * (q / 3) + 2 - q % 3;
                for (int m = 0; m < 3; ++m)
                    masks[k][m][j] = from / 16 == m ? uint8_t(from % 16) : uint8_t(0x80);
            }
    }
};
constexpr ShuffleMasks SHUFFLE_MASKS;

// Three vectors in, three out: all loads of a block come before its stores, and no load reads
// bytes a store has just written, so the processor never waits on a store.
__attribute__((target("ssse3"))) inline void SwapThree(__m128i& v0, __m128i& v1, __m128i& v2,
                                                       const __m128i (&m)[3][3]) {
    const __m128i out0 = _mm_or_si128(_mm_shuffle_epi8(v0, m[0][0]), _mm_shuffle_epi8(v1, m[0][1]));
    const __m128i out1 =
        _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v0, m[1][0]), _mm_shuffle_epi8(v1, m[1][1])),
                     _mm_shuffle_epi8(v2, m[1][2]));
    const __m128i out2 = _mm_or_si128(_mm_shuffle_epi8(v1, m[2][1]), _mm_shuffle_epi8(v2, m[2][2]));
    v0 = out0;
    v1 = out1;
    v2 = out2;
}

__attribute__((target("avx2"))) inline void SwapThree(__m256i& v0, __m256i& v1, __m256i& v2,
                                                      const __m256i (&m)[3][3]) {
    const __m256i out0 =
        _mm256_or_si256(_mm256_shuffle_epi8(v0, m[0][0]), _mm256_shuffle_epi8(v1, m[0][1]));
    const __m256i out1 = _mm256_or_si256(
        _mm256_or_si256(_mm256_shuffle_epi8(v0, m[1][0]), _mm256_shuffle_epi8(v1, m[1][1])),
        _mm256_shuffle_epi8(v2, m[1][2]));
    const __m256i out2 =
        _mm256_or_si256(_mm256_shuffle_epi8(v1, m[2][1]), _mm256_shuffle_epi8(v2, m[2][2]));
    v0 = out0;
    v1 = out1;
    v2 = out2;
}

// Vector k of the block at `at` in the low lane, the same of the block after it in the high one.
__attribute__((target("avx2"))) inline __m256i TwoBlocks(const __m128i* at, int k) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(at + k)),
                                   _mm_loadu_si128(at + 3 + k), 1);
}

__attribute__((target("ssse3"))) void SwapRedBlueSsse3(uint8_t* pixels, size_t count) {
    __m128i m[3][3];
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 3; ++j)
            m[k][j] = _mm_load_si128(reinterpret_cast<const __m128i*>(SHUFFLE_MASKS.masks[k][j]));
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        auto* at = reinterpret_cast<__m128i*>(pixels + 3 * i);
        __m128i v0 = _mm_loadu_si128(at), v1 = _mm_loadu_si128(at + 1),
                v2 = _mm_loadu_si128(at + 2);
        SwapThree(v0, v1, v2, m);
        _mm_storeu_si128(at, v0);
        _mm_storeu_si128(at + 1, v1);
        _mm_storeu_si128(at + 2, v2);
    }
    SwapRedBlue(pixels + 3 * i, count - i);
}

// Two blocks of sixteen pixels a step, one in each 128-bit lane (the shuffle works within
// lanes): the first block's vectors in the low lanes, the second's in the high ones.
__attribute__((target("avx2"))) void SwapRedBlueAvx2(uint8_t* pixels, size_t count) {
    __m256i m[3][3];
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 3; ++j)
            m[k][j] = _mm256_broadcastsi128_si256(
                _mm_load_si128(reinterpret_cast<const __m128i*>(SHUFFLE_MASKS.masks[k][j])));
    size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        auto* at = reinterpret_cast<__m128i*>(pixels + 3 * i);
        __m256i v0 = TwoBlocks(at, 0), v1 = TwoBlocks(at, 1), v2 = TwoBlocks(at, 2);
        SwapThree(v0, v1, v2, m);
        _mm_storeu_si128(at, _mm256_castsi256_si128(v0));
        _mm_storeu_si128(at + 1, _mm256_castsi256_si128(v1));
        _mm_storeu_si128(at + 2, _mm256_castsi256_si128(v2));
        _mm_storeu_si128(at + 3, _mm256_extracti128_si256(v0, 1));
        _mm_storeu_si128(at + 4, _mm256_extracti128_si256(v1, 1));
        _mm_storeu_si128(at + 5, _mm256_extracti128_si256(v2, 1));
    }
    SwapRedBlueSsse3(pixels + 3 * i, count - i);
}

// The destination may be the source itself.
__attribute__((target("sse2"))) void CopyInvertedSse2(uint8_t* destination, const uint8_t* source,
                                                      size_t count) {
    const __m128i ones = _mm_set1_epi8(-1);
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), _mm_xor_si128(v, ones));
    }
    CopyInvertedScalar(destination + i, source + i, count - i);
}

__attribute__((target("avx2"))) void CopyInvertedAvx2(uint8_t* destination, const uint8_t* source,
                                                      size_t count) {
    const __m256i ones = _mm256_set1_epi8(-1);
    size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + i), _mm256_xor_si256(v, ones));
    }
    CopyInvertedSse2(destination + i, source + i, count - i);
}

// 4-bit samples, 16 packed bytes a step into 32 samples. A step's stores end no later than
// the next step's packed bytes begin, so each step loads bytes no store has reached.
__attribute__((target("sse2"))) uint32_t Widen4Sse2(uint8_t* row, uint32_t count, bool keep) {
    const uint32_t start = count - (count + 1) / 2; // where the packed bytes begin
    const __m128i low = _mm_set1_epi8(0x0F);
    uint32_t k = 0; // packed bytes done
    for (; 2 * k + 32 <= start + k + 16; k += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + start + k));
        const __m128i high =
            keep ? _mm_and_si128(_mm_srli_epi16(v, 4), low) : _mm_andnot_si128(low, v);
        const __m128i second =
            keep ? _mm_and_si128(v, low) : _mm_andnot_si128(low, _mm_slli_epi16(v, 4));
        auto* out = reinterpret_cast<__m128i*>(row + 2 * k);
        _mm_storeu_si128(out, _mm_unpacklo_epi8(high, second));
        _mm_storeu_si128(out + 1, _mm_unpackhi_epi8(high, second));
    }
    return 2 * k;
}

__attribute__((target("avx2"))) uint32_t Widen4Avx2(uint8_t* row, uint32_t count, bool keep) {
    const uint32_t start = count - (count + 1) / 2;
    const __m256i low = _mm256_set1_epi16(0x0F);
    uint32_t k = 0;
    for (; 2 * k + 32 <= start + k + 16; k += 16) {
        // Each packed byte in a 16-bit word: its first sample to the word's low byte, its second
        // to the high one.
        const __m256i w = _mm256_cvtepu8_epi16(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + start + k)));
        const __m256i second = _mm256_slli_epi16(_mm256_and_si256(w, low), keep ? 8 : 12);
        const __m256i first = keep ? _mm256_srli_epi16(w, 4) : _mm256_andnot_si256(low, w);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + 2 * k),
                            _mm256_or_si256(first, second));
    }
    return 2 * k;
}

#endif

} // namespace

void SwapRedBlueInPlaceWith(VectorLevel level, uint8_t* pixels, size_t count) {
#if TB_X86_VECTORS
    switch (UsableLevel(level)) {
    case VectorLevel::Avx2:
        return SwapRedBlueAvx2(pixels, count);
    case VectorLevel::Ssse3:
        return SwapRedBlueSsse3(pixels, count);
    default:
        break;
    }
#else
    (void)level;
#endif
    SwapRedBlue(pixels, count);
}

void CopyInvertedWith(VectorLevel level, uint8_t* destination, const uint8_t* source,
                      size_t count) {
#if TB_X86_VECTORS
    switch (UsableLevel(level)) {
    case VectorLevel::Avx2:
        return CopyInvertedAvx2(destination, source, count);
    case VectorLevel::Ssse3:
    case VectorLevel::Sse2:
        return CopyInvertedSse2(destination, source, count);
    default:
        break;
    }
#else
    (void)level;
#endif
    CopyInvertedScalar(destination, source, count);
}

void InvertInPlaceWith(VectorLevel level, uint8_t* bytes, size_t count) {
    CopyInvertedWith(level, bytes, bytes, count);
}

void WidenInPlaceWith(VectorLevel level, uint8_t* row, uint32_t count, uint16_t b, bool keep) {
    if (b < 4 || b > 6) return;
    uint32_t done = 0;
#if TB_X86_VECTORS
    if (b == 4) {
        switch (UsableLevel(level)) {
        case VectorLevel::Avx2:
            done = Widen4Avx2(row, count, keep);
            break;
        case VectorLevel::Ssse3:
        case VectorLevel::Sse2:
            done = Widen4Sse2(row, count, keep);
            break;
        default:
            break;
        }
    }
#else
    (void)level;
#endif
    WidenScalar(row, count, done, b, keep);
}

void SwapRedBlueInPlace(uint8_t* pixels, size_t count) {
    SwapRedBlueInPlaceWith(MachineVectorLevel(), pixels, count);
}

void InvertInPlace(uint8_t* bytes, size_t count) {
    InvertInPlaceWith(MachineVectorLevel(), bytes, count);
}

void CopyInverted(uint8_t* destination, const uint8_t* source, size_t count) {
    CopyInvertedWith(MachineVectorLevel(), destination, source, count);
}

void WidenInPlace(uint8_t* row, uint32_t count, uint16_t b, bool keep) {
    WidenInPlaceWith(MachineVectorLevel(), row, count, b, keep);
}

} // namespace tb
