// The sample steps: horizontal differencing undone at 8, 16 and 32 bits, and samples of 1 to 32
// bits brought to one byte each. Scaling divides by constants through a multiply and a shift,
// so no sample pays for a division.
#include "reader/sample_steps.h"

#include <bit>
#include <cstring>

#include "tiff/row_helpers.h"

// The vector forms, chosen at run time where the compiler targets them per function.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TB_SAMPLE_ISA_X86 1
#include <immintrin.h>
#endif

namespace tb {
namespace {

// floor(x / d) as (x * multiplier) >> 40, exact for every x below 2^24 and d from 257 to 65535:
// with multiplier = ceil(2^40 / d) the rounding error x * (multiplier * d - 2^40) stays
// below 2^40, so it never carries the quotient over an integer, and x * multiplier stays below
// 2^64.
class ConstantDivisor {
  public:
    explicit ConstantDivisor(uint32_t d) : multiplier_(((uint64_t(1) << 40) + d - 1) / d) {}
    uint32_t Divide(uint32_t x) const { return uint32_t((uint64_t(x) * multiplier_) >> 40); }

  private:
    uint64_t multiplier_;
};

uint32_t Load16(const uint8_t* p, bool bigEndian) {
    return bigEndian ? uint32_t(p[0]) << 8 | p[1] : uint32_t(p[1]) << 8 | p[0];
}

uint32_t Load24(const uint8_t* p, bool bigEndian) {
    return bigEndian ? uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]
                     : uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

uint32_t Load32(const uint8_t* p, bool bigEndian) {
    return bigEndian ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                     : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

void Store32(uint8_t* p, uint32_t v, bool bigEndian) {
    for (int k = 0; k < 4; ++k)
        p[bigEndian ? 3 - k : k] = uint8_t(v >> (8 * k));
}

// A sample of 8 or 16 bits in the file's byte order, as a whole word and swapped only when that
// order is not this machine's.
template <typename Word, bool swapBytes> inline Word LoadWord(const uint8_t* p) {
    Word v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (swapBytes && sizeof(Word) == 2) v = Word(v << 8 | v >> 8);
    return v;
}

template <typename Word, bool swapBytes> inline void StoreWord(uint8_t* p, Word v) {
    if constexpr (swapBytes && sizeof(Word) == 2) v = Word(v << 8 | v >> 8);
    std::memcpy(p, &v, sizeof v);
}

// Each sample plus the restored one of its channel a pixel to its left, in one pass over the
// pixels with a running sum per channel held in a register rather than reloaded from the
// sample just stored: the channels' sums are independent, so they advance side by side.
// Channels is the samples per pixel when it is 1 to 4, else 0 and `spp` gives it.
template <typename Word, bool swapBytes, size_t Channels>
void UndoPredictorPass(uint8_t* row, size_t pixels, size_t spp) {
    constexpr size_t MAX_CHANNELS = 4;
    constexpr size_t W = sizeof(Word);
    if (Channels == 0) {
        // Five or more samples a pixel: channel by channel.
        for (size_t c = 0; c < spp; ++c) {
            uint8_t* p = row + W * c;
            Word sum = LoadWord<Word, swapBytes>(p);
            for (size_t k = 1; k < pixels; ++k) {
                p += W * spp;
                sum = Word(sum + LoadWord<Word, swapBytes>(p));
                StoreWord<Word, swapBytes>(p, sum);
            }
        }
        return;
    }
    Word sums[MAX_CHANNELS];
    for (size_t c = 0; c < Channels; ++c)
        sums[c] = LoadWord<Word, swapBytes>(row + W * c);
    uint8_t* p = row;
    for (size_t k = 1; k < pixels; ++k) {
        p += W * Channels;
        for (size_t c = 0; c < Channels; ++c) {
            sums[c] = Word(sums[c] + LoadWord<Word, swapBytes>(p + W * c));
            StoreWord<Word, swapBytes>(p + W * c, sums[c]);
        }
    }
}

template <typename Word, bool swapBytes>
void UndoPredictorWords(uint8_t* row, size_t pixels, size_t spp) {
    switch (spp) {
    case 1:
        return UndoPredictorPass<Word, swapBytes, 1>(row, pixels, spp);
    case 2:
        return UndoPredictorPass<Word, swapBytes, 2>(row, pixels, spp);
    case 3:
        return UndoPredictorPass<Word, swapBytes, 3>(row, pixels, spp);
    case 4:
        return UndoPredictorPass<Word, swapBytes, 4>(row, pixels, spp);
    default:
        return UndoPredictorPass<Word, swapBytes, 0>(row, pixels, spp);
    }
}

void UndoPredictor8Samples(uint8_t* row, size_t pixels, size_t samplesPerPixel) {
    UndoPredictorWords<uint8_t, false>(row, pixels, samplesPerPixel);
}

template <bool bigEndian>
void UndoPredictor16Samples(uint8_t* row, size_t pixels, size_t samplesPerPixel) {
    constexpr bool swapBytes = bigEndian != (std::endian::native == std::endian::big);
    UndoPredictorWords<uint16_t, swapBytes>(row, pixels, samplesPerPixel);
}

template <bool bigEndian>
void UndoPredictor32Samples(uint8_t* row, size_t pixels, size_t samplesPerPixel) {
    const size_t step = 4 * samplesPerPixel;
    for (size_t c = 0; c < samplesPerPixel; ++c) {
        uint8_t* p = row + 4 * c;
        uint32_t sum = Load32(p, bigEndian);
        for (size_t k = 1; k < pixels; ++k) {
            p += step;
            sum += Load32(p, bigEndian);
            Store32(p, sum, bigEndian);
        }
    }
}

// A 16-bit level to (v + 128) / 257 as (x * 65281) >> 24, x = v + 128: 65281 = ceil(2^24 / 257)
// exceeds 2^24 / 257 by 1/257, too little to carry any x below 2^24 over an integer, and
// x * 65281 stays below 2^32, so the loops run in 32-bit lanes.
inline uint8_t Reduce16To8(uint32_t v) {
    return uint8_t(((v + 128) * 65281u) >> 24);
}

// The scalar forms of the 16-bit reductions: each sample (each pixel) is read before its
// bytes are written, so `out` may be `row`.
template <bool bigEndian>
void Reduce16Scalar(const uint8_t* row, uint32_t count, uint8_t flip, uint8_t* out) {
    for (uint32_t i = 0; i < count; ++i)
        out[i] = uint8_t(Reduce16To8(Load16(row + 2 * size_t(i), bigEndian)) ^ flip);
}

template <bool bigEndian>
void Reduce16BgrScalar(const uint8_t* row, uint32_t pixels, uint8_t* out) {
    for (uint32_t k = 0; k < pixels; ++k) {
        const uint8_t* const p = row + 6 * size_t(k);
        const uint8_t red = Reduce16To8(Load16(p, bigEndian));
        const uint8_t green = Reduce16To8(Load16(p + 2, bigEndian));
        const uint8_t blue = Reduce16To8(Load16(p + 4, bigEndian));
        uint8_t* const to = out + 3 * size_t(k);
        to[0] = blue;
        to[1] = green;
        to[2] = red;
    }
}

#if defined(TB_SAMPLE_ISA_X86)
// The vector forms. Every block reads its input before it stores, and stores only below the
// input of the blocks after it (a sample's byte lies at half its offset), so `out` may be
// `row`.

// (v + 128) / 257 in 16-bit lanes as (x - h) >> 8 with x = v + 128 and h = x >> 8: writing
// x = 257q + e (0 <= e <= 256, q <= 255), h is q or q + 1 (q + 1 only when e > 0), so x - h
// lies in [256q, 256q + 255]. x itself can pass 16 bits, so h comes from the rounding average
// (v + 127 + 1) >> 1 shifted by 7 more, and x - h as v - h + 128, which does not.
inline __m128i Reduce8Lanes(__m128i v) {
    const __m128i h = _mm_srli_epi16(_mm_avg_epu16(v, _mm_set1_epi16(127)), 7);
    return _mm_srli_epi16(_mm_add_epi16(_mm_sub_epi16(v, h), _mm_set1_epi16(128)), 8);
}

template <bool bigEndian> inline __m128i Load8Samples(const uint8_t* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return bigEndian ? _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)) : v;
}

// Sixteen samples (32 bytes) to sixteen bytes.
template <bool bigEndian> inline __m128i Reduce16Block(const uint8_t* p) {
    return _mm_packus_epi16(Reduce8Lanes(Load8Samples<bigEndian>(p)),
                            Reduce8Lanes(Load8Samples<bigEndian>(p + 16)));
}

template <bool bigEndian>
void Reduce16Sse2(const uint8_t* row, uint32_t count, uint8_t flip, uint8_t* out) {
    const __m128i flips = _mm_set1_epi8(char(flip));
    uint32_t i = 0;
    for (; i + 16 <= count; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_xor_si128(Reduce16Block<bigEndian>(row + 2 * size_t(i)), flips));
    Reduce16Scalar<bigEndian>(row + 2 * size_t(i), count - i, flip, out + i);
}

__attribute__((target("avx2"))) inline __m256i Reduce16Lanes(__m256i v) {
    const __m256i h = _mm256_srli_epi16(_mm256_avg_epu16(v, _mm256_set1_epi16(127)), 7);
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_sub_epi16(v, h), _mm256_set1_epi16(128)), 8);
}

