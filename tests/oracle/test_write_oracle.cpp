// WriteBitmap against libtiff: 1-, 8- and 24-bit bitmaps of many sizes and areas written by the
// filter and decoded by libtiff give back the area's pixels, and libtiff's tiffinfo and
// tiffdump take every file. Then the failures: descriptors refused before the old file is
// touched, targets that cannot be opened, a failed or short write at every write, a failed
// allocation at every allocation, and cancels; after each, no partial file is left.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "hostio/platform.h"
#include "tests/support/tiff_oracle.h"
#include "tests/support/test_support.h"
#include "tests/support/written_tiff.h"

namespace tbtest {
namespace {

struct RoundTrip {
    const char* name;
    uint16_t depth;
    int32_t width, height;
    uint16_t x0, y0, x1, y1;
    Colours colours;
};

constexpr uint16_t L = LAST;

const RoundTrip ROUND_TRIPS[] = {
    {"bilevel_1x1", 1, 1, 1, 0, 0, L, L, Colours::None},
    {"bilevel_whole_odd", 1, 37, 19, 0, 0, L, L, Colours::None},
    {"bilevel_start0", 1, 80, 12, 0, 1, 20, 10, Colours::None},
    {"bilevel_start1", 1, 80, 12, 1, 0, 30, 11, Colours::None},
    {"bilevel_start2", 1, 80, 12, 2, 2, 2, 9, Colours::None},
    {"bilevel_start3", 1, 80, 12, 3, 0, 12, 3, Colours::None},
    {"bilevel_start4", 1, 80, 12, 4, 3, 78, 11, Colours::None},
    {"bilevel_start5", 1, 80, 12, 5, 0, 13, 0, Colours::None},
    {"bilevel_start6", 1, 80, 12, 6, 1, 79, 11, Colours::None},
    {"bilevel_start7", 1, 80, 12, 7, 0, 71, 11, Colours::None},
    {"bilevel_with_palette", 1, 50, 9, 0, 0, L, L, Colours::Random},
    {"bilevel_many_strips", 1, 3001, 200, 9, 4, 2999, 199, Colours::None},
    {"bilevel_widest", 1, 32390, 5, 1, 0, 32383, 4, Colours::None},
    {"palette8_1x1", 8, 1, 1, 0, 0, L, L, Colours::Random},
    {"palette8_whole_odd", 8, 101, 77, 0, 0, L, L, Colours::Random},
    {"palette8_sub_area", 8, 300, 90, 17, 5, 216, 80, Colours::Random},
    {"palette8_many_strips", 8, 999, 201, 3, 0, 997, 200, Colours::Random},
    {"palette8_row_of_one", 8, 64, 30, 10, 29, 60, 29, Colours::Random},
    {"palette8_column_of_one", 8, 64, 30, 63, 0, 63, 29, Colours::Random},
    {"grey8_1x1", 8, 1, 1, 0, 0, L, L, Colours::GreyRamp},
    {"grey8_whole_odd", 8, 333, 41, 0, 0, L, L, Colours::GreyRamp},
    {"grey8_many_strips", 8, 4047, 40, 0, 0, 4046, 39, Colours::GreyRamp},
    {"grey8_sub_area", 8, 120, 120, 33, 40, 34, 119, Colours::GreyRamp},
    {"rgb24_1x1", 24, 1, 1, 0, 0, L, L, Colours::None},
    {"rgb24_whole_odd", 24, 59, 23, 0, 0, L, L, Colours::None},
    {"rgb24_sub_area", 24, 250, 60, 11, 7, 200, 55, Colours::None},
    {"rgb24_many_strips", 24, 1001, 80, 0, 2, 1000, 79, Colours::None},
    {"rgb24_rows_of_the_budget", 24, 4050, 6, 2, 0, 4047, 5, Colours::None},
    {"rgb24_with_palette", 24, 9, 9, 0, 0, L, L, Colours::Random},
};

void PrintTo(const RoundTrip& c, std::ostream* os) {
    *os << c.name;
}

// The area's pixels as the bitmap holds them (24 bits: blue, green, red), top row first.
std::vector<uint8_t> AreaInBitmapFormat(const TestBitmap& bitmap) {
    if (bitmap.header.biBitCount == 1) return ExpectedFileRows(bitmap); // the same packing
    const ImageDescriptor& d = bitmap.desc;
    const size_t bytes = bitmap.header.biBitCount / 8;
    std::vector<uint8_t> rows;
    for (uint32_t y = d.StartY; y <= d.EndY; ++y) {
        const uint8_t* row = bitmap.Row(y) + d.StartX * bytes;
        rows.insert(rows.end(), row, row + (d.EndX - d.StartX + 1u) * bytes);
    }
    return rows;
}

struct ToolRun {
    int status = -1;
    std::string out, err;
};

ToolRun RunTool(const std::string& command, const std::string& file, const TempDir& dir) {
    const std::string out = dir.File("tool.out"), err = dir.File("tool.err");
    ToolRun run;
    run.status = std::system((command + " '" + file + "' >'" + out + "' 2>'" + err + "'").c_str());
    auto text = [](const std::string& path) {
        const std::vector<uint8_t> bytes = ReadFile(path);
        return std::string(bytes.begin(), bytes.end());
    };
    run.out = text(out);
    run.err = text(err);
    return run;
}

// libtiff's two remarks on the layout every written file has: Predictor is a tag libtiff knows
// only with a compression that uses it, and DocumentName is padded with zero bytes. Anything
// else it says is a fault of the file.
std::vector<std::string> UnexpectedLines(const std::string& err) {
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        if (line == "TIFFReadDirectory: Warning, Unknown field with tag 317 (0x13d) encountered.")
            continue;
        if (line.rfind("TIFFFetchNormalTag: Warning, ASCII value for tag \"DocumentName\" "
                       "contains null byte in value",
                       0) == 0)
            continue;
        lines.push_back(line);
    }
    return lines;
}

// Checks that libtiff's tools take the file: tiffinfo reading every strip, and tiffdump.
void ExpectToolsAccept(const std::string& path, const TempDir& dir) {
    for (const char* tool : {"tiffinfo -D", "tiffdump"}) {
        SCOPED_TRACE(tool);
        const ToolRun run = RunTool(tool, path, dir);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(UnexpectedLines(run.err), std::vector<std::string>{});
        EXPECT_EQ(run.out.find("rror"), std::string::npos) << run.out;
    }
}

class WriteOracle : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(WriteOracle, LibtiffReadsBackTheAreaPixels) {
    const RoundTrip& c = GetParam();
    TempDir dir;
    const std::string path = dir.File("out.tif");
    TestBitmap bitmap(c.width, c.height, c.depth);
    PrepareBitmap(bitmap, c.x0, c.y0, c.x1, c.y1, c.colours, c.colours == Colours::GreyRamp ? 1 : 0,
                  uint32_t(c.width * 31 + c.height));
    TestProgress() = ProgressLog{};
    ASSERT_EQ(WriteBitmapTo(path, bitmap, &RecordProgress), 0);

