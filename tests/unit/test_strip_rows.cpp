// The strip decoder on hand-made strips: the row decoders, placement at any bit offset, the
// photometric steps, progress and cancel, exhausted and unreadable input, rows longer than the
// standard input buffer, and allocation failure; the widening of 4- to 6-bit samples and the
// layout of the decoder's work block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs/ccitt_decoder.h"
#include "codecs/strip_input.h"
#include "codecs/strip_rows.h"
#include "hostio/platform.h"
#include "reader/classify.h"
#include "tests/support/strip_decode.h"
#include "tests/support/test_support.h"

namespace {

using namespace tbtest::strips;

// ---------------------------------------------------------------------------------------------
// WidenSamples

// Packs samples of b bits, most significant first, into whole bytes (pad bits 0).
Bytes PackSamples(const std::vector<uint8_t>& samples, unsigned b) {
    Bytes out((samples.size() * b + 7) / 8, 0);
    size_t bit = 0;
    for (uint8_t s : samples)
        for (unsigned k = 0; k < b; ++k, ++bit)
            if ((s >> (b - 1 - k)) & 1) out[bit / 8] |= uint8_t(0x80 >> (bit % 8));
    return out;
}

TEST(WidenSamples, FourBitSamplesBecomeGreyLevelsOrIndexes) {
    const uint8_t source[1] = {0x3C};
    uint8_t out[2];
    tb::WidenSamples(out, source, 1, 4, false);
    EXPECT_EQ(Bytes(out, out + 2), (Bytes{0x30, 0xC0}));
    tb::WidenSamples(out, source, 1, 4, true);
    EXPECT_EQ(Bytes(out, out + 2), (Bytes{0x03, 0x0C}));
}

TEST(WidenSamples, FiveAndSixBitSamplesStraddleBytes) {
    for (unsigned b : {5u, 6u}) {
        SCOPED_TRACE(b);
        const uint8_t top = uint8_t((1u << b) - 1);
        const std::vector<uint8_t> samples = {1, top, 0, uint8_t(top / 2), 8, 3, top, 2, 17, 5};
        const Bytes packed = PackSamples(samples, b);
        // Every whole sample of the bytes; the pad bits of the last byte may make one more.
        const size_t count = packed.size() * 8 / b;
        ASSERT_GE(count, samples.size());
        auto source = std::make_unique<uint8_t[]>(packed.size());
        std::memcpy(source.get(), packed.data(), packed.size());
        for (bool keep : {true, false}) {
            Bytes out(count, 0xEE);
            tb::WidenSamples(out.data(), source.get(), uint32_t(packed.size()), uint16_t(b), keep);
            for (size_t i = 0; i < samples.size(); ++i) {
                const uint8_t expected = keep ? samples[i] : uint8_t(samples[i] << (8 - b));
                EXPECT_EQ(out[i], expected) << "sample " << i << " keep " << keep;
            }
            for (size_t i = samples.size(); i < count; ++i)
                EXPECT_EQ(out[i], 0) << "pad " << i;
        }
    }
}

TEST(WidenSamples, ReadsTheSourceAheadOfWhatItOverwrites) {
    // The decoder widens from its second row slot into the first and on into the second:
    // the result must be that of a separate destination.
    for (unsigned b : {4u, 5u, 6u}) {
        SCOPED_TRACE(b);
        const uint32_t n = 37;
        Bytes source(n);
        for (uint32_t i = 0; i < n; ++i)
            source[i] = uint8_t(i * 73 + 11);
        const uint32_t count = n * 8 / b;
        Bytes separate(count);
        tb::WidenSamples(separate.data(), source.data(), n, uint16_t(b), false);
        Bytes shared(2 * size_t(n), 0);
        std::memcpy(shared.data() + n, source.data(), n);
        tb::WidenSamples(shared.data(), shared.data() + n, n, uint16_t(b), false);
        EXPECT_EQ(Bytes(shared.begin(), shared.begin() + count), separate);
    }
}

// ---------------------------------------------------------------------------------------------
// DecodeStrips on files of hand-made strips

// An 8-bit row whose bytes differ from row to row and column to column.
Bytes PatternRow(uint32_t row, uint32_t width) {
    Bytes r(width);
    for (uint32_t x = 0; x < width; ++x)
        r[x] = uint8_t(x * 7 + row * 31 + (x >> 8));
    return r;
}

// Literal-only PackBits of a row (runs of at most 128 bytes).
Bytes PackLiteral(const Bytes& row) {
    Bytes out;
    for (size_t i = 0; i < row.size(); i += 128) {
        const size_t n = std::min<size_t>(128, row.size() - i);
        out.push_back(uint8_t(n - 1));
        out.insert(out.end(), row.begin() + long(i), row.begin() + long(i + n));
    }
    return out;
}

TEST_F(StripDecoderTest, OneBitRowsLandAtEveryStartBitAndKeepTheBitsAround) {
    // 13 pixels per row, three rows, placed at StartX 0..16 into a bitmap full of a pattern.
    const std::vector<Bytes> rows = {{0xB6, 0x58}, {0x0F, 0xF8}, {0x81, 0x08}};
    auto pixel = [&](uint32_t r, uint32_t x) { return (rows[r][x / 8] >> (7 - x % 8)) & 1; };
    for (uint16_t startX = 0; startX <= 16; ++startX) {
        SCOPED_TRACE(startX);
        tbtest::TestBitmap bitmap(48, 5, 1, 0xA5);
        // An area 11 columns wide: the image's last two columns are cropped.
        bitmap.SetArea(startX, 1, uint16_t(startX + 10), 4);
        const Bytes before = bitmap.pixels;
        Image image;
        image.variant = tb::VARIANT_1BIT_NONE;
        image.width = 13;
        image.height = 3;
        image.bitsPerSample = image.sampleDepth = 1;
        image.strips = {Concat(rows)};
        ASSERT_EQ(Decode(image, bitmap), 0);
        for (uint32_t y = 0; y < 5; ++y) {
            for (uint32_t x = 0; x < 48; ++x) {
                const bool placed = y >= 1 && y <= 3 && x >= startX && x < startX + 11u;
                const int expected = placed ? pixel(y - 1, x - startX) : (0xA5 >> (7 - x % 8)) & 1;
                ASSERT_EQ(bitmap.Bit(x, y), expected != 0) << "x " << x << " y " << y;
            }
        }
        // Beyond the bitmap's 48 pixels, each row's padding is untouched.
        for (uint32_t y = 0; y < 5; ++y)
            EXPECT_EQ(bitmap.Row(y)[6], before[0]) << y;
    }
}

TEST_F(StripDecoderTest, OneBitPhotometricSteps) {
    // WhiteIsZero rows are inverted; BlackIsZero and palette rows keep their bits (a palette
    // image's ColorMap then colours each pixel by its own value).
    const struct {
        int16_t variant;
        Bytes strip;
        uint16_t photometric;
        uint8_t expected;
    } cases[] = {
        {tb::VARIANT_1BIT_NONE, {0x0F}, 0, 0xF0},
        {tb::VARIANT_1BIT_NONE, {0x0F}, 1, 0x0F},
        {tb::VARIANT_1BIT_NONE, {0x0F}, 3, 0x0F},
        {tb::VARIANT_1BIT_PACKBITS, {0x00, 0x0F}, 0, 0xF0},
        {tb::VARIANT_1BIT_PACKBITS, {0x00, 0x0F}, 1, 0x0F},
        {tb::VARIANT_1BIT_PACKBITS, {0xFF, 0x0F}, 3, 0x0F},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "variant " << c.variant << " photometric " << c.photometric);
        tbtest::TestBitmap bitmap(8, 1, 1, 0x55);
        Image image;
        image.variant = c.variant;
        image.width = 8;
        image.bitsPerSample = image.sampleDepth = 1;
        image.photometric = c.photometric;
        image.strips = {c.strip};
        ASSERT_EQ(Decode(image, bitmap), 0);
        EXPECT_EQ(bitmap.Row(0)[0], c.expected);
    }
}

