// The colour steps: CMYK, YCbCr, alpha over a background, dropped extra samples and planes
// interleaved, each one pass over a row. Divisions by 255 are a multiply and a shift.
#include "reader/colour_steps.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tiff/vector_level.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TB_COLOUR_ISA_X86 1
#include <immintrin.h>
#endif

namespace tb {

const float DEFAULT_YCBCR_COEFFICIENTS[3] = {0.299f, 0.587f, 0.114f};
const float DEFAULT_YCBCR_REFERENCE[6] = {0.0f, 255.0f, 128.0f, 255.0f, 128.0f, 255.0f};

namespace {

// floor(x / 255) for x up to 66051: 32897 = ceil(2^23 / 255), and x times its excess (127)
// stays below 2^23.
inline uint32_t DivideBy255(uint32_t x) {
    return (x * 32897u) >> 23;
}

inline uint8_t ClampLevel(int32_t v) {
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// A double brought into [-limit, limit] before it becomes an integer (NaN to 0), so that a
// file's absurd ReferenceBlackWhite or coefficients cannot overflow the tables' arithmetic.
double Saturate(double v, double limit) {
    if (!(v == v)) return 0.0;
    return std::clamp(v, -limit, limit);
}

// Truncated toward zero, as a level code is.
int32_t CodeLevel(int code, double black, double white, double range) {
    double span = white - black;
    if (span == 0.0) span = 1.0;
    return int32_t(Saturate((code - black) * range / span, 1 << 20));
}

// A factor with 16 fraction bits, rounded half up.
int64_t FixedFactor(double factor) {
    return int64_t(std::floor(Saturate(factor, 1 << 12) * 65536.0 + 0.5));
}

// A term with 16 fraction bits kept within what two of them and a level can add in 32 bits.
int32_t FixedTerm(int64_t term) {
    return int32_t(std::clamp<int64_t>(term, -(int64_t(1) << 29), int64_t(1) << 29));
}

} // namespace

void CmykToRgb(const uint8_t* in, uint32_t pixels, uint16_t samplesPerPixel, uint8_t* rgb) {
    if (samplesPerPixel < 4) return;
    for (uint32_t i = 0; i < pixels; ++i) {
        const uint8_t* const p = in + size_t(i) * samplesPerPixel;
        const uint32_t white = 255u - p[3];
        uint8_t* const q = rgb + 3 * size_t(i);
        q[0] = uint8_t(DivideBy255(white * (255u - p[0])));
        q[1] = uint8_t(DivideBy255(white * (255u - p[1])));
        q[2] = uint8_t(DivideBy255(white * (255u - p[2])));
    }
}

YCbCrToRgb::YCbCrToRgb(const float coefficients[3], const float reference[6]) {
    const double lumaRed = coefficients[0];
    const double lumaGreen = coefficients[1] != 0.0f ? coefficients[1] : 1.0;
    const double lumaBlue = coefficients[2];
    const int64_t redFactor = FixedFactor(2.0 - 2.0 * lumaRed);
    const int64_t blueFactor = FixedFactor(2.0 - 2.0 * lumaBlue);
    const int64_t greenFromCrFactor = -FixedFactor(lumaRed * (2.0 - 2.0 * lumaRed) / lumaGreen);
    const int64_t greenFromCbFactor = -FixedFactor(lumaBlue * (2.0 - 2.0 * lumaBlue) / lumaGreen);
    const int64_t half = 1 << 15;
    for (int code = 0; code < 256; ++code) {
        luma_[code] = CodeLevel(code, reference[0], reference[1], 255.0);
        const int64_t cb = CodeLevel(code, reference[2], reference[3], 127.0);
        const int64_t cr = CodeLevel(code, reference[4], reference[5], 127.0);
        redFromCr_[code] = FixedTerm((redFactor * cr + half) >> 16);
        blueFromCb_[code] = FixedTerm((blueFactor * cb + half) >> 16);
        greenFromCr_[code] = FixedTerm(greenFromCrFactor * cr);
        greenFromCb_[code] = FixedTerm(greenFromCbFactor * cb + half);
    }
}

void YCbCrToRgb::Convert(uint8_t y, uint8_t cb, uint8_t cr, uint8_t* rgb) const {
    const int32_t luma = luma_[y];
    rgb[0] = ClampLevel(luma + redFromCr_[cr]);
    rgb[1] = ClampLevel(luma + ((greenFromCr_[cr] + greenFromCb_[cb]) >> 16));
    rgb[2] = ClampLevel(luma + blueFromCb_[cb]);
}

void YCbCrUnitsToRgb(const uint8_t* units, uint32_t width, uint16_t h, uint16_t v,
                     const YCbCrToRgb& convert, uint8_t* const* rgbRows, uint32_t rowsWanted) {
    if (h == 0 || v == 0) return;
    const size_t unitBytes = size_t(h) * v + 2;
    const uint32_t rows = std::min<uint32_t>(v, rowsWanted);
    const uint32_t unitCount = uint32_t((uint64_t(width) + h - 1) / h);
    for (uint32_t r = 0; r < rows; ++r) {
        uint8_t* out = rgbRows[r];
        const uint8_t* unit = units;
        uint32_t x = 0;
        for (uint32_t u = 0; u < unitCount; ++u, unit += unitBytes) {
            const uint8_t cb = unit[unitBytes - 2];
            const uint8_t cr = unit[unitBytes - 1];
            const uint8_t* luma = unit + size_t(r) * h;
            const uint32_t take = std::min<uint32_t>(h, width - x);
            for (uint32_t k = 0; k < take; ++k, out += 3)
                convert.Convert(luma[k], cb, cr, out);
            x += take;
        }
    }
}

namespace {

// One pixel's colour over the background: every sample of the pixel is read before any byte
// is stored, so the output may overwrite the input (an output pixel never reaches past its
// input pixel). The background levels are locals, not reloaded after each store.
template <bool Associated>
inline uint8_t OverBackground(uint32_t value, uint32_t alpha, uint32_t background) {
    const uint32_t premultiplied = Associated ? value : DivideBy255(value * alpha + 127);
    const uint32_t under = DivideBy255((255 - alpha) * background + 127);
    return uint8_t(std::min<uint32_t>(255, premultiplied + under));
}

// The common layouts with their sizes known: grey and alpha, red-green-blue and alpha.
template <uint16_t Colour, uint16_t Spp, bool Associated>
void CompositeFixed(const uint8_t* in, uint32_t pixels, const uint8_t* background, uint8_t* out) {
    uint32_t levels[3];
    for (uint16_t s = 0; s < Colour; ++s)
        levels[s] = background[s];
    for (uint32_t i = 0; i < pixels; ++i) {
        const uint8_t* const p = in + size_t(i) * Spp;
        uint32_t samples[Colour];
        for (uint16_t s = 0; s < Colour; ++s)
            samples[s] = p[s];
        const uint32_t alpha = p[Colour];
        uint8_t* const q = out + size_t(i) * Colour;
        for (uint16_t s = 0; s < Colour; ++s)
            q[s] = OverBackground<Associated>(samples[s], alpha, levels[s]);
    }
}

// Red-green-blue and alpha, stored red-green-blue or (Bgr) blue-green-red.
template <bool Associated, bool Bgr>
void CompositeRgbaScalar(const uint8_t* in, uint32_t pixels, const uint8_t background[3],
                         uint8_t* out) {
    const uint32_t levels[3] = {background[0], background[1], background[2]};
    for (uint32_t i = 0; i < pixels; ++i) {
        const uint8_t* const p = in + 4 * size_t(i);
        const uint32_t red = p[0], green = p[1], blue = p[2], alpha = p[3];
        uint8_t* const q = out + 3 * size_t(i);
        q[Bgr ? 2 : 0] = OverBackground<Associated>(red, alpha, levels[0]);
        q[1] = OverBackground<Associated>(green, alpha, levels[1]);
        q[Bgr ? 0 : 2] = OverBackground<Associated>(blue, alpha, levels[2]);
    }
}

#if defined(TB_COLOUR_ISA_X86)
// floor(x / 255) in 16-bit lanes as (x + 1 + (x >> 8)) >> 8, exact for every x up to
// 255 x 255 + 127 (the tests try each product), and never past 16 bits there.
inline __m128i DivideLanesBy255(__m128i x) {
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x, _mm_set1_epi16(1)), _mm_srli_epi16(x, 8)),
                          8);
}

