// The CCITT code tables of the fax decoders (T.4 run-length codes of both colours and the
// two-dimensional mode codes) and the byte lookups that decode any code with one table read.
#pragma once

#include <cstdint>

namespace tb {

// One code: its bits right-aligned (every T.4 code fits in a byte because the long codes
// begin with zeros) and its length in bits (1..13).
struct CodeEntry {
    uint8_t Code;
    uint8_t Length;
};

// Indexes 0..63: terminating codes (run = index); 64..103: make-up codes (run = 64 x
// (index - 63), 64..2560; 91..103 are the extended make-up codes shared by both colours).
constexpr int CODE_TABLE_ENTRIES = 104;
constexpr int FIRST_MAKEUP_INDEX = 64;
constexpr int RUN_WINDOW_BITS = 13;

// VR3, VR2, VR1, V0, VL1, VL2, VL3 (index m: a1 = b1 + 3 - m), pass, horizontal.
constexpr int MODE_CODE_ENTRIES = 9;
constexpr int MODE_V0 = 3;
constexpr int MODE_PASS = 7;
constexpr int MODE_HORIZONTAL = 8;
constexpr int MODE_WINDOW_BITS = 7;
// The windows that begin with V0's code, 1: those from this one on.
constexpr uint32_t V0_WINDOW_FIRST = 1u << (MODE_WINDOW_BITS - 1);

// A white run and the black run after it, both ended by terminating codes whose bits together
// fit a window of RUN_WINDOW_BITS, indexed by that window: the white run in bits 0..5, the
// black run in bits 6..11, the bits of both codes in bits 12..15; 0 where the window does not
// begin with such a pair.
constexpr uint32_t RUN_PAIR_ENTRIES = 1u << RUN_WINDOW_BITS;
extern const uint16_t* const WhiteBlackPairs;
// The same for a black run and the white run after it (white in bits 6..11).
extern const uint16_t* const BlackWhitePairs;

extern const CodeEntry WhiteCodes[CODE_TABLE_ENTRIES];
extern const CodeEntry BlackCodes[CODE_TABLE_ENTRIES];
extern const CodeEntry ModeCodes[MODE_CODE_ENTRIES];

// The run a table index stands for.
constexpr int32_t RunOfIndex(int index) {
    return index < FIRST_MAKEUP_INDEX ? index : 64 * (index - 63);
}

// Sets, for each of the first count entries i, the 2^(width - Length) lookup bytes of the
// windows of `width` bits that begin with entry i's code to i. The lookup (2^width bytes) must
// be zeroed first, so windows that begin with no code read as entry 0. Entries whose code does
// not fit their length, or whose length is 0 or above width, are skipped.
void BuildCodeLookup(const CodeEntry* table, uint8_t* lookup, int count, int width);

// Builds the fax decoders' three lookups into zeroed memory: white and black runs in windows
// of RUN_WINDOW_BITS (RUN_LOOKUP_BYTES each), mode codes in windows of MODE_WINDOW_BITS
// (MODE_LOOKUP_BYTES; mode may be null when it is not needed).
constexpr uint32_t RUN_LOOKUP_BYTES = 1u << RUN_WINDOW_BITS;
constexpr uint32_t MODE_LOOKUP_BYTES = 1u << MODE_WINDOW_BITS;
void BuildFaxLookups(uint8_t* white, uint8_t* black, uint8_t* mode);

} // namespace tb
