// The LZW encoder's code streams: strip framing, the width schedule, the table reset, offsets,
// progress, cancel and failed writes, taken apart by the plain test codec.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "codecs/lzw_encoder.h"
#include "codecs/strip_encoder.h"
#include "hostio/file_blocks.h"
#include "hostio/platform.h"
#include "tests/support/lzw_streams.h"
#include "tests/support/progress_recorder.h"
#include "tests/support/test_support.h"
#include "writer/bitmap_rows.h"
#include "writer/strip_pipeline.h"

namespace {

using tbtest::LzwCode;

// Runs the encoder on a bitmap's area into a fresh file that already holds `lead` bytes.
struct Encoded {
    int16_t result = 0;
    std::vector<uint32_t> offsets;
    std::vector<uint8_t> file;
    std::vector<int32_t> progress;
    // The strip k bytes of the file.
    std::vector<uint8_t> Strip(size_t k) const {
        return std::vector<uint8_t>(file.begin() + offsets[k], file.begin() + offsets[k + 1]);
    }
};

Encoded Encode(const tbtest::TestBitmap& bitmap, int32_t stripBytes, size_t strips,
               int32_t cancelAt = 0, size_t lead = 10) {
    tbtest::TempDir dir;
    const std::string path = dir.File("out.tif");
    tbtest::WriteFile(path, std::vector<uint8_t>(lead, 0xEE));
    tbtest::FileBlock block(path);
    Encoded e;
    EXPECT_EQ(tb::FileBlockOpen(block, tb::OPEN_READ_WRITE), 0);
    EXPECT_EQ(tb::FileBlockSeek(block, int32_t(lead), 0), 0);
    const tb::BitmapRows rows(bitmap.desc);
    const uint32_t rowLength = rows.RowLength();
    std::vector<uint32_t> work((tb::LZW_ENCODER_WORK_BYTES + rowLength) / 4 + 1, 0xA5A5A5A5u);
    e.offsets.assign(strips + 1, 0);
    // A budget below one row never ends a strip early: the rest of the image is one strip.
    tb::WriteContext w;
    const int32_t rowsPerStrip = stripBytes / int32_t(rowLength);
    w.RowsPerStrip = int16_t(rowsPerStrip > 0 ? rowsPerStrip : rows.AreaHeight());
    w.strips.StripOffsets = e.offsets.data();
    tb::StripOutput output(block);
    tb::LzwStripEncoder encoder(reinterpret_cast<uint8_t*>(work.data()), rowLength, output);
    tbtest::StartProgressRecorder(cancelAt);
    e.result = tb::EncodeStrips(w, rows, encoder, output);
    e.progress = tbtest::StopProgressRecorder();
    tb::FileBlockClose(block);
    e.file = tbtest::ReadFile(path);
    return e;
}

// The area rows of an 8- or 24-bit bitmap as file bytes (red, green, blue), top row first.
std::vector<uint8_t> AreaBytes(const tbtest::TestBitmap& b, uint32_t firstRow, uint32_t rows) {
    const ImageDescriptor& d = b.desc;
    const uint32_t bpp = b.header.biBitCount / 8;
    std::vector<uint8_t> out;
    for (uint32_t r = d.StartY + firstRow; r < d.StartY + firstRow + rows; ++r) {
        const uint8_t* p = b.Row(r) + size_t(d.StartX) * bpp;
        for (uint32_t x = 0; x <= uint32_t(d.EndX) - d.StartX; ++x, p += bpp) {
            if (bpp == 3) {
                out.insert(out.end(), {p[2], p[1], p[0]});
            } else {
                out.push_back(p[0]);
            }
        }
    }
    return out;
}

void FillNoise(tbtest::TestBitmap& b, uint32_t seed) {
    for (uint8_t& v : b.pixels) {
        seed = seed * 1103515245u + 12345u;
        v = uint8_t(seed >> 16);
    }
}

TEST(LzwEncoder, OnePixelIsClearByteEoiIn27BitsWrittenAsFourBytes) {
    tbtest::TestBitmap b(1, 1, 8, 0xC3);
    const Encoded e = Encode(b, 1, 1);
    ASSERT_EQ(e.result, 0);
    EXPECT_EQ(e.offsets[0], 10u);
    ASSERT_EQ(e.offsets[1], 14u);
    // 100000000 011000011 100000001 and five zero bits of padding.
    EXPECT_EQ(e.Strip(0), (std::vector<uint8_t>{0x80, 0x30, 0xE0, 0x20}));
    EXPECT_EQ(e.file.size(), 14u);
}

TEST(LzwEncoder, EveryStripIsAnIndependentStreamOfItsRows) {
    // 37 x 3 = 111 bytes a row, strips of 4 rows, 10 rows: strips of 4, 4 and 2 rows.
    tbtest::TestBitmap b(40, 12, 24);
    FillNoise(b, 7);
    b.SetArea(2, 1, 38, 10);
    const Encoded e = Encode(b, 4 * 111, 3);
    ASSERT_EQ(e.result, 0);
    ASSERT_EQ(e.offsets.size(), 4u);
    EXPECT_EQ(e.offsets[0], 10u);
    EXPECT_LT(e.offsets[0], e.offsets[1]);
    EXPECT_LT(e.offsets[1], e.offsets[2]);
    EXPECT_LT(e.offsets[2], e.offsets[3]);
    EXPECT_EQ(e.offsets[3], e.file.size());
    const uint32_t rows[] = {4, 4, 2};
    for (size_t k = 0; k < 3; ++k) {
        const std::vector<uint8_t> strip = e.Strip(k);
        const std::vector<LzwCode> codes = tbtest::UnpackLzwCodes(strip.data(), strip.size());
        ASSERT_FALSE(codes.empty());
        EXPECT_EQ(codes.front().code, 256);
        EXPECT_EQ(codes.front().width, 9);
        EXPECT_EQ(codes.back().code, 257);
        // Nothing but the zero padding of the last byte follows EndOfInformation.
        size_t bits = 0;
        for (const LzwCode& c : codes)
            bits += c.width;
        EXPECT_EQ(strip.size(), (bits + 7) / 8) << k;
        const tbtest::LzwDecoded decoded = tbtest::DecodeLzwCodes(codes);
        ASSERT_TRUE(decoded.ok && decoded.sawEoi) << k;
        EXPECT_EQ(decoded.bytes, AreaBytes(b, uint32_t(4 * k), rows[k])) << k;
        // The same codes as a straightforward encoder of the strip's bytes.
        std::vector<uint16_t> values;
        for (const LzwCode& c : codes)
            values.push_back(c.code);
        EXPECT_EQ(values, tbtest::EncodeLzwCodes(decoded.bytes)) << k;
    }
}

TEST(LzwEncoder, TableResetsAfter3836DefinitionsWithA12BitClear) {
    // Noise defines one entry per one or two bytes: several table resets in one strip.
    tbtest::TestBitmap b(100, 100, 8);
    FillNoise(b, 11);
    const Encoded e = Encode(b, 10000, 1);
    ASSERT_EQ(e.result, 0);
    const std::vector<uint8_t> strip = e.Strip(0);
    const std::vector<LzwCode> codes = tbtest::UnpackLzwCodes(strip.data(), strip.size());
    ASSERT_GT(codes.size(), 3840u);
    // Clear, then 3836 string codes (each defining one entry), then Clear again.
    EXPECT_EQ(codes[0].code, 256);
    for (size_t i = 1; i <= 3836; ++i)
        ASSERT_NE(codes[i].code, 256) << i;
    EXPECT_EQ(codes[254].width, 9);
    EXPECT_EQ(codes[255].width, 10);
    EXPECT_EQ(codes[766].width, 10);
    EXPECT_EQ(codes[767].width, 11);
    EXPECT_EQ(codes[1790].width, 11);
    EXPECT_EQ(codes[1791].width, 12);
    EXPECT_EQ(codes[3837].code, 256);
    EXPECT_EQ(codes[3837].width, 12);
    EXPECT_EQ(codes[3838].width, 9);
    size_t clears = 0;
    for (const LzwCode& c : codes) {
        EXPECT_LT(c.code, 4094);
        clears += c.code == 256;
    }
    EXPECT_GE(clears, 3u);
    const tbtest::LzwDecoded decoded = tbtest::DecodeLzwCodes(codes);
    ASSERT_TRUE(decoded.ok && decoded.sawEoi);
    EXPECT_EQ(decoded.bytes, AreaBytes(b, 0, 100));
    std::vector<uint16_t> values;
    for (const LzwCode& c : codes)
        values.push_back(c.code);
    EXPECT_EQ(values, tbtest::EncodeLzwCodes(decoded.bytes));
}

TEST(LzwEncoder, RepeatedRowsBetweenNoiseAndResetsGiveTheStraightforwardCodes) {
    // Bands of rows that repeat a short pattern (strings found again and again) between bands
    // of noise (which fill the table: resets in mid-strip), in one strip and in strips of
    // seven rows: the codes are those of a straightforward encoder of each strip's bytes.
    tbtest::TestBitmap b(150, 120, 8);
    FillNoise(b, 5);
    for (uint32_t r = 0; r < 120; ++r)
        if ((r / 20) % 2 == 0)
            for (uint32_t x = 0; x < 150; ++x)
                b.Row(r)[x] = uint8_t("abcab"[(x + r / 20) % 5]);
    for (int32_t rowsPerStrip : {120, 7}) {
        const size_t strips = size_t((120 + rowsPerStrip - 1) / rowsPerStrip);
        const Encoded e = Encode(b, rowsPerStrip * 150, strips);
        ASSERT_EQ(e.result, 0);
        size_t clears = 0;
        for (size_t k = 0; k < strips; ++k) {
            const std::vector<uint8_t> strip = e.Strip(k);
            const std::vector<LzwCode> codes = tbtest::UnpackLzwCodes(strip.data(), strip.size());
            const tbtest::LzwDecoded decoded = tbtest::DecodeLzwCodes(codes);
            ASSERT_TRUE(decoded.ok && decoded.sawEoi) << rowsPerStrip << " " << k;
            const auto first = uint32_t(k * size_t(rowsPerStrip));
            EXPECT_EQ(decoded.bytes,
                      AreaBytes(b, first, std::min<uint32_t>(uint32_t(rowsPerStrip), 120 - first)));
            std::vector<uint16_t> values;
            for (const LzwCode& c : codes) {
                values.push_back(c.code);
                clears += c.code == 256;
            }
            EXPECT_EQ(values, tbtest::EncodeLzwCodes(decoded.bytes)) << rowsPerStrip << " " << k;
        }
        if (rowsPerStrip == 120) {
            EXPECT_GE(clears, 3u);
        }
    }
}

TEST(LzwEncoder, HighBytesExtendStringsLikeLowBytes) {
    tbtest::TestBitmap high(100, 1, 8, 200);
    tbtest::TestBitmap low(100, 1, 8, 50);
    const Encoded h = Encode(high, 100, 1);
    const Encoded l = Encode(low, 100, 1);
    ASSERT_EQ(h.result, 0);
    ASSERT_EQ(l.result, 0);
    const std::vector<uint8_t> hs = h.Strip(0), ls = l.Strip(0);
    const std::vector<LzwCode> hc = tbtest::UnpackLzwCodes(hs.data(), hs.size());
    const std::vector<LzwCode> lc = tbtest::UnpackLzwCodes(ls.data(), ls.size());
    // 100 equal bytes: strings of 1, 2, ..., 13 and a remainder of 9: 14 string codes.
    EXPECT_EQ(hc.size(), 16u);
    EXPECT_EQ(hs.size(), ls.size());
    ASSERT_EQ(hc.size(), lc.size());
    EXPECT_EQ(hc[1].code, 200);
    EXPECT_EQ(lc[1].code, 50);
    for (size_t i = 2; i < hc.size(); ++i)
        EXPECT_EQ(hc[i].code, lc[i].code) << i;
}

TEST(LzwEncoder, BlueGreenRedPixelsAreWrittenRedGreenBlue) {
    tbtest::TestBitmap b(2, 1, 24);
    const uint8_t bgr[] = {1, 2, 3, 4, 5, 6};
    std::copy(std::begin(bgr), std::end(bgr), b.Row(0));
    const Encoded e = Encode(b, 6, 1);
    ASSERT_EQ(e.result, 0);
    const std::vector<uint8_t> strip = e.Strip(0);
    const tbtest::LzwDecoded decoded =
        tbtest::DecodeLzwCodes(tbtest::UnpackLzwCodes(strip.data(), strip.size()));
    EXPECT_EQ(decoded.bytes, (std::vector<uint8_t>{3, 2, 1, 6, 5, 4}));
    // The bitmap itself is left as it was.
    EXPECT_TRUE(std::equal(std::begin(bgr), std::end(bgr), b.Row(0)));
}

// Progress comes before every row, strip starts included, with the strip writer's values:
// rows done x 100 / rows, rounded down.
TEST(LzwEncoder, ProgressBeforeEveryRowAsTheStripWriterReportsIt) {
    struct Case {
        int32_t rows, stripBytes;
        size_t strips;
        std::vector<int32_t> progress;
    };
    const Case cases[] = {
        {4, 10, 2, {0, 25, 50, 75}},
        {4, 20, 1, {0, 25, 50, 75}},
        {3, 5, 3, {0, 33, 66}},  // one row per strip: one call per row
        {3, 15, 1, {0, 33, 66}}, // rounded down inside a strip as well
        {7, 10, 4, {0, 14, 28, 42, 57, 71, 85}},
        {1, 5, 1, {0}},
    };
    for (const Case& c : cases) {
        tbtest::TestBitmap b(5, c.rows, 8, 9);
        const Encoded e = Encode(b, c.stripBytes, c.strips);
        ASSERT_EQ(e.result, 0) << c.rows << " rows, " << c.stripBytes;
        EXPECT_EQ(e.progress, c.progress) << c.rows << " rows, " << c.stripBytes;
    }
}

TEST(LzwEncoder, CancelClosesTheRunningStrip) {
    tbtest::TestBitmap b(30, 6, 8);
    FillNoise(b, 3);
    // Three rows per strip; the third progress call (before row 2 of strip 0) cancels.
    const Encoded e = Encode(b, 90, 2, 3);
    EXPECT_EQ(e.result, ERR_CANCELLED);
    EXPECT_EQ(e.progress.size(), 3u);
    ASSERT_EQ(e.offsets[1], e.file.size());
    EXPECT_EQ(e.offsets[2], 0u);
    const std::vector<uint8_t> strip = e.Strip(0);
    const tbtest::LzwDecoded decoded =
        tbtest::DecodeLzwCodes(tbtest::UnpackLzwCodes(strip.data(), strip.size()));
    ASSERT_TRUE(decoded.ok && decoded.sawEoi);
    EXPECT_EQ(decoded.bytes, AreaBytes(b, 0, 2));
}

// A cancel before a strip's first row begins no strip: the file ends with the strips already
// closed, and at the very first call nothing is written at all.
TEST(LzwEncoder, CancelAtAStripStartBeginsNoStrip) {
    tbtest::TestBitmap b(30, 3, 24);
    FillNoise(b, 8);
    const Encoded first = Encode(b, 90, 3, 1);
    EXPECT_EQ(first.result, ERR_CANCELLED);
    EXPECT_EQ(first.progress, (std::vector<int32_t>{0}));
    EXPECT_EQ(first.file.size(), 10u);
    EXPECT_EQ(first.offsets, (std::vector<uint32_t>{10, 0, 0, 0}));

    const Encoded second = Encode(b, 90, 3, 2);
    EXPECT_EQ(second.result, ERR_CANCELLED);
    EXPECT_EQ(second.progress, (std::vector<int32_t>{0, 33}));
    ASSERT_EQ(second.offsets[1], second.file.size());
    EXPECT_EQ(second.offsets[2], 0u);
    const std::vector<uint8_t> strip = second.Strip(0);
    const tbtest::LzwDecoded decoded =
        tbtest::DecodeLzwCodes(tbtest::UnpackLzwCodes(strip.data(), strip.size()));
    ASSERT_TRUE(decoded.ok && decoded.sawEoi);
    EXPECT_EQ(decoded.bytes, AreaBytes(b, 0, 1));
}

TEST(LzwEncoder, FailedOrShortWriteStopsWith503) {
    tbtest::TestBitmap b(200, 200, 8);
    FillNoise(b, 5);
    struct Case {
        tb::platform::FaultPlan plan;
        const char* name;
    };
    const Case cases[] = {
        {{0, 1, 0, 0, 0}, "first write fails"},
        {{0, 0, 1, 0, 0}, "first write short"},
        {{0, 3, 0, 0, 0}, "third write fails"},
        {{0, 0, 4, 0, 0}, "fourth write short"},
    };
    for (const Case& c : cases) {
        tb::platform::SetFaultPlan(c.plan);
        const Encoded e = Encode(b, 12000, 4);
        tb::platform::ClearFaultPlan();
        EXPECT_EQ(e.result, ERR_WRITE_FAILED) << c.name;
    }
}

// The file sees one write per 4046 codes, holding the whole 16-bit words packed so far (a byte
// of a partial word carries over to the next write), and one write at the end of the strip.
TEST(LzwEncoder, WritesEvery4046CodesTheWholeWordsPackedSoFar) {
    bool oddCarry = false;
    for (uint32_t seed : {3u, 8u, 21u, 40u}) {
        tbtest::TestBitmap b(200, 70, 8);
        FillNoise(b, seed);
        const std::vector<uint8_t> packed =
            tbtest::PackLzwCodes(tbtest::EncodeLzwCodes(AreaBytes(b, 0, 70)));
        const std::vector<LzwCode> codes = tbtest::UnpackLzwCodes(packed.data(), packed.size());
        // Bytes of whole words after each full chunk, then the whole strip.
        std::vector<size_t> ends;
        size_t bits = 0;
        for (size_t i = 0; i < codes.size(); ++i) {
            bits += codes[i].width;
            if ((i + 1) % 4046 == 0) {
                ends.push_back(bits / 16 * 2);
                oddCarry = oddCarry || (bits / 8) % 2 == 1;
            }
        }
        ASSERT_GE(ends.size(), 2u) << seed;
        ends.push_back(packed.size());

        tb::platform::ClearFaultPlan();
        const Encoded whole = Encode(b, 14000, 1);
        EXPECT_EQ(tb::platform::GetFaultCalls().writes, ends.size()) << seed;
        EXPECT_EQ(whole.Strip(0), packed) << seed;
        for (size_t k = 1; k < ends.size(); ++k) {
            // The (k + 1)th write fails: the file keeps the lead and the first k writes.
            tb::platform::SetFaultPlan({0, uint32_t(k + 1), 0, 0, 0});
            const Encoded cut = Encode(b, 14000, 1);
            tb::platform::ClearFaultPlan();
            EXPECT_EQ(cut.result, ERR_WRITE_FAILED);
            EXPECT_EQ(cut.file.size(), 10 + ends[k - 1]) << seed << " write " << k + 1;
        }
    }
    EXPECT_TRUE(oddCarry) << "no chunk ended inside a 16-bit word with a whole byte pending";
}

} // namespace
