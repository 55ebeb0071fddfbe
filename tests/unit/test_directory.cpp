// Header and directory parse, strip table load and byte-order routines, on hand-built files in
// both byte orders.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "hostio/file_blocks.h"
#include "hostio/platform.h"
#include "reader/directory.h"
#include "tests/support/test_support.h"
#include "tests/support/tiff_bytes.h"

namespace {

using tb::Directory;
using tb::TiffInfo;
using tbtest::TiffBytes;

struct Parsed {
    int16_t code = 0;
    TiffInfo info;
    tb::DirectoryState dir;
    int32_t handleAfter = 0; // FileHandle once the parse returned
};

Parsed ParseBytes(const std::vector<uint8_t>& bytes) {
    tbtest::TempDir dir;
    const std::string path = dir.File("t.tif");
    tbtest::WriteFile(path, bytes);
    tbtest::FileBlock block(path);
    Parsed p;
    // Something other than the defaults, to see that the parse replaces it.
    p.info.Width = 999;
    p.info.BitmapDepth = 77;
    p.code = tb::ParseDirectory(block, p.info);
    p.dir = Directory();
    p.handleAfter = block.FileHandle();
    return p;
}

struct Loaded {
    int16_t parse = 0, load = 0;
    std::vector<uint32_t> counts, offsets;
    bool tableEmpty = false; // the table holds no block after the load
};

// Parses, then loads the strip table as the read driver does (the file open again).
Loaded LoadBytes(const std::vector<uint8_t>& bytes) {
    tbtest::TempDir dir;
    const std::string path = dir.File("t.tif");
    tbtest::WriteFile(path, bytes);
    tbtest::FileBlock block(path);
    Loaded l;
    TiffInfo info;
    l.parse = tb::ParseDirectory(block, info);
    EXPECT_EQ(tb::FileBlockOpen(block, tb::OPEN_READ), 0);
    tb::StripTable t;
    l.load = tb::LoadStripTable(block, t);
    l.tableEmpty = t.StripByteCounts == nullptr;
    if (l.load == 0) {
        const uint32_t n = Directory().StripCount;
        l.counts.assign(t.StripByteCounts, t.StripByteCounts + n);
        l.offsets.assign(t.StripOffsets, t.StripOffsets + n);
        tb::FreeStripTable(t);
    }
    tb::FileBlockClose(block);
    return l;
}

std::vector<uint8_t> Zeros(size_t n) {
    return std::vector<uint8_t>(n, 0);
}

class ByteOrder : public ::testing::TestWithParam<bool> {
  protected:
    bool big() const { return GetParam(); }
    TiffBytes Bytes() const { return TiffBytes(big()); }
};

INSTANTIATE_TEST_SUITE_P(Both, ByteOrder, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "MM" : "II"; });

// What a parse of one directory must give, in either byte order.
struct DirectoryCase {
    const char* name;
    std::function<void(TiffBytes&)> build;
    int16_t code;
    TiffInfo info; // ByteOrder is filled in per byte order
    uint16_t sampleDepth;
};

TiffInfo Info(uint16_t w, uint16_t h, uint16_t bps, uint16_t comp, uint16_t spp, uint16_t photo,
              uint16_t planar, uint16_t depth) {
    TiffInfo i;
    i.Width = w;
    i.Height = h;
    i.BitsPerSample = bps;
    i.Compression = comp;
    i.SamplesPerPixel = spp;
    i.Photometric = photo;
    i.PlanarConfig = planar;
    i.BitmapDepth = depth;
    return i;
}

