// The colour steps on small rows: CMYK, YCbCr levels and data units, alpha over a background,
// dropped extra samples and interleaved planes. Inputs and outputs live in heap blocks of
// exactly their size, so a byte touched past a row trips the address checker.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "reader/colour_steps.h"

namespace {

using tb::YCbCrToRgb;

std::unique_ptr<uint8_t[]> Exact(const std::vector<uint8_t>& bytes) {
    auto block = std::make_unique<uint8_t[]>(bytes.empty() ? 1 : bytes.size());
    if (!bytes.empty()) std::memcpy(block.get(), bytes.data(), bytes.size());
    return block;
}

std::vector<uint8_t> Bytes(const std::unique_ptr<uint8_t[]>& block, size_t n) {
    return std::vector<uint8_t>(block.get(), block.get() + n);
}

TEST(CmykToRgb, KnownPixels) {
    struct Case {
        std::vector<uint8_t> cmyk, rgb;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, {255, 255, 255}},
        {{0, 0, 0, 255}, {0, 0, 0}},
        {{255, 0, 128, 0}, {0, 255, 127}},
        // White 191: 191 x 127 / 255 = 95.1, 191 x 191 / 255 = 143.1, both rounded down.
        {{128, 64, 0, 64}, {95, 143, 191}},
        {{1, 254, 2, 1}, {253, 0, 252}},
    };
    for (const Case& c : cases) {
        const auto in = Exact(c.cmyk);
        auto out = std::make_unique<uint8_t[]>(3);
        tb::CmykToRgb(in.get(), 1, 4, out.get());
        EXPECT_EQ(Bytes(out, 3), c.rgb) << int(c.cmyk[0]) << " " << int(c.cmyk[3]);
    }
}

// Every ink against every black, rounded down, with a fifth sample per pixel that must be
// stepped over and never read as ink.
TEST(CmykToRgb, EveryInkAndBlackWithASampleBeyondK) {
    std::vector<uint8_t> cmyk;
    for (uint32_t k = 0; k < 256; ++k)
        for (uint32_t c = 0; c < 256; ++c) {
            const uint8_t pixel[5] = {uint8_t(c), uint8_t(255 - c), uint8_t(c ^ k), uint8_t(k),
                                      0xA5};
            cmyk.insert(cmyk.end(), pixel, pixel + 5);
        }
    const uint32_t pixels = 65536;
    const auto in = Exact(cmyk);
    auto out = std::make_unique<uint8_t[]>(3 * pixels);
    tb::CmykToRgb(in.get(), pixels, 5, out.get());
    for (uint32_t i = 0; i < pixels; ++i)
        for (int s = 0; s < 3; ++s) {
            const uint32_t white = 255 - cmyk[5 * i + 3];
            ASSERT_EQ(out[3 * i + s], white * (255 - cmyk[5 * i + s]) / 255) << i << " " << s;
        }
}

TEST(YCbCrToRgb, GreyCodesGiveTheirLevelWithTheDefaults) {
    const YCbCrToRgb convert(tb::DEFAULT_YCBCR_COEFFICIENTS, tb::DEFAULT_YCBCR_REFERENCE);
    for (int y = 0; y < 256; ++y) {
        uint8_t rgb[3];
        convert.Convert(uint8_t(y), 128, 128, rgb);
        EXPECT_EQ(rgb[0], y);
        EXPECT_EQ(rgb[1], y);
        EXPECT_EQ(rgb[2], y);
    }
}

