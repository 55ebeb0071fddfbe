// Image classification on hand-built files: the variant ReadBitmap's classification chooses
// (and whether the host's bitmap depth fits it), and the code GetBitmapInfo's query gives,
// for each combination of depth, samples, photometric interpretation, compression,
// predictor, fill order and planar configuration.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reader/classify.h"
#include "reader/directory.h"
#include "tests/support/test_support.h"
#include "tests/support/tiff_bytes.h"

namespace {

using tbtest::TiffBytes;

constexpr uint16_t ABSENT = 0xFFFF;

struct ImageCase {
    const char* name;
    std::vector<uint32_t> bits; // BitsPerSample values; empty: tag absent
    uint16_t samples;           // SamplesPerPixel; ABSENT: tag absent
    uint16_t photometric;       // ABSENT: tag absent
    uint16_t compression;
    uint16_t predictor; // ABSENT: tag absent
    uint16_t fillOrder;
    uint16_t planar;
    uint16_t t4Options;  // ABSENT: tag absent
    bool strips;         // StripOffsets present
    uint16_t bitmapBits; // biBitCount of the bitmap ReadBitmap would be given
    int16_t classify;    // ClassifyImage: 0 (then `variant` is current), -509, -516, -576
    int16_t variant;     // the lookup's outcome, kept as the current variant
    int16_t info;        // the info query's code
    uint16_t depth;      // InfoRecord Depth
};

std::vector<uint8_t> Build(const ImageCase& c, bool big) {
    TiffBytes t(big);
    t.Short(256, 9).Short(257, 5);
    if (!c.bits.empty()) t.Add(258, 3, c.bits);
    t.Short(259, c.compression);
    if (c.photometric != ABSENT) t.Short(262, c.photometric);
    t.Short(266, c.fillOrder);
    if (c.strips) t.Add(273, 4, {300});
    if (c.samples != ABSENT) t.Short(277, c.samples);
    if (c.strips) t.Add(279, 4, {40});
    t.Short(284, c.planar);
    if (c.t4Options != ABSENT) t.Long(292, c.t4Options);
    if (c.predictor != ABSENT) t.Short(317, c.predictor);
    std::vector<uint8_t> bytes = t.Build();
    bytes.resize(400, 0);
    return bytes;
}

constexpr int16_t BAD = ERR_BAD_FILE, UNSUP = ERR_UNSUPPORTED, DEPTH = ERR_BAD_DEPTH;
constexpr int16_t R1 = ERR_UNSUPPORTED_BILEVEL, R4 = ERR_UNSUPPORTED_4BIT,
                  R8 = ERR_UNSUPPORTED_8BIT, RGB = ERR_UNSUPPORTED_RGB;
const std::vector<uint32_t> B1{1}, B4{4}, B5{5}, B6{6}, B8{8}, B888{8, 8, 8}, B16{16};

// name, bits, samples, photometric, compression, predictor, fill, planar, t4, strips,
// bitmap bits, classify, variant, info, depth
const ImageCase CASES[] = {
    // 1 bit
    {"bilevel_none", B1, 1, 0, 1, ABSENT, 1, 1, ABSENT, true, 1, 0, 1, 0, 1},
    {"bilevel_none_fill_order_2", B1, 1, 1, 1, ABSENT, 2, 1, ABSENT, true, 1, 0, 1, 0, 1},
    {"bilevel_without_bits_tag", {}, ABSENT, ABSENT, 1, ABSENT, 1, 1, ABSENT, true, 1, 0, 1, 0, 1},
    {"bilevel_packbits", B1, 1, 1, 32773, ABSENT, 1, 1, ABSENT, true, 1, 0, 5, 0, 1},
    {"bilevel_huffman", B1, 1, ABSENT, 2, ABSENT, 1, 1, ABSENT, true, 1, 0, 8, 0, 1},
    {"bilevel_t6", B1, 1, 0, 4, ABSENT, 1, 1, ABSENT, true, 1, 0, 9, 0, 1},
    {"bilevel_t4_options_4", B1, 1, 0, 3, ABSENT, 1, 1, 4, true, 1, 0, 12, 0, 1},
    {"bilevel_t4_options_0", B1, 1, 0, 3, ABSENT, 1, 1, 0, true, 1, 0, 12, 0, 1},
    // 2-D Group 3, with fill bits or without, is read as T.4; uncompressed mode is refused
    {"bilevel_t4_options_5", B1, 1, 0, 3, ABSENT, 1, 1, 5, true, 1, 0, 12, 0, 1},
    {"bilevel_t4_options_1", B1, 1, 0, 3, ABSENT, 1, 1, 1, true, 1, 0, 12, 0, 1},
    {"bilevel_t4_options_2", B1, 1, 0, 3, ABSENT, 1, 1, 2, true, 1, UNSUP, UNSUP, R1, 1},
    {"bilevel_t4_options_3", B1, 1, 0, 3, ABSENT, 1, 1, 3, true, 1, UNSUP, UNSUP, R1, 1},
    {"bilevel_t4_options_9", B1, 1, 0, 3, ABSENT, 1, 1, 9, true, 1, UNSUP, UNSUP, R1, 1},
    {"bilevel_t4_options_absent", B1, 1, 0, 3, ABSENT, 1, 1, ABSENT, true, 1, 0, 12, 0, 1},
    // Kinds beyond the contract's: classification refuses them, the read plan reads them and
    // the query accepts them.
    {"bilevel_lzw", B1, 1, 0, 5, ABSENT, 1, 1, ABSENT, true, 1, UNSUP, UNSUP, 0, 1},
    {"bilevel_jpeg", B1, 1, 0, 7, ABSENT, 1, 1, ABSENT, true, 1, UNSUP, UNSUP, R1, 1},
    {"bilevel_into_8bit_bitmap", B1, 1, 0, 1, ABSENT, 1, 1, ABSENT, true, 8, DEPTH, 1, 0, 1},
    {"bilevel_two_samples", {1, 1}, 2, 1, 1, ABSENT, 1, 1, ABSENT, true, 1, UNSUP, UNSUP, 0, 8},
    // 4 to 6 bits, widened into 8-bit bitmaps
    {"4bit_none", B4, 1, 3, 1, ABSENT, 1, 1, ABSENT, true, 8, 0, 2, 0, 8},
    {"4bit_packbits", B4, 1, 1, 32773, ABSENT, 1, 1, ABSENT, true, 8, 0, 11, 0, 8},
    {"4bit_lzw", B4, 1, 1, 5, ABSENT, 1, 1, ABSENT, true, 8, UNSUP, UNSUP, 0, 8},
    {"4bit_into_1bit_bitmap", B4, 1, 1, 1, ABSENT, 1, 1, ABSENT, true, 1, DEPTH, 2, 0, 8},
    {"4bit_into_24bit_bitmap", B4, 1, 1, 1, ABSENT, 1, 1, ABSENT, true, 24, DEPTH, 2, 0, 8},
    {"5bit_none", B5, 1, 1, 1, ABSENT, 1, 1, ABSENT, true, 8, 0, 2, 0, 8},
    {"5bit_lzw", B5, 1, 1, 5, ABSENT, 1, 1, ABSENT, true, 8, UNSUP, UNSUP, 0, 8},
    {"6bit_packbits", B6, 1, 1, 32773, ABSENT, 1, 1, ABSENT, true, 8, 0, 11, 0, 8},
    {"2bit_composed", {2}, 1, 1, 1, ABSENT, 1, 1, ABSENT, true, 8, BAD, BAD, 0, 8},
    {"3bit_composed", {3}, 1, 1, 1, ABSENT, 1, 1, ABSENT, true, 8, BAD, BAD, 0, 8},
    {"7bit_composed", {7}, 1, 1, 1, ABSENT, 1, 1, ABSENT, true, 8, BAD, BAD, 0, 8},
    // 8 bits
    {"8bit_none", B8, 1, 1, 1, ABSENT, 1, 1, ABSENT, true, 8, 0, 3, 0, 8},
    {"8bit_none_predictor_ignored", B8, 1, 1, 1, 2, 1, 1, ABSENT, true, 8, 0, 3, 0, 8},
    {"8bit_lzw", B8, 1, 1, 5, 1, 1, 1, ABSENT, true, 8, 0, 7, 0, 8},
    {"8bit_lzw_predictor_2", B8, 1, 3, 5, 2, 1, 1, ABSENT, true, 8, 0, 7, 0, 8},
    // The query does not test 8-bit LZW's predictor; the read does.
    {"8bit_lzw_predictor_3", B8, 1, 1, 5, 3, 1, 1, ABSENT, true, 8, UNSUP, UNSUP, 0, 8},
    {"8bit_packbits", B8, 1, 1, 32773, ABSENT, 1, 1, ABSENT, true, 8, 0, 6, 0, 8},
    {"8bit_huffman", B8, 1, 1, 2, ABSENT, 1, 1, ABSENT, true, 8, UNSUP, UNSUP, R8, 8},
    {"8bit_t6", B8, 1, 1, 4, ABSENT, 1, 1, ABSENT, true, 8, UNSUP, UNSUP, R8, 8},
    // T.4 with options 4 is code 12 whatever the depth.
    {"8bit_t4_options_4", B8, 1, 1, 3, ABSENT, 1, 1, 4, true, 8, 0, 12, 0, 8},
    {"8bit_packbits_into_24bit_bitmap", B8, 1, 1, 32773, ABSENT, 1, 1, ABSENT, true, 24, DEPTH, 6,
     0, 8},
    {"8bit_into_1bit_bitmap", B8, 1, 1, 1, ABSENT, 1, 1, ABSENT, true, 1, DEPTH, 3, 0, 8},
    // More samples than the one-sample decoders place are refused, not delivered garbled.
    {"8bit_grey_alpha", {8, 8}, 2, 1, 32773, ABSENT, 1, 2, ABSENT, true, 8, UNSUP, UNSUP, UNSUP, 8},
    {"8bit_grey_alpha_lzw", {8, 8}, 2, 1, 5, 1, 1, 1, ABSENT, true, 8, UNSUP, UNSUP, 0, 8},
    {"rgb_with_one_bits_value", B8, 3, 2, 1, ABSENT, 1, 1, ABSENT, true, 8, UNSUP, UNSUP, 0, 24},
    {"rgb_8_8_16", {8, 8, 16}, 3, 2, 1, ABSENT, 1, 1, ABSENT, true, 8, UNSUP, UNSUP, RGB, 24},
    {"4bit_three_samples", {4, 4, 4}, 3, 2, 1, ABSENT, 1, 1, ABSENT, true, 8, UNSUP, UNSUP, 0, 24},
    // 24 bits
    {"rgb_none", B888, 3, 2, 1, ABSENT, 1, 1, ABSENT, true, 24, 0, 4, 0, 24},
    {"rgb_lzw", B888, 3, 2, 5, ABSENT, 1, 1, ABSENT, true, 24, 0, 10, 0, 24},
    {"rgb_lzw_predictor_2", B888, 3, 2, 5, 2, 1, 1, ABSENT, true, 24, 0, 10, 0, 24},
    {"rgb_lzw_predictor_3", B888, 3, 2, 5, 3, 1, 1, ABSENT, true, 24, UNSUP, UNSUP, RGB, 24},
    {"rgb_packbits", B888, 3, 2, 32773, ABSENT, 1, 1, ABSENT, true, 24, UNSUP, UNSUP, 0, 24},
    {"rgb_planar_2", B888, 3, 2, 1, ABSENT, 1, 2, ABSENT, true, 24, UNSUP, UNSUP, RGB, 24},
    {"rgb_lzw_planar_2", B888, 3, 2, 5, 1, 1, 2, ABSENT, true, 24, UNSUP, UNSUP, RGB, 24},
    {"ycbcr", B888, 3, 6, 1, ABSENT, 1, 1, ABSENT, true, 24, UNSUP, UNSUP, 0, 24},
    {"rgb_photometric_absent", B888, 3, ABSENT, 1, ABSENT, 1, 1, ABSENT, true, 24, UNSUP, UNSUP,
     RGB, 24},
    // Three values of 8 make the depth 24, but one sample is not RGB.
    {"three_eights_samples_absent", B888, ABSENT, 2, 1, ABSENT, 1, 1, ABSENT, true, 24, UNSUP,
     UNSUP, R8, 8},
    {"rgb_into_8bit_bitmap", B888, 3, 2, 1, ABSENT, 1, 1, ABSENT, true, 8, DEPTH, 4, 0, 24},
    // Depths without a table: classification refuses them, the read plan reads them
    {"16bit_grey", B16, 1, 1, 1, ABSENT, 1, 1, ABSENT, true, 8, BAD, BAD, 0, 8},
    {"16bit_rgb", {16, 16, 16}, 3, 2, 1, ABSENT, 1, 1, ABSENT, true, 24, BAD, BAD, 0, 24},
    {"zero_bits", {0}, 1, 1, 1, ABSENT, 1, 1, ABSENT, true, 8, BAD, BAD, BAD, 8},
    {"32bit", {32}, 1, 1, 1, ABSENT, 1, 1, ABSENT, true, 8, BAD, BAD, 0, 8},
    // Without StripOffsets nothing is readable, but T.4 with options 4 still is code 12.
    {"no_strips", B8, 1, 1, 1, ABSENT, 1, 1, ABSENT, false, 8, BAD, BAD, BAD, 8},
    {"no_strips_bilevel", B1, 1, 0, 1, ABSENT, 1, 1, ABSENT, false, 1, BAD, BAD, BAD, 1},
    {"no_strips_t4_options_4", B1, 1, 0, 3, ABSENT, 1, 1, 4, false, 1, 0, 12, 0, 1},
    {"16bit_t4_options_4", B16, 1, 0, 3, ABSENT, 1, 1, 4, true, 1, DEPTH, 12, 0, 8},
};

class Classify : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(Both, Classify, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "MM" : "II"; });

