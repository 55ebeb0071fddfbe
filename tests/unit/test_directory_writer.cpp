// The head of every written file, read back entry by entry: header, the 17- and 18-entry
// directories in tag order, the value area, the strip tables and the ColorMap, for one strip
// and many, with and without a colour map, at 1, 8 and 24 bits, and for files written one
// after another.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/support/written_tiff.h"
#include "writer/directory_writer.h"
#include "writer/write_driver.h"

namespace tbtest {
namespace {

struct HeadCase {
    const char* name;
    uint16_t depth;
    int32_t width, height;
    uint16_t x0, y0, x1, y1; // the area
    Colours colours;
    int16_t typeFlags;
    // What the file must say.
    uint32_t strips;
    uint32_t rowsPerStrip;
    bool colorMap;
    uint32_t firstStrip;
};

constexpr uint16_t W = LAST;

const HeadCase HEAD_CASES[] = {
    // One strip of 10000 bytes behind a head of 268 + 8 + 1536.
    {"palette8_100x100", 8, 100, 100, 0, 0, W, W, Colours::Random, 0, 1, 100, true, 1812},
    {"grey8_flagged_100x100", 8, 100, 100, 0, 0, W, W, Colours::GreyRamp, 1, 1, 100, false, 276},
    {"no_palette8_100x100", 8, 100, 100, 0, 0, W, W, Colours::None, 0, 1, 100, false, 276},
    // A grey ramp without the flag still gets its ColorMap.
    {"grey8_unflagged", 8, 40, 20, 0, 0, W, W, Colours::GreyRamp, 0, 1, 20, true, 1812},
    // 20000 bytes: 60 rows of 200 in the first strip, 40 in the second.
    {"palette8_200x100", 8, 200, 100, 0, 0, W, W, Colours::Random, 0, 2, 60, true, 1820},
    {"grey8_200x100", 8, 200, 100, 0, 0, W, W, Colours::GreyRamp, 1, 2, 60, false, 284},
    // Three strips: tables at 268 and 280, colour map at 292, the first strip at 1828.
    {"palette8_three_strips", 8, 100, 300, 0, 0, W, W, Colours::Random, 0, 3, 121, true, 1828},
    // A row of exactly the budget: one row per strip.
    {"rgb24_4048_wide", 24, 4048, 3, 0, 0, W, W, Colours::None, 0, 3, 1, false, 292},
    {"rgb24_small", 24, 7, 5, 0, 0, W, W, Colours::None, 0, 1, 5, false, 276},
    // A palette on a 24-bit or 1-bit bitmap is never written.
    {"rgb24_with_palette", 24, 9, 4, 0, 0, W, W, Colours::Random, 0, 1, 4, false, 276},
    {"bilevel_10x3", 1, 10, 3, 0, 0, W, W, Colours::None, 0, 1, 3, false, 276},
    {"bilevel_with_palette", 1, 33, 9, 0, 0, W, W, Colours::Random, 0, 1, 9, false, 276},
    // Areas: the image is the area, not the bitmap.
    {"palette8_sub_area", 8, 300, 90, 17, 5, 216, 60, Colours::Random, 0, 1, 56, true, 1812},
    {"rgb24_sub_area_many", 24, 500, 40, 3, 1, 421, 38, Colours::None, 0, 5, 9, false, 308},
    {"bilevel_sub_area", 1, 100, 20, 13, 2, 13, 19, Colours::None, 0, 1, 18, false, 276},
    {"bilevel_tall", 1, 8, 13000, 0, 0, W, W, Colours::None, 0, 2, 12144, false, 284},
    {"one_pixel_palette8", 8, 1, 1, 0, 0, W, W, Colours::Random, 0, 1, 1, true, 1812},
};

void PrintTo(const HeadCase& c, std::ostream* os) {
    *os << c.name;
}

class WrittenHead : public ::testing::TestWithParam<HeadCase> {};

// The entries every file carries, in the order they are written (ascending tags).
struct ExpectedEntry {
    uint16_t tag, type;
    uint32_t count, value;
};

TEST_P(WrittenHead, EveryFieldSaysWhatTheImageIs) {
    const HeadCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.File("out.tif");
    TestBitmap bitmap(c.width, c.height, c.depth);
    PrepareBitmap(bitmap, c.x0, c.y0, c.x1, c.y1, c.colours, c.typeFlags, 7);
    ASSERT_EQ(WriteBitmapTo(path, bitmap), 0);
    const WrittenTiff t = ParseWrittenTiff(path);

    const uint32_t areaWidth = bitmap.desc.EndX - bitmap.desc.StartX + 1u;
    const uint32_t areaHeight = bitmap.desc.EndY - bitmap.desc.StartY + 1u;
    const uint32_t rowLength = c.depth == 1 ? (areaWidth + 7) / 8 : areaWidth * (c.depth / 8);
    const uint32_t n = c.strips;
    const uint32_t tablesAt = 268, mapAt = n == 1 ? 268 : 268 + 8 * n;

    // Header: "II", 42, the directory at 8.
    EXPECT_EQ(t.U8(0), 'I');
    EXPECT_EQ(t.U8(1), 'I');
    EXPECT_EQ(t.U16(2), 42);
    EXPECT_EQ(t.directoryAt, 8u);
    ASSERT_EQ(t.entryCount, c.colorMap ? 18 : 17);
    EXPECT_EQ(t.nextDirectory, 0u);

    const bool rgb = c.depth == 24;
    const uint32_t photometric = rgb ? 2 : c.colorMap ? 3 : 1;
    std::vector<ExpectedEntry> expected = {
        {254, 4, 1, 0},
        {255, 3, 1, 1},
        {256, 3, 1, areaWidth},
        {257, 3, 1, areaHeight},
        {258, 3, rgb ? 3u : 1u, rgb ? 246u : c.depth},
        {259, 3, 1, 1},
        {262, 3, 1, photometric},
        {269, 2, 16, 252},
        {273, 4, n, n == 1 ? c.firstStrip : tablesAt},
        {277, 3, 1, rgb ? 3u : 1u},
        {278, 4, 1, c.rowsPerStrip},
        {279, 4, n, n == 1 ? rowLength * areaHeight : tablesAt + 4 * n},
        {282, 5, 1, 230},
        {283, 5, 1, 238},
        {284, 3, 1, 1},
        {296, 3, 1, 2},
        {317, 3, 1, 1},
    };
    if (c.colorMap) expected.push_back({320, 3, 768, mapAt});
    for (size_t i = 0; i < expected.size(); ++i) {
        const HeadEntry& e = t.entries[i];
        SCOPED_TRACE("entry " + std::to_string(i) + ", tag " + std::to_string(expected[i].tag));
        EXPECT_EQ(e.at, 10 + 12 * i);
        EXPECT_EQ(e.tag, expected[i].tag);
        EXPECT_EQ(e.type, expected[i].type);
        EXPECT_EQ(e.count, expected[i].count);
        EXPECT_EQ(e.field, expected[i].value); // a SHORT's upper two bytes are 0
    }

    // The value area is the same in every file.
    EXPECT_EQ(t.U32(230), 75u);
    EXPECT_EQ(t.U32(234), 1u);
    EXPECT_EQ(t.U32(238), 75u);
    EXPECT_EQ(t.U32(242), 1u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(t.U16(246 + 2 * i), 8);
    const char name[16] = {'Z', 'e', 'm', 'u', 'r', 'a'};
    EXPECT_EQ(std::memcmp(t.bytes.data() + 252, name, 16), 0);
    if (!c.colorMap) {
        // The 17-entry directory ends at 214; what follows up to 230 belongs to no entry.
        EXPECT_EQ(t.U32(214), 0u);
        EXPECT_EQ(t.U32(218), 255u);
        EXPECT_EQ(t.U32(222), 255u);
        EXPECT_EQ(t.U32(226), 0u);
    }

    // Strips lie one after the other from the end of the head to the end of the file.
    const std::vector<uint32_t> offsets = t.Values(273);
    const std::vector<uint32_t> counts = t.Values(279);
    ASSERT_EQ(offsets.size(), n);
    ASSERT_EQ(counts.size(), n);
    EXPECT_EQ(offsets[0], c.firstStrip);
    EXPECT_EQ(c.firstStrip, 268 + 8 * n + (c.colorMap ? 1536 : 0));
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t rows = k + 1 < n ? c.rowsPerStrip : areaHeight - c.rowsPerStrip * (n - 1);
        EXPECT_EQ(counts[k], rows * rowLength) << "strip " << k;
        EXPECT_LE(counts[k], uint32_t(tb::STRIP_BUDGET));
        if (k + 1 < n) {
            EXPECT_EQ(offsets[k + 1], offsets[k] + counts[k]) << "strip " << k;
        }
    }
    EXPECT_EQ(offsets[n - 1] + counts[n - 1], t.bytes.size());
    EXPECT_EQ(t.StripData(), ExpectedFileRows(bitmap));

    // Room reserved for tables that one strip does not need stays zero.
    if (n == 1) {
        const size_t unused = c.colorMap ? 268 + 1536 : 268;
        for (size_t i = unused; i < unused + 8; ++i)
            EXPECT_EQ(t.U8(i), 0) << "byte " << i;
    }

    if (c.colorMap) {
        for (uint32_t i = 0; i < 256; ++i) {
            const RgbQuad& q = bitmap.palette[i];
            ASSERT_EQ(t.U16(mapAt + 2 * i), q.rgbRed << 8) << "red " << i;
            ASSERT_EQ(t.U16(mapAt + 512 + 2 * i), q.rgbGreen << 8) << "green " << i;
            ASSERT_EQ(t.U16(mapAt + 1024 + 2 * i), q.rgbBlue << 8) << "blue " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, WrittenHead, ::testing::ValuesIn(HEAD_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Files written one after another share no field: the second gets its own entry count,
// ColorMap entry and strip tables, and a file of the same name is replaced, not appended to.
TEST(WrittenHead, SecondFileCarriesNothingOfTheFirst) {
    TempDir dir;
    const std::string path = dir.File("same.tif");
    TestBitmap mapped(200, 100, 8); // two strips and a ColorMap
    FillRandom(mapped, 1);
    SetRandomPalette(mapped, 1);
    TestBitmap grey(30, 10, 8); // one strip, no ColorMap
    FillRandom(grey, 2);
    grey.desc.TypeFlags = 1;

    ASSERT_EQ(WriteBitmapTo(path, mapped), 0);
    ASSERT_EQ(WriteBitmapTo(path, grey), 0);
    WrittenTiff t = ParseWrittenTiff(path);
    EXPECT_EQ(t.entryCount, 17);
    EXPECT_EQ(t.U32(214), 0u);
    EXPECT_FALSE(t.Has(320));
    EXPECT_EQ(t.Entry(262).field, 1u);
    EXPECT_EQ(t.Entry(273).count, 1u);
    EXPECT_EQ(t.Entry(273).field, 276u);
    EXPECT_EQ(t.bytes.size(), 276u + 300);
    EXPECT_EQ(t.StripData(), ExpectedFileRows(grey));

    ASSERT_EQ(WriteBitmapTo(path, mapped), 0);
    t = ParseWrittenTiff(path);
    EXPECT_EQ(t.entryCount, 18);
    EXPECT_EQ(t.Entry(320).count, 768u);
    EXPECT_EQ(t.Entry(320).field, 268u + 16);
    EXPECT_EQ(t.U32(226), 0u);
    EXPECT_EQ(t.bytes.size(), 268u + 16 + 1536 + 20000);
    EXPECT_EQ(t.StripData(), ExpectedFileRows(mapped));
}

// The ColorMap takes only the entries the colour table has (biClrUsed, 256 when it is 0 or
// more than 256); a host palette of 16 entries is never read past its end.
TEST(WrittenColorMap, ReadsOnlyTheEntriesTheTableHas) {
    struct Case {
        uint32_t clrUsed;
        size_t entries; // palette entries the map must take
    };
    for (const Case& k : {Case{16, 16}, Case{1, 1}, Case{255, 255}, Case{0, 256}, Case{256, 256},
                          Case{300, 256}, Case{0x8000, 256}, Case{0x10010, 256}}) {
        SCOPED_TRACE("biClrUsed " + std::to_string(k.clrUsed));
        TempDir dir;
        const std::string path = dir.File("map.tif");
        TestBitmap bitmap(12, 6, 8, 0, k.clrUsed);
        FillRandom(bitmap, k.clrUsed);
        // A table exactly as long as the header says, on the heap, so that a read past it is
        // caught.
        std::vector<RgbQuad> table(k.entries);
        for (size_t i = 0; i < table.size(); ++i)
            table[i] = RgbQuad{uint8_t(i * 3), uint8_t(i * 5 + 1), uint8_t(255 - i), 0x77};
        bitmap.desc.Palette = table.data();
        ASSERT_EQ(WriteBitmapTo(path, bitmap), 0);
        const WrittenTiff t = ParseWrittenTiff(path);
        ASSERT_EQ(t.entryCount, 18);
        const std::vector<uint32_t> map = t.Values(320);
        ASSERT_EQ(map.size(), 768u);
        for (size_t i = 0; i < 256; ++i) {
            const bool used = i < k.entries;
            EXPECT_EQ(map[i], used ? table[i].rgbRed << 8 : 0) << i;
            EXPECT_EQ(map[256 + i], used ? table[i].rgbGreen << 8 : 0) << i;
            EXPECT_EQ(map[512 + i], used ? table[i].rgbBlue << 8 : 0) << i;
        }
    }
}

// Strip sizing at the edges of the budget: an area of exactly 12144 bytes is one strip, one
// byte row more splits it; the widest rows take one strip each.
TEST(StripSizing, WholeRowsUpToTheBudget) {
    struct Case {
        uint16_t rowLength, height;
        int16_t rowsPerStrip;
        uint16_t strips;
        int32_t stripBytes;
    };
    const Case cases[] = {
        {100, 100, 100, 1, 10000},
        {200, 100, 60, 2, 12000},
        {2, 3, 3, 1, 6},
        {12144, 3, 1, 3, 12144},
        {1012, 12, 12, 1, 12144},
        {1012, 13, 12, 2, 12144},
        {4048, 3, 3, 1, 12144},
        {4048, 4, 3, 2, 12144},
        {6072, 5, 2, 3, 12144},
        {6075, 32768, 1, 32768, 6075},
        {4047, 24574, 3, 8192, 12141},
        {1, 1, 1, 1, 1},
        {1, 32768, 12144, 3, 12144},
        // Rows longer than the budget take a strip each; up to 65535 rows.
        {12145, 3, 1, 3, 12145},
        {65532, 65535, 1, 65535, 65532},
        {1, 65535, 12144, 6, 12144},
        {2, 65535, 6072, 11, 12144},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.rowLength) + " x " + std::to_string(k.height));
        const tb::StripSizing s = tb::SizeStrips(k.rowLength, k.height);
        EXPECT_EQ(s.RowsPerStrip, k.rowsPerStrip);
        EXPECT_EQ(s.StripCount, k.strips);
        EXPECT_EQ(s.StripBytes, k.stripBytes);
    }
    EXPECT_EQ(tb::AreaRowLength(1, 10), 2);
    EXPECT_EQ(tb::AreaRowLength(1, 32384), 4048);
    EXPECT_EQ(tb::AreaRowLength(8, 4047), 4047);
    EXPECT_EQ(tb::AreaRowLength(24, 4048), 12144);
    EXPECT_EQ(tb::HeadLength(3, 768), 1828);
    EXPECT_EQ(tb::HeadLength(32768, 0), 268 + 8 * 32768);
}

// The bitmap header's pixels per meter become the file's X/YResolution in dots per inch; a
// header that gives none keeps 75/1, and an axis left out takes the other's.
TEST(WrittenResolution, FromTheBitmapHeader) {
    struct Case {
        int32_t x, y;
        uint32_t xn, xd, yn, yd;
    };
    const Case cases[] = {
        {0, 0, 75, 1, 75, 1},
        {-5, -1, 75, 1, 75, 1},
        {2835, 2835, 72, 1, 72, 1},
        {11811, 11811, 300, 1, 300, 1},
        {3780, 7559, 96, 1, 192, 1},
        {2835, 0, 72, 1, 72, 1},
        {0, 23622, 600, 1, 600, 1},
        {1000, 1, 127, 5, 127, 5000},
        {39370, 39370, 1000, 1, 1000, 1},
        {INT32_MAX, 1, 54546085, 1, 127, 5000},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.x) + " x " + std::to_string(k.y) + " per meter");
        TempDir dir;
        const std::string path = dir.File("dpi.tif");
        TestBitmap bitmap(5, 3, 8);
        FillRandom(bitmap, 1);
        bitmap.header.biXPelsPerMeter = k.x;
        bitmap.header.biYPelsPerMeter = k.y;
        ASSERT_EQ(WriteBitmapTo(path, bitmap), 0);
        const WrittenTiff t = ParseWrittenTiff(path);
        const uint32_t xAt = t.Entry(282).field, yAt = t.Entry(283).field;
        EXPECT_EQ(xAt, 230u);
        EXPECT_EQ(yAt, 238u);
        EXPECT_EQ(t.U32(xAt), k.xn);
        EXPECT_EQ(t.U32(xAt + 4), k.xd);
        EXPECT_EQ(t.U32(yAt), k.yn);
        EXPECT_EQ(t.U32(yAt + 4), k.yd);
        EXPECT_EQ(t.Entry(296).field, 2u); // inches
    }
}

// LZW is only ever asked for at 8 and 24 bits: a 1-bit bitmap with Compress set is written
// uncompressed.
TEST(WrittenHead, BilevelWithCompressSetIsUncompressed) {
    TempDir dir;
    const std::string path = dir.File("b.tif");
    TestBitmap bitmap(21, 4, 1);
    FillRandom(bitmap, 3);
    ASSERT_EQ(WriteBitmapTo(path, bitmap, nullptr, 1), 0);
    const WrittenTiff t = ParseWrittenTiff(path);
    EXPECT_EQ(t.Entry(259).field, 1u);
    EXPECT_EQ(t.StripData(), ExpectedFileRows(bitmap));
}

} // namespace
} // namespace tbtest