// Two pixels in 16-bit lanes over the background.
template <bool Associated> inline __m128i OverBackgroundLanes(__m128i v, __m128i background) {
    const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xFF), 0xFF);
    const __m128i bias = _mm_set1_epi16(127);
    const __m128i premultiplied =
        Associated ? v : DivideLanesBy255(_mm_add_epi16(_mm_mullo_epi16(v, alpha), bias));
    const __m128i clear = _mm_sub_epi16(_mm_set1_epi16(255), alpha);
    const __m128i under = DivideLanesBy255(_mm_add_epi16(_mm_mullo_epi16(clear, background), bias));
    return _mm_add_epi16(premultiplied, under);
}

// Four pixels (16 bytes) a step into 12 bytes: their colour bytes gathered in the order asked.
// The store's last 4 bytes belong to the next two pixels, which later steps overwrite, so the
// loop stops while two pixels follow its four; the last pixels go the scalar way.
template <bool Associated, bool Bgr>
__attribute__((target("ssse3"))) void
CompositeRgbaSsse3(const uint8_t* in, uint32_t pixels, const uint8_t background[3], uint8_t* out) {
    const __m128i levels = _mm_setr_epi16(background[0], background[1], background[2], 0,
                                          background[0], background[1], background[2], 0);
    const __m128i gather =
        Bgr ? _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1)
            : _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m128i zero = _mm_setzero_si128();
    uint32_t i = 0;
    for (; i + 6 <= pixels; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * size_t(i)));
        const __m128i low = OverBackgroundLanes<Associated>(_mm_unpacklo_epi8(v, zero), levels);
        const __m128i high = OverBackgroundLanes<Associated>(_mm_unpackhi_epi8(v, zero), levels);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * size_t(i)),
                         _mm_shuffle_epi8(_mm_packus_epi16(low, high), gather));
    }
    CompositeRgbaScalar<Associated, Bgr>(in + 4 * size_t(i), pixels - i, background,
                                         out + 3 * size_t(i));
}
#endif