const std::vector<DirectoryCase>& DirectoryCases() {
    static const std::vector<DirectoryCase> cases = {
        {"rgb",
         [](TiffBytes& t) {
             t.Short(256, 40).Short(257, 30).Add(258, 3, {8, 8, 8}).Short(259, 1);
             t.Short(262, 2).Short(277, 3).Short(284, 1);
         },
         0, Info(40, 30, 8, 1, 3, 2, 1, 24), 24},
        {"three_eights_without_samples",
         [](TiffBytes& t) {
             t.Short(256, 5).Short(257, 6).Add(258, 3, {8, 8, 8});
         },
         0, Info(5, 6, 8, 1, 1, 1, 1, 8), 24},
        {"three_samples_ending_in_sixteen",
         [](TiffBytes& t) {
             t.Add(258, 3, {8, 8, 16}).Short(277, 3);
         },
         0, Info(0, 0, 8, 1, 3, 1, 1, 24), 8},
        {"bits_as_long",
         [](TiffBytes& t) {
             t.Add(258, 4, {8, 8, 8}).Short(277, 3);
         },
         0, Info(0, 0, 8, 1, 3, 1, 1, 24), 24},
        {"four_bit", [](TiffBytes& t) { t.Short(258, 4).Short(262, 3); }, 0,
         Info(0, 0, 4, 1, 1, 3, 1, 8), 4},
        {"sixteen_bit", [](TiffBytes& t) { t.Short(258, 16); }, 0, Info(0, 0, 16, 1, 1, 1, 1, 8),
         16},
        {"width_as_long_keeps_low_bits",
         [](TiffBytes& t) { t.Long(256, 70000).Long(257, 65536 + 17); }, 0,
         Info(4464, 17, 1, 1, 1, 1, 1, 1), 1},
        {"huffman_without_photometric_is_white_is_zero", [](TiffBytes& t) { t.Short(259, 2); }, 0,
         Info(0, 0, 1, 2, 1, 0, 1, 1), 1},
        {"huffman_with_photometric_keeps_it", [](TiffBytes& t) { t.Short(262, 1).Short(259, 2); },
         0, Info(0, 0, 1, 2, 1, 1, 1, 1), 1},
        // every fax coding without one is WhiteIsZero, as libtiff shows it; others BlackIsZero
        {"t4_without_photometric_is_white_is_zero", [](TiffBytes& t) { t.Short(259, 3); }, 0,
         Info(0, 0, 1, 3, 1, 0, 1, 1), 1},
        {"t6_without_photometric_is_white_is_zero", [](TiffBytes& t) { t.Short(259, 4); }, 0,
         Info(0, 0, 1, 4, 1, 0, 1, 1), 1},
        {"t6_with_photometric_keeps_it", [](TiffBytes& t) { t.Short(262, 1).Short(259, 4); }, 0,
         Info(0, 0, 1, 4, 1, 1, 1, 1), 1},
        {"packbits_without_photometric_is_black_is_zero", [](TiffBytes& t) { t.Short(259, 32773); },
         0, Info(0, 0, 1, 32773, 1, 1, 1, 1), 1},
        {"later_duplicate_wins", [](TiffBytes& t) { t.Short(256, 10).Short(256, 20); }, 0,
         Info(20, 0, 1, 1, 1, 1, 1, 1), 1},
        {"unknown_tags_skipped",
         [](TiffBytes& t) { t.Raw(278, 99, 7, 5).Raw(254, 3, 2, 0).Short(256, 3); }, 0,
         Info(3, 0, 1, 1, 1, 1, 1, 1), 1},
        {"empty_directory", [](TiffBytes&) {}, 0, Info(0, 0, 1, 1, 1, 1, 1, 1), 1},
        // A failing entry stops the parse; the entries after it are not looked at, but the
        // depth is still set from what was parsed.
        {"width_count_two_stops",
         [](TiffBytes& t) {
             t.Short(258, 8).Add(256, 3, {10, 11}).Short(257, 30).Short(259, 2);
         },
         ERR_BAD_FILE, Info(0, 0, 8, 1, 1, 1, 1, 8), 8},
        {"huffman_then_bad_entry_still_white_is_zero",
         [](TiffBytes& t) { t.Short(259, 2).Raw(257, 3, 0, 5).Short(262, 1); }, ERR_BAD_FILE,
         Info(0, 0, 1, 2, 1, 0, 1, 1), 1},
        {"width_as_sshort", [](TiffBytes& t) { t.Short(257, 9).Add(256, 8, {10}); }, ERR_BAD_FILE,
         Info(0, 9, 1, 1, 1, 1, 1, 1), 1},
        {"width_as_rational", [](TiffBytes& t) { t.Add(256, 5, {10}); }, ERR_BAD_FILE,
         Info(0, 0, 1, 1, 1, 1, 1, 1), 1},
        // More than three values are those of four samples or more: with fewer samples the
        // parse, read to its end, fails.
        {"four_bits_per_sample_values",
         [](TiffBytes& t) {
             t.Add(258, 3, {8, 8, 8, 8});
         },
         ERR_BAD_FILE, Info(0, 0, 8, 1, 1, 1, 1, 8), 8},
        {"four_bits_per_sample_values_of_four_samples",
         [](TiffBytes& t) {
             t.Add(258, 3, {8, 8, 8, 8}).Short(277, 4).Short(262, 2);
         },
         0, Info(0, 0, 8, 1, 4, 2, 1, 24), 8},
        {"bits_per_sample_count_zero", [](TiffBytes& t) { t.Add(258, 3, {}); }, 0,
         Info(0, 0, 0, 1, 1, 1, 1, 8), 0},
        // An array whose offset lies beyond the file leaves its slots at 0.
        {"bits_per_sample_out_of_file", [](TiffBytes& t) { t.Raw(258, 3, 3, 100000); }, 0,
         Info(0, 0, 0, 1, 1, 1, 1, 8), 0},
        {"predictor_and_options_as_long",
         [](TiffBytes& t) { t.Long(317, 0x10002).Long(292, 0xABCD0004).Short(266, 2); }, 0,
         Info(0, 0, 1, 1, 1, 1, 1, 1), 1},
    };
    return cases;
}

