// zeroimage: every pixel of the area set to the level, every other byte and bit of the bitmap
// kept, compared with a per-pixel reference on bitmaps full of random content.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "hostio/platform.h"
#include "interface/host_records.h"
#include "tests/support/test_support.h"

namespace {

using tbtest::TestBitmap;

// Fills the whole pixel store, row padding included, so a stray write outside the area shows up in
// the later comparison. The same seed always gives the same content.
void FillRandom(TestBitmap& bitmap, uint32_t seed) {
    std::mt19937 random(seed);
    for (uint8_t& b : bitmap.pixels)
        b = uint8_t(random());
}

// What the bitmap must hold after a fill of the (ordered) area x0..x1, y0..y1 with level.
std::vector<uint8_t> ReferenceFill(const TestBitmap& bitmap, uint32_t x0, uint32_t y0, uint32_t x1,
                                   uint32_t y1, int level) {
    // The fill is done on a copy, so the caller's bitmap still holds its original content for the
    // call under test. The full store is returned, padding included.
    TestBitmap copy = bitmap;
    // Both ends are inclusive and must arrive ordered: with y0 > y1 or x0 > x1 the loops run zero
    // times and nothing is filled.
    for (uint32_t y = y0; y <= y1; ++y) {
        uint8_t* row = copy.Row(y);
        for (uint32_t x = x0; x <= x1; ++x) {
            switch (bitmap.header.biBitCount) {
            case 1: {
                // The leftmost pixel is the highest bit of its byte. Column 10 is in byte 1 with
                // mask 0x80 >> 2 = 0x20.
                const uint8_t mask = uint8_t(0x80 >> (x % 8));
                // Only the lowest bit of the level counts at this depth: 255 sets the pixel, 2
                // clears it.
                row[x / 8] = (level & 1) ? uint8_t(row[x / 8] | mask) : uint8_t(row[x / 8] & ~mask);
                break;
            }
            case 8:
                row[x] = uint8_t(level);
                break;
            default:
                for (int k = 0; k < 3; ++k)
                    row[3 * x + k] = uint8_t(level);
                break;
            }
        }
    }
    return copy.pixels;
}

TEST(ZeroImage, FillsRandomAreasAndKeepsEverythingElse) {
    // A fixed seed makes every run repeat the same trials. An extra draw anywhere in the loop
    // shifts all values after it.
    std::mt19937 random(1222);
    for (uint16_t bits : {uint16_t(1), uint16_t(8), uint16_t(24)}) {
        for (int trial = 0; trial < 60; ++trial) {
            const int32_t width = 1 + int32_t(random() % 70);
            const int32_t height = 1 + int32_t(random() % 9);
            TestBitmap bitmap(width, height, bits);
            FillRandom(bitmap, uint32_t(trial * 31 + bits));
            // The remainders keep each corner inside the bitmap but leave the pairs unordered, and
            // equal values give an area one pixel wide or high.
            uint16_t x0 = uint16_t(random() % width), x1 = uint16_t(random() % width);
            uint16_t y0 = uint16_t(random() % height), y1 = uint16_t(random() % height);
            const int level = int(random() % 256);
            SCOPED_TRACE(testing::Message()
                         << bits << "-bit " << width << "x" << height << " (" << x0 << "," << y0
                         << ")-(" << x1 << "," << y1 << ") level " << level);
            // Computed before the call, because zeroimage changes the pixels in place. The
            // reference needs ordered corners, the call does not.
            const std::vector<uint8_t> expected =
                ReferenceFill(bitmap, std::min(x0, x1), std::min(y0, y1), std::max(x0, x1),
                              std::max(y0, y1), level);
            bitmap.SetArea(x0, y0, x1, y1); // possibly reversed: filled as the same rectangle
            ASSERT_EQ(zeroimage(level, &bitmap.desc), 0);
            EXPECT_EQ(bitmap.pixels, expected);
            // The descriptor itself must come back with its corners ordered, not just the pixels
            // filled.
            EXPECT_EQ(bitmap.desc.StartX, std::min(x0, x1));
            EXPECT_EQ(bitmap.desc.EndX, std::max(x0, x1));
            EXPECT_EQ(bitmap.desc.StartY, std::min(y0, y1));
            EXPECT_EQ(bitmap.desc.EndY, std::max(y0, y1));
        }
    }
}

// Expected values are literals here, so a mistake in ReferenceFill cannot hide the same mistake in
// the fill.
TEST(ZeroImage, KnownPlacements) {
    {
        // A 24-bit area two pixels wide and one row high.
        TestBitmap bitmap(4, 2, 24, 0x55);
        bitmap.SetArea(1, 1, 2, 1);
        ASSERT_EQ(zeroimage(7, &bitmap.desc), 0);
        // Four pixels of 3 bytes make 12; columns 1 and 2 are bytes 3 to 8.
        const std::vector<uint8_t> row(bitmap.Row(1), bitmap.Row(1) + 12);
        EXPECT_EQ(row,
                  (std::vector<uint8_t>{0x55, 0x55, 0x55, 7, 7, 7, 7, 7, 7, 0x55, 0x55, 0x55}));
        EXPECT_EQ(bitmap.Row(0)[3], 0x55);
    }
    {
        // An 8-bit area 3 x 2 at (1, 0) of a bitmap 4 rows high: row indexes 3 and 2 from Buffer.
        TestBitmap bitmap(8, 4, 8, 0);
        bitmap.SetArea(1, 0, 3, 1);
        ASSERT_EQ(zeroimage(200, &bitmap.desc), 0);
        for (uint32_t index = 0; index < 4; ++index) {
            // Addresses memory directly instead of through Row(), which pins the bottom-up order:
            // y = 0 is index 3 and y = 1 is index 2.
            const uint8_t* row = bitmap.pixels.data() + index * bitmap.rowBytes;
            for (uint32_t x = 0; x < 8; ++x)
                EXPECT_EQ(row[x], (index >= 2 && x >= 1 && x <= 3) ? 200 : 0) << index << "," << x;
        }
    }
    struct OneBit {
        uint8_t before;
        uint16_t x0, x1;
        int level;
        uint8_t after;
    };
    // Columns 3 to 5 are bits 0x10 + 0x08 + 0x04 = 0x1C. Level 2 has a low bit of 0, so the second
    // case clears them: 0xFF becomes 0xE3.
    const OneBit cases[] = {
        {0x00, 3, 5, 1, 0x1C}, {0xFF, 3, 5, 2, 0xE3}, {0x00, 0, 7, 255, 0xFF},
        {0xFF, 0, 0, 0, 0x7F}, {0x00, 7, 7, 1, 0x01}, {0xA5, 2, 5, 0, 0x81},
    };
    for (const OneBit& c : cases) {
        TestBitmap bitmap(8, 1, 1, c.before);
        bitmap.SetArea(c.x0, 0, c.x1, 0);
        ASSERT_EQ(zeroimage(c.level, &bitmap.desc), 0);
        EXPECT_EQ(bitmap.Row(0)[0], c.after) << c.x0 << ".." << c.x1 << " level " << c.level;
        EXPECT_EQ(bitmap.Row(0)[1], c.before); // the padding of the row stays
    }
}

// Columns 5 to 19 cover the low three bits of byte 0, all of byte 1 and the high four bits of byte
// 2, so each row must begin F8 00 0F.
TEST(ZeroImage, OneBitAreasEndingInsideAByteKeepTheBitsAfterIt) {
    TestBitmap bitmap(40, 3, 1, 0xFF);
    bitmap.SetArea(5, 0, 19, 2);
    ASSERT_EQ(zeroimage(0, &bitmap.desc), 0);
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 40; ++x)
            EXPECT_EQ(bitmap.Bit(x, y), x < 5 || x > 19) << x;
}