// Values worked by hand from the conversion's definition.
TEST(YCbCrToRgb, KnownConversions) {
    const float video[6] = {16, 235, 128, 240, 128, 240};
    struct Case {
        const float* reference;
        uint8_t y, cb, cr;
        std::vector<uint8_t> rgb;
    };
    const Case cases[] = {
        // Cr' = 127: R = 255 + 178 clamps; G = 255 - [0.714136 x 127] = 255 - 91; B = 255.
        {tb::DEFAULT_YCBCR_REFERENCE, 255, 128, 255, {255, 164, 255}},
        // Cb' = -128: B = 100 - [1.772 x 128] = 100 - 227 clamps; G = 100 + [0.344136 x 128].
        {tb::DEFAULT_YCBCR_REFERENCE, 100, 0, 128, {100, 144, 0}},
        // Y' = trunc(112 x 255 / 219) = 130, and Y' = trunc(34 x 255 / 219) = 39.
        {video, 128, 128, 128, {130, 130, 130}},
        {video, 50, 128, 128, {39, 39, 39}},
        // Cr' = trunc(-28 x 127 / 112) = trunc(-31.75) = -31 (toward zero, not -32):
        // R = 130 + [-43.46] = 87, G = 130 + [22.14] = 152.
        {video, 128, 128, 100, {87, 152, 130}},
        // Below black: Y' = trunc(-18.6) = -18 stays negative until the clamp: R = -18 + 114.
        {video, 0, 128, 200, {96, 0, 0}},
    };
    for (const Case& c : cases) {
        const YCbCrToRgb convert(tb::DEFAULT_YCBCR_COEFFICIENTS, c.reference);
        uint8_t rgb[3];
        convert.Convert(c.y, c.cb, c.cr, rgb);
        EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + 3), c.rgb)
            << int(c.y) << " " << int(c.cb) << " " << int(c.cr);
    }
}

// A black level equal to the white one, coefficients of 0, infinities and NaN give levels
// without a division by zero or an overflow (the sanitizers watch), and grey stays grey.
TEST(YCbCrToRgb, DegenerateTagValuesStayDefined) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float references[][6] = {{10, 10, 128, 128, 128, 128},
                                   {0, 1e30f, -1e30f, 1e30f, 128, 255},
                                   {nan, nan, nan, nan, nan, nan},
                                   {-inf, inf, inf, -inf, 0, inf}};
    const float coefficients[][3] = {
        {0, 0, 0}, {1e30f, 1e-30f, -1e30f}, {nan, nan, nan}, {0.299f, 0.587f, 0.114f}};
    for (const auto& reference : references)
        for (const auto& coefficient : coefficients) {
            const YCbCrToRgb convert(coefficient, reference);
            for (int code = 0; code < 256; code += 17) {
                uint8_t rgb[3];
                convert.Convert(uint8_t(code), uint8_t(255 - code), uint8_t(code), rgb);
            }
        }
    const float flat[6] = {10, 10, 128, 255, 128, 255};
    const YCbCrToRgb convert(tb::DEFAULT_YCBCR_COEFFICIENTS, flat);
    uint8_t rgb[3];
    convert.Convert(11, 128, 128, rgb);
    EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + 3), (std::vector<uint8_t>{255, 255, 255}));
    convert.Convert(10, 128, 128, rgb);
    EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + 3), (std::vector<uint8_t>{0, 0, 0}));
}

// Data units of every subsampling laid out into rows: each pixel takes the luma sample at its
// place in its unit and that unit's chroma; the last unit cropped to the width; rows past the
// ones wanted never written.
TEST(YCbCrUnitsToRgb, EverySubsamplingWidthAndRowCount) {
    const YCbCrToRgb convert(tb::DEFAULT_YCBCR_COEFFICIENTS, tb::DEFAULT_YCBCR_REFERENCE);
    std::mt19937 random(5);
    for (const uint16_t h : {1, 2, 4})
        for (const uint16_t v : {1, 2, 4})
            for (uint32_t width = 1; width <= 13; ++width)
                for (uint32_t wanted = 1; wanted <= v + 1u; ++wanted) {
                    const uint32_t unitCount = (width + h - 1) / h;
                    const size_t unitBytes = size_t(h) * v + 2;
                    std::vector<uint8_t> units(unitCount * unitBytes);
                    for (auto& b : units)
                        b = uint8_t(random());
                    const auto in = Exact(units);
                    std::vector<std::unique_ptr<uint8_t[]>> rows;
                    std::vector<uint8_t*> rowPointers;
                    for (uint16_t r = 0; r < v; ++r) {
                        rows.push_back(Exact(std::vector<uint8_t>(3 * width, 0x5A)));
                        rowPointers.push_back(rows.back().get());
                    }
                    tb::YCbCrUnitsToRgb(in.get(), width, h, v, convert, rowPointers.data(), wanted);
                    for (uint16_t r = 0; r < v; ++r)
                        for (uint32_t x = 0; x < width; ++x) {
                            const uint8_t* unit = units.data() + (x / h) * unitBytes;
                            uint8_t expected[3] = {0x5A, 0x5A, 0x5A};
                            if (r < wanted)
                                convert.Convert(unit[r * h + x % h], unit[unitBytes - 2],
                                                unit[unitBytes - 1], expected);
                            ASSERT_EQ(rows[r][3 * x + 0], expected[0]);
                            ASSERT_EQ(rows[r][3 * x + 1], expected[1]);
                            ASSERT_EQ(rows[r][3 * x + 2], expected[2])
                                << h << "x" << v << " width " << width << " row " << r;
                        }
                }
}

