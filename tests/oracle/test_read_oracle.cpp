// ReadBitmap against libtiff: files that libtiff writes in every variant the strip decoder
// reads, and the public sample files, must give the pixels libtiff decodes (in this filter's
// placement and grey levels), with the colour table the file calls for; corrupted and
// truncated copies must never take the reader outside its buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>

#include "tests/oracle/read_check.h"
#include "tests/support/test_support.h"

namespace tbtest {
namespace {

std::string SampleDir() {
    return TB_TESTDATA_DIR;
}

// One file to write and read back. bits counts the whole pixel, so an RGB entry says 24 with
// samples 3, and Write turns that into 8 bits per sample. colorMap must be true for photometric 3,
// as Write stores a colour table only when it is set.
struct Variant {
    const char* name;
    uint16_t bits, samples, photometric, compression, fillOrder;
    bool bigEndian;
    uint32_t rowsPerStrip; // 0: libtiff's default
    uint32_t width, height;
    Pattern pattern;
    bool colorMap;
};

// Values of the TIFF Compression tag, passed to libtiff unchanged.
constexpr uint16_t RAW = 1, PACKBITS = 32773;

// The cropping test picks entries 0, 6, 9, 18 and 22 by index, so a new entry belongs at the end;
// one inserted earlier would silently change which depths and encodings are cropped.
const Variant VARIANTS[] = {
    {"1-bit BlackIsZero", 1, 1, 1, RAW, 1, false, 0, 157, 33, Pattern::Text, false},
    {"1-bit WhiteIsZero, a row per strip", 1, 1, 0, RAW, 1, false, 1, 13, 9, Pattern::Checker,
     false},
    {"1-bit palette", 1, 1, 3, RAW, 1, false, 7, 75, 20, Pattern::Noise, true},
    {"1-bit one column", 1, 1, 0, RAW, 1, true, 4, 1, 17, Pattern::Noise, false},
    {"1-bit FillOrder 2, big-endian", 1, 1, 1, RAW, 2, true, 3, 9, 11, Pattern::Noise, false},
    {"1-bit PackBits, big-endian, 7 rows per strip", 1, 1, 1, PACKBITS, 1, true, 7, 1000, 40,
     Pattern::Text, false},
    {"1-bit PackBits WhiteIsZero FillOrder 2", 1, 1, 0, PACKBITS, 2, false, 5, 77, 20,
     Pattern::Noise, false},
    {"1-bit PackBits palette", 1, 1, 3, PACKBITS, 1, false, 0, 301, 30, Pattern::Text, true},
    {"4-bit grey", 4, 1, 1, RAW, 1, false, 0, 157, 21, Pattern::Ramp, false},
    {"4-bit WhiteIsZero PackBits, big-endian", 4, 1, 0, PACKBITS, 1, true, 3, 33, 14,
     Pattern::Photo, false},
    {"4-bit palette PackBits FillOrder 2", 4, 1, 3, PACKBITS, 2, false, 1, 19, 9, Pattern::Noise,
     true},
    {"4-bit palette", 4, 1, 3, RAW, 1, true, 0, 40, 10, Pattern::Noise, true},
    {"5-bit grey, 7 rows per strip", 5, 1, 1, RAW, 1, false, 7, 13, 23, Pattern::Noise, false},
    {"5-bit WhiteIsZero PackBits, big-endian", 5, 1, 0, PACKBITS, 1, true, 4, 31, 12, Pattern::Ramp,
     false},
    {"6-bit grey FillOrder 2", 6, 1, 1, RAW, 2, false, 2, 7, 9, Pattern::Noise, false},
    {"6-bit palette PackBits", 6, 1, 3, PACKBITS, 1, false, 0, 50, 8, Pattern::Photo, true},
    {"8-bit grey, one column, a row per strip", 8, 1, 1, RAW, 1, false, 1, 1, 12, Pattern::Noise,
     false},
    {"8-bit WhiteIsZero, big-endian", 8, 1, 0, RAW, 1, true, 0, 157, 51, Pattern::Photo, false},
    {"8-bit WhiteIsZero PackBits", 8, 1, 0, PACKBITS, 1, false, 7, 99, 30, Pattern::Photo, false},
    {"8-bit palette PackBits FillOrder 2", 8, 1, 3, PACKBITS, 2, false, 7, 64, 20, Pattern::Noise,
     true},
    {"8-bit palette, many rows per strip", 8, 1, 3, RAW, 1, false, 0, 301, 200, Pattern::Noise,
     true},
    {"8-bit grey PackBits, big-endian", 8, 1, 1, PACKBITS, 1, true, 1, 130, 9, Pattern::Ramp,
     false},
    {"24-bit RGB", 24, 3, 2, RAW, 1, false, 0, 157, 40, Pattern::Photo, false},
    {"24-bit RGB FillOrder 2, big-endian, a row per strip", 24, 3, 2, RAW, 2, true, 1, 5, 7,
     Pattern::Noise, false},
    {"24-bit RGB, the widest area", 24, 3, 2, RAW, 1, false, 2, 4047, 3, Pattern::Noise, false},
    {"1-bit PackBits WhiteIsZero, whole bytes", 1, 1, 0, PACKBITS, 1, false, 6, 1600, 24,
     Pattern::Text, false},
    {"1-bit PackBits WhiteIsZero noise, whole bytes", 1, 1, 0, PACKBITS, 1, false, 0, 2048, 12,
     Pattern::Noise, false},
};

// The depth of the bitmap the image is read into, not of the file: 4-, 5-, 6- and 8-bit images all
// need an 8-bit bitmap, only 1-bit images stay at 1 and three samples make 24.
uint16_t Depth(const Variant& v) {
    return v.samples == 3 ? 24 : v.bits == 1 ? 1 : 8;
}

// Writes the variant and returns its path. The file name is the same on every call, so a second
// call with the same directory replaces the first file; callers finish with one variant before
// they write the next. The seed fixes both the pixels and the colour map, which makes a failure
// repeatable.
std::string Write(const TempDir& dir, const Variant& v, uint32_t seed) {
    // The recipe wants bits per sample, so the 24 of an RGB variant becomes 8.
    TiffRecipe recipe = MakeRecipe(v.width, v.height, uint16_t(v.samples == 3 ? 8 : v.bits),
                                   v.samples, v.photometric, v.compression);
    recipe.fillOrder = v.fillOrder;
    recipe.bigEndian = v.bigEndian;
    recipe.rowsPerStrip = v.rowsPerStrip;
    if (v.colorMap) recipe.colorMap = MakeColorMap(recipe.bitsPerSample, seed);
    const std::string path = dir.File("variant.tif");
    WriteTiff(path, recipe,
              MakeRows(v.pattern, v.width, v.height, recipe.bitsPerSample, v.samples, seed));
    return path;
}

// A bitmap whose pixels are all different from what a read is likely to put there.
TestBitmap NoisyBitmap(int32_t width, int32_t height, uint16_t bits, uint32_t seed) {
    // Noise rather than one fill value: a pixel the read skipped, or one it wrote outside the
    // area, then has little chance of matching by luck. The same seed gives the same noise.
    TestBitmap bitmap(width, height, bits);
    std::mt19937 random(seed);
    for (uint8_t& b : bitmap.pixels)
        b = uint8_t(random());
    return bitmap;
}

// The colour table a read leaves: the file's ColorMap for a palette image, black and white
// for other 1-bit images, the 256-level grey ramp for other images in an 8-bit bitmap with
// biClrUsed 0, nothing at 24 bits.
void CheckColourTable(const LibtiffImage& image, const TestBitmap& bitmap, int16_t flagsBefore) {
    // The ASSERTs below leave only this function, not the test that called it. They stand before
    // the palette loops because entries are worth comparing only when the count is right.
    const ImageDescriptor& d = bitmap.desc;
    const uint16_t depth = bitmap.header.biBitCount;
    // A palette image without a ColorMap does not enter this branch; it is held to the rule for
    // its bitmap's depth instead.
    if (image.photometric == 3 && !image.colorMap.empty()) {
        // The map holds all reds, then all greens, then all blues, so a third of its length is the
        // number of entries. A 4-bit image has 48 values: n is 16, and entry 2 takes its values
        // from 2, 18 and 34.
        const size_t n = image.colorMap.size() / 3;
        ASSERT_EQ(d.Colors, int16_t(n));
        // Only bit 0 is cleared and the other flags survive: 0x0F01 becomes 0x0F00.
        EXPECT_EQ(d.TypeFlags, int16_t(flagsBefore & ~1));
        for (size_t i = 0; i < n; ++i) {
            // The file's components have 16 bits and the palette keeps the high byte: 0xABCD gives
            // 0xAB.
            EXPECT_EQ(d.Palette[i].rgbRed, image.colorMap[i] >> 8) << i;
            EXPECT_EQ(d.Palette[i].rgbGreen, image.colorMap[n + i] >> 8) << i;
            EXPECT_EQ(d.Palette[i].rgbBlue, image.colorMap[2 * n + i] >> 8) << i;
            EXPECT_EQ(d.Palette[i].rgbReserved, 0) << i;
        }
    } else if (depth == 1) {
        // The table is black then white whatever the photometric value, so a WhiteIsZero image
        // must have its difference settled in the pixel bits, not by swapping the colours.
        ASSERT_EQ(d.Colors, 2);
        EXPECT_EQ(d.TypeFlags, int16_t(flagsBefore & ~1));
        // The OR is 0 only if all three components are 0, and the AND on the next line is 255 only
        // if all three are 255.
        EXPECT_EQ(d.Palette[0].rgbRed | d.Palette[0].rgbGreen | d.Palette[0].rgbBlue, 0);
        EXPECT_EQ(d.Palette[1].rgbRed & d.Palette[1].rgbGreen & d.Palette[1].rgbBlue, 255);
    } else if (depth == 8) {
        ASSERT_EQ(d.Colors, 256);
        // For the grey ramp the flags are replaced, not merged: 0x0F01 ends as 1, and so does 0.
        EXPECT_EQ(d.TypeFlags, 1);
        for (int i = 0; i < 256; ++i) {
            EXPECT_EQ(d.Palette[i].rgbRed, i);
            EXPECT_EQ(d.Palette[i].rgbGreen, i);
            EXPECT_EQ(d.Palette[i].rgbBlue, i);
        }
    } else {
        EXPECT_EQ(d.Colors, 0);
        EXPECT_EQ(d.TypeFlags, int16_t(flagsBefore & ~1));
    }
}

TEST(ReadOracle, EveryStripDecoderVariantGivesLibtiffsPixels) {
    TempDir dir;
    uint32_t seed = 11;
    for (const Variant& v : VARIANTS) {
        SCOPED_TRACE(v.name);
        // The seed moves on with each variant, so two variants of the same shape still get
        // different pixels and maps.
        const std::string path = Write(dir, v, ++seed);
        const LibtiffImage image = ReadWithLibtiff(path);
        ASSERT_TRUE(image.ok);
        const ExpectedBitmap expected = ExpectedPixels(image);
        // Checks the oracle against the table first; a disagreement here is a mistake in the test
        // data and would make the pixel comparison below meaningless.
        ASSERT_EQ(expected.depth, Depth(v));

        TestBitmap bitmap = NoisyBitmap(int32_t(v.width), int32_t(v.height), Depth(v), seed);
        const std::vector<uint8_t> before = bitmap.pixels;
        // A palette that is none of the tables a read may install, and flags besides bit 0.
        for (RgbQuad& q : bitmap.palette)
            q = RgbQuad{7, 7, 7, 7};
        // Bit 0 is set along with higher bits so that the three possible results differ: 0x0F00
        // when only bit 0 is cleared, 1 for the grey ramp, and 0x0F01 if the read forgot the
        // flags.
        bitmap.desc.TypeFlags = 0x0F01;
        ASSERT_EQ(ReadInto(path, bitmap), 0);
        EXPECT_EQ(CheckPlacement(expected, bitmap, before), "");
        CheckColourTable(image, bitmap, 0x0F01);
        // Colors is 0 at 24 bits, so CheckColourTable looks at no entry; the filler value 7 shows
        // that the palette memory was not written either.
        if (Depth(v) == 24) {
            EXPECT_EQ(bitmap.palette[0].rgbReserved, 7) << "palette touched";
        }
    }
}

TEST(ReadOracle, ImagesAreCroppedToTheAreaAndPlacedAtItsTopLeft) {
    TempDir dir;
    // One plain and one PackBits 1-bit image, then a 4-bit, an 8-bit and a 24-bit one, so cropping
    // meets each of the three bitmap depths.
    const Variant* picks[] = {&VARIANTS[0], &VARIANTS[6], &VARIANTS[9], &VARIANTS[18],
                              &VARIANTS[22]};
    // The corners are bitmap coordinates and both are inclusive: x0 equal to x1 is an area one
    // pixel wide.
    struct Area {
        int32_t bitmapWidth, bitmapHeight;
        uint16_t x0, y0, x1, y1;
    };
    uint32_t seed = 100;
    for (const Variant* v : picks) {
        SCOPED_TRACE(v->name);
        const std::string path = Write(dir, *v, ++seed);
        const ExpectedBitmap expected = ExpectedFor(path);
        const int32_t w = int32_t(v->width), h = int32_t(v->height);
        // With the 157 x 33 image, the third area ends at 78,11 and so keeps 79 columns and 12
        // rows. The fourth starts at 3,2 and ends at 81,41: again 79 columns, but 40 rows, more
        // than the image has. The last one is a single pixel in the bitmap's bottom right corner
        // and receives the image's top left pixel.
        std::vector<Area> areas = {
            {w + 40, h + 30, 0, 0, uint16_t(w + 39), uint16_t(h + 29)}, // larger than the image
            {w + 40, h + 30, 17, 5, uint16_t(w + 39), uint16_t(h + 29)},
            {w, h, 0, 0, uint16_t(w / 2), uint16_t(h / 3)},             // smaller: cropped
            {w + 9, h + 9, 3, 2, uint16_t(w / 2 + 3), uint16_t(h + 8)}, // cropped in x only
            {w, h, uint16_t(w - 1), uint16_t(h - 1), uint16_t(w - 1), uint16_t(h - 1)},
        };
        // At 1 bit the area may start at every bit of a byte.
        if (Depth(*v) == 1)
            for (uint16_t x = 1; x <= 9; ++x)
                areas.push_back({w + 20, h + 2, x, 1, uint16_t(x + w - 4), uint16_t(h)});
        // The extra 1-bit areas run from x to x + w - 4, which is w - 3 pixels, so three columns
        // are cropped at every alignment. Starts 1 to 7 shift the pixels within a byte, 8 is
        // aligned again and 9 shifts in the second byte. Rows 0 and h + 1 lie outside these areas
        // and must keep their noise.
        for (const Area& a : areas) {
            SCOPED_TRACE(testing::Message() << a.bitmapWidth << "x" << a.bitmapHeight << " area "
                                            << a.x0 << "," << a.y0 << "-" << a.x1 << "," << a.y1);
            TestBitmap bitmap = NoisyBitmap(a.bitmapWidth, a.bitmapHeight, Depth(*v), ++seed);
            bitmap.SetArea(a.x0, a.y0, a.x1, a.y1);
            const std::vector<uint8_t> before = bitmap.pixels;
            ASSERT_EQ(ReadInto(path, bitmap), 0);
            EXPECT_EQ(CheckPlacement(expected, bitmap, before), "");
        }
    }
}

TEST(ReadOracle, RowsLongerThanTheInputBufferAreReadAndCropped) {
    // 8-bit rows of 13000 bytes and 24-bit rows of 15000 bytes, uncompressed and PackBits,
    // read into the widest area a bitmap may have.
    const Variant wide[] = {
        {"8-bit grey", 8, 1, 1, RAW, 1, false, 3, 13000, 7, Pattern::Noise, false},
        {"8-bit PackBits WhiteIsZero", 8, 1, 0, PACKBITS, 1, false, 2, 13000, 5, Pattern::Noise,
         false},
        {"8-bit PackBits, a row per strip", 8, 1, 1, PACKBITS, 1, true, 1, 30000, 3, Pattern::Photo,
         false},
        {"24-bit RGB", 24, 3, 2, RAW, 1, false, 0, 5000, 4, Pattern::Photo, false},
        {"4-bit PackBits", 4, 1, 1, PACKBITS, 1, false, 2, 30001, 3, Pattern::Noise, false},
    };
    TempDir dir;
    uint32_t seed = 500;
    for (const Variant& v : wide) {
        SCOPED_TRACE(v.name);
        // Where a strip holds several rows, the cropped end of each row still has to be passed
        // over, or the next row would start at the wrong byte. A 30001-pixel row at 4 bits takes
        // 15001 bytes, the last of them half used.
        const std::string path = Write(dir, v, ++seed);
        const ExpectedBitmap expected = ExpectedFor(path);
        // One row and one column more than the area, so that row 0 and column 0 show any write
        // before its top left corner.
        TestBitmap bitmap = NoisyBitmap(4048, int32_t(v.height) + 1, Depth(v), seed);
        // Columns 1 to 4047 make 4047 pixels, fewer than any image here has, so every row is
        // cropped on the right.
        bitmap.SetArea(1, 1, 4047, uint16_t(v.height));
        const std::vector<uint8_t> before = bitmap.pixels;
        ASSERT_EQ(ReadInto(path, bitmap), 0);
        EXPECT_EQ(CheckPlacement(expected, bitmap, before), "");
    }
}

// The sample files whose kind of image the reader takes, and the depth of the bitmap each
// needs; every other sample file must be refused or read without harm.
std::vector<std::string> SampleFiles() {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(SampleDir())) {
        const std::string name = entry.path().filename().string();
        // Matches .tiff as well, since the text may stand anywhere in the name.
        if (name.find(".tif") != std::string::npos) files.push_back(entry.path().string());
    }
    // The order of a directory iteration is unspecified; sorting makes every run visit the files
    // alike.
    std::sort(files.begin(), files.end());
    return files;
}

TEST(ReadOracle, SampleFilesGiveLibtiffsPixelsOrAreRefused) {
    TB_NEEDS_SAMPLES();
    // These files may not take the way out that the others have: both the probe and the read must
    // succeed for them. Without such a list a reader that refused everything would pass.
    const std::set<std::string> mustRead = {"minisblack-1c-8b.tiff", "miniswhite-1c-1b.tiff",
                                            "palette-1c-1b.tiff",    "palette-1c-4b.tiff",
                                            "palette-1c-8b.tiff",    "rgb-3c-8b.tiff"};
    size_t read = 0;
    for (const std::string& path : SampleFiles()) {
        const std::string name = std::filesystem::path(path).filename().string();
        SCOPED_TRACE(name);
        InfoRecord info{};
        int32_t probed;
        {
            // The inner scope ends this block before the same file is read again below.
            FileBlock block(path);
            probed = GetBitmapInfo(block, &info);
        }
        if (mustRead.count(name) != 0) {
            ASSERT_EQ(probed, 0);
        }
        if (probed != 0 || info.Width == 0 || info.Height == 0) continue;

        // Size and depth come from the reader's own probe, as a host would take them; they are
        // compared with libtiff's view only after the read.
        TestBitmap bitmap = NoisyBitmap(info.Width, info.Height, info.Depth, 7);
        const std::vector<uint8_t> before = bitmap.pixels;
        const int32_t result = ReadInto(path, bitmap);
        if (mustRead.count(name) != 0) {
            ASSERT_EQ(result, 0);
        }
        if (result != 0) {
            // A refusal names the kind of image; the colour table is left alone.
            EXPECT_TRUE(result == ERR_UNSUPPORTED || result == ERR_BAD_FILE) << result;
            EXPECT_EQ(bitmap.desc.Colors, 0);
            continue;
        }
        const LibtiffImage image = ReadWithLibtiff(path);
        const ExpectedBitmap expected = ExpectedPixels(image);
        // Shapes the oracle has no rule for (two samples, separate planes) have nothing to
        // compare; the sanitizers still watch their read.
        if (expected.depth == 0) continue;
        ASSERT_EQ(expected.depth, info.Depth);
        EXPECT_EQ(CheckPlacement(expected, bitmap, before), "");
        // No flags were set beforehand, so the check expects 0 after a palette, 1-bit or 24-bit
        // read and 1 after a grey ramp.
        CheckColourTable(image, bitmap, 0);
        ++read;
    }
    // The loop sees only files that exist, so a required sample that is absent fails nothing
    // above. This floor of six compared images catches a directory with too few of them.
    EXPECT_GE(read, mustRead.size());
}

TEST(ReadOracle, CorruptedAndTruncatedSampleFilesNeverHarmTheReader) {
    TB_NEEDS_SAMPLES();
    const char* names[] = {"minisblack-1c-8b.tiff", "miniswhite-1c-1b.tiff", "palette-1c-4b.tiff",
                           "palette-1c-8b.tiff",    "rgb-3c-8b.tiff",        "palette-1c-1b.tiff"};
    // Damage can turn a file into another valid one, an unsupported kind or an unreadable one, so
    // no single result can be demanded; anything outside this set, such as a cancel nobody asked
    // for, is an error.
    const std::set<int32_t> allowed = {
        0, ERR_UNSUPPORTED, ERR_BAD_FILE, ERR_BAD_DEPTH, ERR_NO_MEMORY, ERR_OPEN_READ};
    TempDir dir;
    // A fixed seed, and an engine whose sequence the C++ standard defines, so a failing trial
    // number leads to the same bytes again.
    std::mt19937 random(2024);
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> original = ReadFile(SampleDir() + "/" + name);
        InfoRecord info{};
        {
            FileBlock block(SampleDir() + "/" + name);
            ASSERT_EQ(GetBitmapInfo(block, &info), 0);
        }
        for (int trial = 0; trial < 48; ++trial) {
            std::vector<uint8_t> bytes = original;
            // Trials 0 to 11 cut the file to between 0 and size - 1 bytes, so an empty file is
            // possible and a full one is not. Trials 12 to 47 keep the length and overwrite one to
            // six bytes.
            if (trial < 12) {
                // Cut anywhere: in the header, the directory, the strips.
                bytes.resize(size_t(random()) % original.size());
            } else {
                // Damage a few bytes; most trials hit the directory, where a byte decides most.
                const int hits = 1 + int(random() % 6);
                for (int k = 0; k < hits; ++k) {
                    // Odd trials hit any byte, even ones only the last 400. In a file shorter than
                    // 400 bytes the unsigned subtraction can wrap round, and the outer modulo
                    // brings the index back into the file.
                    const size_t at =
                        trial % 2 ? size_t(random()) % bytes.size()
                                  : (bytes.size() - 1 - size_t(random()) % 400) % bytes.size();
                    // The new byte may equal the old one, or a later hit may land on the same
                    // place, so a trial can change fewer bytes than it counts.
                    bytes[at] = uint8_t(random());
                }
            }
            const std::string path = dir.File("damaged.tif");
            WriteFile(path, bytes);
            // The bitmap keeps the shape probed from the intact file, while the damaged copy may
            // claim another size or depth; that mismatch is part of what is tried.
            TestBitmap bitmap(info.Width, info.Height, info.Depth, 0x3C);
            const int32_t result = ReadInto(path, bitmap);
            // An EXPECT, so the remaining trials still run; the trace holds only the file name,
            // hence the trial number in the message.
            EXPECT_EQ(allowed.count(result), 1u) << "trial " << trial << ": " << result;
            // Colors is a signed count, so a damaged colour table must not leave it negative.
            EXPECT_GE(bitmap.desc.Colors, 0);
        }
    }
}