TEST(ZeroImage, LevelsAreTheLow16BitsSigned) {
    struct Case {
        int32_t level;
        int32_t result;
        uint8_t stored; // when accepted
    };
    // 0x10005 counts as 5 and 0x7FFF0000 as 0, while 0xFFFF counts as -1 and is refused like 256
    // and 300, which lie above 255.
    const Case cases[] = {
        {0, 0, 0x00},           {255, 0, 0xFF},         {256, ERR_BAD_LEVEL, 0},
        {-1, ERR_BAD_LEVEL, 0}, {0x10005, 0, 0x05},     {0xFFFF, ERR_BAD_LEVEL, 0},
        {0x7FFF0000, 0, 0x00},  {300, ERR_BAD_LEVEL, 0}};
    for (uint16_t bits : {uint16_t(1), uint16_t(8), uint16_t(24)}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << bits << "-bit level " << c.level);
            // No area is set, so the descriptor is expected to cover the whole bitmap from the
            // start. Nine columns put a single pixel in the second byte of a 1-bit row.
            TestBitmap bitmap(9, 3, bits, 0x3C);
            const std::vector<uint8_t> before = bitmap.pixels;
            EXPECT_EQ(zeroimage(c.level, &bitmap.desc), c.result);
            if (c.result != 0) {
                EXPECT_EQ(bitmap.pixels, before);
            } else {
                EXPECT_EQ(bitmap.pixels,
                          ReferenceFill(TestBitmap(9, 3, bits, 0x3C), 0, 0, 8, 2, c.stored));
            }
        }
    }
}