TEST_P(ByteOrder, DirectoryCasesGiveTheirInfo) {
    for (const DirectoryCase& c : DirectoryCases()) {
        SCOPED_TRACE(c.name);
        TiffBytes t = Bytes();
        c.build(t);
        const Parsed p = ParseBytes(t.Build());
        EXPECT_EQ(p.code, c.code);
        EXPECT_EQ(p.info.ByteOrder, big() ? 0x4D4D : 0x4949);
        EXPECT_EQ(p.info.Width, c.info.Width);
        EXPECT_EQ(p.info.Height, c.info.Height);
        EXPECT_EQ(p.info.BitsPerSample, c.info.BitsPerSample);
        EXPECT_EQ(p.info.Compression, c.info.Compression);
        EXPECT_EQ(p.info.SamplesPerPixel, c.info.SamplesPerPixel);
        EXPECT_EQ(p.info.Photometric, c.info.Photometric);
        EXPECT_EQ(p.info.PlanarConfig, c.info.PlanarConfig);
        EXPECT_EQ(p.info.BitmapDepth, c.info.BitmapDepth);
        EXPECT_EQ(p.dir.SampleDepth, c.sampleDepth);
        EXPECT_EQ(p.dir.SwapBytes, big());
        EXPECT_EQ(p.handleAfter, -1) << "the parse closes the file";
    }
}

TEST_P(ByteOrder, SingleValuesOfTheDirectoryState) {
    TiffBytes t = Bytes();
    t.Long(317, 0x10002).Long(292, 0xABCD0004).Short(266, 2);
    const Parsed p = ParseBytes(t.Build());
    ASSERT_EQ(p.code, 0);
    EXPECT_EQ(p.dir.Predictor, 2);
    EXPECT_EQ(p.dir.T4Options, 4);
    EXPECT_EQ(p.dir.FillOrder, 2);
    EXPECT_EQ(p.dir.StripOffsetsPos, 0u);
    EXPECT_EQ(p.dir.ColorMapPos, 0u);
}

TEST_P(ByteOrder, ArrayPositionsPointAtTheValues) {
    TiffBytes t = Bytes();
    t.Add(273, 3, {100, 200});                   // entry 0: fits in the value field
    t.Add(279, 4, {10, 20, 30});                 // entry 1: 12 bytes, in the data area
    t.Add(320, 3, std::vector<uint32_t>(48, 7)); // entry 2: 96 bytes after entry 1's
    const Parsed p = ParseBytes(t.Build());
    ASSERT_EQ(p.code, 0);
    const uint32_t data = t.EntryPosition(3) + 4;
    EXPECT_EQ(p.dir.StripOffsetsPos, t.EntryPosition(0) + 8);
    EXPECT_EQ(p.dir.StripOffsetsType, 3);
    EXPECT_EQ(p.dir.StripCount, 2);
    EXPECT_EQ(p.dir.StripByteCountsPos, data);
    EXPECT_EQ(p.dir.StripByteCountsType, 4);
    EXPECT_EQ(p.dir.ColorMapPos, data + 12);
    EXPECT_EQ(p.dir.ColorMapCount, 48);
}

