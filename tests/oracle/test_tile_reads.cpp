// Tiled reads, each tile decoded by itself and placed at once: tiles cropped by the area on
// every side and at the image's edge (libtiff's RGBA interface the reference, the rest of the
// bitmap untouched), a damaged tile in the middle of a tile row (the result and exactly what is
// placed), a cancel at every row, and the memory of a tiled read.
#include <gtest/gtest.h>

#include <cstring>

#include "hostio/platform.h"
#include "tests/oracle/read_check.h"
#include "tests/support/rgba_oracle.h"
#include "tests/support/test_support.h"

namespace tbtest {
namespace {

constexpr uint16_t RAW = 1, LZW = 5;

struct Shape {
    const char* name;
    uint32_t width, height;
    uint16_t bits, samples, photometric;
    const char* tiffcp; // how tiffcp lays out the file libtiff writes
    uint16_t depth;     // of the bitmap
    int tolerance;      // against libtiff's RGBA
};

// A file libtiff writes in strips, laid out by tiffcp.
std::string MakeTiled(const TempDir& dir, const std::string& name, const Shape& s) {
    const TiffRecipe recipe = MakeRecipe(s.width, s.height, s.bits, s.samples, s.photometric, RAW);
    const std::string plain = dir.File(name + "-strips.tif");
    const Pattern pattern = s.bits == 1 ? Pattern::Text : Pattern::Photo;
    std::vector<uint8_t> rows =
        MakeRows(pattern, s.width, s.height, s.bits == 16 ? 8 : s.bits, s.samples, 23);
    if (s.bits == 16) {
        // Each 8-bit sample as the high byte of a 16-bit one, little-endian, with a low byte
        // that varies, so that the reduction's rounding is seen.
        std::vector<uint8_t> wide(2 * rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            wide[2 * i] = uint8_t(i * 53 + 7);
            wide[2 * i + 1] = rows[i];
        }
        rows.swap(wide);
    }
    WriteTiff(plain, recipe, rows);
    const std::string tiled = dir.File(name + ".tif");
    EXPECT_TRUE(RunTool(std::string("tiffcp ") + s.tiffcp + " '" + plain + "' '" + tiled + "'"));
    return tiled;
}

// What a read placed of the whole image at the bitmap's corner, as the placement every
// other read of the file must give: each row as the bitmap holds it.
ExpectedBitmap WholeRead(const std::string& path, const Shape& s) {
    TestBitmap whole(int32_t(s.width), int32_t(s.height), s.depth, 0x00);
    EXPECT_EQ(ReadInto(path, whole), 0);
    ExpectedBitmap expected;
    expected.depth = s.depth;
    expected.width = s.width;
    expected.height = s.height;
    expected.rowBytes = whole.rowBytes;
    for (uint32_t y = 0; y < s.height; ++y)
        expected.rows.insert(expected.rows.end(), whole.Row(y), whole.Row(y) + whole.rowBytes);
    return expected;
}

// Image kinds in tiles of 16 to 32 pixels, 70 x 50 pixels so that the right and bottom tiles
// reach past the image: stored, the library codecs, LZW with the predictor, 1-bit, and samples
// the conversion step brings to the bitmap's.
const Shape SHAPES[] = {
    {"grey", 70, 50, 8, 1, 1, "-t -w 16 -l 16", 8, 0},
    {"rgb", 70, 50, 8, 3, 2, "-t -w 16 -l 16", 24, 0},
    {"rgb deflate predictor", 70, 50, 8, 3, 2, "-c zip:2 -t -w 32 -l 16", 24, 0},
    {"grey deflate", 70, 50, 8, 1, 1, "-c zip -t -w 16 -l 32", 8, 0},
    {"rgb jpeg", 70, 50, 8, 3, 2, "-c jpeg -t -w 16 -l 16", 24, 1},
    {"grey lzw predictor", 70, 50, 8, 1, 1, "-c lzw:2 -t -w 32 -l 32", 8, 0},
    {"bilevel", 70, 50, 1, 1, 0, "-t -w 16 -l 16", 1, 0},
    {"bilevel zip", 70, 50, 1, 1, 1, "-c zip -t -w 32 -l 16", 1, 0},
    // FillOrder 2: every stored byte's bits reversed before the codec, the tile read whole.
    {"rgb deflate lsb first", 70, 50, 8, 3, 2, "-f lsb2msb -c zip -t -w 16 -l 16", 24, 0},
    {"rgb 16-bit", 70, 50, 16, 3, 2, "-t -w 16 -l 16", 24, 0},
    // libtiff takes 16-bit grey's high byte where this filter rounds: at most 1 away.
    {"grey 16-bit deflate", 70, 50, 16, 1, 1, "-c zip -t -w 16 -l 16", 8, 1},
};

struct Area {
    uint16_t x0, y0, x1, y1;
};

// Areas of a 100 x 80 bitmap: larger than the image, cut inside a tile on the right and the
// bottom, ending on a tile's edge, narrower than one tile, one row, one column, a margin on
// every side, and starts at odd columns (bits inside a bitmap byte).
const Area AREAS[] = {{0, 0, 99, 79}, {3, 17, 40, 30}, {5, 5, 36, 20},   {7, 3, 11, 79},
                      {1, 0, 99, 0},  {9, 9, 9, 60},   {64, 40, 99, 79}, {13, 2, 90, 70}};

TEST(TiledReads, TilesCroppedByTheAreaOnEverySideGiveLibtiffsPixelsAndNothingElse) {
    TempDir dir;
    int n = 0;
    for (const Shape& s : SHAPES) {
        SCOPED_TRACE(s.name);
        const std::string path = MakeTiled(dir, "shape" + std::to_string(n++), s);
        // libtiff's RGBA interface shifts 16-bit grey in a tile cut by the image's right edge
        // (tiff2rgba shows it; tifffile and libtiff's strips agree with each other): for it,
        // the same pixels in strips are the reference.
        const bool fromStrips = s.bits == 16 && s.samples == 1;
        const RgbaImage rgba = ReadRgbaWithLibtiff(
            fromStrips ? dir.File("shape" + std::to_string(n - 1) + "-strips.tif") : path);
        ASSERT_TRUE(rgba.ok);
        {
            TestBitmap bitmap(int32_t(s.width), int32_t(s.height), s.depth, 0x5A);
            ASSERT_EQ(ReadInto(path, bitmap), 0);
            EXPECT_EQ(CompareWithRgba(rgba, bitmap, s.tolerance), "");
        }
        const ExpectedBitmap whole = WholeRead(path, s);
        for (const Area& a : AREAS) {
            SCOPED_TRACE(testing::Message() << a.x0 << "," << a.y0 << " " << a.x1 << "," << a.y1);
            TestBitmap bitmap(100, 80, s.depth, 0xA5);
            bitmap.SetArea(a.x0, a.y0, a.x1, a.y1);
            const std::vector<uint8_t> before = bitmap.pixels;
            ASSERT_EQ(ReadInto(path, bitmap), 0);
            EXPECT_EQ(CompareWithRgba(rgba, bitmap, s.tolerance), "");
            EXPECT_EQ(CheckPlacement(whole, bitmap, before), "");
        }
    }
}

// Patches the value `index` of a little-endian file's TileOffsets (tag 324) or TileByteCounts
// (325) to `value`; answers the value it held.
uint32_t PatchTileEntry(std::vector<uint8_t>& file, uint16_t tag, uint32_t index, uint32_t value) {
    const auto get16 = [&](size_t at) { return uint32_t(file[at] | (file[at + 1] << 8)); };
    const auto get32 = [&](size_t at) { return get16(at) | (get16(at + 2) << 16); };
    const size_t ifd = get32(4);
    const uint32_t entries = get16(ifd);
    for (uint32_t i = 0; i < entries; ++i) {
        const size_t e = ifd + 2 + 12 * size_t(i);
        if (get16(e) != tag) continue;
        const uint32_t type = get16(e + 2), count = get32(e + 4);
        const uint32_t size = type == 3 ? 2 : 4;
        const size_t values = count * size <= 4 ? e + 8 : get32(e + 8);
        const size_t at = values + size_t(index) * size;
        const uint32_t was = size == 2 ? get16(at) : get32(at);
        for (uint32_t b = 0; b < size; ++b)
            file[at + b] = uint8_t(value >> (8 * b));
        return was;
    }
    ADD_FAILURE() << "no tag " << tag;
    return 0;
}

std::vector<int32_t> progressSeen;
size_t progressCancelAt = 0;

int16_t TB_CALL RecordProgress(int32_t, int32_t percent) {
    progressSeen.push_back(percent);
    return progressSeen.size() == progressCancelAt ? int16_t(TB_PROGRESS_CANCEL) : int16_t(0);
}

// The middle tile of the second tile row (3 x 3 tiles of 16 x 16 in a 48 x 40 image) damaged:
// the read fails with -576 having reported progress for the first two tile rows, placed the
// first tile row whole and the tile left of the damaged one, and nothing else. An area that
// does not reach the damaged tile reads.
TEST(TiledReads, ADamagedTileInATileRowKeepsTheTilesBeforeItPlaced) {
    TempDir dir;
    const Shape shapes[] = {
        {"grey", 48, 40, 8, 1, 1, "-t -w 16 -l 16", 8, 0},
        {"rgb deflate", 48, 40, 8, 3, 2, "-c zip -t -w 16 -l 16", 24, 0},
        {"rgb jpeg", 48, 40, 8, 3, 2, "-c jpeg -t -w 16 -l 16", 24, 1},
        {"rgb lzw", 48, 40, 8, 3, 2, "-c lzw -t -w 16 -l 16", 24, 0},
    };
    enum class Damage { OffsetZero, CountZero, CountShort, BytesGarbled, PastTheEnd };
    const struct {
        const char* name;
        Damage damage;
    } damages[] = {{"offset 0", Damage::OffsetZero},
                   {"byte count 0", Damage::CountZero},
                   {"byte count short", Damage::CountShort},
                   {"bytes garbled", Damage::BytesGarbled},
                   {"bytes past the file's end", Damage::PastTheEnd}};
    constexpr uint32_t TILE = 4, X0 = 3, Y0 = 2;
    int n = 0;
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.name);
        const std::string path = MakeTiled(dir, "damage" + std::to_string(n++), s);
        const ExpectedBitmap whole = WholeRead(path, s);
        const std::vector<uint8_t> good = ReadFile(path);
        for (const auto& d : damages) {
            // Garbled stored bytes are still samples, and LZW codes may still make rows: only
            // streams with a check (Deflate's Adler-32, JPEG's markers) must fail.
            const std::string name = s.name;
            if (d.damage == Damage::BytesGarbled && (name == "grey" || name == "rgb lzw")) continue;
            SCOPED_TRACE(d.name);
            std::vector<uint8_t> bytes = good;
            switch (d.damage) {
            case Damage::OffsetZero:
                PatchTileEntry(bytes, 324, TILE, 0);
                break;
            case Damage::CountZero:
                PatchTileEntry(bytes, 325, TILE, 0);
                break;
            case Damage::CountShort: {
                const uint32_t count = PatchTileEntry(bytes, 325, TILE, 0);
                PatchTileEntry(bytes, 325, TILE, count / 3);
                break;
            }
            case Damage::BytesGarbled: {
                const uint32_t offset = PatchTileEntry(bytes, 324, TILE, 0);
                PatchTileEntry(bytes, 324, TILE, offset);
                const uint32_t count = PatchTileEntry(bytes, 325, TILE, 0);
                PatchTileEntry(bytes, 325, TILE, count);
                for (uint32_t i = count / 4; i < count; ++i)
                    bytes[offset + i] = uint8_t(i * 37 + 11);
                break;
            }
            case Damage::PastTheEnd: {
                // The tile's second half lies beyond the last byte of the file.
                const uint32_t count = PatchTileEntry(bytes, 325, TILE, 0);
                PatchTileEntry(bytes, 325, TILE, count);
                PatchTileEntry(bytes, 324, TILE, uint32_t(bytes.size() - count / 2));
                break;
            }
            }
            const std::string broken = dir.File("broken.tif");
            WriteFile(broken, bytes);
            TestBitmap bitmap(60, 50, s.depth, 0x77);
            bitmap.SetArea(X0, Y0, 59, 49);
            const std::vector<uint8_t> before = bitmap.pixels;
            progressSeen.clear();
            progressCancelAt = 0;
            ProgressRecord record{&RecordProgress, 0};
            EXPECT_EQ(ReadInto(broken, bitmap, &record), ERR_BAD_FILE);
            EXPECT_EQ(progressSeen.size(), 32u);
            // Placed: image rows 0-15 whole, rows 16-31 in columns 0-15; nothing else. The
            // expectation holds the bitmap's bytes as they were right of the first tile.
            ExpectedBitmap placed = whole;
            placed.height = 32;
            const uint32_t pixel = s.depth / 8;
            for (uint32_t y = 16; y < 32; ++y) {
                uint8_t* row = placed.rows.data() + size_t(y) * placed.rowBytes;
                const uint8_t* was = before.data() + (bitmap.Row(Y0 + y) - bitmap.pixels.data());
                std::memcpy(row + 16 * pixel, was + (X0 + 16) * pixel, (s.width - 16) * pixel);
            }
            EXPECT_EQ(CheckPlacement(placed, bitmap, before), "");
            // An area that ends left of the damaged tile, or above its tile row, reads whole:
            // tiles the area does not take are not decoded, as rows below it never are.
            for (const Area& a : {Area{X0, Y0, X0 + 15, 49}, Area{X0, Y0, 59, Y0 + 15}}) {
                SCOPED_TRACE(testing::Message() << "area " << a.x1 << "," << a.y1);
                TestBitmap clear(60, 50, s.depth, 0x77);
                clear.SetArea(a.x0, a.y0, a.x1, a.y1);
                const std::vector<uint8_t> untouched = clear.pixels;
                EXPECT_EQ(ReadInto(broken, clear), 0);
                EXPECT_EQ(CheckPlacement(whole, clear, untouched), "");
            }
        }
    }
    progressCancelAt = 0;
}

