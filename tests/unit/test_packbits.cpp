// PackBits rows unpacked: runs and literals cut at the row's end, no-op bytes passed over, never
// a byte read past the input given, and the same rows as a plain byte-by-byte unpacking.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "codecs/packbits.h"

namespace {

using Bytes = std::vector<uint8_t>;

// UnpackBitsRow

struct PackBitsCase {
    const char* name;
    Bytes source;
    uint32_t n;
    Bytes row;
    uint32_t consumed;
};

TEST(UnpackBitsRow, DecodesRunsAndCutsThemAtTheRowsEnd) {
    const std::vector<PackBitsCase> cases = {
        {"replicate", {0xFE, 0xAA}, 3, {0xAA, 0xAA, 0xAA}, 2},
        {"no-op header skipped", {0x80, 0x02, 0x41, 0x42, 0x43}, 3, {0x41, 0x42, 0x43}, 5},
        {"literal cut at the row's end", {0x03, 0x01, 0x02, 0x03, 0x04}, 2, {0x01, 0x02}, 3},
        {"replicate cut at the row's end", {0xFD, 0x11, 0x00, 0x22}, 2, {0x11, 0x11}, 2},
        {"literal then replicate",
         {0x02, 0x01, 0x02, 0x03, 0xFE, 0x09},
         6,
         {0x01, 0x02, 0x03, 0x09, 0x09, 0x09},
         6},
        {"longest replicate", {0x81, 0x7E}, 128, Bytes(128, 0x7E), 2},
        {"no-ops between runs",
         {0x80, 0x80, 0x00, 0x05, 0x80, 0xFF, 0x06},
         3,
         {0x05, 0x06, 0x06},
         7},
        // Input that ends inside the row: what it held is used, the rest of the row is blank.
        {"literal runs out", {0x05, 0x01, 0x02}, 6, {0x01, 0x02, 0, 0, 0, 0}, 3},
        {"replicate without its byte", {0x00, 0x07, 0xFE}, 3, {0x07, 0, 0}, 3},
        {"only no-ops", Bytes(40, 0x80), 4, {0, 0, 0, 0}, 40},
        {"nothing at all", {}, 2, {0, 0}, 0},
    };
    for (const PackBitsCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Exactly as long as the case says, so the sanitizer sees any byte read beyond them.
        auto source = std::make_unique<uint8_t[]>(c.source.size() + (c.source.empty() ? 1 : 0));
        if (!c.source.empty()) std::memcpy(source.get(), c.source.data(), c.source.size());
        auto row = std::make_unique<uint8_t[]>(c.n);
        std::memset(row.get(), 0xEE, c.n);
        const uint32_t consumed =
            tb::UnpackBitsRow(row.get(), source.get(), c.n, uint32_t(c.source.size()));
        EXPECT_EQ(consumed, c.consumed);
        EXPECT_EQ(Bytes(row.get(), row.get() + c.n), c.row);
    }
}

TEST(UnpackBitsRow, NeverReadsPastALongChainOfNoOps) {
    // Far more no-op headers than any row buffer: the decoder stops at the last byte it has.
    const uint32_t length = 50000;
    auto source = std::make_unique<uint8_t[]>(length);
    std::memset(source.get(), 0x80, length);
    source[length - 2] = 0xFD; // a replicate run whose byte is the last one held
    source[length - 1] = 0x33;
    uint8_t row[6];
    std::memset(row, 0xEE, sizeof row);
    EXPECT_EQ(tb::UnpackBitsRow(row, source.get(), 6, length), length);
    EXPECT_EQ(Bytes(row, row + 6), (Bytes{0x33, 0x33, 0x33, 0x33, 0, 0}));
}

// PackBits one byte at a time, as the format defines it: the row, the bytes consumed, and
// whether the source held the whole row.
struct ReferenceRow {
    Bytes row;
    uint32_t used;
    bool complete;
};
ReferenceRow ReferenceUnpackBits(const Bytes& source, uint32_t n) {
    Bytes row;
    uint32_t used = 0;
    while (row.size() < n && used < source.size()) {
        const uint32_t header = source[used++];
        if (header < 128) {
            for (uint32_t k = 0; k <= header && row.size() < n && used < source.size(); ++k)
                row.push_back(source[used++]);
        } else if (header > 128 && used < source.size()) {
            const uint8_t value = source[used++];
            for (uint32_t k = 0; k < 257 - header && row.size() < n; ++k)
                row.push_back(value);
        }
    }
    const bool complete = row.size() == n;
    row.resize(n, 0);
    return {row, used, complete};
}

// Random PackBits streams against the byte-by-byte reference, in buffers of exactly their size
// so that a whole-piece move touching a byte outside them is caught.
struct RandomRuns {
    uint32_t seed;
    int trials;
    uint32_t longestSource, longestRow;
    bool mostlyShortRuns; // 12 runs in 16 are 1 to 4 bytes long, the rest up to 128
    uint32_t noOpOneIn;   // a no-op header after one run in this many
};

void ExpectUnpacksAsTheReference(const RandomRuns& shape) {
    std::mt19937 random(shape.seed);
    for (int trial = 0; trial < shape.trials; ++trial) {
        Bytes source;
        const size_t sourceLength = 1 + random() % shape.longestSource;
        while (source.size() < sourceLength) {
            const bool shortRun = shape.mostlyShortRuns && random() % 16 < 12;
            const uint32_t length = shortRun ? 1 + random() % 4 : 1 + random() % 128;
            if (random() % 2) {
                source.push_back(uint8_t(length - 1));
                for (uint32_t k = 0; k < length; ++k)
                    source.push_back(uint8_t(random()));
            } else {
                source.push_back(uint8_t(257 - std::max<uint32_t>(length, 2)));
                source.push_back(uint8_t(random()));
            }
            if (random() % shape.noOpOneIn == 0) source.push_back(0x80);
        }
        source.resize(sourceLength);
        const uint32_t n = 1 + random() % shape.longestRow;
        auto input = std::make_unique<uint8_t[]>(source.size());
        std::memcpy(input.get(), source.data(), source.size());
        auto row = std::make_unique<uint8_t[]>(n);
        std::memset(row.get(), 0xEE, n);
        const auto [expected, used, complete] = ReferenceUnpackBits(source, n);
        ASSERT_EQ(tb::UnpackBitsRow(row.get(), input.get(), n, uint32_t(source.size())), used)
            << "trial " << trial;
        ASSERT_EQ(Bytes(row.get(), row.get() + n), expected) << "trial " << trial;
        // Unpacked inverted, as a row goes straight into a bitmap that flips it: the same
        // row with every byte flipped, the blank rest included, and the same bytes consumed.
        bool whole = false;
        ASSERT_EQ(tb::UnpackRuns(row.get(), input.get(), n, uint32_t(source.size()), 0xFF, &whole),
                  used)
            << "trial " << trial;
        ASSERT_EQ(whole, complete) << "trial " << trial;
        for (uint32_t k = 0; k < n; ++k)
            ASSERT_EQ(row[k], uint8_t(~expected[k])) << "trial " << trial << ", byte " << k;
        // The bound that lets a row go straight into the bitmap: exactly what it consumes,
        // and only when the source completes it.
        ASSERT_EQ(tb::PackBitsRowExtent(input.get(), n, uint32_t(source.size())),
                  complete ? used : UINT32_MAX)
            << "trial " << trial;
    }
}

TEST(UnpackBitsRow, MatchesTheByteReferenceOnRandomRunsOfEveryLength) {
    // Runs of every length up to 128 against rows and inputs that end anywhere.
    ExpectUnpacksAsTheReference({20261222, 400, 600, 700, false, 16});
}

TEST(UnpackBitsRow, MatchesTheByteReferenceOnLongRowsOfShortRuns) {
    // A photo's rows: thousands of bytes in runs mostly 1 to 4 bytes long, replicate and
    // literal at random, with the odd long run and no-op, cut at a row end or an input end
    // anywhere. Runs are written in wide pieces chosen by a mask, so a literal's bytes and a
    // replicate's must never be mixed up and nothing may land outside the row.
    ExpectUnpacksAsTheReference({20261223, 300, 5000, 4000, true, 32});
}

// A row's last run, of either kind, as long as the row or longer and cut at its end, at every
// row length past the wide pieces' reach: the run fills the row exactly (flipped or not) and
// nothing is read or written outside the input and the row.
TEST(UnpackBitsRow, ARunCutAtTheRowsEndFillsItExactly) {
    for (uint32_t n = 1; n <= 140; ++n)
        for (const bool literal : {false, true})
            for (const uint32_t extra : {0u, 1u, 5u})
                for (const uint8_t flip : {uint8_t(0), uint8_t(0xFF)}) {
                    const uint32_t length = std::min(n + extra, 128u);
                    Bytes source;
                    if (literal) {
                        source.push_back(uint8_t(length - 1));
                        for (uint32_t k = 0; k < length; ++k)
                            source.push_back(uint8_t(3 * k + n));
                    } else {
                        source.push_back(uint8_t(257 - std::max(length, 2u)));
                        source.push_back(uint8_t(n));
                    }
                    // Rows beyond 128 bytes are completed by a second run of the same kind.
                    while (source.size() < 2 + 2 * 129 && n > 128) {
                        source.push_back(0xFE);
                        source.push_back(0x6C);
                    }
                    const auto [expected, used, complete] = ReferenceUnpackBits(source, n);
                    ASSERT_TRUE(complete);
                    auto input = std::make_unique<uint8_t[]>(source.size());
                    std::memcpy(input.get(), source.data(), source.size());
                    auto row = std::make_unique<uint8_t[]>(n);
                    std::memset(row.get(), 0xEE, n);
                    bool whole = false;
                    ASSERT_EQ(tb::UnpackRuns(row.get(), input.get(), n, uint32_t(source.size()),
                                             flip, &whole),
                              used)
                        << n << " bytes, literal " << literal << ", extra " << extra;
                    EXPECT_TRUE(whole);
                    for (uint32_t k = 0; k < n; ++k)
                        ASSERT_EQ(row[k], uint8_t(expected[k] ^ flip))
                            << n << " bytes, literal " << literal << ", extra " << extra
                            << ", byte " << k;
                }
}

} // namespace
