// LZW files written by WriteBitmap, read back by libtiff: the same pixels for every shape of
// area, and no file left behind by a cancel or a failed write or allocation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "hostio/platform.h"
#include "interface/host_records.h"
#include "tests/oracle/read_check.h"
#include "tests/support/tiff_oracle.h"
#include "tests/support/test_support.h"
#include "tests/support/written_tiff.h"

namespace tbtest {
namespace {

enum class Fill { Noise, Flat, Photo };

struct WriteCase {
    const char* name;
    uint16_t depth;
    int32_t bitmapWidth, bitmapHeight;
    uint16_t x0, y0, x1, y1;
    Fill fill;
    bool greyFlag = false; // TypeFlags bit 0: no ColorMap in the file
};

void Paint(TestBitmap& b, Fill fill, uint32_t seed) {
    switch (fill) {
    case Fill::Flat:
        std::memset(b.pixels.data(), 0xB7, b.pixels.size());
        break;
    case Fill::Noise:
        for (uint8_t& v : b.pixels) {
            seed = seed * 1103515245u + 12345u;
            v = uint8_t(seed >> 16);
        }
        break;
    case Fill::Photo: {
        const uint32_t w = uint32_t(b.header.biWidth), h = uint32_t(b.header.biHeight);
        const uint16_t spp = b.header.biBitCount / 8;
        const std::vector<uint8_t> rows = MakeRows(Pattern::Photo, w, h, 8, spp, seed);
        for (uint32_t r = 0; r < h; ++r)
            std::memcpy(b.Row(r), rows.data() + size_t(r) * w * spp, size_t(w) * spp);
        break;
    }
    }
    for (size_t i = 0; i < b.palette.size(); ++i)
        b.palette[i] = RgbQuad{uint8_t(i), uint8_t(255 - i), uint8_t(i * 7), 0};
}

// The area as TIFF samples: red, green, blue for 24 bits, top row first.
std::vector<uint8_t> AreaSamples(const TestBitmap& b) {
    const ImageDescriptor& d = b.desc;
    const uint32_t bpp = b.header.biBitCount / 8;
    std::vector<uint8_t> out;
    for (uint32_t r = d.StartY; r <= d.EndY; ++r) {
        const uint8_t* p = b.Row(r) + size_t(d.StartX) * bpp;
        for (uint32_t x = d.StartX; x <= d.EndX; ++x, p += bpp) {
            if (bpp == 3) {
                out.insert(out.end(), {p[2], p[1], p[0]});
            } else {
                out.push_back(p[0]);
            }
        }
    }
    return out;
}

int32_t WriteLzw(TestBitmap& b, const std::string& path, ProgressCallback callback = nullptr) {
    FileBlock block(path);
    ProgressRecord record{callback, 1};
    return WriteBitmap(&b.desc, block, &record);
}

class LzwWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(LzwWrite, LibtiffReadsTheAreaBack) {
    const WriteCase& c = GetParam();
    TestBitmap b(c.bitmapWidth, c.bitmapHeight, c.depth);
    Paint(b, c.fill, uint32_t(c.bitmapWidth * 31 + c.bitmapHeight));
    b.SetArea(c.x0, c.y0, c.x1, c.y1);
    if (c.greyFlag) b.desc.TypeFlags = 1;
    TempDir dir;
    const std::string path = dir.File("lzw.tif");
    ASSERT_EQ(WriteLzw(b, path), 0);
    const LibtiffImage image = ReadWithLibtiff(path);
    ASSERT_TRUE(image.ok);
    EXPECT_EQ(image.compression, 5);
    EXPECT_EQ(image.predictor, 1);
    EXPECT_EQ(image.width, uint32_t(c.x1) - c.x0 + 1);
    EXPECT_EQ(image.height, uint32_t(c.y1) - c.y0 + 1);
    EXPECT_EQ(image.samplesPerPixel, c.depth / 8);
    EXPECT_EQ(image.rows, AreaSamples(b));
    // The filter's own reader gives the same pixels back.
    TestBitmap back(int32_t(image.width), int32_t(image.height), c.depth, 0x33);
    ASSERT_EQ(ReadInto(path, back), 0);
    for (uint32_t y = 0; y < image.height; ++y)
        ASSERT_TRUE(std::equal(back.Row(y), back.Row(y) + image.width * (c.depth / 8),
                               b.Row(c.y0 + y) + size_t(c.x0) * (c.depth / 8)))
            << y;
    if (c.depth == 8) {
        EXPECT_EQ(image.photometric, c.greyFlag ? 1 : 3);
        EXPECT_EQ(image.colorMap.empty(), c.greyFlag);
        if (!c.greyFlag) {
            ASSERT_EQ(image.colorMap.size(), 768u);
            EXPECT_EQ(image.colorMap[5], 35 * 256);        // red of entry 5
            EXPECT_EQ(image.colorMap[256 + 5], 250 * 256); // green
        }
    }
}

// Rows of 4047 bytes (3 a strip), 12144 bytes (one a strip) and 6075 bytes (two would pass
// the strip budget by 6), noise large enough for 12-bit codes and table resets, flat areas
// whose strings grow long.
const WriteCase CASES[] = {
    {"grey1x1", 8, 1, 1, 0, 0, 0, 0, Fill::Noise, true},
    {"rgb1x1", 24, 1, 1, 0, 0, 0, 0, Fill::Noise},
    {"oddArea", 8, 20, 9, 3, 1, 15, 7, Fill::Noise},
    {"oddRgbArea", 24, 21, 10, 1, 2, 19, 8, Fill::Photo},
    {"width4047", 8, 4047, 7, 0, 0, 4046, 6, Fill::Noise},
    {"width4048Rgb", 24, 4048, 5, 0, 0, 4047, 4, Fill::Photo},
    {"width2025Rgb", 24, 2030, 4, 2, 0, 2026, 3, Fill::Noise},
    {"noiseGrey", 8, 641, 480, 0, 0, 640, 479, Fill::Noise},
    {"noiseRgb", 24, 300, 201, 0, 1, 299, 200, Fill::Noise},
    {"flatGrey", 8, 1000, 300, 0, 0, 999, 299, Fill::Flat, true},
    {"flatRgb", 24, 999, 40, 0, 0, 998, 39, Fill::Flat},
    {"photoPalette", 8, 300, 150, 17, 9, 273, 137, Fill::Photo},
};

INSTANTIATE_TEST_SUITE_P(Shapes, LzwWrite, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

int16_t TB_CALL CancelAtOnce(int32_t, int32_t) {
    return ERR_CANCELLED;
}

TEST(LzwWriteFailures, CancelFailedWritesAndAllocationsLeaveNoFile) {
    TestBitmap b(400, 100, 24);
    Paint(b, Fill::Noise, 99);
    TempDir dir;
    const std::string path = dir.File("gone.tif");
    EXPECT_EQ(WriteLzw(b, path, &CancelAtOnce), ERR_CANCELLED);
    EXPECT_FALSE(FileExists(path));

    struct Case {
        tb::platform::FaultPlan plan;
        int32_t result;
    };
    // The head fill comes first; the later writes are strips.
    const Case cases[] = {
        {{0, 1, 0, 0, 0}, ERR_WRITE_FAILED}, {{0, 3, 0, 0, 0}, ERR_WRITE_FAILED},
        {{0, 6, 0, 0, 0}, ERR_WRITE_FAILED}, {{0, 0, 2, 0, 0}, ERR_WRITE_FAILED},
        {{0, 0, 7, 0, 0}, ERR_WRITE_FAILED}, {{1, 0, 0, 0, 0}, ERR_NO_MEMORY},
        {{2, 0, 0, 0, 0}, ERR_NO_MEMORY},
    };
    for (const Case& c : cases) {
        FileBlock block(path);
        ProgressRecord record{nullptr, 1};
        tb::platform::SetFaultPlan(c.plan);
        const int32_t result = WriteBitmap(&b.desc, block, &record);
        tb::platform::ClearFaultPlan();
        EXPECT_EQ(result, c.result)
            << c.plan.failWrite << " " << c.plan.shortWrite << " " << c.plan.failAllocation;
        EXPECT_FALSE(FileExists(path));
    }
    // And the same bitmap without faults is written whole.
    ASSERT_EQ(WriteLzw(b, path), 0);
    EXPECT_EQ(ReadWithLibtiff(path).rows, AreaSamples(b));
}

// Every LZW write reports progress as the uncompressed writer does, once per row with the same
// values, also when every strip holds one row (a 24-bit area of 2024 to 4048 pixels); so the
// host can cancel any write, and a cancel leaves no file.
TEST(LzwWriteProgress, EveryRowIsReportedAsUncompressedAndEveryCallCanCancel) {
    struct Case {
        uint16_t depth;
        int32_t width, height; // rows per strip: 1, 3, 2 and the whole image
    };
    const Case cases[] = {{24, 4048, 6}, {8, 4047, 7}, {24, 2024, 5}, {8, 90, 3}};
    TempDir dir;
    const std::string path = dir.File("wide.tif");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.depth) + " bits, " + std::to_string(c.width) + " x " +
                     std::to_string(c.height));
        TestBitmap b(c.width, c.height, c.depth);
        Paint(b, Fill::Noise, uint32_t(c.width));
        TestProgress() = ProgressLog{};
        ASSERT_EQ(WriteBitmapTo(path, b, &RecordProgress, 0), 0);
        const std::vector<int32_t> uncompressed = TestProgress().percents;
        ASSERT_EQ(uncompressed.size(), size_t(c.height));
        TestProgress() = ProgressLog{};
        ASSERT_EQ(WriteBitmapTo(path, b, &RecordProgress, 1), 0);
        EXPECT_EQ(TestProgress().percents, uncompressed);
        EXPECT_EQ(ReadWithLibtiff(path).rows, AreaSamples(b));

        for (int32_t cancelAt : {0, 1, c.height - 1}) {
            WriteFile(path, {1, 2, 3});
            TestProgress() = ProgressLog{};
            TestProgress().cancelAt = cancelAt;
            EXPECT_EQ(WriteBitmapTo(path, b, &RecordProgress, 1), ERR_CANCELLED) << cancelAt;
            EXPECT_EQ(TestProgress().percents.size(), size_t(cancelAt) + 1);
            EXPECT_FALSE(FileExists(path)) << cancelAt;
        }
    }
}

} // namespace
} // namespace tbtest
