// The LZW decoder on crafted code streams: the width schedule, Clear, EndOfInformation, the
// code equal to next free, codes beyond the table, a full table, truncated and failing input,
// progress, cancel and placement.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "codecs/lzw_decoder.h"
#include "codecs/row_sink.h"
#include "hostio/file_blocks.h"
#include "hostio/platform.h"
#include "reader/read_driver.h"
#include "reader/row_step.h"
#include "reader/classify.h"
#include "tests/support/lzw_decode.h"
#include "tests/support/lzw_streams.h"
#include "tests/support/progress_recorder.h"
#include "tests/support/test_support.h"

// Runs are described with designated initializers that leave the rest at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using namespace tbtest::lzw;
using tbtest::LzwCode;

TEST(LzwDecoder, StripsPlaceTheirRowsCroppedIntoTheArea) {
    // 23 x 9 image, three strips of 3 rows, placed at (4, 2) with 17 columns.
    const Bytes image = Noise(23 * 9, 1);
    std::vector<Bytes> strips;
    for (size_t k = 0; k < 3; ++k)
        strips.push_back(Stream(Bytes(image.begin() + k * 69, image.begin() + (k + 1) * 69)));
    tbtest::TestBitmap b(30, 14, 8, SENTINEL);
    b.SetArea(4, 2, 20, 12);
    const Outcome o = Decode(b, strips, {.width = 23, .columns = 17, .rows = 9});
    ASSERT_EQ(o.result, 0);
    EXPECT_EQ(o.placed, 9);
    for (uint32_t r = 0; r < 9; ++r) {
        const Bytes want = FileRow(image, 23, r);
        EXPECT_EQ(AreaRow(b, r, 17), Bytes(want.begin(), want.begin() + 17)) << r;
        // Left of the area and right of the placed columns: the host's pixels.
        const uint8_t* row = b.Row(2 + r);
        EXPECT_TRUE(std::all_of(row, row + 4, [](uint8_t v) { return v == SENTINEL; }));
        EXPECT_TRUE(std::all_of(row + 21, row + 30, [](uint8_t v) { return v == SENTINEL; }));
    }
    EXPECT_TRUE(Untouched(b, 11));
    EXPECT_EQ(b.Row(0)[0], SENTINEL);
}

TEST(LzwDecoder, RgbIsPlacedBlueGreenRed) {
    const Bytes image = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    tbtest::TestBitmap b(3, 1, 24, SENTINEL);
    b.SetArea(0, 0, 1, 0);
    const Outcome o =
        Decode(b, {Stream(image)}, {.width = 3, .samples = 3, .columns = 2, .rows = 1});
    ASSERT_EQ(o.result, 0);
    EXPECT_EQ(AreaRow(b, 0, 9), (Bytes{3, 2, 1, 6, 5, 4, SENTINEL, SENTINEL, SENTINEL}));
}

// Clear, then literals (each after the first defines an entry), then EndOfInformation.
std::vector<uint16_t> LiteralCodes(const Bytes& bytes) {
    std::vector<uint16_t> codes{256};
    codes.insert(codes.end(), bytes.begin(), bytes.end());
    codes.push_back(257);
    return codes;
}

// The widths after a Clear: codes 1 to 254 with 9 bits, to 766 with 10, to 1790 with 11.
uint8_t ScheduledWidth(size_t i) {
    return i <= 254 ? 9 : i <= 766 ? 10 : i <= 1790 ? 11 : 12;
}

bool DecodesTo(const std::vector<LzwCode>& codes, const Bytes& bytes) {
    tbtest::TestBitmap b(100, 20, 8, SENTINEL);
    Decode(b, {tbtest::PackLzwCodesWithWidths(codes)}, {.width = 100, .rows = 20});
    for (uint32_t r = 0; r < 20; ++r)
        if (AreaRow(b, r, 100) != FileRow(bytes, 100, r)) return false;
    return true;
}

