// The bitmap row source's percentages: one before every row, the percentage worked out afresh
// for that row of the area, for rows asked for again or out of order, and a cancel answered
// at the chosen row.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/support/progress_recorder.h"
#include "tests/support/test_support.h"
#include "writer/bitmap_rows.h"

namespace {

// n x 100 / denominator worked out afresh.
uint32_t Plain(uint32_t n, uint32_t denominator) {
    return uint32_t(uint64_t(n) * 100 / denominator);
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