// A cancel at every row of a tiled read: the progress calls and values are those of the same
// image read from strips, the read answers -1 at the cancelled call, and exactly the rows
// reported before it are placed (whole, at every tile), the rest of the bitmap untouched.
TEST(TiledReads, ACancelAtEveryRowPlacesExactlyTheRowsReportedBeforeIt) {
    TempDir dir;
    const Shape shapes[] = {
        {"grey", 40, 37, 8, 1, 1, "-t -w 16 -l 16", 8, 0},
        {"rgb deflate predictor", 40, 37, 8, 3, 2, "-c zip:2 -t -w 16 -l 16", 24, 0},
        {"rgb 16-bit", 40, 37, 16, 3, 2, "-t -w 32 -l 16", 24, 0},
    };
    int n = 0;
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.name);
        const std::string path = MakeTiled(dir, "cancel" + std::to_string(n++), s);
        const std::string strips = dir.File("cancel" + std::to_string(n - 1) + "-strips.tif");
        const ExpectedBitmap whole = WholeRead(path, s);
        // The area is three rows taller than the image, placed off the bitmap's corner.
        const uint16_t x0 = 2, y0 = 1, x1 = uint16_t(x0 + s.width - 1),
                       y1 = uint16_t(y0 + s.height + 2);
        std::vector<int32_t> fromStrips;
        {
            TestBitmap bitmap(50, 45, s.depth, 0x33);
            bitmap.SetArea(x0, y0, x1, y1);
            progressSeen.clear();
            progressCancelAt = 0;
            ProgressRecord record{&RecordProgress, 0};
            ASSERT_EQ(ReadInto(strips, bitmap, &record), 0);
            fromStrips = progressSeen;
        }
        ASSERT_EQ(fromStrips.size(), s.height);
        {
            TestBitmap bitmap(50, 45, s.depth, 0x33);
            bitmap.SetArea(x0, y0, x1, y1);
            progressSeen.clear();
            ProgressRecord record{&RecordProgress, 0};
            ASSERT_EQ(ReadInto(path, bitmap, &record), 0);
            EXPECT_EQ(progressSeen, fromStrips);
        }
        for (size_t at = 1; at <= s.height; ++at) {
            SCOPED_TRACE(at);
            TestBitmap bitmap(50, 45, s.depth, 0x33);
            bitmap.SetArea(x0, y0, x1, y1);
            const std::vector<uint8_t> before = bitmap.pixels;
            progressSeen.clear();
            progressCancelAt = at;
            ProgressRecord record{&RecordProgress, 0};
            EXPECT_EQ(ReadInto(path, bitmap, &record), ERR_CANCELLED);
            EXPECT_EQ(progressSeen,
                      std::vector<int32_t>(fromStrips.begin(), fromStrips.begin() + ptrdiff_t(at)));
            ExpectedBitmap placed = whole;
            placed.height = uint32_t(at - 1);
            ASSERT_EQ(CheckPlacement(placed, bitmap, before), "");
        }
    }
    progressCancelAt = 0;
}