template <bool bigEndian>
__attribute__((target("avx2"))) inline __m256i Load16Samples(const uint8_t* p) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    return bigEndian ? _mm256_or_si256(_mm256_slli_epi16(v, 8), _mm256_srli_epi16(v, 8)) : v;
}

// Thirty-two samples (64 bytes) to 32 bytes: the pack works within 128-bit halves, and the
// permute puts its four 8-byte pieces back in order.
template <bool bigEndian>
__attribute__((target("avx2"))) inline __m256i Reduce32Block(const uint8_t* p) {
    const __m256i packed = _mm256_packus_epi16(Reduce16Lanes(Load16Samples<bigEndian>(p)),
                                               Reduce16Lanes(Load16Samples<bigEndian>(p + 32)));
    return _mm256_permute4x64_epi64(packed, 0xD8);
}

template <bool bigEndian>
__attribute__((target("avx2"))) void Reduce16Avx2(const uint8_t* row, uint32_t count, uint8_t flip,
                                                  uint8_t* out) {
    const __m256i flips = _mm256_set1_epi8(char(flip));
    uint32_t i = 0;
    for (; i + 32 <= count; i += 32)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                            _mm256_xor_si256(Reduce32Block<bigEndian>(row + 2 * size_t(i)), flips));
    Reduce16Sse2<bigEndian>(row + 2 * size_t(i), count - i, flip, out + i);
}