TEST(CompositeAlpha, KnownPixels) {
    const uint8_t white[3] = {255, 255, 255};
    const uint8_t black[3] = {0, 0, 0};
    const uint8_t mixed[3] = {128, 0, 255};
    struct Case {
        bool associated;
        const uint8_t* background;
        std::vector<uint8_t> rgba, rgb;
    };
    const Case cases[] = {
        {false, white, {10, 20, 30, 255}, {10, 20, 30}},
        {false, white, {10, 20, 30, 0}, {255, 255, 255}},
        {false, mixed, {10, 20, 30, 0}, {128, 0, 255}},
        // (200 x 128 + 127) / 255 = 100; over 128: (127 x 128 + 127) / 255 = 64.
        {false, mixed, {200, 200, 200, 128}, {164, 100, 227}},
        {false, black, {200, 1, 255, 128}, {100, 1, 128}},
        // Premultiplied values as stored, the background's share added.
        {true, white, {100, 0, 128, 128}, {227, 127, 255}},
        {true, black, {100, 0, 128, 128}, {100, 0, 128}},
        // A premultiplied value above its alpha (damaged data) stops at 255.
        {true, white, {250, 10, 0, 10}, {255, 255, 245}},
    };
    for (const Case& c : cases) {
        const auto in = Exact(c.rgba);
        auto out = std::make_unique<uint8_t[]>(3);
        tb::CompositeAlpha(in.get(), 1, 3, 4, 3, c.associated, c.background, out.get());
        EXPECT_EQ(Bytes(out, 3), c.rgb) << int(c.rgba[0]) << " alpha " << int(c.rgba[3]);
    }
}

// Grey with its alpha, RGB with the alpha first of two extra samples and with the alpha after
// one, in place and apart: the layouts agree with the one-pixel cases above.
TEST(CompositeAlpha, LayoutsAndInPlace) {
    const uint8_t background[3] = {40, 90, 200};
    struct Layout {
        uint16_t colour, spp, alpha;
    };
    const Layout layouts[] = {{1, 2, 1}, {3, 4, 3}, {3, 5, 3}, {3, 5, 4}, {1, 3, 2}};
    std::mt19937 random(11);
    for (const Layout& layout : layouts)
        for (const bool associated : {false, true})
            for (uint32_t pixels = 1; pixels <= 40; ++pixels) {
                std::vector<uint8_t> samples(size_t(pixels) * layout.spp);
                for (auto& b : samples)
                    b = uint8_t(random());
                const auto in = Exact(samples);
                auto apart = std::make_unique<uint8_t[]>(size_t(pixels) * layout.colour);
                tb::CompositeAlpha(in.get(), pixels, layout.colour, layout.spp, layout.alpha,
                                   associated, background, apart.get());
                auto inPlace = Exact(samples);
                tb::CompositeAlpha(inPlace.get(), pixels, layout.colour, layout.spp, layout.alpha,
                                   associated, background, inPlace.get());
                for (uint32_t i = 0; i < pixels; ++i) {
                    const uint8_t* p = samples.data() + size_t(i) * layout.spp;
                    for (uint16_t s = 0; s < layout.colour; ++s) {
                        uint8_t rgba[4] = {p[s], p[s], p[s], p[layout.alpha]};
                        uint8_t one[3];
                        const uint8_t level[3] = {background[s], background[s], background[s]};
                        tb::CompositeAlpha(rgba, 1, 3, 4, 3, associated, level, one);
                        ASSERT_EQ(apart[size_t(i) * layout.colour + s], one[0]);
                        ASSERT_EQ(inPlace[size_t(i) * layout.colour + s], one[0]);
                    }
                }
            }
}