    const uint32_t areaWidth = bitmap.desc.EndX - bitmap.desc.StartX + 1u;
    const uint32_t areaHeight = bitmap.desc.EndY - bitmap.desc.StartY + 1u;
    EXPECT_EQ(TestProgress().percents.size(), areaHeight);

    const LibtiffImage image = ReadWithLibtiff(path);
    ASSERT_TRUE(image.ok);
    EXPECT_EQ(image.width, areaWidth);
    EXPECT_EQ(image.height, areaHeight);
    EXPECT_EQ(image.compression, 1);
    EXPECT_EQ(image.bitsPerSample, c.depth == 24 ? 8 : c.depth);
    EXPECT_EQ(image.samplesPerPixel, c.depth == 24 ? 3 : 1);
    const bool palette = c.depth == 8 && c.colours == Colours::Random;
    EXPECT_EQ(image.photometric, c.depth == 24 ? 2 : palette ? 3 : 1);

    const ExpectedBitmap pixels = ExpectedPixels(image);
    ASSERT_EQ(pixels.depth, c.depth);
    EXPECT_TRUE(pixels.rows == AreaInBitmapFormat(bitmap)) << "pixels differ";

    if (palette) {
        ASSERT_EQ(image.colorMap.size(), 768u);
        for (size_t i = 0; i < 256; ++i) {
            EXPECT_EQ(image.colorMap[i], bitmap.palette[i].rgbRed << 8) << i;
            EXPECT_EQ(image.colorMap[256 + i], bitmap.palette[i].rgbGreen << 8) << i;
            EXPECT_EQ(image.colorMap[512 + i], bitmap.palette[i].rgbBlue << 8) << i;
        }
    } else {
        EXPECT_TRUE(image.colorMap.empty());
    }
    ExpectToolsAccept(path, dir);
}

INSTANTIATE_TEST_SUITE_P(Cases, WriteOracle, ::testing::ValuesIn(ROUND_TRIPS),
                         [](const auto& info) { return std::string(info.param.name); });

// More strips than a strip table with a 16-bit byte size holds (8191): 24-bit rows of more
// than 6072 bytes take one strip each.
TEST(WriteOracleLarge, EightThousandOneHundredNinetyTwoStrips) {
    TempDir dir;
    const std::string path = dir.File("tall.tif");
    TestBitmap bitmap(2025, 8192, 24);
    FillRandom(bitmap, 8192);
    bitmap.desc.Palette = nullptr;
    ASSERT_EQ(WriteBitmapTo(path, bitmap), 0);
    const WrittenTiff t = ParseWrittenTiff(path);
    EXPECT_EQ(t.Entry(273).count, 8192u);
    EXPECT_EQ(t.Entry(278).field, 1u);
    EXPECT_EQ(t.Values(273).front(), 268u + 8 * 8192);
    const LibtiffImage image = ReadWithLibtiff(path);
    ASSERT_TRUE(image.ok);
    EXPECT_TRUE(ExpectedPixels(image).rows == AreaInBitmapFormat(bitmap));
    ExpectToolsAccept(path, dir);
}

// Rows up to what RowBytes holds and up to 65535 rows: a row longer than the strip budget
// takes a strip of its own, shorter rows share strips of at most the budget; libtiff reads
// every such file back to the area's pixels, uncompressed and LZW.
TEST(WriteOracleLarge, LongRowsAndTallAreas) {
    struct Case {
        const char* name;
        uint16_t depth;
        int32_t width, height;
        int32_t compress;
        uint32_t rowsPerStrip;
    };
    const Case cases[] = {
        {"rgb24_21844_wide", 24, 21844, 5, 0, 1},     {"rgb24_21844_wide_lzw", 24, 21844, 5, 1, 1},
        {"grey8_65532_wide", 8, 65532, 3, 0, 1},      {"grey8_12145_wide_lzw", 8, 12145, 4, 1, 1},
        {"grey8_12144_wide", 8, 12144, 3, 0, 1},      {"bilevel_65535_wide", 1, 65535, 5, 0, 1},
        {"bilevel_65535_rows", 1, 9, 65535, 0, 6072}, {"rgb24_6000x4000", 24, 6000, 4000, 0, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TempDir dir;
        const std::string path = dir.File("large.tif");
        TestBitmap bitmap(k.width, k.height, k.depth);
        FillRandom(bitmap, uint32_t(k.width + k.height));
        bitmap.desc.Palette = nullptr;
        ASSERT_EQ(WriteBitmapTo(path, bitmap, nullptr, k.compress), 0);
        const WrittenTiff t = ParseWrittenTiff(path);
        EXPECT_EQ(t.Entry(278).field, k.rowsPerStrip);
        EXPECT_EQ(t.Entry(273).count, (uint32_t(k.height) + k.rowsPerStrip - 1) / k.rowsPerStrip);
        const LibtiffImage image = ReadWithLibtiff(path);
        ASSERT_TRUE(image.ok);
        ASSERT_EQ(image.width, uint32_t(k.width));
        ASSERT_EQ(image.height, uint32_t(k.height));
        EXPECT_TRUE(image.rows == ExpectedFileRows(bitmap));
    }
}

// ---- Failures ----

const std::vector<uint8_t> OLD_CONTENT = {'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e'};

// A 200 x 100 8-bit bitmap, whose file has every kind of write: two strips, both tables and
// the ColorMap.
void MakeFull(TestBitmap& bitmap) {
    FillRandom(bitmap, 77);
    SetRandomPalette(bitmap, 77);
}

int32_t WriteWithFaults(const std::string& path, TestBitmap& bitmap,
                        const tb::platform::FaultPlan& plan) {
    FileBlock block(path);
    ProgressRecord record{nullptr, 0};
    tb::platform::SetFaultPlan(plan);
    const int32_t result = WriteBitmap(&bitmap.desc, block, &record);
    tb::platform::ClearFaultPlan();
    return result;
}

// Descriptors refused by validation leave the old file as it was.
TEST(WriteFailures, RefusedDescriptorLeavesTheOldFile) {
    struct Case {
        const char* name;
        void (*spoil)(TestBitmap&);
        int32_t result;
    };
    const Case cases[] = {
        {"null buffer", [](TestBitmap& b) { b.desc.Buffer = nullptr; }, ERR_BAD_DESCRIPTOR},
        {"null header", [](TestBitmap& b) { b.desc.Header = nullptr; }, ERR_BAD_DESCRIPTOR},
        {"EndX at biWidth", [](TestBitmap& b) { b.desc.EndX = 200; }, ERR_BAD_DESCRIPTOR},
        {"EndY at biHeight", [](TestBitmap& b) { b.desc.EndY = 100; }, ERR_BAD_DESCRIPTOR},
        {"RowBytes short", [](TestBitmap& b) { b.desc.RowBytes = 199; }, ERR_BAD_DESCRIPTOR},
        {"top-down bitmap", [](TestBitmap& b) { b.header.biHeight = -100; }, ERR_BAD_DESCRIPTOR},
        {"compressed", [](TestBitmap& b) { b.header.biCompression = 1; }, ERR_COMPRESSED_BITMAP},
        {"4 bits", [](TestBitmap& b) { b.header.biBitCount = 4; }, ERR_BAD_DEPTH},
        {"16 bits",
         [](TestBitmap& b) {
             b.header.biBitCount = 16;
             b.desc.RowBytes = 400; // validation looks at no pixel
         },
         ERR_BAD_DEPTH},
        {"16 bits, rows too short", [](TestBitmap& b) { b.header.biBitCount = 16; },
         ERR_BAD_DESCRIPTOR},
        {"4 bits compressed",
         [](TestBitmap& b) {
             b.header.biBitCount = 4;
             b.header.biCompression = 2;
         },
         ERR_COMPRESSED_BITMAP},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TempDir dir;
        const std::string path = dir.File("old.tif");
        WriteFile(path, OLD_CONTENT);
        TestBitmap bitmap(200, 100, 8);
        MakeFull(bitmap);
        k.spoil(bitmap);
        EXPECT_EQ(WriteBitmapTo(path, bitmap), k.result);
        EXPECT_EQ(ReadFile(path), OLD_CONTENT);
    }
    TempDir dir;
    const std::string path = dir.File("old.tif");
    WriteFile(path, OLD_CONTENT);
    FileBlock block(path);
    ProgressRecord record{nullptr, 0};
    EXPECT_EQ(WriteBitmap(nullptr, block, &record), ERR_BAD_DESCRIPTOR);
    EXPECT_EQ(ReadFile(path), OLD_CONTENT);
}

// The widest areas: any column of the bitmap whose rows fit RowBytes, 65532 pixels at 8 bits,
// 21844 at 24 (65532 bytes), 65535 at 1 bit; a bitmap wider than RowBytes holds is refused, and
// a 1-bit row must hold the byte of its last pixel.
TEST(WriteFailures, AreaWidthLimits) {
    struct Case {
        uint16_t depth;
        int32_t width;
        uint16_t endX;
        int32_t result;
        int32_t rowBytes; // 0: the bitmap's own
    };
    const Case cases[] = {
        {8, 4100, 4047, 0, 0},
        {8, 4100, 4048, 0, 0},
        {24, 4100, 4048, 0, 0},
        {1, 32400, 32384, 0, 0},
        {8, 65532, 65531, 0, 0},
        {24, 21844, 21843, 0, 0},
        {1, 65535, 65534, 0, 0},
        {24, 21846, 21845, ERR_BAD_DESCRIPTOR, 65535},
        {8, 65536, 65535, ERR_BAD_DESCRIPTOR, 65535},
        {1, 10, 9, 0, 2},
        {1, 10, 9, ERR_BAD_DESCRIPTOR, 1},
        {24, 100, 99, 0, 300},
        {24, 100, 99, ERR_BAD_DESCRIPTOR, 299},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.depth) + "-bit, EndX " + std::to_string(k.endX) +
                     ", RowBytes " + std::to_string(k.rowBytes));
        TempDir dir;
        const std::string path = dir.File("wide.tif");
        WriteFile(path, OLD_CONTENT);
        // A row of exactly RowBytes at the end of the pixels: a read past it is caught.
        TestBitmap bitmap(k.width, 3, k.depth);
        FillRandom(bitmap, k.endX);
        bitmap.desc.Palette = nullptr;
        std::vector<uint8_t> tight;
        if (k.rowBytes != 0) {
            tight.assign(size_t(k.rowBytes) * 3, 0x5A);
            bitmap.desc.Buffer = tight.data();
            bitmap.desc.RowBytes = uint16_t(k.rowBytes);
        }
        bitmap.SetArea(0, 0, k.endX, 2);
        EXPECT_EQ(WriteBitmapTo(path, bitmap), k.result);
        if (k.result == 0) {
            const LibtiffImage image = ReadWithLibtiff(path);
            ASSERT_TRUE(image.ok);
            EXPECT_EQ(image.width, k.endX + 1u);
        } else {
            EXPECT_EQ(ReadFile(path), OLD_CONTENT);
        }
    }
}

