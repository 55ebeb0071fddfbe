// The CCITT tables and row decoders on hand-made bit streams. Codes are written out bit by bit
// as T.4 and T.6 give them, so the streams do not depend on the tables under test.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codecs/ccitt_decoder.h"
#include "codecs/ccitt_tables.h"
#include "codecs/codec_abort.h"
#include "hostio/platform.h"
#include "tests/support/fax_input.h"

namespace {

using tbtest::BitBytes;
using tbtest::FaxInput;

std::string Repeat(const std::string& bits, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += bits;
    return out;
}

// The stream and four more zero bytes, so that the bit reader's read-ahead stays inside the
// file and the bits consumed can be measured.
std::vector<uint8_t> Padded(const std::string& bits) {
    std::vector<uint8_t> bytes = BitBytes(bits);
    bytes.insert(bytes.end(), 4, 0);
    return bytes;
}

// A row painted pixel by pixel from alternating runs (white first), clipped to the width.
std::vector<uint8_t> RowFromRuns(uint32_t width, const std::vector<uint32_t>& runs) {
    std::vector<uint8_t> row((width + 7) / 8, 0);
    uint32_t x = 0;
    bool white = true;
    for (uint32_t run : runs) {
        for (uint32_t i = 0; i < run && x < width; ++i, ++x)
            if (white) row[x / 8] |= uint8_t(0x80 >> (x % 8));
        white = !white;
    }
    return row;
}

// A row buffer of exactly (width + 7) / 8 bytes on the heap, so that the sanitizer sees any
// write past it; filled with a pattern to show that the decoder clears it.
struct RowBuffer {
    explicit RowBuffer(uint32_t width)
        : bytes((width + 7) / 8), data(new uint8_t[bytes == 0 ? 1 : bytes]) {
        std::fill(data.get(), data.get() + bytes, uint8_t(0x5A));
    }
    std::vector<uint8_t> Contents() const { return {data.get(), data.get() + bytes}; }
    size_t bytes;
    std::unique_ptr<uint8_t[]> data;
};

// --- Tables and lookups ---------------------------------------------------------------

struct TableCase {
    const char* name;
    const tb::CodeEntry* table;
    int count;
    int width;
};

class CodeLookups : public ::testing::TestWithParam<TableCase> {};

TEST_P(CodeLookups, EveryWindowDecodesAsTheCodeItBeginsWith) {
    const TableCase& c = GetParam();
    std::vector<uint8_t> lookup(size_t(1) << c.width, 0);
    tb::BuildCodeLookup(c.table, lookup.data(), c.count, c.width);
    std::vector<int> owner(lookup.size(), -1);
    for (int i = 0; i < c.count; ++i) {
        const int length = c.table[i].Length;
        ASSERT_GE(length, 1) << i;
        ASSERT_LE(length, c.width) << i;
        ASSERT_LT(int(c.table[i].Code), 1 << length) << "code " << i << " does not fit its length";
        const size_t first = size_t(c.table[i].Code) << (c.width - length);
        for (size_t w = first; w < first + (size_t(1) << (c.width - length)); ++w) {
            // Two codes claiming one window would make the table ambiguous.
            ASSERT_EQ(owner[w], -1) << "codes " << owner[w] << " and " << i << " overlap";
            owner[w] = i;
            ASSERT_EQ(lookup[w], i) << "window " << w;
        }
    }
    for (size_t w = 0; w < lookup.size(); ++w)
        if (owner[w] == -1) {
            ASSERT_EQ(lookup[w], 0) << "window " << w << " begins no code";
        }
    // The all-zero window begins no code and reads as entry 0.
    EXPECT_EQ(owner[0], -1);
    EXPECT_EQ(lookup[0], 0);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, CodeLookups,
    ::testing::Values(TableCase{"White", tb::WhiteCodes, tb::CODE_TABLE_ENTRIES, 13},
                      TableCase{"Black", tb::BlackCodes, tb::CODE_TABLE_ENTRIES, 13},
                      TableCase{"Mode", tb::ModeCodes, tb::MODE_CODE_ENTRIES, 7}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CodeLookups, ZeroWindowsAndTheUncompressedPrefixDecodeAsEntryZero) {
    const tb::LookupSet& l = FaxInput::Lookups();
    EXPECT_EQ(l.White[0], 0);
    EXPECT_EQ(l.Black[0], 0);
    EXPECT_EQ(l.Mode[0], 0);
    EXPECT_EQ(l.Mode[0b0000001], 0); // T.6 extension prefix: read as VR3
    // Entry 0 costs 8 bits white, 10 bits black, 7 bits as a mode.
    EXPECT_EQ(tb::WhiteCodes[0].Length, 8);
    EXPECT_EQ(tb::BlackCodes[0].Length, 10);
    EXPECT_EQ(tb::ModeCodes[0].Length, 7);
}

TEST(CodeLookups, EntriesThatDoNotFitAreSkipped) {
    const tb::CodeEntry odd[] = {{0x03, 1}, {0x01, 8}, {0x00, 0}};
    std::vector<uint8_t> lookup(128, 0);
    tb::BuildCodeLookup(odd, lookup.data(), 3, 7);
    for (uint8_t b : lookup)
        ASSERT_EQ(b, 0);
}

// --- PaintWhite -----------------------------------------------------------------------

TEST(RunPairs, EveryWindowGivesTheTwoTerminatingCodesItBeginsWith) {
    // Each pair table against the one-code lookups: where a window begins with a terminating
    // code of the first colour and the bits after it (the window's rest, padded with either
    // zeros or ones) with a terminating code of the other, the entry holds both runs and their
    // bits; everywhere else it is 0, so that the decoders take the codes one at a time.
    std::vector<uint8_t> white(tb::RUN_LOOKUP_BYTES, 0), black(tb::RUN_LOOKUP_BYTES, 0);
    tb::BuildFaxLookups(white.data(), black.data(), nullptr);
    const struct {
        const char* name;
        const uint16_t* pairs;
        const std::vector<uint8_t>& firstLookup;
        const tb::CodeEntry* firstCodes;
        const std::vector<uint8_t>& secondLookup;
        const tb::CodeEntry* secondCodes;
    } tables[] = {
        {"white, black", tb::WhiteBlackPairs, white, tb::WhiteCodes, black, tb::BlackCodes},
        {"black, white", tb::BlackWhitePairs, black, tb::BlackCodes, white, tb::WhiteCodes},
    };
    constexpr uint32_t bits = tb::RUN_WINDOW_BITS, all = (1u << bits) - 1;
    for (const auto& t : tables) {
        SCOPED_TRACE(t.name);
        int pairs = 0;
        for (uint32_t window = 0; window <= all; ++window) {
            const int first = t.firstLookup[window];
            const int firstLength = t.firstCodes[first].Length;
            const bool firstThere = first < tb::FIRST_MAKEUP_INDEX &&
                                    (window >> (bits - firstLength)) == t.firstCodes[first].Code;
            uint16_t expected = 0;
            if (firstThere) {
                const uint32_t rest = (window << firstLength) & all;
                const uint32_t ones = rest | ((1u << firstLength) - 1);
                const int second = t.secondLookup[rest];
                const int secondLength = t.secondCodes[second].Length;
                if (second < tb::FIRST_MAKEUP_INDEX && t.secondLookup[ones] == second &&
                    firstLength + secondLength <= int(bits) &&
                    (rest >> (bits - secondLength)) == t.secondCodes[second].Code)
                    expected = uint16_t(first | second << 6 | (firstLength + secondLength) << 12);
            }
            ASSERT_EQ(t.pairs[window], expected) << "window " << window;
            pairs += expected != 0;
        }
        // Most windows of a page's short runs are pairs.
        EXPECT_GT(pairs, int(all / 2));
    }
}

TEST(PaintWhite, PaintsExactlyTheClippedRunAndNothingOutsideTheRow) {
    for (int width = 0; width <= 40; ++width) {
        for (int start = 0; start <= width + 2; ++start) {
            for (int length = -3; length <= width + 9; ++length) {
                const size_t bytes = size_t(width + 7) / 8;
                std::vector<uint8_t> row(bytes + 2, 0);
                row[bytes] = row[bytes + 1] = 0xA5; // beyond the row
                tb::PaintWhite(row.data(), start, length, width);
                std::vector<uint8_t> expected(bytes + 2, 0);
                expected[bytes] = expected[bytes + 1] = 0xA5;
                for (int x = start; x < start + length && x < width; ++x)
                    expected[x / 8] |= uint8_t(0x80 >> (x % 8));
                ASSERT_EQ(row, expected) << width << " " << start << " " << length;
            }
        }
    }
}

TEST(PaintWhite, KeepsBitsAlreadySet) {
    std::vector<uint8_t> row = {0x81, 0x00, 0x01};
    tb::PaintWhite(row.data(), 3, 10, 24);
    EXPECT_EQ(row, (std::vector<uint8_t>{0x9F, 0xF8, 0x01}));
}

// --- One-dimensional rows -------------------------------------------------------------

struct Row1DCase {
    const char* name;
    int16_t variant;
    uint16_t width;
    std::string bits;
    std::vector<std::vector<uint32_t>> rows; // runs of each row, white first
    int64_t endBit;                          // bits consumed after the last row
};

class FaxRows1D : public ::testing::TestWithParam<Row1DCase> {};

TEST_P(FaxRows1D, DecodeToTheirRuns) {
    const Row1DCase& c = GetParam();
    FaxInput input({Padded(c.bits)});
    for (size_t r = 0; r < c.rows.size(); ++r) {
        RowBuffer row(c.width);
        ASSERT_NO_THROW(tb::DecodeFaxRow1D(input.In(), row.data.get(), c.width, FaxInput::Lookups(),
                                           tbtest::FaxStart(c.variant)))
            << "row " << r;
        EXPECT_EQ(row.Contents(), RowFromRuns(c.width, c.rows[r])) << "row " << r;
    }
    EXPECT_EQ(input.BitPosition(), c.endBit);
}

const std::string EOL = "000000000001";
const std::string W2560 = "000000011111";

INSTANTIATE_TEST_SUITE_P(
    Runs, FaxRows1D,
    ::testing::Values(
        // make-up 2560, make-up 2560, terminating 5: one run of 5125
        Row1DCase{"MakeUp2560TwiceAndFive", 8, 5125, W2560 + W2560 + "1100", {{5125}}, 32},
        Row1DCase{"LongWhiteThenBlackMakeUp",
                  8,
                  5200,
                  W2560 + W2560 + "1100" + "0000001111" + "0000101",
                  {{5125, 75}},
                  48},
        // make-up 64 + terminating 0 in either colour is a run of 64
        Row1DCase{"WhiteMakeUp64AndZero", 8, 70, "11011 00110101 0010", {{64, 6}}, 24},
        Row1DCase{"BlackMakeUp64AndZero", 8, 74, "00111 0000001111 0000110111", {{10, 64}}, 32},
        Row1DCase{"StartsWithBlack", 8, 8, "00110101 10 1100", {{0, 3, 5}}, 16},
        Row1DCase{"AllBlackLeavesZeros", 8, 16, "00110101 0000010111", {{0, 16}}, 24},
        // a window that begins no code is a run of 0 of the current colour (8 bits white)
        Row1DCase{"InvalidCodeIsARunOfZero", 8, 5, "00000000 10 0111", {{0, 3, 2}}, 16},
        Row1DCase{"WhiteRunPastWidthIsClipped", 8, 10, "001000", {{10}}, 8},
        Row1DCase{"BlackRunPastWidthEndsTheRow", 8, 10, "1000 00001101000", {{3, 20}}, 16},
        // the rest of a row's last byte is ignored: each row starts on a byte boundary
        Row1DCase{"ModifiedHuffmanRealigns", 8, 5, "0111 10 11 0111 10 00", {{2, 3}, {2, 3}}, 16},
        Row1DCase{"T4WithoutEol", 12, 5, "0111 10 1100", {{2, 3}, {5}}, 10},
        // EOLs whose fill bits make them end on a byte boundary
        Row1DCase{"T4EolBeforeEveryRow",
                  12,
                  5,
                  "0000" + EOL + "0111 10" + "000000" + EOL + "1100",
                  {{2, 3}, {5}},
                  44},
        Row1DCase{"T4EolOnlyFirst", 12, 5, "0000" + EOL + "0111 10" + "1100", {{2, 3}, {5}}, 26},
        Row1DCase{"T4EolOnlySecond",
                  12,
                  5,
                  "0111 10" + std::string("000000") + EOL + "1100",
                  {{2, 3}, {5}},
                  28},
        // four bits left in the byte: the EOL needs no fill, and the first row's code, which
        // stands where an EOL's fill would, is not taken for fill
        Row1DCase{"T4EolWithoutFill", 12, 3, "1000" + EOL + "1000", {{3}, {3}}, 20},
        // fill longer than byte alignment needs, and several EOLs in a row (as in a
        // return to control between two rows)
        Row1DCase{"T4LongFillAndSeveralEols",
                  12,
                  3,
                  "0000" + EOL + "1000" + std::string(20, '0') + EOL + EOL + "1000",
                  {{3}, {3}},
                  68},
        // five bits left: one fill bit
        Row1DCase{"T4EolWithOneFillBit",
                  12,
                  12,
                  "10011 11 0111" + std::string("0") + EOL + "10011 11 0111",
                  {{8, 2, 2}, {8, 2, 2}},
                  35}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FaxRows1D, T4StripsStartOnAByteBoundaryAfterThePadBitsOfThePreviousStrip) {
    // Each strip: EOL with its fill, then one row; the strip's last byte is padded with
    // zeros, 4 or 6 bits of them, which come in front of the next strip's fill and EOL.
    const struct {
        uint16_t width;
        std::string row;
        std::vector<uint32_t> runs;
    } cases[] = {{3, "1000", {3}}, {11, "0111 10 1110", {2, 3, 6}}};
    for (const auto& c : cases) {
        const std::vector<uint8_t> strip = BitBytes("0000" + EOL + c.row);
        FaxInput input({strip, strip, strip});
        for (int r = 0; r < 3; ++r) {
            RowBuffer row(c.width);
            ASSERT_NO_THROW(tb::DecodeFaxRow1D(input.In(), row.data.get(), c.width,
                                               FaxInput::Lookups(), tbtest::FaxStart(12)));
            EXPECT_EQ(row.Contents(), RowFromRuns(c.width, c.runs)) << c.width << " row " << r;
        }
    }
}

// --- Two-dimensional rows -------------------------------------------------------------

struct Row2DCase {
    const char* name;
    uint16_t width;
    std::string bits;
    std::vector<std::vector<uint32_t>> rows;
    std::vector<uint16_t> reference; // the changing elements left by the last row
    int64_t endBit;                  // -1: not checked
};

class FaxRows2D : public ::testing::TestWithParam<Row2DCase> {};

TEST_P(FaxRows2D, DecodeToTheirRunsAndLeaveTheReferenceRow) {
    const Row2DCase& c = GetParam();
    FaxInput input({Padded(c.bits)});
    tb::ReferenceLine line;
    ASSERT_EQ(tb::InitReferenceLine(line, c.width), 0);
    int32_t count = -1;
    for (size_t r = 0; r < c.rows.size(); ++r) {
        RowBuffer row(c.width);
        ASSERT_NO_THROW(count = tb::DecodeFaxRow2D(input.In(), row.data.get(), line, c.width,
                                                   FaxInput::Lookups()))
            << "row " << r;
        EXPECT_EQ(row.Contents(), RowFromRuns(c.width, c.rows[r])) << "row " << r;
    }
    EXPECT_EQ(count, int32_t(c.reference.size()));
    EXPECT_EQ(std::vector<uint16_t>(line.Previous, line.Previous + line.PreviousCount),
              c.reference);
    if (c.endBit >= 0) {
        EXPECT_EQ(input.BitPosition(), c.endBit);
    }
    tb::FreeReferenceLine(line);
}

const std::string H = "001", V0 = "1", PASS = "0001";
const std::string EOFB = "000000000001000000000001";

INSTANTIATE_TEST_SUITE_P(
    Modes, FaxRows2D,
    ::testing::Values(
        // an all-white first row is the single code V0 (a1 = b1 = Width)
        Row2DCase{"V0AllWhiteFirstRow", 100, V0 + V0, {{100}, {100}}, {100}, 2},
        Row2DCase{"HorizontalThenV0", 16, H + "1011 011" + V0, {{4, 4, 8}}, {4, 8, 16}, 11},
        // pass mode keeps the colour and records nothing
        Row2DCase{"WhitePass", 16, H + "1011 011" + V0 + PASS + V0, {{4, 4, 8}, {16}}, {16}, 16},
        Row2DCase{"BlackPass",
                  16,
                  H + "0111 11" + H + "0111 11" + V0 + V0 + PASS + V0 + V0,
                  {{2, 2, 2, 2, 8}, {2, 6, 8}},
                  {2, 8, 16},
                  -1},
        Row2DCase{"EveryVerticalMode",
                  32,
                  H + "10011 000101" + H + "10011 000101" + "0000011 000010 011 0000010" + V0 +
                      "010 000011" + V0 + V0 + V0,
                  {{8, 8, 8, 8}, {11, 3, 11, 4, 3}, {10, 6, 9, 4, 3}},
                  {10, 16, 25, 29, 32},
                  -1},
        Row2DCase{"StartsWithBlack", 8, H + "00110101 10" + V0, {{0, 3, 5}}, {0, 3, 8}, -1},
        Row2DCase{"AllBlackLeavesZeros", 8, H + "00110101 000101", {{0, 8}}, {0, 8}, -1},
        // positions from the input are clamped into 0..Width
        Row2DCase{"VR3PastWidthClamped", 5, "0000011", {{5}}, {5}, 7},
        // a change at the last one's position is a run of 0, which a row may hold
        Row2DCase{"VerticalChangeAtTheLastOne",
                  16,
                  H + "000111 010" + V0 + V0 + "010" + V0,
                  {{1, 1, 14}, {1, 0, 15}},
                  {1, 1, 16},
                  -1},
        Row2DCase{"HorizontalPastWidthClamped", 10, H + "001000 0000110111", {{10}}, {10, 10}, -1},
        // EOFB at the start of a row: realign, white reference, decoding goes on
        Row2DCase{"EofbResetsAndRealigns",
                  16,
                  H + "1011 011" + V0 + EOFB + "01011" + V0,
                  {{4, 4, 8}, {16}},
                  {16},
                  41},
        // positions above 32767 keep their value in the reference row
        Row2DCase{"WideRowPositions",
                  40000,
                  H + Repeat(W2560, 12) + "000000010110 00101001" + "0000001111 000011010100" + V0 +
                      V0 + V0 + V0,
                  {{33000, 100, 6900}, {33000, 100, 6900}},
                  {33000, 33100, 40000},
                  -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FaxRows2D, EofbAtTheEndOfAStripStartsTheNextStripOnWhite) {
    // Strip 1: a row with changes and EOFB; strip 2: V0, which against the old reference row
    // would end at 4 instead of 16.
    FaxInput input({BitBytes(H + "1011 011" + V0 + EOFB), BitBytes(V0)});
    tb::ReferenceLine line;
    ASSERT_EQ(tb::InitReferenceLine(line, 16), 0);
    RowBuffer row(16);
    tb::DecodeFaxRow2D(input.In(), row.data.get(), line, 16, FaxInput::Lookups());
    EXPECT_EQ(row.Contents(), RowFromRuns(16, {4, 4, 8}));
    tb::DecodeFaxRow2D(input.In(), row.data.get(), line, 16, FaxInput::Lookups());
    EXPECT_EQ(row.Contents(), RowFromRuns(16, {16}));
    tb::FreeReferenceLine(line);
}

TEST(FaxRows2D, AReferenceRowBeyondTheWidthIsClamped) {
    // Reference rows that no valid row leaves: elements past the width, out of order, or none.
    const struct {
        const char* name;
        std::vector<uint16_t> previous;
        std::string bits;
        std::vector<uint32_t> runs;
        std::vector<uint16_t> recorded;
    } cases[] = {
        {"V0ToFarChanges", {3, 40, 65535}, V0 + V0, {3, 7}, {3, 10}},
        {"PassToAFarChange", {2, 50000}, PASS, {10}, {}},
        // the black search skips the elements at or left of a0, wherever they stand
        {"OutOfOrder", {7, 2, 9, 1}, V0 + V0, {7, 3}, {7, 10}},
        {"NoElements", {}, V0, {10}, {10}},
        // a pass to a b2 left of a0 goes back: the white runs painted before it stay white
        // under the black run after it
        {"PassGoesBack",
         {2, 5, 7, 1},
         PASS + PASS + "0000010" + "011" + V0 + V0,
         {5, 1, 1, 3},
         {4, 6, 7, 10}},
        // V0 codes in a row on a reference row in order: an element equal to the one before
        // is no b1, and an element past the width ends the row there
        {"V0ChainOverAnEqualElement", {2, 4, 4, 6, 65535}, V0 + V0 + V0, {2, 2, 6}, {2, 4, 10}},
        {"V0ChainThenVertical",
         {1, 3, 5, 7},
         V0 + V0 + V0 + "010" + V0,
         {1, 2, 2, 1, 4},
         {1, 3, 5, 6, 10}},
    };
    for (const auto& c : cases) {
        FaxInput input({Padded(c.bits)});
        tb::ReferenceLine line;
        ASSERT_EQ(tb::InitReferenceLine(line, 10), 0);
        std::copy(c.previous.begin(), c.previous.end(), line.Previous);
        line.PreviousCount = int32_t(c.previous.size());
        RowBuffer row(10);
        int32_t count = -1;
        ASSERT_NO_THROW(
            count = tb::DecodeFaxRow2D(input.In(), row.data.get(), line, 10, FaxInput::Lookups()))
            << c.name;
        EXPECT_EQ(row.Contents(), RowFromRuns(10, c.runs)) << c.name;
        EXPECT_EQ(std::vector<uint16_t>(line.Previous, line.Previous + count), c.recorded)
            << c.name;
        tb::FreeReferenceLine(line);
    }
}

// --- Faults ---------------------------------------------------------------------------

struct FaultCase {
    const char* name;
    int dimensions; // 1: DecodeFaxRow1D (variant), 2: DecodeFaxRow2D
    int16_t variant;
    uint16_t width;
    std::string bits;
    int rowsBeforeFailure; // rows that must decode before the failing one (-1: any number)
    tb::FaxCheck check = tb::FaxCheck::Lenient; // how 1-D rows are checked
};

class FaxFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaxFaults, EndThroughTheCodecExit) {
    const FaultCase& c = GetParam();
    FaxInput input({BitBytes(c.bits)});
    const auto before = tb::platform::GetMemoryCounters();
    tb::ReferenceLine line;
    ASSERT_EQ(tb::InitReferenceLine(line, c.width), 0);
    int decoded = 0;
    int16_t code = 0;
    try {
        // Bounded, so that a decoder that never fails cannot hang the test.
        for (; decoded < 1000; ++decoded) {
            RowBuffer row(c.width);
            if (c.dimensions == 1)
                tb::DecodeFaxRow1D(input.In(), row.data.get(), c.width, FaxInput::Lookups(),
                                   tbtest::FaxStart(c.variant), c.check);
            else
                tb::DecodeFaxRow2D(input.In(), row.data.get(), line, c.width, FaxInput::Lookups());
        }
    } catch (const tb::CodecAbort& abort) {
        code = abort.code;
    }
    tb::FreeReferenceLine(line);
    EXPECT_EQ(code, ERR_BAD_FILE);
    if (c.rowsBeforeFailure >= 0) {
        EXPECT_EQ(decoded, c.rowsBeforeFailure);
    }
    EXPECT_EQ(tb::platform::GetMemoryCounters().liveBlocks, before.liveBlocks);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, FaxFaults,
    ::testing::Values(
        FaultCase{"EofbMidRow", 2, 0, 16, H + "1011 011" + EOFB, 0},
        FaultCase{"SevenZerosThatAreNotEofb", 2, 0, 16, "0000000 10000000000000000", 0},
        FaultCase{"EofbWithWrongTail", 2, 0, 16, "000000000001 000000000011", 0},
        FaultCase{"EofbMidSecondRow", 2, 0, 16, V0 + H + "1011 011" + EOFB, 1},
        // Capacity Width + 1 = 3: VL1 records an element at 1 again and again
        FaultCase{"MoreChangesThanCapacityNarrow", 2, 0, 2, Repeat("010", 4), 0},
        // codes no valid row holds: the uncompressed-mode extension, run windows that begin
        // with no code of their colour, and vertical modes that go back
        FaultCase{"UncompressedModeExtension", 2, 0, 16, V0 + "0000001111" + Repeat(V0, 8), 1},
        FaultCase{"NoWhiteCode", 2, 0, 16, V0 + H + "0000000000001" + Repeat(V0, 8), 1},
        FaultCase{"NoBlackCode", 2, 0, 16, V0 + H + "1011" + "0000000000001" + Repeat(V0, 8), 1},
        FaultCase{"VerticalLeftOfTheRowsStart", 2, 0, 16,
                  H + "000111 010" + V0 + "0000010" + Repeat(V0, 8), 1},
        FaultCase{"VerticalLeftOfTheLastChange", 2, 0, 16,
                  H + "1011 011" + "010" + "0000010" + Repeat(V0, 8), 0},
        // Width 9000: Capacity below Width + 1; horizontal pairs of 1 and 1 fill it, the
        // closing V0 is one more
        FaultCase{"MoreChangesThanCapacityWide", 2, 0, 9000,
                  Repeat(H + "000111" + "010", tb::ReferenceCapacity(9000) / 2) + V0, 0},
        FaultCase{"InputExhausted2D", 2, 0, 100, "11111111", -1},
        FaultCase{"InputExhaustedMH", 1, 8, 2000, "11111111", -1},
        FaultCase{"InputExhaustedT4", 1, 12, 2000, "00000000", -1},
        FaultCase{"NoInputAtAll", 1, 8, 8, "", 0},
        // checked 1-D rows: a window that begins with no code, runs that end past the row
        // (white 4 then black 5 in a row of 8), between good rows of white 8 that a lenient
        // decode would go on to
        FaultCase{"CheckedNoWhiteCode", 1, 12, 8,
                  "10011" + EOL + "000000001100" + Repeat(EOL + "10011", 3), 1,
                  tb::FaxCheck::Strict},
        FaultCase{"CheckedNoBlackCode", 1, 12, 8,
                  "10011" + EOL + "1011" + "000000001100" + Repeat(EOL + "10011", 3), 1,
                  tb::FaxCheck::Strict},
        FaultCase{"CheckedRunsPastTheRow", 1, 12, 8,
                  "10011" + EOL + "1011" + "0011" + Repeat(EOL + "10011", 3), 1,
                  tb::FaxCheck::Strict},
        // framed rows (1-D without fill bits): each row must follow an EOL, and a row holds no
        // more runs than its width rounded up to 32; white 8 rows (white 32 in a row of 32)
        // around the one that fails
        FaultCase{"FramedFirstRowWithoutEol", 1, 12, 8, "10011" + Repeat(EOL + "10011", 3), 0,
                  tb::FaxCheck::FramedStrict},
        FaultCase{"FramedLaterRowWithoutEol", 1, 12, 8,
                  EOL + "10011" + "10011" + Repeat(EOL + "10011", 3), 1,
                  tb::FaxCheck::FramedStrict},
        // white 0, then black 1 and white 1 sixteen times: 33 runs in a row of 32
        FaultCase{"FramedMoreRunsThanTheBound", 1, 12, 32,
                  EOL + "00011011" + EOL + "00110101" +
                      Repeat("010"
                             "000111",
                             16) +
                      Repeat(EOL + "00011011", 3),
                  1, tb::FaxCheck::FramedStrict}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FaxFaults, ExactlyCapacityChangesDecode) {
    // Width 8192 holds a change at every pixel; width 9000 holds fewer, and horizontal pairs of
    // 1 and 1 up to the capacity, then a pass to the row's end, decode.
    {
        FaxInput input({BitBytes(Repeat(H + "000111" + "010", 4096))});
        tb::ReferenceLine line;
        ASSERT_EQ(tb::InitReferenceLine(line, 8192), 0);
        EXPECT_EQ(line.Capacity, 8193);
        RowBuffer row(8192);
        EXPECT_EQ(tb::DecodeFaxRow2D(input.In(), row.data.get(), line, 8192, FaxInput::Lookups()),
                  8192);
        EXPECT_EQ(row.Contents(), std::vector<uint8_t>(1024, 0xAA));
        tb::FreeReferenceLine(line);
    }
    const int32_t capacity = tb::ReferenceCapacity(9000);
    ASSERT_LT(capacity, 9001);
    ASSERT_EQ(capacity % 2, 0);
    FaxInput input({BitBytes(Repeat(H + "000111" + "010", capacity / 2) + PASS)});
    tb::ReferenceLine line;
    ASSERT_EQ(tb::InitReferenceLine(line, 9000), 0);
    RowBuffer row(9000);
    EXPECT_EQ(tb::DecodeFaxRow2D(input.In(), row.data.get(), line, 9000, FaxInput::Lookups()),
              capacity);
    std::vector<uint32_t> runs(size_t(capacity), 1);
    runs.push_back(uint32_t(9000 - capacity));
    EXPECT_EQ(row.Contents(), RowFromRuns(9000, runs));
    tb::FreeReferenceLine(line);
}

// --- Bit reader -----------------------------------------------------------------------

// One step of a bit reader's use: peek n bits, then consume `consume` of them (and align to a
// byte when asked). A step that ends a row closes the reader; the strip decoder's check before
// the next row follows.
struct BitStep {
    int peek;
    int consume;
    bool align;
    bool rowEnd;
};

struct BitTrace {
    std::vector<uint32_t> values;
    std::vector<int64_t> rowEndPositions; // bits consumed at each row's end
    std::vector<uint32_t> rowEndReadPositions;
    bool failed = false;
};

// Runs the steps over the strips through PeekBits or through a BitReader per row, until the
// input gives out.
BitTrace TraceBits(const std::vector<std::vector<uint8_t>>& strips,
                   const std::vector<BitStep>& steps, bool reader) {
    FaxInput input(strips);
    tb::StripInputState& in = input.In();
    BitTrace trace;
    size_t i = 0;
    try {
        while (i < steps.size()) {
            if (in.readPosition >= in.refillLimit) tb::RefillInput(in, 40);
            std::optional<tb::BitReader> bits;
            if (reader) bits.emplace(in);
            bool rowEnd = false;
            for (; i < steps.size() && !rowEnd; ++i) {
                const BitStep& step = steps[i];
                if (bits) {
                    trace.values.push_back(bits->Peek(step.peek));
                    bits->Consume(step.consume);
                    if (step.align) bits->Align();
                } else {
                    trace.values.push_back(tb::PeekBits(in, step.peek));
                    tb::ConsumeBits(in, step.consume);
                    if (step.align) tb::AlignToByte(in);
                }
                rowEnd = step.rowEnd;
            }
            if (bits) bits->Close();
            trace.rowEndPositions.push_back(input.BitPosition());
            trace.rowEndReadPositions.push_back(in.readPosition);
        }
    } catch (const tb::CodecAbort&) {
        trace.failed = true;
    }
    return trace;
}

TEST(BitReader, GivesPeekBitsValuesPositionsAndRefillsAcrossStripsAndTheEndOfInput) {
    // Pseudo-random bytes in strips of several sizes (one empty, one larger than the input
    // buffer), read in steps of every width the decoders use.
    uint32_t seed = 12345;
    const auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    std::vector<std::vector<uint8_t>> strips;
    for (size_t size :
         {size_t(3), size_t(5000), size_t(0), size_t(14000), size_t(9), size_t(700)}) {
        std::vector<uint8_t> strip(size);
        for (auto& b : strip)
            b = uint8_t(next());
        strips.push_back(strip);
    }
    const int widths[] = {7, 11, 13, 16, 17};
    std::vector<BitStep> steps;
    for (int k = 0; k < 40000; ++k) {
        const int peek = widths[next() % 5];
        steps.push_back({peek, int(next() % (peek + 1)), next() % 23 == 0, next() % 9 == 0});
    }
    const BitTrace expected = TraceBits(strips, steps, false);
    const BitTrace got = TraceBits(strips, steps, true);
    ASSERT_TRUE(expected.failed) << "the steps should outrun the input";
    ASSERT_GT(expected.values.size(), size_t(8000));
    EXPECT_TRUE(got.failed);
    EXPECT_EQ(got.values, expected.values);
    EXPECT_EQ(got.rowEndPositions, expected.rowEndPositions);
    EXPECT_EQ(got.rowEndReadPositions, expected.rowEndReadPositions);
}

// --- Reference line -------------------------------------------------------------------

TEST(ReferenceLine, CapacityIsWidthPlusOneUpToMaxChangesAndOnePer16Pixels) {
    constexpr int32_t M = tb::MAX_CHANGES, P = tb::CHANGES_PER_WIDTH;
    const struct {
        uint16_t width;
        int32_t capacity;
    } cases[] = {{0, 1},
                 {1, 2},
                 {1728, 1729},
                 {8191, 8192},
                 {8192, 8193},
                 {8737, 8738},
                 {8738, M + 8738 / P},
                 {17383, M + 17383 / P},
                 {32768, M + 32768 / P},
                 {32769, M + 32769 / P},
                 {65535, M + 65535 / P}};
    for (const auto& c : cases) {
        tb::ReferenceLine line;
        ASSERT_EQ(tb::InitReferenceLine(line, c.width), 0);
        EXPECT_EQ(line.Capacity, c.capacity) << c.width;
        EXPECT_EQ(line.PreviousCount, 1);
        EXPECT_EQ(line.Previous[0], c.width);
        EXPECT_EQ(line.Current, line.Previous + c.capacity + tb::REFERENCE_END_ELEMENTS);
        line.Current[c.capacity - 1] = 7; // the whole second half is usable
        // Both arrays and the kept pixels within 32 KiB and three rows of the image.
        EXPECT_LE(tb::ReferenceLineBytes(c.width),
                  size_t(4 * M + 2 * tb::REFERENCE_END_ELEMENTS) + 3 * ((c.width + 7) / 8u));
        EXPECT_EQ(line.Pixels != nullptr, c.width <= tb::MAX_KEPT_PIXELS_WIDTH) << c.width;
        EXPECT_FALSE(line.PixelsKept);
        tb::FreeReferenceLine(line);
        EXPECT_EQ(line.Block, nullptr);
    }
}

TEST(ReferenceLine, AllocationOrLockFailureIsNoMemoryAndLeaksNothing) {
    const tb::platform::FaultPlan plans[] = {
        {.failAllocation = 1}, {.failLock = 1}, {.failLock = 2}};
    for (const auto& plan : plans) {
        const auto before = tb::platform::GetMemoryCounters();
        tb::platform::SetFaultPlan(plan);
        tb::ReferenceLine line;
        const int16_t result = tb::InitReferenceLine(line, 1728);
        tb::platform::ClearFaultPlan();
        EXPECT_EQ(result, ERR_NO_MEMORY);
        EXPECT_EQ(line.Block, nullptr);
        EXPECT_EQ(line.Previous, nullptr);
        tb::FreeReferenceLine(line); // harmless on a line that was never set up
        EXPECT_EQ(tb::platform::GetMemoryCounters().liveBlocks, before.liveBlocks);
    }
}

} // namespace
