// The library codecs on files that libtiff's tiffcp, ImageMagick, vips, GDAL and Pillow write
// (Deflate, JPEG, Zstandard, LZMA and WebP; grey and RGB; strips and tiles; with and without
// the horizontal predictor): every chunk must decode to the rows libtiff's
// TIFFReadEncodedStrip or TIFFReadEncodedTile gives for it (the codec delivers rows before the
// predictor, which the test undoes), and the same file cut short must fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "codecs/library_codecs.h"
#include "tests/oracle/read_check.h"
#include "tests/support/codec_chunks.h"
#include "tests/support/rgba_oracle.h"
#include "tests/support/test_support.h"
#include "tests/support/tiff_oracle.h"

namespace tbtest {
namespace {

struct Producer {
    const char* name;
    const char* tool;     // the program that must be installed
    const char* command;  // {in} and {out} replaced
    uint16_t samples;     // 1 grey, 3 RGB, 4 CMYK
    uint16_t compression; // what the file must then have
};

constexpr uint16_t GREY = 1, RGB = 3, CMYK = 4;
constexpr uint16_t JPEG = 7, ADOBE = 8, ZIP = 32946, LZMA = 34925, ZSTD = 50000, WEBP = 50001;

// clang-format off
const Producer PRODUCERS[] = {
    {"TiffcpZipGrey", "tiffcp", "tiffcp -c zip -r 9 {in} {out}", GREY, ADOBE},
    {"TiffcpZipPredictorRgb", "tiffcp", "tiffcp -c zip:2 -r 5 {in} {out}", RGB, ADOBE},
    {"TiffcpZipTilesRgb", "tiffcp", "tiffcp -c zip -t -w 32 -l 16 {in} {out}", RGB, ADOBE},
    {"TiffcpZipZlibSubcodec", "tiffcp", "tiffcp -c zip:s0:p9 -r 61 {in} {out}", RGB, ADOBE},
    {"TiffcpJpegGrey", "tiffcp", "tiffcp -c jpeg -r 16 {in} {out}", GREY, JPEG},
    {"TiffcpJpegYCbCr", "tiffcp", "tiffcp -c jpeg -r 16 {in} {out}", RGB, JPEG},
    {"TiffcpJpegRawRgb", "tiffcp", "tiffcp -c jpeg:r -r 8 {in} {out}", RGB, JPEG},
    {"TiffcpJpegTiles", "tiffcp", "tiffcp -c jpeg -t -w 32 -l 32 {in} {out}", RGB, JPEG},
    {"TiffcpZstdGrey", "tiffcp", "tiffcp -c zstd -r 7 {in} {out}", GREY, ZSTD},
    {"TiffcpZstdPredictorRgb", "tiffcp", "tiffcp -c zstd:2 -r 11 {in} {out}", RGB, ZSTD},
    {"TiffcpLzmaGrey", "tiffcp", "tiffcp -c lzma -r 20 {in} {out}", GREY, LZMA},
    {"TiffcpLzmaPredictorTiles", "tiffcp", "tiffcp -c lzma:2 -t -w 48 -l 16 {in} {out}", RGB, LZMA},
    {"TiffcpWebpRgb", "tiffcp", "tiffcp -c webp -r 13 {in} {out}", RGB, WEBP},
    {"TiffcpWebpTiles", "tiffcp", "tiffcp -c webp -t -w 32 -l 32 {in} {out}", RGB, WEBP},
    {"MagickZipGrey", "convert", "convert {in} -compress Zip {out}", GREY, ADOBE},
    {"MagickZipRgb", "convert", "convert {in} -compress Zip -define tiff:predictor=2 {out}", RGB, ADOBE},
    {"MagickJpegRgb", "convert", "convert {in} -compress JPEG -quality 85 {out}", RGB, JPEG},
    {"MagickJpegGrey", "convert", "convert {in} -compress JPEG {out}", GREY, JPEG},
    {"MagickZstd", "convert", "convert {in} -compress Zstd {out}", RGB, ZSTD},
    {"MagickLzma", "convert", "convert {in} -compress LZMA {out}", GREY, LZMA},
    {"MagickWebp", "convert", "convert {in} -compress WebP {out}", RGB, WEBP},
    {"VipsDeflateTiles", "vips", "vips tiffsave {in} {out} --compression deflate --tile --tile-width 32 --tile-height 32", RGB, ADOBE},
    {"VipsDeflatePredictor", "vips", "vips tiffsave {in} {out} --compression deflate --predictor horizontal", GREY, ADOBE},
    {"VipsJpegTiles", "vips", "vips tiffsave {in} {out} --compression jpeg --tile --tile-width 64 --tile-height 64", RGB, JPEG},
    {"VipsJpegGrey", "vips", "vips tiffsave {in} {out} --compression jpeg", GREY, JPEG},
    {"VipsZstd", "vips", "vips tiffsave {in} {out} --compression zstd", RGB, ZSTD},
    {"VipsWebpTiles", "vips", "vips tiffsave {in} {out} --compression webp --lossless --tile --tile-width 32 --tile-height 32", RGB, WEBP},
    {"GdalDeflate", "gdal_translate", "gdal_translate -q -co COMPRESS=DEFLATE {in} {out}", GREY, ADOBE},
    {"GdalDeflatePredictorTiles", "gdal_translate", "gdal_translate -q -co COMPRESS=DEFLATE -co PREDICTOR=2 -co TILED=YES -co BLOCKXSIZE=32 -co BLOCKYSIZE=32 {in} {out}", RGB, ADOBE},
    {"GdalJpeg", "gdal_translate", "gdal_translate -q -co COMPRESS=JPEG {in} {out}", RGB, JPEG},
    {"GdalJpegYCbCrTiles", "gdal_translate", "gdal_translate -q -co COMPRESS=JPEG -co PHOTOMETRIC=YCBCR -co TILED=YES -co BLOCKXSIZE=32 -co BLOCKYSIZE=32 {in} {out}", RGB, JPEG},
    {"GdalJpegYCbCrStrips", "gdal_translate", "gdal_translate -q -co COMPRESS=JPEG -co PHOTOMETRIC=YCBCR -co BLOCKYSIZE=16 -co JPEG_QUALITY=40 {in} {out}", RGB, JPEG},
    {"MagickJpegNoSubsampling", "convert", "convert {in} -compress JPEG -sampling-factor 1x1 -quality 95 {out}", RGB, JPEG},
    {"TiffcpJpegLowQualityGrey", "tiffcp", "tiffcp -c jpeg:30 -r 32 {in} {out}", GREY, JPEG},
    {"VipsJpegSmallTiles", "vips", "vips tiffsave {in} {out} --compression jpeg --Q 50 --tile --tile-width 16 --tile-height 16", RGB, JPEG},
    {"GdalJpegGrey", "gdal_translate", "gdal_translate -q -co COMPRESS=JPEG {in} {out}", GREY, JPEG},
    {"GdalZstd", "gdal_translate", "gdal_translate -q -co COMPRESS=ZSTD -co PREDICTOR=2 {in} {out}", GREY, ZSTD},
    {"GdalLzmaTiles", "gdal_translate", "gdal_translate -q -co COMPRESS=LZMA -co TILED=YES -co BLOCKXSIZE=48 -co BLOCKYSIZE=16 {in} {out}", RGB, LZMA},
    {"GdalWebp", "gdal_translate", "gdal_translate -q -co COMPRESS=WEBP {in} {out}", RGB, WEBP},
    {"GdalWebpLossless", "gdal_translate", "gdal_translate -q -co COMPRESS=WEBP -co WEBP_LOSSLESS=YES -co TILED=YES {in} {out}", RGB, WEBP},
    {"PillowAdobeDeflate", "/usr/bin/python3", "/usr/bin/python3 -c \"import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2], compression='tiff_adobe_deflate')\" {in} {out}", RGB, ADOBE},
    {"PillowJpeg", "/usr/bin/python3", "/usr/bin/python3 -c \"import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2], compression='jpeg')\" {in} {out}", RGB, JPEG},
    {"TifffileDeflate32946", "/usr/bin/python3", "/usr/bin/python3 -c \"import sys, tifffile; tifffile.imwrite(sys.argv[2], tifffile.imread(sys.argv[1]), compression=32946, rowsperstrip=10, photometric='rgb')\" {in} {out}", RGB, ZIP},
    {"TifffileZstdPredictorGrey", "/usr/bin/python3", "/usr/bin/python3 -c \"import sys, tifffile; tifffile.imwrite(sys.argv[2], tifffile.imread(sys.argv[1]), compression='zlib', predictor=True, rowsperstrip=7)\" {in} {out}", GREY, ADOBE},
    {"TiffcpJpegCmyk", "tiffcp", "tiffcp -c jpeg -r 16 {in} {out}", CMYK, JPEG},
    {"TiffcpZipCmyk", "tiffcp", "tiffcp -c zip:2 {in} {out}", CMYK, ADOBE},
    {"MagickJpegCmyk", "convert", "convert {in} -compress JPEG {out}", CMYK, JPEG},
    {"PillowDeflateGrey", "/usr/bin/python3", "/usr/bin/python3 -c \"import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2], compression='tiff_adobe_deflate')\" {in} {out}", GREY, ADOBE},
};
// clang-format on

bool Installed(const std::string& tool) {
    if (tool.find('/') != std::string::npos) return std::filesystem::exists(tool);
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Replace(std::string text, const std::string& what, const std::string& with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at))
        text.replace(at, what.size(), with), at += with.size();
    return text;
}

void PrintTo(const Producer& p, std::ostream* os) {
    *os << p.name;
}

class ProducedFiles : public ::testing::TestWithParam<Producer> {};

TEST_P(ProducedFiles, DecodeToLibtiffsRowsAndFailCutShort) {
    const Producer& p = GetParam();
    if (!Installed(p.tool)) GTEST_SKIP() << p.tool << " is not installed";
    const tb::LibraryCodec* codec = tb::FindLibraryCodec(p.compression);
    ASSERT_NE(codec, nullptr);
    if (!codec->present) GTEST_SKIP() << "this build lacks " << codec->library;

    TempDir dir;
    const std::string source = dir.File("source.tif");
    const std::string made = dir.File("made.tif");
    // A 97 x 61 picture with edges, gradients and noise: no tile size divides it.
    constexpr uint32_t WIDTH = 97, HEIGHT = 61;
    const uint16_t samples = p.samples;
    TiffRecipe recipe = MakeRecipe(WIDTH, HEIGHT, 8, samples,
                                   samples == 1   ? 1
                                   : samples == 3 ? 2
                                                  : 5,
                                   1);
    WriteTiff(source, recipe, MakeRows(Pattern::Photo, WIDTH, HEIGHT, 8, samples, 17));
    const std::string command =
        Replace(Replace(p.command, "{in}", source), "{out}", made) + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    const LibtiffChunks chunks = ReadChunksWithLibtiff(made);
    ASSERT_TRUE(chunks.ok) << chunks.error;
    ASSERT_EQ(chunks.compression, p.compression);
    ASSERT_FALSE(chunks.offsets.empty());
    const CodecRun run = RunCodec(codec->decode, made, chunks.offsets, chunks.byteCounts,
                                  chunks.rows, chunks.rows.imageRows);
    ASSERT_EQ(run.result, 0);
    ASSERT_EQ(run.delivered, chunks.rows.imageRows);
    Bytes rows = run.rows;
    if (chunks.predictor == 2) UndoPredictor(rows, chunks.rows.rowLength, samples);
    ASSERT_EQ(rows.size(), chunks.decoded.size());
    size_t differ = 0;
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i] != chunks.decoded[i] && differ++ == 0)
            ADD_FAILURE() << "first difference at byte " << i << " (row "
                          << i / chunks.rows.rowLength << "): " << int(rows[i])
                          << " against libtiff's " << int(chunks.decoded[i]);
    EXPECT_EQ(differ, 0u) << "bytes that differ from libtiff's decode";

    // The same file without the last third of its last chunk: the rows before stay, the
    // decode fails.
    Bytes bytes = ReadFile(made);
    const uint64_t last = chunks.offsets.back();
    const uint64_t end = last + chunks.byteCounts.back();
    if (end <= bytes.size()) {
        bytes.resize(size_t(last + chunks.byteCounts.back() * 2 / 3));
        const std::string cut = dir.File("cut.tif");
        WriteFile(cut, bytes);
        const CodecRun cutRun = RunCodec(codec->decode, cut, chunks.offsets, chunks.byteCounts,
                                         chunks.rows, chunks.rows.imageRows);
        EXPECT_EQ(cutRun.result, ERR_BAD_FILE);
        EXPECT_LT(cutRun.delivered, chunks.rows.imageRows);
    }
}

