// The strip decoder on hand-made strips: the row decoders, placement at any bit offset, the
// photometric steps, progress and cancel, exhausted and unreadable input, rows longer than the
// standard input buffer, and allocation failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "tiff/progress.h"
#include "codecs/strip_input.h"
#include "hostio/file_blocks.h"
#include "hostio/platform.h"
#include "reader/classify.h"
#include "reader/read_driver.h"
#include "codecs/ccitt_decoder.h"
#include "codecs/strip_rows.h"
#include "tests/oracle/read_check.h"
#include "tests/support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------------------------
// UnpackBitsRow

struct PackBitsCase {
    const char* name;
    Bytes source;
    uint32_t n;
    Bytes row;
    uint32_t consumed;
};

TEST(UnpackBitsRow, DecodesRunsAndCutsThemAtTheRowsEnd) {
    const std::vector<PackBitsCase> cases = {
        {"replicate", {0xFE, 0xAA}, 3, {0xAA, 0xAA, 0xAA}, 2},
        {"no-op header skipped", {0x80, 0x02, 0x41, 0x42, 0x43}, 3, {0x41, 0x42, 0x43}, 5},
        {"literal cut at the row's end", {0x03, 0x01, 0x02, 0x03, 0x04}, 2, {0x01, 0x02}, 3},
        {"replicate cut at the row's end", {0xFD, 0x11, 0x00, 0x22}, 2, {0x11, 0x11}, 2},
        {"literal then replicate",
         {0x02, 0x01, 0x02, 0x03, 0xFE, 0x09},
         6,
         {0x01, 0x02, 0x03, 0x09, 0x09, 0x09},
         6},
        {"longest replicate", {0x81, 0x7E}, 128, Bytes(128, 0x7E), 2},
        {"no-ops between runs",
         {0x80, 0x80, 0x00, 0x05, 0x80, 0xFF, 0x06},
         3,
         {0x05, 0x06, 0x06},
         7},
        // Input that ends inside the row: what it held is used, the rest of the row is blank.
        {"literal runs out", {0x05, 0x01, 0x02}, 6, {0x01, 0x02, 0, 0, 0, 0}, 3},
        {"replicate without its byte", {0x00, 0x07, 0xFE}, 3, {0x07, 0, 0}, 3},
        {"only no-ops", Bytes(40, 0x80), 4, {0, 0, 0, 0}, 40},
        {"nothing at all", {}, 2, {0, 0}, 0},
    };
    for (const PackBitsCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Exactly as long as the case says, so the sanitizer sees any byte read beyond them.
        auto source = std::make_unique<uint8_t[]>(c.source.size() + (c.source.empty() ? 1 : 0));
        if (!c.source.empty()) std::memcpy(source.get(), c.source.data(), c.source.size());
        auto row = std::make_unique<uint8_t[]>(c.n);
        std::memset(row.get(), 0xEE, c.n);
        const uint32_t consumed =
            tb::UnpackBitsRow(row.get(), source.get(), c.n, uint32_t(c.source.size()));
        EXPECT_EQ(consumed, c.consumed);
        EXPECT_EQ(Bytes(row.get(), row.get() + c.n), c.row);
    }
}

TEST(UnpackBitsRow, NeverReadsPastALongChainOfNoOps) {
    // Far more no-op headers than any row buffer: the decoder stops at the last byte it has.
    const uint32_t length = 50000;
    auto source = std::make_unique<uint8_t[]>(length);
    std::memset(source.get(), 0x80, length);
    source[length - 2] = 0xFD; // a replicate run whose byte is the last one held
    source[length - 1] = 0x33;
    uint8_t row[6];
    std::memset(row, 0xEE, sizeof row);
    EXPECT_EQ(tb::UnpackBitsRow(row, source.get(), 6, length), length);
    EXPECT_EQ(Bytes(row, row + 6), (Bytes{0x33, 0x33, 0x33, 0x33, 0, 0}));
}