TEST(LzwDecoder, CodeWidthGrowsAtCodes255And767And1791) {
    const Bytes bytes = Noise(2000, 2);
    const std::vector<uint16_t> values = LiteralCodes(bytes);
    std::vector<LzwCode> codes;
    for (size_t i = 0; i < values.size(); ++i)
        codes.push_back({values[i], ScheduledWidth(i)});
    EXPECT_TRUE(DecodesTo(codes, bytes));
    for (size_t boundary : {255u, 767u, 1791u}) {
        std::vector<LzwCode> late = codes, early = codes;
        --late[boundary].width;
        ++early[boundary - 1].width;
        EXPECT_FALSE(DecodesTo(late, bytes)) << boundary;
        EXPECT_FALSE(DecodesTo(early, bytes)) << boundary;
    }
}

TEST(LzwDecoder, CodeEqualToNextFreeIsThePreviousStringAndItsFirstByte) {
    // a, b, 258 = "ab", 260 (not yet defined) = "ab" + "a".
    const Bytes stream = tbtest::PackLzwCodes({256, 'a', 'b', 258, 260, 257});
    tbtest::TestBitmap b(7, 1, 8, SENTINEL);
    ASSERT_EQ(Decode(b, {stream}, {.width = 7, .rows = 1}).result, 0);
    EXPECT_EQ(AreaRow(b, 0, 7), Bytes({'a', 'b', 'a', 'b', 'a', 'b', 'a'}));
    // A run of one byte is nothing but such codes.
    const Bytes run = tbtest::PackLzwCodes({256, 'z', 258, 259, 260, 257});
    tbtest::TestBitmap c(10, 1, 8, SENTINEL);
    ASSERT_EQ(Decode(c, {run}, {.width = 10, .rows = 1}).result, 0);
    EXPECT_EQ(AreaRow(c, 0, 10), Bytes(10, 'z'));
}

TEST(LzwDecoder, StringsOfEveryLengthLandWholeInRowsOfEveryLength) {
    // Few distinct bytes make strings of 1 to hundreds of bytes; narrow rows make them end
    // within the last bytes of a row, straddle a row end, or span many rows.
    Bytes image(6000);
    uint32_t seed = 11;
    for (size_t i = 0; i < image.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        image[i] = uint8_t((i / 700) % 2 == 0 ? 'a' + (seed >> 29) % 2 : 'k');
    }
    for (uint16_t samples : {1, 3}) {
        for (uint16_t width : {1, 2, 3, 4, 5, 7, 61, 1000}) {
            const size_t rowBytes = size_t(width) * samples;
            const auto rows = uint16_t(image.size() / rowBytes);
            tbtest::TestBitmap b(width, rows, uint16_t(samples * 8), SENTINEL);
            const Outcome o =
                Decode(b, {Stream(image)}, {.width = width, .samples = samples, .rows = rows});
            ASSERT_EQ(o.result, 0) << width;
            ASSERT_EQ(o.placed, rows) << width;
            for (uint32_t r = 0; r < rows; ++r) {
                Bytes want = FileRow(image, rowBytes, r);
                for (size_t i = 0; samples == 3 && i < want.size(); i += 3)
                    std::swap(want[i], want[i + 2]);
                ASSERT_EQ(AreaRow(b, r, rowBytes), want) << samples << " " << width << " " << r;
            }
        }
    }
}