#if defined(TB_COLOUR_ISA_X86)
// Grey and alpha, eight pixels (16 bytes) a step into 8 bytes: the alpha of each pixel spread
// over both of its lanes, the grey results kept from the even lanes.
template <bool Associated>
__attribute__((target("sse2"))) void CompositeGreyAlphaSse2(const uint8_t* in, uint32_t pixels,
                                                            uint8_t background, uint8_t* out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i level = _mm_set1_epi16(background);
    const __m128i bias = _mm_set1_epi16(127);
    const __m128i even = _mm_set1_epi32(0xFFFF);
    const auto over = [&](__m128i v) {
        const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xF5), 0xF5);
        const __m128i premultiplied =
            Associated ? v : DivideLanesBy255(_mm_add_epi16(_mm_mullo_epi16(v, alpha), bias));
        const __m128i clear = _mm_sub_epi16(_mm_set1_epi16(255), alpha);
        const __m128i under = DivideLanesBy255(_mm_add_epi16(_mm_mullo_epi16(clear, level), bias));
        return _mm_and_si128(_mm_add_epi16(premultiplied, under), even);
    };
    uint32_t i = 0;
    for (; i + 8 <= pixels; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * size_t(i)));
        const __m128i low = over(_mm_unpacklo_epi8(v, zero));
        const __m128i high = over(_mm_unpackhi_epi8(v, zero));
        const __m128i levels = _mm_packs_epi32(low, high);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(levels, zero));
    }
    CompositeFixed<1, 2, Associated>(in + 2 * size_t(i), pixels - i, &background, out + i);
}
#endif

template <bool Associated, bool Bgr>
void CompositeRgbaIn(VectorLevel isa, const uint8_t* in, uint32_t pixels,
                     const uint8_t background[3], uint8_t* out) {
#if defined(TB_COLOUR_ISA_X86)
    if (UsableLevel(isa) >= VectorLevel::Ssse3)
        return CompositeRgbaSsse3<Associated, Bgr>(in, pixels, background, out);
#else
    (void)isa;
#endif
    CompositeRgbaScalar<Associated, Bgr>(in, pixels, background, out);
}

} // namespace

