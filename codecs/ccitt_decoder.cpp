// The CCITT row decoders. Rows start cleared, each change of colour flips the bit at its
// position, and one pass at the end of the row turns the flips into pixels; every position
// taken from the input is clamped into 0..Width before it flips, paints or is recorded, so no
// input can make a row write outside its (Width + 7) / 8 bytes. A T.6 row refuses what no
// valid row holds (a window that begins with no code, a change left of the one before it), so
// that a damaged strip ends the read instead of placing rows decoded from the wrong bits.
#include "codecs/ccitt_decoder.h"

#include <bit>
#include <cstring>

#include "codecs/codec_abort.h"
#include "hostio/file_blocks.h"
#include "interface/host_records.h"
#include "tiff/byte_words.h"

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

[[noreturn, gnu::noinline, gnu::cold]] void RefuseRow() {
    AbortCodec(ERR_BAD_FILE);
}

// Inline, so that the reader's state stays in registers: a call that took the reader's address
// would keep it in memory in the whole row loop.
[[noreturn, gnu::always_inline]] inline void Fail(BitReader& bits) {
    bits.Close();
    RefuseRow();
}

// The lengths of a code table's first `count` codes (at most 16), four bits each: for the
// run tables the first 16 (the shortest runs, most of a page's), so that most codes are
// consumed without a second table read.
uint64_t CodeLengths(const CodeEntry* codes, int count) {
    uint64_t lengths = 0;
    for (int i = 0; i < count; ++i)
        lengths |= uint64_t(codes[i].Length & 15) << (4 * i);
    return lengths;
}
// Worked out once (the code tables are constants of another file), not per row.
const uint64_t WHITE_SHORT_LENGTHS = CodeLengths(WhiteCodes, 16);
const uint64_t BLACK_SHORT_LENGTHS = CodeLengths(BlackCodes, 16);
// The same for the mode codes, so that a mode code is consumed without a second table read.
const uint64_t MODE_LENGTHS = CodeLengths(ModeCodes, MODE_CODE_ENTRIES);

// A colour's lookup and codes.
struct RunCodes {
    const uint8_t* lookup;
    const CodeEntry* codes;
    uint64_t shortLengths; // the lengths of its first 16 codes, four bits each
};

// Whether a window that the lookup gives entry 0 for begins with that entry's code: windows
// that begin with no code read as entry 0 as well.
inline bool BeginsWithCode(uint32_t window, int windowBits, const CodeEntry& entry) {
    return (window >> (windowBits - entry.Length)) == entry.Code;
}

