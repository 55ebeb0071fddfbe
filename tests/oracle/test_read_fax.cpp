// ReadBitmap on bilevel fax files: modified Huffman, 1-D T.4 with byte-aligned EOLs and T.6
// files written by libtiff (both fill orders, both photometric interpretations, several
// strips, widths around byte boundaries and up to 4000 and more) must place the pixels libtiff
// decodes, cropped to the area; progress, cancel, refused rows and failed allocations end the
// read as a host expects.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <random>

#include "hostio/platform.h"
#include "tests/oracle/read_check.h"
#include "tests/support/fax_input.h"
#include "tests/support/rgba_reference.h"
#include "tests/support/test_support.h"

namespace tbtest {
namespace {

using Bytes = std::vector<uint8_t>;

struct FaxShape {
    Pattern pattern;
    uint32_t width, height, rowsPerStrip;
    bool invert; // the pattern flipped, so that rows start with the other colour
};

std::string WriteFax(const TempDir& dir, uint16_t compression, uint16_t fillOrder,
                     uint16_t photometric, const FaxShape& s) {
    TiffRecipe recipe;
    recipe.width = s.width;
    recipe.height = s.height;
    recipe.bitsPerSample = 1;
    recipe.photometric = photometric;
    recipe.compression = compression;
    recipe.fillOrder = fillOrder;
    recipe.t4Options = compression == 3 ? 4 : 0;
    recipe.rowsPerStrip = s.rowsPerStrip;
    Bytes rows = MakeRows(s.pattern, s.width, s.height, 1, 1, s.width * 31 + s.height);
    if (s.invert)
        for (uint8_t& b : rows)
            b = uint8_t(~b);
    const std::string path = dir.File("fax.tif");
    WriteTiff(path, recipe, rows);
    return path;
}

// A bitmap whose bits are unlike anything a read is likely to leave.
TestBitmap NoisyBitmap(int32_t width, int32_t height, uint32_t seed) {
    TestBitmap bitmap(width, height, 1);
    std::mt19937 random(seed);
    for (uint8_t& b : bitmap.pixels)
        b = uint8_t(random());
    return bitmap;
}

class FaxReads : public ::testing::TestWithParam<std::tuple<uint16_t, uint16_t, uint16_t>> {};

TEST_P(FaxReads, PlaceLibtiffsPixels) {
    const auto [compression, fillOrder, photometric] = GetParam();
    const FaxShape shapes[] = {
        {Pattern::Text, 1728, 50, 9, false},    {Pattern::Text, 2048, 12, 0, true},
        {Pattern::Checker, 61, 9, 4, false},    {Pattern::Checker, 9, 5, 1, true},
        {Pattern::AllWhite, 2560, 7, 3, false}, {Pattern::AllBlack, 33, 6, 6, false},
        {Pattern::Text, 4001, 9, 2, true},      {Pattern::Noise, 200, 20, 7, false},
    };
    for (const FaxShape& s : shapes) {
        SCOPED_TRACE(std::to_string(s.width) + " x " + std::to_string(s.height));
        TempDir dir;
        const std::string path = WriteFax(dir, compression, fillOrder, photometric, s);
        const ExpectedBitmap expected = ExpectedFor(path);
        ASSERT_EQ(expected.depth, 1);
        TestBitmap bitmap = NoisyBitmap(int32_t(s.width), int32_t(s.height), s.width);
        const Bytes before = bitmap.pixels;
        ASSERT_EQ(ReadInto(path, bitmap), 0);
        EXPECT_EQ(CheckPlacement(expected, bitmap, before), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, FaxReads,
                         ::testing::Combine(::testing::Values(uint16_t(2), uint16_t(3),
                                                              uint16_t(4)),
                                            ::testing::Values(uint16_t(1), uint16_t(2)),
                                            ::testing::Values(uint16_t(0), uint16_t(1))),
                         [](const auto& info) {
                             return Concat("C", std::to_string(std::get<0>(info.param)), "_F",
                                           std::to_string(std::get<1>(info.param)), "_P",
                                           std::to_string(std::get<2>(info.param)));
                         });

TEST(FaxReadsCropped, AreasSmallerAndLargerThanTheImage) {
    const struct {
        int32_t bitmapWidth, bitmapHeight;
        uint16_t x0, y0, x1, y1;
    } areas[] = {
        {200, 30, 3, 2, 150, 25},  // cropped on both sides, pixel 0 on bit 3
        {400, 50, 5, 4, 399, 49},  // the whole image, off the corner
        {300, 40, 0, 0, 0, 0},     // one pixel
        {64, 64, 60, 63, 63, 63},  // the image's top row, four pixels of it
        {333, 41, 7, 39, 332, 40}, // two rows
    };
    for (uint16_t compression : {2, 3, 4}) {
        TempDir dir;
        const std::string path =
            WriteFax(dir, compression, 1, 0, {Pattern::Text, 300, 40, 11, false});
        const ExpectedBitmap expected = ExpectedFor(path);
        for (const auto& a : areas) {
            SCOPED_TRACE(std::to_string(compression) + ": area from " + std::to_string(a.x0) + "," +
                         std::to_string(a.y0));
            TestBitmap bitmap = NoisyBitmap(a.bitmapWidth, a.bitmapHeight, a.x0 + a.y1);
            bitmap.SetArea(a.x0, a.y0, a.x1, a.y1);
            const Bytes before = bitmap.pixels;
            ASSERT_EQ(ReadInto(path, bitmap), 0);
            EXPECT_EQ(CheckPlacement(expected, bitmap, before), "");
        }
    }
}

std::string Sample(const char* name) {
    return std::string(TB_TESTDATA_DIR) + "/" + name;
}

TEST(FaxReadsSamples, Testfax4PlacesLibtiffsPixels) {
    TB_NEEDS_SAMPLES();
    const std::string path = Sample("testfax4.tiff");
    const ExpectedBitmap expected = ExpectedFor(path);
    TestBitmap bitmap(int32_t(expected.width), int32_t(expected.height), 1, 0x3C);
    const Bytes before = bitmap.pixels;
    ASSERT_EQ(ReadInto(path, bitmap), 0);
    EXPECT_EQ(CheckPlacement(expected, bitmap, before), "");
}

// 2-D Group 3 files (T4Options 1 and 5) and 1-D files without fill bits (0) read as libtiff
// reads them, in both fill orders, cropped or whole; uncompressed mode (2) stays refused.
TEST(FaxReadsGroup3, T4OptionsFilesPlaceLibtiffsPixels) {
    for (const uint32_t t4Options : {1u, 5u, 0u, 2u, 3u}) {
        for (const uint16_t fillOrder : {1, 2}) {
            SCOPED_TRACE(::testing::Message()
                         << "T4Options " << t4Options << " fill order " << fillOrder);
            TempDir dir;
            TiffRecipe recipe = MakeRecipe(1000, 40, 1, 1, 0, 3);
            recipe.t4Options = t4Options;
            recipe.fillOrder = fillOrder;
            recipe.rowsPerStrip = 9;
            const std::string path = dir.File("g3.tif");
            WriteTiff(path, recipe, MakeRows(Pattern::Text, 1000, 40, 1, 1, 77));
            TestBitmap bitmap = NoisyBitmap(1003, 37, t4Options);
            bitmap.SetArea(3, 0, 1002, 36);
            const Bytes before = bitmap.pixels;
            if (t4Options == 1 || t4Options == 5 || t4Options == 0) {
                ASSERT_EQ(ReadInto(path, bitmap), 0);
                EXPECT_EQ(CheckPlacement(ExpectedFor(path), bitmap, before), "");
            } else {
                EXPECT_EQ(ReadInto(path, bitmap), ERR_UNSUPPORTED);
                EXPECT_EQ(bitmap.pixels, before);
            }
        }
    }
}

// Two public 1-D files without fill bits that libtiff reads no row of: one whose rows carry no
// EOL, one whose first row (white 0, then black 1 and white 1 all the way) holds more runs than
// its width of 32. Both are refused as damaged before any row is placed.
TEST(FaxReadsSamples, T4WithoutFillBitsDamagedSamplesAreRefusedBeforeAnyRow) {
    TB_NEEDS_SAMPLES();
    for (const char* name : {"testfax3_bug54_1dnoEOL.tif", "testfax3_bug_513.tiff"}) {
        SCOPED_TRACE(name);
        const std::string path = Sample(name);
        const RgbaReference reference = ReadRgbaReference(path);
        ASSERT_TRUE(reference.opened);
        EXPECT_FALSE(reference.ok);
        TestBitmap bitmap(40, 8, 1, 0x5A);
        const Bytes before = bitmap.pixels;
        EXPECT_EQ(ReadInto(path, bitmap), ERR_BAD_FILE);
        EXPECT_EQ(bitmap.pixels, before);
    }
}

// Group 3 1-D without fill bits (T4Options 0, as libtiff's tools and Pillow write it): text in
// several strips, and rows that begin black and change colour at every pixel, so that they
// hold one run more than their width. libtiff refuses such a row where the width is a multiple
// of 32; the read must then be refused as damaged, and elsewhere place libtiff's pixels.
TEST(FaxReadsGroup3, WithoutFillBitsReadsAsLibtiffReadsThem) {
    const struct {
        uint32_t width, height, rowsPerStrip;
        bool alternating;
    } shapes[] = {
        {1000, 40, 9, false}, {61, 9, 4, false}, {31, 6, 2, true}, {32, 6, 2, true},
        {33, 6, 4, true},     {64, 3, 1, true},  {95, 5, 5, true},
    };
    int read = 0, refused = 0;
    for (const uint16_t fillOrder : {1, 2}) {
        for (const auto& s : shapes) {
            SCOPED_TRACE(::testing::Message()
                         << s.width << " x " << s.height << " fill order " << fillOrder);
            TempDir dir;
            TiffRecipe recipe = MakeRecipe(s.width, s.height, 1, 1, 0, 3);
            recipe.t4Options = 0;
            recipe.fillOrder = fillOrder;
            recipe.rowsPerStrip = s.rowsPerStrip;
            // WhiteIsZero: 1 bits are black, so 0xAA rows begin black.
            const Bytes rows = s.alternating ? Bytes(size_t((s.width + 7) / 8) * s.height, 0xAA)
                                             : MakeRows(Pattern::Text, s.width, s.height, 1, 1,
                                                        s.width + s.height);
            const std::string path = dir.File("g3.tif");
            WriteTiff(path, recipe, rows);
            const RgbaReference reference = ReadRgbaReference(path);
            ASSERT_TRUE(reference.opened);
            TestBitmap bitmap = NoisyBitmap(int32_t(s.width) + 3, int32_t(s.height), s.width);
            bitmap.SetArea(3, 0, uint16_t(s.width + 2), uint16_t(s.height - 1));
            const Bytes before = bitmap.pixels;
            if (reference.ok) {
                ++read;
                ASSERT_EQ(ReadInto(path, bitmap), 0);
                EXPECT_EQ(CheckPlacement(ExpectedFor(path), bitmap, before), "");
            } else {
                ++refused;
                EXPECT_EQ(ReadInto(path, bitmap), ERR_BAD_FILE) << reference.error;
            }
        }
    }
    // Both outcomes were met.
    EXPECT_GT(read, 0);
    EXPECT_GT(refused, 0);
}

// The file with its PhotometricInterpretation entry renamed to a tag no reader knows.
void DropPhotometric(Bytes& file) {
    auto get16 = [&](size_t at) { return uint32_t(file[at] | file[at + 1] << 8); };
    const size_t ifd = get16(4) | get16(6) << 16;
    for (uint32_t e = 0; e < get16(ifd); ++e) {
        const size_t entry = ifd + 2 + 12 * e;
        if (get16(entry) != 262) continue;
        file[entry] = 0xE8; // 65000
        file[entry + 1] = 0xFD;
        return;
    }
    FAIL() << "no PhotometricInterpretation";
}

TEST(FaxReadsWithoutPhotometric, ShowThePixelsOfLibtiffsRgbaInterface) {
    // Fax files of every coding without their PhotometricInterpretation: libtiff's RGBA
    // interface takes them as WhiteIsZero, and the read places the same pixels.
    for (uint16_t compression : {2, 3, 4}) {
        for (uint16_t photometric : {0, 1}) {
            SCOPED_TRACE(::testing::Message() << compression << " written as " << photometric);
            TempDir dir;
            const std::string written =
                WriteFax(dir, compression, 1, photometric, {Pattern::Text, 61, 9, 4, false});
            Bytes file = ReadFile(written);
            DropPhotometric(file);
            const std::string path = dir.File("nophotometric.tif");
            WriteFile(path, file);
            std::vector<uint32_t> rgba(61 * 9);
            TIFF* tif = TIFFOpen(path.c_str(), "r");
            ASSERT_NE(tif, nullptr);
            ASSERT_EQ(TIFFReadRGBAImageOriented(tif, 61, 9, rgba.data(), ORIENTATION_TOPLEFT, 0),
                      1);
            TIFFClose(tif);
            TestBitmap bitmap(61, 9, 1, 0x3C);
            ASSERT_EQ(ReadInto(path, bitmap), 0);
            for (uint32_t y = 0; y < 9; ++y)
                for (uint32_t x = 0; x < 61; ++x)
                    ASSERT_EQ(bitmap.Bit(x, y), (rgba[y * 61 + x] & 0xFF) == 0xFF) << x << "," << y;
        }
    }
}

// --- Progress, cancel and failures ---------------------------------------------------------

thread_local std::vector<int32_t> seen;
thread_local size_t cancelAt = 0; // 1-based call that answers -128; 0: never

int16_t TB_CALL CountingProgress(int32_t, int32_t percent) {
    seen.push_back(percent);
    return seen.size() == cancelAt ? int16_t(TB_PROGRESS_CANCEL) : int16_t(1);
}

TEST(FaxReadsProgress, PercentagesAndCancelAtTheFirstAndAMiddleRow) {
    for (uint16_t compression : {2, 3, 4}) {
        SCOPED_TRACE(compression);
        TempDir dir;
        const std::string path = WriteFax(dir, compression, 2, 0, {Pattern::Text, 90, 4, 3, false});
        const ExpectedBitmap expected = ExpectedFor(path);
        for (size_t at : {0u, 1u, 3u}) {
            SCOPED_TRACE(at);
            seen.clear();
            cancelAt = at;
            TestBitmap bitmap(90, 4, 1, 0xC3);
            const Bytes before = bitmap.pixels;
            ProgressRecord record{&CountingProgress, 0};
            const int32_t result = ReadInto(path, bitmap, &record);
            if (at == 0) {
                EXPECT_EQ(result, 0);
                EXPECT_EQ(seen, (std::vector<int32_t>{25, 50, 75, 100}));
                EXPECT_EQ(CheckPlacement(expected, bitmap, before), "");
                continue;
            }
            EXPECT_EQ(result, ERR_CANCELLED);
            EXPECT_EQ(seen.size(), at);
            // The rows before the one asked about are placed; the others keep their bits.
            ExpectedBitmap partial = expected;
            partial.height = uint32_t(at - 1);
            EXPECT_EQ(CheckPlacement(partial, bitmap, before), "");
        }
    }
}

// A T.6 file whose one strip holds the given bits, then V0 codes (all-white rows) to the end
// of a strip that libtiff made long enough.
std::string T6FileWithStream(const TempDir& dir, uint32_t width, uint32_t height,
                             const std::string& bits) {
    const std::string path = WriteFax(dir, 4, 1, 0, {Pattern::Noise, width, height, 0, false});
    const StripLayout layout = ReadStripLayout(path);
    Bytes file = ReadFile(path);
    const Bytes stream = BitBytes(bits);
    if (layout.offsets.size() != 1 || stream.size() > layout.byteCounts[0])
        throw std::runtime_error("the strip cannot hold the stream");
    std::fill(file.begin() + layout.offsets[0],
              file.begin() + layout.offsets[0] + layout.byteCounts[0], uint8_t(0xFF));
    std::copy(stream.begin(), stream.end(), file.begin() + layout.offsets[0]);
    WriteFile(path, file);
    return path;
}

const std::string H = "001", V0 = "1", EOFB = "000000000001000000000001";

// Rows of 16 pixels as a read must place them.
ExpectedBitmap Rows16(const Bytes& rows) {
    ExpectedBitmap placed;
    placed.depth = 1;
    placed.width = 16;
    placed.rowBytes = 2;
    placed.height = uint32_t(rows.size() / 2);
    placed.rows = rows;
    return placed;
}

TEST(FaxReadsRefused, RowsTheDecodersRefuseEndTheReadWithBadFile) {
    // Two rows of 4 white, 4 black, 8 white, then the failing third row.
    const std::string twoRows = H + "1011 011" + V0 + V0 + V0 + V0;
    std::string manyChanges;
    for (int i = 0; i < 40; ++i)
        manyChanges += "0000010"; // VL3 at 0, again and again: more elements than Capacity
    const struct {
        const char* name;
        std::string bits;
        bool libtiffRefuses; // libtiff reports an error in the strip as well
    } cases[] = {
        {"EofbInTheMiddleOfARow", twoRows + H + "1011 011" + EOFB, false},
        {"SevenZerosThatAreNotEofb", twoRows + "0000000 1111111111111111", true},
        {"MoreChangingElementsThanCapacity", twoRows + manyChanges, false},
        // Codes that no valid row holds: the uncompressed-mode extension, run windows that
        // begin with no code of their colour, a change left of the one before it (VR3 to 7,
        // then VL3 to 5).
        {"UncompressedModeExtension", twoRows + "0000001111" + V0 + V0, true},
        {"NoWhiteCode", twoRows + H + "0000000000001" + V0 + V0, true},
        {"NoBlackCode", twoRows + H + "1011" + "0000000000001" + V0 + V0, true},
        {"VerticalLeftOfTheLastChange", twoRows + "0000011" + "0000010" + V0 + V0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = T6FileWithStream(dir, 16, 24, c.bits);
        if (c.libtiffRefuses) {
            EXPECT_FALSE(ReadWithLibtiff(path).ok);
        }
        TestBitmap bitmap(16, 24, 1, 0x99);
        const Bytes before = bitmap.pixels;
        const auto live = tb::platform::GetMemoryCounters().liveBlocks;
        EXPECT_EQ(ReadInto(path, bitmap), ERR_BAD_FILE);
        EXPECT_EQ(tb::platform::GetMemoryCounters().liveBlocks, live);
        // The two good rows are placed: white as 1 bits (WhiteIsZero), the rest untouched.
        EXPECT_EQ(CheckPlacement(Rows16({0xF0, 0xFF, 0xF0, 0xFF}), bitmap, before), "");
    }
}

TEST(FaxReadsRefused, EofbAtTheStartOfARowStartsAfreshOnWhite) {
    // Row 0 has changes; the EOFB resets the reference row, so row 1's V0 is all white, not
    // a copy of row 0.
    TempDir dir;
    const std::string path = T6FileWithStream(dir, 16, 24, H + "1011 011" + V0 + EOFB + V0);
    TestBitmap bitmap(16, 2, 1, 0x00);
    const Bytes before = bitmap.pixels;
    ASSERT_EQ(ReadInto(path, bitmap), 0);
    EXPECT_EQ(CheckPlacement(Rows16({0xF0, 0xFF, 0xFF, 0xFF}), bitmap, before), "");
}

TEST(FaxReadsRefused, TruncatedAndDamagedFilesStayInsideTheBitmap) {
    std::mt19937 random(77);
    for (uint16_t compression : {2, 3, 4}) {
        TempDir dir;
        const std::string path =
            WriteFax(dir, compression, 1, 0, {Pattern::Text, 1000, 30, 8, false});
        const Bytes original = ReadFile(path);
        const StripLayout layout = ReadStripLayout(path);
        const uint32_t dataEnd = layout.offsets.back() + layout.byteCounts.back();
        for (int trial = 0; trial < 25; ++trial) {
            Bytes damaged = original;
            for (int f = 0; f < 6; ++f)
                damaged[8 + random() % (dataEnd - 8)] ^= uint8_t(1u << (random() % 8));
            const std::string bad = dir.File("bad.tif");
            WriteFile(bad, damaged);
            TestBitmap bitmap(1000, 30, 1);
            const int32_t result = ReadInto(bad, bitmap);
            EXPECT_TRUE(result == 0 || result == ERR_BAD_FILE) << result;
        }
    }
}

// Sets the last StripByteCounts value of a little-endian file.
void SetLastStripByteCount(Bytes& file, uint32_t count) {
    auto get16 = [&](size_t at) { return uint32_t(file[at] | file[at + 1] << 8); };
    auto get32 = [&](size_t at) { return get16(at) | get16(at + 2) << 16; };
    const size_t ifd = get32(4);
    for (uint32_t e = 0; e < get16(ifd); ++e) {
        const size_t entry = ifd + 2 + 12 * e;
        if (get16(entry) != 279) continue;
        const uint32_t size = get16(entry + 2) == 3 ? 2 : 4;
        const uint32_t n = get32(entry + 4);
        const size_t values = n * size <= 4 ? entry + 8 : get32(entry + 8);
        for (uint32_t k = 0; k < size; ++k)
            file[values + (n - 1) * size + k] = uint8_t(count >> (8 * k));
        return;
    }
    FAIL() << "no StripByteCounts";
}

TEST(FaxReadsRefused, AStripThatEndsBeforeTheImageFailsAfterItsRows) {
    // Three strips of 10 rows; the last one loses half its bytes. (A file of one strip would
    // have it run to the end of the file whatever its count says.)
    for (uint16_t compression : {2, 3, 4}) {
        SCOPED_TRACE(compression);
        TempDir dir;
        const std::string path =
            WriteFax(dir, compression, 1, 0, {Pattern::Text, 1000, 30, 10, false});
        const ExpectedBitmap expected = ExpectedFor(path);
        const StripLayout layout = ReadStripLayout(path);
        ASSERT_EQ(layout.byteCounts.size(), 3u);
        Bytes file = ReadFile(path);
        SetLastStripByteCount(file, layout.byteCounts[2] / 2);
        const std::string cut = dir.File("cut.tif");
        WriteFile(cut, file);
        ASSERT_EQ(ReadStripLayout(cut).byteCounts[2], layout.byteCounts[2] / 2);
        TestBitmap bitmap(1000, 30, 1, 0x24);
        EXPECT_EQ(ReadInto(cut, bitmap), ERR_BAD_FILE);
        // The rows of the whole strips are placed as libtiff decodes them (1000 pixels: whole
        // bytes).
        for (uint32_t y = 0; y < 20; ++y)
            EXPECT_TRUE(std::equal(expected.Row(y), expected.Row(y) + 125, bitmap.Row(y))) << y;
    }
}

TEST(FaxReadsRefused, AFailedReferenceLineAllocationPlacesNothing) {
    // Every allocation of a read fails in turn; each failure reports no memory, places
    // nothing and leaks nothing. A T.6 read makes exactly one allocation more than a modified
    // Huffman read of the same image: its reference line.
    TempDir dir;
    int failures[2] = {0, 0};
    for (int form = 0; form < 2; ++form) {
        const std::string path =
            WriteFax(dir, form == 0 ? 2 : 4, 1, 0, {Pattern::Text, 120, 10, 0, false});
        for (uint32_t n = 1; n <= 64; ++n) {
            TestBitmap bitmap(120, 10, 1, 0x81);
            const Bytes before = bitmap.pixels;
            FileBlock block(path);
            ProgressRecord record{nullptr, 0};
            const auto live = tb::platform::GetMemoryCounters().liveBlocks;
            tb::platform::FaultPlan plan;
            plan.failAllocation = n;
            tb::platform::SetFaultPlan(plan);
            const int32_t result = ReadBitmap(block, &bitmap.desc, &record);
            tb::platform::ClearFaultPlan();
            EXPECT_EQ(tb::platform::GetMemoryCounters().liveBlocks, live) << n;
            if (result == 0) break;
            EXPECT_EQ(result, ERR_NO_MEMORY) << n;
            // Allocations after the rows are placed (the colour map step) may fail too; the
            // ones before the first row leave the bitmap as it was.
            if (bitmap.pixels == before) ++failures[form];
        }
    }
    EXPECT_EQ(failures[1], failures[0] + 1);
}

} // namespace
} // namespace tbtest
