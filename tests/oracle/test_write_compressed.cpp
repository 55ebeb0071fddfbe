// The additive write call's compressions against the peers: 1-bit bitmaps written as CCITT T.6
// and PackBits, 8- and 24-bit ones as PackBits and as Deflate with the predictor, read back by
// libtiff, by this filter (the kinds it reads), by Pillow, ImageMagick and tifffile to the
// area's pixels; T.6, PackBits and Deflate strips no larger than libtiff's tiffcp makes of the
// same page; and the pairings that are refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "interface/host_records.h"
#include "tests/oracle/read_check.h"
#include "tests/support/test_support.h"
#include "tests/support/tiff_oracle.h"
#include "tests/support/written_tiff.h"

namespace tbtest {
namespace {

int32_t WriteWith(const std::string& path, TestBitmap& bitmap, uint16_t compression,
                  uint16_t level = 0) {
    FileBlock block(path);
    ProgressRecord record{nullptr, 0};
    const WriteOptions options{compression, level};
    return TbWriteBitmapWithOptions(&bitmap.desc, block, &record, &options);
}

enum class Paint { Random, Text, White, Black, Checker, Bands };

// Pixels of a kind a codec meets: noise, a page of text, single colours, a checkerboard.
void PaintBitmap(TestBitmap& bitmap, Paint paint, uint32_t seed) {
    const uint16_t depth = bitmap.header.biBitCount;
    if (paint == Paint::Bands) {
        // A black band of thousands of pixels in each 1-bit row, starting and ending at other
        // columns from row to row: runs of either colour far longer than 2560.
        const uint32_t width = uint32_t(bitmap.header.biWidth);
        for (uint32_t y = 0; y < uint32_t(bitmap.header.biHeight); ++y) {
            std::memset(bitmap.Row(y), 0xFF, bitmap.rowBytes);
            const uint32_t from = (y * 977 + seed) % width;
            const uint32_t to = from + (y * 3001 + 2600) % (width - from + 1);
            for (uint32_t x = from; x < to; ++x)
                bitmap.Row(y)[x / 8] &= uint8_t(~(0x80 >> (x % 8)));
        }
        return;
    }
    if (paint == Paint::Random || depth != 1) {
        FillRandom(bitmap, seed);
        if (paint == Paint::Random || depth == 24) return;
    }
    const Pattern pattern = paint == Paint::Text    ? Pattern::Text
                            : paint == Paint::White ? Pattern::AllWhite
                            : paint == Paint::Black ? Pattern::AllBlack
                                                    : Pattern::Checker;
    const uint32_t width = uint32_t(bitmap.header.biWidth);
    const uint32_t height = uint32_t(bitmap.header.biHeight);
    const std::vector<uint8_t> rows = MakeRows(pattern, width, height, depth, 1, seed);
    const size_t rowLength = (size_t(width) * depth + 7) / 8;
    for (uint32_t y = 0; y < height; ++y)
        std::memcpy(bitmap.Row(y), rows.data() + y * rowLength, rowLength);
}

struct CompressedCase {
    const char* name;
    uint16_t compression;
    uint16_t depth;
    int32_t width, height;
    uint16_t x0, y0, x1, y1; // LAST: the bitmap's last column or row
    Paint paint;
};

constexpr uint16_t L = LAST;
constexpr uint16_t G4 = TB_COMPRESSION_CCITT_T6;
constexpr uint16_t PB = TB_COMPRESSION_PACKBITS;
constexpr uint16_t DF = TB_COMPRESSION_DEFLATE;

const CompressedCase CASES[] = {
    {"g4_one_pixel", G4, 1, 1, 1, 0, 0, L, L, Paint::Random},
    {"g4_one_black_pixel", G4, 1, 1, 1, 0, 0, L, L, Paint::Black},
    {"g4_white_page", G4, 1, 1728, 60, 0, 0, L, L, Paint::White},
    {"g4_black_page", G4, 1, 1728, 60, 0, 0, L, L, Paint::Black},
    {"g4_text", G4, 1, 1728, 300, 0, 0, L, L, Paint::Text},
    {"g4_text_area_at_odd_column", G4, 1, 700, 90, 3, 5, 650, 88, Paint::Text},
    {"g4_noise", G4, 1, 333, 47, 0, 0, L, L, Paint::Random},
    // Rows of 17383 pixels with a change at every other pixel or so: libtiff reads them; the
    // filter's fax decoder keeps at most 8192 changes a row, so it does not.
    {"g4_noise_wide", G4, 1, 17943, 12, 309, 10, 17691, 11, Paint::Random},
    {"g4_checker", G4, 1, 64, 31, 1, 0, 62, L, Paint::Checker},
    {"g4_white_rows_past_2560", G4, 1, 9000, 7, 0, 0, L, L, Paint::White},
    {"g4_long_runs_past_2560", G4, 1, 20000, 40, 0, 0, L, L, Paint::Bands},
    {"g4_long_runs_at_odd_column", G4, 1, 20000, 40, 9, 1, 19990, L, Paint::Bands},
    {"packbits_bilevel_long_runs", PB, 1, 20000, 20, 0, 0, L, L, Paint::Bands},
    {"g4_widest_rows", G4, 1, 65535, 3, 0, 0, L, L, Paint::Text},
    {"g4_many_strips", G4, 1, 2500, 700, 0, 0, L, L, Paint::Text},
    {"packbits_bilevel_text", PB, 1, 1728, 200, 0, 0, L, L, Paint::Text},
    {"packbits_bilevel_noise", PB, 1, 999, 31, 7, 0, 990, L, Paint::Random},
    {"packbits_bilevel_white", PB, 1, 4000, 9, 0, 0, L, L, Paint::White},
    {"packbits_grey8_noise", PB, 8, 301, 77, 0, 0, L, L, Paint::Random},
    {"packbits_grey8_flat", PB, 8, 500, 40, 2, 1, 444, 38, Paint::White},
    {"packbits_rgb24_noise", PB, 24, 129, 65, 0, 0, L, L, Paint::Random},
    {"deflate_grey8_noise", DF, 8, 301, 77, 0, 0, L, L, Paint::Random},
    {"deflate_grey8_flat_sub_area", DF, 8, 500, 90, 3, 1, 444, 88, Paint::White},
    {"deflate_rgb24_noise_sub_area", DF, 24, 129, 65, 1, 2, 120, 60, Paint::Random},
    {"deflate_rgb24_one_pixel", DF, 24, 1, 1, 0, 0, L, L, Paint::Random},
    {"deflate_rgb24_rows_past_the_budget", DF, 24, 21844, 3, 0, 0, L, L, Paint::Random},
    {"deflate_grey8_many_strips", DF, 8, 1000, 100, 0, 0, L, L, Paint::Random},
};

void PrintTo(const CompressedCase& c, std::ostream* os) {
    *os << c.name;
}

class CompressedWrite : public ::testing::TestWithParam<CompressedCase> {};

TEST_P(CompressedWrite, LibtiffAndTheFilterReadBackTheArea) {
    const CompressedCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.File("out.tif");
    TestBitmap bitmap(c.width, c.height, c.depth);
    PaintBitmap(bitmap, c.paint, uint32_t(c.width + 7 * c.height));
    if (c.depth == 8) SetGreyRamp(bitmap);
    bitmap.desc.TypeFlags = 1;
    if (c.depth != 8) bitmap.desc.Palette = nullptr;
    const uint16_t x1 = c.x1 == L ? uint16_t(c.width - 1) : c.x1;
    const uint16_t y1 = c.y1 == L ? uint16_t(c.height - 1) : c.y1;
    bitmap.SetArea(c.x0, c.y0, x1, y1);
    ASSERT_EQ(WriteWith(path, bitmap, c.compression), 0);

    const LibtiffImage image = ReadWithLibtiff(path);
    ASSERT_TRUE(image.ok);
    EXPECT_EQ(image.compression, c.compression);
    EXPECT_EQ(image.photometric, c.compression == G4 ? 0 : c.depth == 24 ? 2 : 1);
    EXPECT_EQ(image.predictor, c.compression == DF ? 2 : 1);
    ASSERT_EQ(image.width, uint32_t(x1 - c.x0 + 1));
    ASSERT_EQ(image.height, uint32_t(y1 - c.y0 + 1));
    const std::vector<uint8_t> area = ExpectedFileRows(bitmap);
    if (c.depth == 1) {
        // ExpectedPixels gives 1 for white whatever the photometric interpretation.
        EXPECT_TRUE(ExpectedPixels(image).rows == area);
    } else {
        EXPECT_TRUE(image.rows == area);
    }

    // The filter reads its own 1- and 8-bit files back (24-bit PackBits and Deflate are not
    // among the kinds its reads classify yet, nor rows wider than it reads: 32384 pixels at 1
    // bit, 4048 at 8).
    if (c.depth == 24 || c.compression == DF || image.width > (c.depth == 1 ? 32384u : 4048u))
        return;
    if (c.compression == G4 && c.paint == Paint::Random && image.width > 8192) return;
    TestBitmap back(int32_t(image.width), int32_t(image.height), c.depth, 0x5A);
    back.SetArea(0, 0, uint16_t(image.width - 1), uint16_t(image.height - 1));
    ASSERT_EQ(ReadInto(path, back), 0);
    EXPECT_TRUE(ExpectedFileRows(back) == area);
}

INSTANTIATE_TEST_SUITE_P(Cases, CompressedWrite, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

std::string Shell(const std::string& command, std::string* output = nullptr) {
    TempDir dir;
    const std::string out = dir.File("out.txt");
    const int status = std::system((command + " >'" + out + "' 2>&1").c_str());
    const std::vector<uint8_t> bytes = ReadFile(out);
    std::string text(bytes.begin(), bytes.end());
    if (output != nullptr) *output = text;
    // The peers' warnings on what they do not know (the Predictor tag without a predictor, the
    // DocumentName's zero padding) do not matter; a failure does.
    return status == 0 ? "" : "failed (" + std::to_string(status) + "): " + text;
}

// The area's pixels as grey bytes (0 black, 255 white for 1-bit areas) or red, green, blue,
// top row first.
std::vector<uint8_t> GreyBytes(const TestBitmap& bitmap) {
    const std::vector<uint8_t> rows = ExpectedFileRows(bitmap);
    const uint32_t width = uint32_t(bitmap.desc.EndX - bitmap.desc.StartX + 1);
    const uint32_t height = uint32_t(bitmap.desc.EndY - bitmap.desc.StartY + 1);
    if (bitmap.header.biBitCount != 1) return rows;
    std::vector<uint8_t> grey;
    const size_t rowLength = (width + 7) / 8;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            grey.push_back(((rows[y * rowLength + x / 8] >> (7 - x % 8)) & 1) ? 255 : 0);
    return grey;
}

// Pillow, ImageMagick and (for Deflate) tifffile decode the files with their own readers to the
// same pixels.
TEST(CompressedWritePeers, PillowImageMagickAndTifffileReadTheSamePixels) {
    struct Case {
        uint16_t compression;
        uint16_t depth;
        Paint paint;
        uint16_t level;
    };
    for (const Case& k :
         {Case{G4, 1, Paint::Text, 0}, Case{G4, 1, Paint::Random, 0}, Case{PB, 1, Paint::Text, 0},
          Case{PB, 8, Paint::Random, 0}, Case{DF, 8, Paint::Random, 0},
          Case{DF, 24, Paint::Random, 1}, Case{DF, 24, Paint::Random, 12}}) {
        SCOPED_TRACE("compression " + std::to_string(k.compression) + ", " +
                     std::to_string(k.depth) + " bits, level " + std::to_string(k.level));
        TempDir dir;
        const std::string path = dir.File("page.tif");
        TestBitmap bitmap(517, 123, k.depth);
        PaintBitmap(bitmap, k.paint, 17);
        if (k.depth == 8) SetGreyRamp(bitmap);
        bitmap.desc.TypeFlags = 1;
        if (k.depth == 24) bitmap.desc.Palette = nullptr;
        bitmap.SetArea(5, 3, 511, 120);
        ASSERT_EQ(WriteWith(path, bitmap, k.compression, k.level), 0);
        const std::vector<uint8_t> want = GreyBytes(bitmap);
        const char* mode = k.depth == 24 ? "RGB" : "L";

        const std::string pillowOut = dir.File("pillow.raw");
        EXPECT_EQ(Shell("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                        "open(sys.argv[2], 'wb').write(Image.open(sys.argv[1]).convert('" +
                        std::string(mode) + "').tobytes())\" '" + path + "' '" + pillowOut + "'"),
                  "");
        EXPECT_TRUE(ReadFile(pillowOut) == want) << "Pillow";

        const std::string magickOut = dir.File("magick.raw");
        EXPECT_EQ(Shell("convert '" + path + "' -depth 8 '" + (k.depth == 24 ? "rgb:" : "gray:") +
                        magickOut + "'"),
                  "");
        EXPECT_TRUE(ReadFile(magickOut) == want) << "ImageMagick";

        if (k.compression != DF) continue;
        const std::string tifffileOut = dir.File("tifffile.raw");
        EXPECT_EQ(Shell("/usr/bin/python3 -c \"import sys, tifffile; open(sys.argv[2], 'wb')"
                        ".write(tifffile.imread(sys.argv[1]).tobytes())\" '" +
                        path + "' '" + tifffileOut + "'"),
                  "");
        EXPECT_TRUE(ReadFile(tifffileOut) == want) << "tifffile";
    }
}

// The same page written uncompressed by the filter and turned into T.6, PackBits and Deflate
// (predictor, level 6) by tiffcp: the filter's own strips are no larger, and its T.6 files are
// not either.
TEST(CompressedWritePeers, NoLargerThanTiffcpMakesOfThePage) {
    struct Case {
        uint16_t compression;
        const char* tiffcp;
        int32_t width, height;
        Paint paint;
        uint16_t depth = 1;
    };
    for (const Case& k :
         {Case{G4, "g4", 1728, 2200, Paint::Text}, Case{G4, "g4", 2480, 700, Paint::Text},
          Case{PB, "packbits", 1728, 1100, Paint::Text},
          Case{PB, "packbits", 1000, 300, Paint::Random},
          Case{DF, "zip:2:p6", 1000, 300, Paint::Random, 8},
          Case{DF, "zip:2:p6", 700, 200, Paint::Random, 24}}) {
        SCOPED_TRACE(std::string(k.tiffcp) + " " + std::to_string(k.width) + " x " +
                     std::to_string(k.height));
        TempDir dir;
        TestBitmap bitmap(k.width, k.height, k.depth);
        PaintBitmap(bitmap, k.paint, 3);
        bitmap.desc.Palette = nullptr;
        if (k.depth == 8) {
            // A smooth picture: rows of ramps the predictor turns into runs.
            for (int32_t y = 0; y < k.height; ++y)
                for (int32_t x = 0; x < k.width; ++x)
                    bitmap.Row(uint32_t(y))[x] = uint8_t((x + y) / 3 + (x * y) % 5);
        }
        const std::string plain = dir.File("plain.tif");
        const std::string theirs = dir.File("theirs.tif");
        const std::string ours = dir.File("ours.tif");
        ASSERT_EQ(WriteWith(plain, bitmap, TB_COMPRESSION_NONE), 0);
        ASSERT_EQ(Shell("tiffcp -c " + std::string(k.tiffcp) + " '" + plain + "' '" + theirs + "'"),
                  "");
        ASSERT_EQ(WriteWith(ours, bitmap, k.compression), 0);
        // The image data is never larger; for T.6 the whole file is not either (the head of
        // the filter's files carries a few more tags than tiffcp's).
        auto dataBytes = [](const std::string& path) {
            uint64_t total = 0;
            for (uint32_t count : ParseWrittenTiff(path).Values(279))
                total += count;
            return total;
        };
        EXPECT_LE(dataBytes(ours), dataBytes(theirs));
        if (k.compression == G4) {
            EXPECT_LE(std::filesystem::file_size(ours), std::filesystem::file_size(theirs));
        }
        // Both decode to the same page.
        EXPECT_TRUE(ExpectedPixels(ReadWithLibtiff(ours)).rows ==
                    ExpectedPixels(ReadWithLibtiff(theirs)).rows);
        EXPECT_EQ(ReadWithLibtiff(theirs).compression, k.compression);
    }
}

// The bitmap header's resolution as Pillow and libtiff's tiffinfo read it from the file.
TEST(WrittenResolutionPeers, PillowAndTiffinfoReadTheHeadersDpi) {
    TempDir dir;
    const std::string path = dir.File("dpi.tif");
    TestBitmap bitmap(30, 20, 1);
    FillRandom(bitmap, 4);
    bitmap.header.biXPelsPerMeter = 11811; // 300 dpi
    bitmap.header.biYPelsPerMeter = 1000;  // 25.4 dpi
    ASSERT_EQ(WriteWith(path, bitmap, G4), 0);
    const std::string dpi = dir.File("dpi.txt");
    ASSERT_EQ(Shell("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                    "x, y = Image.open(sys.argv[1]).info['dpi']; "
                    "open(sys.argv[2], 'w').write('%.4f %.4f' % (x, y))\" '" +
                    path + "' '" + dpi + "'"),
              "");
    const std::vector<uint8_t> pillow = ReadFile(dpi);
    EXPECT_EQ(std::string(pillow.begin(), pillow.end()), "300.0000 25.4000");
    std::string info;
    ASSERT_EQ(Shell("tiffinfo '" + path + "'", &info), "");
    EXPECT_NE(info.find("Resolution: 300, 25.4 pixels/inch"), std::string::npos) << info;
}

const std::vector<uint8_t> OLD_CONTENT = {'o', 'l', 'd'};

// A compression not written at the bitmap's depth is refused before the file is touched; the
// record's own choice and null options are WriteBitmap's write, byte for byte.
TEST(CompressedWriteOptions, RefusedPairingsAndTheRecordsChoice) {
    struct Case {
        uint16_t depth;
        uint16_t compression;
    };
    for (const Case& k : {Case{8, G4}, Case{24, G4}, Case{1, TB_COMPRESSION_LZW}, Case{1, 2},
                          Case{8, 3}, Case{24, 7}, Case{1, DF}, Case{8, 32946}, Case{1, 0xFFFF}}) {
        SCOPED_TRACE(std::to_string(k.depth) + "-bit, compression " +
                     std::to_string(k.compression));
        TempDir dir;
        const std::string path = dir.File("old.tif");
        WriteFile(path, OLD_CONTENT);
        TestBitmap bitmap(20, 10, k.depth);
        FillRandom(bitmap, 1);
        EXPECT_EQ(WriteWith(path, bitmap, k.compression), ERR_UNSUPPORTED);
        EXPECT_EQ(ReadFile(path), OLD_CONTENT);
    }
    // A level goes with Deflate, and only from 1 to 12.
    for (const Case& k : {Case{8, DF}, Case{24, TB_COMPRESSION_LZW}, Case{1, PB}}) {
        for (uint16_t level :
             {uint16_t(13), uint16_t(0xFFFF), uint16_t(k.compression == DF ? 13 : 1)}) {
            TempDir dir;
            const std::string path = dir.File("old.tif");
            WriteFile(path, OLD_CONTENT);
            TestBitmap bitmap(20, 10, k.depth);
            FillRandom(bitmap, 1);
            EXPECT_EQ(WriteWith(path, bitmap, k.compression, level), ERR_UNSUPPORTED)
                << k.compression << " at level " << level;
            EXPECT_EQ(ReadFile(path), OLD_CONTENT);
        }
    }
    for (uint16_t depth : {1, 8, 24}) {
        for (int32_t compress : {0, 1}) {
            SCOPED_TRACE(std::to_string(depth) + "-bit, Compress " + std::to_string(compress));
            TempDir dir;
            TestBitmap bitmap(41, 23, depth);
            FillRandom(bitmap, 2);
            SetRandomPalette(bitmap, 2);
            ASSERT_EQ(WriteBitmapTo(dir.File("plain.tif"), bitmap, nullptr, compress), 0);
            ProgressRecord record{nullptr, compress};
            const WriteOptions asRecord{TB_COMPRESSION_AS_RECORD, 0};
            FileBlock a(dir.File("as_record.tif"));
            ASSERT_EQ(TbWriteBitmapWithOptions(&bitmap.desc, a, &record, &asRecord), 0);
            FileBlock b(dir.File("null.tif"));
            ASSERT_EQ(TbWriteBitmapWithOptions(&bitmap.desc, b, &record, nullptr), 0);
            const std::vector<uint8_t> plain = ReadFile(dir.File("plain.tif"));
            EXPECT_TRUE(ReadFile(dir.File("as_record.tif")) == plain);
            EXPECT_TRUE(ReadFile(dir.File("null.tif")) == plain);
        }
    }
}

} // namespace
} // namespace tbtest