TEST_F(StripDecoderTest, ByteRowsAreInvertedForWhiteIsZeroWhateverTheCompression) {
    // The same 8-bit and 4-bit images stored uncompressed and PackBits give the same pixels.
    const Bytes grey = {0x00, 0x10, 0x7F, 0xFF};
    const Bytes nibbles = {0x0F, 0x8C};
    const struct {
        int16_t variant;
        uint16_t bits;
        Bytes strip;
    } cases[] = {
        {tb::VARIANT_8BIT_NONE, 8, grey},
        {tb::VARIANT_8BIT_PACKBITS, 8, PackLiteral(grey)},
        {tb::VARIANT_4BIT_NONE, 4, nibbles},
        {tb::VARIANT_4BIT_PACKBITS, 4, PackLiteral(nibbles)},
    };
    for (const auto& c : cases) {
        for (uint16_t photometric : {0, 1}) {
            SCOPED_TRACE(testing::Message()
                         << "variant " << c.variant << " photometric " << photometric);
            tbtest::TestBitmap bitmap(4, 1, 8, 0x99);
            Image image;
            image.variant = c.variant;
            image.width = 4;
            image.bitsPerSample = image.sampleDepth = c.bits;
            image.photometric = photometric;
            image.strips = {c.strip};
            ASSERT_EQ(Decode(image, bitmap), 0);
            Bytes expected = c.bits == 8 ? grey : Bytes{0x00, 0xF0, 0x80, 0xC0};
            if (photometric == 0)
                for (uint8_t& v : expected)
                    v = uint8_t(~v);
            EXPECT_EQ(Bytes(bitmap.Row(0), bitmap.Row(0) + 4), expected);
        }
    }
}

