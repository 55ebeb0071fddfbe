// LZW files written by libtiff and read by the filter: every image must give the pixels
// libtiff decodes (in the bitmap's format), placed at the area's corner and cropped to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/lzw_decoder.h"
#include "hostio/file_blocks.h"
#include "hostio/platform.h"
#include "interface/host_records.h"
#include "reader/classify.h"
#include "reader/directory.h"
#include "tests/oracle/read_check.h"
#include "tests/support/tiff_oracle.h"
#include "tests/support/test_support.h"

namespace tbtest {
namespace {

constexpr uint8_t SENTINEL = 0xC6;

enum class Kind { Grey, Palette, WhiteIsZero, Rgb };

struct ReadCase {
    std::string name;
    Kind kind;
    uint32_t width, height;
    Pattern pattern;
    uint16_t predictor;
    bool bigEndian;
    uint32_t rowsPerStrip; // 0: libtiff's default
    // The bitmap and its area.
    int32_t bitmapWidth, bitmapHeight;
    uint16_t x0, y0, x1, y1;
    uint16_t fillOrder = 1; // 2: libtiff writes the codes with each byte's bits reversed
};

void CheckRead(const ReadCase& c) {
    TiffRecipe recipe;
    recipe.width = c.width;
    recipe.height = c.height;
    recipe.samplesPerPixel = c.kind == Kind::Rgb ? 3 : 1;
    recipe.photometric = c.kind == Kind::Grey          ? 1
                         : c.kind == Kind::WhiteIsZero ? 0
                         : c.kind == Kind::Palette     ? 3
                                                       : 2;
    recipe.compression = 5;
    recipe.predictor = c.predictor;
    recipe.bigEndian = c.bigEndian;
    recipe.rowsPerStrip = c.rowsPerStrip;
    recipe.fillOrder = c.fillOrder;
    if (c.kind == Kind::Palette) recipe.colorMap = MakeColorMap(8, c.width);
    TempDir dir;
    const std::string path = dir.File("in.tif");
    WriteTiff(path, recipe,
              MakeRows(c.pattern, c.width, c.height, 8, recipe.samplesPerPixel, c.height));
    const LibtiffImage image = ReadWithLibtiff(path);
    ASSERT_TRUE(image.ok);
    ASSERT_EQ(image.compression, 5);
    ASSERT_EQ(image.fillOrder, c.fillOrder);
    const ExpectedBitmap expected = ExpectedPixels(image);

    const uint16_t depth = c.kind == Kind::Rgb ? 24 : 8;
    TestBitmap b(c.bitmapWidth, c.bitmapHeight, depth, SENTINEL);
    b.SetArea(c.x0, c.y0, c.x1, c.y1);
    ASSERT_EQ(ReadInto(path, b), 0);
    EXPECT_EQ(CheckPlacement(expected, b, std::vector<uint8_t>(b.pixels.size(), SENTINEL)), "");
    // The colour table: the file's ColorMap, a grey ramp, or none for RGB.
    EXPECT_EQ(b.desc.Colors, c.kind == Kind::Rgb ? 0 : 256);
    if (c.kind == Kind::Palette) {
        EXPECT_EQ(b.desc.TypeFlags & 1, 0);
        for (size_t i = 0; i < 256; ++i) {
            ASSERT_EQ(b.palette[i].rgbRed, recipe.colorMap[i] >> 8) << i;
            ASSERT_EQ(b.palette[i].rgbBlue, recipe.colorMap[512 + i] >> 8) << i;
        }
    } else if (c.kind != Kind::Rgb) {
        EXPECT_EQ(b.desc.TypeFlags & 1, 1);
        EXPECT_EQ(b.palette[200].rgbGreen, 200);
    }
}

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class LzwRead : public ::testing::TestWithParam<ReadCase> {};
TEST_P(LzwRead, GivesLibtiffsPixelsAtTheArea) {
    CheckRead(GetParam());
}

std::vector<ReadCase> Cases() {
    std::vector<ReadCase> cases;
    const struct {
        const char* name;
        Kind kind;
    } kinds[] = {{"grey", Kind::Grey},
                 {"palette", Kind::Palette},
                 {"wiz", Kind::WhiteIsZero},
                 {"rgb", Kind::Rgb}};
    for (const auto& k : kinds)
        for (uint16_t predictor : {1, 2})
            for (bool be : {false, true})
                for (uint32_t rps : {1u, 7u, 0u, 37u}) {
                    ReadCase c{std::string(k.name) + "_p" + std::to_string(predictor) +
                                   (be ? "_be" : "_le") + "_rps" + std::to_string(rps),
                               k.kind, 61, 37, Pattern::Photo, predictor, be, rps,
                               // The area is cropped to the image on the right and bottom
                               // for some, the image to the area for others.
                               80, 50, 3, 2, uint16_t(rps == 7 ? 40 : 70),
                               uint16_t(rps == 1 ? 20 : 45)};
                    cases.push_back(c);
                }
    // Several hundred KB of noise: 12-bit codes and table resets in every strip.
    cases.push_back(
        {"noiseGrey", Kind::Grey, 700, 500, Pattern::Noise, 1, false, 0, 700, 500, 0, 0, 699, 499});
    cases.push_back({"noiseRgbPred_be", Kind::Rgb, 400, 300, Pattern::Noise, 2, true, 0, 420, 310,
                     10, 5, 419, 309});
    cases.push_back({"noiseGreySingleStrip", Kind::Grey, 600, 500, Pattern::Noise, 2, false, 500,
                     600, 500, 0, 0, 599, 499});
    cases.push_back({"rampRgbSingleStrip", Kind::Rgb, 1000, 100, Pattern::Ramp, 1, true, 100, 900,
                     120, 0, 10, 899, 119});
    // Long strings: white runs and text strokes of hundreds of bytes, runs that reach the
    // longest string a table holds and cross many rows, predicted flat rows of zeros.
    cases.push_back({"textGreySingleStrip", Kind::Grey, 900, 400, Pattern::Text, 1, false, 400, 900,
                     400, 0, 0, 899, 399});
    cases.push_back(
        {"textRgbPred", Kind::Rgb, 500, 300, Pattern::Text, 2, false, 0, 510, 300, 7, 0, 506, 299});
    cases.push_back({"whiteGreyNarrow", Kind::Grey, 13, 2000, Pattern::AllWhite, 1, true, 2000, 13,
                     2000, 0, 0, 12, 1999});
    cases.push_back({"whiteRgbPred", Kind::Rgb, 300, 200, Pattern::AllWhite, 2, false, 0, 300, 200,
                     0, 0, 299, 199});
    // FillOrder 2, as libtiff writes and reads it: the bytes of the code stream bit-reversed.
    cases.push_back(
        {"fill2Grey", Kind::Grey, 61, 37, Pattern::Photo, 1, false, 7, 80, 50, 3, 2, 70, 45, 2});
    cases.push_back({"fill2PaletteSingleStrip_be", Kind::Palette, 61, 37, Pattern::Photo, 1, true,
                     37, 61, 37, 0, 0, 60, 36, 2});
    cases.push_back({"fill2NoiseRgbPred", Kind::Rgb, 400, 300, Pattern::Noise, 2, false, 0, 420,
                     310, 10, 5, 419, 309, 2});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Libtiff, LzwRead, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

// Where strip k of a file begins, as the reader's own strip table says.
uint32_t StripOffset(const std::string& path, size_t k) {
    FileBlock block(path);
    tb::TiffInfo info;
    if (tb::ParseDirectory(block, info) != 0 || tb::FileBlockOpen(block, tb::OPEN_READ) < 0)
        return 0;
    uint32_t offset = 0;
    tb::StripTable table;
    if (tb::LoadStripTable(block, table) == 0) {
        if (k < size_t(tb::Directory().StripCount)) offset = table.StripOffsets[k];
        tb::FreeStripTable(table);
    }
    tb::FileBlockClose(block);
    return offset;
}

// A libtiff LZW file with Predictor 2, 40 x 21 in strips of 7 rows, and what it decodes to.
struct PredictedFile {
    std::vector<uint8_t> bytes;
    ExpectedBitmap expected;
};

PredictedFile MakePredictedFile(const TempDir& dir, bool rgb) {
    TiffRecipe recipe;
    recipe.width = 40;
    recipe.height = 21;
    recipe.samplesPerPixel = rgb ? 3 : 1;
    recipe.photometric = rgb ? 2 : 0;
    recipe.compression = 5;
    recipe.predictor = 2;
    recipe.rowsPerStrip = 7;
    const std::string path = dir.File("pred.tif");
    WriteTiff(path, recipe, MakeRows(Pattern::Photo, 40, 21, 8, recipe.samplesPerPixel, 5));
    return {ReadFile(path), ExpectedPixels(ReadWithLibtiff(path))};
}

// Rows before `placed` hold the expected pixels, the rest of the bitmap its old content.
void ExpectRowsPlaced(const TestBitmap& b, const ExpectedBitmap& expected, uint32_t placed) {
    for (uint32_t y = 0; y < uint32_t(b.header.biHeight); ++y) {
        const uint8_t* row = b.Row(y);
        if (y < placed) {
            ASSERT_TRUE(std::equal(row, row + expected.rowBytes, expected.Row(y))) << y;
        } else {
            ASSERT_TRUE(std::all_of(row, row + b.rowBytes, [](uint8_t v) { return v == SENTINEL; }))
                << y;
        }
    }
}

TEST(LzwReadDamaged, PredictorStillRunsOverTheRowsBeforeABadStrip) {
    for (bool rgb : {false, true}) {
        TempDir dir;
        PredictedFile file = MakePredictedFile(dir, rgb);
        const std::string path = dir.File("bad.tif");
        WriteFile(path, file.bytes);
        // The second strip's first code becomes 0 instead of Clear.
        const uint32_t second = StripOffset(path, 1);
        ASSERT_GT(second, 0u);
        file.bytes[second] = 0;
        file.bytes[second + 1] = 0;
        WriteFile(path, file.bytes);
        TestBitmap b(40, 21, rgb ? 24 : 8, SENTINEL);
        EXPECT_EQ(ReadInto(path, b), ERR_BAD_FILE);
        ExpectRowsPlaced(b, file.expected, 7);
    }
}

// A page in strips of one row, as libtiff writes it: the read takes the strips in reads of
// many strips each, with no seek between them, and gives libtiff's pixels.
TEST(LzwReadLayout, OneRowStripsAreReadInFewReadsWithoutSeeks) {
    TempDir dir;
    TiffRecipe recipe;
    recipe.width = 300;
    recipe.height = 2000;
    recipe.compression = 5;
    recipe.rowsPerStrip = 1;
    const std::string path = dir.File("rows.tif");
    WriteTiff(path, recipe, MakeRows(Pattern::Text, 300, 2000, 8, 1, 3));
    const ExpectedBitmap expected = ExpectedPixels(ReadWithLibtiff(path));
    const size_t fileBytes = ReadFile(path).size();
    TestBitmap b(300, 2000, 8, SENTINEL);
    tb::platform::SetFaultPlan({});
    ASSERT_EQ(ReadInto(path, b), 0);
    const tb::platform::FaultCalls calls = tb::platform::GetFaultCalls();
    tb::platform::ClearFaultPlan();
    EXPECT_EQ(CheckPlacement(expected, b, std::vector<uint8_t>(b.pixels.size(), SENTINEL)), "");
    // The directory parse, the strip table and the colour map step take a few of each.
    EXPECT_LT(calls.seeks, 20u);
    EXPECT_LT(calls.reads, 20u + fileBytes / tb::LZW_INPUT_BYTES);
}

int32_t& CancelCall() {
    thread_local int32_t call = 0;
    return call;
}
std::vector<int32_t>& Reported() {
    thread_local std::vector<int32_t> reported;
    return reported;
}
int16_t TB_CALL CancelAtThird(int32_t, int32_t percent) {
    Reported().push_back(percent);
    return ++CancelCall() == 3 ? ERR_CANCELLED : 0;
}

TEST(LzwReadDamaged, CancelAfterTheThirdRowKeepsTwoRestoredRows) {
    TempDir dir;
    const PredictedFile file = MakePredictedFile(dir, false);
    const std::string path = dir.File("pred.tif");
    TestBitmap b(40, 21, 8, SENTINEL);
    b.SetArea(0, 0, 39, 3);
    CancelCall() = 0;
    Reported().clear();
    ProgressRecord record{&CancelAtThird, 0};
    EXPECT_EQ(ReadInto(path, b, &record), ERR_CANCELLED);
    EXPECT_EQ(Reported(), (std::vector<int32_t>{0, 25, 50}));
    EXPECT_EQ(b.desc.Colors, 0);
    ExpectRowsPlaced(b, file.expected, 2);
}

TEST(LzwReadDamaged, TruncatedFilesKeepTheRowsTheyHold) {
    // The filter's own LZW files have their directory in front, so a cut leaves it readable:
    // 200 x 150 noise in strips of 60 rows.
    TempDir dir;
    TestBitmap source(200, 150, 8);
    uint32_t seed = 17;
    for (uint8_t& v : source.pixels)
        v = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
    source.desc.TypeFlags = 1;
    const std::string path = dir.File("whole.tif");
    {
        FileBlock block(path);
        ProgressRecord record{nullptr, 1};
        ASSERT_EQ(WriteBitmap(&source.desc, block, &record), 0);
    }
    const std::vector<uint8_t> whole = ReadFile(path);
    const uint32_t starts[] = {StripOffset(path, 0), StripOffset(path, 1), StripOffset(path, 2)};
    ASSERT_TRUE(starts[0] < starts[1] && starts[1] < starts[2] && starts[2] < whole.size());
    for (size_t cut : {size_t(starts[0]) + 1, size_t(starts[0]) + 9000, size_t(starts[1]),
                       size_t(starts[1]) + 8096, size_t(starts[2]) + 5, whole.size() - 40}) {
        WriteFile(path, std::vector<uint8_t>(whole.begin(), whole.begin() + cut));
        TestBitmap b(200, 150, 8, SENTINEL);
        EXPECT_EQ(ReadInto(path, b), ERR_BAD_FILE) << cut;
        // The rows placed are the image's first rows, all of those in strips before the cut.
        uint32_t placed = 0;
        while (placed < 150 && std::equal(b.Row(placed), b.Row(placed) + 200, source.Row(placed)))
            ++placed;
        const uint32_t stripsBefore = cut >= starts[2] ? 2 : cut >= starts[1] ? 1 : 0;
        EXPECT_GE(placed, 60 * stripsBefore) << cut;
        EXPECT_LT(placed, 150u) << cut;
        for (uint32_t y = placed; y < 150; ++y)
            ASSERT_TRUE(
                std::all_of(b.Row(y), b.Row(y) + 200, [](uint8_t v) { return v == SENTINEL; }))
                << cut << " " << y;
    }
}

TEST(LzwReadDamaged, RandomlyDamagedFilesFailCleanly) {
    TempDir dir;
    const std::string path = dir.File("damaged.tif");
    for (bool rgb : {false, true}) {
        const PredictedFile file = MakePredictedFile(dir, rgb);
        uint32_t seed = rgb ? 7 : 3;
        auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
        for (int trial = 0; trial < 60; ++trial) {
            std::vector<uint8_t> bytes = file.bytes;
            if (trial % 4 == 3) bytes.resize(next() % bytes.size());
            for (int k = 0, n = 1 + int(next() % 12); k < n && !bytes.empty(); ++k)
                bytes[next() % bytes.size()] = uint8_t(next());
            WriteFile(path, bytes);
            TestBitmap b(40, 21, rgb ? 24 : 8, SENTINEL);
            const int32_t result = ReadInto(path, b);
            EXPECT_TRUE(result == 0 || result == ERR_BAD_FILE || result == ERR_UNSUPPORTED ||
                        result == ERR_BAD_DEPTH || result == ERR_NO_MEMORY)
                << trial << ": " << result;
            EXPECT_GE(b.desc.Colors, 0);
        }
    }
}

// Sample files from elsewhere: old-style LZW (its first code is not Clear) fails cleanly; LZW
// into a bitmap of another depth than the image's, and at sample depths the reader does not
// take, is refused before any strip is read.
TEST(LzwReadSamples, OldStyleCodesFailAndOtherDepthsAreRefused) {
    TB_NEEDS_SAMPLES();
    const std::string dir = TB_TESTDATA_DIR;
    const struct {
        const char* file;
        uint16_t depth;
        int32_t result;
    } cases[] = {
        {"quad-lzw-compat.tiff", 24, ERR_BAD_FILE},
        {"lzw-single-strip.tiff", 8, ERR_BAD_DEPTH},
        {"lzw-single-strip.tiff", 24, ERR_BAD_DEPTH},
        // No reader takes 64-bit samples at all: the file itself is refused.
        {"test_float64_predictor2_le_lzw.tif", 8, ERR_BAD_FILE},
        {"test_float64_predictor2_be_lzw.tif", 24, ERR_BAD_FILE},
    };
    for (const auto& c : cases) {
        TestBitmap b(64, 48, c.depth, SENTINEL);
        EXPECT_EQ(ReadInto(dir + "/" + c.file, b), c.result) << c.file;
        EXPECT_TRUE(std::all_of(b.pixels.begin(), b.pixels.end(), [](uint8_t v) {
            return v == SENTINEL;
        })) << c.file;
    }
}

} // namespace
} // namespace tbtest