// Over white an opaque pixel keeps its samples and a transparent one is white, whichever
// alpha it has; every alpha and value follows the documented rounding.
TEST(CompositeAlpha, EveryValueAndAlphaOverWhite) {
    const uint8_t white[3] = {255, 255, 255};
    std::vector<uint8_t> pixels;
    for (uint32_t a = 0; a < 256; ++a)
        for (uint32_t v = 0; v < 256; ++v)
            pixels.insert(pixels.end(), {uint8_t(v), uint8_t(a)});
    const auto in = Exact(pixels);
    auto unassociated = std::make_unique<uint8_t[]>(65536);
    auto associated = std::make_unique<uint8_t[]>(65536);
    tb::CompositeAlpha(in.get(), 65536, 1, 2, 1, false, white, unassociated.get());
    tb::CompositeAlpha(in.get(), 65536, 1, 2, 1, true, white, associated.get());
    for (uint32_t a = 0; a < 256; ++a)
        for (uint32_t v = 0; v < 256; ++v) {
            const uint32_t i = a * 256 + v;
            ASSERT_EQ(unassociated[i], (v * a + 127) / 255 + 255 - a) << v << " " << a;
            ASSERT_EQ(associated[i], std::min(255u, v + 255 - a)) << v << " " << a;
        }
}

// ---- Red-green-blue and alpha in every instruction set ----------------------------------

// What one sample over its background level becomes, as CompositeAlpha documents it.
uint8_t Over(uint32_t v, uint32_t a, uint32_t background, bool associated) {
    const uint32_t premultiplied = associated ? v : (v * a + 127) / 255;
    return uint8_t(std::min(255u, premultiplied + ((255 - a) * background + 127) / 255));
}

std::vector<tb::VectorLevel> MachineIsas() {
    std::vector<tb::VectorLevel> isas;
    for (const tb::VectorLevel isa : {tb::VectorLevel::Scalar, tb::VectorLevel::Sse2,
                                      tb::VectorLevel::Ssse3, tb::VectorLevel::Avx2})
        if (isa <= tb::MachineVectorLevel()) isas.push_back(isa);
    return isas;
}

// Rows of 1 to 64 pixels and a few longer, at odd offsets in blocks that end with them, apart
// and in place, stored in either order: every pixel as the formula gives it, nothing written
// before or after the output.
TEST(CompositeRgba, EveryInstructionSetAtEveryLengthAndAlignment) {
    const uint8_t background[3] = {40, 90, 200};
    std::mt19937 random(33);
    std::vector<uint32_t> lengths;
    for (uint32_t n = 1; n <= 64; ++n)
        lengths.push_back(n);
    lengths.insert(lengths.end(), {101, 1000});
    for (const tb::VectorLevel isa : MachineIsas())
        for (const bool associated : {false, true})
            for (const bool bgr : {false, true})
                for (const uint32_t pixels : lengths)
                    for (const size_t offset : {size_t(0), size_t(1), size_t(3)})
                        for (const bool inPlace : {false, true}) {
                            SCOPED_TRACE(testing::Message()
                                         << "isa " << int(isa) << ", associated " << associated
                                         << ", bgr " << bgr << ", " << pixels << " pixels at "
                                         << offset << ", in place " << inPlace);
                            std::vector<uint8_t> block(offset, 0xA5);
                            for (uint32_t k = 0; k < 4 * pixels; ++k)
                                block.push_back(
                                    uint8_t(random() % 3 == 0 ? 255 * (random() % 2) : random()));
                            const std::vector<uint8_t> samples(block.begin() + offset, block.end());
                            auto in = Exact(block);
                            std::unique_ptr<uint8_t[]> apart;
                            uint8_t* out = in.get() + offset;
                            if (!inPlace) {
                                std::vector<uint8_t> outBlock(offset, 0xA5);
                                outBlock.resize(offset + 3 * size_t(pixels), 0xEE);
                                outBlock.resize(outBlock.size() + 16, 0xA5);
                                apart = Exact(outBlock);
                                out = apart.get() + offset;
                            }
                            tb::CompositeRgbaWith(isa, in.get() + offset, pixels, associated,
                                                  background, bgr, out);
                            for (uint32_t i = 0; i < pixels; ++i)
                                for (uint32_t c = 0; c < 3; ++c) {
                                    const uint32_t from = bgr ? 2 - c : c;
                                    ASSERT_EQ(out[3 * i + c],
                                              Over(samples[4 * i + from], samples[4 * i + 3],
                                                   background[from], associated))
                                        << "pixel " << i << ", byte " << c;
                                }
                            const uint8_t* const start = inPlace ? in.get() : apart.get();
                            for (size_t k = 0; k < offset; ++k)
                                ASSERT_EQ(start[k], 0xA5) << "byte " << k << " before the row";
                            for (size_t k = 0; !inPlace && k < 16; ++k)
                                ASSERT_EQ(out[3 * size_t(pixels) + k], 0xA5)
                                    << "byte " << k << " after the row";
                        }
}