// Sixteen reduced pixels are three vectors in red-green-blue order. Output byte p (from the
// block's start) takes byte p + 2 when p is a pixel's first byte, p - 2 when its last, else
// its own: for output vector k the bytes come from input vectors k - 1, k and k + 1, each
// gathered by a shuffle whose mask has 0x80 (a zero) where the byte comes from another.
struct BgrShuffles {
    alignas(16) uint8_t from[3][3][16]; // [output vector][input vector - output + 1][byte]
    constexpr BgrShuffles() : from() {
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 16; ++j) {
                const int p = 16 * k + j;
                const int source = p % 3 == 0 ? p + 2 : p % 3 == 2 ? p - 2 : p;
                for (int slot = 0; slot < 3; ++slot)
                    from[k][slot][j] = source / 16 == k - 1 + slot ? uint8_t(source % 16) : 0x80;
            }
    }
};
constexpr BgrShuffles BGR_SHUFFLES;

__attribute__((target("ssse3"))) inline __m128i Gather(__m128i v, const uint8_t (&mask)[16]) {
    return _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(mask)));
}

__attribute__((target("ssse3"))) inline void StoreBgr(uint8_t* out, __m128i c0, __m128i c1,
                                                      __m128i c2) {
    const auto& m = BGR_SHUFFLES.from;
    auto* to = reinterpret_cast<__m128i*>(out);
    _mm_storeu_si128(to, _mm_or_si128(Gather(c0, m[0][1]), Gather(c1, m[0][2])));
    _mm_storeu_si128(to + 1, _mm_or_si128(_mm_or_si128(Gather(c0, m[1][0]), Gather(c1, m[1][1])),
                                          Gather(c2, m[1][2])));
    _mm_storeu_si128(to + 2, _mm_or_si128(Gather(c1, m[2][0]), Gather(c2, m[2][1])));
}

