// ReadBitmap as a host sees it: progress and cancel, the colour table and its flags, the
// refusals of descriptors and files, allocation and read failures at every point, and a file
// the host left open.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <random>

#include "hostio/file_blocks.h"
#include "hostio/platform.h"
#include "tests/oracle/read_check.h"
#include "tests/support/written_tiff.h"

namespace tbtest {
namespace {

using Bytes = std::vector<uint8_t>;

// A TIFF file built byte by byte: the strips first, then the directory, then the values that
// do not fit an entry, in the order of the entries (so the last such value ends the file).
struct Entry {
    uint16_t tag, type;
    std::vector<uint32_t> values;
};

Bytes BuildTiff(bool bigEndian, const Bytes& strips, std::vector<Entry> entries) {
    Bytes out;
    auto put16 = [&](Bytes& b, size_t at, uint32_t v) {
        b[at + (bigEndian ? 1 : 0)] = uint8_t(v);
        b[at + (bigEndian ? 0 : 1)] = uint8_t(v >> 8);
    };
    auto put32 = [&](Bytes& b, size_t at, uint32_t v) {
        put16(b, at + (bigEndian ? 2 : 0), v & 0xFFFF);
        put16(b, at + (bigEndian ? 0 : 2), v >> 16);
    };
    out.resize(8);
    out[0] = out[1] = bigEndian ? 'M' : 'I';
    put16(out, 2, 42);
    out.insert(out.end(), strips.begin(), strips.end());
    if (out.size() % 2) out.push_back(0);
    const size_t ifd = out.size();
    put32(out, 4, uint32_t(ifd));
    out.resize(ifd + 2 + 12 * entries.size() + 4, 0);
    put16(out, ifd, uint32_t(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        const size_t at = ifd + 2 + 12 * i;
        const size_t unit = e.type == 3 ? 2 : 4;
        put16(out, at, e.tag);
        put16(out, at + 2, e.type);
        put32(out, at + 4, uint32_t(e.values.size()));
        size_t where = at + 8;
        if (unit * e.values.size() > 4) {
            where = out.size();
            put32(out, at + 8, uint32_t(where));
            out.resize(where + unit * e.values.size(), 0);
        }
        for (size_t k = 0; k < e.values.size(); ++k) {
            if (unit == 2)
                put16(out, where + 2 * k, e.values[k]);
            else
                put32(out, where + 4 * k, e.values[k]);
        }
    }
    return out;
}

// An uncompressed image of one sample per pixel whose strip starts at offset 8.
std::vector<Entry> ImageEntries(uint32_t width, uint32_t height, uint16_t bits,
                                uint16_t photometric, uint32_t stripBytes) {
    return {{256, 3, {width}},       {257, 3, {height}}, {258, 3, {bits}}, {259, 3, {1}},
            {262, 3, {photometric}}, {273, 4, {8}},      {277, 3, {1}},    {279, 4, {stripBytes}}};
}

thread_local std::vector<int32_t> seen;
thread_local size_t cancelAt = 0; // 1-based call that answers -128; 0 never

int16_t TB_CALL HostProgress(int32_t unused, int32_t percent) {
    EXPECT_EQ(unused, 0);
    seen.push_back(percent);
    return seen.size() == cancelAt ? int16_t(TB_PROGRESS_CANCEL) : int16_t(1);
}

class ReadBitmapTest : public ::testing::Test {
  protected:
    void SetUp() override {
        seen.clear();
        cancelAt = 0;
    }
    void TearDown() override { tb::platform::ClearFaultPlan(); }

    std::string Grey(uint32_t width, uint32_t height, uint16_t photometric = 1,
                     uint16_t compression = 1) {
        TiffRecipe recipe;
        recipe.width = width;
        recipe.height = height;
        recipe.photometric = photometric;
        recipe.compression = compression;
        recipe.rowsPerStrip = 3;
        const std::string path = dir.File("grey.tif");
        WriteTiff(path, recipe, MakeRows(Pattern::Photo, width, height, 8, 1, width + height));
        return path;
    }
    std::string Palette(uint16_t bits, uint32_t seed) {
        TiffRecipe recipe;
        recipe.width = 21;
        recipe.height = 9;
        recipe.bitsPerSample = bits;
        recipe.photometric = 3;
        recipe.colorMap = MakeColorMap(bits, seed);
        const std::string path = dir.File("palette.tif");
        WriteTiff(path, recipe, MakeRows(Pattern::Noise, 21, 9, bits, 1, seed));
        return path;
    }
    std::string Write(const std::string& name, const Bytes& bytes) {
        const std::string path = dir.File(name);
        WriteFile(path, bytes);
        return path;
    }

    TempDir dir;
};

TEST_F(ReadBitmapTest, ProgressCountsTheAreasRowsAndTheRecordKeepsTheRelay) {
    const std::string path = Grey(5, 4);
    // Four image rows into an area four rows high, then into one eight rows high: the
    // percentage counts the rows still to come against the area's height.
    for (uint16_t areaRows : {4, 8}) {
        SCOPED_TRACE(areaRows);
        seen.clear();
        TestBitmap bitmap(5, areaRows, 8);
        ProgressRecord record{&HostProgress, 0};
        ASSERT_EQ(ReadInto(path, bitmap, &record), 0);
        EXPECT_EQ(seen, areaRows == 4 ? (std::vector<int32_t>{25, 50, 75, 100})
                                      : (std::vector<int32_t>{63, 75, 88, 100}));
        EXPECT_NE(record.Callback, &HostProgress);
        EXPECT_NE(record.Callback, nullptr);
    }
}

TEST_F(ReadBitmapTest, CancelAtTheFirstAndAMiddleRow) {
    const std::string path = Grey(6, 5);
    const ExpectedBitmap expected = ExpectedFor(path);
    for (size_t at : {1u, 3u}) {
        SCOPED_TRACE(at);
        seen.clear();
        cancelAt = at;
        TestBitmap bitmap(6, 5, 8, 0xA7);
        bitmap.desc.Colors = 5;
        bitmap.desc.TypeFlags = 0x0101;
        ProgressRecord record{&HostProgress, 0};
        EXPECT_EQ(ReadInto(path, bitmap, &record), ERR_CANCELLED);
        EXPECT_EQ(seen.size(), at);
        // The rows before the one asked about are placed; the rest and the colour table stay.
        for (uint32_t y = 0; y < 5; ++y) {
            const Bytes row(bitmap.Row(y), bitmap.Row(y) + 6);
            const Bytes want =
                y + 1 < at ? Bytes(expected.Row(y), expected.Row(y) + 6) : Bytes(6, 0xA7);
            EXPECT_EQ(row, want) << y;
        }
        EXPECT_EQ(bitmap.desc.Colors, 5);
        EXPECT_EQ(bitmap.desc.TypeFlags, 0x0101);
        EXPECT_EQ(bitmap.palette[0].rgbRed, 0);
    }
}

TEST_F(ReadBitmapTest, AReadWithoutACallbackRunsToItsEnd) {
    TestBitmap bitmap(7, 3, 8);
    ProgressRecord record{nullptr, 0};
    EXPECT_EQ(ReadInto(Grey(7, 3), bitmap, &record), 0);
    EXPECT_TRUE(seen.empty());
}

TEST_F(ReadBitmapTest, DefaultPalettesFollowTheBitmapsColourCount) {
    const std::string grey = Grey(4, 2);
    const struct {
        uint16_t bits;
        uint32_t clrUsed;
        int16_t colors, flags;
        std::vector<uint8_t> levels;
    } cases[] = {
        {8, 16, 16, 1, {0, 16, 32, 240}},
        {8, 3, 3, 1, {0, 85, 170}},
        {8, 256, 256, 1, {0, 1, 2, 255}},
        // A count beyond what 8 bits can index, or one whose low 16 bits read as negative,
        // gets the table the depth can use.
        {8, 300, 256, 1, {0, 1, 255}},
        {8, 0x18000, 256, 1, {0, 1, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clrUsed);
        TestBitmap bitmap(4, 2, c.bits, 0, c.clrUsed);
        bitmap.desc.TypeFlags = 0x0200;
        ASSERT_EQ(ReadInto(grey, bitmap), 0);
        EXPECT_EQ(bitmap.desc.Colors, c.colors);
        EXPECT_EQ(bitmap.desc.TypeFlags, c.flags);
        EXPECT_EQ(bitmap.palette[0].rgbRed, 0);
        EXPECT_EQ(bitmap.palette[size_t(c.colors) - 1].rgbRed, c.levels.back());
        EXPECT_EQ(bitmap.palette[1].rgbGreen, c.levels[1]);
        EXPECT_EQ(bitmap.palette[1].rgbBlue, c.levels[1]);
        if (c.colors < 256) {
            EXPECT_EQ(bitmap.palette[size_t(c.colors)].rgbRed, 0) << "written past the table";
        }
    }
    // A 1-bit image without a ColorMap: black and white, and the flags keep all but bit 0.
    TiffRecipe recipe;
    recipe.width = 9;
    recipe.height = 2;
    recipe.bitsPerSample = 1;
    const std::string bilevel = dir.File("bilevel.tif");
    WriteTiff(bilevel, recipe, MakeRows(Pattern::Text, 9, 2, 1, 1, 1));
    for (uint32_t clrUsed : {0u, 2u, 5u}) {
        SCOPED_TRACE(clrUsed);
        TestBitmap bitmap(9, 2, 1, 0, clrUsed);
        bitmap.desc.TypeFlags = 0x0301;
        ASSERT_EQ(ReadInto(bilevel, bitmap), 0);
        EXPECT_EQ(bitmap.desc.Colors, 2);
        EXPECT_EQ(bitmap.desc.TypeFlags, 0x0300);
        EXPECT_EQ(bitmap.palette[0].rgbRed, 0);
        EXPECT_EQ(bitmap.palette[1].rgbRed, 255);
        EXPECT_EQ(bitmap.palette[2].rgbRed, 0);
    }
}

TEST_F(ReadBitmapTest, WithoutAPaletteColorsIsZero) {
    TestBitmap bitmap(6, 4, 8);
    bitmap.desc.Palette = nullptr;
    bitmap.desc.Colors = 9;
    bitmap.desc.TypeFlags = 3;
    ASSERT_EQ(ReadInto(Palette(8, 4), bitmap), 0);
    EXPECT_EQ(bitmap.desc.Colors, 0);
    EXPECT_EQ(bitmap.desc.TypeFlags, 2);
}

TEST_F(ReadBitmapTest, AColorMapIsInstalledOnlyForPaletteImages) {
    // A BlackIsZero 4-bit image with a ColorMap tag: its samples arrive as indexes, but the
    // map is not installed and the bitmap gets the grey ramp.
    const Bytes pixels = {0x01, 0x2F, 0xE0};
    std::vector<uint32_t> map(48);
    for (size_t i = 0; i < 48; ++i)
        map[i] = uint32_t(i * 1000);
    auto entries = ImageEntries(6, 1, 4, 1, 3);
    entries.push_back({320, 3, map});
    TestBitmap bitmap(6, 1, 8);
    ASSERT_EQ(ReadInto(Write("grey-map.tif", BuildTiff(false, pixels, entries)), bitmap), 0);
    EXPECT_EQ(Bytes(bitmap.Row(0), bitmap.Row(0) + 6), (Bytes{0, 1, 2, 15, 14, 0}));
    EXPECT_EQ(bitmap.desc.Colors, 256);
    EXPECT_EQ(bitmap.desc.TypeFlags, 1);
    EXPECT_EQ(bitmap.palette[15].rgbRed, 15);
}

TEST_F(ReadBitmapTest, ColorMapValuesTakeTheirHighOrderByteInEitherByteOrder) {
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian);
        std::vector<uint32_t> map(6);
        map = {0x1234, 0xFF00, 0x5678, 0x00FF, 0x9ABC, 0x8001};
        auto entries = ImageEntries(8, 1, 1, 3, 1);
        entries.push_back({320, 3, map});
        TestBitmap bitmap(8, 1, 1);
        ASSERT_EQ(ReadInto(Write("map.tif", BuildTiff(bigEndian, {0x5A}, entries)), bitmap), 0);
        ASSERT_EQ(bitmap.desc.Colors, 2);
        EXPECT_EQ(bitmap.palette[0].rgbRed, 0x12);
        EXPECT_EQ(bitmap.palette[1].rgbRed, 0xFF);
        EXPECT_EQ(bitmap.palette[0].rgbGreen, 0x56);
        EXPECT_EQ(bitmap.palette[1].rgbGreen, 0x00);
        EXPECT_EQ(bitmap.palette[0].rgbBlue, 0x9A);
        EXPECT_EQ(bitmap.palette[1].rgbBlue, 0x80);
        // A 1-bit palette image keeps its bits, so each pixel gets its own colour.
        EXPECT_EQ(bitmap.Row(0)[0], 0x5A);
    }
}

// The pixels of libtiff's RGBA interface, top row first: red in the low byte.
bool ReadRgbaWithLibtiff(const std::string& path, uint32_t* raster, uint32_t width,
                         uint32_t height) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) return false;
    const int ok = TIFFReadRGBAImageOriented(tif, width, height, raster, ORIENTATION_TOPLEFT, 0);
    TIFFClose(tif);
    return ok == 1;
}

