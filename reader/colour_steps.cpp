// The colour steps: CMYK, YCbCr, alpha over a background, dropped extra samples and planes
// interleaved, each one pass over a row. Divisions by 255 are a multiply and a shift.
#include "reader/colour_steps.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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

void CompositeAlpha(const uint8_t* in, uint32_t pixels, uint16_t colourSamples,
                    uint16_t samplesPerPixel, uint16_t alphaIndex, bool associated,
                    const uint8_t background[3], uint8_t* out) {
    if ((colourSamples != 1 && colourSamples != 3) || alphaIndex >= samplesPerPixel ||
        colourSamples > samplesPerPixel || alphaIndex < colourSamples)
        return;
    for (uint32_t i = 0; i < pixels; ++i) {
        const uint8_t* const p = in + size_t(i) * samplesPerPixel;
        const uint32_t alpha = p[alphaIndex];
        uint8_t* const q = out + size_t(i) * colourSamples;
        for (uint16_t s = 0; s < colourSamples; ++s) {
            const uint32_t premultiplied = associated ? p[s] : DivideBy255(p[s] * alpha + 127);
            const uint32_t under = DivideBy255((255 - alpha) * background[s] + 127);
            q[s] = uint8_t(std::min<uint32_t>(255, premultiplied + under));
        }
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
