// The bitmap row source: 1-bit rows shifted to a byte boundary from every bit offset, and its
// percentages, one before every row, the percentage worked out afresh for that row of the
// area, for rows asked for again or out of order, and a cancel answered at the chosen row.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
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

// A 1-bit row at every bit offset and width, from a source that ends exactly at the byte of
// the last pixel (a read past it is caught), compared bit by bit.
TEST(AlignBitRow, EveryOffsetAndWidth) {
    uint32_t state = 0x1234567u;
    for (uint16_t startX = 0; startX < 24; ++startX) {
        for (uint16_t width = 1; width <= 41; ++width) {
            const size_t first = startX / 8, last = (startX + width - 1u) / 8;
            auto source = std::make_unique<uint8_t[]>(last - first + 1);
            for (size_t i = 0; i <= last - first; ++i) {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                source[i] = uint8_t(state);
            }
            const size_t length = (width + 7u) / 8;
            std::vector<uint8_t> out(length + 1, 0xA5); // one guard byte
            tb::AlignBitRow(out.data(), source.get(), startX, width);
            for (size_t i = 0; i < length * 8; ++i) {
                const size_t bit = startX % 8 + i;
                const int want = i < width ? (source[bit / 8] >> (7 - bit % 8)) & 1 : 0;
                ASSERT_EQ((out[i / 8] >> (7 - i % 8)) & 1, want)
                    << "startX " << startX << " width " << width << " bit " << i;
            }
            ASSERT_EQ(out[length], 0xA5) << "startX " << startX << " width " << width;
        }
    }
}

} // namespace