template <bool bigEndian>
__attribute__((target("ssse3"))) void Reduce16BgrSsse3(const uint8_t* row, uint32_t pixels,
                                                       uint8_t* out) {
    uint32_t k = 0;
    for (; k + 16 <= pixels; k += 16) {
        const uint8_t* const p = row + 6 * size_t(k);
        const __m128i c0 = Reduce16Block<bigEndian>(p);
        const __m128i c1 = Reduce16Block<bigEndian>(p + 32);
        const __m128i c2 = Reduce16Block<bigEndian>(p + 64);
        StoreBgr(out + 3 * size_t(k), c0, c1, c2);
    }
    Reduce16BgrScalar<bigEndian>(row + 6 * size_t(k), pixels - k, out + 3 * size_t(k));
}

template <bool bigEndian>
__attribute__((target("avx2"))) void Reduce16BgrAvx2(const uint8_t* row, uint32_t pixels,
                                                     uint8_t* out) {
    uint32_t k = 0;
    for (; k + 16 <= pixels; k += 16) {
        const uint8_t* const p = row + 6 * size_t(k);
        const __m256i c01 = Reduce32Block<bigEndian>(p);
        const __m128i c2 = Reduce16Block<bigEndian>(p + 64);
        StoreBgr(out + 3 * size_t(k), _mm256_castsi256_si128(c01), _mm256_extracti128_si256(c01, 1),
                 c2);
    }
    Reduce16BgrScalar<bigEndian>(row + 6 * size_t(k), pixels - k, out + 3 * size_t(k));
}

// Predictor 2 at 16 bits as a running sum in vectors: within a block the sum of each sample
// and those of its channel before it is built in steps that add the block shifted by one
// pixel, two and four (logarithmic prefix sums), then the block's carry (the last restored
// pixel before it) is added to every lane of its channel. Whole blocks only; the answer is the
// pixels restored, the caller finishes the row from the last of them.
template <bool swapBytes> inline __m128i LoadLanes(const uint8_t* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return swapBytes ? _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)) : v;
}