// Each single-valued tag in SHORT and LONG form: a count of 1 stores the value (a LONG its
// low 16 bits), any other count or type stops the parse, whether or not the values would
// fit in the entry's value field.
TEST_P(ByteOrder, SingleValuedTagsInEachForm) {
    struct Tag {
        uint16_t tag;
        std::function<uint16_t(const Parsed&)> stored;
    };
    const Tag tags[] = {
        {256, [](const Parsed& p) { return p.info.Width; }},
        {257, [](const Parsed& p) { return p.info.Height; }},
        {259, [](const Parsed& p) { return p.info.Compression; }},
        {262, [](const Parsed& p) { return p.info.Photometric; }},
        {266, [](const Parsed& p) { return p.dir.FillOrder; }},
        {277, [](const Parsed& p) { return p.info.SamplesPerPixel; }},
        {284, [](const Parsed& p) { return p.info.PlanarConfig; }},
        {292, [](const Parsed& p) { return p.dir.T4Options; }},
        {317, [](const Parsed& p) { return p.dir.Predictor; }},
    };
    for (const Tag& tag : tags) {
        SCOPED_TRACE(tag.tag);
        // The value comes before a later entry the failing forms must keep from being read.
        const auto parse = [&](uint16_t type, std::vector<uint32_t> values) {
            TiffBytes t = Bytes();
            t.Add(tag.tag, type, values).Short(tag.tag == 256 ? 257 : 256, 9);
            return ParseBytes(t.Build());
        };
        const Parsed asShort = parse(3, {41});
        EXPECT_EQ(asShort.code, 0);
        EXPECT_EQ(tag.stored(asShort), 41);
        const Parsed asLong = parse(4, {0x2A0000 + 42});
        EXPECT_EQ(asLong.code, 0);
        EXPECT_EQ(tag.stored(asLong), 42);
        const Parsed defaults = parse(3, {}); // the default of the field, to see it is kept
        EXPECT_EQ(defaults.code, ERR_BAD_FILE);
        const uint16_t defaultValue = tag.stored(ParseBytes(Bytes().Build()));
        struct Bad {
            uint16_t type;
            std::vector<uint32_t> values;
        } bad[] = {
            {3, {7, 7}},    // SHORT x 2: fits in the field
            {3, {7, 7, 7}}, // SHORT x 3: stored elsewhere
            {4, {7, 7}},    // LONG x 2: stored elsewhere
            {1, {7}},       // BYTE
            {8, {7}},       // SSHORT
            {9, {7}},       // SLONG
            {5, {7}},       // RATIONAL
        };
        for (const Bad& b : bad) {
            SCOPED_TRACE(::testing::Message() << "type " << b.type << " x " << b.values.size());
            const Parsed p = parse(b.type, b.values);
            EXPECT_EQ(p.code, ERR_BAD_FILE);
            EXPECT_EQ(tag.stored(p), defaultValue);
            EXPECT_EQ(tag.tag == 256 ? p.info.Height : p.info.Width, 0) << "later entry read";
            EXPECT_NE(p.info.BitmapDepth, 0) << "the depth is set after a failing entry";
        }
    }
}

// The four array tags in SHORT and LONG form with 1 to 3 values, inside the value field or
// beyond it.
TEST_P(ByteOrder, ArrayTagsInEachForm) {
    for (uint16_t type : {uint16_t(3), uint16_t(4)}) {
        for (uint32_t n : {1u, 2u, 3u}) {
            SCOPED_TRACE(::testing::Message() << "type " << type << " x " << n);
            std::vector<uint32_t> values;
            for (uint32_t i = 0; i < n; ++i)
                values.push_back(type == 4 ? 0x50000 + 8 : 8);
            const bool inField = n * (type == 4 ? 4 : 2) <= 4;
            for (uint16_t tag : {uint16_t(258), uint16_t(273), uint16_t(279), uint16_t(320)}) {
                SCOPED_TRACE(tag);
                TiffBytes t = Bytes();
                t.Add(tag, type, values).Short(256, 5);
                const Parsed p = ParseBytes(t.Build());
                ASSERT_EQ(p.code, 0);
                EXPECT_EQ(p.info.Width, 5);
                const uint32_t position = inField ? t.EntryPosition(0) + 8 : t.EntryPosition(2) + 4;
                switch (tag) {
                case 258:
                    // The first slot gives its low 16 bits; the third must be 8 as a whole
                    // (not only in its low 16 bits) to make the depth 24.
                    EXPECT_EQ(p.info.BitsPerSample, 8);
                    EXPECT_EQ(p.dir.SampleDepth, n == 3 && type == 3 ? 24 : 8);
                    break;
                case 273:
                    EXPECT_EQ(p.dir.StripOffsetsPos, position);
                    EXPECT_EQ(p.dir.StripOffsetsType, type);
                    EXPECT_EQ(p.dir.StripCount, n);
                    break;
                case 279:
                    EXPECT_EQ(p.dir.StripByteCountsPos, position);
                    EXPECT_EQ(p.dir.StripByteCountsType, type);
                    break;
                case 320:
                    EXPECT_EQ(p.dir.ColorMapPos, position);
                    EXPECT_EQ(p.dir.ColorMapCount, int16_t(n));
                    break;
                }
            }
        }
    }
}