// PackBits one byte at a time, as the format defines it: the row, the bytes consumed, and
// whether the source held the whole row.
struct ReferenceRow {
    Bytes row;
    uint32_t used;
    bool complete;
};
ReferenceRow ReferenceUnpackBits(const Bytes& source, uint32_t n) {
    Bytes row;
    uint32_t used = 0;
    while (row.size() < n && used < source.size()) {
        const uint32_t header = source[used++];
        if (header < 128) {
            for (uint32_t k = 0; k <= header && row.size() < n && used < source.size(); ++k)
                row.push_back(source[used++]);
        } else if (header > 128 && used < source.size()) {
            const uint8_t value = source[used++];
            for (uint32_t k = 0; k < 257 - header && row.size() < n; ++k)
                row.push_back(value);
        }
    }
    const bool complete = row.size() == n;
    row.resize(n, 0);
    return {row, used, complete};
}

// Random PackBits streams against the byte-by-byte reference, in buffers of exactly their size
// so that a whole-piece move touching a byte outside them is caught.
struct RandomRuns {
    uint32_t seed;
    int trials;
    uint32_t longestSource, longestRow;
    bool mostlyShortRuns; // 12 runs in 16 are 1 to 4 bytes long, the rest up to 128
    uint32_t noOpOneIn;   // a no-op header after one run in this many
};

void ExpectUnpacksAsTheReference(const RandomRuns& shape) {
    std::mt19937 random(shape.seed);
    for (int trial = 0; trial < shape.trials; ++trial) {
        Bytes source;
        const size_t sourceLength = 1 + random() % shape.longestSource;
        while (source.size() < sourceLength) {
            const bool shortRun = shape.mostlyShortRuns && random() % 16 < 12;
            const uint32_t length = shortRun ? 1 + random() % 4 : 1 + random() % 128;
            if (random() % 2) {
                source.push_back(uint8_t(length - 1));
                for (uint32_t k = 0; k < length; ++k)
                    source.push_back(uint8_t(random()));
            } else {
                source.push_back(uint8_t(257 - std::max<uint32_t>(length, 2)));
                source.push_back(uint8_t(random()));
            }
            if (random() % shape.noOpOneIn == 0) source.push_back(0x80);
        }
        source.resize(sourceLength);
        const uint32_t n = 1 + random() % shape.longestRow;
        auto input = std::make_unique<uint8_t[]>(source.size());
        std::memcpy(input.get(), source.data(), source.size());
        auto row = std::make_unique<uint8_t[]>(n);
        std::memset(row.get(), 0xEE, n);
        const auto [expected, used, complete] = ReferenceUnpackBits(source, n);
        ASSERT_EQ(tb::UnpackBitsRow(row.get(), input.get(), n, uint32_t(source.size())), used)
            << "trial " << trial;
        ASSERT_EQ(Bytes(row.get(), row.get() + n), expected) << "trial " << trial;
        // Unpacked inverted, as a row goes straight into a bitmap that flips it: the same
        // row with every byte flipped, the blank rest included, and the same bytes consumed.
        bool whole = false;
        ASSERT_EQ(tb::UnpackRuns(row.get(), input.get(), n, uint32_t(source.size()), 0xFF, &whole),
                  used)
            << "trial " << trial;
        ASSERT_EQ(whole, complete) << "trial " << trial;
        for (uint32_t k = 0; k < n; ++k)
            ASSERT_EQ(row[k], uint8_t(~expected[k])) << "trial " << trial << ", byte " << k;
        // The bound that lets a row go straight into the bitmap: exactly what it consumes,
        // and only when the source completes it.
        ASSERT_EQ(tb::PackBitsRowExtent(input.get(), n, uint32_t(source.size())),
                  complete ? used : UINT32_MAX)
            << "trial " << trial;
    }
}

TEST(UnpackBitsRow, MatchesTheByteReferenceOnRandomRunsOfEveryLength) {
    // Runs of every length up to 128 against rows and inputs that end anywhere.
    ExpectUnpacksAsTheReference({20261222, 400, 600, 700, false, 16});
}

TEST(UnpackBitsRow, MatchesTheByteReferenceOnLongRowsOfShortRuns) {
    // A photo's rows: thousands of bytes in runs mostly 1 to 4 bytes long, replicate and
    // literal at random, with the odd long run and no-op, cut at a row end or an input end
    // anywhere. Runs are written in wide pieces chosen by a mask, so a literal's bytes and a
    // replicate's must never be mixed up and nothing may land outside the row.
    ExpectUnpacksAsTheReference({20261223, 300, 5000, 4000, true, 32});
}