template <bool swapBytes> inline void StoreLanes(uint8_t* p, __m128i v) {
    if (swapBytes) v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// One sample a pixel: eight pixels a vector.
template <bool swapBytes> size_t UndoPredictor16GreyVectors(uint8_t* row, size_t pixels) {
    __m128i carry = _mm_setzero_si128();
    size_t k = 0;
    for (; k + 8 <= pixels; k += 8) {
        __m128i x = LoadLanes<swapBytes>(row + 2 * k);
        x = _mm_add_epi16(x, _mm_slli_si128(x, 2));
        x = _mm_add_epi16(x, _mm_slli_si128(x, 4));
        x = _mm_add_epi16(x, _mm_slli_si128(x, 8));
        x = _mm_add_epi16(x, carry);
        StoreLanes<swapBytes>(row + 2 * k, x);
        const __m128i last = _mm_shufflehi_epi16(x, 0xFF);
        carry = _mm_unpackhi_epi64(last, last);
    }
    return k;
}

// The carry's lanes: lane j of output vector v takes the last pixel's sample of channel
// (8v + j) mod 3, which lies in lane 5 + channel of the block before.
struct CarryShuffles {
    alignas(16) uint8_t lanes[3][16];
    constexpr CarryShuffles() : lanes() {
        for (int v = 0; v < 3; ++v)
            for (int j = 0; j < 8; ++j) {
                const int channel = (8 * v + j) % 3;
                lanes[v][2 * j] = uint8_t(2 * (5 + channel));
                lanes[v][2 * j + 1] = uint8_t(2 * (5 + channel) + 1);
            }
    }
};
constexpr CarryShuffles CARRY_SHUFFLES;

// Three samples a pixel: eight pixels in three vectors, shifted across them.
template <bool swapBytes>
__attribute__((target("ssse3"))) size_t UndoPredictor16RgbVectors(uint8_t* row, size_t pixels) {
    const auto mask = [](int v) {
        return _mm_load_si128(reinterpret_cast<const __m128i*>(CARRY_SHUFFLES.lanes[v]));
    };
    const __m128i toA = mask(0), toB = mask(1), toC = mask(2);
    __m128i carry = _mm_setzero_si128();
    size_t k = 0;
    for (; k + 8 <= pixels; k += 8) {
        uint8_t* const p = row + 6 * k;
        __m128i a = LoadLanes<swapBytes>(p);
        __m128i b = LoadLanes<swapBytes>(p + 16);
        __m128i c = LoadLanes<swapBytes>(p + 32);
        // One pixel back (6 bytes), each vector taking the end of the one before.
        c = _mm_add_epi16(c, _mm_alignr_epi8(c, b, 10));
        b = _mm_add_epi16(b, _mm_alignr_epi8(b, a, 10));
        a = _mm_add_epi16(a, _mm_slli_si128(a, 6));
        // Two pixels back (12 bytes).
        c = _mm_add_epi16(c, _mm_alignr_epi8(c, b, 4));
        b = _mm_add_epi16(b, _mm_alignr_epi8(b, a, 4));
        a = _mm_add_epi16(a, _mm_slli_si128(a, 12));
        // Four pixels back (24 bytes): from the vector before and the one before that.
        c = _mm_add_epi16(c, _mm_alignr_epi8(b, a, 8));
        b = _mm_add_epi16(b, _mm_slli_si128(a, 8));
        a = _mm_add_epi16(a, _mm_shuffle_epi8(carry, toA));
        b = _mm_add_epi16(b, _mm_shuffle_epi8(carry, toB));
        c = _mm_add_epi16(c, _mm_shuffle_epi8(carry, toC));
        StoreLanes<swapBytes>(p, a);
        StoreLanes<swapBytes>(p + 16, b);
        StoreLanes<swapBytes>(p + 32, c);
        carry = c;
    }
    return k;
}
#endif

// The byte each value of a sample of `bits` bits (1-8) becomes.
void BuildSmallTable(uint16_t bits, SampleScale scale, uint8_t table[256]) {
    const uint32_t max = (1u << bits) - 1;
    for (uint32_t v = 0; v <= max; ++v)
        table[v] = scale == SampleScale::Index      ? uint8_t(v)
                   : scale == SampleScale::HighBits ? uint8_t(v << (8 - bits))
                                                    : uint8_t(v * 255 / max);
}

// Samples of 1, 2 or 4 bits: whole bytes hold a whole number of them.
void UnpackWholeBytes(const uint8_t* row, uint32_t count, uint16_t bits, const uint8_t* table,
                      uint8_t* out) {
    const uint32_t perByte = 8u / bits;
    const uint32_t mask = (1u << bits) - 1;
    const uint32_t fullBytes = count / perByte;
    for (uint32_t b = 0; b < fullBytes; ++b) {
        const uint32_t byte = row[b];
        for (uint32_t k = 0; k < perByte; ++k)
            out[k] = table[(byte >> (8 - bits * (k + 1))) & mask];
        out += perByte;
    }
    const uint32_t rest = count - fullBytes * perByte;
    if (rest != 0) {
        const uint32_t byte = row[fullBytes];
        for (uint32_t k = 0; k < rest; ++k)
            out[k] = table[(byte >> (8 - bits * (k + 1))) & mask];
    }
}

// Samples of any size up to 16 bits packed first bit most significant; a byte is taken only
// when the sample being read needs it, so exactly the row's bytes are read and, at 8 bits or
// more, every input byte an output byte covers is already taken when that byte is written.
template <typename Map>
void UnpackPacked(const uint8_t* row, uint32_t count, uint16_t bits, Map map, uint8_t* out) {
    const uint32_t mask = (1u << bits) - 1;
    uint32_t window = 0;
    uint32_t held = 0;
    for (uint32_t i = 0; i < count; ++i) {
        while (held < bits) {
            window = window << 8 | *row++;
            held += 8;
        }
        held -= bits;
        out[i] = map((window >> held) & mask);
    }
}

} // namespace

