// The LZW decoder. Codes are cut at their bit positions from reads of a strip's bytes (the
// strips that follow it in the file joined to it, up to 8096 bytes a read). A string of up to
// 8 bytes is held in its table entry and written with one 8-byte store; for a longer one the
// output is the dictionary: its entry names where the string last appeared in the output (a
// window over it that slides on as the output grows), and it is written as one copy of those
// bytes. A long string whose last appearance has left the window is written from the table,
// its last bytes along the prefix codes down to a prefix still in the window or short enough
// to be held whole. Finished rows go to the read driver's row sink straight out of the window.
#include "codecs/lzw_decoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "tiff/byte_words.h"
#include "tiff/tiff_tags.h"

namespace tb {
namespace {

// Regions of the work block: the entries, the input, the window. An entry is two words:
//  - held (8 bytes): the string itself when it is up to 8 bytes long (first byte lowest, the
//    bytes past its length zero), else the output position of its last appearance (the low
//    4 bytes);
//  - its link (4 bytes): its length (bits 0..11), prefix code (bits 12..23: the code of the
//    string less its last byte) and last byte (bits 24..31).
// Output positions count the bytes since the last Clear.
constexpr uint32_t TABLE_ENTRIES = 4096;
constexpr uint32_t HELD_OFFSET = 0;
constexpr uint32_t LINKS_OFFSET = HELD_OFFSET + TABLE_ENTRIES * 8;
constexpr uint32_t INPUT_OFFSET = LZW_INPUT_OFFSET;
constexpr uint32_t INPUT_SIZE = LZW_INPUT_BYTES;
constexpr uint32_t WINDOW_OFFSET = INPUT_OFFSET + INPUT_SIZE;
static_assert(LINKS_OFFSET + TABLE_ENTRIES * 4 <= INPUT_OFFSET, "the entries fit before the input");
// Lengths are kept in 12 bits: a stream builds strings of at most 1 + 3838 bytes.
constexpr uint32_t LONGEST_STRING = TABLE_ENTRIES - LZW_FIRST_FREE + 1;
static_assert(LONGEST_STRING < 4096, "string lengths fit 12 bits");

constexpr uint32_t HELD = 8; // the longest string an entry holds
constexpr uint32_t LENGTH_MASK = 0xFFF;
constexpr uint32_t PREFIX_SHIFT = 12;
constexpr uint32_t BYTE_SHIFT = 24;
constexpr uint32_t CODE_MASK = TABLE_ENTRIES - 1;
constexpr uint32_t MIN_WIDTH = 9;
constexpr uint32_t MAX_WIDTH = 12;
constexpr uint32_t FIRST_THRESHOLD = 512;

// Long strings are copied 16 bytes a step: the last step may store up to 15 bytes past the
// string, into output not yet decoded or into the slack after the window.
constexpr uint32_t STEP = 16;
constexpr uint32_t WINDOW_SLACK = STEP;
constexpr uint32_t WINDOW_FIXED = LZW_DECODER_WORK_BYTES - WINDOW_OFFSET;
// A slide keeps half the window, which holds the last string, and leaves room for the longest.
static_assert((WINDOW_FIXED - WINDOW_SLACK) / 2 >= LONGEST_STRING + WINDOW_SLACK,
              "a slide leaves room for the longest string");

struct LzwDecoderState {
    StripInputState* in = nullptr; // the file block and the strip offsets
    int32_t nextStrip = 0;
    RowSink* sink = nullptr;
    uint32_t rowLength = 0;    // bytes of a row
    uint32_t rowsPerStrip = 0; // 0: a strip gives whatever rows its codes make
    // Input: the buffer holds the file's bytes from inputStart on, of which the first
    // inputLength are the current strip's, from bit startBit on.
    uint64_t inputStart = 0;
    uint32_t inputFilled = 0; // bytes the last read really delivered
    uint32_t inputLength = 0;
    uint32_t startBit = 0;
    uint64_t stripEnd = 0;   // file offset where the strip's bytes end
    int32_t strip = 0;       // the strip being decoded
    bool inputEnded = false; // the strip's bytes are used up, or a read failed
    // Work block regions.
    uint8_t* entries = nullptr;
    uint8_t* input = nullptr;
    uint8_t* window = nullptr;
    uint32_t windowBytes = 0; // usable; WINDOW_SLACK more follow
};

// How a strip ended: with a failure or a cancel (status), or with status 0 after its codes
// ended or the rows it was to give were given; and the rows it gave.
struct StripOutcome {
    int16_t status = 0;
    uint32_t rows = 0;
};

// Entries are loaded and stored unaligned: the work block is only 2-byte aligned. Both
// regions are reached from the work block's start, so one register addresses them.
inline uint64_t LoadHeld(const uint8_t* entries, uint32_t code) {
    uint64_t v;
    std::memcpy(&v, entries + HELD_OFFSET + size_t(code) * 8, sizeof v);
    return v;
}

inline uint32_t LoadLink(const uint8_t* entries, uint32_t code) {
    uint32_t v;
    std::memcpy(&v, entries + LINKS_OFFSET + size_t(code) * 4, sizeof v);
    return v;
}

inline void StoreEntry(uint8_t* entries, uint32_t code, uint64_t held, uint32_t link) {
    std::memcpy(entries + HELD_OFFSET + size_t(code) * 8, &held, sizeof held);
    std::memcpy(entries + LINKS_OFFSET + size_t(code) * 4, &link, sizeof link);
}

inline void StorePosition(uint8_t* entries, uint32_t code, uint32_t position) {
    std::memcpy(entries + HELD_OFFSET + size_t(code) * 8, &position, sizeof position);
}

// A held string written whole: 8 bytes, first byte lowest.
inline void StoreHeld(uint8_t* to, uint64_t held) {
    if constexpr (std::endian::native == std::endian::big) held = __builtin_bswap64(held);
    std::memcpy(to, &held, sizeof held);
}

inline void CopyStep(uint8_t* to, const uint8_t* from) {
    uint8_t step[STEP];
    std::memcpy(step, from, STEP);
    std::memcpy(to, step, STEP);
}

// `length` bytes from `from` to `to`, where every byte to be copied lies before `to` or is
// STEP or more bytes ahead of the byte it is copied to; may store up to STEP - 1 bytes more.
inline void CopyString(uint8_t* to, const uint8_t* from, uint32_t length) {
    CopyStep(to, from);
    for (uint32_t i = STEP; i < length; i += STEP)
        CopyStep(to + i, from + i);
}

// Reads the strip's bytes after those the buffer holds, together with the strips that follow
// it directly in the file. False when the strip has no more bytes, or they cannot be read.
bool ReadInput(LzwDecoderState& s) {
    if (s.inputEnded) return false;
    const uint64_t from = s.inputStart + s.inputFilled;
    const uint32_t wanted =
        from < s.stripEnd ? JoinedStripBytes(*s.in, s.strip, from, INPUT_SIZE) : 0;
    const int32_t got = wanted == 0 ? 0 : ReadFileSpan(*s.in, from, s.input, wanted);
    if (got <= 0) {
        s.inputEnded = true;
        return false;
    }
    // FillOrder 2 files hold their codes with each byte's bits reversed.
    if (s.in->fillOrder == FILL_ORDER_LSB_FIRST) ReverseBits(s.input, size_t(got));
    s.inputStart = from;
    s.inputFilled = static_cast<uint32_t>(got);
    s.inputLength = static_cast<uint32_t>(std::min<uint64_t>(s.inputFilled, s.stripEnd - from));
    return true;
}

// Opens strip `strip`: its bytes are taken from the buffer where the last read brought them in
// along with an earlier strip, else read from its offset on.
void StartStrip(LzwDecoderState& s, int32_t strip) {
    const uint64_t start = s.in->stripOffsets[strip];
    s.strip = strip;
    s.stripEnd = StripEnd(*s.in, strip);
    s.inputEnded = false;
    if (start >= s.inputStart && start - s.inputStart < s.inputFilled) {
        const auto at = static_cast<uint32_t>(start - s.inputStart);
        s.startBit = at * 8;
        s.inputLength =
            static_cast<uint32_t>(std::min<uint64_t>(s.inputFilled, s.stripEnd - s.inputStart));
        return;
    }
    s.inputStart = start;
    s.inputFilled = 0;
    s.inputLength = 0;
    s.startBit = 0;
}

// Takes the next code bit by bit where fewer than 8 bytes of the buffer are left, reading the
// next block of input when the code runs past the buffer's end. False when the input holds no
// further whole code.
[[gnu::noinline]] bool TakeCodeAtEnd(LzwDecoderState& s, uint32_t& bitPosition, uint32_t width,
                                     uint32_t& code) {
    uint32_t value = 0;
    for (uint32_t bit = 0; bit < width; ++bit) {
        if (bitPosition == s.inputLength * 8) {
            if (!ReadInput(s)) return false;
            bitPosition = 0;
        }
        value = value << 1 | ((s.input[bitPosition >> 3] >> (7 - (bitPosition & 7))) & 1);
        ++bitPosition;
    }
    code = value;
    return true;
}

// Writes the long string of `code` (`length` bytes) at window index `at` from the table: its
// last bytes one by one along the prefix codes, down to a prefix that an entry holds or whose
// last appearance is still in the window, which is written whole.
[[gnu::noinline]] void WriteFromTable(const uint8_t* entries, uint8_t* window, uint32_t base,
                                      uint32_t at, uint32_t code, uint32_t length) {
    uint8_t* const to = window + at;
    for (uint32_t n = length;; --n) {
        const uint64_t held = LoadHeld(entries, code);
        if (n <= HELD) {
            for (uint32_t i = 0; i < n; ++i)
                to[i] = static_cast<uint8_t>(held >> (8 * i));
            return;
        }
        const uint32_t from = static_cast<uint32_t>(held) - base;
        if (from < at) {
            std::memcpy(to, window + from, n);
            return;
        }
        const uint32_t link = LoadLink(entries, code);
        to[n - 1] = static_cast<uint8_t>(link >> BYTE_SHIFT);
        code = (link >> PREFIX_SHIFT) & CODE_MASK;
    }
}

// Hands on the rows the output has completed, up to window index `fill`; `rowEnd` is where
// the next row ends. True when the strip is over: the rows it was to give are given, none are
// needed, or the host cancelled.
[[gnu::noinline]] bool DeliverRows(LzwDecoderState& s, const uint8_t* window, uint32_t fill,
                                   uint32_t& rowEnd, StripOutcome& outcome) {
    RowSink& sink = *s.sink;
    while (fill >= rowEnd) {
        if (!sink.Announce()) {
            outcome.status = ERR_CANCELLED;
            return true;
        }
        sink.Deliver(window + rowEnd - s.rowLength, s.rowLength);
        rowEnd += s.rowLength;
        ++outcome.rows;
        if (sink.RowsLeft() == 0 || outcome.rows == s.rowsPerStrip) return true;
    }
    return false;
}

// Decodes one strip from its first byte.
StripOutcome DecodeStrip(LzwDecoderState& s) {
    // Every region is reached from the work block's start, so that one register addresses
    // them all.
    uint8_t* const entries = s.entries;
    uint8_t* const window = entries + WINDOW_OFFSET;
    const uint8_t* const input = entries + INPUT_OFFSET;
    const uint32_t capacity = s.windowBytes;
    StripOutcome outcome;

    // The output: window index `fill` is where the next string goes, `rowEnd` where the row
    // being decoded ends; window[i] is output position base + i. Every strip starts a fresh
    // row: a row its predecessor left incomplete is dropped.
    uint32_t base = 0;
    uint32_t fill = 0;
    uint32_t rowEnd = s.rowLength;
    // One test after each string covers both a finished row and a window too full for a held
    // string: while fill is below `stop`, a string of up to HELD bytes fits without a slide.
    uint32_t stop = std::min(rowEnd, capacity - HELD);

    // The unpacker lives in locals: stores into the window could otherwise alias the state
    // and force it to be reloaded for every code. A code is cut straight out of the 8 bytes at
    // its bit position, so that codes depend on each other only through the position.
    uint32_t bitPosition = s.startBit; // bits of the input buffer taken
    // Codes starting at or before this bit are within one 8-byte load of the buffer.
    int32_t lastLoad = int32_t(s.inputLength) * 8 - 64;
    uint32_t width = MIN_WIDTH;
    uint32_t code = 0;
    auto takeCode = [&]() {
        if (int32_t(bitPosition) <= lastLoad) [[likely]] {
            const uint64_t bits = LoadBigEndian64(input + (bitPosition >> 3)) << (bitPosition & 7);
            code = static_cast<uint32_t>(bits >> (64 - width));
            bitPosition += width;
            return true;
        }
        // Copies whose address is taken keep the unpacker itself in registers.
        uint32_t endPosition = bitPosition;
        uint32_t endCode = 0;
        const bool more = TakeCodeAtEnd(s, endPosition, width, endCode);
        bitPosition = endPosition;
        code = endCode;
        lastLoad = int32_t(s.inputLength) * 8 - 64;
        return more;
    };
    auto inputExhausted = [&outcome]() {
        outcome.status = ERR_BAD_FILE;
        return outcome;
    };
    // The output in the window slides back, keeping the row being decoded and at least half
    // the window, which holds the last string.
    auto slide = [&]() {
        const uint32_t keep = std::max(fill - (rowEnd - s.rowLength), std::min(fill, capacity / 2));
        const uint32_t shift = fill - keep;
        std::memmove(window, window + shift, keep);
        base += shift;
        fill = keep;
        rowEnd -= shift;
        stop = std::min(rowEnd, capacity - HELD);
    };
    // Room for a long string of `length` bytes.
    auto makeRoom = [&](uint32_t length) {
        if (fill + length > capacity) slide();
    };
    auto rowsComplete = [&]() {
        // Copies whose address is taken keep the output's state itself in registers.
        uint32_t end = rowEnd;
        StripOutcome so = outcome;
        const bool over = DeliverRows(s, window, fill, end, so);
        rowEnd = end;
        outcome = so;
        return over;
    };
    // Once fill has reached `stop`: hands on the rows completed and makes room for the next
    // held string. True when the strip is over.
    auto passStop = [&]() {
        if (fill >= rowEnd && rowsComplete()) return true;
        if (fill >= capacity - HELD) slide();
        stop = std::min(rowEnd, capacity - HELD);
        return false;
    };

    if (!takeCode()) return inputExhausted();
    if (code != uint32_t(LZW_CLEAR)) {
        outcome.status = ERR_BAD_FILE;
        return outcome;
    }
    for (;;) {
        // After a Clear: the table restarts, codes are 9 bits wide, and the first code must be
        // a literal. Positions start again from the window's start.
        base = 0;
        width = MIN_WIDTH;
        uint32_t nextFree = LZW_FIRST_FREE;
        if (!takeCode()) return inputExhausted();
        if (code >= uint32_t(LZW_CLEAR)) return outcome;
        // The width grows by one for the codes after the one read while the next free entry is
        // `widthStep` (that code is the 2^width - 258th since the Clear, counting the literal
        // after it). `nextEvent` is the first of a width step and a full table.
        uint32_t widthStep = FIRST_THRESHOLD - 2;
        uint32_t nextEvent = widthStep;
        window[fill] = static_cast<uint8_t>(code);
        // The previous string (written last, just before `fill`): its code, its length, and its
        // bytes while an entry can hold them.
        uint32_t previous = code;
        uint32_t previousLength = 1;
        uint64_t previousHeld = code;
        ++fill;
        if (fill >= stop && passStop()) return outcome;
        for (;;) {
            if (!takeCode()) return inputExhausted();
            if (code - uint32_t(LZW_CLEAR) < 2) [[unlikely]] {
                if (code == uint32_t(LZW_EOI)) return outcome;
                break;
            }
            if (nextFree >= nextEvent) [[unlikely]] {
                // A table that is full ends the strip before anything is written past it.
                if (nextFree >= TABLE_ENTRIES) return outcome;
                if (width < MAX_WIDTH) ++width;
                widthStep = width < MAX_WIDTH ? 2 * (widthStep + 2) - 2 : TABLE_ENTRIES;
                nextEvent = std::min(widthStep, TABLE_ENTRIES);
            }
            uint32_t length;
            uint64_t held;
            uint32_t firstByte;
            if (code < nextFree) [[likely]] {
                held = LoadHeld(entries, code);
                length = LoadLink(entries, code) & LENGTH_MASK;
                if (length <= HELD) [[likely]] {
                    StoreHeld(window + fill, held);
                    firstByte = static_cast<uint8_t>(held);
                } else {
                    makeRoom(length);
                    const uint32_t from = static_cast<uint32_t>(held) - base;
                    if (from < fill) [[likely]]
                        CopyString(window + fill, window + from, length);
                    else
                        WriteFromTable(entries, window, base, fill, code, length);
                    firstByte = window[fill];
                    StorePosition(entries, code, base + fill);
                }
            } else {
                // Not yet in the table: the previous string followed by its own first byte.
                if (code > nextFree) return outcome;
                length = previousLength + 1;
                if (length <= HELD) {
                    firstByte = static_cast<uint8_t>(previousHeld);
                    held = previousHeld | uint64_t(firstByte) << (8 * previousLength);
                    StoreHeld(window + fill, held);
                } else {
                    makeRoom(length);
                    // Copied from the previous string, which it overlaps.
                    uint8_t* const to = window + fill;
                    const uint8_t* const from = to - previousLength;
                    firstByte = from[0];
                    if (previousLength >= STEP) {
                        CopyString(to, from, length);
                    } else {
                        for (uint32_t i = 0; i < length; ++i)
                            to[i] = from[i];
                    }
                    held = 0;
                }
            }
            // Entry nextFree := the previous string followed by this one's first byte: held
            // whole while it fits, else where the previous string was written, one longer.
            const uint32_t grown = previousLength + 1;
            StoreEntry(entries, nextFree,
                       grown <= HELD ? previousHeld | uint64_t(firstByte) << (8 * previousLength)
                                     : uint64_t(base + fill - previousLength),
                       grown | previous << PREFIX_SHIFT | firstByte << BYTE_SHIFT);
            ++nextFree;
            previous = code;
            previousLength = length;
            previousHeld = held;
            fill += length;
            if (fill >= stop && passStop()) return outcome;
        }
    }
}

} // namespace

int16_t LzwDecodeImage(uint8_t* work, StripInputState& in, const LzwRows& rows,
                       RowSink& sink) noexcept {
    LzwDecoderState s;
    if (sink.RowsLeft() == 0 || in.stripCount <= 0 || rows.rowLength == 0) return 0;

    s.in = &in;
    s.sink = &sink;
    s.rowLength = rows.rowLength;
    s.rowsPerStrip = rows.rowsPerStrip;
    s.entries = work;
    s.input = work + INPUT_OFFSET;
    s.window = work + WINDOW_OFFSET;
    s.windowBytes = WINDOW_FIXED - WINDOW_SLACK + rows.rowLength;
    for (uint32_t literal = 0; literal < 256; ++literal)
        StoreEntry(s.entries, literal, literal, 1u | literal << BYTE_SHIFT);

    while (sink.RowsLeft() > 0 && s.nextStrip < in.stripCount) {
        // A strip that cannot be reached has no input: it ends like a file that ran out.
        StartStrip(s, s.nextStrip);
        const uint32_t strip = uint32_t(s.nextStrip++);
        const StripOutcome outcome = DecodeStrip(s);
        if (outcome.status != 0) return outcome.status;
        // A strip whose codes end (EndOfInformation, a code the table cannot have, a full
        // table) before its share of the rows leaves rows that no later strip gives.
        if (rows.rowsPerStrip != 0 && sink.RowsLeft() > 0) {
            const uint64_t first = uint64_t(strip) * rows.rowsPerStrip;
            const uint64_t due = first < rows.imageRows
                                     ? std::min<uint64_t>(rows.rowsPerStrip, rows.imageRows - first)
                                     : 0;
            if (outcome.rows < due) return ERR_BAD_FILE;
        }
    }
    // Strips that ran out before every row came.
    return sink.RowsLeft() > 0 ? int16_t(ERR_BAD_FILE) : int16_t(0);
}

} // namespace tb