// A target the filter cannot open for writing: -510, and the file another program holds
// is left to it.
TEST(WriteFailures, TargetThatCannotBeOpened) {
    TempDir dir;
    TestBitmap bitmap(200, 100, 8);
    MakeFull(bitmap);

    const std::string held = dir.File("held.tif");
    WriteFile(held, OLD_CONTENT);
    const int32_t holder = tb::platform::FileOpen(
        held.c_str(), tb::platform::OF_READWRITE | tb::platform::OF_SHARE_EXCLUSIVE);
    ASSERT_NE(holder, tb::platform::FILE_ERROR);
    EXPECT_EQ(WriteBitmapTo(held, bitmap), ERR_OPEN_WRITE);
    tb::platform::FileClose(holder);
    EXPECT_EQ(ReadFile(held), OLD_CONTENT);

    // Nowhere to create the file.
    const std::string nowhere = dir.File("missing/out.tif");
    EXPECT_EQ(WriteBitmapTo(nowhere, bitmap), ERR_OPEN_WRITE);
    EXPECT_FALSE(FileExists(nowhere));

    // A folder of that name is neither replaced nor removed.
    const std::string folder = dir.File("folder.tif");
    std::filesystem::create_directory(folder);
    EXPECT_EQ(WriteBitmapTo(folder, bitmap), ERR_OPEN_WRITE);
    EXPECT_TRUE(std::filesystem::is_directory(folder));
}

