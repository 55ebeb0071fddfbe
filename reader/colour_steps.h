// The colour steps of the read plan: rows of 8-bit samples in, the samples a bitmap holds out.
// CMYK, YCbCr, alpha and other extra samples, and planes stored apart, each one pass over one
// row (a block row for subsampled YCbCr). Colour comes out as red, green, blue per pixel, in
// file order; the placement swaps it into the bitmap's blue, green, red.
#pragma once

#include <cstdint>

#include "tiff/vector_level.h"

namespace tb {

// CMYK (InkSet 1), samplesPerPixel >= 4 (samples past K dropped, alpha too: libtiff's RGBA
// interface leaves CMYK opaque), as that interface converts it: each of R, G, B =
// (255 - K) x (255 - its ink) / 255, rounded down. Fewer than 4 samples write nothing.
void CmykToRgb(const uint8_t* in, uint32_t pixels, uint16_t samplesPerPixel, uint8_t* rgb);

// YCbCr to RGB as libtiff converts it. `coefficients` are LumaRed, LumaGreen, LumaBlue and
// `reference` the ReferenceBlackWhite pairs of Y, Cb and Cr, both from the file (the
// defaults when absent: DEFAULT_YCBCR_COEFFICIENTS, DEFAULT_YCBCR_REFERENCE). Each code is
// first brought to its level, truncated toward zero:
//   Y' = (Y - blackY) x 255 / (whiteY - blackY), C' = (C - blackC) x 127 / (whiteC - blackC)
// and then R = Y' + [(2 - 2 LumaRed) Cr'], B = Y' + [(2 - 2 LumaBlue) Cb'],
// G = Y' + [-(LumaRed (2 - 2 LumaRed) Cr' + LumaBlue (2 - 2 LumaBlue) Cb') / LumaGreen], each
// clamped to 0..255, where [x] rounds x to the nearest integer (halves up) with every factor
// taken to 16 fraction bits. The tables are built once per image; a conversion is then five
// lookups and three clamps. Codes or factors so far out of range that they would overflow
// saturate (no real file comes near).
class YCbCrToRgb {
  public:
    YCbCrToRgb(const float coefficients[3], const float reference[6]);
    void Convert(uint8_t y, uint8_t cb, uint8_t cr, uint8_t* rgb) const;

  private:
    int32_t luma_[256];        // Y'
    int32_t redFromCr_[256];   // the red term, rounded
    int32_t blueFromCb_[256];  // the blue term, rounded
    int32_t greenFromCr_[256]; // the green terms with 16 fraction bits (the half in Cb's)
    int32_t greenFromCb_[256];
};

// The values a file without YCbCrCoefficients or ReferenceBlackWhite is read with.
extern const float DEFAULT_YCBCR_COEFFICIENTS[3];
extern const float DEFAULT_YCBCR_REFERENCE[6];

// Uncompressed YCbCr data units (h x v luma samples, row by row, then Cb, Cr) of one block row
// to `v` image rows of RGB, `width` pixels each (rows at and past `rowsWanted`, the image's
// rows left, are not written; a partial last unit is cropped). `h` and `v` are 1, 2 or 4. The
// block row holds ceil(width / h) units.
void YCbCrUnitsToRgb(const uint8_t* units, uint32_t width, uint16_t h, uint16_t v,
                     const YCbCrToRgb& convert, uint8_t* const* rgbRows, uint32_t rowsWanted);

// Pixels of `colourSamples` (1 grey or 3 RGB) colour samples and an alpha sample at
// `alphaIndex` among `samplesPerPixel`, composited over `background` (red, green, blue; a
// grey pixel uses background[0]); `colourSamples` bytes per pixel out. With alpha a and
// background level b, a colour sample v becomes
//   p = v                          associated (premultiplied) alpha, as stored
//   p = (v x a + 127) / 255        unassociated alpha, premultiplied as libtiff's RGBA
//                                  interface rounds it
//   out = min(255, p + ((255 - a) x b + 127) / 255)
// so over white out = min(255, p + 255 - a), and a = 255 gives v. Other samples are dropped.
// Grey is premultiplied as colour is: libtiff's RGBA interface leaves grey with unassociated
// alpha unpremultiplied (unlike its RGB), which over a background would show it too light.
// `out` may be `in` itself. Nothing is written unless colourSamples is 1 or 3 and
// colourSamples <= alphaIndex < samplesPerPixel.
void CompositeAlpha(const uint8_t* in, uint32_t pixels, uint16_t colourSamples,
                    uint16_t samplesPerPixel, uint16_t alphaIndex, bool associated,
                    const uint8_t background[3], uint8_t* out);

// CompositeAlpha of red-green-blue and alpha (four samples a pixel, alpha last), stored
// blue-green-red when `bgr` is set (as a 24-bit bitmap holds them). `out` may be `in` itself.
// Runs in the best instruction set the processor has; every one gives the same bytes.
void CompositeRgba(const uint8_t* in, uint32_t pixels, bool associated, const uint8_t background[3],
                   bool bgr, uint8_t* out);
// CompositeAlpha of grey and alpha (two samples a pixel) over one background level, in a named
// instruction set, for tests that hold it against the scalar form. `out` may be `in` itself.
void CompositeGreyAlphaWith(VectorLevel isa, const uint8_t* in, uint32_t pixels, bool associated,
                            uint8_t background, uint8_t* out);
// The same in a named instruction set, for tests that hold it against the scalar form.
void CompositeRgbaWith(VectorLevel isa, const uint8_t* in, uint32_t pixels, bool associated,
                       const uint8_t background[3], bool bgr, uint8_t* out);

// The first `keep` samples of each pixel of `samplesPerPixel`; the rest dropped. `out` may be
// `in` itself.
void DropExtraSamples(const uint8_t* in, uint32_t pixels, uint16_t keep, uint16_t samplesPerPixel,
                      uint8_t* out);

// One row of 8-bit samples stored apart (PlanarConfiguration 2), one plane row per sample,
// interleaved into `planeCount` samples per pixel.
void InterleavePlanes(const uint8_t* const* planes, uint16_t planeCount, uint32_t pixels,
                      uint8_t* out);

} // namespace tb