TEST_P(Classify, ReadAndQueryCodes) {
    tbtest::TempDir dir;
    const std::string path = dir.File("c.tif");
    for (const ImageCase& c : CASES) {
        SCOPED_TRACE(c.name);
        tbtest::WriteFile(path, Build(c, GetParam()));
        tbtest::FileBlock block(path);

        tb::TiffInfo info;
        ASSERT_EQ(tb::ParseDirectory(block, info), 0);
        const tb::TiffInfo parsed = info;
        const tb::DirectoryState before = tb::Directory();
        tbtest::TestBitmap bitmap(9, 5, c.bitmapBits);
        tb::CurrentVariant() = -1;
        EXPECT_EQ(tb::ClassifyImage(bitmap.desc, info), c.classify);
        EXPECT_EQ(tb::CurrentVariant(), c.variant);
        // Classification changes neither the parse's record nor the directory state.
        EXPECT_EQ(info.Compression, parsed.Compression);
        EXPECT_EQ(tb::Directory().SampleDepth, before.SampleDepth);
        EXPECT_EQ(tb::Directory().StripOffsetsPos, before.StripOffsetsPos);

        // The query, as GetBitmapInfo runs it, leaves the current variant alone.
        tb::CurrentVariant() = 77;
        InfoRecord record{1, 2, 3};
        EXPECT_EQ(GetBitmapInfo(block, &record), c.info);
        EXPECT_EQ(tb::CurrentVariant(), 77);
        EXPECT_EQ(record.Width, 9);
        EXPECT_EQ(record.Height, 5);
        EXPECT_EQ(record.Depth, c.depth);
    }
}