TEST_F(StripDecoderTest, FourBitSamplesAreIndexesWhenTheFileHasAColorMap) {
    for (int16_t count : {0, 48}) {
        SCOPED_TRACE(count);
        tbtest::TestBitmap bitmap(2, 1, 8, 0x99);
        Image image;
        image.variant = tb::VARIANT_4BIT_NONE;
        image.width = 2;
        image.bitsPerSample = image.sampleDepth = 4;
        image.colorMapCount = count;
        // With a ColorMap on a BlackIsZero image the indexes still arrive as they are.
        image.strips = {{0x3C}};
        ASSERT_EQ(Decode(image, bitmap), 0);
        EXPECT_EQ(Bytes(bitmap.Row(0), bitmap.Row(0) + 2),
                  count ? Bytes({0x03, 0x0C}) : Bytes({0x30, 0xC0}));
    }
}

TEST_F(StripDecoderTest, SixBitRowsConsumeTheirPadBits) {
    // Width 2 at 6 bits: 12 bits of samples in 2 bytes per row; each row starts on a byte.
    const std::vector<uint8_t> samples = {0x21, 0x3F, 0x01, 0x2A, 0x15, 0x00};
    Bytes strip;
    for (size_t r = 0; r < 3; ++r) {
        Bytes row = PackSamples({samples[2 * r], samples[2 * r + 1]}, 6);
        strip.insert(strip.end(), row.begin(), row.end());
    }
    ASSERT_EQ(strip.size(), 6u);
    tbtest::TestBitmap bitmap(2, 3, 8, 0x99);
    Image image;
    image.variant = tb::VARIANT_4BIT_NONE;
    image.width = 2;
    image.height = 3;
    image.bitsPerSample = image.sampleDepth = 6;
    image.strips = {strip};
    ASSERT_EQ(Decode(image, bitmap), 0);
    for (uint32_t r = 0; r < 3; ++r)
        for (uint32_t x = 0; x < 2; ++x)
            EXPECT_EQ(*bitmap.Pixel(x, r), uint8_t(samples[2 * r + x] << 2)) << r << "," << x;
}

// Widened rows placed whole go straight into the bitmap, cropped ones through the row slots:
// both give each sample as its grey level (or palette index), inverted for WhiteIsZero, and an
// odd last 4-bit sample as well.
TEST_F(StripDecoderTest, WidenedRowsGiveTheSameSamplesPlacedWholeOrCropped) {
    for (uint16_t bits : {4, 5, 6}) {
        for (uint16_t photometric : {0, 1}) {
            for (bool palette : {false, true}) {
                SCOPED_TRACE(std::to_string(bits) + " bits, photometric " +
                             std::to_string(photometric) + (palette ? ", palette" : ""));
                const uint32_t width = 7;
                std::vector<uint8_t> samples(width);
                for (uint32_t x = 0; x < width; ++x)
                    samples[x] = uint8_t((x * 5 + 3) & ((1u << bits) - 1));
                Image image;
                image.variant = tb::VARIANT_4BIT_NONE;
                image.width = uint16_t(width);
                image.height = 1;
                image.bitsPerSample = image.sampleDepth = bits;
                image.photometric = photometric;
                image.colorMapCount = palette ? 3 << bits : 0;
                image.strips = {PackSamples(samples, bits)};
                for (uint16_t columns : {uint16_t(width), uint16_t(width - 2)}) {
                    tbtest::TestBitmap bitmap(int32_t(width), 1, 8, 0x99);
                    bitmap.SetArea(0, 0, uint16_t(columns - 1), 0);
                    ASSERT_EQ(Decode(image, bitmap), 0);
                    for (uint32_t x = 0; x < width; ++x) {
                        uint8_t want = palette ? samples[x] : uint8_t(samples[x] << (8 - bits));
                        if (photometric == 0) want = uint8_t(~want);
                        EXPECT_EQ(*bitmap.Pixel(x, 0), x < columns ? want : 0x99)
                            << columns << " columns, pixel " << x;
                    }
                }
            }
        }
    }
}

TEST_F(StripDecoderTest, RgbPixelsArriveBlueGreenRed) {
    tbtest::TestBitmap bitmap(2, 1, 24, 0x99);
    Image image;
    image.variant = tb::VARIANT_RGB_NONE;
    image.width = 2;
    image.samplesPerPixel = 3;
    image.photometric = 2;
    image.sampleDepth = 24;
    image.strips = {{0x10, 0x20, 0x30, 0x01, 0x02, 0x03}};
    ASSERT_EQ(Decode(image, bitmap), 0);
    EXPECT_EQ(Bytes(bitmap.Row(0), bitmap.Row(0) + 6), (Bytes{0x30, 0x20, 0x10, 0x03, 0x02, 0x01}));
}