// Grey and alpha at every length up to 64 pixels and a few longer, at odd offsets, apart and in
// place, over a background level: every pixel as the formula gives it, nothing written around
// the output; and every value under every alpha.
TEST(CompositeGreyAlpha, EveryInstructionSetAtEveryLengthAndValue) {
    std::mt19937 random(44);
    std::vector<uint32_t> lengths;
    for (uint32_t n = 1; n <= 64; ++n)
        lengths.push_back(n);
    lengths.insert(lengths.end(), {101, 1000});
    for (const tb::VectorLevel isa : MachineIsas())
        for (const bool associated : {false, true})
            for (const uint8_t level : {uint8_t(0), uint8_t(90), uint8_t(255)})
                for (const uint32_t pixels : lengths)
                    for (const size_t offset : {size_t(0), size_t(3)})
                        for (const bool inPlace : {false, true}) {
                            SCOPED_TRACE(testing::Message()
                                         << "isa " << int(isa) << ", associated " << associated
                                         << ", level " << int(level) << ", " << pixels
                                         << " pixels at " << offset << ", in place " << inPlace);
                            std::vector<uint8_t> block(offset, 0xA5);
                            for (uint32_t k = 0; k < 2 * pixels; ++k)
                                block.push_back(uint8_t(random()));
                            const std::vector<uint8_t> samples(block.begin() + offset, block.end());
                            auto in = Exact(block);
                            std::unique_ptr<uint8_t[]> apart;
                            uint8_t* out = in.get() + offset;
                            if (!inPlace) {
                                std::vector<uint8_t> outBlock(offset, 0xA5);
                                outBlock.resize(offset + pixels, 0xEE);
                                outBlock.resize(outBlock.size() + 16, 0xA5);
                                apart = Exact(outBlock);
                                out = apart.get() + offset;
                            }
                            tb::CompositeGreyAlphaWith(isa, in.get() + offset, pixels, associated,
                                                       level, out);
                            for (uint32_t i = 0; i < pixels; ++i)
                                ASSERT_EQ(out[i], Over(samples[2 * i], samples[2 * i + 1], level,
                                                       associated))
                                    << "pixel " << i;
                            for (size_t k = 0; !inPlace && k < 16; ++k)
                                ASSERT_EQ(out[pixels + k], 0xA5) << "byte " << k << " after";
                        }
    std::vector<uint8_t> pairs;
    for (uint32_t a = 0; a < 256; ++a)
        for (uint32_t v = 0; v < 256; ++v)
            pairs.insert(pairs.end(), {uint8_t(v), uint8_t(a)});
    for (const tb::VectorLevel isa : MachineIsas())
        for (const bool associated : {false, true}) {
            std::vector<uint8_t> out(65536);
            tb::CompositeGreyAlphaWith(isa, pairs.data(), 65536, associated, 77, out.data());
            for (uint32_t i = 0; i < 65536; ++i)
                ASSERT_EQ(out[i], Over(i % 256, i / 256, 77, associated))
                    << "isa " << int(isa) << ", value " << i % 256 << ", alpha " << i / 256;
        }
}