TEST(ReadOracle, LzwAndFaxFilesAreDecodedOrRefusedCleanly) {
    // The kinds of image that another decoder reads: either libtiff's pixels or a refusal that
    // leaves the bitmap and its colour table as they were.
    struct Case {
        const char* name;
        // Here bits counts one sample, unlike in Variant: the 24-bit case says 8 with samples 3.
        uint16_t bits, samples, photometric, compression, predictor;
        // The value 4 asks for fill bits that end each EOL on a byte boundary, with the rows still
        // coded in one dimension.
        uint32_t t4Options;
    };
    const Case cases[] = {
        {"8-bit LZW", 8, 1, 1, 5, 1, 0},     {"8-bit LZW predictor", 8, 1, 1, 5, 2, 0},
        {"24-bit LZW", 8, 3, 2, 5, 1, 0},    {"1-bit modified Huffman", 1, 1, 0, 2, 1, 0},
        {"1-bit T.4 1-D", 1, 1, 0, 3, 1, 4}, {"1-bit T.6", 1, 1, 0, 4, 1, 0},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiffRecipe recipe = MakeRecipe(70, 12, c.bits, c.samples, c.photometric, c.compression);
        recipe.predictor = c.predictor;
        recipe.t4Options = c.t4Options;
        const std::string path = dir.File("other.tif");
        WriteTiff(
            path, recipe,
            MakeRows(c.bits == 1 ? Pattern::Text : Pattern::Photo, 70, 12, c.bits, c.samples, 3));
        const uint16_t depth = c.samples == 3 ? 24 : c.bits;
        TestBitmap bitmap = NoisyBitmap(80, 14, depth, 9);
        // The area is 78 x 13 and the image 70 x 12, so nothing is cropped: the pixels land on
        // columns 2 to 71 and rows 1 to 12, and the border around them must not change. At 1 bit,
        // pixel 0 falls on bit 2 of a byte.
        bitmap.SetArea(2, 1, 79, 13);
        const std::vector<uint8_t> before = bitmap.pixels;
        const int32_t result = ReadInto(path, bitmap);
        if (result == 0) {
            EXPECT_EQ(CheckPlacement(ExpectedFor(path), bitmap, before), "");
        } else {
            // libtiff wrote a valid file, so the only refusal accepted is the one about its kind;
            // ERR_BAD_FILE would fail here.
            EXPECT_EQ(result, ERR_UNSUPPORTED);
            EXPECT_EQ(bitmap.pixels, before);
            EXPECT_EQ(bitmap.desc.Colors, 0);
        }
    }
}

} // namespace
} // namespace tbtest