namespace {

// The vector running sums for grey and red-green-blue at 16 bits, then the scalar pass over
// the rest of the row from the last pixel they restored.
template <bool bigEndian>
void UndoPredictor16In(VectorLevel isa, uint8_t* row, size_t pixels, size_t spp) {
    size_t done = 0;
#if defined(TB_SAMPLE_ISA_X86)
    constexpr bool swapBytes = bigEndian != (std::endian::native == std::endian::big);
    if (UsableLevel(isa) >= VectorLevel::Ssse3) {
        if (spp == 1) done = UndoPredictor16GreyVectors<swapBytes>(row, pixels);
        if (spp == 3) done = UndoPredictor16RgbVectors<swapBytes>(row, pixels);
    }
#else
    (void)isa;
#endif
    if (done == 0) return UndoPredictor16Samples<bigEndian>(row, pixels, spp);
    const size_t last = 2 * spp * (done - 1);
    UndoPredictor16Samples<bigEndian>(row + last, pixels - (done - 1), spp);
}

} // namespace

void UndoHorizontalPredictorWith(VectorLevel isa, uint8_t* row, uint32_t pixels,
                                 uint16_t samplesPerPixel, uint16_t bitsPerSample, bool bigEndian) {
    if (pixels == 0) return;
    switch (bitsPerSample) {
    case 8:
        UndoPredictor8Samples(row, pixels, samplesPerPixel);
        break;
    case 16:
        if (bigEndian)
            UndoPredictor16In<true>(isa, row, pixels, samplesPerPixel);
        else
            UndoPredictor16In<false>(isa, row, pixels, samplesPerPixel);
        break;
    case 32:
        if (bigEndian)
            UndoPredictor32Samples<true>(row, pixels, samplesPerPixel);
        else
            UndoPredictor32Samples<false>(row, pixels, samplesPerPixel);
        break;
    default:
        break;
    }
}

void SamplesTo8(const uint8_t* row, uint32_t count, uint16_t bitsPerSample, bool bigEndian,
                SampleScale scale, uint8_t* out) {
    const uint16_t bits = bitsPerSample;
    if (bits == 0 || (bits > 16 && bits != 24 && bits != 32)) return;
    if (bits == 8) {
        // Every scale keeps an 8-bit sample as it is.
        if (out != row) std::memmove(out, row, count);
        return;
    }
    if (bits < 8) {
        uint8_t table[256];
        BuildSmallTable(bits, scale, table);
        if (8 % bits == 0)
            UnpackWholeBytes(row, count, bits, table, out);
        else
            UnpackPacked(
                row, count, bits, [&](uint32_t v) { return table[v]; }, out);
        return;
    }
    if (scale == SampleScale::Index || scale == SampleScale::HighBits) {
        // One byte of each sample: the low one of an index, the high one of a level.
        const bool high = scale == SampleScale::HighBits;
        if (bits % 8 == 0) {
            const size_t width = bits / 8;
            const size_t pick = high == bigEndian ? 0 : width - 1;
            for (uint32_t i = 0; i < count; ++i)
                out[i] = row[width * i + pick];
            return;
        }
        const uint16_t shift = high ? uint16_t(bits - 8) : 0;
        UnpackPacked(
            row, count, bits, [shift](uint32_t v) { return uint8_t(v >> shift); }, out);
        return;
    }
    if (scale == SampleScale::Reduce && bits >= 16) {
        switch (bits) {
        case 16:
            Reduce16Samples(row, count, bigEndian, 0, out);
            return;
        case 24:
            for (uint32_t i = 0; i < count; ++i)
                out[i] = Reduce16To8(Load24(row + 3 * size_t(i), bigEndian) >> 8);
            return;
        default:
            for (uint32_t i = 0; i < count; ++i)
                out[i] = Reduce16To8(Load32(row + 4 * size_t(i), bigEndian) >> 16);
            return;
        }
    }
    // Full-range grey levels of 9 to 32 bits: v * 255 / max on the top 16 bits of the wider
    // sizes, whose maximum is then 65535.
    const uint16_t levelBits = bits > 16 ? 16 : bits;
    const ConstantDivisor byMax((1u << levelBits) - 1);
    const auto level = [&](uint32_t v) { return uint8_t(byMax.Divide(v * 255)); };
    switch (bits) {
    case 16:
        for (uint32_t i = 0; i < count; ++i)
            out[i] = level(Load16(row + 2 * size_t(i), bigEndian));
        return;
    case 24:
        for (uint32_t i = 0; i < count; ++i)
            out[i] = level(Load24(row + 3 * size_t(i), bigEndian) >> 8);
        return;
    case 32:
        for (uint32_t i = 0; i < count; ++i)
            out[i] = level(Load32(row + 4 * size_t(i), bigEndian) >> 16);
        return;
    default:
        UnpackPacked(row, count, bits, level, out);
        return;
    }
}