// Strings defined early in a stream and used again only after more output than the decoder
// keeps of it: noise, a long run, the same noise again (no Clear between them), in rows short
// and long, so that the window slides with a row in it and strings come from the table.
TEST(LzwDecoder, StringsLastSeenLongAgoAreTheSameAsRecentOnes) {
    // Short strings, then long ones (a phrase said again and again), each again after a run.
    const Bytes noise = Noise(2000, 18);
    Bytes shortAgain = noise;
    shortAgain.insert(shortAgain.end(), 90000, 'k');
    shortAgain.insert(shortAgain.end(), noise.begin(), noise.end());
    const Bytes phrase = Noise(24, 19);
    Bytes longAgain;
    for (int part = 0; part < 2; ++part) {
        for (int i = 0; i < 60; ++i)
            longAgain.insert(longAgain.end(), phrase.begin(), phrase.end() - i % 3);
        longAgain.insert(longAgain.end(), 40000, 'k');
    }
    for (const Bytes& image : {shortAgain, longAgain}) {
        const std::vector<uint16_t> codes = tbtest::EncodeLzwCodes(image);
        ASSERT_EQ(std::count(codes.begin(), codes.end(), 256), 1);
        for (uint16_t width : {100, 1700, 31000}) {
            const auto rows = uint16_t(image.size() / width);
            tbtest::TestBitmap b(width, rows, 8, SENTINEL);
            const Outcome o =
                Decode(b, {tbtest::PackLzwCodes(codes)}, {.width = width, .rows = rows});
            ASSERT_EQ(o.result, 0) << width;
            ASSERT_EQ(o.placed, rows) << width;
            for (uint32_t r = 0; r < rows; ++r)
                ASSERT_EQ(AreaRow(b, r, width), FileRow(image, width, r)) << width << " " << r;
        }
    }
}

TEST(LzwDecoder, ClearsInMidStripRestartAtNineBits) {
    const Bytes image = Noise(100 * 120, 3);
    const std::vector<uint16_t> codes = tbtest::EncodeLzwCodes(image);
    ASSERT_GE(std::count(codes.begin(), codes.end(), 256), 3);
    tbtest::TestBitmap b(100, 120, 8, SENTINEL);
    ASSERT_EQ(Decode(b, {tbtest::PackLzwCodes(codes)}, {.width = 100, .rows = 120}).result, 0);
    for (uint32_t r = 0; r < 120; ++r)
        ASSERT_EQ(AreaRow(b, r, 100), FileRow(image, 100, r)) << r;
}

TEST(LzwDecoder, StripNotStartingWithClearFailsTheRead) {
    const Bytes image = Noise(40 * 6, 4);
    Bytes second = tbtest::PackLzwCodes({'x', 256, 'y', 257});
    tbtest::TestBitmap b(40, 6, 8, SENTINEL);
    const Outcome o =
        Decode(b, {Stream(Bytes(image.begin(), image.begin() + 120)), second, Stream(image)},
               {.width = 40, .rows = 6});
    EXPECT_EQ(o.result, ERR_BAD_FILE);
    EXPECT_EQ(o.placed, 3);
    for (uint32_t r = 0; r < 3; ++r)
        EXPECT_EQ(AreaRow(b, r, 40), FileRow(image, 40, r));
    EXPECT_TRUE(Untouched(b, 3));
}

TEST(LzwDecoder, UnusableCodesEndOnlyTheirStrip) {
    const Bytes rows = Noise(16 * 2, 5);
    struct Case {
        const char* name;
        std::vector<uint16_t> codes;
    };
    const Case cases[] = {
        {"beyond next free", {256, 'a', 'b', 300, 'c', 257}},
        {"EndOfInformation after Clear", {256, 257}},
        {"Clear after Clear", {256, 256, 'a', 257}},
        {"string code after Clear", {256, 258, 'a', 257}},
    };
    for (const Case& c : cases) {
        tbtest::TestBitmap b(16, 2, 8, SENTINEL);
        // The first strip leaves its row incomplete; the next one starts a fresh row.
        const Outcome o =
            Decode(b, {tbtest::PackLzwCodes(c.codes), Stream(rows)}, {.width = 16, .rows = 2});
        EXPECT_EQ(o.result, 0) << c.name;
        EXPECT_EQ(o.placed, 2) << c.name;
        EXPECT_EQ(AreaRow(b, 0, 16), FileRow(rows, 16, 0)) << c.name;
        EXPECT_EQ(AreaRow(b, 1, 16), FileRow(rows, 16, 1)) << c.name;
    }
}