// A row's last run, of either kind, as long as the row or longer and cut at its end, at every
// row length past the wide pieces' reach: the run fills the row exactly (flipped or not) and
// nothing is read or written outside the input and the row.
TEST(UnpackBitsRow, ARunCutAtTheRowsEndFillsItExactly) {
    for (uint32_t n = 1; n <= 140; ++n)
        for (const bool literal : {false, true})
            for (const uint32_t extra : {0u, 1u, 5u})
                for (const uint8_t flip : {uint8_t(0), uint8_t(0xFF)}) {
                    const uint32_t length = std::min(n + extra, 128u);
                    Bytes source;
                    if (literal) {
                        source.push_back(uint8_t(length - 1));
                        for (uint32_t k = 0; k < length; ++k)
                            source.push_back(uint8_t(3 * k + n));
                    } else {
                        source.push_back(uint8_t(257 - std::max(length, 2u)));
                        source.push_back(uint8_t(n));
                    }
                    // Rows beyond 128 bytes are completed by a second run of the same kind.
                    while (source.size() < 2 + 2 * 129 && n > 128) {
                        source.push_back(0xFE);
                        source.push_back(0x6C);
                    }
                    const auto [expected, used, complete] = ReferenceUnpackBits(source, n);
                    ASSERT_TRUE(complete);
                    auto input = std::make_unique<uint8_t[]>(source.size());
                    std::memcpy(input.get(), source.data(), source.size());
                    auto row = std::make_unique<uint8_t[]>(n);
                    std::memset(row.get(), 0xEE, n);
                    bool whole = false;
                    ASSERT_EQ(tb::UnpackRuns(row.get(), input.get(), n, uint32_t(source.size()),
                                             flip, &whole),
                              used)
                        << n << " bytes, literal " << literal << ", extra " << extra;
                    EXPECT_TRUE(whole);
                    for (uint32_t k = 0; k < n; ++k)
                        ASSERT_EQ(row[k], uint8_t(expected[k] ^ flip))
                            << n << " bytes, literal " << literal << ", extra " << extra
                            << ", byte " << k;
                }
}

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

thread_local std::vector<int32_t>* progressSeen = nullptr;
thread_local int32_t cancelAtCall = 0; // 1-based; 0 never

int16_t TB_CALL RecordProgress(int32_t, int32_t percent) {
    if (progressSeen == nullptr) return 0;
    progressSeen->push_back(percent);
    return int32_t(progressSeen->size()) == cancelAtCall ? int16_t(ERR_CANCELLED) : 0;
}

// An image as the decoder sees it once the driver has parsed and classified it.
struct Image {
    int16_t variant = tb::VARIANT_8BIT_NONE;
    uint16_t width = 1, height = 1;
    uint16_t bitsPerSample = 8, samplesPerPixel = 1;
    uint16_t photometric = 1;
    uint16_t sampleDepth = 8;
    int16_t colorMapCount = 0;
    uint16_t fillOrder = 1;
    std::vector<Bytes> strips;
    uint32_t gap = 0;            // bytes between the strips in the file
    int64_t truncateTo = -1;     // cut the file to this length
    uint32_t offsetShift = 0;    // added to every StripOffsets value
    uint32_t failAllocation = 0; // the decode's Nth allocation fails
    uint32_t rowsPerStrip = 0;   // each strip's rows start where that strip does
    uint32_t failRead = 0;       // the decode's Nth file read fails
    int32_t strayStrip = -1;     // this strip's offset lies past the end of the file
};

class StripDecoderTest : public ::testing::Test {
  protected:
    void TearDown() override {
        tb::platform::ClearFaultPlan();
        progressSeen = nullptr;
        cancelAtCall = 0;
        tb::Progress() = tb::ProgressState{};
    }