TEST_F(ReadBitmapTest, ColorMapsOfOnly8BitValuesAreReadAsLibtiffReadsThem) {
    // A 4-bit palette image whose 48 map values are all 255 or less, as some tools write them:
    // libtiff takes such a map as 8-bit values, and so does the read. One value of 256 makes
    // the whole map 16-bit again.
    for (const bool oneWide : {false, true}) {
        for (const bool bigEndian : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "wide " << oneWide << " big-endian " << bigEndian);
            TiffRecipe recipe;
            recipe.width = 16;
            recipe.height = 2;
            recipe.bitsPerSample = 4;
            recipe.photometric = 3;
            recipe.bigEndian = bigEndian;
            for (uint32_t i = 0; i < 48; ++i)
                recipe.colorMap.push_back(uint16_t((i * 37 + 11) % 256));
            if (oneWide) recipe.colorMap[40] = 256;
            Bytes rows(16);
            for (uint32_t i = 0; i < 16; ++i)
                rows[i] = uint8_t(i * 0x11 + 0x01);
            const std::string path = dir.File("map8.tif");
            WriteTiff(path, recipe, rows);
            const LibtiffImage libtiff = ReadWithLibtiff(path);
            ASSERT_EQ(libtiff.colorMap, recipe.colorMap);
            // libtiff's RGBA interface gives each pixel its colour: compare the palette with it.
            uint32_t rgba[16 * 2];
            ASSERT_TRUE(ReadRgbaWithLibtiff(path, rgba, 16, 2));
            TestBitmap bitmap(16, 2, 8);
            ASSERT_EQ(ReadInto(path, bitmap), 0);
            ASSERT_EQ(bitmap.desc.Colors, 16);
            for (uint32_t x = 0; x < 16; ++x) {
                const uint32_t pixel = rgba[x];
                const RgbQuad& entry = bitmap.palette[*bitmap.Pixel(x, 0)];
                EXPECT_EQ(entry.rgbRed, pixel & 0xFF) << x;
                EXPECT_EQ(entry.rgbGreen, (pixel >> 8) & 0xFF) << x;
                EXPECT_EQ(entry.rgbBlue, (pixel >> 16) & 0xFF) << x;
            }
        }
    }
}