TEST(LzwDecoder, FullTableWithoutClearEndsTheStrip) {
    // Literals after the first define 258, 259, ...: the 3839th literal fills entry 4095 and
    // the 3840th would need entry 4096. 3839 bytes are placed as 38 rows of 100.
    const Bytes bytes = Noise(5000, 6);
    const Bytes next = Noise(200, 7);
    tbtest::TestBitmap b(100, 45, 8, SENTINEL);
    const Outcome o = Decode(b, {tbtest::PackLzwCodes(LiteralCodes(bytes)), Stream(next)},
                             {.width = 100, .rows = 45});
    // The strips ran out five rows short: the rows they gave stay, and the read fails.
    EXPECT_EQ(o.result, ERR_BAD_FILE);
    EXPECT_EQ(o.placed, 40);
    for (uint32_t r = 0; r < 38; ++r)
        ASSERT_EQ(AreaRow(b, r, 100), FileRow(bytes, 100, r)) << r;
    EXPECT_EQ(AreaRow(b, 38, 100), FileRow(next, 100, 0));
    EXPECT_EQ(AreaRow(b, 39, 100), FileRow(next, 100, 1));
    EXPECT_TRUE(Untouched(b, 40));

    // The longest strings a full table builds, the last one through the next-free case.
    std::vector<uint16_t> chain{256, 'q'};
    for (uint16_t code = 258; code < 4096; ++code)
        chain.push_back(code);
    chain.push_back(4000); // beyond the table once it is full: ends the strip
    const size_t total = size_t(3839) * 3840 / 2; // 1 + 2 + ... + 3839 bytes of 'q'
    tbtest::TestBitmap c(3839, 2, 8, SENTINEL);
    c.SetArea(0, 0, 3838, 1);
    ASSERT_GT(total, 2u * 3839u);
    const Outcome o2 = Decode(c, {tbtest::PackLzwCodes(chain)}, {.width = 3839, .rows = 2});
    EXPECT_EQ(o2.result, 0);
    EXPECT_EQ(o2.placed, 2);
    EXPECT_EQ(AreaRow(c, 0, 3839), Bytes(3839, 'q'));
}

// Whole rows the test codec decodes from a prefix of a stream.
size_t RowsIn(const Bytes& prefix, size_t rowBytes) {
    const tbtest::LzwDecoded d =
        tbtest::DecodeLzwCodes(tbtest::UnpackLzwCodes(prefix.data(), prefix.size()));
    return d.bytes.size() / rowBytes;
}

TEST(LzwDecoder, InputThatEndsBeforeEndOfInformationFailsWithRowsKept) {
    const Bytes image = Noise(100 * 300, 8);
    const Bytes stream = Stream(image);
    ASSERT_GT(stream.size(), 3u * 8096);
    for (size_t cut : {size_t(3), size_t(700), size_t(8095), size_t(8096), size_t(8097),
                       size_t(16192), size_t(20001), stream.size() - 1}) {
        const Bytes prefix(stream.begin(), stream.begin() + cut);
        tbtest::TestBitmap b(100, 300, 8, SENTINEL);
        const Outcome o = Decode(b, {prefix}, {.width = 100, .rows = 300});
        const size_t rows = RowsIn(prefix, 100);
        // Without its last byte only EndOfInformation is lost: every row is there.
        EXPECT_EQ(rows == 300, cut == stream.size() - 1) << cut;
        EXPECT_EQ(o.result, rows == 300 ? 0 : ERR_BAD_FILE) << cut;
        EXPECT_EQ(o.placed, rows) << cut;
        for (uint32_t r = 0; r < rows; ++r)
            ASSERT_EQ(AreaRow(b, r, 100), FileRow(image, 100, r)) << cut << " " << r;
        EXPECT_TRUE(Untouched(b, uint32_t(rows))) << cut;
    }
}

TEST(LzwDecoder, StaleInputBufferBytesAreNeverDecoded) {
    // The buffer already holds the whole stream; the file delivers only its first half.
    const Bytes image = Noise(50 * 20, 9);
    const Bytes stream = Stream(image);
    const Bytes half(stream.begin(), stream.begin() + stream.size() / 2);
    tbtest::TestBitmap b(50, 20, 8, SENTINEL);
    const Outcome o = Decode(b, {half}, {.width = 50, .rows = 20, .stale = &stream});
    EXPECT_EQ(o.result, ERR_BAD_FILE);
    EXPECT_EQ(o.placed, RowsIn(half, 50));
    EXPECT_TRUE(Untouched(b, o.placed));
}

