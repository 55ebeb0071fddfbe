// The percentages the row step and the bitmap row source report: every value matches the
// percentage worked out for that row, for every measure, for areas taller and shorter than the
// image and for rows asked for again or out of order, and a cancel stops the calls where it is
// answered.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "reader/row_step.h"
#include "tests/support/progress_recorder.h"
#include "tests/support/test_support.h"
#include "writer/bitmap_rows.h"

namespace {

const uint32_t DENOMINATORS[] = {1, 2, 3, 7, 99, 100, 101, 250, 4097, 65535};

// n x 100 / denominator worked out afresh.
uint32_t Plain(uint32_t n, uint32_t denominator) {
    return uint32_t(uint64_t(n) * 100 / denominator);
}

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

TEST(BitmapRowsProgress, ReportsThePlainPercentageBeforeEveryRow) {
    for (const uint32_t height : {1u, 2u, 3u, 7u, 100u, 101u, 4097u}) {
        SCOPED_TRACE(height);
        // The area a part of a taller bitmap, starting below its top row.
        tbtest::TestBitmap bitmap(9, int32_t(height) + 3, 8);
        bitmap.SetArea(1, 2, 4, uint16_t(height + 1));
        const tb::BitmapRows rows(bitmap.desc);
        ASSERT_EQ(rows.AreaHeight(), height);
        tbtest::StartProgressRecorder(0);
        for (uint32_t r = 0; r < height; ++r)
            ASSERT_FALSE(rows.CancelledBefore(r));
        // Rows asked for again out of order.
        const uint32_t again[] = {0, height - 1, height / 2, height / 2, height / 2 + 1, 0};
        for (const uint32_t r : again)
            ASSERT_FALSE(rows.CancelledBefore(r));
        const std::vector<int32_t> seen = tbtest::StopProgressRecorder();
        ASSERT_EQ(seen.size(), size_t(height) + 6);
        for (uint32_t r = 0; r < height; ++r)
            ASSERT_EQ(seen[r], int32_t(Plain(r, height))) << "row " << r;
        for (size_t i = 0; i < 6; ++i)
            EXPECT_EQ(seen[height + i], int32_t(Plain(again[i], height))) << "again " << i;
    }
}

TEST(BitmapRowsProgress, CancelAnsweredAtTheChosenRow) {
    tbtest::TestBitmap bitmap(8, 10, 1);
    bitmap.SetArea(0, 0, 7, 9);
    const tb::BitmapRows rows(bitmap.desc);
    tbtest::StartProgressRecorder(4);
    std::vector<bool> cancelled;
    for (uint32_t r = 0; r < 5; ++r)
        cancelled.push_back(rows.CancelledBefore(r));
    const std::vector<int32_t> seen = tbtest::StopProgressRecorder();
    EXPECT_EQ(cancelled, (std::vector<bool>{false, false, false, true, false}));
    EXPECT_EQ(seen, (std::vector<int32_t>{0, 10, 20, 30, 40}));
}

} // namespace