TEST(ZeroImage, RefusalsLeaveTheBitmapUnchanged) {
    struct Case {
        const char* name;
        void (*spoil)(TestBitmap&);
        int32_t level;
        int32_t result;
    };
    // The first case breaks two rules at once and fixes which error wins: compression is reported
    // before the bad level. EndX = 16 is one past the last column, 15.
    const Case cases[] = {
        {"compressed, level 300", [](TestBitmap& b) { b.header.biCompression = 1; }, 300,
         ERR_COMPRESSED_BITMAP},
        {"4-bit", [](TestBitmap& b) { b.header.biBitCount = 4; }, 1, ERR_BAD_DEPTH},
        {"area beyond the bitmap", [](TestBitmap& b) { b.desc.EndX = 16; }, 1, ERR_BAD_DESCRIPTOR},
        {"no header", [](TestBitmap& b) { b.desc.Header = nullptr; }, 1, ERR_BAD_DESCRIPTOR},
        {"top-down bitmap", [](TestBitmap& b) { b.header.biHeight = -4; }, 1, ERR_BAD_DESCRIPTOR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestBitmap bitmap(16, 4, 8, 0x42);
        c.spoil(bitmap);
        // Taken after the spoiling, so only changes made by the call can differ.
        const std::vector<uint8_t> before = bitmap.pixels;
        EXPECT_EQ(zeroimage(c.level, &bitmap.desc), c.result);
        EXPECT_EQ(bitmap.pixels, before);
    }
    EXPECT_EQ(zeroimage(0, nullptr), ERR_BAD_DESCRIPTOR);
}

TEST(ZeroImage, OneBitPatternBufferThatCannotBeAllocatedGivesMinus514) {
    TestBitmap bitmap(16, 4, 1, 0x42);
    const std::vector<uint8_t> before = bitmap.pixels;
    // Baseline for the block count at the end, which covers both the failed and the successful
    // call.
    const tb::platform::MemoryCounters counters = tb::platform::GetMemoryCounters();
    tb::platform::SetFaultPlan({.failAllocation = 1});
    const int32_t result = zeroimage(1, &bitmap.desc);
    // Cleared before the checks so that the second fill can get its buffer.
    tb::platform::ClearFaultPlan();
    EXPECT_EQ(result, ERR_NO_MEMORY);
    EXPECT_EQ(bitmap.pixels, before);
    // The fill frees its buffer on success as well.
    ASSERT_EQ(zeroimage(1, &bitmap.desc), 0);
    EXPECT_EQ(tb::platform::GetMemoryCounters().liveBlocks, counters.liveBlocks);
}

TEST(ZeroImage, WidestOneBitAreaAtAnOddOffset) {
    // A row of 32384 + 3 pixels, the area from column 3 to the last one the filter admits.
    TestBitmap bitmap(32387, 2, 1, 0x00);
    // 32383 is the last bit of byte 4047, so the area starts inside a byte and ends on a byte
    // boundary. Columns 32384 to 32386 must stay 0.
    bitmap.SetArea(3, 0, 32383, 1);
    const std::vector<uint8_t> expected = ReferenceFill(bitmap, 3, 0, 32383, 1, 1);
    ASSERT_EQ(zeroimage(1, &bitmap.desc), 0);
    EXPECT_EQ(bitmap.pixels, expected);
}

} // namespace