TEST_F(StripDecoderTest, StripsReadAsOneStreamInEitherFillOrder) {
    // Strips of 3 and 5 bytes hold two 4-byte rows between them, with other bytes between.
    for (uint16_t fillOrder : {1, 2}) {
        SCOPED_TRACE(fillOrder);
        tbtest::TestBitmap bitmap(4, 2, 8, 0x99);
        Image image;
        image.width = 4;
        image.height = 2;
        image.fillOrder = fillOrder;
        image.gap = 5;
        image.strips = {{0x80, 0x0F, 0x01}, {0x02, 0xFF, 0x00, 0x40, 0x3C}};
        ASSERT_EQ(Decode(image, bitmap), 0);
        const Bytes top(bitmap.Row(0), bitmap.Row(0) + 4);
        const Bytes bottom(bitmap.Row(1), bitmap.Row(1) + 4);
        if (fillOrder == 1) {
            EXPECT_EQ(top, (Bytes{0x80, 0x0F, 0x01, 0x02}));
            EXPECT_EQ(bottom, (Bytes{0xFF, 0x00, 0x40, 0x3C}));
        } else {
            EXPECT_EQ(top, (Bytes{0x01, 0xF0, 0x80, 0x40}));
            EXPECT_EQ(bottom, (Bytes{0xFF, 0x00, 0x02, 0x3C}));
        }
    }
}

TEST_F(StripDecoderTest, PackBitsRowsContinueWhereTheLastRowStopped) {
    // A literal run cut at the end of a 2-byte row leaves its last bytes for the next row,
    // which takes them as its own PackBits data: 03 04 is a literal run of four bytes there.
    tbtest::TestBitmap bitmap(2, 3, 8, 0x99);
    Image image;
    image.variant = tb::VARIANT_8BIT_PACKBITS;
    image.width = 2;
    image.height = 3;
    image.strips = {{0x03, 0x01, 0x02, 0x03, 0x04, 0x01, 0xAA, 0xBB}};
    ASSERT_EQ(Decode(image, bitmap), 0);
    EXPECT_EQ(Bytes(bitmap.Row(0), bitmap.Row(0) + 2), (Bytes{0x01, 0x02}));
    EXPECT_EQ(Bytes(bitmap.Row(1), bitmap.Row(1) + 2), (Bytes{0x04, 0x01}));
    EXPECT_EQ(Bytes(bitmap.Row(2), bitmap.Row(2) + 2), (Bytes{0xBB, 0xBB}));
}

TEST_F(StripDecoderTest, AreasLargerAndSmallerThanTheImage) {
    const uint32_t width = 6, height = 5;
    std::vector<Bytes> rows;
    for (uint32_t r = 0; r < height; ++r)
        rows.push_back(PatternRow(r, width));
    const struct {
        uint16_t x0, y0, x1, y1;
    } areas[] = {{0, 0, 9, 9}, {3, 2, 11, 9}, {0, 0, 2, 1}, {4, 7, 5, 9}, {1, 1, 6, 5}};
    for (const auto& a : areas) {
        SCOPED_TRACE(testing::Message() << a.x0 << "," << a.y0 << " - " << a.x1 << "," << a.y1);
        tbtest::TestBitmap bitmap(12, 10, 8, 0x99);
        bitmap.SetArea(a.x0, a.y0, a.x1, a.y1);
        Image image;
        image.width = uint16_t(width);
        image.height = uint16_t(height);
        image.strips = {Concat(rows)};
        ASSERT_EQ(Decode(image, bitmap), 0);
        for (uint32_t y = 0; y < 10; ++y) {
            for (uint32_t x = 0; x < 12; ++x) {
                const bool inImage = x >= a.x0 && x <= a.x1 && y >= a.y0 && y <= a.y1 &&
                                     x - a.x0 < width && y - a.y0 < height;
                const uint8_t expected = inImage ? rows[y - a.y0][x - a.x0] : 0x99;
                ASSERT_EQ(*bitmap.Pixel(x, y), expected) << x << "," << y;
            }
        }
    }
}

TEST_F(StripDecoderTest, ProgressIsMeasuredAgainstTheAreasHeight) {
    const struct {
        uint16_t imageRows;
        std::vector<int32_t> seen;
    } cases[] = {{4, {25, 50, 75, 100}}, {2, {75, 100}}, {7, {25, 50, 75, 100}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.imageRows);
        tbtest::TestBitmap bitmap(3, 4, 8, 0x99);
        Image image;
        image.width = 3;
        image.height = c.imageRows;
        image.strips = {Bytes(size_t(3) * c.imageRows, 0x42)};
        std::vector<int32_t> seen;
        progressSeen = &seen;
        ASSERT_EQ(Decode(image, bitmap), 0);
        EXPECT_EQ(seen, c.seen);
    }
}

