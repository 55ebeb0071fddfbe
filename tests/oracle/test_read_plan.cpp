// Reads of the kinds the composed read plan opens beyond the contract's twelve, against
// libtiff's RGBA interface: files libtiff writes and reshapes with tiffcp (tiles, planes,
// predictor, codecs on more sample forms), files ImageMagick, vips and tifffile write, tiles
// cropped at the image's and the area's edges, a missing tile, and what the probe reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "hostio/platform.h"
#include "tests/oracle/read_check.h"
#include "tests/support/rgba_oracle.h"
#include "tests/support/test_support.h"

namespace tbtest {
namespace {

constexpr uint16_t RAW = 1, LZW = 5, PACKBITS = 32773;

struct Source {
    uint32_t width, height;
    uint16_t bits, samples, photometric, compression;
    uint16_t predictor = 1;
    uint32_t rowsPerStrip = 0;
    bool bigEndian = false;
    bool colorMap = false;
};

// A file libtiff writes, optionally reshaped by tiffcp with `options`.
std::string MakeFile(const TempDir& dir, const std::string& name, const Source& s,
                     const std::string& options) {
    TiffRecipe recipe =
        MakeRecipe(s.width, s.height, s.bits, s.samples, s.photometric, s.compression);
    recipe.predictor = s.predictor;
    recipe.rowsPerStrip = s.rowsPerStrip;
    recipe.bigEndian = s.bigEndian;
    if (s.colorMap) recipe.colorMap = MakeColorMap(s.bits, 7);
    const Pattern pattern = s.bits == 1 ? Pattern::Text : Pattern::Photo;
    const std::string plain = dir.File(name + "-source.tif");
    WriteTiff(plain, recipe, MakeRows(pattern, s.width, s.height, s.bits, s.samples, 11));
    if (options.empty()) return plain;
    const std::string shaped = dir.File(name + ".tif");
    EXPECT_TRUE(RunTool("tiffcp " + options + " '" + plain + "' '" + shaped + "'")) << options;
    return shaped;
}

// Reads the whole file into a bitmap of `depth` bits and compares it with libtiff's RGBA.
void ExpectReadMatchesRgba(const std::string& path, uint16_t depth, int tolerance) {
    const RgbaImage rgba = ReadRgbaWithLibtiff(path);
    ASSERT_TRUE(rgba.ok);
    TestBitmap bitmap(int32_t(rgba.width), int32_t(rgba.height), depth, 0x5A);
    ASSERT_EQ(ReadInto(path, bitmap), 0);
    EXPECT_EQ(CompareWithRgba(rgba, bitmap, tolerance), "");
}

struct ToolCase {
    const char* name;
    Source source;
    const char* options; // tiffcp's, or "" for the file as libtiff writes it
    uint16_t depth;
};

TEST(ComposedReads, FilesLibtiffsToolsWriteGiveLibtiffsRgbaPixels) {
    const ToolCase cases[] = {
        {"8-bit grey in 16x16 tiles with edge tiles", {37, 21, 8, 1, 1, RAW}, "-t -w 16 -l 16", 8},
        {"8-bit WhiteIsZero in tiles, big-endian",
         {40, 33, 8, 1, 0, RAW, 1, 0, true},
         "-t -w 16 -l 32",
         8},
        {"8-bit palette in PackBits tiles",
         {50, 20, 8, 1, 3, RAW, 1, 0, false, true},
         "-t -w 32 -l 16 -c packbits",
         8},
        {"8-bit grey in LZW tiles with the predictor",
         {70, 45, 8, 1, 1, RAW},
         "-t -w 32 -l 32 -c lzw:2",
         8},
        {"RGB in 16x16 tiles", {33, 17, 8, 3, 2, RAW}, "-t -w 16 -l 16", 24},
        {"RGB in LZW tiles with the predictor",
         {300, 270, 8, 3, 2, RAW},
         "-t -w 256 -l 256 -c lzw:2",
         24},
        {"RGB in PackBits tiles", {61, 40, 8, 3, 2, RAW}, "-t -w 48 -l 16 -c packbits", 24},
        {"1-bit in tiles", {100, 40, 1, 1, 0, RAW}, "-t -w 32 -l 16", 1},
        {"1-bit in LZW tiles", {75, 30, 1, 1, 1, RAW}, "-t -w 16 -l 16 -c lzw", 1},
        {"PackBits RGB", {157, 40, 8, 3, 2, PACKBITS, 1, 7}, "", 24},
        {"PackBits RGB, big-endian, one strip",
         {33, 12, 8, 3, 2, RAW},
         "-B -s -r 1000 -c packbits",
         24},
        {"1-bit LZW", {157, 33, 1, 1, 1, LZW, 1, 5}, "", 1},
        {"1-bit WhiteIsZero LZW, big-endian", {61, 20, 1, 1, 0, RAW, 1, 0, true}, "-c lzw", 1},
        {"1-bit palette LZW", {40, 9, 1, 1, 3, RAW, 1, 0, false, true}, "-c lzw", 1},
        {"Deflate grey with the predictor", {70, 40, 8, 1, 1, RAW, 1, 7}, "-c zip:2", 8},
        {"Deflate RGB tiles", {70, 40, 8, 3, 2, RAW}, "-t -w 32 -l 16 -c zip", 24},
        {"Deflate bilevel", {70, 40, 1, 1, 0, RAW, 1, 9}, "-c zip", 1},
        {"Deflate 4-bit palette", {70, 40, 4, 1, 3, RAW, 1, 9, false, true}, "-c zip", 8},
        {"Zstandard RGB with the predictor", {70, 40, 8, 3, 2, RAW, 1, 5}, "-c zstd:2", 24},
        {"LZMA grey tiles", {70, 40, 8, 1, 0, RAW}, "-t -w 16 -l 16 -c lzma", 8},
        {"FillOrder 2 LZW RGB", {70, 40, 8, 3, 2, RAW, 1, 7}, "-f lsb2msb -c lzw:2", 24},
        {"FillOrder 2 PackBits RGB tiles", {70, 40, 8, 3, 2, RAW}, "-f lsb2msb -c packbits -t", 24},
        {"FillOrder 2 1-bit LZW", {70, 40, 1, 1, 0, RAW, 1, 7}, "-f lsb2msb -c lzw", 1},
        // The library codecs' chunks reach them with each byte's bits reversed back.
        {"FillOrder 2 Deflate grey with the predictor",
         {70, 40, 8, 1, 1, RAW, 1, 7},
         "-f lsb2msb -c zip:2",
         8},
        {"FillOrder 2 Zstandard RGB tiles", {70, 40, 8, 3, 2, RAW}, "-f lsb2msb -c zstd -t", 24},
        {"FillOrder 2 Deflate bilevel", {70, 40, 1, 1, 0, RAW, 1, 9}, "-f lsb2msb -c zip", 1},
        {"BigTIFF RGB in LZW tiles", {70, 40, 8, 3, 2, RAW}, "-8 -t -w 16 -l 16 -c lzw:2", 24},
        {"BigTIFF grey strips, big-endian", {41, 30, 8, 1, 0, RAW}, "-8 -B -r 3", 8},
        {"BigTIFF palette PackBits",
         {50, 20, 8, 1, 3, RAW, 1, 0, false, true},
         "-8 -c packbits -r 4",
         8},
        {"BigTIFF bilevel T.6", {130, 40, 1, 1, 0, RAW}, "-8 -c g4", 1},
    };
    TempDir dir;
    int n = 0;
    for (const ToolCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = MakeFile(dir, "case" + std::to_string(n++), c.source, c.options);
        ExpectReadMatchesRgba(path, c.depth, 0);
    }
}

// A tiled picture whose area starts inside the image's second tile row and is narrower than
// the image: the tiles are cropped at the area's edges and the bitmap outside it is untouched.
struct Area {
    uint16_t x0, y0, x1, y1;
};

// Reads the file into each area of a 100 x 80 bitmap of `depth` bits, filled beforehand: the
// placed pixels are libtiff's RGBA pixels, and every byte outside them is as it was.
void ExpectAreasMatchRgba(const std::string& path, uint16_t depth, int tolerance,
                          const std::vector<Area>& areas, bool premultiplyGrey = false) {
    const RgbaImage rgba = ReadRgbaWithLibtiff(path);
    ASSERT_TRUE(rgba.ok);
    const size_t pixelBytes = depth / 8;
    for (const Area& a : areas) {
        SCOPED_TRACE(testing::Message() << a.x0 << "," << a.y0 << " " << a.x1 << "," << a.y1);
        TestBitmap bitmap(100, 80, depth, 0xC3);
        bitmap.SetArea(a.x0, a.y0, a.x1, a.y1);
        const std::vector<uint8_t> before = bitmap.pixels;
        ASSERT_EQ(ReadInto(path, bitmap), 0);
        EXPECT_EQ(CompareWithRgba(rgba, bitmap, tolerance, nullptr, premultiplyGrey), "");
        const uint32_t placedColumns = std::min<uint32_t>(rgba.width, a.x1 - a.x0 + 1u);
        const uint32_t placedRows = std::min<uint32_t>(rgba.height, a.y1 - a.y0 + 1u);
        size_t changedOutside = 0;
        for (uint32_t y = 0; y < 80; ++y)
            for (uint32_t x = 0; x < 100; ++x) {
                const bool placed =
                    x >= a.x0 && x < a.x0 + placedColumns && y >= a.y0 && y < a.y0 + placedRows;
                const size_t at =
                    size_t(bitmap.Row(y) - bitmap.pixels.data()) + pixelBytes * size_t(x);
                if (!placed && std::memcmp(&bitmap.pixels[at], &before[at], pixelBytes) != 0)
                    ++changedOutside;
            }
        EXPECT_EQ(changedOutside, 0u);
    }
}

TEST(ComposedReads, TilesAreCroppedAtTheAreaAndTheBitmapAroundItStays) {
    TempDir dir;
    const std::string path = MakeFile(dir, "tiles", {70, 50, 8, 3, 2, RAW}, "-t -w 16 -l 16");
    ExpectAreasMatchRgba(path, 24, 0,
                         {{3, 17, 40, 30}, {0, 0, 15, 15}, {5, 5, 99, 79}, {64, 40, 99, 79}});
}

// Rows that go from the codec straight into the bitmap: 16-bit grey and red-green-blue
// reduced there (swapped on the way at 24 bits, WhiteIsZero inverted), after the predictor
// where there is one, red-green-blue and alpha composited there, and PackBits red-green-blue,
// in areas that take the whole row, crop it
// at either side, start at an odd column or are wider than the image.
TEST(ComposedReads, RowsPlacedStraightFromTheCodecAreCroppedAtTheArea) {
    TempDir dir;
    const std::string script = R"PY(
import numpy as np, tifffile, sys
h, w = 23, 53
y, x = np.mgrid[0:h, 0:w]
def ramp(c):
    return (x * 1237 + y * 257 + c * 4099 + (x * y) % 13 * 129) % 65536
out = sys.argv[1] + '/'
g16 = ramp(0).astype(np.uint16)
rgb16 = np.stack([ramp(c) for c in range(3)], -1).astype(np.uint16)
tifffile.imwrite(out + 'g16le.tif', g16, photometric='minisblack')
tifffile.imwrite(out + 'g16be.tif', g16, photometric='minisblack', byteorder='>')
tifffile.imwrite(out + 'g16white.tif', g16, photometric='miniswhite', byteorder='>')
tifffile.imwrite(out + 'rgb16le.tif', rgb16, photometric='rgb')
tifffile.imwrite(out + 'rgb16be.tif', rgb16, photometric='rgb', byteorder='>')
tifffile.imwrite(out + 'rgb8.tif', (rgb16 >> 8).astype(np.uint8), photometric='rgb')
rgba = np.concatenate([(rgb16 >> 8), ((x * 37 + y * 11) % 256)[..., None]], -1).astype(np.uint8)
tifffile.imwrite(out + 'rgba.tif', rgba, photometric='rgb', extrasamples=[2])
pre = rgba.copy()
pre[..., :3] = (rgba[..., :3].astype(np.uint32) * rgba[..., 3:4] // 255).astype(np.uint8)
tifffile.imwrite(out + 'rgba-assoc.tif', pre, photometric='rgb', extrasamples=[1])
tifffile.imwrite(out + 'planar-rgba.tif', np.moveaxis(rgba, -1, 0), photometric='rgb',
                 planarconfig='separate', extrasamples=[2], rowsperstrip=4)
rgba16 = np.concatenate([rgb16, ramp(3)[..., None]], -1).astype(np.uint16)
tifffile.imwrite(out + 'rgba16.tif', rgba16, photometric='rgb', extrasamples=[2], byteorder='>')
tifffile.imwrite(out + 'grey-alpha.tif', rgba[..., 1::2].copy(), photometric='minisblack',
                 extrasamples=[2])
tifffile.imwrite(out + 'grey-alpha-assoc.tif', pre[..., 1::2].copy(), photometric='minisblack',
                 extrasamples=[1])
)PY";
    const std::string scriptPath = dir.File("make.py");
    WriteFile(scriptPath, std::vector<uint8_t>(script.begin(), script.end()));
    ASSERT_TRUE(RunTool("/usr/bin/python3 '" + scriptPath + "' '" + dir.path() + "'"));
    const struct {
        const char* file;
        const char* options; // tiffcp's, or ""
        uint16_t depth;
        int tolerance;                // 16-bit grey: libtiff's grey path takes the high byte
        bool premultiplyGrey = false; // grey with alpha: see CompareWithRgba
    } cases[] = {
        {"g16le", "", 8, 1},
        {"g16be", "", 8, 1},
        {"g16white", "", 8, 1},
        {"g16be", "-c lzw:2", 8, 1},
        {"rgb16le", "", 24, 0},
        {"rgb16be", "", 24, 0},
        {"rgb16be", "-c lzw:2", 24, 0},
        {"rgb16le", "-c zip:2 -r 5", 24, 0},
        {"rgb8", "-c packbits", 24, 0},
        {"rgb8", "-c packbits -r 1", 24, 0},
        {"rgba", "", 24, 0},
        {"rgba-assoc", "", 24, 0},
        {"rgba", "-c lzw:2", 24, 0},
        {"planar-rgba", "", 24, 0},
        {"rgba16", "", 24, 0},
        {"rgba16", "-c lzw:2", 24, 0},
        {"grey-alpha", "", 8, 0, true},
        {"grey-alpha-assoc", "", 8, 0, false},
        {"grey-alpha", "-c lzw:2", 8, 0, true},
    };
    const std::vector<Area> areas = {
        {0, 0, 52, 22}, {0, 0, 99, 79}, {3, 2, 40, 15}, {1, 7, 17, 79}, {37, 0, 99, 9}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.file << " " << c.options);
        std::string path = dir.File(std::string(c.file) + ".tif");
        if (*c.options != '\0') {
            const std::string shaped = dir.File(std::string(c.file) + "-shaped.tif");
            ASSERT_TRUE(
                RunTool("tiffcp " + std::string(c.options) + " '" + path + "' '" + shaped + "'"));
            path = shaped;
        }
        ExpectAreasMatchRgba(path, c.depth, c.tolerance, areas, c.premultiplyGrey);
    }
    // 4-bit palette indexes unpacked from PackBits and widened in the bitmap's row, at an odd
    // width and at an even one.
    for (const uint32_t width : {53u, 40u}) {
        SCOPED_TRACE(testing::Message() << "4-bit palette PackBits, width " << width);
        const std::string path =
            MakeFile(dir, "p4-" + std::to_string(width),
                     {width, 23, 4, 1, 3, RAW, 1, 5, false, true}, "-c packbits");
        ExpectAreasMatchRgba(path, 8, 0, areas);
    }
}

// Patches the first TileOffsets value of a little-endian file to `offset` (0: a tile the file
// left out) or its first TileByteCounts value to `count`.
void PatchFirstTile(std::vector<uint8_t>& file, uint32_t offset, bool patchCount) {
    const auto get16 = [&](size_t at) { return uint32_t(file[at] | (file[at + 1] << 8)); };
    const auto get32 = [&](size_t at) { return get16(at) | (get16(at + 2) << 16); };
    const size_t ifd = get32(4);
    const uint32_t entries = get16(ifd);
    for (uint32_t i = 0; i < entries; ++i) {
        const size_t e = ifd + 2 + 12 * size_t(i);
        if (get16(e) != (patchCount ? 325u : 324u)) continue;
        const uint32_t type = get16(e + 2), count = get32(e + 4);
        const size_t values = count * (type == 3 ? 2u : 4u) <= 4 ? e + 8 : get32(e + 8);
        for (int b = 0; b < (type == 3 ? 2 : 4); ++b)
            file[values + b] = uint8_t(offset >> (8 * b));
        return;
    }
    ADD_FAILURE() << "no tile tag";
}

TEST(ComposedReads, AMissingOrCutTileFailsTheReadAndKeepsTheBandsBefore) {
    TempDir dir;
    // Tiles of 16 x 16: the second band's first tile is the fourth (three tiles across).
    const std::string path = MakeFile(dir, "tiles", {40, 40, 8, 1, 1, RAW}, "-t -w 16 -l 16");
    const RgbaImage rgba = ReadRgbaWithLibtiff(path);
    ASSERT_TRUE(rgba.ok);
    const std::vector<uint8_t> good = ReadFile(path);
    struct Damage {
        const char* name;
        bool patchCount;
        uint32_t value;
    } damages[] = {{"offset 0", false, 0},
                   {"byte count 0", true, 0},
                   {"offset past the end", false, 0x7FFFFF00},
                   {"byte count short", true, 100}};
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        std::vector<uint8_t> bytes = good;
        PatchFirstTile(bytes, damage.value, damage.patchCount);
        const std::string broken = dir.File("broken.tif");
        WriteFile(broken, bytes);
        TestBitmap bitmap(40, 40, 8, 0x77);
        const std::vector<uint8_t> before = bitmap.pixels;
        EXPECT_EQ(ReadInto(broken, bitmap), ERR_BAD_FILE);
        // The first tile is in the first band: nothing was placed.
        EXPECT_EQ(bitmap.pixels, before);
    }
}