// Every write of a file, made to fail or to store less than asked in turn, fails the write
// with -503 and leaves no file (the old one was replaced before the first write).
TEST(WriteFailures, FailedOrShortWriteAtEveryWrite) {
    struct Case {
        const char* name;
        uint16_t depth;
        int32_t width, height;
        bool palette;
        uint32_t writes; // zero fill, strip pieces, tables, ColorMap, head
    };
    for (const Case& k : {Case{"8-bit, two strips and a ColorMap", 8, 200, 100, true, 7},
                          Case{"24-bit, 4048 wide", 24, 4048, 4, false, 8},
                          Case{"1-bit, one strip", 1, 10, 3, false, 3},
                          Case{"twelve strips", 24, 2025, 12, false, 16}}) {
        for (const bool shortWrite : {false, true}) {
            SCOPED_TRACE(std::string(k.name) + (shortWrite ? ", short write" : ", failed write"));
            TestBitmap bitmap(k.width, k.height, k.depth);
            FillRandom(bitmap, 3);
            if (k.palette) {
                SetRandomPalette(bitmap, 3);
            } else {
                bitmap.desc.Palette = nullptr;
            }
            TempDir dir;
            const std::string path = dir.File("out.tif");
            for (uint32_t n = 1; n <= k.writes + 1; ++n) {
                WriteFile(path, OLD_CONTENT);
                tb::platform::FaultPlan plan;
                (shortWrite ? plan.shortWrite : plan.failWrite) = n;
                const int32_t result = WriteWithFaults(path, bitmap, plan);
                if (n <= k.writes) {
                    EXPECT_EQ(result, ERR_WRITE_FAILED) << "write " << n;
                    EXPECT_FALSE(FileExists(path)) << "write " << n;
                } else {
                    // Past the last write: the whole file.
                    ASSERT_EQ(result, 0);
                    const LibtiffImage image = ReadWithLibtiff(path);
                    ASSERT_TRUE(image.ok);
                    EXPECT_TRUE(ExpectedPixels(image).rows == AreaInBitmapFormat(bitmap));
                }
            }
        }
    }
}