void Reduce16SamplesWith(VectorLevel isa, const uint8_t* row, uint32_t count, bool bigEndian,
                         uint8_t flip, uint8_t* out) {
    isa = UsableLevel(isa);
#if defined(TB_SAMPLE_ISA_X86)
    // The reduction itself needs no more than SSE2, which every x86-64 processor has.
    if (isa >= VectorLevel::Avx2)
        return bigEndian ? Reduce16Avx2<true>(row, count, flip, out)
                         : Reduce16Avx2<false>(row, count, flip, out);
    if (isa >= VectorLevel::Sse2)
        return bigEndian ? Reduce16Sse2<true>(row, count, flip, out)
                         : Reduce16Sse2<false>(row, count, flip, out);
#endif
    return bigEndian ? Reduce16Scalar<true>(row, count, flip, out)
                     : Reduce16Scalar<false>(row, count, flip, out);
}

void Reduce16RgbToBgrWith(VectorLevel isa, const uint8_t* row, uint32_t pixels, bool bigEndian,
                          uint8_t* out) {
    isa = UsableLevel(isa);
#if defined(TB_SAMPLE_ISA_X86)
    if (isa >= VectorLevel::Avx2)
        return bigEndian ? Reduce16BgrAvx2<true>(row, pixels, out)
                         : Reduce16BgrAvx2<false>(row, pixels, out);
    if (isa >= VectorLevel::Ssse3)
        return bigEndian ? Reduce16BgrSsse3<true>(row, pixels, out)
                         : Reduce16BgrSsse3<false>(row, pixels, out);
#endif
    return bigEndian ? Reduce16BgrScalar<true>(row, pixels, out)
                     : Reduce16BgrScalar<false>(row, pixels, out);
}

void UndoHorizontalPredictor(uint8_t* row, uint32_t pixels, uint16_t samplesPerPixel,
                             uint16_t bitsPerSample, bool bigEndian) {
    UndoHorizontalPredictorWith(MachineVectorLevel(), row, pixels, samplesPerPixel, bitsPerSample,
                                bigEndian);
}

void Reduce16Samples(const uint8_t* row, uint32_t count, bool bigEndian, uint8_t flip,
                     uint8_t* out) {
    Reduce16SamplesWith(MachineVectorLevel(), row, count, bigEndian, flip, out);
}

void Reduce16RgbToBgr(const uint8_t* row, uint32_t pixels, bool bigEndian, uint8_t* out) {
    Reduce16RgbToBgrWith(MachineVectorLevel(), row, pixels, bigEndian, out);
}

} // namespace tb