// Files the other image libraries write with common options.
TEST(ComposedReads, FilesOtherLibrariesWriteGiveLibtiffsRgbaPixels) {
    TempDir dir;
    // A picture for the tools to start from: a binary PPM of a smooth image with edges.
    const uint32_t w = 301, h = 203;
    const std::vector<uint8_t> rgb = MakeRows(Pattern::Photo, w, h, 8, 3, 5);
    std::vector<uint8_t> ppm;
    const std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    ppm.insert(ppm.end(), head.begin(), head.end());
    ppm.insert(ppm.end(), rgb.begin(), rgb.end());
    const std::string source = dir.File("source.ppm");
    WriteFile(source, ppm);
    const std::string npy = dir.File("source.npy");
    ASSERT_TRUE(RunTool("/usr/bin/python3 -c \"import numpy; from PIL import Image; "
                        "numpy.save('" +
                        npy + "', numpy.asarray(Image.open('" + source + "')))\""));
    struct Case {
        const char* name;
        std::string command; // makes OUT from the source
        uint16_t depth;
    } cases[] = {
        {"ImageMagick 16x16 tiles", "convert SRC -define tiff:tile-geometry=16x16 OUT", 24},
        {"ImageMagick LZW tiles", "convert SRC -compress lzw -define tiff:tile-geometry=64x32 OUT",
         24},
        {"ImageMagick grey PackBits", "convert SRC -colorspace gray -compress rle OUT", 8},
        {"vips 256x256 tiles", "vips copy SRC 'OUT[tile,tile-width=256,tile-height=256]'", 24},
        {"vips LZW tiles with the predictor",
         "vips copy SRC "
         "'OUT[tile,tile-width=128,tile-height=128,compression=lzw,predictor=horizontal]'",
         24},
        {"tifffile 16x16 tiles",
         "/usr/bin/python3 -c \"import numpy, tifffile; tifffile.imwrite('OUT', numpy.load('NPY'), "
         "tile=(16, 16), photometric='rgb')\"",
         24},
        {"Pillow PackBits RGB",
         "/usr/bin/python3 -c \"from PIL import Image; Image.open('SRC').save('OUT', "
         "compression='packbits')\"",
         24},
        {"Pillow bilevel LZW",
         "/usr/bin/python3 -c \"from PIL import Image; Image.open('SRC').convert('1').save('OUT', "
         "compression='tiff_lzw')\"",
         1},
    };
    int n = 0;
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir.File("out" + std::to_string(n++) + ".tif");
        std::string command = c.command;
        for (const auto& [key, value] :
             {std::pair<std::string, std::string>{"SRC", source}, {"OUT", out}, {"NPY", npy}}) {
            for (size_t at = command.find(key); at != std::string::npos; at = command.find(key))
                command.replace(at, key.size(), value);
        }
        ASSERT_TRUE(RunTool(command)) << command;
        ExpectReadMatchesRgba(out, c.depth, 0);
    }
}