void CompositeGreyAlphaWith(VectorLevel isa, const uint8_t* in, uint32_t pixels, bool associated,
                            uint8_t background, uint8_t* out) {
#if defined(TB_COLOUR_ISA_X86)
    if (UsableLevel(isa) >= VectorLevel::Sse2)
        return associated ? CompositeGreyAlphaSse2<true>(in, pixels, background, out)
                          : CompositeGreyAlphaSse2<false>(in, pixels, background, out);
#else
    (void)isa;
#endif
    return associated ? CompositeFixed<1, 2, true>(in, pixels, &background, out)
                      : CompositeFixed<1, 2, false>(in, pixels, &background, out);
}

void CompositeRgbaWith(VectorLevel isa, const uint8_t* in, uint32_t pixels, bool associated,
                       const uint8_t background[3], bool bgr, uint8_t* out) {
    if (associated)
        return bgr ? CompositeRgbaIn<true, true>(isa, in, pixels, background, out)
                   : CompositeRgbaIn<true, false>(isa, in, pixels, background, out);
    return bgr ? CompositeRgbaIn<false, true>(isa, in, pixels, background, out)
               : CompositeRgbaIn<false, false>(isa, in, pixels, background, out);
}

void CompositeRgba(const uint8_t* in, uint32_t pixels, bool associated, const uint8_t background[3],
                   bool bgr, uint8_t* out) {
    CompositeRgbaWith(MachineVectorLevel(), in, pixels, associated, background, bgr, out);
}

void CompositeAlpha(const uint8_t* in, uint32_t pixels, uint16_t colourSamples,
                    uint16_t samplesPerPixel, uint16_t alphaIndex, bool associated,
                    const uint8_t background[3], uint8_t* out) {
    if ((colourSamples != 1 && colourSamples != 3) || alphaIndex >= samplesPerPixel ||
        colourSamples > samplesPerPixel || alphaIndex < colourSamples)
        return;
    if (alphaIndex == colourSamples && samplesPerPixel == colourSamples + 1) {
        if (colourSamples == 3)
            return CompositeRgba(in, pixels, associated, background, false, out);
        return CompositeGreyAlphaWith(MachineVectorLevel(), in, pixels, associated, background[0],
                                      out);
    }
    uint32_t levels[3] = {background[0], 0, 0};
    if (colourSamples == 3) {
        levels[1] = background[1];
        levels[2] = background[2];
    }
    uint8_t pixel[3];
    for (uint32_t i = 0; i < pixels; ++i) {
        const uint8_t* const p = in + size_t(i) * samplesPerPixel;
        const uint32_t alpha = p[alphaIndex];
        for (uint16_t s = 0; s < colourSamples; ++s)
            pixel[s] = associated ? OverBackground<true>(p[s], alpha, levels[s])
                                  : OverBackground<false>(p[s], alpha, levels[s]);
        std::memcpy(out + size_t(i) * colourSamples, pixel, colourSamples);
    }
}

void DropExtraSamples(const uint8_t* in, uint32_t pixels, uint16_t keep, uint16_t samplesPerPixel,
                      uint8_t* out) {
    if (keep > samplesPerPixel) return;
    if (keep == samplesPerPixel) {
        if (out != in) std::memmove(out, in, size_t(pixels) * keep);
        return;
    }
    // Forward, a pixel at a time: an output pixel never lies past its input pixel.
    for (uint32_t i = 0; i < pixels; ++i)
        for (uint16_t s = 0; s < keep; ++s)
            out[size_t(i) * keep + s] = in[size_t(i) * samplesPerPixel + s];
}

void InterleavePlanes(const uint8_t* const* planes, uint16_t planeCount, uint32_t pixels,
                      uint8_t* out) {
    if (planeCount == 3) {
        const uint8_t* const a = planes[0];
        const uint8_t* const b = planes[1];
        const uint8_t* const c = planes[2];
        for (uint32_t i = 0; i < pixels; ++i) {
            out[3 * size_t(i)] = a[i];
            out[3 * size_t(i) + 1] = b[i];
            out[3 * size_t(i) + 2] = c[i];
        }
        return;
    }
    for (uint16_t s = 0; s < planeCount; ++s) {
        const uint8_t* const plane = planes[s];
        for (uint32_t i = 0; i < pixels; ++i)
            out[size_t(i) * planeCount + s] = plane[i];
    }
}

} // namespace tb
