// The sample steps: horizontal differencing undone at 8, 16 and 32 bits, and samples of 1 to 32
// bits brought to one byte each. Scaling divides by constants through a multiply and a shift,
// so no sample pays for a division.
#include "reader/sample_steps.h"

#include <cstring>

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

void Store16(uint8_t* p, uint32_t v, bool bigEndian) {
    p[bigEndian ? 0 : 1] = uint8_t(v >> 8);
    p[bigEndian ? 1 : 0] = uint8_t(v);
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

// Each sample plus the restored one of its channel a pixel to its left, one channel at a time,
// the running sum kept in a register rather than reloaded from the sample just stored.
void UndoPredictor8Samples(uint8_t* row, size_t pixels, size_t samplesPerPixel) {
    if (samplesPerPixel == 1) {
        uint8_t sum = row[0];
        for (size_t k = 1; k < pixels; ++k)
            row[k] = sum = uint8_t(sum + row[k]);
        return;
    }
    for (size_t c = 0; c < samplesPerPixel; ++c) {
        uint8_t* p = row + c;
        uint8_t sum = *p;
        for (size_t k = 1; k < pixels; ++k) {
            p += samplesPerPixel;
            *p = sum = uint8_t(sum + *p);
        }
    }
}

template <bool bigEndian>
void UndoPredictor16Samples(uint8_t* row, size_t pixels, size_t samplesPerPixel) {
    const size_t step = 2 * samplesPerPixel;
    for (size_t c = 0; c < samplesPerPixel; ++c) {
        uint8_t* p = row + 2 * c;
        uint32_t sum = Load16(p, bigEndian);
        for (size_t k = 1; k < pixels; ++k) {
            p += step;
            sum += Load16(p, bigEndian);
            Store16(p, sum, bigEndian);
        }
    }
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

template <bool bigEndian> void Reduce16(const uint8_t* row, uint32_t count, uint8_t* out) {
    for (uint32_t i = 0; i < count; ++i)
        out[i] = Reduce16To8(Load16(row + 2 * size_t(i), bigEndian));
}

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

void UndoHorizontalPredictor(uint8_t* row, uint32_t pixels, uint16_t samplesPerPixel,
                             uint16_t bitsPerSample, bool bigEndian) {
    if (pixels == 0) return;
    switch (bitsPerSample) {
    case 8:
        UndoPredictor8Samples(row, pixels, samplesPerPixel);
        break;
    case 16:
        if (bigEndian)
            UndoPredictor16Samples<true>(row, pixels, samplesPerPixel);
        else
            UndoPredictor16Samples<false>(row, pixels, samplesPerPixel);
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
            if (bigEndian)
                Reduce16<true>(row, count, out);
            else
                Reduce16<false>(row, count, out);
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

} // namespace tb