TEST_F(StripDecoderTest, CancelStopsBeforeTheRowItWasAskedAbout) {
    for (int32_t cancelAt : {1, 3}) {
        SCOPED_TRACE(cancelAt);
        tbtest::TestBitmap bitmap(2, 5, 8, 0x99);
        Image image;
        image.width = 2;
        image.height = 5;
        image.strips = {Bytes(10, 0x42)};
        std::vector<int32_t> seen;
        progressSeen = &seen;
        cancelAtCall = cancelAt;
        EXPECT_EQ(Decode(image, bitmap), ERR_CANCELLED);
        EXPECT_EQ(int32_t(seen.size()), cancelAt);
        for (uint32_t y = 0; y < 5; ++y)
            EXPECT_EQ(*bitmap.Pixel(0, y), int32_t(y) < cancelAt - 1 ? 0x42 : 0x99) << y;
    }
}

TEST_F(StripDecoderTest, WorkBufferThatCannotBeHadPlacesNothing) {
    tbtest::TestBitmap bitmap(2, 2, 8, 0x99);
    Image image;
    image.width = 2;
    image.height = 2;
    image.strips = {Bytes(4, 0x42)};
    image.failAllocation = 1;
    std::vector<int32_t> seen;
    progressSeen = &seen;
    EXPECT_EQ(Decode(image, bitmap), ERR_NO_MEMORY);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(bitmap.pixels, Bytes(bitmap.pixels.size(), 0x99));
}

// One byte of T.6 data holds eight V0 codes: eight rows like the white reference row. Bits the
// bit reader looks at past that byte are not the file's; no row made of them is placed, and the
// read fails. (The reader's look-ahead may end the read a few real rows early.)
TEST_F(StripDecoderTest, FaxRowsMadeOfBitsPastTheInputAreNotPlaced) {
    tbtest::TestBitmap bitmap(8, 16, 1, 0x5A);
    Image image;
    image.variant = tb::VARIANT_1BIT_CCITT_T6;
    image.bitsPerSample = 1;
    image.sampleDepth = 1;
    image.width = 8;
    image.height = 16;
    image.strips = {{0xFF}};
    EXPECT_EQ(Decode(image, bitmap), ERR_BAD_FILE);
    // Photometric 1: white runs are placed as 0 bits, top rows first.
    uint32_t placed = 0;
    while (placed < 16 && *bitmap.Row(placed) == 0x00)
        ++placed;
    EXPECT_GE(placed, 1u);
    EXPECT_LE(placed, 8u);
    for (uint32_t y = placed; y < 16; ++y)
        EXPECT_EQ(*bitmap.Row(y), 0x5A) << y;
}

TEST_F(StripDecoderTest, InputThatRunsOutWhileRowsAreMissingFailsTheRead) {
    // One row of data for twenty rows: the first row is placed, and the second, which the file
    // does not hold, ends the decode; no row is made of bytes the file never gave.
    tbtest::TestBitmap bitmap(4, 20, 8, 0x99);
    Image image;
    image.width = 4;
    image.height = 20;
    image.strips = {{1, 2, 3, 4}};
    EXPECT_EQ(Decode(image, bitmap), ERR_BAD_FILE);
    EXPECT_EQ(Bytes(bitmap.Row(0), bitmap.Row(0) + 4), (Bytes{1, 2, 3, 4}));
    for (uint32_t y = 1; y < 20; ++y)
        EXPECT_EQ(*bitmap.Pixel(0, y), 0x99) << y;

    // A short last strip fails as well, however soon the image ends after it; with every row
    // there the same strips read whole.
    tbtest::TestBitmap shortBitmap(4, 5, 8, 0x99);
    image.height = 5;
    image.strips = {{1, 2, 3, 4}, {5, 6, 7, 8}};
    EXPECT_EQ(Decode(image, shortBitmap), ERR_BAD_FILE);
    EXPECT_EQ(Bytes(shortBitmap.Row(1), shortBitmap.Row(1) + 4), (Bytes{5, 6, 7, 8}));
    EXPECT_EQ(*shortBitmap.Pixel(0, 2), 0x99);
    tbtest::TestBitmap whole(4, 2, 8, 0x99);
    image.height = 2;
    EXPECT_EQ(Decode(image, whole), 0);
}

TEST_F(StripDecoderTest, PackBitsInputThatRunsOutMidRowCountsAsExhausted) {
    // Twelve rows of 3 bytes, but the strip ends in the third row's literal run.
    tbtest::TestBitmap bitmap(3, 12, 8, 0x99);
    Image image;
    image.variant = tb::VARIANT_8BIT_PACKBITS;
    image.width = 3;
    image.height = 12;
    image.strips = {{0xFE, 0x11, 0x02, 0x21, 0x22, 0x23, 0x02, 0x31}};
    // The cut row is not placed: the host keeps its pixels there and below.
    EXPECT_EQ(Decode(image, bitmap), ERR_BAD_FILE);
    EXPECT_EQ(Bytes(bitmap.Row(0), bitmap.Row(0) + 3), (Bytes{0x11, 0x11, 0x11}));
    EXPECT_EQ(Bytes(bitmap.Row(1), bitmap.Row(1) + 3), (Bytes{0x21, 0x22, 0x23}));
    for (uint32_t y = 2; y < 12; ++y)
        EXPECT_EQ(Bytes(bitmap.Row(y), bitmap.Row(y) + 3), Bytes(3, 0x99)) << y;
}