// Every value under every alpha, each channel over its own background level.
TEST(CompositeRgba, EveryValueAndAlphaInEveryInstructionSet) {
    const uint8_t background[3] = {0, 77, 255};
    std::vector<uint8_t> pixels;
    for (uint32_t a = 0; a < 256; ++a)
        for (uint32_t v = 0; v < 256; ++v)
            pixels.insert(pixels.end(), {uint8_t(v), uint8_t(v), uint8_t(v), uint8_t(a)});
    for (const tb::VectorLevel isa : MachineIsas())
        for (const bool associated : {false, true}) {
            std::vector<uint8_t> out(3 * 65536);
            tb::CompositeRgbaWith(isa, pixels.data(), 65536, associated, background, false,
                                  out.data());
            for (uint32_t i = 0; i < 65536; ++i)
                for (uint32_t c = 0; c < 3; ++c)
                    ASSERT_EQ(out[3 * i + c], Over(i % 256, i / 256, background[c], associated))
                        << "isa " << int(isa) << ", value " << i % 256 << ", alpha " << i / 256;
        }
}

TEST(CompositeAlpha, ImpossibleLayoutsWriteNothing) {
    const uint8_t white[3] = {255, 255, 255};
    struct Layout {
        uint16_t colour, spp, alpha;
    };
    const Layout layouts[] = {{3, 4, 4}, {3, 4, 2}, {2, 3, 2}, {4, 5, 4}, {0, 2, 1}, {3, 2, 1}};
    for (const Layout& layout : layouts) {
        const uint8_t in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        uint8_t out[8] = {0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A};
        tb::CompositeAlpha(in, 1, layout.colour, layout.spp, layout.alpha, false, white, out);
        for (const uint8_t b : out)
            EXPECT_EQ(b, 0x5A) << layout.colour << " " << layout.alpha;
    }
}

TEST(DropExtraSamples, KeepsTheFirstSamplesOfEachPixel) {
    struct Case {
        uint16_t keep, spp;
        std::vector<uint8_t> in, out;
    };
    const Case cases[] = {
        {3, 4, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 5, 6, 7}},
        {1, 2, {9, 0, 8, 1, 7, 2}, {9, 8, 7}},
        {3, 6, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {1, 2, 3, 7, 8, 9}},
        {2, 2, {1, 2, 3, 4}, {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        const uint32_t pixels = uint32_t(c.in.size() / c.spp);
        const auto in = Exact(c.in);
        auto out = std::make_unique<uint8_t[]>(c.out.size());
        tb::DropExtraSamples(in.get(), pixels, c.keep, c.spp, out.get());
        EXPECT_EQ(Bytes(out, c.out.size()), c.out) << c.keep << " of " << c.spp;
        auto inPlace = Exact(c.in);
        tb::DropExtraSamples(inPlace.get(), pixels, c.keep, c.spp, inPlace.get());
        EXPECT_EQ(Bytes(inPlace, c.out.size()), c.out) << c.keep << " of " << c.spp;
    }
}

TEST(InterleavePlanes, EveryPlaneCountAndLength) {
    std::mt19937 random(9);
    for (uint16_t planeCount = 1; planeCount <= 5; ++planeCount)
        for (uint32_t pixels = 1; pixels <= 64; ++pixels) {
            std::vector<std::unique_ptr<uint8_t[]>> planes;
            std::vector<const uint8_t*> pointers;
            std::vector<std::vector<uint8_t>> values;
            for (uint16_t s = 0; s < planeCount; ++s) {
                values.emplace_back(pixels);
                for (auto& b : values.back())
                    b = uint8_t(random());
                planes.push_back(Exact(values.back()));
                pointers.push_back(planes.back().get());
            }
            auto out = std::make_unique<uint8_t[]>(size_t(pixels) * planeCount);
            tb::InterleavePlanes(pointers.data(), planeCount, pixels, out.get());
            for (uint32_t i = 0; i < pixels; ++i)
                for (uint16_t s = 0; s < planeCount; ++s)
                    ASSERT_EQ(out[size_t(i) * planeCount + s], values[s][i])
                        << planeCount << " planes, " << pixels << " pixels";
        }
}

} // namespace
