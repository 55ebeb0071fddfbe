// How strips are laid out, against libtiff: strips that carry pad bytes after their rows,
// RowsPerStrip missing or inconsistent with the strip count, RowsPerStrip larger than the
// image, and strips that end before their rows do (a file cut short, an LZW strip whose codes
// stop early), which must fail the read rather than answer success with rows the file does
// not hold.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "tests/oracle/read_check.h"

namespace tbtest {
namespace {

using Bytes = std::vector<uint8_t>;

// The raw strips of a libtiff-written file, written again by libtiff with `pad` bytes after
// each (counted in StripByteCounts, as a writer that pads its strips records them).
void CopyWithPaddedStrips(const std::string& from, const std::string& to, uint32_t pad) {
    TIFF* in = TIFFOpen(from.c_str(), "r");
    TIFF* out = TIFFOpen(to.c_str(), "w");
    if (in == nullptr || out == nullptr) throw std::runtime_error("cannot open " + from);
    uint32_t u32 = 0;
    uint16_t u16 = 0;
    for (uint32_t tag : {TIFFTAG_IMAGEWIDTH, TIFFTAG_IMAGELENGTH, TIFFTAG_ROWSPERSTRIP}) {
        TIFFGetField(in, tag, &u32);
        TIFFSetField(out, tag, u32);
    }
    for (uint32_t tag : {TIFFTAG_BITSPERSAMPLE, TIFFTAG_SAMPLESPERPIXEL, TIFFTAG_PHOTOMETRIC,
                         TIFFTAG_COMPRESSION, TIFFTAG_PLANARCONFIG}) {
        TIFFGetFieldDefaulted(in, tag, &u16);
        TIFFSetField(out, tag, u16);
    }
    const tstrip_t strips = TIFFNumberOfStrips(in);
    for (tstrip_t k = 0; k < strips; ++k) {
        Bytes data(size_t(TIFFRawStripSize(in, k)) + pad, 0);
        const tmsize_t got = TIFFReadRawStrip(in, k, data.data(), tmsize_t(data.size()));
        if (got < 0) throw std::runtime_error("raw strip");
        data.resize(size_t(got) + pad, 0);
        if (TIFFWriteRawStrip(out, k, data.data(), tmsize_t(data.size())) < 0)
            throw std::runtime_error("write raw strip");
    }
    TIFFClose(in);
    TIFFClose(out);
}

// The offset of the value field of a tag in the first directory of a little-endian file.
size_t ValueFieldOf(const Bytes& file, uint16_t tag) {
    uint32_t ifd = 0;
    std::memcpy(&ifd, file.data() + 4, 4);
    uint16_t count = 0;
    std::memcpy(&count, file.data() + ifd, 2);
    for (uint16_t i = 0; i < count; ++i) {
        const size_t at = ifd + 2 + 12 * size_t(i);
        uint16_t t = 0;
        std::memcpy(&t, file.data() + at, 2);
        if (t == tag) return at + 8;
    }
    throw std::runtime_error("no such tag");
}

struct LayoutCase {
    const char* name;
    uint16_t bits, samples, photometric, compression;
    uint32_t width, height, rowsPerStrip;
};

const LayoutCase CASES[] = {
    {"bilevel", 1, 1, 1, COMPRESSION_NONE, 37, 23, 5},
    {"bilevel packbits", 1, 1, 0, COMPRESSION_PACKBITS, 61, 20, 3},
    {"4-bit", 4, 1, 1, COMPRESSION_NONE, 13, 17, 4},
    {"4-bit packbits", 4, 1, 1, COMPRESSION_PACKBITS, 30, 12, 5},
    {"8-bit", 8, 1, 1, COMPRESSION_NONE, 29, 19, 6},
    {"8-bit packbits", 8, 1, 0, COMPRESSION_PACKBITS, 40, 21, 4},
    {"rgb", 8, 3, 2, COMPRESSION_NONE, 11, 13, 3},
    // Rows long enough to be read straight into the bitmap (MIN_DIRECT_ROW_BYTES and more).
    {"wide bilevel", 1, 1, 0, COMPRESSION_NONE, 12400, 9, 4},
    {"wide 4-bit", 4, 1, 1, COMPRESSION_NONE, 3111, 10, 3},
    {"wide 8-bit", 8, 1, 0, COMPRESSION_NONE, 1700, 9, 2},
    {"wide rgb", 8, 3, 2, COMPRESSION_NONE, 601, 8, 3},
};

class StripLayout : public ::testing::Test {
  protected:
    std::string Write(const LayoutCase& c, uint32_t rowsPerStrip, const char* name) {
        TiffRecipe recipe =
            MakeRecipe(c.width, c.height, c.bits, c.samples, c.photometric, c.compression);
        recipe.rowsPerStrip = rowsPerStrip;
        const std::string path = dir_.File(name);
        WriteTiff(path, recipe, MakeRows(Pattern::Photo, c.width, c.height, c.bits, c.samples, 7));
        return path;
    }
    // Reads the file into a bitmap of the image's size; the placement must equal `expected`.
    int32_t ReadAndCheck(const std::string& path, const ExpectedBitmap& expected,
                         std::string* mismatch) {
        TestBitmap bitmap(int32_t(expected.width), int32_t(expected.height), expected.depth, 0x5A);
        const Bytes before = bitmap.pixels;
        const int32_t result = ReadInto(path, bitmap);
        *mismatch = CheckPlacement(expected, bitmap, before);
        return result;
    }
    TempDir dir_;
};

TEST_F(StripLayout, PaddedStripsReadAsLibtiffReadsThem) {
    for (const LayoutCase& c : CASES) {
        for (uint32_t pad : {1u, 2u, 3u}) {
            SCOPED_TRACE(std::string(c.name) + " pad " + std::to_string(pad));
            const std::string plain = Write(c, c.rowsPerStrip, "plain.tif");
            const std::string padded = dir_.File("padded.tif");
            CopyWithPaddedStrips(plain, padded, pad);
            const ExpectedBitmap expected = ExpectedFor(plain);
            // libtiff gives the padded file the pixels of the plain one.
            ASSERT_EQ(ExpectedFor(padded).rows, expected.rows);
            std::string mismatch;
            EXPECT_EQ(ReadAndCheck(padded, expected, &mismatch), 0);
            EXPECT_EQ(mismatch, "");
        }
    }
}

// Strip counts that need all 16 bits, one row per strip: libtiff's own layout for a tall
// narrow image. They read as libtiff reads them, in either byte order, into the tallest area
// a descriptor can give (32768 rows), the image cropped to it.
TEST_F(StripLayout, StripCountsOf32768AndMoreRead) {
    for (const uint32_t height : {32767u, 32768u, 40000u, 65535u}) {
        for (const bool bigEndian : {false, true}) {
            SCOPED_TRACE(std::to_string(height) + (bigEndian ? " big-endian" : ""));
            TiffRecipe recipe = MakeRecipe(3, height, 8, 1, 1, 1);
            recipe.rowsPerStrip = 1;
            recipe.bigEndian = bigEndian;
            const std::string path = dir_.File("tall.tif");
            WriteTiff(path, recipe, MakeRows(Pattern::Noise, 3, height, 8, 1, height));
            ExpectedBitmap expected = ExpectedFor(path);
            ASSERT_EQ(expected.height, height);
            expected.height = std::min(height, 32768u);
            expected.rows.resize(size_t(expected.height) * expected.rowBytes);
            std::string mismatch;
            EXPECT_EQ(ReadAndCheck(path, expected, &mismatch), 0);
            EXPECT_EQ(mismatch, "");
        }
    }
}

// Files that read correctly as one stream of rows keep reading so: RowsPerStrip missing (the
// tag renamed to one the reader skips), inconsistent with the strip count, or larger than the
// image.
TEST_F(StripLayout, StripsWithoutAUsableRowsPerStripReadAsOneStream) {
    for (const LayoutCase& c : CASES) {
        SCOPED_TRACE(c.name);
        const std::string plain = Write(c, c.rowsPerStrip, "plain.tif");
        const ExpectedBitmap expected = ExpectedFor(plain);
        const Bytes file = ReadFile(plain);
        const size_t value = ValueFieldOf(file, TIFFTAG_ROWSPERSTRIP);
        const struct {
            const char* name;
            size_t at;
            uint32_t bytes;
        } patches[] = {
            {"missing", value - 8, 0xFFFF}, // tag 65535, which nobody reads
            {"inconsistent", value, c.rowsPerStrip + 1},
        };
        for (const auto& p : patches) {
            SCOPED_TRACE(p.name);
            Bytes patched = file;
            const uint16_t v = uint16_t(p.bytes);
            std::memcpy(patched.data() + p.at, &v, 2);
            const std::string path = dir_.File("patched.tif");
            WriteFile(path, patched);
            std::string mismatch;
            EXPECT_EQ(ReadAndCheck(path, expected, &mismatch), 0);
            EXPECT_EQ(mismatch, "");
        }
        // One strip whose RowsPerStrip exceeds the image.
        const std::string tall = Write(c, c.height * 4, "tall.tif");
        std::string mismatch;
        EXPECT_EQ(ReadAndCheck(tall, ExpectedFor(tall), &mismatch), 0);
        EXPECT_EQ(mismatch, "");
    }
}

// The rows before the cut are placed, the read fails, and no row is made up.
TEST_F(StripLayout, StripsThatEndBeforeTheirRowsFailTheRead) {
    for (const LayoutCase& c : CASES) {
        SCOPED_TRACE(c.name);
        const std::string plain = Write(c, c.rowsPerStrip, "plain.tif");
        const ExpectedBitmap whole = ExpectedFor(plain);
        // The last strip moved to three bytes before the end of the file, its byte count kept:
        // the file ends three bytes into it.
        TIFF* tif = TIFFOpen(plain.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        const tstrip_t last = TIFFNumberOfStrips(tif) - 1;
        const uint64_t lastOffset = TIFFGetStrileOffset(tif, last);
        TIFFClose(tif);
        Bytes file = ReadFile(plain);
        const size_t offsets = ValueFieldOf(file, TIFFTAG_STRIPOFFSETS);
        uint32_t table = 0;
        std::memcpy(&table, file.data() + offsets, 4);
        const uint32_t moved = uint32_t(file.size() - 3);
        // libtiff's offsets are LONGs, in the entry itself when there is one strip.
        const size_t slot = last == 0 ? offsets : table + 4 * size_t(last);
        uint32_t old = 0;
        std::memcpy(&old, file.data() + slot, 4);
        ASSERT_EQ(old, lastOffset);
        std::memcpy(file.data() + slot, &moved, 4);
        const std::string cut = dir_.File("cut.tif");
        WriteFile(cut, file);
        TestBitmap bitmap(int32_t(c.width), int32_t(c.height), whole.depth, 0x5A);
        const Bytes before = bitmap.pixels;
        EXPECT_EQ(ReadInto(cut, bitmap), ERR_BAD_FILE);
        // Uncompressed rows need all their bytes: exactly the complete strips are placed, the
        // rest keeps the host's pixels. (Three bytes of PackBits may still make a row.)
        if (c.compression == COMPRESSION_NONE) {
            ExpectedBitmap head = whole;
            head.height = last * c.rowsPerStrip;
            head.rows.resize(size_t(head.height) * whole.rowBytes);
            EXPECT_EQ(CheckPlacement(head, bitmap, before), "");
        }
    }
}

// A strip whose byte count ends halfway through its coded rows: the rows it still holds are
// placed, the first row that needs more fails the read, and nothing after it is made up, for
// the coded kinds where a row's length is known only by decoding it.
TEST_F(StripLayout, CodedStripsCutShortByTheirByteCountFailTheRead) {
    struct CodedCase {
        const char* name;
        uint16_t compression;
        uint32_t t4Options;
    };
    const CodedCase cases[] = {
        {"modified Huffman", COMPRESSION_CCITTRLE, 0},
        {"T.4 with fill bits", COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS},
        {"T.6", COMPRESSION_CCITTFAX4, 0},
        {"PackBits", COMPRESSION_PACKBITS, 0},
    };
    const uint32_t width = 203, height = 60, rowsPerStrip = 20;
    for (const CodedCase& c : cases) {
        SCOPED_TRACE(c.name);
        TiffRecipe recipe = MakeRecipe(width, height, 1, 1, 0, c.compression);
        recipe.t4Options = c.t4Options;
        recipe.rowsPerStrip = rowsPerStrip;
        const std::string path = dir_.File("coded.tif");
        WriteTiff(path, recipe, MakeRows(Pattern::Text, width, height, 1, 1, 5));
        const ExpectedBitmap whole = ExpectedFor(path);
        // The middle strip's byte count halved; its other bytes stay in the file after it.
        Bytes file = ReadFile(path);
        const size_t counts = ValueFieldOf(file, TIFFTAG_STRIPBYTECOUNTS);
        uint32_t table = 0;
        std::memcpy(&table, file.data() + counts, 4);
        uint32_t count = 0;
        std::memcpy(&count, file.data() + table + 4, 4);
        count /= 2;
        std::memcpy(file.data() + table + 4, &count, 4);
        WriteFile(path, file);

        TestBitmap bitmap(int32_t(width), int32_t(height), 1, 0x5A);
        const Bytes before = bitmap.pixels;
        EXPECT_EQ(ReadInto(path, bitmap), ERR_BAD_FILE);
        // The first k rows are the file's and the others the host's, with k at least the
        // first strip and short of the second strip's end.
        bool found = false;
        for (uint32_t k = rowsPerStrip; k < 2 * rowsPerStrip && !found; ++k) {
            ExpectedBitmap head = whole;
            head.height = k;
            head.rows.resize(size_t(k) * whole.rowBytes);
            found = CheckPlacement(head, bitmap, before).empty();
        }
        EXPECT_TRUE(found);
    }
}

// A T.6 strip of white rows cut to its first byte: the read fails, and the rows that strip no
// longer holds keep the host's pixels.
TEST_F(StripLayout, FaxRowsNeverUseBitsPastTheirStrip) {
    const uint32_t width = 64, height = 48, rowsPerStrip = 16;
    TiffRecipe recipe = MakeRecipe(width, height, 1, 1, 1, COMPRESSION_CCITTFAX4);
    recipe.rowsPerStrip = rowsPerStrip;
    const std::string path = dir_.File("white.tif");
    WriteTiff(path, recipe, MakeRows(Pattern::AllWhite, width, height, 1, 1, 1));
    // The last strip's byte count cut to its first byte: eight of its sixteen rows.
    Bytes file = ReadFile(path);
    const size_t counts = ValueFieldOf(file, TIFFTAG_STRIPBYTECOUNTS);
    uint32_t table = 0;
    std::memcpy(&table, file.data() + counts, 4);
    const uint32_t one = 1;
    std::memcpy(file.data() + table + 8, &one, 4);
    WriteFile(path, file);
    TestBitmap bitmap(int32_t(width), int32_t(height), 1, 0x5A);
    EXPECT_EQ(ReadInto(path, bitmap), ERR_BAD_FILE);
    EXPECT_EQ(*bitmap.Row(height - 1), 0x5A);
}

TEST_F(StripLayout, AnLzwStripWhoseCodesStopEarlyFailsTheRead) {
    for (const bool lastStrip : {false, true}) {
        SCOPED_TRACE(lastStrip ? "last strip" : "first strip");
        const uint32_t width = 50, height = 40;
        TiffRecipe recipe = MakeRecipe(width, height, 8, 1, 1, COMPRESSION_LZW);
        recipe.rowsPerStrip = 10;
        const std::string path = dir_.File("lzw.tif");
        WriteTiff(path, recipe, MakeRows(Pattern::Photo, width, height, 8, 1, 3));
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        const tstrip_t strip = lastStrip ? TIFFNumberOfStrips(tif) - 1 : 0;
        const uint64_t offset = TIFFGetStrileOffset(tif, strip);
        const uint64_t bytes = TIFFGetStrileByteCount(tif, strip);
        TIFFClose(tif);
        // All ones from 90% into the strip on: a code the table cannot have yet ends it.
        Bytes file = ReadFile(path);
        for (uint64_t i = offset + bytes * 9 / 10; i < offset + bytes; ++i)
            file[size_t(i)] = 0xFF;
        WriteFile(path, file);
        TestBitmap bitmap(int32_t(width), int32_t(height), 8, 0x5A);
        EXPECT_EQ(ReadInto(path, bitmap), ERR_BAD_FILE);
    }
}

} // namespace
} // namespace tbtest
