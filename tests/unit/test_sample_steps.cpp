// The sample steps on rows built sample by sample: horizontal differencing undone at 8, 16 and
// 32 bits in both byte orders, and samples of every size brought to 8 bits. Rows are packed by
// a plain bit-at-a-time writer and held in heap blocks of exactly the row's size, so a byte
// read or written past the row trips the address checker.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "reader/sample_steps.h"

namespace {

using tb::SampleScale;
using tb::SamplesTo8;
using tb::UndoHorizontalPredictor;

// Samples packed as a file stores them: sub-byte and 9-15-bit samples first bit most
// significant, whole 16/24/32-bit samples in the given byte order.
std::vector<uint8_t> PackRow(const std::vector<uint32_t>& samples, uint16_t bits, bool bigEndian) {
    std::vector<uint8_t> row((samples.size() * bits + 7) / 8, 0);
    if (bits == 16 || bits == 24 || bits == 32) {
        const size_t width = bits / 8;
        for (size_t i = 0; i < samples.size(); ++i)
            for (size_t k = 0; k < width; ++k) {
                const uint8_t byte = uint8_t(samples[i] >> (8 * k));
                row[i * width + (bigEndian ? width - 1 - k : k)] = byte;
            }
        return row;
    }
    size_t position = 0;
    for (const uint32_t v : samples)
        for (int bit = bits - 1; bit >= 0; --bit, ++position)
            if ((v >> bit) & 1) row[position / 8] |= uint8_t(0x80 >> (position % 8));
    return row;
}

std::vector<uint32_t> UnpackWhole(const uint8_t* row, size_t count, uint16_t bits, bool bigEndian) {
    std::vector<uint32_t> samples(count, 0);
    const size_t width = bits / 8;
    for (size_t i = 0; i < count; ++i)
        for (size_t k = 0; k < width; ++k)
            samples[i] |= uint32_t(row[i * width + (bigEndian ? width - 1 - k : k)]) << (8 * k);
    return samples;
}

using tb::VectorLevel;

// The instruction sets this machine runs, Scalar first: each must give the divided bytes.
std::vector<VectorLevel> MachineIsas() {
    std::vector<VectorLevel> isas;
    for (const VectorLevel isa :
         {VectorLevel::Scalar, VectorLevel::Sse2, VectorLevel::Ssse3, VectorLevel::Avx2})
        if (isa <= tb::MachineVectorLevel()) isas.push_back(isa);
    return isas;
}

// A heap block of exactly the bytes given (at least one).
std::unique_ptr<uint8_t[]> Exact(const std::vector<uint8_t>& bytes) {
    auto block = std::make_unique<uint8_t[]>(bytes.empty() ? 1 : bytes.size());
    if (!bytes.empty()) std::memcpy(block.get(), bytes.data(), bytes.size());
    return block;
}

std::vector<uint8_t> Convert(const std::vector<uint32_t>& samples, uint16_t bits, bool bigEndian,
                             SampleScale scale) {
    const auto row = Exact(PackRow(samples, bits, bigEndian));
    const auto out = std::make_unique<uint8_t[]>(samples.size() ? samples.size() : 1);
    SamplesTo8(row.get(), uint32_t(samples.size()), bits, bigEndian, scale, out.get());
    return std::vector<uint8_t>(out.get(), out.get() + samples.size());
}

TEST(UndoHorizontalPredictor, KnownRows) {
    struct Case {
        uint16_t bits, samplesPerPixel;
        bool bigEndian;
        std::vector<uint8_t> stored, restored;
    };
    const Case cases[] = {
        {8, 1, false, {0x10, 0x01, 0x01, 0xFF}, {0x10, 0x11, 0x12, 0x11}},
        {8, 3, false, {1, 2, 3, 1, 1, 1, 0xFF, 0, 0x10}, {1, 2, 3, 2, 3, 4, 1, 3, 0x14}},
        // 16 bits: a carry crosses from the low byte into the high byte, and wraps at 2^16.
        {16, 1, false, {0xFF, 0x00, 0x01, 0x00, 0x00, 0xFF}, {0xFF, 0x00, 0x00, 0x01, 0x00, 0x00}},
        {16, 1, true, {0x00, 0xFF, 0x00, 0x01, 0xFF, 0x00}, {0x00, 0xFF, 0x01, 0x00, 0x00, 0x00}},
        // Two samples per pixel: each channel sums by itself.
        {16,
         2,
         true,
         {0x12, 0x34, 0x00, 0x01, 0x00, 0x01, 0x00, 0x02},
         {0x12, 0x34, 0x00, 0x01, 0x12, 0x35, 0x00, 0x03}},
        {32,
         1,
         false,
         {0xFF, 0xFF, 0xFF, 0x7F, 0x01, 0, 0, 0},
         {0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0x80}},
        {32, 1, true, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 2}, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        const uint32_t pixels = uint32_t(c.stored.size() * 8 / c.bits / c.samplesPerPixel);
        auto row = Exact(c.stored);
        UndoHorizontalPredictor(row.get(), pixels, c.samplesPerPixel, c.bits, c.bigEndian);
        EXPECT_EQ(std::vector<uint8_t>(row.get(), row.get() + c.stored.size()), c.restored)
            << c.bits << " bits, " << c.samplesPerPixel << " samples, big " << c.bigEndian;
    }
}

// Rows differenced the way a writer does (each sample minus the one a pixel to its left) come
// back as they were, at every length, sample count and byte order, in every instruction set
// the machine runs and at odd offsets in blocks that end with the row.
TEST(UndoHorizontalPredictor, RestoresDifferencedRowsOfEveryLength) {
    std::mt19937 random(22);
    std::vector<uint32_t> lengths;
    for (uint32_t n = 1; n <= 64; ++n)
        lengths.push_back(n);
    lengths.insert(lengths.end(), {100, 1001});
    for (const tb::VectorLevel isa : MachineIsas())
        for (const uint16_t bits : {8, 16, 32})
            for (const bool bigEndian : {false, true})
                for (uint16_t spp = 1; spp <= 5; ++spp)
                    for (const uint32_t pixels : lengths)
                        for (const size_t offset : {size_t(0), size_t(1), size_t(3)}) {
                            const uint64_t modulus = uint64_t(1) << bits;
                            std::vector<uint32_t> values(size_t(pixels) * spp);
                            for (auto& v : values)
                                v = uint32_t(random() % modulus);
                            std::vector<uint32_t> differences(values.size());
                            for (size_t i = 0; i < values.size(); ++i)
                                differences[i] =
                                    i < spp ? values[i]
                                            : uint32_t((values[i] - values[i - spp]) % modulus);
                            std::vector<uint8_t> block(offset, 0xA5);
                            const std::vector<uint8_t> packed =
                                PackRow(differences, bits, bigEndian);
                            block.insert(block.end(), packed.begin(), packed.end());
                            auto row = Exact(block);
                            tb::UndoHorizontalPredictorWith(isa, row.get() + offset, pixels, spp,
                                                            bits, bigEndian);
                            ASSERT_EQ(
                                UnpackWhole(row.get() + offset, values.size(), bits, bigEndian),
                                values)
                                << "isa " << int(isa) << ", " << bits << " bits, " << spp
                                << " samples, " << pixels << " pixels at " << offset;
                            for (size_t k = 0; k < offset; ++k)
                                ASSERT_EQ(row[k], 0xA5);
                        }
}

TEST(UndoHorizontalPredictor, SizesWithoutDifferencingLeaveTheRow) {
    for (const uint16_t bits : {1, 4, 12, 24}) {
        const std::vector<uint8_t> stored{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
        auto row = Exact(stored);
        UndoHorizontalPredictor(row.get(), 2, 1, bits, false);
        EXPECT_EQ(std::vector<uint8_t>(row.get(), row.get() + stored.size()), stored) << bits;
    }
}

// A row of no pixels is not read at all (the block holds one byte, less than one sample).
TEST(UndoHorizontalPredictor, NoPixelsNoAccess) {
    for (const uint16_t bits : {8, 16, 32})
        for (uint16_t spp = 1; spp <= 4; ++spp) {
            auto row = Exact({0x7E});
            UndoHorizontalPredictor(row.get(), 0, spp, bits, true);
            EXPECT_EQ(row[0], 0x7E) << bits;
        }
}

TEST(SamplesTo8, KnownValues) {
    struct Case {
        uint16_t bits;
        SampleScale scale;
        std::vector<uint32_t> samples;
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        // (v + 128) / 257: 128 is still 0, 129 the first 1; 32768 the first 128; 65535 the top.
        {16,
         SampleScale::Reduce,
         {0, 128, 129, 385, 386, 32767, 32768, 65406, 65535},
         {0, 0, 1, 1, 2, 127, 128, 254, 255}},
        // The top 16 bits of wider samples, then the same.
        {24, SampleScale::Reduce, {0x0080FF, 0x008100, 0xFFFFFF, 0x8000FF}, {0, 1, 255, 128}},
        {32,
         SampleScale::Reduce,
         {0x0080FFFF, 0x00810000, 0xFFFFFFFF, 0x12345678},
         {0, 1, 255, 18}},
        // v * 255 / max rounded down.
        {2, SampleScale::GreyLevels, {0, 1, 2, 3}, {0, 85, 170, 255}},
        {3, SampleScale::GreyLevels, {0, 1, 2, 3, 4, 7}, {0, 36, 72, 109, 145, 255}},
        {7, SampleScale::GreyLevels, {1, 63, 64, 127}, {2, 126, 128, 255}},
        {12, SampleScale::GreyLevels, {1, 16, 2047, 2048, 4094, 4095}, {0, 0, 127, 127, 254, 255}},
        {16, SampleScale::GreyLevels, {257, 32767, 65534, 65535}, {1, 127, 254, 255}},
        {1, SampleScale::GreyLevels, {0, 1, 1, 0, 1}, {0, 255, 255, 0, 255}},
        // Indices as they are.
        {3, SampleScale::Index, {0, 5, 7, 2, 3}, {0, 5, 7, 2, 3}},
        {7, SampleScale::Index, {127, 0, 64, 1}, {127, 0, 64, 1}},
        {2, SampleScale::Index, {3, 2, 1, 0, 3}, {3, 2, 1, 0, 3}},
        {8, SampleScale::Index, {200, 7}, {200, 7}},
        // The top bits: the fixed 4- to 6-bit grey levels, the high byte of wider samples.
        {4, SampleScale::HighBits, {0, 1, 15, 8}, {0, 16, 240, 128}},
        {5, SampleScale::HighBits, {1, 31, 16}, {8, 248, 128}},
        {6, SampleScale::HighBits, {1, 63, 33}, {4, 252, 132}},
        {12, SampleScale::HighBits, {0xFFF, 0x0FF, 0x100, 0xABC}, {0xFF, 0x0F, 0x10, 0xAB}},
        {16, SampleScale::HighBits, {0xFFFF, 0x00FF, 0x1234}, {0xFF, 0x00, 0x12}},
        {24, SampleScale::HighBits, {0xFFFFFF, 0x00FFFF, 0x123456}, {0xFF, 0x00, 0x12}},
        {32, SampleScale::HighBits, {0x00FFFFFF, 0x89ABCDEF}, {0x00, 0x89}},
        {16, SampleScale::Index, {0x1234, 0xFF00}, {0x34, 0x00}},
        {32, SampleScale::Index, {0x12345678}, {0x78}},
        {8, SampleScale::Reduce, {200, 7}, {200, 7}},
    };
    for (const Case& c : cases)
        for (const bool bigEndian : {false, true})
            EXPECT_EQ(Convert(c.samples, c.bits, bigEndian, c.scale), c.expected)
                << c.bits << " bits, scale " << int(c.scale) << ", big " << bigEndian;
}

// Every value of every sample size up to 16 bits, against the scaling computed with a
// division, so no value of the multiply-and-shift divisions is left unchecked.
TEST(SamplesTo8, EveryValueOfEverySizeScales) {
    for (uint16_t bits = 1; bits <= 16; ++bits) {
        const uint32_t max = (1u << bits) - 1;
        std::vector<uint32_t> samples(max + 1);
        for (uint32_t v = 0; v <= max; ++v)
            samples[v] = v;
        const auto levels = Convert(samples, bits, false, SampleScale::GreyLevels);
        const auto indices = Convert(samples, bits, true, SampleScale::Index);
        const auto high = Convert(samples, bits, false, SampleScale::HighBits);
        for (uint32_t v = 0; v <= max; ++v) {
            ASSERT_EQ(levels[v], v * 255 / max) << bits << " bits, " << v;
            ASSERT_EQ(indices[v], v & 0xFF) << bits << " bits, " << v;
            ASSERT_EQ(high[v], bits < 8 ? v << (8 - bits) : v >> (bits - 8)) << bits << ", " << v;
        }
        if (bits == 16) {
            const auto reduced = Convert(samples, bits, true, SampleScale::Reduce);
            for (uint32_t v = 0; v <= max; ++v)
                ASSERT_EQ(reduced[v], (v + 128) / 257) << v;
        }
    }
}

// Rows of every length from 1 to 64 samples at every size: each sample lands in its own byte,
// wherever its bits fall in the packed row, and the last partial byte's sample bits are read
// while nothing past the row is.
TEST(SamplesTo8, RowsOfEveryLengthAndSize) {
    std::mt19937 random(7);
    std::vector<uint16_t> sizes;
    for (uint16_t bits = 1; bits <= 16; ++bits)
        sizes.push_back(bits);
    sizes.push_back(24);
    sizes.push_back(32);
    for (const uint16_t bits : sizes)
        for (const bool bigEndian : {false, true})
            for (uint32_t count = 1; count <= 64; ++count) {
                std::vector<uint32_t> samples(count);
                const uint64_t modulus = uint64_t(1) << bits;
                for (auto& v : samples)
                    v = uint32_t(random() % modulus);
                const auto out = Convert(samples, bits, bigEndian,
                                         bits <= 8 ? SampleScale::Index : SampleScale::Reduce);
                for (uint32_t i = 0; i < count; ++i) {
                    uint32_t expected;
                    if (bits <= 8)
                        expected = samples[i];
                    else if (bits < 16)
                        expected = samples[i] * 255 / uint32_t(modulus - 1);
                    else
                        expected = ((samples[i] >> (bits - 16)) + 128) / 257;
                    ASSERT_EQ(out[i], expected) << bits << " bits, " << count << " samples, at "
                                                << i << ", big " << bigEndian;
                }
            }
}

// The pad bits after the last sample of a row are not samples: ones there change nothing.
TEST(SamplesTo8, PadBitsAfterTheLastSampleAreIgnored) {
    for (const uint16_t bits : {1, 2, 3, 5, 7, 9, 12, 15}) {
        const std::vector<uint32_t> samples{1, 0, 1};
        auto packed = PackRow(samples, bits, false);
        const size_t used = samples.size() * bits;
        for (size_t p = used; p < packed.size() * 8; ++p)
            packed[p / 8] |= uint8_t(0x80 >> (p % 8));
        const auto row = Exact(packed);
        uint8_t out[3];
        SamplesTo8(row.get(), 3, bits, false, SampleScale::Index, out);
        EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{1, 0, 1})) << bits;
    }
}