TEST_F(StripDecoderTest, NoOpChainsLongerThanTheInputBufferReadNothingBeyondIt) {
    tbtest::TestBitmap bitmap(4, 3, 8, 0x99);
    Image image;
    image.variant = tb::VARIANT_8BIT_PACKBITS;
    image.width = 4;
    image.height = 3;
    // The strip is made at its full size: GCC 12 warns, wrongly, of a copy out of bounds where
    // it inlines an insert at the end of a vector this long.
    const Bytes runs = {0xFD, 0x5A, 0xFD, 0x6B, 0xFD, 0x7C};
    Bytes strip(3 * tb::READ_BUFFER_BYTES + runs.size(), 0x80);
    std::copy(runs.begin(), runs.end(), strip.end() - std::ptrdiff_t(runs.size()));
    image.strips = {strip};
    // A row finds only no-op headers in all the buffer holds: it cannot be completed from the
    // input the decoder may look at, so the read fails rather than answering success, and the
    // row never reaches the bitmap.
    EXPECT_EQ(Decode(image, bitmap), ERR_BAD_FILE);
    EXPECT_EQ(bitmap.pixels, Bytes(bitmap.pixels.size(), 0x99));
}

// 1-bit rows of 8 bytes that the bitmap takes whole, so that a row may be unpacked straight
// into it: a row that fails must not reach the bitmap however much of it the input holds.
TEST_F(StripDecoderTest, OneBitPackBitsRowsThatFailNeverReachTheBitmap) {
    const Bytes first = {0x07, 1, 2, 3, 4, 5, 6, 7, 8};
    const Bytes noOps(40, 0x80); // more than twice a row, producing nothing
    const Bytes cut = {0x07, 0xA1, 0xA2, 0xA3};
    const Bytes rest = {0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xF9, 0x33, 0xF9, 0x44};
    const struct {
        const char* name;
        std::vector<Bytes> strips;
        uint32_t rowsPerStrip;
    } cases[] = {
        {"no-op headers, then a run the strip cuts", {Concat({first, noOps, cut})}, 0},
        {"no-op headers, then a run the next strip completes",
         {Concat({first, noOps, cut}), rest},
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tbtest::TestBitmap bitmap(64, 4, 1, 0x99);
        Image image;
        image.variant = tb::VARIANT_1BIT_PACKBITS;
        image.bitsPerSample = 1;
        image.sampleDepth = 1;
        image.width = 64;
        image.height = 4;
        image.strips = c.strips;
        image.rowsPerStrip = c.rowsPerStrip;
        EXPECT_EQ(Decode(image, bitmap), ERR_BAD_FILE);
        EXPECT_EQ(Bytes(bitmap.Row(0), bitmap.Row(0) + 8), Bytes(first.begin() + 1, first.end()));
        for (uint32_t y = 1; y < 4; ++y)
            EXPECT_EQ(Bytes(bitmap.Row(y), bitmap.Row(y) + 8), Bytes(8, 0x99)) << y;
    }
    // The same rows whole, after the no-op headers, are placed.
    tbtest::TestBitmap bitmap(64, 2, 1, 0x99);
    Image image;
    image.variant = tb::VARIANT_1BIT_PACKBITS;
    image.bitsPerSample = 1;
    image.sampleDepth = 1;
    image.width = 64;
    image.height = 2;
    image.strips = {Concat({first, noOps, cut, Bytes(rest.begin(), rest.begin() + 5)})};
    ASSERT_EQ(Decode(image, bitmap), 0);
    EXPECT_EQ(Bytes(bitmap.Row(1), bitmap.Row(1) + 8),
              (Bytes{0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8}));
}

TEST_F(StripDecoderTest, UnreadableStripsEndTheReadWithBadFile) {
    // Twenty rows of 4 bytes in one strip.
    const Bytes rows(80, 0x42);
    const struct {
        const char* name;
        uint32_t offsetShift;
        int64_t truncateTo;
        uint32_t rowsPlaced;
    } cases[] = {
        {"strip beyond the end of the file", 100000, -1, 0},
        {"strip at a position a seek cannot reach", 0x80000000u, -1, 0},
        // The rows the file still holds are placed; the rest is input that ran dry.
        {"file ends inside the strip", 0, 10, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tbtest::TestBitmap bitmap(4, 20, 8, 0x99);
        Image image;
        image.width = 4;
        image.height = 20;
        image.strips = {rows};
        image.offsetShift = c.offsetShift;
        image.truncateTo = c.truncateTo;
        EXPECT_EQ(Decode(image, bitmap), ERR_BAD_FILE);
        for (uint32_t y = 0; y < c.rowsPlaced; ++y)
            EXPECT_EQ(Bytes(bitmap.Row(y), bitmap.Row(y) + 4), Bytes(4, 0x42)) << y;
        for (uint32_t y = 12; y < 20; ++y)
            EXPECT_EQ(*bitmap.Pixel(0, y), 0x99) << y;
    }
}

TEST_F(StripDecoderTest, StripsThatFollowEachOtherEndAsIfReadOneByOne) {
    // Four strips of two 4-byte rows, back to back in the file so that they are read together,
    // or apart so that each is read after its own seek. A file that ends inside a strip, where
    // a strip begins, or before a strip that lies wholly beyond it gives the whole rows it
    // holds; the read fails only when the area needs a row it does not hold.
    const struct {
        const char* name;
        uint32_t gap;
        int64_t truncateTo;
        int32_t areaRows;
        int16_t result;
        uint32_t rowsPlaced;
    } cases[] = {
        {"whole file", 0, -1, 8, 0, 8},
        {"ends inside the third strip", 0, 20, 8, ERR_BAD_FILE, 5},
        {"ends inside the first strip", 0, 6, 8, ERR_BAD_FILE, 1},
        {"ends where the third strip begins", 0, 16, 8, ERR_BAD_FILE, 4},
        {"ends where the third strip begins, area of four rows", 0, 16, 4, 0, 4},
        {"third strip beyond the end", 3, 24, 8, ERR_BAD_FILE, 4},
        {"third strip beyond the end, area of four rows", 3, 24, 4, 0, 4},
        {"third strip beyond the end, area of five rows", 3, 24, 5, ERR_BAD_FILE, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tbtest::TestBitmap bitmap(4, c.areaRows, 8, 0x99);
        Image image;
        image.width = 4;
        image.height = 8;
        for (uint32_t s = 0; s < 4; ++s)
            image.strips.push_back(Concat({PatternRow(2 * s, 4), PatternRow(2 * s + 1, 4)}));
        image.gap = c.gap;
        image.truncateTo = c.truncateTo;
        EXPECT_EQ(Decode(image, bitmap), c.result);
        for (uint32_t y = 0; y < uint32_t(c.areaRows); ++y) {
            const Bytes placed(bitmap.Row(y), bitmap.Row(y) + 4);
            EXPECT_EQ(placed, y < c.rowsPlaced ? PatternRow(y, 4) : Bytes(4, 0x99)) << y;
        }
    }
}

TEST_F(StripDecoderTest, EmptyStripsArePassedOver) {
    // Ten strips without bytes between two rows: no refill finds the input empty.
    tbtest::TestBitmap bitmap(3, 2, 8, 0x99);
    Image image;
    image.width = 3;
    image.height = 2;
    image.strips = {{1, 2, 3}};
    for (int i = 0; i < 10; ++i)
        image.strips.push_back({});
    image.strips.push_back({4, 5, 6});
    ASSERT_EQ(Decode(image, bitmap), 0);
    EXPECT_EQ(Bytes(bitmap.Row(1), bitmap.Row(1) + 3), (Bytes{4, 5, 6}));
}

TEST_F(StripDecoderTest, RowsLongerThanTheStandardInputBufferAreDecodedWhole) {
    // Rows of 7000, 20000 and 15000 bytes, several per strip, cropped to the area's width: the
    // PackBits rows need twice their length in reserve, more than the standard buffer holds.
    const struct {
        int16_t variant;
        uint16_t width;
        uint16_t samples;
        uint16_t rowsPerStrip;
    } cases[] = {
        {tb::VARIANT_8BIT_PACKBITS, 7000, 1, 3},
        {tb::VARIANT_8BIT_PACKBITS, 20000, 1, 2},
        {tb::VARIANT_8BIT_NONE, 20000, 1, 3},
        {tb::VARIANT_RGB_NONE, 5000, 3, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "variant " << c.variant << " width " << c.width);
        const uint32_t height = 7;
        const uint32_t rowBytes = uint32_t(c.width) * c.samples;
        std::vector<Bytes> rows;
        for (uint32_t r = 0; r < height; ++r)
            rows.push_back(PatternRow(r, rowBytes));
        Image image;
        image.variant = c.variant;
        image.width = c.width;
        image.height = uint16_t(height);
        image.samplesPerPixel = c.samples;
        image.sampleDepth = c.samples == 3 ? 24 : 8;
        image.photometric = c.samples == 3 ? 2 : 1;
        for (uint32_t r = 0; r < height; r += c.rowsPerStrip) {
            Bytes strip;
            for (uint32_t k = r; k < std::min(height, r + c.rowsPerStrip); ++k) {
                const Bytes stored =
                    c.variant == tb::VARIANT_8BIT_PACKBITS ? PackLiteral(rows[k]) : rows[k];
                strip.insert(strip.end(), stored.begin(), stored.end());
            }
            image.strips.push_back(strip);
        }
        const uint16_t bits = c.samples == 3 ? 24 : 8;
        tbtest::TestBitmap bitmap(4000, int32_t(height), bits, 0x99);
        bitmap.SetArea(10, 0, 3999, uint16_t(height - 1));
        ASSERT_EQ(Decode(image, bitmap), 0);
        const uint32_t bpp = bits / 8;
        for (uint32_t y = 0; y < height; ++y) {
            Bytes expected = Bytes(rows[y].begin(), rows[y].begin() + long(3990 * bpp));
            if (bpp == 3)
                for (size_t p = 0; p < expected.size(); p += 3)
                    std::swap(expected[p], expected[p + 2]);
            const uint8_t* got = bitmap.Pixel(10, y);
            ASSERT_EQ(Bytes(got, got + expected.size()), expected) << "row " << y;
            EXPECT_EQ(*bitmap.Pixel(9, y), 0x99);
        }
    }
}

TEST_F(StripDecoderTest, RowsShorterThanThePlacementReadsAreSafe) {
    // SamplesPerPixel 0 makes rows of no bytes at all: nothing is taken from the file, and
    // the placement reads only the cleared row buffers.
    for (int16_t variant : {tb::VARIANT_8BIT_NONE, tb::VARIANT_8BIT_PACKBITS,
                            tb::VARIANT_4BIT_PACKBITS, tb::VARIANT_1BIT_NONE}) {
        SCOPED_TRACE(variant);
        const bool bilevel = variant == tb::VARIANT_1BIT_NONE;
        tbtest::TestBitmap bitmap(300, 2, bilevel ? 1 : 8, 0x99);
        Image image;
        image.variant = variant;
        image.width = 300;
        image.height = 2;
        image.samplesPerPixel = 0;
        image.bitsPerSample = image.sampleDepth = bilevel                                ? 1
                                                  : variant == tb::VARIANT_4BIT_PACKBITS ? 4
                                                                                         : 8;
        image.strips = {Bytes(4, 0x42)};
        EXPECT_EQ(Decode(image, bitmap), 0);
    }
}

TEST(StripWorkLayout, StandardRowsUseTheStandardBufferAndRowSlots) {
    // The read buffer, then each row slot with 4 spare bytes, then the fax lookups; never more
    // than 64 KiB beside three rows.
    using K = tb::RowKind;
    constexpr size_t B = tb::READ_BUFFER_BYTES;
    const struct {
        K kind;
        uint32_t rowBytes;
        uint16_t width;
        size_t total;
    } cases[] = {
        {K::Bits, 100, 800, B + 104},
        {K::Widen, 100, 200, B + 2 * 104},
        {K::Bytes, 4000, 4000, B},
        {K::Rgb, 12000, 4000, B},
        {K::PackBitsBits, 100, 800, B + 104},
        {K::PackBitsBytes, 6000, 6000, B + 6004},
        {K::FaxT6, 216, 1728, B + 220 + 16512},
        {K::PackBitsWiden, 3000, 6000, B + 2 * 3004},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.kind));
        const tb::StripWorkLayout layout = tb::LayoutStripWork({c.kind, c.rowBytes, c.width});
        EXPECT_EQ(layout.inputCapacity, tb::READ_BUFFER_BYTES);
        EXPECT_EQ(layout.totalBytes, c.total);
        EXPECT_LE(layout.totalBytes, 65536u + 3u * c.rowBytes);
    }
    // A wide T.6 page: the read buffer gives way to the reference line, down to the standard
    // buffer, so that the whole decode stays within 64 KiB beside three rows.
    for (const uint16_t width :
         {uint16_t(8000), uint16_t(17383), uint16_t(32768), uint16_t(32769), uint16_t(65535)}) {
        const uint32_t rowBytes = (width + 7u) / 8u;
        const tb::StripWorkLayout t6 = tb::LayoutStripWork({K::FaxT6, rowBytes, width});
        EXPECT_GE(t6.inputCapacity, tb::INPUT_BUFFER_SIZE) << width;
        EXPECT_LE(t6.totalBytes + tb::ReferenceLineBytes(width), 65536u + 3u * rowBytes) << width;
    }
    // A PackBits row of 21000 bytes needs 42000 in reserve: its buffer holds that and a row.
    const tb::StripWorkLayout wide = tb::LayoutStripWork({K::PackBitsBytes, 21000, 21000});
    EXPECT_GE(wide.inputCapacity, 3u * 21000);
}

} // namespace
