// The strip writer on its own: rows taken top first from the bottom-up bitmap, 24-bit pixels
// turned to red-green-blue, 1-bit rows shifted to a byte boundary, strips cut at the budget and
// written in pieces when a strip fills the buffer, progress once per row, and cancels.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tiff/progress.h"
#include "hostio/file_blocks.h"
#include "hostio/platform.h"
#include "tests/support/test_support.h"
#include "tests/support/written_tiff.h"
#include "tiff/strip_table.h"
#include "tiff/validate.h"
#include "tiff/variants.h"
#include "writer/bitmap_rows.h"
#include "writer/strip_writer.h"
#include "writer/write_driver.h"

namespace tbtest {
namespace {

// What one WriteStrips call left: its result, the file's bytes and the StripCount + 1
// positions it recorded.
struct StripRun {
    int16_t result = 0;
    std::vector<uint8_t> file;
    std::vector<uint32_t> offsets;
    uint16_t stripCount = 0;
    int16_t rowsPerStrip = 0;
};

struct RunOptions {
    size_t prefix = 0;                // bytes already in the file before the first strip
    bool withProgress = false;        // report to RecordProgress
    tb::platform::FaultPlan faults{}; // in force during the strip writer's call only
};

// Sets up the write state as the driver does for the bitmap's area and runs the strip writer.
StripRun RunStrips(TestBitmap& bitmap, const RunOptions& options = {}) {
    const size_t prefix = options.prefix;
    TempDir dir;
    const std::string path = dir.File("strips.raw");
    WriteFile(path, std::vector<uint8_t>(prefix, 0xEE));
    FileBlock block(path);
    EXPECT_EQ(tb::FileBlockOpen(block, tb::OPEN_READ_WRITE), 0);
    EXPECT_EQ(tb::FileBlockSeek(block, int32_t(prefix), 0), 0);

    ImageDescriptor d = bitmap.desc;
    EXPECT_EQ(tb::ValidateDescriptor(d), 0);
    const uint16_t depth = bitmap.header.biBitCount;
    tb::WriteContext w;
    w.outputFile = block;
    w.AreaWidth = uint16_t(d.EndX - d.StartX + 1);
    w.AreaHeight = uint16_t(d.EndY - d.StartY + 1);
    w.RowLength = tb::AreaRowLength(depth, w.AreaWidth);
    const tb::StripSizing sizing = tb::SizeStrips(w.RowLength, w.AreaHeight);
    w.RowsPerStrip = sizing.RowsPerStrip;
    w.StripCount = sizing.StripCount;
    tb::LookupWriteVariant(depth, tb::COMPRESSION_NONE);
    tb::ProgressState& progress = tb::Progress();
    progress.progressFunction = options.withProgress ? &RecordProgress : nullptr;

    StripRun run;
    run.stripCount = sizing.StripCount;
    run.rowsPerStrip = sizing.RowsPerStrip;
    EXPECT_EQ(tb::AllocStripTable(w.strips, sizing.StripCount), 0);
    tb::platform::SetFaultPlan(options.faults);
    run.result = tb::WriteStrips(w, d);
    tb::platform::ClearFaultPlan();
    const uint32_t* offsets = w.strips.StripOffsets;
    run.offsets.assign(offsets, offsets + sizing.StripCount + 1);
    tb::FreeStripTable(w.strips);
    tb::FileBlockClose(block);
    progress.progressFunction = nullptr;
    run.file = ReadFile(path);
    run.file.erase(run.file.begin(), run.file.begin() + long(prefix));
    return run;
}

struct RowsCase {
    const char* name;
    uint16_t depth;
    int32_t width, height;
    uint16_t x0, y0, x1, y1;
};

const RowsCase ROWS_CASES[] = {
    {"grey8_whole", 8, 37, 11, 0, 0, 36, 10},
    {"grey8_one_strip_sub_area", 8, 64, 50, 5, 7, 44, 48},
    {"grey8_200x100", 8, 200, 100, 0, 0, 199, 99},
    {"grey8_widest_rows", 8, 4100, 7, 0, 0, 4047, 6},
    {"grey8_bitmap_wider_than_area", 8, 5000, 5, 952, 1, 4047, 4},
    {"rgb24_whole", 24, 13, 9, 0, 0, 12, 8},
    {"rgb24_2024_wide", 24, 2024, 5, 0, 0, 2023, 4},
    {"rgb24_4048_wide", 24, 4048, 3, 0, 0, 4047, 2},
    {"rgb24_sub_area", 24, 300, 120, 1, 2, 298, 101},
    {"bilevel_aligned", 1, 64, 9, 8, 1, 39, 8},
    {"bilevel_offset3_width10", 1, 24, 4, 3, 0, 12, 3},
    {"bilevel_offset7_width1", 1, 16, 3, 7, 0, 7, 2},
    {"bilevel_offset5_many_strips", 1, 200, 700, 5, 3, 180, 699},
    {"bilevel_widest", 1, 32400, 4, 0, 0, 32383, 3},
    {"bilevel_widest_offset", 1, 32400, 4, 15, 0, 32383, 3},
    {"one_pixel_rgb", 24, 1, 1, 0, 0, 0, 0},
};

void PrintTo(const RowsCase& c, std::ostream* os) {
    *os << c.name;
}

class StripRows : public ::testing::TestWithParam<RowsCase> {};

// The file holds the area's rows top first, in strips of RowsPerStrip rows that begin where
// the recorded positions say, the last position being the end of the data.
TEST_P(StripRows, AreaRowsTopFirstInStripsOfTheBudget) {
    const RowsCase& c = GetParam();
    TestBitmap bitmap(c.width, c.height, c.depth);
    FillRandom(bitmap, 11);
    bitmap.SetArea(c.x0, c.y0, c.x1, c.y1);
    const size_t prefix = 276;
    const StripRun run = RunStrips(bitmap, {.prefix = prefix});
    ASSERT_EQ(run.result, 0);
    const std::vector<uint8_t> expected = ExpectedFileRows(bitmap);
    ASSERT_EQ(run.file.size(), expected.size());
    EXPECT_TRUE(run.file == expected);

    const size_t rowLength = expected.size() / (c.y1 - c.y0 + 1u);
    const size_t stripBytes = size_t(run.rowsPerStrip) * rowLength;
    EXPECT_LE(stripBytes, size_t(tb::STRIP_BUDGET));
    for (size_t k = 0; k < run.stripCount; ++k)
        EXPECT_EQ(run.offsets[k], prefix + k * stripBytes) << "strip " << k;
    EXPECT_EQ(run.offsets[run.stripCount], prefix + expected.size());
}

INSTANTIATE_TEST_SUITE_P(Cases, StripRows, ::testing::ValuesIn(ROWS_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Hand-worked rows: the file's byte order does not come from the same reference.
TEST(StripRows, HandWorkedPixels) {
    TestBitmap rgb(2, 2, 24);
    const uint8_t top[6] = {0x10, 0x20, 0x30, 0x11, 0x21, 0x31};
    const uint8_t bottom[6] = {0x40, 0x50, 0x60, 0x41, 0x51, 0x61};
    std::memcpy(rgb.Row(0), top, 6);
    std::memcpy(rgb.Row(1), bottom, 6);
    StripRun run = RunStrips(rgb);
    ASSERT_EQ(run.result, 0);
    EXPECT_EQ(run.file, (std::vector<uint8_t>{0x30, 0x20, 0x10, 0x31, 0x21, 0x11, 0x60, 0x50, 0x40,
                                              0x61, 0x51, 0x41}));

    // StartX 3, ten pixels: pixel 3 in bit 7 of the first byte, the last six bits of the
    // second byte 0 whatever the bitmap holds there.
    TestBitmap bits(24, 2, 1, 0xFF);
    bits.Row(1)[0] = 0x10; // pixel 3 white, 4 to 7 black
    bits.Row(1)[1] = 0x00;
    bits.SetArea(3, 0, 12, 1);
    run = RunStrips(bits);
    ASSERT_EQ(run.result, 0);
    EXPECT_EQ(run.file, (std::vector<uint8_t>{0xFF, 0xC0, 0x80, 0x00}));
}

// The writes the file block layer is asked for in one run, found by failing each in turn.
uint32_t CountWrites(TestBitmap& bitmap) {
    for (uint32_t n = 1; n < 1000; ++n) {
        RunOptions options;
        options.faults.failWrite = n;
        const int16_t result = RunStrips(bitmap, options).result;
        if (result == 0) return n - 1;
        EXPECT_EQ(result, ERR_WRITE_FAILED) << "write " << n;
    }
    ADD_FAILURE() << "no run succeeded";
    return 0;
}

// Strips are written once each, except a strip of exactly the budget, whose last row is
// written as a piece of its own; the positions still advance a whole strip at a time.
TEST(StripPieces, WrittenAtStripStartsAndWhenTheBufferIsFull) {
    struct Case {
        uint16_t depth;
        int32_t width, height;
        uint32_t writes;
        uint32_t stripBytes;
    };
    for (const Case& k :
         {Case{8, 200, 100, 2, 12000}, Case{24, 2024, 4, 4, 12144}, Case{24, 2024, 5, 5, 12144},
          Case{24, 4048, 3, 3, 12144}, Case{8, 1012, 12, 2, 12144}, Case{1, 10, 3, 1, 6}}) {
        SCOPED_TRACE(std::to_string(k.depth) + "-bit " + std::to_string(k.width) + " x " +
                     std::to_string(k.height));
        TestBitmap bitmap(k.width, k.height, k.depth);
        FillRandom(bitmap, 5);
        EXPECT_EQ(CountWrites(bitmap), k.writes);
        const StripRun run = RunStrips(bitmap);
        ASSERT_EQ(run.result, 0);
        for (size_t s = 0; s < run.stripCount; ++s)
            EXPECT_EQ(run.offsets[s], s * k.stripBytes) << "strip " << s;
        EXPECT_TRUE(run.file == ExpectedFileRows(bitmap));
    }
}

// A short write or a failed one at any piece ends the strips with -503; no buffer is left.
TEST(StripFailures, ShortWriteAndNoBuffer) {
    TestBitmap bitmap(200, 100, 8);
    FillRandom(bitmap, 9);
    for (uint32_t n : {1u, 2u}) {
        RunOptions options;
        options.faults.shortWrite = n;
        EXPECT_EQ(RunStrips(bitmap, options).result, ERR_WRITE_FAILED) << "short write " << n;
    }
    const uint64_t liveBefore = tb::platform::GetMemoryCounters().liveBlocks;
    RunOptions options;
    options.faults.failAllocation = 1;
    const StripRun run = RunStrips(bitmap, options);
    EXPECT_EQ(run.result, ERR_NO_MEMORY);
    EXPECT_TRUE(run.file.empty());
    EXPECT_EQ(tb::platform::GetMemoryCounters().liveBlocks, liveBefore);
}

// One call per row, before the row, with r x 100 / AreaHeight: 0 first, never 100.
TEST(StripProgress, OneCallPerRowWithItsPercentage) {
    for (int32_t height : {1, 2, 3, 7, 100, 333}) {
        SCOPED_TRACE("height " + std::to_string(height));
        TestBitmap bitmap(50, height, 24);
        FillRandom(bitmap, uint32_t(height));
        TestProgress() = ProgressLog{};
        ASSERT_EQ(RunStrips(bitmap, {.withProgress = true}).result, 0);
        const std::vector<int32_t>& p = TestProgress().percents;
        ASSERT_EQ(p.size(), size_t(height));
        for (int32_t r = 0; r < height; ++r)
            EXPECT_EQ(p[r], r * 100 / height) << "row " << r;
    }
}

// A cancel before a row stops the writer at once: what was written before stays, nothing
// after it is written, and the result is -128. Other answers are ignored.
TEST(StripProgress, CancelStopsBeforeTheRow) {
    TestBitmap bitmap(200, 100, 8); // strips of 60 and 40 rows
    FillRandom(bitmap, 4);
    const std::vector<uint8_t> all = ExpectedFileRows(bitmap);
    struct Case {
        int32_t cancelAt;
        size_t written;
    };
    // Row 60 is cancelled before the first strip is flushed; row 61 after it.
    for (const Case& k : {Case{0, 0}, Case{1, 0}, Case{60, 0}, Case{61, 12000}, Case{99, 12000}}) {
        SCOPED_TRACE("cancel at row " + std::to_string(k.cancelAt));
        TestProgress() = ProgressLog{};
        TestProgress().cancelAt = k.cancelAt;
        const StripRun run = RunStrips(bitmap, {.withProgress = true});
        EXPECT_EQ(run.result, ERR_CANCELLED);
        EXPECT_EQ(TestProgress().percents.size(), size_t(k.cancelAt) + 1);
        ASSERT_EQ(run.file.size(), k.written);
        EXPECT_TRUE(std::equal(run.file.begin(), run.file.end(), all.begin()));
    }
    for (int16_t answer :
         {int16_t(-1), int16_t(1), int16_t(-127), int16_t(-129), int16_t(128), int16_t(100)}) {
        TestProgress() = ProgressLog{};
        TestProgress().answer = answer;
        const StripRun run = RunStrips(bitmap, {.withProgress = true});
        EXPECT_EQ(run.result, 0) << "answer " << answer;
        EXPECT_TRUE(run.file == all);
    }
}

} // namespace
} // namespace tbtest
