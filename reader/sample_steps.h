// The sample steps of the read plan: what turns one decoded file row of any sample size into
// one byte per sample. Horizontal differencing is undone first, at the file's own sample size
// and byte order, then each sample is brought to 8 bits. Both work on one row at a time, in
// place or into a row the caller owns, and keep no state between rows.
#pragma once

#include <cstdint>

#include "tiff/row_helpers.h"

namespace tb {

// Predictor 2 undone in place on one decoded file row of `pixels` pixels of `samplesPerPixel`
// samples of `bitsPerSample` bits (8, 16, 32; 16 and 32 in the file's byte order). Each sample
// becomes the sum, modulo 2^bitsPerSample, of itself and the restored sample of the same
// channel one pixel to its left; the first pixel stays as stored. Other sample sizes have no
// horizontal differencing (the plan refuses them) and leave the row as it is.
void UndoHorizontalPredictor(uint8_t* row, uint32_t pixels, uint16_t samplesPerPixel,
                             uint16_t bitsPerSample, bool bigEndian);

// How a sample becomes 8 bits.
enum class SampleScale : uint8_t {
    Reduce,     // 16 bits: (v + 128) / 257; 24 and 32 bits: the top 16 bits, then the same;
                // any other size as GreyLevels
    GreyLevels, // v * 255 / max, rounded down, max = 2^bitsPerSample - 1 (as libtiff scales
                // grey of 2, 3 and 7-15 bits); 24 and 32 bits on their top 16 bits
    Index,      // palette indices of 1-8 bits kept as they are; wider samples keep their low
                // 8 bits
    HighBits,   // the sample's top 8 bits: v << (8 - bitsPerSample) below 8 bits (the grey
                // levels fixed for 4- to 6-bit samples), the high byte of wider ones (as
                // libtiff's grey path takes 16-bit grey)
};

// `count` samples of `bitsPerSample` bits (1-16, 24, 32) from a file row (sub-byte and 9-15-bit
// samples packed first bit most significant; 16/24/32-bit in the file's byte order) to one
// byte each at `out`. Reads exactly the row's bytes: (count x bitsPerSample + 7) / 8. `out`
// may be `row` itself when bitsPerSample is at least 8 (each sample is read before its byte
// is written, and no output byte lies ahead of its input). Other sizes write nothing.
void SamplesTo8(const uint8_t* row, uint32_t count, uint16_t bitsPerSample, bool bigEndian,
                SampleScale scale, uint8_t* out);

// `count` 16-bit samples in the file's byte order reduced to (v + 128) / 257 each at `out`,
// every byte XORed with `flip` (0xFF inverts, 0 keeps). `out` may be `row` itself. Runs in the
// best instruction set the processor has; every one gives the same bytes.
void Reduce16Samples(const uint8_t* row, uint32_t count, bool bigEndian, uint8_t flip,
                     uint8_t* out);

// `pixels` pixels of three 16-bit samples (red, green, blue) reduced as Reduce16Samples reduces
// them and stored blue-green-red, as a 24-bit bitmap holds them, in one pass. `out` may be
// `row` itself.
void Reduce16RgbToBgr(const uint8_t* row, uint32_t pixels, bool bigEndian, uint8_t* out);

// The same steps in a named instruction set, for tests that hold each one against the scalar
// form; an instruction set that is not available runs the scalar form.
void UndoHorizontalPredictorWith(VectorLevel isa, uint8_t* row, uint32_t pixels,
                                 uint16_t samplesPerPixel, uint16_t bitsPerSample, bool bigEndian);
void Reduce16SamplesWith(VectorLevel isa, const uint8_t* row, uint32_t count, bool bigEndian,
                         uint8_t flip, uint8_t* out);
void Reduce16RgbToBgrWith(VectorLevel isa, const uint8_t* row, uint32_t pixels, bool bigEndian,
                          uint8_t* out);

} // namespace tb