TEST(LzwDecoder, FailedReadsAndSeeksFailTheRead) {
    const Bytes image = Noise(100 * 200, 10);
    const Bytes stream = Stream(image);
    ASSERT_GT(stream.size(), 2u * 8096);
    {
        tbtest::TestBitmap b(100, 200, 8, SENTINEL);
        DecodeRun run{.width = 100, .rows = 200};
        run.faults.failRead = 2; // the first refill
        const Outcome o = Decode(b, {stream}, run);
        EXPECT_EQ(o.result, ERR_BAD_FILE);
        const size_t rows = RowsIn(Bytes(stream.begin(), stream.begin() + 8096), 100);
        EXPECT_EQ(o.placed, rows);
        EXPECT_TRUE(Untouched(b, uint32_t(rows)));
    }
    for (uint32_t offset : {0x90000000u, 0x7FFFFFF0u}) {
        tbtest::TestBitmap b(100, 200, 8, SENTINEL);
        const Outcome o = Decode(b, {stream}, {.width = 100, .rows = 200, .offsets = {offset}});
        EXPECT_EQ(o.result, ERR_BAD_FILE) << offset;
        EXPECT_EQ(o.placed, 0) << offset;
        EXPECT_TRUE(Untouched(b, 0));
    }
}

// One strip a row, as many documents are laid out: every strip's bytes are read once, in reads
// that join the strips, with one seek to the first strip and none between the others.
TEST(LzwDecoder, CountedStripsAreReadExactlyAndJoined) {
    constexpr uint16_t WIDTH = 320, ROWS = 4000;
    const Bytes image = Noise(size_t(WIDTH) * ROWS, 15);
    std::vector<Bytes> strips;
    size_t total = 0;
    for (size_t r = 0; r < ROWS; ++r) {
        strips.push_back(Stream(FileRow(image, WIDTH, r)));
        total += strips.back().size();
    }
    tbtest::TestBitmap b(WIDTH, ROWS, 8, SENTINEL);
    const Outcome o =
        Decode(b, strips, {.width = WIDTH, .rows = ROWS, .counted = true, .rowsPerStrip = 1});
    ASSERT_EQ(o.result, 0);
    ASSERT_EQ(o.placed, ROWS);
    for (uint32_t r = 0; r < ROWS; r += 97)
        ASSERT_EQ(AreaRow(b, r, WIDTH), FileRow(image, WIDTH, r)) << r;
    EXPECT_EQ(AreaRow(b, ROWS - 1, WIDTH), FileRow(image, WIDTH, ROWS - 1));
    EXPECT_EQ(o.seeks, 1u);
    // Reads of a full buffer each but the last; nothing past the last strip is read.
    EXPECT_LE(o.reads, total / tb::LZW_INPUT_BYTES + 1);
    EXPECT_EQ(size_t(o.endPosition), 16 + total);
}