// The tables in their three-byte form: Compression little-endian, then the code, ended by
// 0xFFFF; the first match wins and a miss is -1.
TEST(VariantTables, ThreeByteEntriesAndLookups) {
    struct Table {
        const uint8_t* bytes;
        std::vector<std::pair<uint16_t, int16_t>> entries;
    } tables[] = {
        {tb::VARIANTS_1BIT, {{1, 1}, {32773, 5}, {2, 8}, {4, 9}}},
        {tb::VARIANTS_4BIT, {{1, 2}, {32773, 11}}},
        {tb::VARIANTS_8BIT, {{1, 3}, {5, 7}, {32773, 6}}},
        {tb::VARIANTS_24BIT, {{1, 4}, {5, 10}}},
    };
    for (const Table& t : tables) {
        const uint8_t* p = t.bytes;
        for (const auto& [compression, code] : t.entries) {
            EXPECT_EQ(p[0] | (p[1] << 8), compression);
            EXPECT_EQ(p[2], code);
            EXPECT_EQ(tb::FindVariant(t.bytes, compression), code);
            p += 3;
        }
        EXPECT_EQ(p[0], 0xFF);
        EXPECT_EQ(p[1], 0xFF);
        for (uint16_t missing : {0, 3, 6, 7, 8, 32771, 32946, 0xFFFE})
            EXPECT_EQ(tb::FindVariant(t.bytes, missing), -1) << missing;
    }
}

// The writer's lookup by bitmap depth: 8 and 24 have their tables, every other depth takes
// the 1-bit table; a miss leaves the current variant as it was.
TEST(VariantTables, WriterLookupByDepth) {
    struct Case {
        uint16_t depth, compression;
        int16_t variant;
    } cases[] = {
        {1, 1, 1}, {8, 1, 3},      {8, 5, 7},  {24, 1, 4},      {24, 5, 10},
        {4, 1, 1}, {16, 32773, 5}, {1, 5, -1}, {24, 32773, -1},
    };
    for (const Case& c : cases) {
        tb::CurrentVariant() = -1;
        tb::LookupWriteVariant(c.depth, c.compression);
        EXPECT_EQ(tb::CurrentVariant(), c.variant) << c.depth << " " << c.compression;
    }
}

} // namespace
