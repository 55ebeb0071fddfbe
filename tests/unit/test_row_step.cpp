// The row step: its predictor routines restore exactly the n placed bytes or pixels of a row,
// rows decoded through the read driver are restored as they are placed, and the percentages
// it reports match the percentage worked out for each row, for every measure, for areas taller
// and shorter than the image and for rows announced again, with a cancel stopping the calls
// where it is answered.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "reader/row_step.h"
#include "tests/support/lzw_decode.h"
#include "tests/support/progress_recorder.h"
#include "tests/support/test_support.h"

// Runs are described with designated initializers that leave the rest at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using namespace tbtest::lzw;

// The predictor steps restore exactly the n placed bytes or pixels of a row.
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

const uint32_t DENOMINATORS[] = {1, 2, 3, 7, 99, 100, 101, 250, 4097, 65535};

// The row step's percentage for an announce with rowsLeft rows still to place, as the read
// driver defines it.
int32_t PlainReadPercent(int32_t rowsLeft, int32_t lead, int32_t denominator) {
    return 100 - ((rowsLeft - lead) * 100) / denominator;
}

struct ReadCase {
    int32_t lead;
    int32_t denominator; // the area's height (lead 1) or the rows placed (lead 0)
    uint16_t rows;       // rows placed: fewer than the area's height when the image is shorter
};

std::vector<ReadCase> ReadCases() {
    std::vector<ReadCase> cases;
    for (const uint32_t denominator : DENOMINATORS) {
        const int32_t den = int32_t(denominator);
        const uint16_t rows = uint16_t(denominator);
        // An area no taller than the image: every area row placed.
        cases.push_back({1, den, rows});
        cases.push_back({0, den, rows});
        // An area taller than the image: fewer rows than the measure.
        if (denominator > 1) cases.push_back({1, den, uint16_t(std::max(1, den / 3))});
        if (denominator > 2) cases.push_back({1, den, uint16_t(den - 1)});
    }
    // Measures smaller than the rows, and a zero measure (taken as 1).
    cases.push_back({1, 1, 5});
    cases.push_back({0, 3, 10});
    cases.push_back({1, 0, 4});
    cases.push_back({0, 0, 4});
    return cases;
}

// Drives a row step over every row, each announced and then delivered (or placed in the
// bitmap directly, every other row), and returns the values reported.
std::vector<int32_t> RunRowStep(const ReadCase& k, int32_t cancelAt, uint32_t* announced) {
    std::vector<uint8_t> bitmap(size_t(k.rows) + 1, 0);
    tb::RowStepSetup setup;
    setup.destination = bitmap.data() + k.rows - 1;
    setup.rowBytes = 1;
    setup.rows = k.rows;
    setup.columns = 1;
    setup.bitmapBits = 8;
    setup.progress = tb::ProgressRule{k.lead, k.denominator};
    tbtest::StartProgressRecorder(cancelAt);
    tb::PlacingRowSink sink(setup);
    *announced = 0;
    const uint8_t row[1] = {7};
    while (sink.RowsLeft() > 0) {
        ++*announced;
        if (!sink.Announce()) break;
        if (sink.RowsLeft() % 2 == 0) {
            sink.Deliver(row, 1);
        } else {
            sink.Direct().at[0] = 7;
            sink.DeliveredDirect();
        }
    }
    return tbtest::StopProgressRecorder();
}

TEST(RowStepProgress, ReportsThePlainPercentageForEveryRow) {
    for (const ReadCase& k : ReadCases()) {
        SCOPED_TRACE(::testing::Message() << "lead " << k.lead << " denominator " << k.denominator
                                          << " rows " << k.rows);
        uint32_t announced = 0;
        const std::vector<int32_t> seen = RunRowStep(k, 0, &announced);
        ASSERT_EQ(seen.size(), size_t(k.rows));
        const int32_t denominator = std::max(k.denominator, 1);
        for (uint32_t i = 0; i < k.rows; ++i)
            ASSERT_EQ(seen[i], int16_t(PlainReadPercent(int32_t(k.rows - i), k.lead, denominator)))
                << "row " << i;
    }
}

TEST(RowStepProgress, CancelStopsAtTheCancelledRow) {
    const ReadCase cases[] = {{1, 7, 7}, {0, 100, 100}, {1, 65535, 300}};
    for (const ReadCase& k : cases) {
        for (const int32_t cancelAt : {1, 2, 5}) {
            uint32_t announced = 0;
            const std::vector<int32_t> seen = RunRowStep(k, cancelAt, &announced);
            EXPECT_EQ(announced, uint32_t(cancelAt)) << k.denominator << " " << cancelAt;
            ASSERT_EQ(seen.size(), size_t(cancelAt));
            for (int32_t i = 0; i < cancelAt; ++i)
                EXPECT_EQ(seen[size_t(i)],
                          PlainReadPercent(int32_t(k.rows) - i, k.lead, k.denominator));
        }
    }
}

// A row step announced again without a row placed in between reports the same value again.
TEST(RowStepProgress, RepeatedAnnounceRepeatsTheValue) {
    for (const int32_t lead : {0, 1}) {
        std::vector<uint8_t> bitmap(3, 0);
        tb::RowStepSetup setup;
        setup.destination = bitmap.data() + 2;
        setup.rowBytes = 1;
        setup.rows = 3;
        setup.columns = 1;
        setup.progress = tb::ProgressRule{lead, 7};
        tbtest::StartProgressRecorder(0);
        tb::PlacingRowSink sink(setup);
        const uint8_t row[1] = {1};
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(sink.Announce());
            EXPECT_TRUE(sink.Announce());
            sink.Deliver(row, 1);
        }
        // Announced once no row is left.
        EXPECT_TRUE(sink.Announce());
        const std::vector<int32_t> seen = tbtest::StopProgressRecorder();
        std::vector<int32_t> expected;
        for (int32_t left = 3; left > 0; --left) {
            expected.push_back(PlainReadPercent(left, lead, 7));
            expected.push_back(PlainReadPercent(left, lead, 7));
        }
        expected.push_back(PlainReadPercent(0, lead, 7));
        EXPECT_EQ(seen, expected) << lead;
    }
}

} // namespace