// The probe answers the depth of the bitmap that holds each kind the plan reads, and the read
// refuses a bitmap of another depth.
TEST(ComposedReads, TheProbeGivesThePlansDepthAndTheReadHoldsToIt) {
    TempDir dir;
    struct Case {
        const char* name;
        Source source;
        const char* options;
        uint16_t depth;
    } cases[] = {
        {"grey tiles", {40, 20, 8, 1, 1, RAW}, "-t -w 16 -l 16", 8},
        {"RGB tiles", {40, 20, 8, 3, 2, RAW}, "-t -w 16 -l 16", 24},
        {"bilevel LZW", {40, 20, 1, 1, 0, LZW}, "", 1},
        {"PackBits RGB", {40, 20, 8, 3, 2, PACKBITS}, "", 24},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = MakeFile(dir, "probe" + std::to_string(n++), c.source, c.options);
        FileBlock block(path);
        InfoRecord record{0, 0, 0};
        EXPECT_EQ(GetBitmapInfo(block, &record), 0);
        EXPECT_EQ(record.Width, c.source.width);
        EXPECT_EQ(record.Height, c.source.height);
        EXPECT_EQ(record.Depth, c.depth);
        for (const uint16_t other : {uint16_t(1), uint16_t(8), uint16_t(24)}) {
            if (other == c.depth) continue;
            TestBitmap bitmap(40, 20, other, 0x11);
            const std::vector<uint8_t> before = bitmap.pixels;
            EXPECT_EQ(ReadInto(path, bitmap), ERR_BAD_DEPTH) << other;
            EXPECT_EQ(bitmap.pixels, before);
        }
    }
}

} // namespace
} // namespace tbtest