// Counts and offsets from the file never carry a read beyond what they index: the strip count
// is the low 16 bits of the entry's count, unsigned, a count that does not fit them is refused,
// and values whose offset lies beyond the file (or beyond what a seek reaches) leave their
// slots cleared.
TEST_P(ByteOrder, HostileStripValues) {
    struct Case {
        const char* name;
        std::function<void(TiffBytes&)> build;
        uint16_t stripCount;
        std::vector<uint32_t> offsets, counts; // file length 200, zeros but byte 196 = 5
        int16_t load = 0;
    };
    const std::vector<Case> cases = {
        // More strips than 16 bits count: the rest of the file would be read as two strips.
        {"count_beyond_16_bits",
         [](TiffBytes& t) { t.Raw(273, 3, 0x10002, 150).Raw(279, 3, 0x70002, 160); },
         2,
         {},
         {},
         ERR_BAD_FILE},
        // Offsets the file does not hold: the load fails.
        {"offsets_beyond_file",
         [](TiffBytes& t) { t.Raw(273, 4, 3, 5000).Raw(279, 4, 3, 6000); },
         3,
         {},
         {},
         ERR_BAD_FILE},
        {"offsets_beyond_2g",
         [](TiffBytes& t) { t.Raw(273, 4, 2, 0x90000000).Raw(279, 4, 2, 0xFFFFFFF0); },
         2,
         {},
         {},
         ERR_BAD_FILE},
        // Half of the counts arrive: they are derived from the offsets instead.
        {"counts_cut_by_file_end",
         [](TiffBytes& t) { t.Raw(273, 4, 2, 150).Raw(279, 4, 2, 196); },
         2,
         {0, 0},
         {0, 200}},
        // 65535 strips are a table of 512 KiB, whose offsets this file does not hold.
        {"count_65535_beyond_file",
         [](TiffBytes& t) { t.Raw(273, 4, 0xFFFF, 8); },
         0xFFFF,
         {},
         {},
         ERR_BAD_FILE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiffBytes t = Bytes();
        c.build(t);
        std::vector<uint8_t> bytes = t.Build();
        bytes.resize(200, 0);
        bytes[196] = 5;
        const Loaded l = LoadBytes(bytes);
        EXPECT_EQ(l.parse, 0);
        EXPECT_EQ(Directory().StripCount, c.stripCount);
        ASSERT_EQ(l.load, c.load);
        EXPECT_EQ(l.offsets, c.offsets);
        EXPECT_EQ(l.counts, c.counts);
    }
}

// count x size is computed without wrap-around, and a type outside TIFF 6.0's twelve counts
// one byte per value.
TEST_P(ByteOrder, LocatingValuesBySize) {
    struct Case {
        uint16_t type;
        uint32_t count;
        bool inField;
    } cases[] = {
        {4, 1, true},           {4, 2, false},           {3, 2, true},  {3, 3, false},
        {1, 4, true},           {1, 5, false},           {5, 1, false}, {12, 1, false},
        {0, 4, true},           {0, 5, false},           {13, 4, true}, {0xFFFF, 5, false},
        {4, 0x40000001, false}, // 4 x count wraps to 4 in 32 bits
        {3, 0x80000002, false}, {12, 0x20000000, false}, {4, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << " count " << c.count);
        TiffBytes t = Bytes();
        t.Raw(273, c.type, c.count, 0x1234);
        const Parsed p = ParseBytes(t.Build());
        ASSERT_EQ(p.code, 0);
        EXPECT_EQ(p.dir.StripOffsetsPos, c.inField ? t.EntryPosition(0) + 8 : 0x1234u);
        EXPECT_EQ(p.dir.StripOffsetsType, c.type);
        EXPECT_EQ(p.dir.StripCount, uint16_t(c.count));
        EXPECT_EQ(p.dir.StripCountTooLarge, c.count > 0xFFFF);
    }
}

TEST_P(ByteOrder, HeaderAndDirectoryRefusals) {
    const std::vector<uint8_t> good = [&] {
        TiffBytes t = Bytes();
        t.Short(256, 1);
        return t.Build();
    }();
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int16_t code;
        uint16_t byteOrder; // 0: the header was refused before the mark was stored
    };
    std::vector<uint8_t> im = good;
    im[0] = 'I';
    im[1] = 'M';
    std::vector<uint8_t> version43 = TiffBytes(big()).Short(256, 1).Build(43);
    std::vector<uint8_t> farIfd = good;
    farIfd[big() ? 7 : 4] = 0xF0; // offset 240 or 0xF0000008, beyond the file either way
    std::vector<uint8_t> hugeIfd = good;
    hugeIfd[big() ? 4 : 7] = 0x80; // above 2^31
    std::vector<uint8_t> cutEntries(good.begin(), good.begin() + 10 + 11);
    std::vector<uint8_t> cutCount(good.begin(), good.begin() + 9);
    const uint16_t mark = big() ? 0x4D4D : 0x4949;
    const Case cases[] = {
        {"five_bytes", std::vector<uint8_t>(good.begin(), good.begin() + 5), ERR_BAD_FILE, 0},
        {"empty", {}, ERR_BAD_FILE, 0},
        {"seven_bytes", std::vector<uint8_t>(good.begin(), good.begin() + 7), ERR_BAD_FILE, 0},
        {"letters_im", im, ERR_BAD_FILE, 0},
        {"version_43", version43, ERR_BAD_FILE, mark},
        {"directory_beyond_file", farIfd, ERR_BAD_FILE, mark},
        {"directory_beyond_2g", hugeIfd, ERR_BAD_FILE, mark},
        {"entry_count_cut", cutCount, ERR_BAD_FILE, mark},
        {"entries_cut", cutEntries, ERR_BAD_FILE, mark},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed p = ParseBytes(c.bytes);
        EXPECT_EQ(p.code, c.code);
        EXPECT_EQ(p.handleAfter, -1);
        EXPECT_EQ(p.info.ByteOrder, c.byteOrder);
        // The header or the entries could not be read: the defaults, no depth.
        EXPECT_EQ(p.info.Width, 0);
        EXPECT_EQ(p.info.BitsPerSample, 1);
        EXPECT_EQ(p.info.BitmapDepth, 0);
    }
}

