// The CCITT row decoders. Rows start cleared to black and only white runs are painted; every
// position taken from the input is clamped into 0..Width before it paints or is recorded, so
// no input can make a row write outside its (Width + 7) / 8 bytes.
#include "codecs/ccitt_decoder.h"

#include <cstring>

#include "codecs/codec_abort.h"
#include "hostio/file_blocks.h"
#include "interface/host_records.h"

namespace tb {
namespace {

// A run that has grown past every possible width stops growing, so that a long chain of
// make-up codes cannot overflow; the row clips it anyway.
constexpr int32_t RUN_LIMIT = 1 << 17;

constexpr uint32_t EOFB_REST = 0x1001; // the 17 bits after EOFB's first seven zeros
constexpr int EOFB_REST_BITS = 17;
constexpr int EOL_BITS = 12;       // 000000000001
constexpr int ZERO_SCAN_BITS = 16; // fill is skipped this many bits at a time

inline int32_t ClampPosition(int32_t position, int32_t width) {
    return position < 0 ? 0 : (position > width ? width : position);
}

// One run of a colour: make-up codes add up until a terminating code ends the run.
inline int32_t DecodeRun(StripInputState& in, const uint8_t* lookup, const CodeEntry* codes) {
    int32_t run = 0;
    for (;;) {
        const int index = lookup[PeekBits(in, RUN_WINDOW_BITS)];
        ConsumeBits(in, codes[index].Length);
        if (index < FIRST_MAKEUP_INDEX) return run + index;
        run += RunOfIndex(index);
        if (run > RUN_LIMIT) run = RUN_LIMIT;
    }
}

// Passes over the EOLs in front of a T.4 row, with the fill before each: zero bits up to and
// including the one that ends the EOL. No row begins with more than seven zeros (its first
// code is a white code), so eleven zeros can only be fill or an EOL. Fill of any length is
// taken, which also covers the pad bits at the end of a strip (every strip starts on a byte
// boundary, so a strip's first EOL may follow the last row of the previous strip by more fill
// than would byte-align it) and the EOLs of a return-to-control.
void SkipEndOfLines(StripInputState& in) {
    while (PeekBits(in, EOL_BITS - 1) == 0) {
        uint32_t bits;
        while ((bits = PeekBits(in, ZERO_SCAN_BITS)) == 0)
            ConsumeBits(in, ZERO_SCAN_BITS);
        int zeros = 0;
        while ((bits & (1u << (ZERO_SCAN_BITS - 1 - zeros))) == 0)
            ++zeros;
        ConsumeBits(in, zeros + 1);
    }
}

void ResetToWhite(ReferenceLine& line, uint16_t width) {
    line.Previous[0] = width;
    line.PreviousCount = 1;
}

} // namespace

int16_t InitReferenceLine(ReferenceLine& line, uint16_t width) {
    line = ReferenceLine{};
    const int32_t capacity = int32_t(width) + 1 < MAX_CHANGES ? int32_t(width) + 1 : MAX_CHANGES;
    SizedBlock block = SizedBlockAlloc(capacity * 2 * int32_t(sizeof(uint16_t)));
    if (block == nullptr) return ERR_NO_MEMORY;
    void* base = SizedBlockLock(block);
    if (base == nullptr) {
        SizedBlockFree(block);
        return ERR_NO_MEMORY;
    }
    line.Block = block;
    line.Capacity = capacity;
    line.Previous = static_cast<uint16_t*>(base);
    line.Current = line.Previous + capacity;
    ResetToWhite(line, width);
    return 0;
}

void FreeReferenceLine(ReferenceLine& line) {
    if (line.Block != nullptr) {
        SizedBlockUnlock(line.Block);
        SizedBlockFree(line.Block);
    }
    line = ReferenceLine{};
}

void SetWhiteRun(int32_t start, uint8_t* row, int32_t length, uint16_t width) {
    if (start < 0) {
        length += start;
        start = 0;
    }
    if (start + length > int32_t(width)) length = int32_t(width) - start;
    if (length <= 0) return;
    const int32_t end = start + length - 1; // last pixel of the run
    const int32_t first = start >> 3;
    const int32_t last = end >> 3;
    const uint8_t firstMask = uint8_t(0xFFu >> (start & 7));
    const uint8_t lastMask = uint8_t(0xFFu << (7 - (end & 7)));
    if (first == last) {
        row[first] |= uint8_t(firstMask & lastMask);
        return;
    }
    row[first] |= firstMask;
    if (last - first > 1) std::memset(row + first + 1, 0xFF, size_t(last - first - 1));
    row[last] |= lastMask;
}

void DecodeFaxRow1D(uint8_t* row, uint16_t width, const LookupSet& lookups, int16_t variant) {
    StripInputState& in = StripInput();
    const int32_t w = width;
    std::memset(row, 0, size_t((w + 7) / 8));

    if (variant == 12) SkipEndOfLines(in);

    int32_t position = 0;
    while (position < w) {
        const int32_t white = DecodeRun(in, lookups.White, WhiteCodes);
        SetWhiteRun(position, row, white, width);
        position += white;
        if (position >= w) break;
        position += DecodeRun(in, lookups.Black, BlackCodes);
    }

    if (variant == 8) AlignToByte(in);
}

void CheckEndOfBlock(int32_t a0, ReferenceLine& line, uint16_t width) {
    StripInputState& in = StripInput();
    ConsumeBits(in, MODE_WINDOW_BITS);
    if (PeekBits(in, EOFB_REST_BITS) != EOFB_REST || a0 != -1) AbortCodec(ERR_WRITE_FAILED);
    ConsumeBits(in, EOFB_REST_BITS);
    AlignToByte(in);
    ResetToWhite(line, width);
}

int32_t DecodeFaxRow2D(uint8_t* row, ReferenceLine& line, uint16_t width,
                       const LookupSet& lookups) {
    StripInputState& in = StripInput();
    const int32_t w = width;
    std::memset(row, 0, size_t((w + 7) / 8));

    uint16_t* const current = line.Current;
    const int32_t capacity = line.Capacity;
    bool white = true;
    int32_t a0 = -1;
    int32_t paint = 0;
    int32_t cursor[2] = {0, 1}; // into Previous: white searches even entries, black odd ones
    int32_t recorded = 0;

    while (a0 < w) {
        const uint32_t window = PeekBits(in, MODE_WINDOW_BITS);
        if (window == 0) {
            CheckEndOfBlock(a0, line, width);
            continue;
        }
        const int mode = lookups.Mode[window];
        ConsumeBits(in, ModeCodes[mode].Length);

        if (mode == MODE_HORIZONTAL) {
            for (int half = 0; half < 2; ++half) {
                const int32_t run = white ? DecodeRun(in, lookups.White, WhiteCodes)
                                          : DecodeRun(in, lookups.Black, BlackCodes);
                if (white) SetWhiteRun(paint, row, run, width);
                paint = ClampPosition(paint + run, w);
                if (recorded >= capacity) AbortCodec(ERR_WRITE_FAILED);
                current[recorded++] = uint16_t(paint);
                white = !white;
            }
            a0 = paint;
            continue;
        }

        // b1: the first change to the opposite colour right of a0 on the reference row.
        const uint16_t* const previous = line.Previous;
        const int32_t previousCount = line.PreviousCount;
        int32_t& colourCursor = cursor[white ? 0 : 1];
        int32_t j = colourCursor;
        while (j < previousCount && int32_t(previous[j]) <= a0)
            j += 2;
        colourCursor = j;
        const int32_t b1 = j < previousCount ? ClampPosition(previous[j], w) : w;

        if (mode == MODE_PASS) {
            const int32_t b2 = j + 1 < previousCount ? ClampPosition(previous[j + 1], w) : w;
            if (white) SetWhiteRun(paint, row, b2 - paint, width);
            a0 = paint = b2;
            continue;
        }

        const int32_t a1 = ClampPosition(b1 + 3 - mode, w);
        if (white) SetWhiteRun(paint, row, a1 - paint, width);
        if (recorded >= capacity) AbortCodec(ERR_WRITE_FAILED);
        current[recorded++] = uint16_t(a1);
        white = !white;
        a0 = paint = a1;
    }

    std::memcpy(line.Previous, current, size_t(recorded) * sizeof(uint16_t));
    line.PreviousCount = recorded;
    return recorded;
}

} // namespace tb