// The same files with bytes of their first chunk's middle changed: a decode that answers 0
// must give what libtiff decodes of the damaged file, which must then decode without error;
// any other answer is -576.
TEST_P(ProducedFiles, DamagedChunksFailOrDecodeAsLibtiffDoes) {
    const Producer& p = GetParam();
    if (!Installed(p.tool)) GTEST_SKIP() << p.tool << " is not installed";
    const tb::LibraryCodec* codec = tb::FindLibraryCodec(p.compression);
    ASSERT_NE(codec, nullptr);
    if (!codec->present) GTEST_SKIP() << "this build lacks " << codec->library;
    TempDir dir;
    const std::string source = dir.File("source.tif");
    const std::string made = dir.File("made.tif");
    constexpr uint32_t WIDTH = 97, HEIGHT = 61;
    TiffRecipe recipe = MakeRecipe(WIDTH, HEIGHT, 8, p.samples,
                                   p.samples == 1   ? 1
                                   : p.samples == 3 ? 2
                                                    : 5,
                                   1);
    WriteTiff(source, recipe, MakeRows(Pattern::Photo, WIDTH, HEIGHT, 8, p.samples, 23));
    const std::string command =
        Replace(Replace(p.command, "{in}", source), "{out}", made) + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const LibtiffChunks clean = ReadChunksWithLibtiff(made);
    ASSERT_TRUE(clean.ok) << clean.error;
    Bytes bytes = ReadFile(made);
    for (const uint32_t at : {2u, 3u}) {
        Bytes damaged = bytes;
        const size_t middle = clean.offsets[0] + clean.byteCounts[0] * at / 5;
        for (size_t i = middle; i < std::min<size_t>(middle + 8, damaged.size()); ++i)
            damaged[i] ^= 0x55;
        const std::string path = dir.File("damaged.tif");
        WriteFile(path, damaged);
        const CodecRun run = RunCodec(codec->decode, path, clean.offsets, clean.byteCounts,
                                      clean.rows, clean.rows.imageRows);
        if (run.result == 0) {
            const LibtiffChunks theirs = ReadChunksWithLibtiff(path);
            ASSERT_TRUE(theirs.ok) << "a false success: libtiff finds the damage: " << theirs.error;
            Bytes rows = run.rows;
            if (clean.predictor == 2) UndoPredictor(rows, clean.rows.rowLength, p.samples);
            size_t first = 0, count = 0;
            for (size_t i = 0; i < std::min(rows.size(), theirs.decoded.size()); ++i)
                if (rows[i] != theirs.decoded[i] && count++ == 0) first = i;
            EXPECT_TRUE(rows == theirs.decoded)
                << "damage at " << middle << " first " << first << " count " << count << " sizes "
                << rows.size() << " " << theirs.decoded.size();
        } else {
            EXPECT_EQ(run.result, ERR_BAD_FILE);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Producers, ProducedFiles, ::testing::ValuesIn(PRODUCERS),
                         [](const auto& info) { return std::string(info.param.name); });

// Whole reads through the read plan: each codec's files read into a bitmap give the pixels of
// libtiff's RGBA interface (JPEG's YCbCr within its rounding), tiles and strips, grey, RGB,
// CMYK and RGBA, with and without the predictor; a file cut short fails the read.
struct WholeRead {
    const char* name;
    uint16_t samples; // 1 grey, 3 RGB, 4 CMYK
    const char* command;
    uint16_t depth;
    int tolerance;
};

// A Pillow command on {in} and {out} (argv 1 and 2) with `im` the picture and an alpha that
// runs from clear at the left to opaque at the right, a step at every column.
#define PILLOW_ALPHA                                                                               \
    "/usr/bin/python3 -c \"import sys; from PIL import Image; im=Image.open(sys.argv[1])."         \
    "convert('RGBA'); im.putalpha(Image.linear_gradient('L').rotate(90).resize(im.size)); "

// clang-format off
const WholeRead WHOLE_READS[] = {
    {"DeflateGrey", GREY, "tiffcp -c zip -r 7 {in} {out}", 8, 0},
    {"DeflatePredictorRgb", RGB, "tiffcp -c zip:2 -r 9 {in} {out}", 24, 0},
    {"DeflateTiles", RGB, "tiffcp -c zip:2 -t -w 32 -l 16 {in} {out}", 24, 0},
    {"Deflate32946Grey", GREY, "/usr/bin/python3 -c \"import sys, tifffile; tifffile.imwrite(sys.argv[2], tifffile.imread(sys.argv[1]), compression=32946, rowsperstrip=10)\" {in} {out}", 8, 0},
    {"ZstdPredictorGrey", GREY, "tiffcp -c zstd:2 -r 11 {in} {out}", 8, 0},
    {"ZstdTiles", RGB, "tiffcp -c zstd -t -w 48 -l 32 {in} {out}", 24, 0},
    {"LzmaRgb", RGB, "tiffcp -c lzma -r 20 {in} {out}", 24, 0},
    {"DeflateCmyk", CMYK, "tiffcp -c zip {in} {out}", 24, 0},
    {"JpegGrey", GREY, "tiffcp -c jpeg -r 16 {in} {out}", 8, 0},
    {"JpegYCbCr", RGB, "tiffcp -c jpeg -r 16 {in} {out}", 24, 1},
    {"JpegRawRgbTiles", RGB, "tiffcp -c jpeg:r -t -w 32 -l 32 {in} {out}", 24, 0},
    {"JpegCmyk", CMYK, "tiffcp -c jpeg -r 16 {in} {out}", 24, 0},
    {"GdalJpegYCbCrTiles", RGB, "gdal_translate -q -co COMPRESS=JPEG -co PHOTOMETRIC=YCBCR -co TILED=YES -co BLOCKXSIZE=32 -co BLOCKYSIZE=32 {in} {out}", 24, 1},
    {"WebpRgb", RGB, "tiffcp -c webp -r 13 {in} {out}", 24, 0},
    {"VipsWebpLosslessTiles", RGB, "vips tiffsave {in} {out} --compression webp --lossless --tile --tile-width 32 --tile-height 32", 24, 0},
    // Alpha beside JPEG's components, decoded as stored and composited like any alpha.
    {"JpegRgbaPillow", RGB, PILLOW_ALPHA "im.save(sys.argv[2], compression='jpeg')\" {in} {out}", 24, 0},
    {"JpegRgbaMagick", RGB, "convert {in} \\( +clone -colorspace gray -negate \\) -alpha off -compose CopyOpacity -composite -compress JPEG {out}", 24, 0},
    {"JpegRgbaTilesGdal", RGB, PILLOW_ALPHA "im.save(sys.argv[1] + '.png')\" {in} {out} && gdal_translate -q -co COMPRESS=JPEG -co TILED=YES -co BLOCKXSIZE=32 -co BLOCKYSIZE=16 -co ALPHA=YES {in}.png {out}", 24, 0},
    // FillOrder 2: every codec's bytes stored with their bits reversed, but JPEG's.
    {"DeflateLsbToMsb", RGB, "tiffcp -c zip:2 -f lsb2msb -r 9 {in} {out}", 24, 0},
    {"ZstdLsbToMsbTiles", GREY, "tiffcp -c zstd -f lsb2msb -t -w 32 -l 16 {in} {out}", 8, 0},
    {"LzmaLsbToMsb", CMYK, "tiffcp -c lzma -f lsb2msb -r 20 {in} {out}", 24, 0},
    {"WebpLsbToMsb", RGB, "tiffcp -c webp -f lsb2msb -r 13 {in} {out}", 24, 0},
    {"JpegLsbToMsb", RGB, "tiffcp -c jpeg -f lsb2msb -r 16 {in} {out}", 24, 1},
    // CMYK in WebP: the four inks as WebP's red, green, blue and alpha.
    {"WebpCmyk", CMYK, "tiffcp -c webp -r 13 {in} {out}", 24, 0},
    {"WebpCmykPillow", CMYK, "/usr/bin/python3 -c \"import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2], compression='webp')\" {in} {out}", 24, 0},
};
// clang-format on

void PrintTo(const WholeRead& r, std::ostream* os) {
    *os << r.name;
}

class WholeReads : public ::testing::TestWithParam<WholeRead> {};

TEST_P(WholeReads, GiveLibtiffsRgbaPixelsAndFailCutShort) {
    const WholeRead& r = GetParam();
    const std::string command = r.command;
    const std::string tool = command.substr(0, command.find(' '));
    if (!Installed(tool)) GTEST_SKIP() << tool << " is not installed";
    TempDir dir;
    const std::string source = dir.File("source.tif");
    const std::string made = dir.File("made.tif");
    constexpr uint32_t WIDTH = 97, HEIGHT = 61;
    TiffRecipe recipe = MakeRecipe(WIDTH, HEIGHT, 8, r.samples,
                                   r.samples == 1   ? 1
                                   : r.samples == 3 ? 2
                                                    : 5,
                                   1);
    WriteTiff(source, recipe, MakeRows(Pattern::Photo, WIDTH, HEIGHT, 8, r.samples, 29));
    ASSERT_TRUE(RunTool(Replace(Replace(command, "{in}", source), "{out}", made)));
    const LibtiffChunks chunks = ReadChunksWithLibtiff(made);
    ASSERT_TRUE(chunks.ok) << chunks.error;
    ASSERT_FALSE(chunks.offsets.empty());
    const tb::LibraryCodec* codec = tb::FindLibraryCodec(chunks.compression);
    ASSERT_NE(codec, nullptr);
    if (!codec->present) GTEST_SKIP() << "this build lacks " << codec->library;

    const RgbaImage rgba = ReadRgbaWithLibtiff(made);
    ASSERT_TRUE(rgba.ok);
    TestBitmap bitmap(int32_t(WIDTH), int32_t(HEIGHT), r.depth, 0x5A);
    ASSERT_EQ(ReadInto(made, bitmap), 0);
    EXPECT_EQ(CompareWithRgba(rgba, bitmap, r.tolerance), "");

    // Without the last third of the last chunk the read fails.
    Bytes bytes = ReadFile(made);
    const uint64_t end = uint64_t(chunks.offsets.back()) + chunks.byteCounts.back();
    if (end == bytes.size()) {
        bytes.resize(size_t(chunks.offsets.back() + chunks.byteCounts.back() * 2 / 3));
        const std::string cut = dir.File("cut.tif");
        WriteFile(cut, bytes);
        TestBitmap cutBitmap(int32_t(WIDTH), int32_t(HEIGHT), r.depth, 0x5A);
        EXPECT_EQ(ReadInto(cut, cutBitmap), ERR_BAD_FILE);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, WholeReads, ::testing::ValuesIn(WHOLE_READS),
                         [](const auto& info) { return std::string(info.param.name); });

int jpegProgressCalls = 0;

int16_t TB_CALL CountJpegProgress(int32_t, int32_t) {
    ++jpegProgressCalls;
    return 0;
}

// JPEG rows of an area as wide as the image are decoded straight into the bitmap, the rows of
// a narrower area through the codec's row. Both must place the same pixels, report the same
// progress and answer the same, also when a chunk is damaged: a row that fails to decode
// never reaches the bitmap either way.
TEST(JpegReads, RowsDecodedIntoTheBitmapAreTheRowsTheRowPathPlaces) {
    if (!tb::FindLibraryCodec(JPEG)->present) GTEST_SKIP() << "this build lacks libjpeg";
    const struct {
        const char* name;
        uint16_t samples;
        const char* options;
        uint16_t depth;
        int tolerance;
    } files[] = {
        {"YCbCr strips", RGB, "-c jpeg -r 16", 24, 1},
        {"RGB strips", RGB, "-c jpeg:r -r 8", 24, 0},
        {"grey strips", GREY, "-c jpeg -r 16", 8, 0},
    };
    constexpr uint32_t WIDTH = 97, HEIGHT = 61;
    TempDir dir;
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const std::string source = dir.File("source.tif");
        const std::string made = dir.File("made.tif");
        WriteTiff(source, MakeRecipe(WIDTH, HEIGHT, 8, f.samples, f.samples == 1 ? 1 : 2, 1),
                  MakeRows(Pattern::Photo, WIDTH, HEIGHT, 8, f.samples, 31));
        ASSERT_TRUE(RunTool("tiffcp " + std::string(f.options) + " " + source + " " + made));
        const LibtiffChunks chunks = ReadChunksWithLibtiff(made);
        ASSERT_TRUE(chunks.ok) << chunks.error;
        ASSERT_GE(chunks.offsets.size(), 3u);
        const Bytes clean = ReadFile(made);
        // Undamaged, then bytes changed in the first, a middle and the last chunk.
        const size_t chunksDamaged[] = {SIZE_MAX, 0, chunks.offsets.size() / 2,
                                        chunks.offsets.size() - 1};
        for (const size_t chunk : chunksDamaged) {
            SCOPED_TRACE(chunk);
            Bytes bytes = clean;
            if (chunk != SIZE_MAX) {
                const size_t at = chunks.offsets[chunk] + chunks.byteCounts[chunk] * 3 / 5;
                for (size_t i = at; i < std::min<size_t>(at + 6, bytes.size()); ++i)
                    bytes[i] ^= 0xA5;
            }
            const std::string path = dir.File("read.tif");
            WriteFile(path, bytes);
            ProgressRecord progress{&CountJpegProgress, 0};
            TestBitmap whole(int32_t(WIDTH), int32_t(HEIGHT), f.depth, 0x5A);
            jpegProgressCalls = 0;
            const int32_t wholeResult = ReadInto(path, whole, &progress);
            const int wholeCalls = jpegProgressCalls;
            TestBitmap narrow(int32_t(WIDTH), int32_t(HEIGHT), f.depth, 0x5A);
            narrow.SetArea(0, 0, uint16_t(WIDTH - 2), uint16_t(HEIGHT - 1));
            jpegProgressCalls = 0;
            const int32_t narrowResult = ReadInto(path, narrow, &progress);
            EXPECT_EQ(wholeResult, narrowResult);
            EXPECT_EQ(wholeCalls, jpegProgressCalls);
            if (chunk == SIZE_MAX) {
                EXPECT_EQ(wholeResult, 0);
                EXPECT_EQ(CompareWithRgba(ReadRgbaWithLibtiff(path), whole, f.tolerance), "");
            }
            const size_t pixel = f.depth / 8;
            const size_t shared = (WIDTH - 1) * pixel;
            for (uint32_t y = 0; y < HEIGHT; ++y) {
                ASSERT_EQ(Bytes(whole.Row(y), whole.Row(y) + shared),
                          Bytes(narrow.Row(y), narrow.Row(y) + shared))
                    << "row " << y;
                ASSERT_EQ(Bytes(narrow.Row(y) + shared, narrow.Row(y) + shared + pixel),
                          Bytes(pixel, 0x5A))
                    << "row " << y;
            }
        }
    }
}

// A read whose tiles come one decode at a time keeps the JPEG decompressor in its session:
// the file's tables, loaded with the first tile, decode every tile after it, which without
// them are abbreviated streams that cannot be decoded.
TEST(JpegReads, ASessionKeepsTheTablesFromTileToTile) {
    if (!tb::FindLibraryCodec(JPEG)->present) GTEST_SKIP() << "this build lacks libjpeg";
    constexpr uint32_t WIDTH = 97, HEIGHT = 61;
    TempDir dir;
    const std::string source = dir.File("source.tif");
    const std::string made = dir.File("made.tif");
    WriteTiff(source, MakeRecipe(WIDTH, HEIGHT, 8, RGB, 2, 1),
              MakeRows(Pattern::Photo, WIDTH, HEIGHT, 8, RGB, 37));
    ASSERT_TRUE(RunTool("tiffcp -c jpeg -t -w 32 -l 32 " + source + " " + made));
    const LibtiffChunks chunks = ReadChunksWithLibtiff(made);
    ASSERT_TRUE(chunks.ok) << chunks.error;
    ASSERT_FALSE(chunks.jpegTables.empty());
    ASSERT_GE(chunks.offsets.size(), 4u);
    const uint32_t per = chunks.rows.rowsPerChunk, length = chunks.rows.rowLength;
    ASSERT_GT(per, 0u);
    // Tile k alone, with the file's tables or without them, in the session or in none.
    const auto decodeTile = [&](size_t k, bool tables, tb::CodecSession* session) {
        tb::CodecRows rows{length, per, per};
        rows.photometric = chunks.rows.photometric;
        rows.samplesPerPixel = chunks.rows.samplesPerPixel;
        if (tables) {
            rows.jpegTables = chunks.jpegTables.data();
            rows.jpegTablesLength = uint32_t(chunks.jpegTables.size());
        }
        rows.session = session;
        return RunCodec(tb::JpegDecodeChunks, made, {chunks.offsets[k]}, {chunks.byteCounts[k]},
                        rows, per);
    };
    const auto libtiffTile = [&](size_t k) {
        const auto at = chunks.decoded.begin() + ptrdiff_t(k * per * length);
        return Bytes(at, at + ptrdiff_t(per * length));
    };
    EXPECT_EQ(decodeTile(1, false, nullptr).result, ERR_BAD_FILE);
    tb::CodecSession session;
    const CodecRun first = decodeTile(0, true, &session);
    ASSERT_EQ(first.result, 0);
    EXPECT_EQ(first.rows, libtiffTile(0));
    for (size_t k = 1; k < chunks.offsets.size(); ++k) {
        SCOPED_TRACE(k);
        const CodecRun run = decodeTile(k, false, &session);
        ASSERT_EQ(run.result, 0);
        EXPECT_EQ(run.rows, libtiffTile(k));
    }
    // Once the session ends, its tables go with it.
    session.End();
    EXPECT_EQ(decodeTile(2, false, &session).result, ERR_BAD_FILE);
}

// The public samples these codecs read give libtiff's RGBA pixels.
TEST(LibraryCodecSamples, GiveLibtiffsRgbaPixels) {
    TB_NEEDS_SAMPLES();
    const struct {
        const char* file;
        uint16_t compression, depth;
        int tolerance;
    } samples[] = {
        {"quad-tile.jpg.tiff", 7, 24, 1},
        {"webp_lossless_rgba_alpha_fully_opaque.tif", 50001, 24, 0},
        {"deflate-last-strip-extra-data.tiff", 8, 8, 0},
    };
    for (const auto& c : samples) {
        SCOPED_TRACE(c.file);
        if (!tb::FindLibraryCodec(c.compression)->present) continue;
        const std::string path = std::string(TB_TESTDATA_DIR) + "/" + c.file;
        const RgbaImage rgba = ReadRgbaWithLibtiff(path);
        ASSERT_TRUE(rgba.ok);
        TestBitmap bitmap(int32_t(rgba.width), int32_t(rgba.height), c.depth, 0x5A);
        ASSERT_EQ(ReadInto(path, bitmap), 0);
        EXPECT_EQ(CompareWithRgba(rgba, bitmap, c.tolerance), "");
    }
}

} // namespace
} // namespace tbtest
