// The row step's predictor routines: each restores exactly the n placed bytes or pixels of a
// row, and rows decoded through the read driver are restored as they are placed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "reader/row_step.h"
#include "tests/support/lzw_decode.h"
#include "tests/support/test_support.h"

// Runs are described with designated initializers that leave the rest at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using namespace tbtest::lzw;

TEST(Predictor, EightBitRowsAddTheRestoredLeftNeighbour) {
    const uint8_t row[] = {0x10, 0x01, 0x01, 0xFF};
    Bytes placed(5, SENTINEL);
    tb::UndoPredictor8(placed.data(), row, 3, 0);
    EXPECT_EQ(placed, (Bytes{0x10, 0x11, 0x12, SENTINEL, SENTINEL}));
    // WhiteIsZero rows are inverted after the sums.
    Bytes inverted(4, SENTINEL);
    tb::UndoPredictor8(inverted.data(), row, 3, 0xFF);
    EXPECT_EQ(inverted, (Bytes{0xEF, 0xEE, 0xED, SENTINEL}));
}

TEST(Predictor, RgbChannelsAddSeparatelyAndArrivePlacedBlueGreenRed) {
    const uint8_t row[] = {1, 2, 3, 1, 1, 1, 0xFF, 0xFF, 0xFF};
    Bytes placed(9, SENTINEL);
    tb::UndoPredictor24(placed.data(), row, 2);
    EXPECT_EQ(placed, (Bytes{3, 2, 1, 4, 3, 2, SENTINEL, SENTINEL, SENTINEL}));
}

// A differenced image decoded through the read driver and placed at StartX 5 of a wider
// bitmap: each row is restored from its first placed pixel on, columns 0 to 4 and the rows
// outside the area are untouched.
TEST(Predictor, RowsAreRestoredAsTheyArePlaced) {
    const Bytes image = {1, 1, 1, 1, 1, 7, 1, 1, 1, 1};
    tbtest::TestBitmap b(10, 4, 8, SENTINEL);
    b.SetArea(5, 1, 9, 2);
    const Outcome o =
        Decode(b, {Stream(image)}, {.width = 5, .rows = 2, .viaDriver = true, .differenced = true});
    ASSERT_EQ(o.result, 0);
    EXPECT_EQ(AreaRow(b, 0, 5), (Bytes{1, 2, 3, 4, 5}));
    EXPECT_EQ(AreaRow(b, 1, 5), (Bytes{7, 8, 9, 10, 11}));
    for (uint32_t r : {1u, 2u})
        EXPECT_TRUE(std::all_of(b.Row(r), b.Row(r) + 5, [](uint8_t v) { return v == SENTINEL; }));
    EXPECT_TRUE(Untouched(b, 3));
    EXPECT_TRUE(std::all_of(b.Row(0), b.Row(0) + 10, [](uint8_t v) { return v == SENTINEL; }));
}

} // namespace