namespace tbtest {
namespace {

// Public samples of kinds beyond the contract's, each read whole (or its top-left corner) and
// compared with libtiff's RGBA.
TEST(ComposedReads, PublicSamplesOfTheNewKindsGiveLibtiffsRgbaPixels) {
    TB_NEEDS_SAMPLES();
    const struct {
        const char* file;
        uint16_t depth;
        int32_t width, height; // of the bitmap: the area is the whole bitmap
    } cases[] = {
        {"lzw-single-strip.tiff", 1, 1500, 700},      // 1-bit LZW, one strip
        {"32bpp-None-jpeg.tiff", 24, 162, 20},        // PackBits RGB
        {"tiff_with_subifd_chain.tif", 8, 1024, 512}, // LZW tiles of 128 x 128
        {"rgb-3c-16b.tiff", 24, 157, 151},
        {"minisblack-1c-16b.tiff", 8, 157, 151},    // within 1 of libtiff's high byte
        {"32bpp-None.tiff", 24, 162, 20},           // RGB with associated alpha
        {"minisblack-2c-8b-alpha.tiff", 8, 64, 64}, // grey with associated alpha
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = std::string(TB_TESTDATA_DIR) + "/" + c.file;
        const RgbaImage rgba = ReadRgbaWithLibtiff(path);
        ASSERT_TRUE(rgba.ok);
        TestBitmap bitmap(c.width, c.height, c.depth, 0x3C);
        ASSERT_EQ(ReadInto(path, bitmap), 0);
        const bool grey16 = std::string(c.file) == "minisblack-1c-16b.tiff";
        EXPECT_EQ(CompareWithRgba(rgba, bitmap, grey16 ? 1 : 0), "");
    }
}

} // namespace
} // namespace tbtest

namespace tbtest {
namespace {

// Images at the widths the 16-bit RowBytes holds and at 65535 rows, read whole; the read's
// working memory stays within 64 KiB and three rows beside its strip table.
TEST(ComposedReads, ImagesAsLargeAsTheDescriptorHoldsAreReadInBoundedMemory) {
    struct Case {
        const char* name;
        Source source;
        uint16_t depth;
    } cases[] = {
        {"24-bit, 21844 columns", {21844, 3, 8, 3, 2, RAW, 1, 1}, 24},
        {"24-bit LZW with the predictor, 21844 columns", {21844, 2, 8, 3, 2, LZW, 2, 1}, 24},
        {"8-bit PackBits, 65531 columns", {65531, 2, 8, 1, 1, PACKBITS, 1, 1}, 8},
        {"8-bit LZW, 65532 columns", {65532, 2, 8, 1, 1, LZW, 1, 2}, 8},
        {"1-bit, 65535 columns", {65535, 3, 1, 1, 0, RAW, 1, 2}, 1},
        {"8-bit, 65535 rows", {3, 65535, 8, 1, 1, RAW, 1, 4096}, 8},
        {"1-bit LZW, 65535 rows", {2, 65535, 1, 1, 1, LZW, 1, 8192}, 1},
    };
    TempDir dir;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = MakeFile(dir, "large" + std::to_string(n++), c.source, "");
        const RgbaImage rgba = ReadRgbaWithLibtiff(path);
        ASSERT_TRUE(rgba.ok);
        TestBitmap bitmap(int32_t(rgba.width), int32_t(rgba.height), c.depth, 0x5A);
        const tb::platform::MemoryCounters start = tb::platform::GetMemoryCounters();
        tb::platform::ResetPeakMemory();
        ASSERT_EQ(ReadInto(path, bitmap), 0);
        const tb::platform::MemoryCounters end = tb::platform::GetMemoryCounters();
        EXPECT_EQ(CompareWithRgba(rgba, bitmap, 0), "");
        const size_t row = (size_t(c.source.width) * c.source.bits * c.source.samples + 7) / 8;
        const size_t strips = (c.source.height + c.source.rowsPerStrip - 1) / c.source.rowsPerStrip;
        // The strip table, and the colour map step's and the LZW tables' few bytes more.
        const size_t beside = strips * 8 + 4 + 2 * 1024;
        EXPECT_LE(end.peakBytes - start.liveBytes, 65536 + 3 * row + beside);
        EXPECT_EQ(end.liveBytes, start.liveBytes);
    }
}

// A photo of 6000 x 4000 pixels, as a camera makes it, read whole; and a band of it in tiles.
TEST(ComposedReads, ASixThousandByFourThousandPhotoIsReadWhole) {
    TempDir dir;
    const std::string strips = MakeFile(dir, "photo", {6000, 4000, 8, 3, 2, LZW, 2, 16}, "");
    const std::string tiles = dir.File("photo-tiles.tif");
    const std::string band = MakeFile(dir, "band", {6000, 700, 8, 3, 2, RAW}, "");
    ASSERT_TRUE(RunTool("tiffcp -t -w 256 -l 256 -c lzw:2 '" + band + "' '" + tiles + "'"));
    for (const std::string& path : {strips, tiles}) {
        SCOPED_TRACE(path);
        ExpectReadMatchesRgba(path, 24, 0);
    }
}

} // namespace
} // namespace tbtest