// At 8 bits or more the output may overwrite the row it comes from.
TEST(SamplesTo8, InPlaceAtEightBitsAndMore) {
    std::mt19937 random(3);
    for (const uint16_t bits : {8, 9, 12, 16, 24, 32})
        for (uint32_t count = 1; count <= 33; ++count) {
            std::vector<uint32_t> samples(count);
            for (auto& v : samples)
                v = uint32_t(random() % (uint64_t(1) << bits));
            const auto separate = Convert(samples, bits, true, SampleScale::GreyLevels);
            auto row = Exact(PackRow(samples, bits, true));
            SamplesTo8(row.get(), count, bits, true, SampleScale::GreyLevels, row.get());
            ASSERT_EQ(std::vector<uint8_t>(row.get(), row.get() + count), separate)
                << bits << " bits, " << count;
        }
}

TEST(SamplesTo8, UnsupportedSizesWriteNothing) {
    for (const uint16_t bits : {0, 17, 20, 31, 64}) {
        const uint8_t row[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        uint8_t out[2] = {0x5A, 0x5A};
        SamplesTo8(row, 2, bits, false, SampleScale::Reduce, out);
        EXPECT_EQ(out[0], 0x5A) << bits;
        EXPECT_EQ(out[1], 0x5A) << bits;
    }
}

// ---- The 16-bit reductions in every instruction set ------------------------------------------

uint8_t Divided(uint32_t v) {
    return uint8_t((v + 128) / 257);
}

// Random samples, half of them next to a value where (v + 128) / 257 steps (257q - 128 and the
// value below it) or at the ends of the range.
std::vector<uint32_t> SamplesNearSteps(std::mt19937& random, size_t count) {
    std::vector<uint32_t> samples(count);
    for (auto& v : samples) {
        const uint32_t q = 1 + random() % 255;
        switch (random() % 4) {
        case 0:
            v = 257 * q - 128 - random() % 2;
            break;
        case 1:
            v = random() % 2 ? 0 : 65535 - random() % 130;
            break;
        default:
            v = random() % 65536;
            break;
        }
    }
    return samples;
}

// The row at `offset` bytes into a heap block that ends with it (an odd offset puts every
// vector load off its alignment; a load past the row trips the address checker).
std::unique_ptr<uint8_t[]> PlacedRow(const std::vector<uint8_t>& bytes, size_t offset) {
    std::vector<uint8_t> block(offset, 0xA5);
    block.insert(block.end(), bytes.begin(), bytes.end());
    return Exact(block);
}

struct ReductionCase {
    VectorLevel isa;
    bool bigEndian;
    size_t inOffset, outOffset;
    bool inPlace;
};

std::vector<ReductionCase> ReductionCases() {
    std::vector<ReductionCase> cases;
    for (const VectorLevel isa : MachineIsas())
        for (const bool bigEndian : {false, true}) {
            for (size_t inOffset = 0; inOffset < 4; ++inOffset)
                for (size_t outOffset = 0; outOffset < 3; ++outOffset)
                    cases.push_back({isa, bigEndian, inOffset, outOffset, false});
            cases.push_back({isa, bigEndian, 0, 0, true});
            cases.push_back({isa, bigEndian, 3, 3, true});
        }
    return cases;
}

std::vector<uint32_t> Lengths() {
    std::vector<uint32_t> lengths;
    for (uint32_t n = 1; n <= 64; ++n)
        lengths.push_back(n);
    for (const uint32_t n : {95u, 96u, 97u, 255u, 1001u})
        lengths.push_back(n);
    return lengths;
}

// Runs `reduce(row, out)` on the samples for one case and returns the bytes it wrote; checks
// that the bytes before the output are kept.
template <typename Reduce>
std::vector<uint8_t> Reduced(const ReductionCase& c, const std::vector<uint32_t>& samples,
                             size_t outBytes, Reduce reduce) {
    auto row = PlacedRow(PackRow(samples, 16, c.bigEndian), c.inOffset);
    uint8_t* const in = row.get() + c.inOffset;
    if (c.inPlace) {
        reduce(in, in);
        return std::vector<uint8_t>(in, in + outBytes);
    }
    std::vector<uint8_t> guarded(outBytes, 0xEE);
    guarded.resize(outBytes + 32, 0xA5);
    auto out = PlacedRow(guarded, c.outOffset);
    reduce(in, out.get() + c.outOffset);
    for (size_t k = 0; k < c.outOffset; ++k)
        EXPECT_EQ(out[k], 0xA5) << "byte " << k << " before the output";
    for (size_t k = 0; k < 32; ++k)
        EXPECT_EQ(out[c.outOffset + outBytes + k], 0xA5) << "byte " << k << " after the output";
    return std::vector<uint8_t>(out.get() + c.outOffset, out.get() + c.outOffset + outBytes);
}

TEST(Reduce16Samples, EveryInstructionSetDividesEverySampleAtEveryLengthAndAlignment) {
    std::mt19937 random(16);
    for (const ReductionCase& c : ReductionCases())
        for (const uint8_t flip : {uint8_t(0), uint8_t(0xFF)})
            for (const uint32_t count : Lengths()) {
                SCOPED_TRACE(testing::Message()
                             << "isa " << int(c.isa) << ", big " << c.bigEndian << ", at "
                             << c.inOffset << "/" << c.outOffset << ", in place " << c.inPlace
                             << ", flip " << int(flip) << ", " << count << " samples");
                const std::vector<uint32_t> samples = SamplesNearSteps(random, count);
                const std::vector<uint8_t> out =
                    Reduced(c, samples, count, [&](const uint8_t* in, uint8_t* to) {
                        tb::Reduce16SamplesWith(c.isa, in, count, c.bigEndian, flip, to);
                    });
                for (uint32_t i = 0; i < count; ++i)
                    ASSERT_EQ(out[i], Divided(samples[i]) ^ flip)
                        << "sample " << i << " = " << samples[i];
            }
}

TEST(Reduce16RgbToBgr, EveryInstructionSetDividesAndSwapsEveryPixelAtEveryLengthAndAlignment) {
    std::mt19937 random(24);
    for (const ReductionCase& c : ReductionCases())
        for (const uint32_t pixels : Lengths()) {
            SCOPED_TRACE(testing::Message()
                         << "isa " << int(c.isa) << ", big " << c.bigEndian << ", at " << c.inOffset
                         << "/" << c.outOffset << ", in place " << c.inPlace << ", " << pixels
                         << " pixels");
            const std::vector<uint32_t> samples = SamplesNearSteps(random, 3 * size_t(pixels));
            const std::vector<uint8_t> out =
                Reduced(c, samples, 3 * size_t(pixels), [&](const uint8_t* in, uint8_t* to) {
                    tb::Reduce16RgbToBgrWith(c.isa, in, pixels, c.bigEndian, to);
                });
            for (uint32_t k = 0; k < pixels; ++k)
                for (uint32_t channel = 0; channel < 3; ++channel)
                    ASSERT_EQ(out[3 * k + channel], Divided(samples[3 * k + 2 - channel]))
                        << "pixel " << k << ", byte " << channel;
        }
}

// Every 16-bit value in both byte orders in every instruction set, in both forms.
TEST(Reduce16Samples, EveryValueInEveryInstructionSet) {
    std::vector<uint32_t> samples(65536);
    for (uint32_t v = 0; v < 65536; ++v)
        samples[v] = v;
    for (const VectorLevel isa : MachineIsas())
        for (const bool bigEndian : {false, true}) {
            const std::vector<uint8_t> row = PackRow(samples, 16, bigEndian);
            std::vector<uint8_t> plain(65536), swapped(65536);
            tb::Reduce16SamplesWith(isa, row.data(), 65536, bigEndian, 0, plain.data());
            tb::Reduce16RgbToBgrWith(isa, row.data(), 65535 / 3, bigEndian, swapped.data());
            for (uint32_t v = 0; v < 65536; ++v) {
                ASSERT_EQ(plain[v], Divided(v)) << "isa " << int(isa) << ", value " << v;
                if (v < 65535 / 3 * 3) {
                    ASSERT_EQ(swapped[v], Divided(v - v % 3 + 2 - v % 3))
                        << "isa " << int(isa) << ", value " << v;
                }
            }
        }
}

} // namespace