// Strips read by their byte counts however they lie in the file, each decoded from its own
// first byte: a strip that ends early on an unusable code leaves its other bytes unread as
// codes, and a count that ends before EndOfInformation ends the strip's input there.
TEST(LzwDecoder, CountedStripsAreDecodedFromTheirOwnBytes) {
    const Bytes image = Noise(40 * 12, 16);
    std::vector<Bytes> strips;
    for (size_t k = 0; k < 4; ++k)
        strips.push_back(Stream(Bytes(image.begin() + k * 120, image.begin() + (k + 1) * 120)));
    const std::vector<uint32_t> sizes{uint32_t(strips[0].size()), uint32_t(strips[1].size()),
                                      uint32_t(strips[2].size()), uint32_t(strips[3].size())};
    struct Case {
        const char* name;
        DecodeRun run;
        int16_t result;
        uint16_t placed;
    };
    const Case cases[] = {
        {"joined", {.counted = true}, 0, 12},
        {"joined, rows per strip", {.counted = true, .rowsPerStrip = 3}, 0, 12},
        {"apart", {.counted = true, .gap = 5}, 0, 12},
        {"last first", {.counted = true, .reversed = true}, 0, 12},
        {"last first, apart", {.counted = true, .gap = 9000, .reversed = true}, 0, 12},
        {"counts past the end of the file",
         {.counts = {sizes[0], sizes[1], sizes[2], sizes[3] + 100000}},
         0,
         12},
        // The third strip's count leaves out its last bytes: its rows stop short and the read
        // fails, with the rows before kept.
        {"a count one row short",
         {.counts = {sizes[0], sizes[1], sizes[2] / 2, sizes[3]}, .rowsPerStrip = 3},
         ERR_BAD_FILE,
         6},
    };
    for (const Case& c : cases) {
        DecodeRun run = c.run;
        run.width = 40;
        run.rows = 12;
        tbtest::TestBitmap b(40, 12, 8, SENTINEL);
        const Outcome o = Decode(b, strips, run);
        EXPECT_EQ(o.result, c.result) << c.name;
        EXPECT_GE(o.placed, c.placed) << c.name;
        EXPECT_LE(o.placed, c.result == 0 ? 12 : 8) << c.name;
        for (uint32_t r = 0; r < c.placed; ++r)
            EXPECT_EQ(AreaRow(b, r, 40), FileRow(image, 40, r)) << c.name << " " << r;
        EXPECT_TRUE(Untouched(b, o.placed)) << c.name;
    }

    // A strip that ends on a code beyond next free in its first bytes: the strip after it is
    // decoded from its own offset, within the same read.
    const Bytes bad = tbtest::PackLzwCodes({256, 'a', 'b', 300, 'c', 'd', 'e', 'f', 257});
    const Bytes rows = Noise(16 * 2, 17);
    tbtest::TestBitmap b(16, 2, 8, SENTINEL);
    const Outcome o = Decode(b, {bad, Stream(rows)}, {.width = 16, .rows = 2, .counted = true});
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.reads, 1u);
    EXPECT_EQ(AreaRow(b, 0, 16), FileRow(rows, 16, 0));
    EXPECT_EQ(AreaRow(b, 1, 16), FileRow(rows, 16, 1));
}

// FillOrder 2: every byte of the strips arrives bit-reversed, in reads of any size and in
// strips joined or apart; read as FillOrder 1 the same bytes do not start with a Clear.
TEST(LzwDecoder, FillOrderTwoStripsDecodeAsTheirReversedBytes) {
    const Bytes image = Noise(100 * 300, 20);
    std::vector<Bytes> strips;
    for (size_t k = 0; k < 3; ++k)
        strips.push_back(Stream(Bytes(image.begin() + k * 10000, image.begin() + (k + 1) * 10000)));
    ASSERT_GT(strips[0].size(), tb::LZW_INPUT_BYTES);
    for (bool counted : {false, true}) {
        tbtest::TestBitmap b(100, 300, 8, SENTINEL);
        const Outcome o = Decode(b, strips,
                                 {.width = 100,
                                  .rows = 300,
                                  .counted = counted,
                                  .gap = counted ? 0u : 3u,
                                  .rowsPerStrip = 100,
                                  .fillOrder = 2});
        ASSERT_EQ(o.result, 0) << counted;
        ASSERT_EQ(o.placed, 300) << counted;
        for (uint32_t r = 0; r < 300; ++r)
            ASSERT_EQ(AreaRow(b, r, 100), FileRow(image, 100, r)) << counted << " " << r;
    }
    std::vector<Bytes> reversed = strips;
    for (Bytes& strip : reversed)
        tb::ReverseBits(strip.data(), strip.size());
    tbtest::TestBitmap b(100, 300, 8, SENTINEL);
    const Outcome o = Decode(b, reversed, {.width = 100, .rows = 300, .counted = true});
    EXPECT_EQ(o.result, ERR_BAD_FILE);
    EXPECT_EQ(o.placed, 0);
}