TEST_P(ByteOrder, EntryCountLimit) {
    // 2730 entries (32760 bytes) are read in one piece; 2731 are refused before any is read.
    for (uint32_t n : {2730u, 2731u, 65535u}) {
        SCOPED_TRACE(n);
        TiffBytes t = Bytes();
        for (uint32_t i = 0; i + 1 < n && i < 2729; ++i)
            t.Short(1000, i);
        t.Short(256, 33);
        std::vector<uint8_t> bytes = t.Build();
        // Patch the entry count for the counts above what the entries fill.
        bytes[big() ? 8 : 9] = uint8_t(n >> 8);
        bytes[big() ? 9 : 8] = uint8_t(n);
        if (n == 2730) {
            const Parsed p = ParseBytes(bytes);
            EXPECT_EQ(p.code, 0);
            EXPECT_EQ(p.info.Width, 33);
        } else {
            bytes.resize(bytes.size() + 12 * (n - 2730), 0);
            const Parsed p = ParseBytes(bytes);
            EXPECT_EQ(p.code, ERR_NO_MEMORY);
            EXPECT_EQ(p.handleAfter, -1);
        }
    }
}

TEST(Directory, MissingFileIsOpenFailure) {
    tbtest::TempDir dir;
    tbtest::FileBlock block(dir.File("absent.tif"));
    TiffInfo info;
    info.Width = 5;
    EXPECT_EQ(tb::ParseDirectory(block, info), ERR_OPEN_READ);
    EXPECT_EQ(block.FileHandle(), -1);
}

TEST(Directory, EachParseStartsFromTheDefaults) {
    const Parsed first = ParseBytes(TiffBytes()
                                        .Short(317, 2)
                                        .Short(266, 2)
                                        .Short(292, 4)
                                        .Add(258, 3, {8, 8, 8})
                                        .Add(273, 4, {8, 9})
                                        .Add(279, 4, {1, 1})
                                        .Add(320, 3, std::vector<uint32_t>(6, 0))
                                        .Build());
    ASSERT_EQ(first.code, 0);
    ASSERT_EQ(first.dir.StripCount, 2);
    const Parsed second = ParseBytes(TiffBytes(true).Short(256, 1).Build());
    ASSERT_EQ(second.code, 0);
    const tb::DirectoryState defaults;
    EXPECT_EQ(second.dir.Predictor, defaults.Predictor);
    EXPECT_EQ(second.dir.FillOrder, defaults.FillOrder);
    EXPECT_EQ(second.dir.T4Options, defaults.T4Options);
    EXPECT_EQ(second.dir.SampleDepth, defaults.SampleDepth);
    EXPECT_EQ(second.dir.StripOffsetsPos, 0u);
    EXPECT_EQ(second.dir.StripByteCountsPos, 0u);
    EXPECT_EQ(second.dir.ColorMapPos, 0u);
    EXPECT_EQ(second.dir.ColorMapCount, 0);
    EXPECT_TRUE(second.dir.SwapBytes);
}

TEST(Directory, EntryBufferAllocationFailure) {
    const std::vector<uint8_t> bytes = TiffBytes().Short(256, 4).Build();
    tb::platform::FaultPlan plan;
    plan.failAllocation = 1;
    tbtest::TempDir dir;
    tbtest::WriteFile(dir.File("t.tif"), bytes);
    tbtest::FileBlock block(dir.File("t.tif"));
    TiffInfo info;
    // The first allocation after the plan is set is the entry buffer (the file block exists).
    tb::platform::SetFaultPlan(plan);
    const int16_t code = tb::ParseDirectory(block, info);
    tb::platform::ClearFaultPlan();
    EXPECT_EQ(code, ERR_NO_MEMORY);
    EXPECT_EQ(block.FileHandle(), -1);
}