namespace tbtest {
namespace {

// BigTIFF copies (tiffcp -8, both byte orders) of files of each of the contract's kinds place
// exactly what the classic files place.
TEST(ComposedReads, BigTiffCopiesPlaceWhatTheClassicFilesPlace) {
    const struct {
        const char* name;
        Source source;
        uint32_t t4Options;
    } cases[] = {
        {"1-bit", {77, 20, 1, 1, 0, RAW, 1, 6}, 0},
        {"1-bit PackBits", {77, 20, 1, 1, 1, PACKBITS, 1, 6}, 0},
        {"4-bit", {33, 10, 4, 1, 1, RAW, 1, 3}, 0},
        {"5-bit palette PackBits", {33, 10, 5, 1, 3, PACKBITS, 1, 3, false, true}, 0},
        {"8-bit", {40, 12, 8, 1, 0, RAW, 1, 5}, 0},
        {"8-bit PackBits", {40, 12, 8, 1, 1, PACKBITS, 1, 5}, 0},
        {"8-bit LZW with the predictor", {40, 12, 8, 1, 1, LZW, 2, 5}, 0},
        {"RGB", {40, 12, 8, 3, 2, RAW, 1, 5}, 0},
        {"RGB LZW with the predictor", {40, 12, 8, 3, 2, LZW, 2, 5}, 0},
        {"MH", {130, 20, 1, 1, 0, 2, 1, 7}, 0},
        {"T.4", {130, 20, 1, 1, 0, 3, 1, 7}, 4},
        {"T.6", {130, 20, 1, 1, 0, 4, 1, 7}, 0},
    };
    TempDir dir;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TiffRecipe recipe =
            MakeRecipe(c.source.width, c.source.height, c.source.bits, c.source.samples,
                       c.source.photometric, c.source.compression);
        recipe.predictor = c.source.predictor;
        recipe.rowsPerStrip = c.source.rowsPerStrip;
        recipe.t4Options = c.t4Options;
        if (c.source.colorMap) recipe.colorMap = MakeColorMap(c.source.bits, 3);
        const std::string classic = dir.File("classic" + std::to_string(n) + ".tif");
        WriteTiff(classic, recipe,
                  MakeRows(c.source.bits == 1 ? Pattern::Text : Pattern::Photo, c.source.width,
                           c.source.height, c.source.bits, c.source.samples, 9));
        const ExpectedBitmap expected = ExpectedFor(classic);
        const uint16_t depth = c.source.samples == 3 ? 24 : c.source.bits == 1 ? 1 : 8;
        for (const char* order : {"-L", "-B"}) {
            SCOPED_TRACE(order);
            const std::string big = dir.File("big" + std::to_string(n++) + ".tif");
            ASSERT_TRUE(
                RunTool(std::string("tiffcp -8 ") + order + " '" + classic + "' '" + big + "'"));
            const std::vector<uint8_t> bytes = ReadFile(big);
            ASSERT_EQ(bytes[2] | bytes[3], 43);
            TestBitmap bitmap(c.source.width + 3, c.source.height + 2, depth, 0x96);
            bitmap.SetArea(2, 1, uint16_t(c.source.width + 1), uint16_t(c.source.height));
            const std::vector<uint8_t> before = bitmap.pixels;
            ASSERT_EQ(ReadInto(big, bitmap), 0);
            EXPECT_EQ(CheckPlacement(expected, bitmap, before), "");
        }
    }
}

} // namespace
} // namespace tbtest

namespace tbtest {
namespace {

uint64_t Get64Le(const std::vector<uint8_t>& b, size_t at) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | b[at + size_t(i)];
    return v;
}

void Put64Le(std::vector<uint8_t>& b, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// BigTIFF files that name places beyond what the platform layer reaches, or that are not
// BigTIFF as it is laid out, are refused by the probe and the read; nothing is placed.
TEST(ComposedReads, BigTiffBeyondWhatASeekReachesIsRefused) {
    TempDir dir;
    const std::string classic = MakeFile(dir, "grey", {20, 8, 8, 1, 1, RAW, 1, 8}, "");
    const std::string big = dir.File("big.tif");
    ASSERT_TRUE(RunTool("tiffcp -8 -L '" + classic + "' '" + big + "'"));
    const std::vector<uint8_t> good = ReadFile(big);
    const size_t ifd = size_t(Get64Le(good, 8));
    // The StripOffsets entry, a LONG8 (or LONG) value in the entry.
    size_t stripEntry = 0;
    for (uint64_t i = 0, n = Get64Le(good, ifd); i < n; ++i)
        if ((good[ifd + 8 + 20 * i] | (good[ifd + 9 + 20 * i] << 8)) == 273)
            stripEntry = ifd + 8 + 20 * size_t(i);
    ASSERT_NE(stripEntry, 0u);
    struct Damage {
        const char* name;
        size_t at;
        uint64_t value;
        int width; // bytes written
        int32_t code;
    } damages[] = {
        {"the directory at 2^31", 8, uint64_t(1) << 31, 8, ERR_BAD_FILE},
        {"the directory at 2^40", 8, uint64_t(1) << 40, 8, ERR_BAD_FILE},
        {"an offset size of 4", 4, 4, 2, ERR_BAD_FILE},
        {"2^40 entries", ifd, uint64_t(1) << 40, 8, ERR_NO_MEMORY},
        {"the strip at 2^32", stripEntry + 12, uint64_t(1) << 32, 8, ERR_BAD_FILE},
        {"the strip count 2^33", stripEntry + 4, uint64_t(1) << 33, 8, ERR_BAD_FILE},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        std::vector<uint8_t> bytes = good;
        if (d.width == 8) {
            Put64Le(bytes, d.at, d.value);
        } else {
            bytes[d.at] = uint8_t(d.value);
            bytes[d.at + 1] = uint8_t(d.value >> 8);
        }
        const std::string path = dir.File("damaged.tif");
        WriteFile(path, bytes);
        TestBitmap bitmap(20, 8, 8, 0x42);
        const std::vector<uint8_t> before = bitmap.pixels;
        const int32_t read = ReadInto(path, bitmap);
        EXPECT_EQ(read, d.code);
        EXPECT_EQ(bitmap.pixels, before);
    }
}

} // namespace
} // namespace tbtest

