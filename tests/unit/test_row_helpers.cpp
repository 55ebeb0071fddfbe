// The byte and bit row routines, each compared with a plain per-bit or per-byte reference on
// random data at every bit offset and many lengths. Buffers are allocated to the exact size a
// call may touch, so that a byte read or written outside that range trips the address checker.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "tiff/row_helpers.h"

namespace {

// Bit 0 is the most significant bit of the first byte, so k = 10 reads byte 1 shifted right by 5.
// The reference and the routines must share this order for the comparisons to mean anything.
bool BitAt(const uint8_t* bytes, uint32_t k) {
    return (bytes[k / 8] >> (7 - k % 8)) & 1;
}

// Clears as well as sets, since the destinations already hold data, and leaves the other seven
// bits of the byte alone. For k = 10 the mask is 0x20 in byte 1.
void SetBitAt(uint8_t* bytes, uint32_t k, bool value) {
    const uint8_t mask = uint8_t(0x80 >> (k % 8));
    bytes[k / 8] = value ? uint8_t(bytes[k / 8] | mask) : uint8_t(bytes[k / 8] & ~mask);
}

// One bit at a time, as the routine is defined.
void ReferenceCopyBits(uint8_t* destination, const uint8_t* source, uint32_t s, int32_t n) {
    // The source is read from its bit 0, while s moves only the destination, and only within its
    // first byte: s = 15 starts at destination bit 7. As k and n are signed, a zero or negative n
    // places nothing.
    for (int32_t k = 0; k < n; ++k)
        SetBitAt(destination, s % 8 + uint32_t(k), BitAt(source, k));
}

// A heap block of exactly n bytes (at least one, so that an empty range still has an address).
std::unique_ptr<uint8_t[]> Exact(size_t n) {
    return std::make_unique<uint8_t[]>(n ? n : 1);
}

// The bit at the position itself belongs to neither mask: position 3 gives 0xE0 before and 0x0F
// after. At the ends one mask is empty, the leading one at 0 and the trailing one at 7.
TEST(RowMasks, EachMaskHoldsTheBitsBeforeOrAfterItsPosition) {
    for (int position = 0; position < 8; ++position) {
        uint8_t before = 0, after = 0;
        for (int bit = 0; bit < 8; ++bit) {
            const uint8_t mask = uint8_t(0x80 >> bit);
            if (bit < position) before |= mask;
            if (bit > position) after |= mask;
        }
        EXPECT_EQ(tb::LEADING_MASKS[position], before) << position;
        EXPECT_EQ(tb::TRAILING_MASKS[position], after) << position;
    }
}

TEST(CopyBits, KnownPlacements) {
    struct Case {
        std::vector<uint8_t> destination, source;
        uint32_t s;
        int32_t n;
        std::vector<uint8_t> expected;
    };
    // In the first case, three 0 bits placed from bit 2 of 0xFF leave 11000111, which is 0xC7. In
    // the third, twelve bits fill byte 0 and the high half of byte 1, so the low half keeps its A
    // and byte 2 is untouched.
    const Case cases[] = {
        {{0xFF}, {0x00}, 2, 3, {0xC7}},
        {{0x00, 0x00}, {0xFF}, 4, 8, {0x0F, 0xF0}},
        {{0xAA, 0xAA, 0xAA}, {0xFF, 0xFF}, 0, 12, {0xFF, 0xFA, 0xAA}},
        {{0x00}, {0xFF}, 3, 3, {0x1C}},              // the middle of one byte
        {{0xFF}, {0x00}, 3, 3, {0xE3}},              // the same range cleared
        {{0x5A}, {0xFF}, 0, 0, {0x5A}},              // nothing to place
        {{0x5A}, {0xFF}, 0, -3, {0x5A}},             // a negative count places nothing
        {{0x00, 0x00}, {0xFF}, 7, 2, {0x01, 0x80}},  // across a byte boundary
        {{0x00, 0x00}, {0xFF}, 15, 2, {0x01, 0x80}}, // only s mod 8 counts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "s " << c.s << " n " << c.n);
        std::vector<uint8_t> destination = c.destination;
        tb::CopyBits(destination.data(), c.source.data(), c.s, c.n);
        // The whole destination is compared, so a changed bit before or after the placed range
        // fails the case too.
        EXPECT_EQ(destination, c.expected);
    }
}

TEST(CopyBits, MatchesThePerBitReferenceAtEveryOffsetAndLength) {
    std::mt19937 random(20261222);
    std::uniform_int_distribution<int> byte(0, 255);
    // Offsets 8 to 15 repeat 0 to 7 and must give the same placement, because the starting byte is
    // the caller's to choose and s selects only a bit within it.
    for (uint32_t s = 0; s < 16; ++s) {
        for (int32_t n = 1; n <= 200; ++n) {
            for (int trial = 0; trial < 3; ++trial) {
                const uint32_t offset = s % 8;
                // Index of the last byte touched, plus one: offset 7 with n = 2 gives 8 / 8 + 1 =
                // 2 bytes. This needs n to be at least 1, since at offset 0 the unsigned
                // subtraction would wrap for n = 0.
                const size_t destinationBytes = (offset + uint32_t(n) - 1) / 8 + 1;
                // The source is rounded up to whole bytes independently of the offset: 9 bits take
                // 2 bytes, even where the destination needs a different number.
                const size_t sourceBytes = (size_t(n) + 7) / 8;
                auto destination = Exact(destinationBytes);
                auto source = Exact(sourceBytes);
                // Random old contents make the bits around the placed range differ from call to
                // call, so that losing them shows up.
                for (size_t i = 0; i < destinationBytes; ++i)
                    destination[i] = uint8_t(byte(random));
                for (size_t i = 0; i < sourceBytes; ++i)
                    source[i] = uint8_t(byte(random));
                // Copied before either routine runs, so that both start from the same old bits.
                std::vector<uint8_t> expected(destination.get(),
                                              destination.get() + destinationBytes);
                ReferenceCopyBits(expected.data(), source.get(), s, n);

                tb::CopyBits(destination.get(), source.get(), s, n);
                ASSERT_TRUE(std::equal(expected.begin(), expected.end(), destination.get()))
                    << "s " << s << " n " << n;
            }
        }
    }
}

TEST(CopyBits, PlacesAWholeLongRowAtEachOffset) {
    // A 1-bit row of the widest area a bitmap may have, written into a row of its own.
    const int32_t n = 32384;
    std::vector<uint8_t> source((n + 7) / 8);
    std::mt19937 random(7);
    for (uint8_t& b : source)
        b = uint8_t(random());
    for (uint32_t s = 0; s < 8; ++s) {
        // The source is exactly 4048 bytes. At s = 0 the destination is as long, but at any other
        // offset the last bits spill into byte 4049.
        const size_t bytes = (s + n - 1) / 8 + 1;
        auto destination = Exact(bytes);
        // The fill mixes ones and zeros, so both a bit wrongly set and a bit wrongly cleared
        // beside the row can be seen.
        std::memset(destination.get(), 0xA5, bytes);
        std::vector<uint8_t> expected(bytes, 0xA5);
        ReferenceCopyBits(expected.data(), source.data(), s, n);
        tb::CopyBits(destination.get(), source.data(), s, n);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), destination.get())) << s;
    }
}