// A head longer than one piece of zero fill, and 800 strips: the first writes, some in the
// middle and the last ones fail the write as well.
TEST(WriteFailures, FailedWriteInALongFile) {
    TestBitmap bitmap(32384, 2400, 1); // 800 strips of three 4048-byte rows
    FillRandom(bitmap, 8);
    TempDir dir;
    const std::string path = dir.File("long.tif");
    // Zero fill in two pieces, 800 strips of exactly the budget in two pieces each, two
    // tables, the head.
    const uint32_t writes = 2 + 1600 + 2 + 1;
    for (uint32_t n :
         {1u, 2u, 3u, 4u, 801u, writes - 3, writes - 2, writes - 1, writes, writes + 1}) {
        WriteFile(path, OLD_CONTENT);
        tb::platform::FaultPlan plan;
        plan.failWrite = n;
        const int32_t result = WriteWithFaults(path, bitmap, plan);
        EXPECT_EQ(result, n <= writes ? ERR_WRITE_FAILED : 0) << "write " << n;
        EXPECT_EQ(FileExists(path), n > writes) << "write " << n;
    }
    EXPECT_TRUE(ExpectedPixels(ReadWithLibtiff(path)).rows == AreaInBitmapFormat(bitmap));
}

// Every allocation of a write, made to fail in turn: -514, no file, nothing left allocated.
TEST(WriteFailures, FailedAllocationAtEveryAllocation) {
    for (const bool bilevel : {false, true}) {
        TestBitmap bitmap(bilevel ? 77 : 200, bilevel ? 500 : 100, bilevel ? 1 : 8);
        MakeFull(bitmap);
        TempDir dir;
        const std::string path = dir.File("out.tif");
        FileBlock block(path);
        uint32_t n = 1;
        for (; n < 50; ++n) {
            WriteFile(path, OLD_CONTENT);
            const uint64_t live = tb::platform::GetMemoryCounters().liveBlocks;
            tb::platform::FaultPlan plan;
            plan.failAllocation = n;
            tb::platform::SetFaultPlan(plan);
            ProgressRecord record{nullptr, 0};
            const int32_t result = WriteBitmap(&bitmap.desc, block, &record);
            tb::platform::ClearFaultPlan();
            EXPECT_EQ(tb::platform::GetMemoryCounters().liveBlocks, live) << "allocation " << n;
            if (result == 0) break;
            EXPECT_EQ(result, ERR_NO_MEMORY) << "allocation " << n;
            EXPECT_FALSE(FileExists(path)) << "allocation " << n;
        }
        // The strip table, the strip buffer and, with a palette, the ColorMap's buffer.
        EXPECT_EQ(n, bilevel ? 3u : 4u);
        EXPECT_TRUE(ExpectedPixels(ReadWithLibtiff(path)).rows == AreaInBitmapFormat(bitmap));
    }
}