namespace tbtest {
namespace {

// Files of every sample size and colour model the conversion step takes, written by tifffile
// and reshaped by tiffcp, against libtiff's RGBA: 16-bit grey and RGB in both byte orders,
// with and without the predictor; RGBA with unassociated and associated alpha, grey with
// alpha, CMYK, planes stored apart, 2-bit grey and palette, 4-bit LZW and tiles.
TEST(ComposedReads, SamplesAndColourGiveLibtiffsRgbaPixels) {
    TempDir dir;
    const std::string script = R"PY(
import numpy as np, tifffile, sys
h, w = 23, 37
y, x = np.mgrid[0:h, 0:w]
def ramp(c, bits):
    return (x * 977 + y * 131 + c * 4099 + (x * y) % 17 * 301) % (1 << bits)
def stack(n, bits, kind):
    return np.stack([ramp(c, bits) for c in range(n)], -1).astype(kind)
out = sys.argv[1] + '/'
g16 = ramp(0, 16).astype(np.uint16)
rgb16 = stack(3, 16, np.uint16)
tifffile.imwrite(out + 'g16le.tif', g16, photometric='minisblack')
tifffile.imwrite(out + 'g16be.tif', g16, photometric='minisblack', byteorder='>')
tifffile.imwrite(out + 'rgb16le.tif', rgb16, photometric='rgb')
tifffile.imwrite(out + 'rgb16be.tif', rgb16, photometric='rgb', byteorder='>')
rgba = stack(4, 8, np.uint8)
tifffile.imwrite(out + 'rgba.tif', rgba, photometric='rgb', extrasamples=[2])
pre = rgba.copy()
pre[..., :3] = (rgba[..., :3].astype(np.uint32) * rgba[..., 3:4] // 255).astype(np.uint8)
tifffile.imwrite(out + 'rgba-assoc.tif', pre, photometric='rgb', extrasamples=[1])
tifffile.imwrite(out + 'rgba16.tif', stack(4, 16, np.uint16), photometric='rgb',
                 extrasamples=[2], byteorder='>')
tifffile.imwrite(out + 'rgb-extra.tif', rgba, photometric='rgb', extrasamples=[0])
tifffile.imwrite(out + 'rgb-extra-twin.tif', rgba[..., :3].copy(), photometric='rgb')
tifffile.imwrite(out + 'grey-alpha.tif', stack(2, 8, np.uint8), photometric='minisblack',
                 extrasamples=[2])
tifffile.imwrite(out + 'cmyk.tif', stack(4, 8, np.uint8), photometric='separated')
tifffile.imwrite(out + 'cmyk-alpha.tif', stack(5, 8, np.uint8), photometric='separated',
                 extrasamples=[2])
tifffile.imwrite(out + 'planar.tif', np.moveaxis(stack(3, 8, np.uint8), -1, 0),
                 photometric='rgb', planarconfig='separate', rowsperstrip=5)
tifffile.imwrite(out + 'planar16.tif', np.moveaxis(rgb16, -1, 0), photometric='rgb',
                 planarconfig='separate', rowsperstrip=4, byteorder='>')
tifffile.imwrite(out + 'planar-rgba.tif', np.moveaxis(rgba, -1, 0), photometric='rgb',
                 planarconfig='separate', extrasamples=[2])
)PY";
    const std::string scriptPath = dir.File("make.py");
    WriteFile(scriptPath, std::vector<uint8_t>(script.begin(), script.end()));
    ASSERT_TRUE(RunTool("/usr/bin/python3 '" + scriptPath + "' '" + dir.path() + "'"));
    // 2-bit grey and palette, 4-bit grey by libtiff.
    MakeFile(dir, "g2", {37, 23, 2, 1, 1, RAW, 1, 5}, "");
    MakeFile(dir, "p2", {37, 23, 2, 1, 3, RAW, 1, 5, false, true}, "");
    MakeFile(dir, "g4", {37, 23, 4, 1, 0, RAW, 1, 5}, "");
    struct Case {
        const char* file;
        const char* options; // tiffcp's, or ""
        uint16_t depth;
        int tolerance;
        bool premultiplyGrey;
    } cases[] = {
        {"g16le", "", 8, 1, false},
        {"g16be", "", 8, 1, false},
        {"g16le", "-c lzw:2", 8, 1, false},
        {"g16be", "-c lzw:2 -r 3", 8, 1, false},
        {"g16le", "-t -w 16 -l 16 -c lzw:2", 8, 1, false},
        {"g16be", "-c packbits", 8, 1, false},
        {"rgb16le", "", 24, 0, false},
        {"rgb16be", "", 24, 0, false},
        {"rgb16le", "-c lzw:2", 24, 0, false},
        {"rgb16be", "-c lzw:2 -t -w 16 -l 16", 24, 0, false},
        {"rgb16le", "-c packbits", 24, 0, false},
        {"rgb16le", "-c zip:2", 24, 0, false},
        {"planar16", "-c zstd:2", 24, 0, false},
        {"rgba", "-c lzma:2 -t -w 16 -l 16", 24, 0, false},
        {"rgba", "", 24, 0, false},
        {"rgba", "-c lzw:2", 24, 0, false},
        {"rgba", "-t -w 16 -l 16 -c packbits", 24, 0, false},
        {"rgba-assoc", "", 24, 0, false},
        {"rgba16", "-c lzw:2", 24, 0, false},
        {"rgb-extra", "", 24, 0, false},
        {"grey-alpha", "", 8, 0, true},
        {"grey-alpha", "-c lzw:2", 8, 0, true},
        {"cmyk", "", 24, 0, false},
        {"cmyk", "-c lzw:2 -t -w 16 -l 16", 24, 0, false},
        {"cmyk-alpha", "", 24, 0, false},
        {"planar", "", 24, 0, false},
        {"planar", "-c lzw:2", 24, 0, false},
        {"planar", "-c packbits -t -w 16 -l 16", 24, 0, false},
        {"planar16", "", 24, 0, false},
        {"planar16", "-c lzw:2", 24, 0, false},
        {"planar-rgba", "", 24, 0, false},
        {"g2-source", "", 8, 0, false},
        {"g2-source", "-c lzw", 8, 0, false},
        {"p2-source", "-c packbits", 8, 0, false},
        {"p2-source", "-t -w 16 -l 16", 8, 0, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.file << " " << c.options);
        std::string path = dir.File(std::string(c.file) + ".tif");
        if (*c.options != '\0') {
            const std::string shaped = dir.File("shaped" + std::to_string(n++) + ".tif");
            ASSERT_TRUE(
                RunTool("tiffcp " + std::string(c.options) + " '" + path + "' '" + shaped + "'"));
            path = shaped;
        }
        // The pixels libtiff's RGBA gives for the file as tifffile wrote it, which tiffcp keeps
        // (libtiff's RGBA of 16-bit grey in edge tiles with the predictor is not the file's;
        // an unspecified extra sample is dropped, where libtiff takes a fourth RGB sample for
        // alpha: its twin without it is the oracle).
        const std::string original = std::string(c.file) == "rgb-extra" ? "rgb-extra-twin" : c.file;
        const RgbaImage rgba = ReadRgbaWithLibtiff(dir.File(original + ".tif"));
        ASSERT_TRUE(rgba.ok);
        TestBitmap bitmap(int32_t(rgba.width), int32_t(rgba.height), c.depth, 0x5A);
        ASSERT_EQ(ReadInto(path, bitmap), 0);
        EXPECT_EQ(CompareWithRgba(rgba, bitmap, c.tolerance, nullptr, c.premultiplyGrey), "");
    }
    // 4-bit grey by LZW and in tiles: the contract's levels, as its strips give them.
    const ExpectedBitmap levels = ExpectedFor(dir.File("g4-source.tif"));
    for (const char* options : {"-c lzw", "-t -w 16 -l 16", "-t -w 16 -l 16 -c lzw"}) {
        SCOPED_TRACE(options);
        const std::string shaped = dir.File("shaped" + std::to_string(n++) + ".tif");
        ASSERT_TRUE(RunTool("tiffcp " + std::string(options) + " '" + dir.File("g4-source.tif") +
                            "' '" + shaped + "'"));
        TestBitmap bitmap(40, 25, 8, 0x5A);
        const std::vector<uint8_t> before = bitmap.pixels;
        ASSERT_EQ(ReadInto(shaped, bitmap), 0);
        EXPECT_EQ(CheckPlacement(levels, bitmap, before), "");
    }
}

} // namespace
} // namespace tbtest