// Inversion applies to the placed bits alone. The reference gets a complemented source and the
// plain copy rule, so destination bits outside the range must come through unflipped.
TEST(CopyBits, InvertedMatchesTheReferenceOnFlippedSource) {
    std::mt19937 random(20261223);
    for (uint32_t s = 0; s < 8; ++s) {
        // The lengths lie just below, at and just above 8, 64 and 72 bits, where a copy working in
        // larger pieces would change from one piece size to another.
        for (int32_t n : {1, 7, 8, 9, 63, 64, 65, 71, 72, 73, 130, 200, 1000}) {
            const size_t destinationBytes = (s + uint32_t(n) - 1) / 8 + 1;
            const size_t sourceBytes = (size_t(n) + 7) / 8;
            auto destination = Exact(destinationBytes);
            auto source = Exact(sourceBytes);
            std::vector<uint8_t> flipped(sourceBytes);
            for (size_t i = 0; i < destinationBytes; ++i)
                destination[i] = uint8_t(random());
            for (size_t i = 0; i < sourceBytes; ++i) {
                source[i] = uint8_t(random());
                flipped[i] = uint8_t(~source[i]);
            }
            std::vector<uint8_t> expected(destination.get(), destination.get() + destinationBytes);
            ReferenceCopyBits(expected.data(), flipped.data(), s, n);
            tb::CopyBits(destination.get(), source.get(), s, n, true);
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), destination.get()))
                << "s " << s << " n " << n;
        }
    }
}

