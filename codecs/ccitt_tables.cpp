// The T.4 run-length codes (terminating, make-up and extended make-up, per colour), the mode
// codes shared by T.4 and T.6, and the lookup builder.
#include "codecs/ccitt_tables.h"

#include <cstring>

#include "codecs/ccitt_decoder.h"

namespace tb {

// Row i holds the codes of indexes i..i+3; the run of index i is RunOfIndex(i).
constexpr CodeEntry WhiteCodes[CODE_TABLE_ENTRIES] = {
    {0x35, 8},  {0x07, 6},  {0x07, 4},  {0x08, 4},  // 0..3
    {0x0B, 4},  {0x0C, 4},  {0x0E, 4},  {0x0F, 4},  // 4..7
    {0x13, 5},  {0x14, 5},  {0x07, 5},  {0x08, 5},  // 8..11
    {0x08, 6},  {0x03, 6},  {0x34, 6},  {0x35, 6},  // 12..15
    {0x2A, 6},  {0x2B, 6},  {0x27, 7},  {0x0C, 7},  // 16..19
    {0x08, 7},  {0x17, 7},  {0x03, 7},  {0x04, 7},  // 20..23
    {0x28, 7},  {0x2B, 7},  {0x13, 7},  {0x24, 7},  // 24..27
    {0x18, 7},  {0x02, 8},  {0x03, 8},  {0x1A, 8},  // 28..31
    {0x1B, 8},  {0x12, 8},  {0x13, 8},  {0x14, 8},  // 32..35
    {0x15, 8},  {0x16, 8},  {0x17, 8},  {0x28, 8},  // 36..39
    {0x29, 8},  {0x2A, 8},  {0x2B, 8},  {0x2C, 8},  // 40..43
    {0x2D, 8},  {0x04, 8},  {0x05, 8},  {0x0A, 8},  // 44..47
    {0x0B, 8},  {0x52, 8},  {0x53, 8},  {0x54, 8},  // 48..51
    {0x55, 8},  {0x24, 8},  {0x25, 8},  {0x58, 8},  // 52..55
    {0x59, 8},  {0x5A, 8},  {0x5B, 8},  {0x4A, 8},  // 56..59
    {0x4B, 8},  {0x32, 8},  {0x33, 8},  {0x34, 8},  // 60..63
    {0x1B, 5},  {0x12, 5},  {0x17, 6},  {0x37, 7},  // 64..67
    {0x36, 8},  {0x37, 8},  {0x64, 8},  {0x65, 8},  // 68..71
    {0x68, 8},  {0x67, 8},  {0xCC, 9},  {0xCD, 9},  // 72..75
    {0xD2, 9},  {0xD3, 9},  {0xD4, 9},  {0xD5, 9},  // 76..79
    {0xD6, 9},  {0xD7, 9},  {0xD8, 9},  {0xD9, 9},  // 80..83
    {0xDA, 9},  {0xDB, 9},  {0x98, 9},  {0x99, 9},  // 84..87
    {0x9A, 9},  {0x18, 6},  {0x9B, 9},  {0x08, 11}, // 88..91
    {0x0C, 11}, {0x0D, 11}, {0x12, 12}, {0x13, 12}, // 92..95
    {0x14, 12}, {0x15, 12}, {0x16, 12}, {0x17, 12}, // 96..99
    {0x1C, 12}, {0x1D, 12}, {0x1E, 12}, {0x1F, 12}, // 100..103
};

// Same index layout as the white table, so one index means the same run in either colour, and
// entries 91..103 repeat the white ones exactly. The make-up codes here reach 13 bits, the full
// RUN_WINDOW_BITS, while the terminating codes stop at 12.
constexpr CodeEntry BlackCodes[CODE_TABLE_ENTRIES] = {
    {0x37, 10}, {0x02, 3},  {0x03, 2},  {0x02, 2},  // 0..3
    {0x03, 3},  {0x03, 4},  {0x02, 4},  {0x03, 5},  // 4..7
    {0x05, 6},  {0x04, 6},  {0x04, 7},  {0x05, 7},  // 8..11
    {0x07, 7},  {0x04, 8},  {0x07, 8},  {0x18, 9},  // 12..15
    {0x17, 10}, {0x18, 10}, {0x08, 10}, {0x67, 11}, // 16..19
    {0x68, 11}, {0x6C, 11}, {0x37, 11}, {0x28, 11}, // 20..23
    {0x17, 11}, {0x18, 11}, {0xCA, 12}, {0xCB, 12}, // 24..27
    {0xCC, 12}, {0xCD, 12}, {0x68, 12}, {0x69, 12}, // 28..31
    {0x6A, 12}, {0x6B, 12}, {0xD2, 12}, {0xD3, 12}, // 32..35
    {0xD4, 12}, {0xD5, 12}, {0xD6, 12}, {0xD7, 12}, // 36..39
    {0x6C, 12}, {0x6D, 12}, {0xDA, 12}, {0xDB, 12}, // 40..43
    {0x54, 12}, {0x55, 12}, {0x56, 12}, {0x57, 12}, // 44..47
    {0x64, 12}, {0x65, 12}, {0x52, 12}, {0x53, 12}, // 48..51
    {0x24, 12}, {0x37, 12}, {0x38, 12}, {0x27, 12}, // 52..55
    {0x28, 12}, {0x58, 12}, {0x59, 12}, {0x2B, 12}, // 56..59
    {0x2C, 12}, {0x5A, 12}, {0x66, 12}, {0x67, 12}, // 60..63
    {0x0F, 10}, {0xC8, 12}, {0xC9, 12}, {0x5B, 12}, // 64..67
    {0x33, 12}, {0x34, 12}, {0x35, 12}, {0x6C, 13}, // 68..71
    {0x6D, 13}, {0x4A, 13}, {0x4B, 13}, {0x4C, 13}, // 72..75
    {0x4D, 13}, {0x72, 13}, {0x73, 13}, {0x74, 13}, // 76..79
    {0x75, 13}, {0x76, 13}, {0x77, 13}, {0x52, 13}, // 80..83
    {0x53, 13}, {0x54, 13}, {0x55, 13}, {0x5A, 13}, // 84..87
    {0x5B, 13}, {0x64, 13}, {0x65, 13}, {0x08, 11}, // 88..91
    {0x0C, 11}, {0x0D, 11}, {0x12, 12}, {0x13, 12}, // 92..95
    {0x14, 12}, {0x15, 12}, {0x16, 12}, {0x17, 12}, // 96..99
    {0x1C, 12}, {0x1D, 12}, {0x1E, 12}, {0x1F, 12}, // 100..103
};

// The position of an entry is the value BuildCodeLookup stores for it, so the order must stay in
// step with MODE_PASS, MODE_HORIZONTAL and the a1 = b1 + 3 - m rule.
const CodeEntry ModeCodes[MODE_CODE_ENTRIES] = {
    {0x03, 7}, // VR3 0000011
    {0x03, 6}, // VR2 000011
    {0x03, 3}, // VR1 011
    {0x01, 1}, // V0 1
    {0x02, 3}, // VL1 010
    {0x02, 6}, // VL2 000010
    {0x02, 7}, // VL3 0000010
    {0x01, 4}, // pass 0001
    {0x01, 3}, // horizontal 001
};

namespace {

// The terminating code of a colour that the first `bits` bits of `window` (right-aligned)
// begin with: its index, or -1.
constexpr int TerminatingCodeAt(const CodeEntry* codes, uint32_t window, int bits) {
    // No code is the beginning of another in its table, so at most one entry can match and the
    // search order does not affect the result.
    for (int i = 0; i < FIRST_MAKEUP_INDEX; ++i) {
        const int length = codes[i].Length;
        // The length test comes first because it keeps the shift from going negative. With 13
        // bits, window 0x0E00 shifted right by 9 gives 0x07, the 4-bit white code of index 2.
        if (length <= bits && (window >> (bits - length)) == codes[i].Code) return i;
    }
    // Also the answer for a window that begins with a make-up code, or whose code is cut off by
    // the end of the bits.
    return -1;
}

// The pairs of a run of one colour and a run of the other, as WhiteBlackPairs describes them.
struct RunPairs {
    uint16_t entries[RUN_PAIR_ENTRIES];
    // Zeroing the array first lets the loop simply skip windows without a pair. A real pair can't
    // read as 0, since its bit count in the top four bits is never 0.
    constexpr RunPairs(const CodeEntry* firstCodes, const CodeEntry* secondCodes) : entries() {
        for (uint32_t window = 0; window < RUN_PAIR_ENTRIES; ++window) {
            const int first = TerminatingCodeAt(firstCodes, window, RUN_WINDOW_BITS);
            if (first < 0) continue;
            const int rest = RUN_WINDOW_BITS - firstCodes[first].Length;
            // The mask drops the first code, leaving the remaining bits right-aligned as the
            // search expects.
            const int second = TerminatingCodeAt(secondCodes, window & ((1u << rest) - 1), rest);
            if (second < 0) continue;
            const int bits = firstCodes[first].Length + secondCodes[second].Length;
            // For the white-first table, window 0x0F00 starts with 0111 (white 2) and 10 (black
            // 3), so the entry is 2 | 3 << 6 | 6 << 12 = 0x60C2. The 128 windows 0x0F00..0x0F7F
            // all share it.
            entries[window] = static_cast<uint16_t>(first | (second << 6) | (bits << 12));
        }
    }
};
// Evaluated at compile time, which is why both run tables are constexpr; no start-up code has to
// run before the pairs can be read.
constexpr RunPairs WHITE_BLACK_PAIRS(WhiteCodes, BlackCodes);
constexpr RunPairs BLACK_WHITE_PAIRS(BlackCodes, WhiteCodes);
// The bit count needs four bits and each run index six, which together fill the 16-bit entry
// exactly.
static_assert(RUN_WINDOW_BITS < 16 && FIRST_MAKEUP_INDEX <= 64, "a pair entry holds them");

} // namespace

// The extern declaration in the header gives this const pointer external linkage, although the
// array it points to is private to this source.
const uint16_t* const WhiteBlackPairs = WHITE_BLACK_PAIRS.entries;
const uint16_t* const BlackWhitePairs = BLACK_WHITE_PAIRS.entries;

// Indexes are stored as single bytes, so count must not exceed 256. If two codes overlapped, the
// later entry would win.
void BuildCodeLookup(const CodeEntry* table, uint8_t* lookup, int count, int width) {
    for (int i = 0; i < count; ++i) {
        const int length = table[i].Length;
        // These tests keep the fill inside the lookup: a code below 2^length, shifted up, ends at
        // or before 2^width.
        if (length == 0 || length > width || (table[i].Code >> length) != 0) continue;
        const int shift = width - length;
        // With a width of 7, the 3-bit mode code 010 has shift 4, so bytes 32..47 are all set to
        // 4.
        std::memset(lookup + (size_t(table[i].Code) << shift), i, size_t(1) << shift);
    }
}

// Index 0 is a real code in each table as well as the value of untouched bytes, so a 0 read from a
// lookup does not by itself prove that a code matched.
void BuildFaxLookups(uint8_t* white, uint8_t* black, uint8_t* mode) {
    BuildCodeLookup(WhiteCodes, white, CODE_TABLE_ENTRIES, RUN_WINDOW_BITS);
    BuildCodeLookup(BlackCodes, black, CODE_TABLE_ENTRIES, RUN_WINDOW_BITS);
    if (mode != nullptr) BuildCodeLookup(ModeCodes, mode, MODE_CODE_ENTRIES, MODE_WINDOW_BITS);
}

} // namespace tb