namespace tbtest {
namespace {

// Alpha is composited over the colour the host sets beside the contract's calls, for this
// thread's later reads; white again once it is set back.
TEST(ComposedReads, AlphaIsCompositedOverTheReadBackground) {
    TempDir dir;
    const std::string script = R"PY(
import numpy as np, tifffile, sys
y, x = np.mgrid[0:19, 0:31]
rgba = np.stack([(x * 37 + y * 11 + c * 71) % 256 for c in range(4)], -1).astype(np.uint8)
tifffile.imwrite(sys.argv[1] + '/rgba.tif', rgba, photometric='rgb', extrasamples=[2])
tifffile.imwrite(sys.argv[1] + '/ga.tif', rgba[..., 2:], photometric='minisblack',
                 extrasamples=[2])
)PY";
    const std::string scriptPath = dir.File("make.py");
    WriteFile(scriptPath, std::vector<uint8_t>(script.begin(), script.end()));
    ASSERT_TRUE(RunTool("/usr/bin/python3 '" + scriptPath + "' '" + dir.path() + "'"));
    const uint8_t backgrounds[][3] = {{0, 128, 255}, {255, 255, 255}, {17, 0, 0}};
    for (const auto& bg : backgrounds) {
        SCOPED_TRACE(testing::Message() << int(bg[0]) << "," << int(bg[1]) << "," << int(bg[2]));
        EXPECT_EQ(TbSetReadBackground(bg[0], bg[1], bg[2]), 0);
        for (const char* file : {"rgba.tif", "ga.tif"}) {
            SCOPED_TRACE(file);
            const bool grey = std::string(file) == "ga.tif";
            const RgbaImage rgba = ReadRgbaWithLibtiff(dir.File(file));
            ASSERT_TRUE(rgba.ok);
            TestBitmap bitmap(31, 19, grey ? 8 : 24, 0x5A);
            ASSERT_EQ(ReadInto(dir.File(file), bitmap), 0);
            // Grey is composited over the red level.
            const uint8_t level[3] = {bg[0], bg[0], bg[0]};
            EXPECT_EQ(CompareWithRgba(rgba, bitmap, 0, grey ? level : bg, grey), "");
        }
    }
    TbSetReadBackground(255, 255, 255);
}

// Grey of 3, 7 and 12 bits is scaled to the full 8-bit range (v x 255 / max, rounded down),
// palette indexes of 3 and 7 bits are kept, the samples as libtiff decodes the file.
TEST(ComposedReads, GreyAndPaletteOfOtherSampleSizesKeepTheirLevelsAndIndexes) {
    TempDir dir;
    const struct {
        uint16_t bits, photometric;
        uint16_t compression;
    } cases[] = {{3, 1, RAW}, {7, 0, PACKBITS}, {12, 1, RAW},     {12, 1, LZW},
                 {3, 3, RAW}, {7, 3, LZW},      {2, 3, PACKBITS}, {9, 1, RAW}};
    const uint32_t w = 29, h = 11;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, photometric " << c.photometric
                                        << ", compression " << c.compression);
        // Samples packed most significant bit first, each v = (x * 7 + y * 13) mod 2^bits.
        const uint32_t max = (1u << c.bits) - 1;
        const size_t rowBytes = (size_t(w) * c.bits + 7) / 8;
        std::vector<uint8_t> rows(rowBytes * h, 0);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const uint32_t v = (x * 7 + y * 13 * 37) & max;
                for (uint32_t b = 0; b < c.bits; ++b)
                    if (v >> (c.bits - 1 - b) & 1) {
                        const size_t bit = size_t(x) * c.bits + b;
                        rows[y * rowBytes + bit / 8] |= uint8_t(0x80 >> (bit % 8));
                    }
            }
        TiffRecipe recipe = MakeRecipe(w, h, c.bits, 1, c.photometric, c.compression);
        recipe.rowsPerStrip = 4;
        if (c.photometric == 3) recipe.colorMap = MakeColorMap(c.bits, 5);
        const std::string path = dir.File("odd.tif");
        WriteTiff(path, recipe, rows);
        const LibtiffImage image = ReadWithLibtiff(path);
        ASSERT_TRUE(image.ok);
        TestBitmap bitmap(w, h, 8, 0x5A);
        ASSERT_EQ(ReadInto(path, bitmap), 0);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                uint32_t v = 0;
                for (uint32_t b = 0; b < c.bits; ++b) {
                    const size_t bit = size_t(x) * c.bits + b;
                    v = (v << 1) |
                        ((image.rows[y * image.rowBytes + bit / 8] >> (7 - bit % 8)) & 1);
                }
                uint32_t want = c.photometric == 3 ? v : v * 255 / max;
                if (c.photometric == 0) want = 255 - want;
                ASSERT_EQ(bitmap.Row(y)[x], want) << x << "," << y << " sample " << v;
            }
        if (c.photometric == 3) {
            EXPECT_EQ(bitmap.desc.Colors, int16_t(1u << c.bits));
        }
    }
}

} // namespace
} // namespace tbtest

namespace tbtest {
namespace {

// Uncompressed YCbCr of every subsampling, both byte orders, with the image's last block row
// and column cut, against libtiff's RGBA; an area smaller than the image stops mid-block.
// (4 x 4 blocks are read too, but libtiff's RGBA leaves the last data unit of their later
// block rows black: it is no oracle for them.)
TEST(ComposedReads, UncompressedYCbCrGivesLibtiffsRgbaPixels) {
    TempDir dir;
    const struct {
        uint16_t h, v;
        uint32_t width, height, rowsPerStrip;
        bool bigEndian;
    } cases[] = {{1, 1, 20, 9, 4, false},
                 {2, 1, 21, 9, 3, true},
                 {2, 2, 35, 21, 8, false},
                 {4, 2, 37, 19, 6, true},
                 {2, 2, 300, 200, 16, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.h << "x" << c.v << " " << c.width << "x" << c.height);
        const size_t across = (c.width + c.h - 1) / c.h, down = (c.height + c.v - 1) / c.v;
        std::vector<uint8_t> units(across * down * (size_t(c.h) * c.v + 2));
        for (size_t i = 0; i < units.size(); ++i)
            units[i] = uint8_t((i * 37 + (i / 7) * 11) % 256);
        const std::string path = dir.File("ycbcr.tif");
        WriteYCbCrTiff(path, c.width, c.height, c.h, c.v, c.rowsPerStrip, units, c.bigEndian);
        const RgbaImage rgba = ReadRgbaWithLibtiff(path);
        ASSERT_TRUE(rgba.ok);
        TestBitmap whole(int32_t(c.width), int32_t(c.height), 24, 0x5A);
        ASSERT_EQ(ReadInto(path, whole), 0);
        EXPECT_EQ(CompareWithRgba(rgba, whole, 0), "");
        TestBitmap part(int32_t(c.width), int32_t(c.height), 24, 0x5A);
        part.SetArea(1, 2, uint16_t(c.width / 2), uint16_t(c.height / 2 + 1));
        const std::vector<uint8_t> before = part.pixels;
        ASSERT_EQ(ReadInto(path, part), 0);
        EXPECT_EQ(CompareWithRgba(rgba, part, 0), "");
        // The row below the area is as it was.
        const uint32_t below = c.height / 2 + 2;
        EXPECT_EQ(std::memcmp(part.Row(below),
                              before.data() + (part.Row(below) - part.pixels.data()),
                              part.rowBytes),
                  0);
    }
}

} // namespace
} // namespace tbtest