TEST(FillBytes, StoresTheLowByteOfTheValueInCountBytes) {
    struct Case {
        int32_t value;
        size_t count;
        uint8_t stored;
    };
    // Only the low eight bits count: 0x1FE stores 0xFE and -1 stores 0xFF. With a count of 0 the
    // stored value is never used.
    const Case cases[] = {{0, 5, 0x00},  {255, 3, 0xFF}, {0x1FE, 4, 0xFE},
                          {-1, 2, 0xFF}, {7, 0, 0},      {0x80, 100, 0x80}};
    for (const Case& c : cases) {
        // One guard byte of 0x33 stands on each side of the filled range, so a count of 3 makes a
        // buffer of 5. The call must also return the address it was given.
        std::vector<uint8_t> buffer(c.count + 2, 0x33);
        EXPECT_EQ(tb::FillBytes(buffer.data() + 1, c.value, c.count), buffer.data() + 1);
        std::vector<uint8_t> expected(c.count + 2, 0x33);
        std::fill(expected.begin() + 1, expected.end() - 1, c.stored);
        EXPECT_EQ(buffer, expected) << c.value << " x" << c.count;
    }
}

TEST(CopyBytes, CopiesForwardAlsoOntoAnOverlappingRangeBelow) {
    // Bytes 3 and 4 are both source and destination here, so each must be read before it is
    // overwritten. The result is 4 5 6 7 8, followed by the old 6 7 8 that the copy does not
    // reach.
    std::vector<uint8_t> buffer = {1, 2, 3, 4, 5, 6, 7, 8};
    // Unread bytes moved to the front of a buffer, as the strip input does.
    EXPECT_EQ(tb::CopyBytes(buffer.data(), buffer.data() + 3, 5), buffer.data());
    EXPECT_EQ(buffer, (std::vector<uint8_t>{4, 5, 6, 7, 8, 6, 7, 8}));
    // A count of zero changes nothing, even with the destination above the source.
    tb::CopyBytes(buffer.data() + 2, buffer.data(), 0);
    EXPECT_EQ(buffer, (std::vector<uint8_t>{4, 5, 6, 7, 8, 6, 7, 8}));
}

TEST(InvertBytes, FlipsEveryBitOfCountBytesOnly) {
    std::mt19937 random(11);
    for (size_t count : {size_t(0), size_t(1), size_t(7), size_t(64), size_t(1001)}) {
        // The extra last byte is a guard: the expected copy flips only the first count bytes, so
        // touching one more fails. It also keeps the buffer non-empty when count is 0.
        std::vector<uint8_t> buffer(count + 1);
        for (uint8_t& b : buffer)
            b = uint8_t(random());
        std::vector<uint8_t> expected = buffer;
        for (size_t i = 0; i < count; ++i)
            expected[i] = uint8_t(expected[i] ^ 0xFF);
        tb::InvertBytes(buffer.data(), count);
        EXPECT_EQ(buffer, expected) << count;
    }
}

TEST(SwapRedBlue, ExchangesTheOuterBytesOfEachPixel) {
    // The count is in pixels of three bytes, so 2 covers six bytes and the seventh must stay 7.
    // Middle bytes 2 and 5 keep their places.
    std::vector<uint8_t> pixels = {1, 2, 3, 4, 5, 6, 7};
    tb::SwapRedBlue(pixels.data(), 2);
    EXPECT_EQ(pixels, (std::vector<uint8_t>{3, 2, 1, 6, 5, 4, 7}));

    std::mt19937 random(13);
    for (size_t count : {size_t(0), size_t(1), size_t(5), size_t(4047)}) {
        auto buffer = Exact(3 * count);
        for (size_t i = 0; i < 3 * count; ++i)
            buffer[i] = uint8_t(random());
        std::vector<uint8_t> expected(buffer.get(), buffer.get() + 3 * count);
        for (size_t p = 0; p < count; ++p)
            std::swap(expected[3 * p], expected[3 * p + 2]);
        tb::SwapRedBlue(buffer.get(), count);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.get())) << count;
        // Twice gives back the original order.
        tb::SwapRedBlue(buffer.get(), count);
        // Swapping the expected bytes again restores the random originals, so no second copy of
        // them is needed.
        for (size_t p = 0; p < count; ++p)
            std::swap(expected[3 * p], expected[3 * p + 2]);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.get())) << count;
    }
}