    // Writes the strips into a file, opens it and sets the driver's state for them; then
    // decodes into the bitmap's area.
    int16_t Decode(const Image& image, tbtest::TestBitmap& bitmap) {
        Bytes file;
        std::vector<uint32_t> offsets, counts;
        for (const Bytes& strip : image.strips) {
            file.insert(file.end(), image.gap, 0xC3);
            offsets.push_back(uint32_t(file.size()) + image.offsetShift);
            counts.push_back(uint32_t(strip.size()));
            file.insert(file.end(), strip.begin(), strip.end());
        }
        if (image.truncateTo >= 0) file.resize(size_t(image.truncateTo));
        if (image.strayStrip >= 0) offsets[size_t(image.strayStrip)] = uint32_t(file.size()) + 1000;
        const std::string path = dir_.File("strips.bin");
        tbtest::WriteFile(path, file);
        block_ = std::make_unique<tbtest::FileBlock>(path);
        EXPECT_EQ(tb::FileBlockOpen(*block_, tb::OPEN_READ), 0);

        tb::ReadContext c;
        c.block = *block_;
        c.info.Width = image.width;
        c.info.Height = image.height;
        c.info.BitsPerSample = image.bitsPerSample;
        c.info.SamplesPerPixel = image.samplesPerPixel;
        c.info.Photometric = image.photometric;
        c.variant = image.variant;
        c.sampleDepth = image.sampleDepth;
        c.hasColorMap = image.colorMapCount != 0;
        c.fillOrder = image.fillOrder;
        c.stripCount = int32_t(image.strips.size());
        c.stripOffsets = offsets.data();
        c.stripByteCounts = counts.data();
        c.fileRowBytes = uint32_t(tb::FileRowBytes(c.info));
        c.rowsPerStrip = image.rowsPerStrip;
        const ImageDescriptor& d = bitmap.desc;
        c.PlacedRows = std::min<uint16_t>(image.height, uint16_t(d.EndY - d.StartY + 1));
        c.PlacedColumns = std::min<uint16_t>(image.width, uint16_t(d.EndX - d.StartX + 1));
        tb::Progress().progressFunction = &RecordProgress;
        if (image.failAllocation != 0 || image.failRead != 0) {
            tb::platform::FaultPlan plan;
            plan.failAllocation = image.failAllocation;
            plan.failRead = image.failRead;
            tb::platform::SetFaultPlan(plan);
        }

        const auto before = tb::platform::GetMemoryCounters();
        const int16_t result = tb::DecodeImage(c, d);
        tb::platform::ClearFaultPlan();
        // The work block goes on every way out.
        EXPECT_EQ(tb::platform::GetMemoryCounters().liveBlocks, before.liveBlocks);
        tb::FileBlockClose(*block_);
        return result;
    }

    tbtest::TempDir dir_;
    std::unique_ptr<tbtest::FileBlock> block_;
};

Bytes Concat(const std::vector<Bytes>& rows) {
    Bytes all;
    for (const Bytes& r : rows)
        all.insert(all.end(), r.begin(), r.end());
    return all;
}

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

// ---------------------------------------------------------------------------------------------
// Uncompressed rows long enough to be read straight into the bitmap (MIN_DIRECT_ROW_BYTES and
// more): whatever the strips' layout, the area and the way the file ends, they are placed as
// the strip input places shorter ones, and a row the file does not hold whole never is.

// A kind of uncompressed image whose rows are just long enough.
struct WideKind {
    const char* name;
    int16_t variant;
    uint16_t bits, samples, photometric;
    int16_t colorMapCount;
    uint16_t depth; // the bitmap's
    // Pixels a row needs to hold MIN_DIRECT_ROW_BYTES bytes, and a few more.
    uint16_t Width() const {
        const uint32_t bitsPerPixel = uint32_t(bits) * samples;
        return uint16_t((uint64_t(tb::MIN_DIRECT_ROW_BYTES) * 8 + bitsPerPixel - 1) / bitsPerPixel +
                        13);
    }
};

const WideKind WIDE_KINDS[] = {
    {"grey", tb::VARIANT_8BIT_NONE, 8, 1, 1, 0, 8},
    {"grey WhiteIsZero", tb::VARIANT_8BIT_NONE, 8, 1, 0, 0, 8},
    {"rgb", tb::VARIANT_RGB_NONE, 8, 3, 2, 0, 24},
    {"bilevel WhiteIsZero", tb::VARIANT_1BIT_NONE, 1, 1, 0, 0, 1},
    {"bilevel BlackIsZero", tb::VARIANT_1BIT_NONE, 1, 1, 1, 0, 1},
    {"4-bit grey", tb::VARIANT_4BIT_NONE, 4, 1, 1, 0, 8},
    {"4-bit WhiteIsZero", tb::VARIANT_4BIT_NONE, 4, 1, 0, 0, 8},
    {"5-bit palette", tb::VARIANT_4BIT_NONE, 5, 1, 1, 32, 8},
    {"6-bit grey", tb::VARIANT_4BIT_NONE, 6, 1, 1, 0, 8},
};