TEST_F(ReadBitmapTest, AColorMapCutShortByTheFileEndsInBlack) {
    // 8-bit palette image, ColorMap of 768 values at the end of the file, the file cut in
    // the middle of the green plane: the missing greens and all blues read as 0.
    std::vector<uint32_t> map(768, 0xFFFF);
    auto entries = ImageEntries(4, 1, 8, 3, 4);
    entries.push_back({320, 3, map});
    Bytes file = BuildTiff(false, {0, 1, 2, 255}, entries);
    file.resize(file.size() - 512 - 256); // half the greens and every blue
    TestBitmap bitmap(4, 1, 8);
    for (RgbQuad& q : bitmap.palette)
        q = RgbQuad{0x11, 0x22, 0x33, 0x44};
    ASSERT_EQ(ReadInto(Write("cut-map.tif", file), bitmap), 0);
    EXPECT_EQ(bitmap.desc.Colors, 256);
    EXPECT_EQ(bitmap.palette[255].rgbRed, 0xFF);
    EXPECT_EQ(bitmap.palette[127].rgbGreen, 0xFF);
    EXPECT_EQ(bitmap.palette[128].rgbGreen, 0);
    EXPECT_EQ(bitmap.palette[255].rgbGreen, 0);
    EXPECT_EQ(bitmap.palette[0].rgbBlue, 0);
    EXPECT_EQ(bitmap.palette[200].rgbReserved, 0);
}