// One run of a colour: make-up codes add up until a terminating code ends the run. Strict
// runs refuse a window that begins with no code of the colour; the others read it as a run
// of 0.
template <bool Strict>
[[gnu::always_inline]] inline int32_t DecodeRun(BitReader& bits, const RunCodes& colour) {
    int32_t run = 0;
    for (;;) {
        const uint32_t window = bits.Peek(RUN_WINDOW_BITS);
        const int index = colour.lookup[window];
        if (index < 16) {
            if (Strict && index == 0 && !BeginsWithCode(window, RUN_WINDOW_BITS, colour.codes[0]))
                Fail(bits);
            bits.Consume(int((colour.shortLengths >> (4 * index)) & 15));
            return run + index;
        }
        bits.Consume(colour.codes[index].Length);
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
[[gnu::always_inline]] inline void SkipEndOfLines(BitReader& bits) {
    while (bits.Peek(EOL_BITS - 1) == 0) {
        uint32_t window;
        while ((window = bits.Peek(ZERO_SCAN_BITS)) == 0)
            bits.Consume(ZERO_SCAN_BITS);
        // The window is not zero: its leading zeros and the one after them end the EOL.
        bits.Consume(std::countl_zero(window) - (32 - ZERO_SCAN_BITS) + 1);
    }
}

void ResetToWhite(ReferenceLine& line, uint16_t width) {
    line.Previous[0] = width;
    line.PreviousCount = 1;
    line.PixelsKept = false;
}

// Seven zero bits where a mode code is due: an EOFB at the start of a row realigns to the next
// byte and starts on a white reference row; anything else is refused.
[[gnu::always_inline]] inline void EndOfBlock(BitReader& bits, int32_t a0, ReferenceLine& line,
                                              uint16_t width) {
    bits.Consume(MODE_WINDOW_BITS);
    if (bits.Peek(EOFB_REST_BITS) != EOFB_REST || a0 != -1) Fail(bits);
    bits.Consume(EOFB_REST_BITS);
    bits.Align();
    ResetToWhite(line, width);
}

} // namespace

// Only whole bytes of the run are stored; its end bytes are ORed into.
void PaintWhite(uint8_t* row, int32_t start, int32_t length, int32_t width) {
    if (start < 0) {
        length += start;
        start = 0;
    }
    if (start + length > width) length = width - start;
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
    row[last] |= lastMask;
    // The whole bytes between: short spans with two overlapping stores, as most runs are.
    uint8_t* const middle = row + first + 1;
    const int32_t count = last - first - 1;
    if (count >= 8) {
        if (count > 16) {
            std::memset(middle, 0xFF, size_t(count));
            return;
        }
        const uint64_t ones = ~uint64_t(0);
        std::memcpy(middle, &ones, 8);
        std::memcpy(middle + count - 8, &ones, 8);
    } else if (count >= 4) {
        const uint32_t ones = ~uint32_t(0);
        std::memcpy(middle, &ones, 4);
        std::memcpy(middle + count - 4, &ones, 4);
    } else if (count > 0) {
        middle[0] = 0xFF;
        middle[count - 1] = 0xFF;
        middle[count >> 1] = 0xFF;
    }
}

namespace {

// A row may be painted from its changes: each change below the width flips the bit at its
// position of the cleared row as it is found (two at one position cancel, as a run of 0
// does), and at the row's end PaintFlips makes every pixel white where an even number of flips
// lies at or left of it.
inline void Flip(uint8_t* row, int32_t x, int32_t width) {
    const bool inside = x < width;
    row[(inside ? x : 0) >> 3] ^= uint8_t(inside ? 0x80u >> (x & 7) : 0u);
}

// Eight pixels' bytes at a time; the bits past the width stay 0.
void PaintFlips(uint8_t* row, int32_t width) {
    const int32_t bytes = (width + 7) / 8;
    uint64_t carry = 0; // all ones while an odd number of flips lies left of the next byte
    int32_t i = 0;
    for (; i + 8 <= bytes; i += 8) {
        uint64_t v = LoadBigEndian64(row + i);
        // Words with no flip are common (runs longer than 64 pixels); they need no shifts.
        if (v != 0) {
            v ^= v >> 1;
            v ^= v >> 2;
            v ^= v >> 4;
            v ^= v >> 8;
            v ^= v >> 16;
            v ^= v >> 32;
        }
        v ^= carry;
        carry = uint64_t(0) - (v & 1);
        StoreBigEndian64(row + i, ~v);
    }
    for (; i < bytes; ++i) {
        uint32_t v = row[i];
        v ^= v >> 1;
        v ^= v >> 2;
        v ^= v >> 4;
        v ^= uint32_t(carry) & 0xFF;
        carry = uint64_t(0) - (v & 1);
        row[i] = uint8_t(~v);
    }
    if ((width & 7) != 0) row[bytes - 1] &= uint8_t(0xFFu << (8 - (width & 7)));
}

// The row's bytes set to `value` by whole words: rows are short, and the compiler's own
// expansion of a memset of unknown length costs more than the stores on them.
void FillRow(uint8_t* row, int32_t bytes, uint8_t value) {
    const uint64_t word = value * 0x0101010101010101ull;
    int32_t i = 0;
    for (; i + 32 <= bytes; i += 32) {
        std::memcpy(row + i, &word, 8);
        std::memcpy(row + i + 8, &word, 8);
        std::memcpy(row + i + 16, &word, 8);
        std::memcpy(row + i + 24, &word, 8);
    }
    for (; i + 8 <= bytes; i += 8)
        std::memcpy(row + i, &word, 8);
    for (; i < bytes; ++i)
        row[i] = value;
}

// A row of white pixels, as most rows of a page are, without a pass.
void FillWhite(uint8_t* row, int32_t width) {
    if (width <= 0) return;
    FillRow(row, (width + 7) / 8, 0xFF);
    if ((width & 7) != 0) row[(width - 1) >> 3] = uint8_t(0xFFu << (8 - (width & 7)));
}

} // namespace

int16_t InitReferenceLine(ReferenceLine& line, uint16_t width) {
    line = ReferenceLine{};
    const int32_t capacity = ReferenceCapacity(width);
    SizedBlock block = SizedBlockAlloc(int32_t(ReferenceLineBytes(width)));
    if (block == nullptr) return ERR_NO_MEMORY;
    void* base = SizedBlockLock(block);
    if (base == nullptr) {
        SizedBlockFree(block);
        return ERR_NO_MEMORY;
    }
    line.Block = block;
    line.Capacity = capacity;
    line.Previous = static_cast<uint16_t*>(base);
    line.Current = line.Previous + capacity + REFERENCE_END_ELEMENTS;
    if (width <= MAX_KEPT_PIXELS_WIDTH)
        line.Pixels = reinterpret_cast<uint8_t*>(line.Current + capacity);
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

void ResetReferenceLine(ReferenceLine& line, uint16_t width) {
    if (line.Previous != nullptr) ResetToWhite(line, width);
}

namespace {

template <bool Strict, bool Bounded>
[[gnu::always_inline]] inline void DecodeRuns1D(BitReader& bits, uint8_t* row, int32_t w,
                                                const LookupSet& lookups) {
    // Runs a Bounded row may hold: its width rounded up to a multiple of 32.
    const int32_t runLimit = (w + 31) / 32 * 32;
    int32_t runs = 0;
    const RunCodes whiteRuns{lookups.White, WhiteCodes, WHITE_SHORT_LENGTHS};
    const RunCodes blackRuns{lookups.Black, BlackCodes, BLACK_SHORT_LENGTHS};
    int32_t position = 0;
    bool black = false; // a black run was decoded
    const uint16_t* const pairs = WhiteBlackPairs;
    while (position < w) {
        // A short white run and the short black run after it, in one lookup, when the row
        // goes on after the white run. Only while no refill is near: there the reader's read
        // position must follow every code.
        if (bits.TakesFromBuffer()) {
            const uint32_t pair = pairs[bits.Peek(RUN_WINDOW_BITS)];
            const auto white = int32_t(pair & 63);
            if (pair != 0 && bits.TakesFromBuffer() && position + white < w) {
                bits.Consume(int(pair >> 12));
                Flip(row, position + white, w);
                position += white + int32_t((pair >> 6) & 63);
                Flip(row, position, w);
                black = true;
                if (Bounded && (runs += 2) > runLimit) Fail(bits);
                continue;
            }
        }
        const int32_t white = DecodeRun<Strict>(bits, whiteRuns);
        position += white;
        Flip(row, position, w);
        if (Bounded && ++runs > runLimit) Fail(bits);
        if (position >= w) break;
        position += DecodeRun<Strict>(bits, blackRuns);
        Flip(row, position, w);
        black = true;
        if (Bounded && ++runs > runLimit) Fail(bits);
    }
    if (black)
        PaintFlips(row, w);
    else
        FillWhite(row, w);
    // Runs that end past the row are no row an encoder writes.
    if (Strict && position != w) Fail(bits);
}

} // namespace

void DecodeFaxRow1D(StripInputState& in, uint8_t* row, uint16_t width, const LookupSet& lookups,
                    FaxRowStart start, FaxCheck check) {
    BitReader bits(in);
    const int32_t w = width;
    FillRow(row, (w + 7) / 8, 0);

    if (check == FaxCheck::FramedStrict && bits.Peek(EOL_BITS - 1) != 0) Fail(bits);
    if (start == FaxRowStart::AfterEol) SkipEndOfLines(bits);
    if (check == FaxCheck::FramedStrict)
        DecodeRuns1D<true, true>(bits, row, w, lookups);
    else if (check == FaxCheck::Strict)
        DecodeRuns1D<true, false>(bits, row, w, lookups);
    else
        DecodeRuns1D<false, false>(bits, row, w, lookups);

    if (start == FaxRowStart::OnByte) bits.Align();
    bits.Close();
}

namespace {

// The changing elements of a decoded row (white as 1 bits) as the reference row of the next:
// the first pixel of every run after a change of colour (0 when the row starts black), then
// Width.
int32_t RecordRowChanges(const uint8_t* row, ReferenceLine& line, int32_t width) {
    int32_t recorded = 0;
    bool white = true;
    for (int32_t x = 0; x < width;) {
        const uint8_t byte = row[x >> 3];
        // Whole bytes of the current colour are passed over at once.
        if ((x & 7) == 0 && x + 8 <= width && byte == (white ? 0xFF : 0x00)) {
            x += 8;
            continue;
        }
        const bool pixel = (byte >> (7 - (x & 7))) & 1;
        if (pixel != white) {
            if (recorded >= line.Capacity) AbortCodec(ERR_BAD_FILE);
            line.Previous[recorded++] = uint16_t(x);
            white = pixel;
        }
        ++x;
    }
    if (recorded >= line.Capacity) AbortCodec(ERR_BAD_FILE);
    line.Previous[recorded++] = uint16_t(width);
    line.PreviousCount = recorded;
    if (line.Pixels != nullptr) std::memcpy(line.Pixels, row, size_t((width + 7) / 8));
    line.PixelsKept = line.Pixels != nullptr;
    return recorded;
}

} // namespace

int32_t DecodeFaxRowT4TwoD(StripInputState& in, uint8_t* row, ReferenceLine& line, uint16_t width,
                           const LookupSet& lookups) {
    bool oneDimensional;
    {
        BitReader bits(in);
        SkipEndOfLines(bits);
        oneDimensional = bits.Peek(1) != 0;
        bits.Consume(1);
        bits.Close();
    }
    if (!oneDimensional) return DecodeFaxRow2D(in, row, line, width, lookups);
    DecodeFaxRow1D(in, row, width, lookups, FaxRowStart::Inline, FaxCheck::Strict);
    return RecordRowChanges(row, line, width);
}

namespace {

// Elements past the last of the reference row, each Width, so that the b1 search of either
// colour stops there without a bound check.
inline void MarkReferenceEnd(ReferenceLine& line, uint16_t width) {
    line.Previous[line.PreviousCount] = width;
    line.Previous[line.PreviousCount + 1] = width;
}

// Whether the elements never decrease, as on every reference row a decoded row leaves.
bool InOrder(const uint16_t* elements, int32_t count) {
    uint32_t descents = 0;
    for (int32_t i = 1; i < count; ++i)
        descents |= uint32_t(elements[i] < elements[i - 1]);
    return descents == 0;
}

// One T.6 row. The changes of the row are recorded as they are decoded and the row is painted
// from them at its end: while a0 only moves right (always, on a reference row in order) the
// white runs between the changes are exactly the ones to paint. A pass to a b2 left of a0 (a
// reference row out of order leads there) paints the row so far and then each white run as
// it comes, so that such rows keep their pixels too. Each colour searches b1 among its own
// elements from where its last search stopped; on a reference row in order, a chain of V0
// codes takes the elements after b1 one by one without a search.
template <bool Ordered>
[[gnu::always_inline]] inline int32_t DecodeRow2D(BitReader& bits, uint8_t* row,
                                                  ReferenceLine& line, int32_t w,
                                                  const LookupSet& lookups) {
    const RunCodes whiteRuns{lookups.White, WhiteCodes, WHITE_SHORT_LENGTHS};
    const RunCodes blackRuns{lookups.Black, BlackCodes, BLACK_SHORT_LENGTHS};
    const uint8_t* const modeLookup = lookups.Mode;
    uint16_t* const current = line.Current;
    const int32_t capacity = line.Capacity;
    const auto width = uint16_t(w);
    MarkReferenceEnd(line, width);
    FillRow(row, (w + 7) / 8, 0);
    bool white = true;
    int32_t a0 = -1;
    int32_t paint = 0;
    // Cursors into Previous: white searches even entries, black odd ones.
    int32_t whiteCursor = 0;
    int32_t blackCursor = 1;
    int32_t recorded = 0;
    // Changes up to this many are painted at the end; past a pass that went back, white runs
    // are painted as they come.
    int32_t painted = -1;
    const uint64_t modeLengths = MODE_LENGTHS;

    while (a0 < w) {
        const uint32_t window = bits.Peek(MODE_WINDOW_BITS);
        if (window == 0) {
            EndOfBlock(bits, a0, line, width);
            MarkReferenceEnd(line, width);
            continue;
        }
        const int mode = modeLookup[window];
        // A window that begins with no mode code (0000001: the uncompressed-mode extension).
        if (mode == 0 && !BeginsWithCode(window, MODE_WINDOW_BITS, ModeCodes[0])) Fail(bits);
        bits.Consume(int((modeLengths >> (4 * mode)) & 15));

        if (mode == MODE_HORIZONTAL) {
            // A run of the current colour, then one of the other: the colour is the same after.
            // Two short runs come in one lookup while no refill is near.
            const bool whiteFirst = white;
            int32_t first = -1, second = -1;
            if (bits.TakesFromBuffer()) {
                const uint32_t pair =
                    (whiteFirst ? WhiteBlackPairs : BlackWhitePairs)[bits.Peek(RUN_WINDOW_BITS)];
                if (pair != 0 && bits.TakesFromBuffer()) {
                    bits.Consume(int(pair >> 12));
                    first = int32_t(pair & 63);
                    second = int32_t((pair >> 6) & 63);
                }
            }
            if (first < 0)
                first = whiteFirst ? DecodeRun<true>(bits, whiteRuns)
                                   : DecodeRun<true>(bits, blackRuns);
            if (painted >= 0 && whiteFirst) PaintWhite(row, paint, first, w);
            paint = ClampPosition(paint + first, w);
            if (recorded >= capacity) Fail(bits);
            current[recorded++] = uint16_t(paint);
            if (painted < 0) Flip(row, paint, w);
            if (second < 0)
                second = whiteFirst ? DecodeRun<true>(bits, blackRuns)
                                    : DecodeRun<true>(bits, whiteRuns);
            if (painted >= 0 && !whiteFirst) PaintWhite(row, paint, second, w);
            paint = ClampPosition(paint + second, w);
            if (recorded >= capacity) Fail(bits);
            current[recorded++] = uint16_t(paint);
            if (painted < 0) Flip(row, paint, w);
            a0 = paint;
            continue;
        }

        // b1: the first change to the opposite colour right of a0 on the reference row; the
        // elements past the last one stop the search.
        const uint16_t* const previous = line.Previous;
        const int32_t previousCount = line.PreviousCount;
        int32_t j = white ? whiteCursor : blackCursor;
        while (int32_t(previous[j]) <= a0)
            j += 2;
        if (white)
            whiteCursor = j;
        else
            blackCursor = j;
        const int32_t b1 = ClampPosition(previous[j], w);

        if (mode == MODE_PASS) {
            const int32_t b2 = j + 1 < previousCount ? ClampPosition(previous[j + 1], w) : w;
            if (!Ordered && b2 < paint && painted < 0) {
                // The runs so far become pixels, a white one open at a0 closed there.
                if (white) Flip(row, paint, w);
                PaintFlips(row, w);
                painted = recorded;
            } else if (!Ordered && painted >= 0 && white) {
                PaintWhite(row, paint, b2 - paint, w);
            }
            a0 = paint = b2;
            continue;
        }

        // A change left of the last one (or of the row's start) is no code of a valid row.
        const int32_t unclamped = b1 + 3 - mode;
        if (unclamped < (a0 > 0 ? a0 : 0)) Fail(bits);
        const int32_t a1 = ClampPosition(unclamped, w);
        if (painted >= 0 && white) PaintWhite(row, paint, a1 - paint, w);
        if (recorded >= capacity) Fail(bits);
        current[recorded++] = uint16_t(a1);
        if (painted < 0) Flip(row, a1, w);
        white = !white;
        a0 = paint = a1;
        if (!Ordered || mode != MODE_V0) continue;
        // V0 codes that follow (rows much like the one above are mostly such chains): on a
        // reference row in order, while its elements rise, each one after b1 is the next b1,
        // and the search would only confirm it. Each code is still looked at as the loop
        // would, so that the reader's read position follows the same steps.
        int32_t at = j;
        while (a0 < w && bits.Peek(MODE_WINDOW_BITS) >= V0_WINDOW_FIRST) {
            const int32_t element = previous[at + 1];
            if (element <= a0) break;
            bits.Consume(1);
            ++at;
            const int32_t change = element < w ? element : w;
            if (recorded >= capacity) Fail(bits);
            current[recorded++] = uint16_t(change);
            Flip(row, change, w);
            a0 = paint = change;
        }
        if (at != j) {
            // The searches of both colours stopped at the last two elements taken.
            white = ((at - j) & 1) == 0 ? white : !white;
            whiteCursor = (at & 1) == 0 ? at : at - 1;
            blackCursor = (at & 1) != 0 ? at : at - 1;
        }
    }
    bits.Close();
    // A row whose changes all lie at the width (the changes are in order here) is white.
    if (painted < 0 && recorded > 0 && current[0] < w) {
        const size_t bytes = size_t((w + 7) / 8);
        // A row whose changes are the row above's has its pixels too.
        if (line.PixelsKept && recorded == line.PreviousCount &&
            std::memcmp(current, line.Previous, size_t(recorded) * sizeof(uint16_t)) == 0) {
            std::memcpy(row, line.Pixels, bytes);
            return recorded;
        }
        PaintFlips(row, w);
        if (line.Pixels != nullptr) std::memcpy(line.Pixels, row, bytes);
        line.PixelsKept = line.Pixels != nullptr;
    } else {
        if (painted < 0) FillWhite(row, w);
        line.PixelsKept = false;
    }

    std::memcpy(line.Previous, current, size_t(recorded) * sizeof(uint16_t));
    line.PreviousCount = recorded;
    return recorded;
}

} // namespace

int32_t DecodeFaxRow2D(StripInputState& in, uint8_t* row, ReferenceLine& line, uint16_t width,
                       const LookupSet& lookups) {
    BitReader bits(in);
    if (InOrder(line.Previous, line.PreviousCount))
        return DecodeRow2D<true>(bits, row, line, width, lookups);
    return DecodeRow2D<false>(bits, row, line, width, lookups);
}

} // namespace tb