// The file's rows: random bytes, with a 1-bit or packed row's pad bits random as well.
std::vector<Bytes> WideRows(const WideKind& k, uint16_t width, uint16_t height, uint32_t seed) {
    std::mt19937 random(seed);
    const size_t rowBytes = (size_t(width) * k.bits * k.samples + 7) / 8;
    std::vector<Bytes> rows(height, Bytes(rowBytes));
    for (Bytes& row : rows)
        for (uint8_t& v : row)
            v = uint8_t(random());
    return rows;
}

// The image as the filter places it: inverted for WhiteIsZero, blue-green-red, widened
// samples as grey levels (or indexes with a ColorMap).
tbtest::ExpectedBitmap WideExpected(const WideKind& k, uint16_t width,
                                    const std::vector<Bytes>& rows) {
    tbtest::ExpectedBitmap e;
    e.depth = k.depth;
    e.width = width;
    e.height = uint32_t(rows.size());
    e.rowBytes = k.depth == 1 ? (width + 7u) / 8u : uint32_t(width) * (k.depth / 8u);
    const uint8_t flip = k.photometric == 0 ? 0xFF : 0x00;
    for (const Bytes& row : rows) {
        Bytes placed(e.rowBytes);
        for (uint32_t x = 0; x < width; ++x) {
            if (k.depth == 24) {
                for (int c = 0; c < 3; ++c)
                    placed[3 * x + c] = row[3 * x + 2 - c];
            } else if (k.depth == 1) {
                placed[x / 8] = uint8_t(placed[x / 8] | (((row[x / 8] ^ flip) & (0x80 >> x % 8))));
            } else if (k.bits == 8) {
                placed[x] = uint8_t(row[x] ^ flip);
            } else {
                uint32_t v = 0;
                for (uint32_t j = 0; j < k.bits; ++j) {
                    const uint32_t bit = x * k.bits + j;
                    v = (v << 1) | ((row[bit / 8] >> (7 - bit % 8)) & 1u);
                }
                placed[x] = uint8_t((k.colorMapCount ? v : v << (8 - k.bits)) ^ flip);
            }
        }
        e.rows.insert(e.rows.end(), placed.begin(), placed.end());
    }
    return e;
}

// The expected image cut to its first `rows` rows.
tbtest::ExpectedBitmap Head(tbtest::ExpectedBitmap e, uint32_t rows) {
    e.height = std::min(e.height, rows);
    e.rows.resize(size_t(e.height) * e.rowBytes);
    return e;
}

// How the rows lie in the file, and how the file ends.
struct WideLayout {
    const char* name;
    uint32_t rowsPerStrip;   // rows a strip holds (0: one strip)
    bool stripRows;          // each strip's rows start where the strip does
    uint32_t pad;            // bytes after each strip's rows, counted in its byte count
    uint32_t gap;            // bytes between strips in the file
    double stripRowsOfBytes; // strips of this many rows' bytes (rows run on between strips)
    double cutInRow;         // the file ends this far into the rows (-1: it holds them all)
    int32_t strayStrip;      // this strip lies past the end of the file
    uint32_t rowsHeld;       // rows the read places
    bool fails;
};

constexpr uint16_t WIDE_HEIGHT = 11;

const WideLayout WIDE_LAYOUTS[] = {
    {"one strip", 0, false, 0, 0, 0, -1, -1, WIDE_HEIGHT, false},
    {"strips of 3 rows", 3, true, 0, 0, 0, -1, -1, WIDE_HEIGHT, false},
    {"strips of 3 rows apart", 3, true, 0, 7, 0, -1, -1, WIDE_HEIGHT, false},
    {"padded strips of 3 rows", 3, true, 5, 0, 0, -1, -1, WIDE_HEIGHT, false},
    {"strips of 2 rows read as one stream", 2, false, 0, 0, 0, -1, -1, WIDE_HEIGHT, false},
    {"rows that run on between strips", 0, false, 0, 0, 1.5, -1, -1, WIDE_HEIGHT, false},
    {"rows that run on, strips apart", 0, false, 0, 3, 2.25, -1, -1, WIDE_HEIGHT, false},
    {"one strip cut in row 5", 0, false, 0, 0, 0, 4.5, -1, 4, true},
    {"strips of 3 cut in row 8", 3, true, 0, 0, 0, 7.25, -1, 7, true},
    {"padded strips cut in the last pad", 3, true, 4, 0, 0, 11.1, -1, WIDE_HEIGHT, false},
    {"third strip past the end", 3, true, 0, 0, 0, -1, 2, 6, true},
    {"a stream's third strip past the end", 3, false, 0, 0, 0, -1, 2, 6, true},
};

