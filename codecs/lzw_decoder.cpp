// The LZW decoder. Codes are cut at their bit positions from reads of a strip's bytes (the
// strips that follow it in the file joined to it, up to 8096 bytes a read); every string is
// held in the table as a chain of 8-byte pieces, so that it is written into the
// row buffer with one 8-byte store per piece, and a string of one repeated byte is written as a
// run; finished rows go to the read driver's row sink.
#include "codecs/lzw_decoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "tiff/byte_words.h"

namespace tb {
namespace {

// Regions of the work block. The string table holds two entries for every code:
//  - a link: the string's length (bits 0..11; bits 12..14 stay zero, so that one more byte is
//    one addition), a run mark (bit 15: all its bytes are equal) and its parent (bits 16..27),
//    the code of the string made of all its pieces but the last;
//  - a tail: the string's last piece, bytes 8 x ((length - 1) / 8) onwards, first byte lowest
//    and unused bytes zero.
// A string of up to 8 bytes is a single piece (its parent field is unused); a longer one is its
// parent, whose length is a multiple of 8, followed by its tail. The literals 0..255 are the
// one-byte strings, set up with each decode.
constexpr uint32_t TABLE_ENTRIES = 4096;
constexpr uint32_t LINKS_OFFSET = 0;
constexpr uint32_t INPUT_OFFSET = 20384;
constexpr uint32_t INPUT_SIZE = LZW_INPUT_BYTES;
constexpr uint32_t TAILS_OFFSET = INPUT_OFFSET + INPUT_SIZE;
constexpr uint32_t ROW_OFFSET = TAILS_OFFSET + TABLE_ENTRIES * 8;
static_assert(LINKS_OFFSET + TABLE_ENTRIES * 4 <= INPUT_OFFSET, "the links fit before the input");
static_assert(ROW_OFFSET == LZW_DECODER_WORK_BYTES, "the row buffer follows the fixed regions");
// Lengths are kept in 12 bits: a stream builds strings of at most 1 + 3838 bytes.
static_assert(TABLE_ENTRIES - LZW_FIRST_FREE + 1 < 4096, "string lengths fit 12 bits");

constexpr uint32_t PIECE = 8; // bytes of a piece, written with one store
constexpr uint32_t LENGTH_MASK = 0xFFF;
constexpr uint32_t RUN_MARK = 0x8000;
constexpr uint32_t PARENT_SHIFT = 16;
constexpr uint32_t BELOW_PARENT = (1u << PARENT_SHIFT) - 1; // length and run mark
constexpr uint32_t CODE_MASK = TABLE_ENTRIES - 1;
constexpr uint32_t MIN_WIDTH = 9;
constexpr uint32_t MAX_WIDTH = 12;
constexpr uint32_t FIRST_THRESHOLD = 512;

struct LzwDecoderState {
    StripInputState* in = nullptr; // the file block and the strip offsets
    int32_t nextStrip = 0;
    RowSink* sink = nullptr;
    uint32_t rowLength = 0;    // Width x samples per pixel
    uint32_t rowsPerStrip = 0; // 0: a strip gives whatever rows its codes make
    uint32_t stripRows = 0;    // rows the current strip has given
    // Input: the buffer holds the file's bytes from inputStart on, of which the first
    // inputLength are the current strip's, from bit startBit on.
    uint64_t inputStart = 0;
    uint32_t inputFilled = 0; // bytes the last read really delivered
    uint32_t inputLength = 0;
    uint32_t startBit = 0;
    uint64_t stripEnd = 0;   // file offset where the strip's bytes end
    int32_t strip = 0;       // the strip being decoded
    bool inputEnded = false; // the strip's bytes are used up, or a read failed
    int16_t status = 0;
    // Work block regions.
    uint8_t* table = nullptr; // the work block: links and tails at their offsets
    uint8_t* input = nullptr;
    uint8_t* row = nullptr;
};

// Table entries are loaded and stored unaligned: the work block is only 2-byte aligned. Both
// regions are reached from the work block's start, so one register addresses them.
inline uint32_t LoadLink(const uint8_t* table, uint32_t code) {
    uint32_t v;
    std::memcpy(&v, table + LINKS_OFFSET + size_t(code) * 4, sizeof v);
    return v;
}

inline void StoreLink(uint8_t* table, uint32_t code, uint32_t v) {
    std::memcpy(table + LINKS_OFFSET + size_t(code) * 4, &v, sizeof v);
}

inline uint64_t LoadTail(const uint8_t* table, uint32_t code) {
    uint64_t v;
    std::memcpy(&v, table + TAILS_OFFSET + size_t(code) * 8, sizeof v);
    return v;
}

inline void StoreTail(uint8_t* table, uint32_t code, uint64_t v) {
    std::memcpy(table + TAILS_OFFSET + size_t(code) * 8, &v, sizeof v);
}

inline uint32_t ParentOf(uint32_t link) {
    return (link >> PARENT_SHIFT) & CODE_MASK;
}

// A piece written whole: 8 bytes, first byte lowest.
inline void StorePiece(uint8_t* to, uint64_t piece) {
    if constexpr (std::endian::native == std::endian::big) piece = __builtin_bswap64(piece);
    std::memcpy(to, &piece, sizeof piece);
}

// `length` bytes of `byte` at `at`, where `room` >= length bytes are free: in 8-byte stores
// where the last one fits, since a short fill call costs more than the stores; long runs are
// left to memset.
constexpr uint32_t LONG_RUN = 512;

inline void FillRun(uint8_t* at, uint8_t byte, uint32_t length, uint32_t room) {
    if (length < LONG_RUN && ((length + PIECE - 1) & ~(PIECE - 1)) <= room) {
        const uint64_t pattern = 0x0101010101010101ull * byte;
        for (uint32_t i = 0; i < length; i += PIECE)
            StorePiece(at + i, pattern);
    } else {
        std::memset(at, byte, length);
    }
}

// Bytes [from, to) of a piece that starts at byte `start` of its string, written at `out`
// (which takes byte `from`).
inline void CopyPiecePart(uint64_t piece, uint32_t start, uint32_t from, uint32_t to,
                          uint8_t* out) {
    for (uint32_t i = std::max(start, from); i < to; ++i)
        out[i - from] = static_cast<uint8_t>(piece >> (8 * (i - start)));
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

// Bytes [from, to) of the string of `code` (n bytes long, from < to <= n) written to `out`,
// piece by piece from the last; the bytes of a run, or of a prefix that is one, are filled in.
void CopyStringPart(const uint8_t* table, uint32_t code, uint32_t n, uint32_t from, uint32_t to,
                    uint8_t* out) {
    uint32_t length = n; // of the string of `code`, which is the first `length` bytes
    for (;;) {
        const uint32_t link = LoadLink(table, code);
        const uint64_t tail = LoadTail(table, code);
        const uint32_t end = std::min(length, to);
        if (link & RUN_MARK) {
            std::memset(out, static_cast<uint8_t>(tail), end - from);
            return;
        }
        const uint32_t start = (length - 1) & ~(PIECE - 1);
        CopyPiecePart(tail, start, from, end, out);
        if (start <= from) return;
        code = ParentOf(link);
        length = start;
    }
}

// The first byte of the string of `code` (n bytes long).
uint8_t FirstByte(const uint8_t* table, uint32_t code, uint32_t n) {
    while (n > PIECE) {
        const uint32_t link = LoadLink(table, code);
        if (link & RUN_MARK) break;
        code = ParentOf(link);
        n = (n - 1) & ~(PIECE - 1);
    }
    return static_cast<uint8_t>(LoadTail(table, code));
}

// Writes a string of the given entry at `at`, where `room` >= its length bytes are free, and
// answers its first byte: a run as one fill, a long string as its last piece and then the
// others backwards along the parents, down to the first piece or to a prefix that is a run.
inline uint32_t WriteString(const uint8_t* table, uint32_t link, uint64_t tail, uint32_t room,
                            uint8_t* at) {
    const uint32_t length = link & LENGTH_MASK;
    auto firstByte = static_cast<uint8_t>(tail);
    if (link & RUN_MARK) {
        FillRun(at, firstByte, length, room);
        return firstByte;
    }
    if (length <= PIECE) {
        CopyPiecePart(tail, 0, 0, length, at);
        return firstByte;
    }
    const uint32_t last = (length - 1) & ~(PIECE - 1);
    if (room - last >= PIECE) {
        StorePiece(at + last, tail);
    } else {
        CopyPiecePart(tail, last, last, length, at + last);
    }
    uint32_t parent = ParentOf(link);
    for (uint32_t start = last; start > 0;) {
        start -= PIECE;
        const uint32_t parentLink = LoadLink(table, parent);
        const uint64_t piece = LoadTail(table, parent);
        firstByte = static_cast<uint8_t>(piece);
        if (parentLink & RUN_MARK) {
            FillRun(at, firstByte, start + PIECE, room);
            break;
        }
        StorePiece(at + start, piece);
        parent = ParentOf(parentLink);
    }
    return firstByte;
}

// A row buffer is full: report progress, then hand it on. True when the strip or the whole
// decode is over.
bool RowComplete(LzwDecoderState& s) {
    if (!s.sink->Announce()) {
        s.status = ERR_CANCELLED;
        return true;
    }
    s.sink->Deliver(s.row, s.rowLength);
    ++s.stripRows;
    return s.sink->RowsLeft() == 0 || s.stripRows == s.rowsPerStrip;
}

// Writes the string of `code` (n bytes) across as many rows as it reaches. True when the
// decode is over.
[[gnu::noinline]] bool EmitAcrossRows(LzwDecoderState& s, uint32_t code, uint32_t n,
                                      uint32_t& rowPosition) {
    const uint32_t rowLength = s.rowLength;
    uint32_t from = 0;
    for (;;) {
        const uint32_t part = std::min(rowLength - rowPosition, n - from);
        CopyStringPart(s.table, code, n, from, from + part, s.row + rowPosition);
        rowPosition += part;
        from += part;
        if (rowPosition == rowLength) {
            if (RowComplete(s)) return true;
            rowPosition = 0;
        }
        if (from == n) return false;
    }
}

// Decodes one strip from the current file position. True when the decode is over (all rows
// placed, a cancel, or a failure in s.status); false when the strip ended and the next one
// may follow.
bool DecodeStrip(LzwDecoderState& s) {
    uint8_t* const table = s.table;
    uint8_t* const row = s.row;
    uint8_t* const rowEnd = row + s.rowLength;
    // A piece stored at or below this address stays within the row (none does in a row
    // shorter than a piece).
    const uintptr_t lastPiece =
        s.rowLength >= PIECE ? reinterpret_cast<uintptr_t>(rowEnd - PIECE) : 0;
    // Every strip starts a fresh row: a row its predecessor left incomplete is dropped.
    uint8_t* out = row;

    // The unpacker lives in locals: stores into the row buffer could otherwise alias the
    // state and force it to be reloaded for every code. A code is cut straight out of the
    // 8 bytes at its bit position, so that codes depend on each other only through the
    // position.
    uint32_t bitPosition = s.startBit; // bits of the input buffer taken
    // Codes starting at or before this bit are within one 8-byte load of the buffer.
    int32_t lastLoad = int32_t(s.inputLength) * 8 - 64;
    uint32_t width = MIN_WIDTH;
    uint32_t code = 0;
    auto takeCode = [&]() {
        if (int32_t(bitPosition) <= lastLoad) [[likely]] {
            const uint64_t window = LoadBigEndian64(table + INPUT_OFFSET + (bitPosition >> 3))
                                    << (bitPosition & 7);
            code = static_cast<uint32_t>(window >> (64 - width));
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
    auto inputExhausted = [&s]() {
        s.status = ERR_BAD_FILE;
        return true;
    };

    if (!takeCode()) return inputExhausted();
    if (code != uint32_t(LZW_CLEAR)) {
        s.status = ERR_BAD_FILE;
        return true;
    }
    for (;;) {
        // After a Clear: the table restarts, codes are 9 bits wide, and the first code must be
        // a literal.
        width = MIN_WIDTH;
        uint32_t nextFree = LZW_FIRST_FREE;
        if (!takeCode()) return inputExhausted();
        if (code >= uint32_t(LZW_CLEAR)) return false;
        // The width grows by one for the codes after the one read while the next free entry is
        // `widthStep` (that code is the 2^width - 258th since the Clear, counting the literal
        // after it). `nextEvent` is the first of a width step and a full table.
        uint32_t widthStep = FIRST_THRESHOLD - 2;
        uint32_t nextEvent = widthStep;
        // The previous string: its code and table entry.
        uint32_t previous = code;
        uint32_t previousLink = LoadLink(table, code);
        uint64_t previousTail = LoadTail(table, code);
        *out++ = static_cast<uint8_t>(code);
        if (out == rowEnd) {
            if (RowComplete(s)) return true;
            out = row;
        }
        // Entry nextFree := the previous string followed by `byte`: a new piece when the
        // previous string's pieces are full, else its tail with the byte added.
        auto define = [&](uint32_t byte) {
            const uint32_t used = previousLink & (PIECE - 1);
            const uint64_t kept = used == 0 ? 0 : previousTail;
            // The previous link with its length one up keeps its parent, unless a new piece
            // starts; the run mark goes unless the byte repeats the previous string's.
            const uint32_t grown =
                used == 0 ? previous << PARENT_SHIFT | (previousLink & BELOW_PARENT) : previousLink;
            const uint32_t runMask = byte == static_cast<uint8_t>(previousTail) ? ~0u : ~RUN_MARK;
            StoreTail(table, nextFree, kept | uint64_t(byte) << (8 * used));
            StoreLink(table, nextFree, (grown + 1) & runMask);
            ++nextFree;
        };
        for (;;) {
            if (!takeCode()) return inputExhausted();
            if (code - uint32_t(LZW_CLEAR) < 2) [[unlikely]] {
                if (code == uint32_t(LZW_EOI)) return false;
                break;
            }
            if (nextFree >= nextEvent) [[unlikely]] {
                // A table that is full ends the strip before anything is written past it.
                if (nextFree >= TABLE_ENTRIES) return false;
                if (width < MAX_WIDTH) ++width;
                widthStep = width < MAX_WIDTH ? 2 * (widthStep + 2) - 2 : TABLE_ENTRIES;
                nextEvent = std::min(widthStep, TABLE_ENTRIES);
            }
            // Not yet in the table: the previous string followed by its own first byte.
            const bool pending = code >= nextFree;
            if (pending) [[unlikely]] {
                if (code > nextFree) return false;
                define(FirstByte(table, previous, previousLink & LENGTH_MASK));
            }
            const uint32_t link = LoadLink(table, code);
            const uint64_t tail = LoadTail(table, code);
            const uint32_t length = link & LENGTH_MASK;
            uint32_t firstByte;
            if (length <= PIECE && reinterpret_cast<uintptr_t>(out) <= lastPiece) [[likely]] {
                StorePiece(out, tail);
                firstByte = static_cast<uint8_t>(tail);
                out += length;
                if (out == rowEnd) {
                    if (RowComplete(s)) return true;
                    out = row;
                }
            } else if (const auto room = static_cast<uint32_t>(rowEnd - out); length <= room) {
                firstByte = WriteString(table, link, tail, room, out);
                out += length;
                if (out == rowEnd) {
                    if (RowComplete(s)) return true;
                    out = row;
                }
            } else {
                firstByte = FirstByte(table, code, length);
                auto rowPosition = static_cast<uint32_t>(out - row);
                if (EmitAcrossRows(s, code, length, rowPosition)) return true;
                out = row + rowPosition;
            }
            if (!pending) define(firstByte);
            previous = code;
            previousLink = link;
            previousTail = tail;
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
    s.table = work;
    for (uint32_t literal = 0; literal < 256; ++literal) {
        StoreLink(s.table, literal, 1 | RUN_MARK);
        StoreTail(s.table, literal, literal);
    }
    s.input = work + INPUT_OFFSET;
    s.row = work + ROW_OFFSET;

    while (sink.RowsLeft() > 0 && s.nextStrip < in.stripCount) {
        s.stripRows = 0;
        // A strip that cannot be reached has no input: it ends like a file that ran out.
        StartStrip(s, s.nextStrip);
        const uint32_t strip = uint32_t(s.nextStrip++);
        if (DecodeStrip(s) && s.status != 0) return s.status;
        // A strip whose codes end (EndOfInformation, a code the table cannot have, a full
        // table) before its share of the rows leaves rows that no later strip gives.
        if (rows.rowsPerStrip != 0 && sink.RowsLeft() > 0) {
            const uint64_t first = uint64_t(strip) * rows.rowsPerStrip;
            const uint64_t due = first < rows.imageRows
                                     ? std::min<uint64_t>(rows.rowsPerStrip, rows.imageRows - first)
                                     : 0;
            if (s.stripRows < due) return ERR_BAD_FILE;
        }
    }
    // Strips that ran out before every row came.
    return sink.RowsLeft() > 0 ? int16_t(ERR_BAD_FILE) : int16_t(0);
}

} // namespace tb