// A tiled read holds one tile (and its codec's input and state) beside the tile table, not a
// tile row: 2000 x 300 colour in 256 x 256 tiles, stored, Deflate with the predictor and LZW.
TEST(TiledReads, ATiledReadHoldsOneTileNotATileRow) {
    TempDir dir;
    const Shape shapes[] = {
        {"rgb", 2000, 300, 8, 3, 2, "-t -w 256 -l 256", 24, 0},
        {"rgb deflate predictor", 2000, 300, 8, 3, 2, "-c zip:2 -t -w 256 -l 256", 24, 0},
        {"rgb lzw", 2000, 300, 8, 3, 2, "-c lzw -t -w 256 -l 256", 24, 0},
        {"rgb 16-bit", 2000, 300, 16, 3, 2, "-t -w 256 -l 256", 24, 0},
    };
    int n = 0;
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.name);
        const std::string path = MakeTiled(dir, "memory" + std::to_string(n++), s);
        const RgbaImage rgba = ReadRgbaWithLibtiff(path);
        ASSERT_TRUE(rgba.ok);
        TestBitmap bitmap(int32_t(s.width), int32_t(s.height), s.depth, 0x5A);
        const tb::platform::MemoryCounters start = tb::platform::GetMemoryCounters();
        tb::platform::ResetPeakMemory();
        ASSERT_EQ(ReadInto(path, bitmap), 0);
        const tb::platform::MemoryCounters end = tb::platform::GetMemoryCounters();
        EXPECT_EQ(CompareWithRgba(rgba, bitmap, 0), "");
        const size_t tile = size_t(256) * 256 * s.samples * s.bits / 8;
        const size_t tileRow = tile * ((s.width + 255) / 256);
        const size_t tables = 8 * 8 * 2 + 4 + 2048;
        // The conversion step's working row: a file row and its colour row.
        const size_t convert = s.bits == 16 ? size_t(s.width) * 6 * 2 : 0;
        // A Deflate tile's compressed bytes are read whole: at most the tile and 64 KiB.
        const size_t input = std::string(s.tiffcp).find("zip") != std::string::npos ? tile : 0;
        EXPECT_LE(end.peakBytes - start.liveBytes, tile + input + convert + 2 * 65536 + tables);
        EXPECT_LT(end.peakBytes - start.liveBytes, tileRow / 2);
        EXPECT_EQ(end.liveBytes, start.liveBytes);
    }
}

} // namespace
} // namespace tbtest