// Where in the bitmap the image goes: the bitmap's size beside the image's, and the area.
struct WideArea {
    const char* name;
    int32_t extraWidth, extraHeight;
    uint16_t x0, y0;
    int32_t cropRight; // columns of the image the area leaves out on the right
};

const WideArea WIDE_AREAS[] = {
    {"whole bitmap", 0, 0, 0, 0, 0},
    {"inside a larger bitmap", 21, 4, 8, 2, -13},
    {"cropped", 9, 0, 8, 0, 9},
    {"cropped at an odd column", 9, 1, 3, 1, 9},
};

class WideRowsTest : public StripDecoderTest {
  protected:
    // The image's strips for a layout.
    Image Build(const WideKind& k, const WideLayout& l, const std::vector<Bytes>& rows,
                uint16_t width) {
        Image image;
        image.variant = k.variant;
        image.width = width;
        image.height = WIDE_HEIGHT;
        image.bitsPerSample = image.sampleDepth = k.bits;
        image.samplesPerPixel = k.samples;
        image.photometric = k.photometric;
        image.colorMapCount = k.colorMapCount;
        image.gap = l.gap;
        image.rowsPerStrip = l.stripRows ? l.rowsPerStrip : 0;
        image.strayStrip = l.strayStrip;
        const Bytes all = Concat(rows);
        const size_t rowBytes = rows[0].size();
        if (l.stripRowsOfBytes > 0) {
            const auto size = size_t(l.stripRowsOfBytes * double(rowBytes));
            for (size_t at = 0; at < all.size(); at += size)
                image.strips.emplace_back(all.begin() + long(at),
                                          all.begin() + long(std::min(all.size(), at + size)));
        } else {
            const uint32_t per = l.rowsPerStrip ? l.rowsPerStrip : WIDE_HEIGHT;
            for (uint32_t r = 0; r < WIDE_HEIGHT; r += per) {
                Bytes strip;
                for (uint32_t k2 = r; k2 < std::min<uint32_t>(WIDE_HEIGHT, r + per); ++k2)
                    strip.insert(strip.end(), rows[k2].begin(), rows[k2].end());
                strip.insert(strip.end(), l.pad, 0xE7);
                image.strips.push_back(strip);
            }
        }
        if (l.cutInRow >= 0) {
            // Rows and the pads before them, when each strip holds the same rows.
            const double rowsIn = l.cutInRow;
            const uint32_t per = l.rowsPerStrip ? l.rowsPerStrip : WIDE_HEIGHT;
            const double strips = double(uint32_t(rowsIn) / per);
            image.truncateTo =
                int64_t(rowsIn * double(rowBytes) + strips * (l.pad + l.gap) + l.gap);
        }
        return image;
    }
};

TEST_F(WideRowsTest, RowsArePlacedWholeOrNotAtAllInEveryLayoutAndArea) {
    uint32_t seed = 1;
    for (const WideKind& k : WIDE_KINDS) {
        const uint16_t width = k.Width();
        const std::vector<Bytes> rows = WideRows(k, width, WIDE_HEIGHT, seed++);
        const tbtest::ExpectedBitmap expected = WideExpected(k, width, rows);
        for (const WideLayout& l : WIDE_LAYOUTS) {
            for (const WideArea& a : WIDE_AREAS) {
                SCOPED_TRACE(testing::Message() << k.name << ", " << l.name << ", " << a.name);
                tbtest::TestBitmap bitmap(int32_t(width) + a.extraWidth,
                                          WIDE_HEIGHT + a.extraHeight, k.depth, 0x99);
                const int32_t x1 = int32_t(a.x0) + int32_t(width) - 1 - a.cropRight;
                bitmap.SetArea(a.x0, a.y0,
                               uint16_t(std::min<int32_t>(x1, int32_t(width) + a.extraWidth - 1)),
                               uint16_t(WIDE_HEIGHT + a.extraHeight - 1));
                const Bytes before = bitmap.pixels;
                const Image image = Build(k, l, rows, width);
                EXPECT_EQ(Decode(image, bitmap), l.fails ? ERR_BAD_FILE : 0);
                EXPECT_EQ(tbtest::CheckPlacement(Head(expected, l.rowsHeld), bitmap, before), "");
            }
        }
    }
}