TEST(Directory, ParseFreesWhatItAllocates) {
    const std::vector<uint8_t> bytes =
        TiffBytes().Short(256, 4).Add(258, 3, {8, 8, 8}).Add(256, 3, {1, 2}).Build();
    tbtest::TempDir dir;
    tbtest::WriteFile(dir.File("t.tif"), bytes);
    tbtest::FileBlock block(dir.File("t.tif"));
    const auto before = tb::platform::GetMemoryCounters();
    TiffInfo info;
    EXPECT_EQ(tb::ParseDirectory(block, info), ERR_BAD_FILE);
    const auto after = tb::platform::GetMemoryCounters();
    EXPECT_EQ(after.liveBlocks, before.liveBlocks);
    EXPECT_GT(after.allocations, before.allocations);
}

// --- Strip table ---

TEST_P(ByteOrder, StripTables) {
    struct Case {
        const char* name;
        std::function<void(TiffBytes&)> build;
        size_t fileLength; // the tail makes the file this long
        std::vector<uint32_t> offsets, counts;
    };
    const std::vector<Case> cases = {
        // Two SHORT offsets and counts fit in their entries' own value fields.
        {"short_offsets_in_field",
         [](TiffBytes& t) {
             t.Add(273, 3, {100, 150}).Add(279, 3, {50, 60});
         },
         300,
         {100, 150},
         {50, 60}},
        {"counts_kept",
         [](TiffBytes& t) {
             t.Add(273, 4, {100, 150, 170}).Add(279, 4, {5, 6, 7});
         },
         300,
         {100, 150, 170},
         {5, 6, 7}},
        // Later counts are not compared with anything.
        {"later_counts_unchecked",
         [](TiffBytes& t) {
             t.Add(273, 4, {100, 150}).Add(279, 4, {5, 99999});
         },
         300,
         {100, 150},
         {5, 99999}},
        {"single_strip_runs_to_end",
         [](TiffBytes& t) { t.Add(273, 4, {120}).Add(279, 4, {7}); },
         300,
         {120},
         {180}},
        {"single_strip_count_too_large",
         [](TiffBytes& t) { t.Add(273, 3, {120}).Add(279, 4, {70000}); },
         300,
         {120},
         {180}},
        {"counts_absent",
         [](TiffBytes& t) {
             t.Add(273, 4, {100, 130, 200});
         },
         300,
         {100, 130, 200},
         {30, 70, 100}},
        {"first_count_beyond_file",
         [](TiffBytes& t) {
             t.Add(273, 4, {100, 130, 200}).Add(279, 3, {301, 1, 1});
         },
         300,
         {100, 130, 200},
         {30, 70, 100}},
        {"first_count_equal_to_file",
         [](TiffBytes& t) {
             t.Add(273, 4, {100, 130}).Add(279, 3, {300, 1});
         },
         300,
         {100, 130},
         {300, 1}},
        // Offsets out of order or beyond the file wrap around in unsigned 32 bits.
        {"decreasing_offsets_wrap",
         [](TiffBytes& t) {
             t.Add(273, 4, {200, 100});
         },
         300,
         {200, 100},
         {uint32_t(-100), 200}},
        {"offset_beyond_file_wraps",
         [](TiffBytes& t) { t.Add(273, 4, {400}); },
         300,
         {400},
         {uint32_t(-100)}},
        {"no_strips", [](TiffBytes& t) { t.Add(273, 4, {}).Add(279, 4, {}); }, 300, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiffBytes t = Bytes();
        c.build(t);
        ASSERT_LT(t.TailOffset(), c.fileLength);
        t.Tail(Zeros(c.fileLength - t.TailOffset()));
        const std::vector<uint8_t> bytes = t.Build();
        ASSERT_EQ(bytes.size(), c.fileLength);
        const Loaded l = LoadBytes(bytes);
        EXPECT_EQ(l.parse, 0);
        ASSERT_EQ(l.load, 0);
        EXPECT_EQ(l.offsets, c.offsets);
        EXPECT_EQ(l.counts, c.counts);
    }
}

// Arrays are read whole, in pieces a file read can carry, up to the largest strip count.
TEST_P(ByteOrder, LargeStripTablesLoadCompletely) {
    for (uint32_t n : {8191u, 8192u, 16384u, 32767u, 32768u, 40000u, 65535u}) {
        SCOPED_TRACE(n);
        std::vector<uint32_t> offsets(n), counts(n);
        for (uint32_t i = 0; i < n; ++i) {
            offsets[i] = 1000 + 3 * i;
            counts[i] = i % 3 + 1;
        }
        TiffBytes t = Bytes();
        t.Add(273, 4, offsets).Add(279, n % 2 ? 3 : 4, counts);
        const Loaded l = LoadBytes(t.Build());
        ASSERT_EQ(l.load, 0);
        EXPECT_EQ(l.offsets, offsets);
        EXPECT_EQ(l.counts, counts);
    }
}

TEST(StripTable, CountsBeyond16BitsAreRefusedBeforeAnyAllocation) {
    // 65536 and 70000 strips: their low 16 bits would make tables of 0 and 4464 strips.
    for (uint32_t n : {65536u, 70000u}) {
        SCOPED_TRACE(n);
        TiffBytes t;
        t.Raw(273, 4, n, 8).Raw(279, 4, n, 8);
        const Loaded l = LoadBytes(t.Build());
        EXPECT_EQ(l.parse, 0);
        EXPECT_EQ(l.load, ERR_BAD_FILE);
        EXPECT_TRUE(l.tableEmpty);
    }
}

TEST(StripTable, AllocationSizesAndClears) {
    for (int16_t n : {int16_t(0), int16_t(1), int16_t(8192), int16_t(32767)}) {
        SCOPED_TRACE(n);
        const auto before = tb::platform::GetMemoryCounters();
        tb::StripTable t;
        ASSERT_EQ(tb::AllocStripTable(t, n), 0);
        const auto during = tb::platform::GetMemoryCounters();
        EXPECT_EQ(during.liveBytes - before.liveBytes, size_t(n) * 8 + 4);
        EXPECT_EQ(reinterpret_cast<uint8_t*>(t.StripOffsets) -
                      reinterpret_cast<uint8_t*>(t.StripByteCounts),
                  ptrdiff_t(n) * 4);
        for (int32_t i = 0; i <= 2 * n; ++i)
            ASSERT_EQ(t.StripByteCounts[i], 0u) << i;
        tb::FreeStripTable(t);
        EXPECT_EQ(t.StripByteCounts, nullptr);
        EXPECT_EQ(tb::platform::GetMemoryCounters().liveBytes, before.liveBytes);
    }
    tb::StripTable refused;
    EXPECT_EQ(tb::AllocStripTable(refused, -1), ERR_NO_MEMORY);
    EXPECT_EQ(refused.StripByteCounts, nullptr);
}

TEST(StripTable, AllocationFailure) {
    const std::vector<uint8_t> bytes = TiffBytes().Add(273, 4, {8, 9}).Build();
    tbtest::TempDir dir;
    tbtest::WriteFile(dir.File("t.tif"), bytes);
    tbtest::FileBlock block(dir.File("t.tif"));
    TiffInfo info;
    ASSERT_EQ(tb::ParseDirectory(block, info), 0);
    ASSERT_EQ(tb::FileBlockOpen(block, tb::OPEN_READ), 0);
    tb::platform::FaultPlan plan;
    plan.failAllocation = 1;
    tb::platform::SetFaultPlan(plan);
    tb::StripTable table;
    const int16_t code = tb::LoadStripTable(block, table);
    tb::platform::ClearFaultPlan();
    EXPECT_EQ(code, ERR_NO_MEMORY);
    tb::FileBlockClose(block);
}

// An array cut short by the end of the file keeps its unread slots at 0.
TEST(StripTable, ArrayCutByEndOfFile) {
    TiffBytes t;
    t.Add(273, 4, {8, 9, 10, 11}).Add(279, 4, {1, 1, 1, 1});
    std::vector<uint8_t> bytes = t.Build();
    bytes.resize(bytes.size() - 6); // the last count and half of the one before are gone
    // Counts the file does not hold whole are derived from the offsets.
    const Loaded l = LoadBytes(bytes);
    ASSERT_EQ(l.load, 0);
    EXPECT_EQ(l.offsets, (std::vector<uint32_t>{8, 9, 10, 11}));
    EXPECT_EQ(l.counts, (std::vector<uint32_t>{1, 1, 1, uint32_t(bytes.size() - 11)}));

    // Offsets the file does not hold whole fail the read, and the table is freed again.
    TiffBytes cut;
    cut.Add(273, 4, {8, 9, 10, 11});
    std::vector<uint8_t> offsetsCut = cut.Build();
    offsetsCut.resize(offsetsCut.size() - 2);
    const auto live = tb::platform::GetMemoryCounters().liveBlocks;
    EXPECT_EQ(LoadBytes(offsetsCut).load, ERR_BAD_FILE);
    EXPECT_EQ(tb::platform::GetMemoryCounters().liveBlocks, live);
}

} // namespace