// A cancel from the host's progress function, at the first row or a later one: -128 and no
// file; the host's record keeps the relay's address, and a later write without a progress
// function calls nobody.
TEST(WriteFailures, CancelLeavesNoFile) {
    TestBitmap bitmap(200, 100, 8);
    MakeFull(bitmap);
    TempDir dir;
    const std::string path = dir.File("out.tif");
    for (int32_t cancelAt : {0, 1, 59, 60, 61, 99}) {
        SCOPED_TRACE("cancel at row " + std::to_string(cancelAt));
        WriteFile(path, OLD_CONTENT);
        TestProgress() = ProgressLog{};
        TestProgress().cancelAt = cancelAt;
        FileBlock block(path);
        ProgressRecord record{&RecordProgress, 0};
        EXPECT_EQ(WriteBitmap(&bitmap.desc, block, &record), ERR_CANCELLED);
        EXPECT_NE(record.Callback, &RecordProgress);
        EXPECT_EQ(TestProgress().percents.size(), size_t(cancelAt) + 1);
        EXPECT_FALSE(FileExists(path));
    }
    TestProgress() = ProgressLog{};
    TestProgress().cancelAt = 0;
    EXPECT_EQ(WriteBitmapTo(path, bitmap, nullptr), 0);
    EXPECT_TRUE(TestProgress().percents.empty());
}

} // namespace
} // namespace tbtest