// Progress is reported before each row with the values it always had, and a cancel leaves the
// row it was asked about and every row after it untouched, though rows are read in runs.
TEST_F(WideRowsTest, ACancelInsideARunLeavesTheRowsFromItOnUntouched) {
    constexpr uint16_t HEIGHT = 40;
    for (const WideKind& k : {WIDE_KINDS[0], WIDE_KINDS[2], WIDE_KINDS[3]}) {
        const uint16_t width = k.Width();
        const std::vector<Bytes> rows = WideRows(k, width, HEIGHT, 77);
        const tbtest::ExpectedBitmap expected = WideExpected(k, width, rows);
        for (const int32_t cancelAt : {1, 2, 17, 39, 40}) {
            SCOPED_TRACE(testing::Message() << k.name << ", cancel at call " << cancelAt);
            tbtest::TestBitmap bitmap(width, HEIGHT, k.depth, 0x99);
            const Bytes before = bitmap.pixels;
            Image image;
            image.variant = k.variant;
            image.width = width;
            image.height = HEIGHT;
            image.bitsPerSample = image.sampleDepth = k.bits;
            image.samplesPerPixel = k.samples;
            image.photometric = k.photometric;
            image.strips = {Concat(rows)};
            std::vector<int32_t> seen;
            progressSeen = &seen;
            cancelAtCall = cancelAt;
            EXPECT_EQ(Decode(image, bitmap), ERR_CANCELLED);
            std::vector<int32_t> announced;
            for (int32_t r = 0; r < cancelAt; ++r)
                announced.push_back(100 - ((HEIGHT - r - 1) * 100) / HEIGHT);
            EXPECT_EQ(seen, announced);
            EXPECT_EQ(
                tbtest::CheckPlacement(Head(expected, uint32_t(cancelAt - 1)), bitmap, before), "");
        }
    }
}

// A read that fails, wherever it fails, leaves whole rows placed and the rest untouched.
TEST_F(WideRowsTest, AFailedReadLeavesOnlyWholeRows) {
    for (const WideKind& k : {WIDE_KINDS[1], WIDE_KINDS[2], WIDE_KINDS[3], WIDE_KINDS[5]}) {
        const uint16_t width = k.Width();
        const std::vector<Bytes> rows = WideRows(k, width, WIDE_HEIGHT, 5);
        const tbtest::ExpectedBitmap expected = WideExpected(k, width, rows);
        for (const WideLayout& l : {WIDE_LAYOUTS[1], WIDE_LAYOUTS[5]}) {
            bool succeeded = false;
            for (uint32_t n = 1; n < 100 && !succeeded; ++n) {
                SCOPED_TRACE(testing::Message() << k.name << ", " << l.name << ", read " << n);
                tbtest::TestBitmap bitmap(width, WIDE_HEIGHT, k.depth, 0x99);
                bitmap.SetArea(0, 0, uint16_t(width - 1), WIDE_HEIGHT - 1);
                const Bytes before = bitmap.pixels;
                Image image = Build(k, l, rows, width);
                image.failRead = n;
                const int16_t result = Decode(image, bitmap);
                succeeded = result == 0;
                if (!succeeded) {
                    EXPECT_EQ(result, ERR_BAD_FILE);
                }
                bool wholeRows = false;
                for (uint32_t held = 0; held <= WIDE_HEIGHT && !wholeRows; ++held)
                    wholeRows = tbtest::CheckPlacement(Head(expected, held), bitmap, before) == "";
                EXPECT_TRUE(wholeRows);
                if (succeeded) {
                    EXPECT_EQ(tbtest::CheckPlacement(expected, bitmap, before), "");
                }
            }
            EXPECT_TRUE(succeeded);
        }
    }
}

} // namespace
