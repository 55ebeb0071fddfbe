// Uncompressed rows read straight into the bitmap, through the read driver: every layout of
// strips, every area and every way the file ends places whole rows or none, and a cancel or a
// failed read inside a run of rows leaves the rows from it on untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "codecs/strip_rows.h"
#include "reader/classify.h"
#include "tests/oracle/read_check.h"
#include "tests/support/strip_decode.h"
#include "tests/support/test_support.h"

namespace {

using namespace tbtest::strips;

// Uncompressed rows long enough to be read straight into the bitmap (MIN_DIRECT_ROW_BYTES and
// more): whatever the strips' layout, the area and the way the file ends, they are placed as
// the strip input places shorter ones, and a row the file does not hold whole never is.

// A kind of uncompressed image whose rows are just long enough.
struct WideKind {
    const char* name;
    int16_t variant;
    uint16_t bits, samples, photometric;
    int16_t colorMapCount;
    uint16_t depth; // the bitmap's
    // Pixels a row needs to hold MIN_DIRECT_ROW_BYTES bytes, and a few more.
    uint16_t Width() const {
        const uint32_t bitsPerPixel = uint32_t(bits) * samples;
        return uint16_t((uint64_t(tb::MIN_DIRECT_ROW_BYTES) * 8 + bitsPerPixel - 1) / bitsPerPixel +
                        13);
    }
};

const WideKind WIDE_KINDS[] = {
    {"grey", tb::VARIANT_8BIT_NONE, 8, 1, 1, 0, 8},
    {"grey WhiteIsZero", tb::VARIANT_8BIT_NONE, 8, 1, 0, 0, 8},
    {"rgb", tb::VARIANT_RGB_NONE, 8, 3, 2, 0, 24},
    {"bilevel WhiteIsZero", tb::VARIANT_1BIT_NONE, 1, 1, 0, 0, 1},
    {"bilevel BlackIsZero", tb::VARIANT_1BIT_NONE, 1, 1, 1, 0, 1},
    {"4-bit grey", tb::VARIANT_4BIT_NONE, 4, 1, 1, 0, 8},
    {"4-bit WhiteIsZero", tb::VARIANT_4BIT_NONE, 4, 1, 0, 0, 8},
    {"5-bit palette", tb::VARIANT_4BIT_NONE, 5, 1, 1, 32, 8},
    {"6-bit grey", tb::VARIANT_4BIT_NONE, 6, 1, 1, 0, 8},
};

// The file's rows: random bytes, with a 1-bit or packed row's pad bits random as well.
std::vector<Bytes> WideRows(const WideKind& k, uint16_t width, uint16_t height, uint32_t seed) {
    std::mt19937 random(seed);
    const size_t rowBytes = (size_t(width) * k.bits * k.samples + 7) / 8;
    std::vector<Bytes> rows(height, Bytes(rowBytes));
    for (Bytes& row : rows)
        for (uint8_t& v : row)
            v = uint8_t(random());
    return rows;
}

// The image as the filter places it: inverted for WhiteIsZero, blue-green-red, widened
// samples as grey levels (or indexes with a ColorMap).
tbtest::ExpectedBitmap WideExpected(const WideKind& k, uint16_t width,
                                    const std::vector<Bytes>& rows) {
    tbtest::ExpectedBitmap e;
    e.depth = k.depth;
    e.width = width;
    e.height = uint32_t(rows.size());
    e.rowBytes = k.depth == 1 ? (width + 7u) / 8u : uint32_t(width) * (k.depth / 8u);
    const uint8_t flip = k.photometric == 0 ? 0xFF : 0x00;
    for (const Bytes& row : rows) {
        Bytes placed(e.rowBytes);
        for (uint32_t x = 0; x < width; ++x) {
            if (k.depth == 24) {
                for (int c = 0; c < 3; ++c)
                    placed[3 * x + c] = row[3 * x + 2 - c];
            } else if (k.depth == 1) {
                placed[x / 8] = uint8_t(placed[x / 8] | (((row[x / 8] ^ flip) & (0x80 >> x % 8))));
            } else if (k.bits == 8) {
                placed[x] = uint8_t(row[x] ^ flip);
            } else {
                uint32_t v = 0;
                for (uint32_t j = 0; j < k.bits; ++j) {
                    const uint32_t bit = x * k.bits + j;
                    v = (v << 1) | ((row[bit / 8] >> (7 - bit % 8)) & 1u);
                }
                placed[x] = uint8_t((k.colorMapCount ? v : v << (8 - k.bits)) ^ flip);
            }
        }
        e.rows.insert(e.rows.end(), placed.begin(), placed.end());
    }
    return e;
}

// The expected image cut to its first `rows` rows.
tbtest::ExpectedBitmap Head(tbtest::ExpectedBitmap e, uint32_t rows) {
    e.height = std::min(e.height, rows);
    e.rows.resize(size_t(e.height) * e.rowBytes);
    return e;
}

// How the rows lie in the file, and how the file ends.
struct WideLayout {
    const char* name;
    uint32_t rowsPerStrip;   // rows a strip holds (0: one strip)
    bool stripRows;          // each strip's rows start where the strip does
    uint32_t pad;            // bytes after each strip's rows, counted in its byte count
    uint32_t gap;            // bytes between strips in the file
    double stripRowsOfBytes; // strips of this many rows' bytes (rows run on between strips)
    double cutInRow;         // the file ends this far into the rows (-1: it holds them all)
    int32_t strayStrip;      // this strip lies past the end of the file
    uint32_t rowsHeld;       // rows the read places
    bool fails;
};

constexpr uint16_t WIDE_HEIGHT = 11;

const WideLayout WIDE_LAYOUTS[] = {
    {"one strip", 0, false, 0, 0, 0, -1, -1, WIDE_HEIGHT, false},
    {"strips of 3 rows", 3, true, 0, 0, 0, -1, -1, WIDE_HEIGHT, false},
    {"strips of 3 rows apart", 3, true, 0, 7, 0, -1, -1, WIDE_HEIGHT, false},
    {"padded strips of 3 rows", 3, true, 5, 0, 0, -1, -1, WIDE_HEIGHT, false},
    {"strips of 2 rows read as one stream", 2, false, 0, 0, 0, -1, -1, WIDE_HEIGHT, false},
    {"rows that run on between strips", 0, false, 0, 0, 1.5, -1, -1, WIDE_HEIGHT, false},
    {"rows that run on, strips apart", 0, false, 0, 3, 2.25, -1, -1, WIDE_HEIGHT, false},
    {"one strip cut in row 5", 0, false, 0, 0, 0, 4.5, -1, 4, true},
    {"strips of 3 cut in row 8", 3, true, 0, 0, 0, 7.25, -1, 7, true},
    {"padded strips cut in the last pad", 3, true, 4, 0, 0, 11.1, -1, WIDE_HEIGHT, false},
    {"third strip past the end", 3, true, 0, 0, 0, -1, 2, 6, true},
    {"a stream's third strip past the end", 3, false, 0, 0, 0, -1, 2, 6, true},
};

// Where in the bitmap the image goes: the bitmap's size beside the image's, and the area.
struct WideArea {
    const char* name;
    int32_t extraWidth, extraHeight;
    uint16_t x0, y0;
    int32_t cropRight; // columns of the image the area leaves out on the right
};

const WideArea WIDE_AREAS[] = {
    {"whole bitmap", 0, 0, 0, 0, 0},
    {"inside a larger bitmap", 21, 4, 8, 2, -13},
    {"cropped", 9, 0, 8, 0, 9},
    {"cropped at an odd column", 9, 1, 3, 1, 9},
};

class WideRowsTest : public StripDecoderTest {
  protected:
    // The image's strips for a layout.
    Image Build(const WideKind& k, const WideLayout& l, const std::vector<Bytes>& rows,
                uint16_t width) {
        Image image;
        image.variant = k.variant;
        image.width = width;
        image.height = WIDE_HEIGHT;
        image.bitsPerSample = image.sampleDepth = k.bits;
        image.samplesPerPixel = k.samples;
        image.photometric = k.photometric;
        image.colorMapCount = k.colorMapCount;
        image.gap = l.gap;
        image.rowsPerStrip = l.stripRows ? l.rowsPerStrip : 0;
        image.strayStrip = l.strayStrip;
        const Bytes all = Concat(rows);
        const size_t rowBytes = rows[0].size();
        if (l.stripRowsOfBytes > 0) {
            const auto size = size_t(l.stripRowsOfBytes * double(rowBytes));
            for (size_t at = 0; at < all.size(); at += size)
                image.strips.emplace_back(all.begin() + long(at),
                                          all.begin() + long(std::min(all.size(), at + size)));
        } else {
            const uint32_t per = l.rowsPerStrip ? l.rowsPerStrip : WIDE_HEIGHT;
            for (uint32_t r = 0; r < WIDE_HEIGHT; r += per) {
                Bytes strip;
                for (uint32_t k2 = r; k2 < std::min<uint32_t>(WIDE_HEIGHT, r + per); ++k2)
                    strip.insert(strip.end(), rows[k2].begin(), rows[k2].end());
                strip.insert(strip.end(), l.pad, 0xE7);
                image.strips.push_back(strip);
            }
        }
        if (l.cutInRow >= 0) {
            // Rows and the pads before them, when each strip holds the same rows.
            const double rowsIn = l.cutInRow;
            const uint32_t per = l.rowsPerStrip ? l.rowsPerStrip : WIDE_HEIGHT;
            const double strips = double(uint32_t(rowsIn) / per);
            image.truncateTo =
                int64_t(rowsIn * double(rowBytes) + strips * (l.pad + l.gap) + l.gap);
        }
        return image;
    }
};

TEST_F(WideRowsTest, RowsArePlacedWholeOrNotAtAllInEveryLayoutAndArea) {
    uint32_t seed = 1;
    for (const WideKind& k : WIDE_KINDS) {
        const uint16_t width = k.Width();
        const std::vector<Bytes> rows = WideRows(k, width, WIDE_HEIGHT, seed++);
        const tbtest::ExpectedBitmap expected = WideExpected(k, width, rows);
        for (const WideLayout& l : WIDE_LAYOUTS) {
            for (const WideArea& a : WIDE_AREAS) {
                SCOPED_TRACE(testing::Message() << k.name << ", " << l.name << ", " << a.name);
                tbtest::TestBitmap bitmap(int32_t(width) + a.extraWidth,
                                          WIDE_HEIGHT + a.extraHeight, k.depth, 0x99);
                const int32_t x1 = int32_t(a.x0) + int32_t(width) - 1 - a.cropRight;
                bitmap.SetArea(a.x0, a.y0,
                               uint16_t(std::min<int32_t>(x1, int32_t(width) + a.extraWidth - 1)),
                               uint16_t(WIDE_HEIGHT + a.extraHeight - 1));
                const Bytes before = bitmap.pixels;
                const Image image = Build(k, l, rows, width);
                EXPECT_EQ(Decode(image, bitmap), l.fails ? ERR_BAD_FILE : 0);
                EXPECT_EQ(tbtest::CheckPlacement(Head(expected, l.rowsHeld), bitmap, before), "");
            }
        }
    }
}

// Progress is reported before each row with the values it always had, and a cancel leaves the
// row it was asked about and every row after it untouched, though rows are read in runs.
TEST_F(WideRowsTest, ACancelInsideARunLeavesTheRowsFromItOnUntouched) {
    constexpr uint16_t HEIGHT = 40;
    for (const WideKind& k : {WIDE_KINDS[0], WIDE_KINDS[2], WIDE_KINDS[3]}) {
        const uint16_t width = k.Width();
        const std::vector<Bytes> rows = WideRows(k, width, HEIGHT, 77);
        const tbtest::ExpectedBitmap expected = WideExpected(k, width, rows);
        for (const int32_t cancelAt : {1, 2, 17, 39, 40}) {
            SCOPED_TRACE(testing::Message() << k.name << ", cancel at call " << cancelAt);
            tbtest::TestBitmap bitmap(width, HEIGHT, k.depth, 0x99);
            const Bytes before = bitmap.pixels;
            Image image;
            image.variant = k.variant;
            image.width = width;
            image.height = HEIGHT;
            image.bitsPerSample = image.sampleDepth = k.bits;
            image.samplesPerPixel = k.samples;
            image.photometric = k.photometric;
            image.strips = {Concat(rows)};
            std::vector<int32_t> seen;
            progressSeen = &seen;
            cancelAtCall = cancelAt;
            EXPECT_EQ(Decode(image, bitmap), ERR_CANCELLED);
            std::vector<int32_t> announced;
            for (int32_t r = 0; r < cancelAt; ++r)
                announced.push_back(100 - ((HEIGHT - r - 1) * 100) / HEIGHT);
            EXPECT_EQ(seen, announced);
            EXPECT_EQ(
                tbtest::CheckPlacement(Head(expected, uint32_t(cancelAt - 1)), bitmap, before), "");
        }
    }
}

// A read that fails, wherever it fails, leaves whole rows placed and the rest untouched.
TEST_F(WideRowsTest, AFailedReadLeavesOnlyWholeRows) {
    for (const WideKind& k : {WIDE_KINDS[1], WIDE_KINDS[2], WIDE_KINDS[3], WIDE_KINDS[5]}) {
        const uint16_t width = k.Width();
        const std::vector<Bytes> rows = WideRows(k, width, WIDE_HEIGHT, 5);
        const tbtest::ExpectedBitmap expected = WideExpected(k, width, rows);
        for (const WideLayout& l : {WIDE_LAYOUTS[1], WIDE_LAYOUTS[5]}) {
            bool succeeded = false;
            for (uint32_t n = 1; n < 100 && !succeeded; ++n) {
                SCOPED_TRACE(testing::Message() << k.name << ", " << l.name << ", read " << n);
                tbtest::TestBitmap bitmap(width, WIDE_HEIGHT, k.depth, 0x99);
                bitmap.SetArea(0, 0, uint16_t(width - 1), WIDE_HEIGHT - 1);
                const Bytes before = bitmap.pixels;
                Image image = Build(k, l, rows, width);
                image.failRead = n;
                const int16_t result = Decode(image, bitmap);
                succeeded = result == 0;
                if (!succeeded) {
                    EXPECT_EQ(result, ERR_BAD_FILE);
                }
                bool wholeRows = false;
                for (uint32_t held = 0; held <= WIDE_HEIGHT && !wholeRows; ++held)
                    wholeRows = tbtest::CheckPlacement(Head(expected, held), bitmap, before) == "";
                EXPECT_TRUE(wholeRows);
                if (succeeded) {
                    EXPECT_EQ(tbtest::CheckPlacement(expected, bitmap, before), "");
                }
            }
            EXPECT_TRUE(succeeded);
        }
    }
}

} // namespace