TEST(SwapRedBlue, EveryCountUpToAFewWordsAndTheCopyingForm) {
    std::mt19937 random(17);
    for (size_t count = 0; count <= 24; ++count) {
        auto buffer = Exact(3 * count);
        auto copy = Exact(3 * count);
        for (size_t i = 0; i < 3 * count; ++i)
            buffer[i] = uint8_t(random());
        std::vector<uint8_t> expected(buffer.get(), buffer.get() + 3 * count);
        for (size_t p = 0; p < count; ++p)
            std::swap(expected[3 * p], expected[3 * p + 2]);
        // The copying form runs first, while the buffer still holds the original order. It must
        // leave its source unchanged, or the in-place swap that follows would no longer match the
        // same expected bytes.
        tb::CopySwappingRedBlue(copy.get(), buffer.get(), count);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), copy.get())) << count;
        tb::SwapRedBlue(buffer.get(), count);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.get())) << count;
    }
}

TEST(SwapRedBlue, RowsOfManySixteenPixelStepsAtEveryAlignment) {
    // Rows taken sixteen pixels at a time and then word by word: every count from several
    // steps down to none, at each of four byte offsets of the rows, against the plain swap.
    std::mt19937 random(19);
    // A count such as 37 takes two steps of sixteen and leaves five pixels, so the change from
    // wide steps to the remainder is met at many lengths.
    for (size_t count = 0; count <= 100; ++count) {
        for (size_t offset = 0; offset < 4; ++offset) {
            SCOPED_TRACE(testing::Message() << count << " pixels at offset " << offset);
            // The offset is added to the allocation as well, so the row still ends at the end of
            // its block and an overlong wide access is caught at each alignment.
            auto source = Exact(3 * count + offset);
            auto copy = Exact(3 * count + offset);
            for (size_t i = 0; i < 3 * count + offset; ++i)
                source[i] = uint8_t(random());
            std::vector<uint8_t> expected(source.get() + offset, source.get() + offset + 3 * count);
            for (size_t p = 0; p < count; ++p)
                std::swap(expected[3 * p], expected[3 * p + 2]);
            tb::CopySwappingRedBlue(copy.get() + offset, source.get() + offset, count);
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), copy.get() + offset));
            tb::SwapRedBlue(source.get() + offset, count);
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), source.get() + offset));
        }
    }
}

// The in-place steps at every vector level this processor runs, against the scalar form and
// a plain reference, on every row length 1..64 (and longer rows for the vector steps' wide
// paths) at odd alignments, in exact-size blocks so that a vector that reaches past the row
// trips the address checker.
const tb::VectorLevel LEVELS[] = {tb::VectorLevel::Scalar, tb::VectorLevel::Sse2,
                                  tb::VectorLevel::Ssse3, tb::VectorLevel::Avx2};

const char* LevelName(tb::VectorLevel level) {
    switch (level) {
    case tb::VectorLevel::Scalar:
        return "scalar";
    case tb::VectorLevel::Sse2:
        return "sse2";
    case tb::VectorLevel::Ssse3:
        return "ssse3";
    default:
        return "avx2";
    }
}

// Row lengths: every one from 1 to 64, then a few that take many vector steps and a tail.
std::vector<uint32_t> RowLengths() {
    std::vector<uint32_t> lengths;
    for (uint32_t n = 1; n <= 64; ++n)
        lengths.push_back(n);
    for (uint32_t n : {65u, 95u, 96u, 97u, 127u, 128u, 129u, 255u, 256u, 1001u})
        lengths.push_back(n);
    return lengths;
}