// Keeps every row it is given, as bytes.
class RecordingSink final : public tb::RowSink {
  public:
    explicit RecordingSink(uint32_t rows) : rows_(rows) {}
    uint32_t RowsLeft() const override { return rows_ - delivered_; }
    bool Announce() override { return true; }
    void Deliver(const uint8_t* row, uint32_t length) override {
        lengths.push_back(length);
        bytes.insert(bytes.end(), row, row + length);
        ++delivered_;
    }
    tb::DirectRow Direct() const override { return {}; }
    void DeliveredDirect() override {}

    std::vector<uint32_t> lengths;
    Bytes bytes;

  private:
    uint32_t rows_;
    uint32_t delivered_ = 0;
};

// Rows are as long as the caller says, whatever their samples: 1-bit rows of 1 or 2 bytes,
// 16-bit samples of 5 bytes a row, rows longer than the input buffer and the window, the
// longest row a bitmap holds; strips of whole rows, or one stream whose rows run on.
TEST(LzwDecoder, RowsOfAnyByteLength) {
    for (uint32_t rowLength : {1u, 2u, 5u, 13u, 6000u, 20000u, 65532u}) {
        const uint32_t rows = std::max(3u, 60000u / rowLength);
        const uint32_t perStrip = (rows + 2) / 3;
        const Bytes image = Noise(size_t(rowLength) * rows, rowLength);
        std::vector<Bytes> strips;
        for (uint32_t first = 0; first < rows; first += perStrip) {
            const size_t end = size_t(std::min(rows, first + perStrip)) * rowLength;
            strips.push_back(
                Stream(Bytes(image.begin() + size_t(first) * rowLength, image.begin() + end)));
        }
        for (const bool whole : {true, false}) {
            tbtest::TempDir dir;
            const std::string path = dir.File("rows.lzw");
            Bytes file;
            std::vector<uint32_t> offsets, counts;
            for (const Bytes& strip : whole ? strips : std::vector<Bytes>{Stream(image)}) {
                offsets.push_back(uint32_t(file.size()));
                counts.push_back(uint32_t(strip.size()));
                file.insert(file.end(), strip.begin(), strip.end());
            }
            tbtest::WriteFile(path, file);
            tbtest::FileBlock block(path);
            ASSERT_EQ(tb::FileBlockOpen(block, tb::OPEN_READ), 0);
            std::vector<uint8_t> work(tb::LZW_DECODER_WORK_BYTES + rowLength);
            tb::StripInputState input;
            input.block = block;
            input.stripOffsets = offsets.data();
            input.stripByteCounts = counts.data();
            input.stripCount = int32_t(offsets.size());
            RecordingSink sink(rows);
            const int16_t result = tb::LzwDecodeImage(
                work.data(), input, {rowLength, whole ? perStrip : 0u, rows}, sink);
            tb::FileBlockClose(block);
            EXPECT_EQ(result, 0) << rowLength;
            EXPECT_EQ(sink.lengths, std::vector<uint32_t>(rows, rowLength)) << rowLength;
            EXPECT_TRUE(sink.bytes == image) << rowLength << " " << whole;
        }
    }
}

TEST(LzwDecoder, ProgressAndCancelAfterTheThirdRow) {
    const Bytes image = Noise(8 * 5, 11);
    tbtest::TestBitmap four(8, 4, 8, SENTINEL);
    const Outcome all = Decode(four, {Stream(image)}, {.width = 8, .rows = 4});
    EXPECT_EQ(all.result, 0);
    EXPECT_EQ(all.progress, (std::vector<int32_t>{0, 25, 50, 75}));

    tbtest::TestBitmap b(8, 5, 8, SENTINEL);
    const Outcome o = Decode(b, {Stream(image)}, {.width = 8, .rows = 5, .cancelAt = 3});
    EXPECT_EQ(o.result, ERR_CANCELLED);
    EXPECT_EQ(o.progress, (std::vector<int32_t>{0, 20, 40}));
    EXPECT_EQ(o.placed, 2);
    EXPECT_EQ(AreaRow(b, 1, 8), FileRow(image, 8, 1));
    EXPECT_TRUE(Untouched(b, 2));
}