namespace tbtest {
namespace {

std::vector<int32_t> progressSeen;
size_t progressCancelAt = 0;

int16_t TB_CALL RecordProgress(int32_t, int32_t percent) {
    progressSeen.push_back(percent);
    return progressSeen.size() == progressCancelAt ? int16_t(TB_PROGRESS_CANCEL) : int16_t(0);
}

// Every new path reports progress once for each placed row, rising to 100, and a cancel at
// any row stops the read there: the rows before it placed as a whole read places them, the
// rest of the bitmap as it was.
TEST(ComposedReads, EveryPathReportsEachRowAndStopsAtACancel) {
    TempDir dir;
    const std::string grey = MakeFile(dir, "grey", {40, 37, 8, 1, 1, RAW}, "");
    const std::string rgb = MakeFile(dir, "rgb", {30, 29, 8, 3, 2, RAW}, "");
    std::vector<std::string> files;
    const char* shapes[][2] = {{"grey", "-t -w 16 -l 16"},
                               {"rgb", "-p separate -r 4 -c lzw:2"},
                               {"rgb", "-c zip:2 -r 5"},
                               {"grey", "-8 -c packbits -t -w 32 -l 16"},
                               // JPEG rows decoded into the bitmap, and JPEG tiles.
                               {"rgb", "-c jpeg -r 16"},
                               {"rgb", "-c jpeg -t -w 16 -l 16"}};
    int n = 0;
    for (const auto& shape : shapes) {
        const std::string out = dir.File("shaped" + std::to_string(n++) + ".tif");
        ASSERT_TRUE(RunTool("tiffcp " + std::string(shape[1]) + " '" +
                            (std::string(shape[0]) == "grey" ? grey : rgb) + "' '" + out + "'"));
        files.push_back(out);
    }
    std::vector<uint8_t> units(15 * 10 * 6);
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = uint8_t(i * 29);
    files.push_back(dir.File("ycbcr.tif"));
    WriteYCbCrTiff(files.back(), 30, 20, 2, 2, 6, units);
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        const RgbaImage rgba = ReadRgbaWithLibtiff(path);
        ASSERT_TRUE(rgba.ok);
        const uint16_t depth = path == files[0] || path == files[3] ? 8 : 24;
        // The area is two rows taller than the image.
        const int32_t rows = int32_t(rgba.height) + 2;
        TestBitmap whole(int32_t(rgba.width), rows, depth, 0x33);
        progressSeen.clear();
        progressCancelAt = 0;
        ProgressRecord record{&RecordProgress, 0};
        ASSERT_EQ(ReadInto(path, whole, &record), 0);
        ASSERT_EQ(progressSeen.size(), rgba.height);
        EXPECT_TRUE(std::is_sorted(progressSeen.begin(), progressSeen.end()));
        EXPECT_EQ(progressSeen.back(), 100);
        for (size_t at : {size_t(1), size_t(rgba.height / 2), size_t(rgba.height)}) {
            SCOPED_TRACE(at);
            TestBitmap bitmap(int32_t(rgba.width), rows, depth, 0x33);
            progressSeen.clear();
            progressCancelAt = at;
            ProgressRecord cancelling{&RecordProgress, 0};
            EXPECT_EQ(ReadInto(path, bitmap, &cancelling), ERR_CANCELLED);
            EXPECT_EQ(progressSeen.size(), at);
            for (uint32_t y = 0; y < uint32_t(rows); ++y) {
                const uint8_t* got = bitmap.Row(y);
                const std::vector<uint8_t> want =
                    y + 1 < at ? std::vector<uint8_t>(whole.Row(y), whole.Row(y) + whole.rowBytes)
                               : std::vector<uint8_t>(whole.rowBytes, 0x33);
                ASSERT_EQ(std::vector<uint8_t>(got, got + bitmap.rowBytes), want) << "row " << y;
            }
        }
    }
    progressCancelAt = 0;
}

} // namespace
} // namespace tbtest

namespace tbtest {
namespace {

// The conversion step keeps a read within 64 KiB and three rows beside its strip table: 16-bit
// RGB at the widest 24-bit row the descriptor holds, uncompressed and LZW with the predictor,
// and RGBA composited.
TEST(ComposedReads, ConvertedRowsAreReadInBoundedMemory) {
    TempDir dir;
    const std::string script = R"PY(
import numpy as np, tifffile, sys
out = sys.argv[1] + '/'
y, x = np.mgrid[0:2, 0:21844]
rgb = np.stack([(x * 7 + y * 3000 + c * 999) % 65536 for c in range(3)], -1).astype(np.uint16)
tifffile.imwrite(out + 'wide16.tif', rgb, photometric='rgb', rowsperstrip=1)
rgba = np.stack([(x * 5 + c * 77) % 256 for c in range(4)], -1).astype(np.uint8)
tifffile.imwrite(out + 'wide-rgba.tif', rgba, photometric='rgb', extrasamples=[2],
                 rowsperstrip=1)
)PY";
    const std::string scriptPath = dir.File("make.py");
    WriteFile(scriptPath, std::vector<uint8_t>(script.begin(), script.end()));
    ASSERT_TRUE(RunTool("/usr/bin/python3 '" + scriptPath + "' '" + dir.path() + "'"));
    ASSERT_TRUE(RunTool("tiffcp -c lzw:2 -r 1 '" + dir.File("wide16.tif") + "' '" +
                        dir.File("wide16-lzw.tif") + "'"));
    const struct {
        const char* file;
        size_t rowBytes;
    } cases[] = {
        {"wide16.tif", 21844 * 6}, {"wide16-lzw.tif", 21844 * 6}, {"wide-rgba.tif", 21844 * 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = dir.File(c.file);
        const RgbaImage rgba = ReadRgbaWithLibtiff(path);
        ASSERT_TRUE(rgba.ok);
        TestBitmap bitmap(21844, 2, 24, 0x5A);
        const tb::platform::MemoryCounters start = tb::platform::GetMemoryCounters();
        tb::platform::ResetPeakMemory();
        ASSERT_EQ(ReadInto(path, bitmap), 0);
        const tb::platform::MemoryCounters end = tb::platform::GetMemoryCounters();
        EXPECT_EQ(CompareWithRgba(rgba, bitmap, 0), "");
        // Two strips in the table, the colour map step's few bytes.
        EXPECT_LE(end.peakBytes - start.liveBytes, 65536 + 3 * c.rowBytes + 2 * 8 + 4 + 2048);
    }
}

} // namespace
} // namespace tbtest
