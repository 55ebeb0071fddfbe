// The PackBits strip encoder: rows worked out by hand, every row unpacked again by the
// reader's own unpacker, and strips written as their rows packed in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "codecs/packbits.h"
#include "codecs/packbits_encoder.h"
#include "codecs/strip_encoder.h"
#include "tests/support/encoder_runs.h"

namespace {

using namespace tbtest::encoders;

Bytes PackRow(const Bytes& row) {
    Bytes out(tb::PackedRowBound(uint32_t(row.size())) + 16, 0xEE);
    const uint32_t n = tb::PackBitsRow(out.data(), row.data(), uint32_t(row.size()));
    EXPECT_LE(n, tb::PackedRowBound(uint32_t(row.size())));
    EXPECT_EQ(out[n], 0xEE) << "a byte past the packed row was written";
    out.resize(n);
    return out;
}

Bytes Repeat(uint8_t v, size_t n) {
    return Bytes(n, v);
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

Bytes Counting(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(i * 7 + 1);
    return b;
}

TEST(PackBitsEncoder, HandWorkedRows) {
    struct Case {
        const char* name;
        Bytes row, want;
    };
    const Case cases[] = {
        {"one byte", {0x42}, {0x00, 0x42}},
        {"two equal bytes", {0x42, 0x42}, {0xFF, 0x42}},
        {"three equal bytes", {9, 9, 9}, {0xFE, 9}},
        {"literal", {1, 2, 3}, {0x02, 1, 2, 3}},
        // Two equal bytes inside a literal stay in it; three end it.
        {"pair inside a literal", {1, 2, 2, 3}, {0x03, 1, 2, 2, 3}},
        {"triple after a literal", {1, 2, 2, 2}, {0x00, 1, 0xFE, 2}},
        {"pair then literal", {5, 5, 6, 7}, {0xFF, 5, 0x01, 6, 7}},
        // Runs of at most 128 bytes: 130 equal bytes are a run of 128 and one of 2.
        {"longest run", Repeat(0, 130), {0x81, 0, 0xFF, 0}},
        {"run of 128", Repeat(0xAB, 128), {0x81, 0xAB}},
        // Literals of at most 128 bytes.
        {"longest literal", Counting(129),
         Concat({{0x7F}, Counting(128), {0x00, Counting(129).back()}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PackRow(c.row), c.want);
    }
}

// Rows of every length to 300 with runs of every length: unpacked by the reader's PackBits,
// each gives its row back.
TEST(PackBitsEncoder, TheReaderUnpacksEveryRowBack) {
    uint32_t seed = 7;
    for (uint32_t length = 1; length <= 300; ++length) {
        for (int variant = 0; variant < 4; ++variant) {
            Bytes row(length);
            for (uint32_t i = 0; i < length;) {
                seed = seed * 1103515245u + 12345u;
                const uint32_t run = variant == 0 ? 1 : 1 + (seed >> 16) % (variant == 3 ? 200 : 5);
                const uint8_t v = uint8_t(seed >> 24);
                for (uint32_t k = 0; k < run && i < length; ++k)
                    row[i++] = v;
            }
            const Bytes packed = PackRow(row);
            Bytes back(length, 0x5A);
            const uint32_t used =
                tb::UnpackBitsRow(back.data(), packed.data(), length, uint32_t(packed.size()));
            ASSERT_EQ(used, packed.size()) << "length " << length;
            ASSERT_EQ(back, row) << "length " << length << " variant " << variant;
        }
    }
}

// The strip's rows packed one by one and written at the strip's end, in pieces when the output
// buffer would overflow.
TEST(PackBitsEncoder, StripsAreTheirRowsPackedInOrder) {
    for (uint32_t rowLength : {1u, 300u, 9000u}) {
        SCOPED_TRACE("row length " + std::to_string(rowLength));
        std::vector<Strip> strips(3);
        Bytes want;
        for (size_t s = 0; s < strips.size(); ++s) {
            for (int r = 0; r < 5; ++r) {
                Bytes row = Counting(rowLength);
                row[0] = uint8_t(s * 10 + r);
                if (rowLength > 100) std::fill(row.begin() + 50, row.begin() + 90, 0x77);
                strips[s].push_back(row);
                const Bytes packed = PackRow(row);
                want.insert(want.end(), packed.begin(), packed.end());
            }
        }
        FileOutput file;
        tb::StripOutput output(file.block);
        std::vector<uint8_t> work(tb::PackBitsWorkBytes(rowLength), 0xA5);
        tb::PackBitsStripEncoder encoder(work.data(), rowLength, output);
        EncodeRows(encoder, strips, rowLength);
        EXPECT_EQ(file.Close(), want);
    }
}

} // namespace