TEST(LzwDecoder, NothingIsReadWithoutRowsOrStripsOrOnceTheRowsArePlaced) {
    const Bytes image = Noise(10 * 4, 12);
    const Bytes bad = tbtest::PackLzwCodes({'x', 257});
    tbtest::TestBitmap b(10, 4, 8, SENTINEL);
    EXPECT_EQ(Decode(b, {bad}, {.width = 10, .rows = 0}).result, 0);
    EXPECT_EQ(Decode(b, {}, {.width = 10, .rows = 4}).result, 0);
    EXPECT_TRUE(Untouched(b, 0));
    // Two of the strip's four rows are asked for; the bad strip after it is never read.
    const Outcome o = Decode(b, {Stream(image), bad}, {.width = 10, .rows = 2});
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.placed, 2);
    EXPECT_EQ(AreaRow(b, 1, 10), FileRow(image, 10, 1));
    EXPECT_TRUE(Untouched(b, 2));
}

TEST(LzwDecoder, SamplesThatDoNotMatchTheBitmapAreRefused) {
    const Bytes image = Noise(30, 13);
    tbtest::TestBitmap grey(10, 1, 8, SENTINEL);
    EXPECT_EQ(
        Decode(grey, {Stream(image)}, {.width = 10, .samples = 3, .rows = 1, .viaDriver = true})
            .result,
        ERR_BAD_FILE);
    EXPECT_TRUE(Untouched(grey, 0));
    tbtest::TestBitmap rgb(10, 1, 24, SENTINEL);
    EXPECT_EQ(
        Decode(rgb, {Stream(image)}, {.width = 30, .samples = 1, .rows = 1, .viaDriver = true})
            .result,
        ERR_BAD_FILE);
    EXPECT_TRUE(Untouched(rgb, 0));
}

TEST(LzwDecoder, CorruptedStreamsNeverCrashOrHang) {
    const Bytes image = Noise(64 * 40, 14);
    const Bytes stream = Stream(image);
    uint32_t seed = 99;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (int i = 0; i < 150; ++i) {
        Bytes damaged(stream.begin(), stream.begin() + 1 + next() % stream.size());
        const int flips = 1 + int(next() % 8);
        for (int f = 0; f < flips; ++f)
            damaged[next() % damaged.size()] ^= uint8_t(1 + next() % 255);
        if (i % 3 == 0) damaged[0] = 0x80; // keeps the leading Clear
        tbtest::TestBitmap b(64, 40, 8, SENTINEL);
        const Outcome o = Decode(b, {damaged, damaged}, {.width = 64, .rows = 40});
        EXPECT_TRUE(o.result == 0 || o.result == ERR_BAD_FILE) << i;
        EXPECT_LE(o.placed, 40);
    }
}

// The decode step's working memory beside the strip table: the work block, within 64 KiB and
// three rows of the image, from the narrowest row to rows longer than the window's own part.
TEST(LzwDecoder, WorkingMemoryStaysWithin64KiBAndThreeRows) {
    for (const auto& [width, samples] :
         {std::pair<uint16_t, uint16_t>{1, 1}, {2480, 1}, {7000, 3}}) {
        const size_t rowBytes = size_t(width) * samples;
        const Bytes image = Noise(rowBytes * 4, 21);
        tbtest::TestBitmap b(width, 4, uint16_t(samples * 8), SENTINEL);
        const Outcome o = Decode(
            b, {Stream(image)}, {.width = width, .samples = samples, .rows = 4, .viaDriver = true});
        ASSERT_EQ(o.result, 0) << width;
        Bytes last = FileRow(image, rowBytes, 3);
        for (size_t i = 0; samples == 3 && i < last.size(); i += 3)
            std::swap(last[i], last[i + 2]);
        EXPECT_EQ(AreaRow(b, 3, rowBytes), last) << width;
        EXPECT_GT(o.peakBytes, rowBytes) << width;
        EXPECT_LE(o.peakBytes, 65536 + 3 * rowBytes) << width;
    }
}

} // namespace
