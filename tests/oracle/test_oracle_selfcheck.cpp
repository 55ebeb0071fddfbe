// Checks of the libtiff oracle itself: the files it writes hold what their recipe says (read
// back by libtiff and, for the layout, by a direct look at the bytes), the expected pixels
// follow the filter's placement rules on hand-worked rows, the synthetic patterns have the
// properties the tests rely on, and the public sample files decode as tiffcp copies them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "tests/support/tiff_oracle.h"
#include "tests/support/test_support.h"

namespace tbtest {
namespace {

// The first directory of a TIFF file as its bytes say, without libtiff: tag -> values.
struct RawTiff {
    // Set from the first byte alone: 'M' means big-endian and anything else is taken as
    // little-endian.
    bool bigEndian = false;
    // Holds only tags stored as BYTE, SHORT or LONG; ParseRaw leaves out every other type, so such
    // a tag looks absent here.
    std::map<uint16_t, std::vector<uint32_t>> tags;
    // The whole file, kept so that RawStrips can cut strips out of it and tests can damage a copy.
    std::vector<uint8_t> bytes;
    // Returns the tag's first value, or `missing` when the tag is absent or has no values. Callers
    // pass a tag's TIFF default where a writer may leave the tag out; the 0xFFFFFFFF default makes
    // a missing tag fail a comparison with a real value.
    uint32_t Tag(uint16_t tag, uint32_t missing = 0xFFFFFFFF) const {
        auto it = tags.find(tag);
        return it == tags.end() || it->second.empty() ? missing : it->second[0];
    }
};

// Decodes the header and first directory with its own byte reads, so it can confirm what libtiff
// wrote without relying on libtiff's reader. Later directories are not followed. A header,
// directory or SHORT or LONG value that runs past the end of the file throws.
RawTiff ParseRaw(const std::string& path) {
    RawTiff raw;
    raw.bytes = ReadFile(path);
    const auto& b = raw.bytes;
    auto need = [&](size_t at, size_t n) {
        if (at + n > b.size()) throw std::runtime_error("short file " + path);
    };
    need(0, 8);
    raw.bigEndian = b[0] == 'M';
    // Every u32 is built from two u16 reads, so the bounds check here covers both. The bytes 00 08
    // give 8 in a big-endian file and 0x0800 in a little-endian one.
    auto u16 = [&](size_t at) -> uint32_t {
        need(at, 2);
        return raw.bigEndian ? (b[at] << 8) | b[at + 1] : b[at] | (b[at + 1] << 8);
    };
    auto u32 = [&](size_t at) -> uint32_t {
        return raw.bigEndian ? (u16(at) << 16) | u16(at + 2) : u16(at) | (u16(at + 2) << 16);
    };
    // Bytes 4 to 7 of the header give the position of the first directory, which starts with a
    // 2-byte entry count.
    uint32_t ifd = u32(4);
    uint32_t count = u16(ifd);
    for (uint32_t i = 0; i < count; ++i) {
        // Entries are 12 bytes each and follow the count: the tag is at +0, the type at +2, the
        // number of values at +4, and the values or their offset at +8.
        size_t entry = ifd + 2 + 12 * i;
        uint16_t tag = uint16_t(u16(entry)), type = uint16_t(u16(entry + 2));
        uint32_t n = u32(entry + 4);
        // Type 1 is BYTE, 3 is SHORT and 4 is LONG. The 0 given to any other type skips the entry.
        size_t size = type == 3 ? 2 : type == 4 ? 4 : type == 1 ? 1 : 0;
        if (size == 0) continue;
        // Values that fit in four bytes sit in the entry itself, otherwise the field holds their
        // file offset. Two SHORTs stay inline; a ColorMap of 768 SHORTs takes 1536 bytes and lies
        // elsewhere.
        size_t at = size * n <= 4 ? entry + 8 : u32(entry + 8);
        // This creates the map entry even when the value count is 0, which is why Tag checks for
        // an empty list as well as a missing key.
        auto& values = raw.tags[tag];
        for (uint32_t k = 0; k < n; ++k)
            values.push_back(size == 2 ? u16(at + 2 * k) : size == 4 ? u32(at + 4 * k) : b[at + k]);
    }
    return raw;
}

// The raw bytes of every strip, concatenated.
std::vector<uint8_t> RawStrips(const RawTiff& raw) {
    // Strips are joined in the order of the offset table, not of their position in the file. A
    // file without StripOffsets (273) or StripByteCounts (279) makes at() throw.
    std::vector<uint8_t> out;
    const auto& offsets = raw.tags.at(273);
    const auto& counts = raw.tags.at(279);
    for (size_t i = 0; i < offsets.size(); ++i) {
        // The sum is made in size_t, so a large 32-bit offset plus its count cannot wrap round and
        // pass the check.
        if (size_t(offsets[i]) + counts[i] > raw.bytes.size()) throw std::runtime_error("strip");
        out.insert(out.end(), raw.bytes.begin() + offsets[i],
                   raw.bytes.begin() + offsets[i] + counts[i]);
    }
    return out;
}

// Mirrors the bits of a byte, moving bit i to bit 7 - i: 0x01 becomes 0x80 and 0x16 becomes 0x68.
uint8_t Reversed(uint8_t v) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        r = uint8_t(r | (((v >> i) & 1) << (7 - i)));
    return r;
}

// Rounds a row up to whole bytes: 77 samples of 5 bits are 385 bits, so 49 bytes. All samples of a
// pixel are counted even for separate planes, because the rows passed to WriteTiff and returned by
// ReadWithLibtiff are interleaved in both layouts.
size_t RowBytesOf(const TiffRecipe& s) {
    return (size_t(s.width) * s.bitsPerSample * s.samplesPerPixel + 7) / 8;
}

// ---------------------------------------------------------------------------------------
// Round trips: every compression, byte order, fill order and strip layout the tests use.

struct RoundTrip {
    // Becomes the GoogleTest parameter name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    std::string name;
    TiffRecipe recipe;
    Pattern pattern;
};

// Used only to build test names. Every value outside 1 to 5 gives "packbits", so another coding
// added to the table needs its own case here or its names could collide with those of 32773.
std::string CompressionName(uint16_t c) {
    switch (c) {
    case 1:
        return "none";
    case 2:
        return "mh";
    case 3:
        return "t4";
    case 4:
        return "t6";
    case 5:
        return "lzw";
    default:
        return "packbits";
    }
}

// Builds the table by changing a few recipes step by step and handing each state to `add`, which
// turns it into six cases: two byte orders times three strip heights.
std::vector<RoundTrip> RoundTrips() {
    std::vector<RoundTrip> cases;
    // The recipe is taken by value, so the byte order and strip height set in the loops do not
    // leak into the caller's copy, which is often changed and added again.
    auto add = [&](TiffRecipe s, Pattern p, const std::string& kind) {
        for (bool be : {false, true}) {
            // With 29 rows, 1 gives 29 strips and 7 gives five, the last holding a single row; 0
            // leaves the strip height to libtiff.
            for (uint32_t rps : {0u, 1u, 7u}) {
                s.bigEndian = be;
                s.rowsPerStrip = rps;
                // Each property that varies under the same kind must show in the name. An 8-bit
                // grey LZW case with the predictor reads "gray8_lzw_pred2_be_rps7". The planar
                // layout is not included, so its caller puts it in the kind.
                std::string name = kind + "_" + CompressionName(s.compression) +
                                   (s.predictor == 2 ? "_pred2" : "") +
                                   (s.fillOrder == 2 ? "_lsb" : "") + (be ? "_be" : "_le") +
                                   "_rps" + std::to_string(rps);
                cases.push_back({name, s, p});
            }
        }
    };
    TiffRecipe s;
    // A width of 77 leaves pad bits at the end of a row at every depth below 8 used here: 3 bits
    // at depth 1, 4 at depth 4, 7 at depth 5 and 2 at depth 6.
    s.width = 77;
    s.height = 29;
    // Bilevel, both interpretations, every coding the filter reads, both fill orders.
    for (uint16_t photometric : {0, 1})
        for (uint16_t compression : {1, 32773, 2, 3, 4})
            for (uint16_t fill : {1, 2}) {
                TiffRecipe b = s;
                b.bitsPerSample = 1;
                b.photometric = photometric;
                b.compression = compression;
                b.fillOrder = fill;
                // T4Options belongs to compression 3 alone; the round-trip test compares tag 292
                // only for that coding.
                b.t4Options = compression == 3 ? 4 : 0;
                add(b, Pattern::Text, photometric ? "bw1" : "wiz1");
            }
    {
        TiffRecipe b = s;
        b.bitsPerSample = 1;
        b.photometric = 3;
        b.colorMap = MakeColorMap(1, 5);
        add(b, Pattern::Checker, "pal1");
        b.compression = 32773;
        add(b, Pattern::Checker, "pal1");
    }
    // 4 to 6 bits, with and without a ColorMap.
    for (uint16_t bits : {4, 5, 6})
        for (uint16_t compression : {1, 32773}) {
            TiffRecipe g = s;
            g.bitsPerSample = bits;
            g.compression = compression;
            add(g, Pattern::Ramp, "gray" + std::to_string(bits));
            // The grey case has already been copied into the table, so the same recipe can now be
            // turned into a palette one.
            g.photometric = 3;
            g.colorMap = MakeColorMap(bits, bits);
            add(g, Pattern::Photo, "pal" + std::to_string(bits));
        }
    // 8 bits: grey both ways and palette, every coding; FillOrder 2 too.
    for (uint16_t photometric : {0, 1, 3})
        for (uint16_t compression : {1, 32773, 5}) {
            TiffRecipe g = s;
            g.photometric = photometric;
            g.compression = compression;
            if (photometric == 3) g.colorMap = MakeColorMap(8, 3);
            std::string kind = photometric == 0 ? "wiz8" : photometric == 1 ? "gray8" : "pal8";
            add(g, Pattern::Photo, kind);
            if (compression == 5) {
                g.predictor = 2;
                add(g, Pattern::Photo, kind);
                // Back to 1 before the noise cases, which would otherwise be written with the
                // predictor too.
                g.predictor = 1;
                add(g, Pattern::Noise, kind + "noise");
            }
            if (compression == 1 && photometric == 1) {
                // This is the last use of `g` in this pass, so the fill order needs no reset.
                g.fillOrder = 2;
                add(g, Pattern::Ramp, kind);
            }
        }
    // RGB, contiguous and separate planes.
    for (uint16_t compression : {1, 5}) {
        TiffRecipe c = s;
        c.samplesPerPixel = 3;
        c.photometric = 2;
        c.compression = compression;
        add(c, Pattern::Photo, "rgb24");
        if (compression == 5) {
            c.predictor = 2;
            add(c, Pattern::Photo, "rgb24");
        } else {
            c.planar = 2;
            // The kind says "planar" because the name has no other sign of it; with plain "rgb24"
            // these names would repeat those of the contiguous cases.
            add(c, Pattern::Photo, "rgb24planar");
        }
    }
    return cases;
}

class OracleRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

// Checks each recipe twice. libtiff's reader must return the rows and fields that went in, and
// then ParseRaw looks at the bytes, which would reveal a mistake that libtiff's writer and reader
// share and so cancel out.
TEST_P(OracleRoundTrip, LibtiffGivesTheRowsBackAndTheFileSaysWhatTheRecipeAsked) {
    const RoundTrip& c = GetParam();
    const TiffRecipe& s = c.recipe;
    TempDir dir;
    std::string path = dir.File("t.tif");
    std::vector<uint8_t> rows =
        MakeRows(c.pattern, s.width, s.height, s.bitsPerSample, s.samplesPerPixel, 11);
    WriteTiff(path, s, rows);

    LibtiffImage image = ReadWithLibtiff(path);
    ASSERT_TRUE(image.ok);
    EXPECT_EQ(image.width, s.width);
    EXPECT_EQ(image.height, s.height);
    EXPECT_EQ(image.bitsPerSample, s.bitsPerSample);
    EXPECT_EQ(image.samplesPerPixel, s.samplesPerPixel);
    EXPECT_EQ(image.photometric, s.photometric);
    EXPECT_EQ(image.compression, s.compression);
    EXPECT_EQ(image.predictor, s.predictor);
    EXPECT_EQ(image.fillOrder, s.fillOrder);
    EXPECT_EQ(image.planar, s.planar);
    EXPECT_EQ(image.rowBytes, RowBytesOf(s));
    EXPECT_EQ(image.colorMap, s.colorMap);
    // Must stop the test on a mismatch, since the row loop below reads image.rows at offsets
    // worked out from the recipe.
    ASSERT_EQ(image.rows.size(), rows.size());
    for (uint32_t r = 0; r < s.height; ++r) {
        size_t at = r * RowBytesOf(s);
        ASSERT_TRUE(std::equal(rows.begin() + at, rows.begin() + at + RowBytesOf(s),
                               image.rows.begin() + at))
            << "row " << r;
    }

    // The layout, from the bytes themselves.
    RawTiff raw = ParseRaw(path);
    EXPECT_EQ(raw.bigEndian, s.bigEndian);
    EXPECT_EQ(raw.bytes[0], s.bigEndian ? 'M' : 'I');
    EXPECT_EQ(raw.Tag(259), s.compression);
    EXPECT_EQ(raw.Tag(262), s.photometric);
    // This tag and the two below may be absent when they hold their default, so a missing one
    // counts as 1. Compression and photometric have no such fallback and must be in the file.
    EXPECT_EQ(raw.Tag(266, 1), s.fillOrder);
    EXPECT_EQ(raw.Tag(317, 1), s.predictor);
    EXPECT_EQ(raw.Tag(284, 1), s.planar);
    if (s.compression == 3) {
        EXPECT_EQ(raw.Tag(292), s.t4Options);
    }
    // Taken from the file rather than the recipe, because with 0 in the recipe libtiff chose the
    // value and the strip count below depends on it.
    uint32_t rowsPerStrip = raw.Tag(278);
    if (s.rowsPerStrip != 0) {
        EXPECT_EQ(rowsPerStrip, s.rowsPerStrip);
    }
    uint32_t planes = s.planar == 2 ? s.samplesPerPixel : 1;
    // The strip count is the height divided by the rows per strip, rounded up, once per plane: 29
    // rows in strips of 7 give (29 + 6) / 7 = 5, and three separate planes give 15.
    EXPECT_EQ(raw.tags.at(273).size(), planes * ((s.height + rowsPerStrip - 1) / rowsPerStrip));
    EXPECT_EQ(raw.tags.count(320) != 0, !s.colorMap.empty());
    if (!s.colorMap.empty()) {
        EXPECT_EQ(raw.tags.at(320).size(), s.colorMap.size());
    }
    // Separate planes are left out because their strips hold one sample each, so joining them does
    // not give the interleaved rows.
    if (s.compression == 1 && s.planar == 1) {
        // Uncompressed strips hold the rows, bit-reversed for FillOrder 2.
        std::vector<uint8_t> stored = RawStrips(raw);
        // Uncompressed strips have no padding between rows beyond the whole-byte rounding, so the
        // sizes must match exactly; this also keeps the indexing below in range.
        ASSERT_EQ(stored.size(), rows.size());
        for (size_t i = 0; i < rows.size(); ++i)
            ASSERT_EQ(stored[i], s.fillOrder == 2 ? Reversed(rows[i]) : rows[i]) << "byte " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, OracleRoundTrip, ::testing::ValuesIn(RoundTrips()),
                         [](const auto& info) { return info.param.name; });

TEST(OracleWrite, RefusesRowsOfTheWrongSizeAndBadColorMaps) {
    TempDir dir;
    TiffRecipe s;
    s.width = 10;
    s.height = 2;
    // A 10 x 2 image of 8-bit samples needs 20 bytes, so 19 is one short.
    EXPECT_THROW(WriteTiff(dir.File("a.tif"), s, std::vector<uint8_t>(19)), std::runtime_error);
    s.photometric = 3;
    s.colorMap = MakeColorMap(4, 1); // 48 values for an 8-bit image
    // The rows have the right size this time, which leaves the ColorMap as the reason for the
    // exception: 8 bits need 3 * 256 = 768 values.
    EXPECT_THROW(WriteTiff(dir.File("b.tif"), s, std::vector<uint8_t>(20)), std::runtime_error);
    // libtiff has no 4-bit CCITT coding: its refusal is an exception, and no file stays.
    TiffRecipe f;
    f.width = 8;
    f.bitsPerSample = 4;
    f.compression = 4;
    EXPECT_THROW(WriteTiff(dir.File("c.tif"), f, std::vector<uint8_t>(4)), std::runtime_error);
    EXPECT_FALSE(FileExists(dir.File("c.tif")));
}

TEST(OracleRead, MissingAndDamagedFilesAreNotOk) {
    TempDir dir;
    EXPECT_FALSE(ReadWithLibtiff(dir.File("absent.tif")).ok);
    // A valid little-endian header pointing to a directory at byte 8, whose count of 0xFFFF
    // entries is followed by the end of the file.
    WriteFile(dir.File("junk.tif"), {'I', 'I', 42, 0, 8, 0, 0, 0, 0xFF, 0xFF});
    EXPECT_FALSE(ReadWithLibtiff(dir.File("junk.tif")).ok);

    // An LZW strip cut short: libtiff cannot deliver every row.
    TiffRecipe s;
    s.width = 64;
    s.height = 64;
    s.compression = 5;
    // One strip for the whole image, so the first values of tags 273 and 279 describe all of the
    // compressed data.
    s.rowsPerStrip = 64;
    std::string path = dir.File("cut.tif");
    WriteTiff(path, s, MakeRows(Pattern::Noise, 64, 64, 8, 1, 3));
    RawTiff raw = ParseRaw(path);
    std::vector<uint8_t> bytes = raw.bytes;
    uint32_t offset = raw.Tag(273);
    // Overwrites the second half of the strip with ones. The file keeps its length and its
    // directory, so the failure has to come from decoding the codes.
    for (size_t i = offset + raw.Tag(279) / 2; i < offset + raw.Tag(279); ++i)
        bytes[i] = 0xFF;
    WriteFile(path, bytes);
    EXPECT_FALSE(ReadWithLibtiff(path).ok);
}

// ---------------------------------------------------------------------------------------
// Expected pixels on rows worked out by hand.

LibtiffImage Decoded(uint32_t width, uint16_t bits, uint16_t samples, uint16_t photometric,
                     std::vector<uint8_t> row, uint16_t compression = 1) {
    // Builds a one-row image in memory, with no file behind it, so that ExpectedPixels can be
    // checked apart from libtiff. The ColorMap stays unset; callers that need one add it
    // afterwards.
    LibtiffImage image;
    image.ok = true;
    image.width = width;
    image.height = 1;
    image.bitsPerSample = bits;
    image.samplesPerPixel = samples;
    image.photometric = photometric;
    image.compression = compression;
    // Must come before the move below, which empties `row`.
    image.rowBytes = uint32_t(row.size());
    image.rows = std::move(row);
    return image;
}

struct HandCase {
    const char* what;
    LibtiffImage image;
    uint16_t depth;
    std::vector<uint8_t> expected;
};

TEST(OracleExpectedPixels, HandWorkedRows) {
    // The byte 0x3C holds the 4-bit samples 3 and 12. The same byte is used with and without a
    // ColorMap and in both grey senses, so the results differ only by the rule applied.
    LibtiffImage palette4 = Decoded(2, 4, 1, 3, {0x3C});
    palette4.colorMap = MakeColorMap(4, 1);
    LibtiffImage mapped4 = Decoded(2, 4, 1, 1, {0x3C}); // ColorMap tag on a grey image
    mapped4.colorMap = MakeColorMap(4, 1);
    LibtiffImage whiteMapped4 = Decoded(2, 4, 1, 0, {0x3C});
    whiteMapped4.colorMap = MakeColorMap(4, 1);
    LibtiffImage palette8 = Decoded(2, 8, 1, 3, {0x10, 0xFE});
    palette8.colorMap = MakeColorMap(8, 1);
    LibtiffImage palette1 = Decoded(8, 1, 1, 3, {0x0F});
    palette1.colorMap = MakeColorMap(1, 1);
    // Grey samples below 8 bits move to the top of the byte, so 3 gives 0x30, while a ColorMap
    // keeps them as indexes, 0x03. WhiteIsZero inverts after that step: 0xCF and 0xFC. A 1-bit row
    // is inverted for photometric 0, kept for 1 and 3, and for 4 inverted only if not fax coded.
    // Pad bits are cleared last: ten pixels of 0F 0F invert to F0 F0 and end as F0 C0.
    std::vector<HandCase> cases = {
        {"8-bit WhiteIsZero inverted", Decoded(2, 8, 1, 0, {0x10, 0xFF}), 8, {0xEF, 0x00}},
        {"8-bit BlackIsZero kept", Decoded(2, 8, 1, 1, {0x10, 0xFF}), 8, {0x10, 0xFF}},
        {"8-bit WhiteIsZero LZW inverted", Decoded(1, 8, 1, 0, {0x10}, 5), 8, {0xEF}},
        {"8-bit palette kept", palette8, 8, {0x10, 0xFE}},
        {"4-bit grey widened", Decoded(2, 4, 1, 1, {0x3C}), 8, {0x30, 0xC0}},
        {"4-bit palette index", palette4, 8, {0x03, 0x0C}},
        {"4-bit ColorMap on grey keeps index", mapped4, 8, {0x03, 0x0C}},
        {"4-bit WhiteIsZero grey", Decoded(2, 4, 1, 0, {0x3C}), 8, {0xCF, 0x3F}},
        {"4-bit WhiteIsZero with ColorMap", whiteMapped4, 8, {0xFC, 0xF3}},
        {"4-bit odd width drops pad sample",
         Decoded(3, 4, 1, 1, {0x12, 0x3F}),
         8,
         {0x10, 0x20, 0x30}},
        // 5-bit samples 10110 01101 11111 of the bytes B3 7F C0.
        {"5-bit grey", Decoded(3, 5, 1, 1, {0xB3, 0x7F, 0xC0}), 8, {0xB0, 0x68, 0xF8}},
        // 6-bit samples 101101 000011 of the bytes B4 30.
        {"6-bit grey", Decoded(2, 6, 1, 1, {0xB4, 0x30}), 8, {0xB4, 0x0C}},
        {"6-bit WhiteIsZero", Decoded(2, 6, 1, 0, {0xB4, 0x30}), 8, {0x4B, 0xF3}},
        {"RGB swapped",
         Decoded(2, 8, 3, 2, {0x10, 0x20, 0x30, 1, 2, 3}),
         24,
         {0x30, 0x20, 0x10, 3, 2, 1}},
        {"1-bit WhiteIsZero inverted", Decoded(8, 1, 1, 0, {0x0F}), 1, {0xF0}},
        {"1-bit BlackIsZero kept", Decoded(8, 1, 1, 1, {0x0F}), 1, {0x0F}},
        {"1-bit palette kept", palette1, 1, {0x0F}},
        {"1-bit fax WhiteIsZero inverted", Decoded(8, 1, 1, 0, {0x0F}, 4), 1, {0xF0}},
        {"1-bit fax BlackIsZero kept", Decoded(8, 1, 1, 1, {0x0F}, 3), 1, {0x0F}},
        {"1-bit pad bits cleared", Decoded(10, 1, 1, 0, {0x0F, 0x0F}), 1, {0xF0, 0xC0}},
        {"1-bit pad bits cleared, kept", Decoded(3, 1, 1, 1, {0xFF}), 1, {0xE0}},
        {"1-bit other photometric, raw rows inverted", Decoded(8, 1, 1, 4, {0x0F}), 1, {0xF0}},
        {"1-bit other photometric, fax rows kept", Decoded(8, 1, 1, 4, {0x0F}, 2), 1, {0x0F}},
    };
    for (const HandCase& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectedBitmap e = ExpectedPixels(c.image);
        EXPECT_EQ(e.depth, c.depth);
        EXPECT_EQ(e.width, c.image.width);
        EXPECT_EQ(e.height, 1u);
        EXPECT_EQ(e.rows, c.expected);
        // Rows carry no padding to a multiple of four bytes: three 8-bit pixels give a rowBytes of
        // 3.
        EXPECT_EQ(e.rowBytes, c.expected.size());
    }
}

TEST(OracleExpectedPixels, ShapesTheFilterDoesNotReadExpectNothing) {
    // Pairs of bits and samples per pixel. The 8-byte row made for each is enough for one pixel of
    // the largest, 16 x 3 = 48 bits.
    for (auto [bits, samples] : std::vector<std::pair<uint16_t, uint16_t>>{
             {2, 1}, {3, 1}, {7, 1}, {16, 1}, {8, 2}, {8, 4}, {16, 3}}) {
        LibtiffImage image = Decoded(1, bits, samples, 1, std::vector<uint8_t>(8, 0));
        // Depth 0 with empty rows is how ExpectedPixels says that the filter does not read such an
        // image.
        EXPECT_EQ(ExpectedPixels(image).depth, 0) << bits << "x" << samples;
        EXPECT_TRUE(ExpectedPixels(image).rows.empty());
    }
}

TEST(OracleExpectedPixels, RowsOfAWrittenFileFollowTheRowAccessor) {
    // Many rows, each different: Row(r) must find row r.
    TempDir dir;
    TiffRecipe s;
    s.width = 5;
    s.height = 9;
    s.photometric = 0;
    std::vector<uint8_t> rows = MakeRows(Pattern::Ramp, 5, 9, 8, 1, 1);
    WriteTiff(dir.File("r.tif"), s, rows);
    ExpectedBitmap e = ExpectedPixels(ReadWithLibtiff(dir.File("r.tif")));
    ASSERT_EQ(e.depth, 8);
    // WhiteIsZero makes every expected sample the complement of the written one. The cast is
    // needed because ~ works on int: ~0x10 is -17, and only the cast brings it to 0xEF.
    for (uint32_t r = 0; r < 9; ++r)
        for (uint32_t x = 0; x < 5; ++x)
            EXPECT_EQ(e.Row(r)[x], uint8_t(~rows[r * 5 + x]));
}

// ---------------------------------------------------------------------------------------
// Patterns.

TEST(OracleMakeRows, DeterministicPerSeedAndPadBitsClear) {
    for (Pattern p : {Pattern::Noise, Pattern::Photo, Pattern::Text, Pattern::Checker,
                      Pattern::AllWhite, Pattern::AllBlack, Pattern::Ramp}) {
        for (uint16_t bits : {1, 4, 5, 6, 8}) {
            SCOPED_TRACE(testing::Message() << int(p) << " bits " << bits);
            // A width of 37 leaves a partly used last byte at 1, 4, 5 and 6 bits; 8 bits always
            // fill it.
            const uint32_t w = 37, h = 13;
            std::vector<uint8_t> a = MakeRows(p, w, h, bits, 1, 7);
            size_t rowBytes = (size_t(w) * bits + 7) / 8;
            ASSERT_EQ(a.size(), rowBytes * h);
            EXPECT_EQ(a, MakeRows(p, w, h, bits, 1, 7));
            // Only these three patterns are required to change with the seed.
            if (p == Pattern::Noise || p == Pattern::Photo || p == Pattern::Text) {
                EXPECT_NE(a, MakeRows(p, w, h, bits, 1, 8));
            }
            // The number of bits used in the last byte of a row: 37 samples of 1 bit leave 5, so
            // the mask 0xFF >> 5 = 0x07 picks the three pad bits. At 8 bits this is 0 and the loop
            // is skipped, as the mask would cover a whole byte of real data.
            unsigned used = (w * bits) % 8;
            for (uint32_t r = 0; r < h && used != 0; ++r)
                EXPECT_EQ(a[r * rowBytes + rowBytes - 1] & (0xFF >> used), 0) << "row " << r;
        }
    }
    std::vector<uint8_t> rgb = MakeRows(Pattern::Photo, 20, 4, 8, 3, 1);
    EXPECT_EQ(rgb.size(), 240u);
}

TEST(OracleMakeRows, BilevelPatternsAreWhatTheyClaim) {
    EXPECT_EQ(MakeRows(Pattern::AllWhite, 16, 2, 1, 1, 0), std::vector<uint8_t>(4, 0xFF));
    EXPECT_EQ(MakeRows(Pattern::AllBlack, 16, 2, 1, 1, 0), std::vector<uint8_t>(4, 0x00));
    // White is 1 in these rows. The first row starts black, 01010101, and the second starts white.
    EXPECT_EQ(MakeRows(Pattern::Checker, 16, 2, 1, 1, 0),
              (std::vector<uint8_t>{0x55, 0x55, 0xAA, 0xAA}));
    // Three white samples of 4 bits fill 12 bits, and the other half of the second byte stays
    // clear.
    EXPECT_EQ(MakeRows(Pattern::AllWhite, 3, 1, 4, 1, 0), (std::vector<uint8_t>{0xFF, 0xF0}));
    // Ramp rows run through every 4-bit value.
    std::vector<uint8_t> ramp = MakeRows(Pattern::Ramp, 16, 1, 4, 1, 0);
    EXPECT_EQ(ramp, (std::vector<uint8_t>{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}));
}

TEST(OracleMakeRows, TextLooksScannedAndPhotoIsSmooth) {
    const uint32_t w = 400, h = 300;
    std::vector<uint8_t> text = MakeRows(Pattern::Text, w, h, 1, 1, 4);
    size_t black = 0, longWhiteRuns = 0;
    for (uint32_t y = 0; y < h; ++y) {
        uint32_t run = 0;
        for (uint32_t x = 0; x < w; ++x) {
            // A row takes 400 / 8 = 50 bytes, with the leftmost pixel in the top bit: x = 10 is
            // bit 5 of byte 1.
            bool white = (text[y * 50 + x / 8] >> (7 - x % 8)) & 1;
            black += !white;
            run = white ? run + 1 : 0;
            // Comparing with == counts a run once, as it reaches 100 pixels: a run of 250 adds one
            // and a run of 99 adds none.
            if (run == 100) ++longWhiteRuns;
        }
    }
    // The bounds on ink are 2400 and 30000 of the 120000 pixels.
    EXPECT_GT(black, w * h / 50);     // there is ink
    EXPECT_LT(black, w * h / 4);      // on a mostly white page
    EXPECT_GT(longWhiteRuns, h / 3u); // margins and gaps make long white runs

    std::vector<uint8_t> photo = MakeRows(Pattern::Photo, w, h, 8, 1, 4);
    uint64_t steps = 0;
    uint8_t low = 255, high = 0;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 1; x < w; ++x) {
            // The samples are widened to int first so that a falling step gives a negative
            // difference for abs.
            steps += uint64_t(std::abs(int(photo[y * w + x]) - int(photo[y * w + x - 1])));
            low = std::min(low, photo[y * w + x]);
            high = std::max(high, photo[y * w + x]);
        }
    // The division drops the fraction, so this holds whenever the mean step between neighbours is
    // below 6.
    EXPECT_LT(steps / (uint64_t(w - 1) * h), 6u); // neighbours are close
    EXPECT_GT(high - low, 150);                   // but the image spans most levels
}

TEST(OracleMakeRows, NoiseDefeatsLzwAndTextCompresses) {
    TempDir dir;
    TiffRecipe s;
    s.width = 256;
    s.height = 256;
    s.compression = 5;
    // One strip again, so that tag 279 gives the compressed size of the whole image.
    s.rowsPerStrip = 256;
    WriteTiff(dir.File("n.tif"), s, MakeRows(Pattern::Noise, 256, 256, 8, 1, 9));
    // Incompressible data grows by the 12-bit codes' overhead.
    EXPECT_GT(ParseRaw(dir.File("n.tif")).Tag(279), 256u * 256u);
    s.bitsPerSample = 1;
    s.compression = 4;
    s.photometric = 1;
    WriteTiff(dir.File("t.tif"), s, MakeRows(Pattern::Text, 256, 256, 1, 1, 9));
    // The bilevel image takes 8192 bytes uncompressed, so the fax coding must bring it below 4096.
    // The recipe still has 256 rows per strip, so this is again a single strip.
    EXPECT_LT(ParseRaw(dir.File("t.tif")).Tag(279), 256u * 256u / 8 / 2);
}

// ---------------------------------------------------------------------------------------
// The public sample files: libtiff's strip decoding through the oracle matches what tiffcp
// writes when it copies the file uncompressed into one strip.

TEST(OracleSamples, EverySampleFileDecodesAsTiffcpCopiesIt) {
    TB_NEEDS_SAMPLES();
    namespace fs = std::filesystem;
    TempDir dir;
    // Counts the files that reach the comparison. Several conditions below skip a file quietly,
    // and without the final check the test could pass having compared nothing.
    size_t compared = 0;
    for (const auto& entry : fs::directory_iterator(TB_TESTDATA_DIR)) {
        std::string path = entry.path().string();
        std::string ext = entry.path().extension().string();
        if (ext != ".tif" && ext != ".tiff") continue;
        SCOPED_TRACE(path);
        LibtiffImage image = ReadWithLibtiff(path);
        if (!image.ok) continue;
        EXPECT_EQ(image.rows.size(), size_t(image.rowBytes) * image.height);
        EXPECT_EQ(image.rowBytes,
                  (size_t(image.width) * image.bitsPerSample * image.samplesPerPixel + 7) / 8);
        if (image.photometric == 6 || image.samplesPerPixel == 0) continue; // colour-converted
        std::string copy = dir.File("copy.tif");
        // The options ask for what image.rows holds: no compression, interleaved samples and the
        // high bit first. Setting the strip height to the image height puts all rows in one strip.
        std::string command = "tiffcp -c none -p contig -f msb2lsb -r " +
                              std::to_string(image.height) + " '" + path + "' '" + copy +
                              "' >/dev/null 2>&1";
        // A failed copy must skip the file: copy.tif is reused for every sample, and an earlier
        // copy could still be there.
        if (std::system(command.c_str()) != 0) continue;
        RawTiff raw = ParseRaw(copy);
        auto offsets = raw.tags.find(273); // tiled copies have no strips
        if (offsets == raw.tags.end() || offsets->second.size() != 1) continue;
        std::vector<uint8_t> stored = RawStrips(raw);
        // The stored strip may be longer than the decoded rows but not shorter. Without this
        // check, resize could pad a short strip with zeros.
        ASSERT_GE(stored.size(), image.rows.size());
        stored.resize(image.rows.size());
        EXPECT_TRUE(stored == image.rows);
        ++compared;
    }
    // The 1-, 4- and 8-bit, RGB and fax samples at least.
    EXPECT_GE(compared, 10u);
}

TEST(OracleSamples, KnownSampleFilesDecode) {
    TB_NEEDS_SAMPLES();
    struct Known {
        const char* file;
        // `depth` is that of the bitmap the filter would produce, not of the file: the 4-bit
        // palette sample is expected at 8.
        uint16_t bits, samples, photometric, compression, depth;
    };
    for (const Known& k : std::vector<Known>{
             {"miniswhite-1c-1b.tiff", 1, 1, 0, 1, 1},
             {"minisblack-1c-8b.tiff", 8, 1, 1, 1, 8},
             {"palette-1c-1b.tiff", 1, 1, 3, 1, 1},
             {"palette-1c-4b.tiff", 4, 1, 3, 1, 8},
             {"palette-1c-8b.tiff", 8, 1, 3, 1, 8},
             {"rgb-3c-8b.tiff", 8, 3, 2, 1, 24},
             {"testfax4.tiff", 1, 1, 0, 4, 1},
         }) {
        SCOPED_TRACE(k.file);
        LibtiffImage image = ReadWithLibtiff(std::string(TB_TESTDATA_DIR) + "/" + k.file);
        ASSERT_TRUE(image.ok);
        EXPECT_EQ(image.bitsPerSample, k.bits);
        EXPECT_EQ(image.samplesPerPixel, k.samples);
        EXPECT_EQ(image.photometric, k.photometric);
        EXPECT_EQ(image.compression, k.compression);
        // A ColorMap must be reported for the palette samples and for no others.
        EXPECT_EQ(image.colorMap.empty(), k.photometric != 3);
        ExpectedBitmap e = ExpectedPixels(image);
        EXPECT_EQ(e.depth, k.depth);
        EXPECT_EQ(e.rows.size(), size_t(e.rowBytes) * image.height);
    }
}

} // namespace
} // namespace tbtest