TEST(InPlaceSteps, SwapAndInvertMatchThePlainStepAtEveryVectorLevel) {
    std::mt19937 random(23);
    for (const tb::VectorLevel isa : LEVELS) {
        for (const uint32_t count : RowLengths()) {
            for (const size_t offset : {0, 1, 3, 7}) {
                SCOPED_TRACE(testing::Message()
                             << LevelName(isa) << ", " << count << " at offset " << offset);
                // Red-green-blue pixels, exchanged to blue-green-red.
                auto pixels = Exact(3 * size_t(count) + offset);
                for (size_t i = 0; i < 3 * size_t(count) + offset; ++i)
                    pixels[i] = uint8_t(random());
                std::vector<uint8_t> swapped(pixels.get(), pixels.get() + 3 * count + offset);
                for (size_t p = 0; p < count; ++p)
                    std::swap(swapped[offset + 3 * p], swapped[offset + 3 * p + 2]);
                tb::SwapRedBlueInPlaceWith(isa, pixels.get() + offset, count);
                EXPECT_TRUE(std::equal(swapped.begin(), swapped.end(), pixels.get()));
                // Bytes inverted; the bytes before the row stay.
                auto bytes = Exact(size_t(count) + offset);
                for (size_t i = 0; i < count + offset; ++i)
                    bytes[i] = uint8_t(random());
                std::vector<uint8_t> inverted(bytes.get(), bytes.get() + count + offset);
                for (size_t i = offset; i < inverted.size(); ++i)
                    inverted[i] = uint8_t(~inverted[i]);
                // The inverting copy, from a source at another alignment.
                auto copy = Exact(size_t(count) + 2);
                copy[0] = copy[count + 1] = 0x5A;
                tb::CopyInvertedWith(isa, copy.get() + 1, bytes.get() + offset, count);
                EXPECT_TRUE(
                    std::equal(inverted.begin() + long(offset), inverted.end(), copy.get() + 1));
                EXPECT_EQ(copy[0], 0x5A);
                EXPECT_EQ(copy[count + 1], 0x5A);
                tb::InvertInPlaceWith(isa, bytes.get() + offset, count);
                EXPECT_TRUE(std::equal(inverted.begin(), inverted.end(), bytes.get()));
            }
        }
    }
}

TEST(InPlaceSteps, WideningFromTheRowsEndMatchesThePlainStepAtEveryVectorLevel) {
    std::mt19937 random(29);
    for (const tb::VectorLevel isa : LEVELS) {
        for (const uint16_t b : {4, 5, 6}) {
            for (const bool keep : {false, true}) {
                for (const uint32_t count : RowLengths()) {
                    for (const size_t offset : {0, 1, 5}) {
                        SCOPED_TRACE(testing::Message()
                                     << LevelName(isa) << ", " << b << " bits, keep " << keep
                                     << ", " << count << " at offset " << offset);
                        const size_t packedBytes = (size_t(count) * b + 7) / 8;
                        std::vector<uint8_t> packed(packedBytes);
                        for (uint8_t& v : packed)
                            v = uint8_t(random());
                        // Sample k is bits k*b .. k*b + b - 1, first bit most significant.
                        std::vector<uint8_t> expected(count);
                        for (uint32_t k = 0; k < count; ++k) {
                            uint32_t v = 0;
                            for (uint32_t j = 0; j < b; ++j)
                                v = (v << 1) | uint32_t(BitAt(packed.data(), k * b + j));
                            expected[k] = uint8_t(keep ? v : v << (8 - b));
                        }
                        auto row = Exact(count + offset);
                        std::memset(row.get(), 0xA5, count + offset);
                        std::memcpy(row.get() + offset + count - packedBytes, packed.data(),
                                    packedBytes);
                        tb::WidenInPlaceWith(isa, row.get() + offset, count, b, keep);
                        EXPECT_TRUE(
                            std::equal(expected.begin(), expected.end(), row.get() + offset));
                        for (size_t i = 0; i < offset; ++i)
                            EXPECT_EQ(row[i], 0xA5) << i;
                    }
                }
            }
        }
    }
}

} // namespace