TEST_F(ReadBitmapTest, ColorMapsTheBitmapCannotUseAreIgnoredOrCut) {
    struct Case {
        const char* name;
        uint16_t bits, bitmapBits;
        size_t values;
        int16_t colors;
    };
    const Case cases[] = {
        // 771 values: more than 256 colours, no map; the grey ramp.
        {"771 values", 8, 8, 771, 256},
        // A 1-bit image whose map has 256 colours: a 1-bit bitmap can use two of them.
        {"768 values on a 1-bit image", 1, 1, 768, 2},
        // 48 values on a 4-bit image: 16 colours.
        {"48 values on a 4-bit image", 4, 8, 48, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> map(c.values);
        for (size_t i = 0; i < c.values; ++i)
            map[i] = uint32_t((i * 0x0101) & 0xFFFF);
        auto entries = ImageEntries(8, 1, c.bits, 3, c.bits);
        entries.push_back({320, 3, map});
        TestBitmap bitmap(8, 1, c.bitmapBits);
        for (RgbQuad& q : bitmap.palette)
            q = RgbQuad{9, 9, 9, 9};
        ASSERT_EQ(ReadInto(Write("odd-map.tif", BuildTiff(false, Bytes(8, 0x11), entries)), bitmap),
                  0);
        EXPECT_EQ(bitmap.desc.Colors, c.colors);
        if (c.colors < 256) {
            EXPECT_EQ(bitmap.palette[size_t(c.colors)].rgbRed, 9) << "written past the colours";
        }
    }
}

TEST_F(ReadBitmapTest, RefusedDescriptorsLeaveTheBitmapAlone) {
    const std::string path = Grey(8, 6);
    struct Case {
        const char* name;
        void (*spoil)(TestBitmap&);
        int32_t code;
    };
    const Case cases[] = {
        {"no buffer", [](TestBitmap& b) { b.desc.Buffer = nullptr; }, ERR_BAD_DESCRIPTOR},
        {"no header", [](TestBitmap& b) { b.desc.Header = nullptr; }, ERR_BAD_DESCRIPTOR},
        {"area beyond the bitmap", [](TestBitmap& b) { b.desc.EndX = 8; }, ERR_BAD_DESCRIPTOR},
        {"rows too short", [](TestBitmap& b) { b.desc.RowBytes = 7; }, ERR_BAD_DESCRIPTOR},
        {"top-down bitmap", [](TestBitmap& b) { b.header.biHeight = -6; }, ERR_BAD_DESCRIPTOR},
        {"compressed", [](TestBitmap& b) { b.header.biCompression = 1; }, ERR_COMPRESSED_BITMAP},
        {"4 bits", [](TestBitmap& b) { b.header.biBitCount = 4; }, ERR_BAD_DEPTH},
        {"24-bit bitmap for an 8-bit image",
         [](TestBitmap& b) {
             b.header.biBitCount = 24;
             b.desc.RowBytes = 24;
         },
         ERR_BAD_DEPTH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestBitmap bitmap(8, 6, 8, 0x66);
        bitmap.pixels.resize(bitmap.pixels.size() * 3, 0x66);
        bitmap.desc.Buffer = bitmap.pixels.data();
        c.spoil(bitmap);
        bitmap.desc.Colors = 4;
        EXPECT_EQ(ReadInto(path, bitmap), c.code);
        EXPECT_EQ(bitmap.pixels, Bytes(bitmap.pixels.size(), 0x66));
        EXPECT_EQ(bitmap.desc.Colors, 4);
    }
}

TEST_F(ReadBitmapTest, ReversedAreaEndsAreHandedBack) {
    const std::string path = Grey(8, 6);
    TestBitmap bitmap(10, 9, 8, 0x66);
    const Bytes before = bitmap.pixels;
    bitmap.SetArea(9, 8, 2, 1);
    ASSERT_EQ(ReadInto(path, bitmap), 0);
    EXPECT_EQ(bitmap.desc.StartX, 2);
    EXPECT_EQ(bitmap.desc.EndX, 9);
    EXPECT_EQ(bitmap.desc.StartY, 1);
    EXPECT_EQ(bitmap.desc.EndY, 8);
    EXPECT_EQ(CheckPlacement(ExpectedFor(path), bitmap, before), "");
}

TEST_F(ReadBitmapTest, RefusedFiles) {
    TiffRecipe rgb;
    rgb.width = 4;
    rgb.height = 2;
    rgb.samplesPerPixel = 3;
    rgb.photometric = 2;
    rgb.compression = 32773;
    const std::string packedRgb = dir.File("rgb-packbits.tif");
    WriteTiff(packedRgb, rgb, MakeRows(Pattern::Noise, 4, 2, 8, 3, 1));

    Bytes offsetBeyond = BuildTiff(false, Bytes(16, 1), ImageEntries(4, 4, 8, 1, 16));
    // StripOffsets (entry 5 of the directory) pointing far past the end of the file.
    const size_t ifd = 8 + 16;
    offsetBeyond[ifd + 2 + 12 * 5 + 8] = 0x00;
    offsetBeyond[ifd + 2 + 12 * 5 + 9] = 0x00;
    offsetBeyond[ifd + 2 + 12 * 5 + 10] = 0x10;

    const struct {
        const char* name;
        std::string path;
        uint16_t bits;
        int32_t code;
    } cases[] = {
        {"missing file", dir.File("none.tif"), 8, ERR_OPEN_READ},
        {"not a TIFF file", Write("text.tif", Bytes(100, 'x')), 8, ERR_BAD_FILE},
        {"PackBits RGB into an 8-bit bitmap", packedRgb, 8, ERR_BAD_DEPTH},
        {"8-bit image into a 1-bit bitmap", Grey(4, 4), 1, ERR_BAD_DEPTH},
        {"strip offset beyond the end", Write("beyond.tif", offsetBeyond), 8, ERR_BAD_FILE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestBitmap bitmap(4, 4, c.bits, 0x66);
        bitmap.desc.Colors = 3;
        bitmap.desc.TypeFlags = 1;
        EXPECT_EQ(ReadInto(c.path, bitmap), c.code);
        EXPECT_EQ(bitmap.desc.Colors, 3);
        EXPECT_EQ(bitmap.desc.TypeFlags, 1);
    }
}

TEST_F(ReadBitmapTest, AFileCutAtAStripBoundaryGivesTheRowsItHolds) {
    // The filter's own 8-bit file of 200 x 150 pixels (strips of 60 rows, the directory in
    // front), cut where its second strip ends: libtiff gives the 120 rows of the first two
    // strips, and so does the filter, failing only a read whose area needs more rows.
    TestBitmap source(200, 150, 8);
    FillRandom(source, 5);
    source.desc.Palette = nullptr;
    const std::string whole = dir.File("whole.tif");
    ASSERT_EQ(WriteBitmapTo(whole, source), 0);
    const WrittenTiff written = ParseWrittenTiff(whole);
    const std::vector<uint32_t> offsets = written.Values(273);
    ASSERT_EQ(offsets.size(), 3u);
    ASSERT_EQ(written.Values(278), (std::vector<uint32_t>{60}));
    const Bytes cutFile(written.bytes.begin(), written.bytes.begin() + offsets[2]);
    const std::string cut = Write("cut.tif", cutFile);
    const LibtiffImage libtiff = ReadWithLibtiff(cut);
    EXPECT_FALSE(libtiff.ok);
    ASSERT_EQ(libtiff.rows.size(), 150u * 200u);
    for (const int32_t areaRows : {150, 121, 120, 37}) {
        SCOPED_TRACE(areaRows);
        TestBitmap bitmap(200, areaRows, 8, 0x5C);
        EXPECT_EQ(ReadInto(cut, bitmap), areaRows > 120 ? ERR_BAD_FILE : 0);
        for (uint32_t y = 0; y < uint32_t(areaRows); ++y) {
            const uint8_t* expected = libtiff.rows.data() + size_t(y) * 200;
            const Bytes placed(bitmap.Row(y), bitmap.Row(y) + 200);
            ASSERT_EQ(placed, y < 120 ? Bytes(expected, expected + 200) : Bytes(200, 0x5C)) << y;
        }
    }
}

// Runs the read with the Nth allocation (or read) failing, for N from 1 to well past the
// number the read makes. Every failing read must leave the colour table alone, and every read
// must free what it allocated. Some faults go unnoticed by design (a colour map buffer that
// cannot be had); those reads answer 0, with the image placed.
template <typename Arm>
std::vector<int32_t> SweepFaults(const std::string& path, const ExpectedBitmap& expected, Arm arm,
                                 bool* placedThenFailed) {
    std::vector<int32_t> results;
    for (uint32_t n = 1; n <= 64; ++n) {
        TestBitmap bitmap(21, 9, 8, 0x66);
        const Bytes before = bitmap.pixels;
        for (RgbQuad& q : bitmap.palette)
            q = RgbQuad{5, 5, 5, 5};
        bitmap.desc.Colors = 1;
        bitmap.desc.TypeFlags = 0x0101;
        FileBlock block(path);
        ProgressRecord record{nullptr, 0};
        const auto live = tb::platform::GetMemoryCounters().liveBlocks;
        tb::platform::FaultPlan plan;
        arm(plan, n);
        tb::platform::SetFaultPlan(plan);
        const int32_t result = ReadBitmap(block, &bitmap.desc, &record);
        tb::platform::ClearFaultPlan();
        EXPECT_EQ(tb::platform::GetMemoryCounters().liveBlocks, live) << "fault " << n;
        results.push_back(result);
        if (result == 0) {
            // A read that answers success has placed the image.
            EXPECT_EQ(CheckPlacement(expected, bitmap, before), "") << "fault " << n;
            continue;
        }
        EXPECT_EQ(bitmap.desc.Colors, 1) << "fault " << n;
        EXPECT_EQ(bitmap.desc.TypeFlags, 0x0101) << "fault " << n;
        EXPECT_EQ(bitmap.palette[0].rgbRed, 5) << "fault " << n;
        if (CheckPlacement(expected, bitmap, before).empty()) *placedThenFailed = true;
    }
    return results;
}

TEST_F(ReadBitmapTest, AllocationFailuresAnywhere) {
    const std::string path = Palette(8, 5);
    const ExpectedBitmap expected = ExpectedFor(path);
    bool placedThenFailed = false;
    const std::vector<int32_t> results = SweepFaults(
        path, expected, [](tb::platform::FaultPlan& p, uint32_t n) { p.failAllocation = n; },
        &placedThenFailed);
    EXPECT_EQ(results.front(), ERR_NO_MEMORY);
    EXPECT_EQ(results.back(), 0);
    for (size_t i = 0; i < results.size(); ++i)
        EXPECT_TRUE(results[i] == 0 || results[i] == ERR_NO_MEMORY) << "fault " << i + 1;
    // The second parse of the colour map step fails after the image is in the bitmap: the
    // read reports it and the colour table stays as it was.
    EXPECT_TRUE(placedThenFailed);
}

TEST_F(ReadBitmapTest, ReadFailuresAnywhere) {
    const std::string path = Palette(8, 6);
    const ExpectedBitmap expected = ExpectedFor(path);
    bool placedThenFailed = false;
    const std::vector<int32_t> results = SweepFaults(
        path, expected, [](tb::platform::FaultPlan& p, uint32_t n) { p.failRead = n; },
        &placedThenFailed);
    EXPECT_EQ(results.front(), ERR_BAD_FILE);
    EXPECT_EQ(results.back(), 0);
    for (size_t i = 0; i < results.size(); ++i)
        EXPECT_TRUE(results[i] == ERR_BAD_FILE || results[i] == 0) << "fault " << i + 1;
    EXPECT_TRUE(placedThenFailed);
}

TEST_F(ReadBitmapTest, AFileTheHostLeftOpenIsOpenAgainAfterwards) {
    const std::string good = Grey(4, 3);
    const std::string bad = Write("bad.tif", Bytes(50, 0));
    for (const std::string& path : {good, bad}) {
        FileBlock block(path);
        ASSERT_EQ(tb::FileBlockOpen(block, tb::OPEN_READ), 0);
        TestBitmap bitmap(4, 3, 8);
        ProgressRecord record{nullptr, 0};
        const int32_t result = ReadBitmap(block, &bitmap.desc, &record);
        EXPECT_EQ(result, path == good ? 0 : ERR_BAD_FILE);
        EXPECT_NE(block.FileHandle(), -1);
    }
}

TEST_F(ReadBitmapTest, NullDescriptorAndNullRecord) {
    const std::string path = Grey(3, 3);
    FileBlock block(path);
    ProgressRecord record{&HostProgress, 0};
    EXPECT_EQ(ReadBitmap(block, nullptr, &record), ERR_BAD_DESCRIPTOR);
    EXPECT_TRUE(seen.empty());
    // No record at all: no progress, and the read runs to its end.
    TestBitmap bitmap(3, 3, 8);
    EXPECT_EQ(ReadBitmap(block, &bitmap.desc, nullptr), 0);
    EXPECT_EQ(CheckPlacement(ExpectedFor(path), bitmap, Bytes(bitmap.pixels.size(), 0)), "");
}

TEST_F(ReadBitmapTest, TheTwinIsTheSameFunction) {
    EXPECT_EQ(reinterpret_cast<void*>(&READBITMAP), reinterpret_cast<void*>(&ReadBitmap));
    const std::string path = Grey(5, 5);
    TestBitmap a(5, 5, 8), b(5, 5, 8);
    FileBlock block(path);
    ProgressRecord record{nullptr, 0};
    EXPECT_EQ(READBITMAP(block, &a.desc, &record), 0);
    EXPECT_EQ(ReadBitmap(block, &b.desc, &record), 0);
    EXPECT_EQ(a.pixels, b.pixels);
}

} // namespace
} // namespace tbtest
