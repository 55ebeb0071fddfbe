// The LZW decoder. Codes are cut at their bit positions from reads of a strip's bytes (the
// strips that follow it in the file joined to it, up to 8096 bytes a read). The bytes decoded
// are the dictionary: every code's entry names where its string last appeared in the output
// (a window over it that slides on as the output grows) and how long it is, so that a string
// of any length is one copy of bytes already decoded. A string whose last appearance has left
// the window is written from the table, the string's prefix code and last byte, down to a
// prefix that is still in the window. Finished rows go to the read driver's row sink straight
// out of the window.
#include "codecs/lzw_decoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "tiff/byte_words.h"
#include "tiff/tiff_tags.h"

namespace tb {
namespace {

// Regions of the work block: the entries, the input, the window. An entry is two words: the
// position in the output of the string's last appearance, and its length (bits 0..11), prefix
// code (bits 12..23: the code of the string less its last byte) and last byte (bits 24..31).
// Positions count the output's bytes since the last Clear.
constexpr uint32_t TABLE_ENTRIES = 4096;
constexpr uint32_t ENTRY_BYTES = 8;
constexpr uint32_t ENTRIES_OFFSET = 0;
constexpr uint32_t INPUT_OFFSET = LZW_INPUT_OFFSET;
constexpr uint32_t INPUT_SIZE = LZW_INPUT_BYTES;
constexpr uint32_t WINDOW_OFFSET = INPUT_OFFSET + INPUT_SIZE;
static_assert(ENTRIES_OFFSET + TABLE_ENTRIES * ENTRY_BYTES <= INPUT_OFFSET,
              "the entries fit before the input");
// Lengths are kept in 12 bits: a stream builds strings of at most 1 + 3838 bytes.
constexpr uint32_t LONGEST_STRING = TABLE_ENTRIES - LZW_FIRST_FREE + 1;
static_assert(LONGEST_STRING < 4096, "string lengths fit 12 bits");

constexpr uint32_t LENGTH_MASK = 0xFFF;
constexpr uint32_t PREFIX_SHIFT = 12;
constexpr uint32_t BYTE_SHIFT = 24;
constexpr uint32_t CODE_MASK = TABLE_ENTRIES - 1;
constexpr uint32_t MIN_WIDTH = 9;
constexpr uint32_t MAX_WIDTH = 12;
constexpr uint32_t FIRST_THRESHOLD = 512;
// A literal that has not appeared since its strip began: never within the window.
constexpr uint32_t NOWHERE = 0xFFFFFFFF;

// Strings are copied 16 bytes a step: the last step may store up to 15 bytes past the string,
// into output not yet decoded or into the slack after the window.
constexpr uint32_t STEP = 16;
constexpr uint32_t WINDOW_SLACK = STEP;
// What a slide keeps of the window at least (besides the row being decoded).
constexpr uint32_t WINDOW_FIXED = LZW_DECODER_WORK_BYTES - WINDOW_OFFSET;
static_assert(WINDOW_FIXED >= 2 * (LONGEST_STRING + WINDOW_SLACK),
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

struct Entry {
    uint32_t position;
    uint32_t link; // length, prefix code, last byte
};

// Entries are loaded and stored unaligned: the work block is only 2-byte aligned.
inline Entry LoadEntry(const uint8_t* entries, uint32_t code) {
    Entry e;
    std::memcpy(&e, entries + size_t(code) * ENTRY_BYTES, sizeof e);
    return e;
}

inline void StoreEntry(uint8_t* entries, uint32_t code, Entry e) {
    std::memcpy(entries + size_t(code) * ENTRY_BYTES, &e, sizeof e);
}

inline void StorePosition(uint8_t* entries, uint32_t code, uint32_t position) {
    std::memcpy(entries + size_t(code) * ENTRY_BYTES, &position, sizeof position);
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

// Writes the string of `code` (`length` bytes) at window index `at` from the table: its last
// bytes one by one along the prefix codes, down to a literal or to a prefix whose last
// appearance is still in the window, which is copied whole.
[[gnu::noinline]] void WriteFromTable(const uint8_t* entries, uint8_t* window, uint32_t base,
                                      uint32_t at, uint32_t code, uint32_t length) {
    uint8_t* const to = window + at;
    for (uint32_t n = length;; --n) {
        if (code < uint32_t(LZW_CLEAR)) {
            to[0] = static_cast<uint8_t>(code);
            return;
        }
        const Entry e = LoadEntry(entries, code);
        if (e.position - base < at) {
            std::memcpy(to, window + (e.position - base), n);
            return;
        }
        to[n - 1] = static_cast<uint8_t>(e.link >> BYTE_SHIFT);
        code = (e.link >> PREFIX_SHIFT) & CODE_MASK;
    }
}

// Decodes one strip from its first byte.
StripOutcome DecodeStrip(LzwDecoderState& s) {
    uint8_t* const entries = s.entries;
    uint8_t* const window = s.window;
    const uint32_t capacity = s.windowBytes;
    const uint32_t rowLength = s.rowLength;
    RowSink& sink = *s.sink;
    StripOutcome outcome;

    // The output: window index `fill` is where the next string goes, `rowStart` where the row
    // being decoded began; window[i] is output position base + i. Every strip starts a fresh
    // row: a row its predecessor left incomplete is dropped.
    uint32_t base = 0;
    uint32_t fill = 0;
    uint32_t rowStart = 0;
    for (uint32_t literal = 0; literal < 256; ++literal)
        StoreEntry(entries, literal, Entry{NOWHERE, 1u | literal << BYTE_SHIFT});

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
            const uint64_t bits = LoadBigEndian64(s.input + (bitPosition >> 3))
                                  << (bitPosition & 7);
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
    // Room for `length` more bytes: when the window cannot take them, it slides on, keeping
    // the row being decoded and at least half of itself, which holds the last string.
    auto makeRoom = [&](uint32_t length) {
        if (fill + length <= capacity) [[likely]]
            return;
        const uint32_t keep = std::max(fill - rowStart, std::min(fill, capacity / 2));
        const uint32_t shift = fill - keep;
        std::memmove(window, window + shift, keep);
        base += shift;
        fill = keep;
        rowStart -= shift;
    };
    // Hands on the rows the output has completed. True when the strip is over: the rows it
    // was to give are given, none are needed, or the host cancelled.
    auto rowsComplete = [&]() {
        while (fill - rowStart >= rowLength) {
            if (!sink.Announce()) {
                outcome.status = ERR_CANCELLED;
                return true;
            }
            sink.Deliver(window + rowStart, rowLength);
            rowStart += rowLength;
            ++outcome.rows;
            if (sink.RowsLeft() == 0 || outcome.rows == s.rowsPerStrip) return true;
        }
        return false;
    };

    if (!takeCode()) return inputExhausted();
    if (code != uint32_t(LZW_CLEAR)) {
        outcome.status = ERR_BAD_FILE;
        return outcome;
    }
    for (;;) {
        // After a Clear: the table restarts, codes are 9 bits wide, and the first code must be
        // a literal. Positions start again from the window's start; a literal whose last
        // appearance is in the window keeps it.
        for (uint32_t literal = 0; literal < 256; ++literal) {
            const uint32_t at = LoadEntry(entries, literal).position - base;
            StorePosition(entries, literal, at < fill ? at : NOWHERE);
        }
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
        makeRoom(1);
        window[fill] = static_cast<uint8_t>(code);
        // The previous string: its code, where it begins and its length.
        uint32_t previous = code;
        uint32_t previousAt = base + fill; // an output position
        StorePosition(entries, code, previousAt);
        uint32_t previousLength = 1;
        ++fill;
        if (rowsComplete()) return outcome;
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
            if (code < nextFree) [[likely]] {
                const Entry e = LoadEntry(entries, code);
                length = e.link & LENGTH_MASK;
                makeRoom(length);
                const uint32_t at = e.position - base;
                if (at < fill) [[likely]]
                    CopyString(window + fill, window + at, length);
                else
                    WriteFromTable(entries, window, base, fill, code, length);
            } else {
                // Not yet in the table: the previous string followed by its own first byte,
                // copied from the previous string, which it overlaps.
                if (code > nextFree) return outcome;
                length = previousLength + 1;
                makeRoom(length);
                uint8_t* const to = window + fill;
                const uint8_t* const from = window + (previousAt - base);
                if (previousLength >= STEP) {
                    CopyString(to, from, length);
                } else {
                    for (uint32_t i = 0; i < length; ++i)
                        to[i] = from[i];
                }
            }
            // Entry nextFree := the previous string followed by this one's first byte, which
            // is where the previous string last appeared, one byte longer.
            StoreEntry(entries, nextFree,
                       Entry{previousAt, (previousLength + 1) | previous << PREFIX_SHIFT |
                                             uint32_t(window[fill]) << BYTE_SHIFT});
            ++nextFree;
            previous = code;
            previousAt = base + fill;
            previousLength = length;
            StorePosition(entries, code, previousAt);
            fill += length;
            if (fill - rowStart >= rowLength && rowsComplete()) return outcome;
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
    s.entries = work + ENTRIES_OFFSET;
    s.input = work + INPUT_OFFSET;
    s.window = work + WINDOW_OFFSET;
    s.windowBytes = WINDOW_FIXED - WINDOW_SLACK + rows.rowLength;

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
