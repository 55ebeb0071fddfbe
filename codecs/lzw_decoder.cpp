// The LZW decoder. Codes are taken one by one from a 64-bit bit buffer fed by 8096-byte reads;
// strings of up to four bytes are held whole in the string table and written with one store,
// longer ones backwards along their prefix chain straight into the row buffer; finished rows
// go to the read driver's row sink.
#include "codecs/lzw_decoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "tiff/byte_words.h"

namespace tb {
namespace {

// Regions of the work block. The string table holds a 32-bit word for every code and a kind
// byte for the entries 258..4095:
//  - kind 1..4: a short string of that many bytes, held whole in the word (first byte lowest,
//    unused bytes zero), so it is written with one 4-byte store; the literals 0..255 are the
//    one-byte strings (their words are set up with each decode, their kind is implied);
//  - kind 0: a long string (5 bytes or more): prefix code << 20 | length << 8 | last byte.
// A long string's prefix chain therefore always ends in a 4-byte short string.
constexpr uint32_t TABLE_ENTRIES = 4096;
constexpr uint32_t WORDS_OFFSET = 0;
constexpr uint32_t KINDS_OFFSET = WORDS_OFFSET + TABLE_ENTRIES * 4;
constexpr uint32_t INPUT_OFFSET = 20384;
constexpr uint32_t INPUT_SIZE = 8096;
constexpr uint32_t ROW_OFFSET = INPUT_OFFSET + INPUT_SIZE;
static_assert(KINDS_OFFSET + (TABLE_ENTRIES - LZW_FIRST_FREE) <= INPUT_OFFSET,
              "the table fits before the input");
static_assert(ROW_OFFSET == LZW_DECODER_WORK_BYTES, "the row buffer follows the fixed regions");
// Lengths are kept in 12 bits: a stream builds strings of at most 1 + 3838 bytes.
static_assert(TABLE_ENTRIES - LZW_FIRST_FREE + 1 < 4096, "string lengths fit 12 bits");

constexpr uint32_t SHORT_STRING = 4; // longest string held whole in its word
constexpr uint32_t MIN_WIDTH = 9;
constexpr uint32_t MAX_WIDTH = 12;
constexpr uint32_t FIRST_THRESHOLD = 512;

// All ones when the condition holds, else zero, opaque to the optimiser: selections made with
// it stay branch-free where the data would make a branch mispredict.
inline uint32_t MaskIf(bool condition) {
    uint32_t mask = 0u - static_cast<uint32_t>(condition);
#if defined(__GNUC__)
    __asm__("" : "+r"(mask));
#endif
    return mask;
}

struct LzwDecoderState {
    StripInputState* in = nullptr; // the file block and the strip offsets
    int32_t nextStrip = 0;
    RowSink* sink = nullptr;
    uint32_t rowLength = 0;    // Width x samples per pixel
    uint32_t rowsPerStrip = 0; // 0: a strip gives whatever rows its codes make
    uint32_t stripRows = 0;    // rows the current strip has given
    // Input.
    uint32_t inputLength = 0; // bytes the last read really delivered
    bool inputEnded = false;  // a read found nothing more, or failed
    int16_t status = 0;
    // Work block regions.
    uint8_t* words = nullptr;
    uint8_t* kinds = nullptr;
    uint8_t* input = nullptr;
    uint8_t* row = nullptr;
};

// Table words are kept unaligned-safe: the work block is only 2-byte aligned.
inline uint32_t LoadWord(const uint8_t* words, uint32_t code) {
    uint32_t v;
    std::memcpy(&v, words + size_t(code) * 4, sizeof v);
    return v;
}

inline void StoreWord(uint8_t* words, uint32_t code, uint32_t v) {
    std::memcpy(words + size_t(code) * 4, &v, sizeof v);
}

inline void StoreString(uint8_t* to, uint32_t word) {
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
    std::memcpy(to, &word, sizeof word);
}

bool ReadInput(LzwDecoderState& s) {
    if (s.inputEnded) return false;
    const int32_t got = ReadStripBytes(*s.in, s.input, INPUT_SIZE);
    if (got <= 0) {
        s.inputEnded = true;
        return false;
    }
    s.inputLength = static_cast<uint32_t>(got);
    return true;
}

// Tops the bit buffer up to `width` bits byte by byte, reading the next block of input when
// the buffer's bytes are used up. False when the input holds no further whole code.
[[gnu::noinline]] bool RefillBits(LzwDecoderState& s, uint64_t& bits, uint32_t& count,
                                  uint32_t& position, uint32_t width) {
    while (count < width) {
        if (position == s.inputLength) {
            if (!ReadInput(s)) return false;
            position = 0;
        }
        bits |= uint64_t(s.input[position++]) << (56 - count);
        count += 8;
    }
    return true;
}

// The kind of `code`'s string (1..4: short, 0: long); `code` is a literal or a defined entry.
inline uint32_t KindOf(const uint8_t* kinds, uint32_t code) {
    return code < uint32_t(LZW_CLEAR) ? 1 : kinds[code - LZW_FIRST_FREE];
}

// Bytes [from, to) of the string of `code` (n bytes long) written to `out`.
void CopyStringPart(const uint8_t* words, const uint8_t* kinds, uint32_t code, uint32_t n,
                    uint32_t from, uint32_t to, uint8_t* out) {
    uint32_t word = LoadWord(words, code);
    while (KindOf(kinds, code) == 0) {
        if (n - 1 < from) return;
        if (n - 1 < to) out[n - 1 - from] = static_cast<uint8_t>(word);
        code = word >> 20;
        word = LoadWord(words, code);
        --n;
    }
    for (uint32_t i = from; i < n && i < to; ++i)
        out[i - from] = static_cast<uint8_t>(word >> (8 * i));
}

// The first byte of a long string.
uint8_t FirstByte(const uint8_t* words, const uint8_t* kinds, uint32_t word) {
    for (;;) {
        const uint32_t code = word >> 20;
        word = LoadWord(words, code);
        if (KindOf(kinds, code) != 0) return static_cast<uint8_t>(word);
    }
}

// A row buffer is full: report progress, then hand it on. True when the decode is over.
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
        CopyStringPart(s.words, s.kinds, code, n, from, from + part, s.row + rowPosition);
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
    uint8_t* const words = s.words;
    uint8_t* const kinds = s.kinds;
    uint8_t* const row = s.row;
    const uint8_t* const input = s.input;
    const uint32_t rowLength = s.rowLength;
    // Every strip starts a fresh row: a row its predecessor left incomplete is dropped.
    uint32_t rowPosition = 0;

    // The unpacker lives in locals: stores into the row buffer could otherwise alias the
    // state and force it to be reloaded for every code. The width follows the count of codes
    // since the last Clear, exactly as a batch unpacked ahead of decoding would have it.
    uint64_t bits = 0; // unread bits, first bit most significant
    uint32_t count = 0;
    uint32_t position = 0;
    uint32_t width = MIN_WIDTH;
    uint32_t counter = LZW_FIRST_FREE;
    uint32_t threshold = FIRST_THRESHOLD;
    uint32_t code = 0;
    uint32_t inputLength = s.inputLength;
    auto takeCode = [&]() {
        if (count < width) {
            if (inputLength - position >= 8) {
                // Bits below `count` already hold the stream's next bits, so OR-ing the same
                // bits in again is harmless.
                bits |= LoadBigEndian64(input + position) >> count;
                const uint32_t taken = (63 - count) >> 3;
                position += taken;
                count += taken * 8;
            } else {
                const bool more = RefillBits(s, bits, count, position, width);
                inputLength = s.inputLength;
                if (!more) return false;
            }
        }
        code = static_cast<uint32_t>(bits >> (64 - width));
        bits <<= width;
        count -= width;
        if (code == uint32_t(LZW_CLEAR)) {
            width = MIN_WIDTH;
            counter = LZW_FIRST_FREE;
            threshold = FIRST_THRESHOLD;
        } else if (++counter == threshold && width < MAX_WIDTH) {
            ++width;
            threshold <<= 1;
        }
        return true;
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
        // After a Clear: the table restarts and the first code must be a literal.
        uint32_t nextFree = LZW_FIRST_FREE;
        if (!takeCode()) return inputExhausted();
        if (code >= uint32_t(LZW_CLEAR)) return false;
        // The previous string: its code, length, table word and first byte.
        uint32_t previous = code;
        uint32_t previousLength = 1;
        uint32_t previousWord = code;
        uint32_t first = code;
        row[rowPosition++] = static_cast<uint8_t>(code);
        if (rowPosition == rowLength) {
            if (RowComplete(s)) return true;
            rowPosition = 0;
        }
        // Entry nextFree := the previous string followed by `byte`.
        auto define = [&](uint32_t byte) {
            const uint32_t shortMask = MaskIf(previousLength < SHORT_STRING);
            const uint32_t shortWord = previousWord | byte << ((8 * previousLength) & 31);
            const uint32_t longWord = previous << 20 | (previousLength + 1) << 8 | byte;
            kinds[nextFree - LZW_FIRST_FREE] =
                static_cast<uint8_t>((previousLength + 1) & shortMask);
            StoreWord(words, nextFree, (shortWord & shortMask) | (longWord & ~shortMask));
            ++nextFree;
        };
        for (;;) {
            if (!takeCode()) return inputExhausted();
            if (code - uint32_t(LZW_CLEAR) < 2) [[unlikely]] {
                if (code == uint32_t(LZW_EOI)) return false;
                break;
            }
            // A table that is full ends the strip before anything is written past it.
            if (nextFree >= TABLE_ENTRIES) [[unlikely]]
                return false;
            // Not yet in the table: the previous string followed by its own first byte.
            const bool pending = code >= nextFree;
            if (pending) [[unlikely]] {
                if (code > nextFree) return false;
                define(first);
            }
            // Literals and strings mix unpredictably: the literal's kind 1 is selected, not
            // branched to (its kind slot is read at entry 258, which always exists).
            const uint32_t literalMask = MaskIf(code < uint32_t(LZW_CLEAR));
            const uint32_t slot = (code - LZW_FIRST_FREE) & ~literalMask;
            const uint32_t kind = (kinds[slot] & ~literalMask) | (1 & literalMask);
            const uint32_t word = LoadWord(words, code);
            const uint32_t room = rowLength - rowPosition;
            uint32_t length;
            uint32_t firstByte;
            if (kind != 0 && room >= SHORT_STRING) [[likely]] {
                length = kind;
                firstByte = word & 0xFF;
                StoreString(row + rowPosition, word);
                rowPosition += length;
                if (rowPosition == rowLength) {
                    if (RowComplete(s)) return true;
                    rowPosition = 0;
                }
            } else if (kind != 0) {
                length = kind;
                firstByte = word & 0xFF;
                if (EmitAcrossRows(s, code, length, rowPosition)) return true;
            } else {
                length = (word >> 8) & 0xFFF;
                if (length <= room) {
                    // Written backwards along the prefix chain down to its 4-byte head.
                    uint8_t* p = row + rowPosition + length;
                    uint32_t w = word;
                    uint32_t k;
                    do {
                        *--p = static_cast<uint8_t>(w);
                        const uint32_t c = w >> 20;
                        k = kinds[c - LZW_FIRST_FREE];
                        w = LoadWord(words, c);
                    } while (k == 0);
                    StoreString(row + rowPosition, w);
                    firstByte = w & 0xFF;
                    rowPosition += length;
                    if (rowPosition == rowLength) {
                        if (RowComplete(s)) return true;
                        rowPosition = 0;
                    }
                } else {
                    firstByte = FirstByte(words, kinds, word);
                    if (EmitAcrossRows(s, code, length, rowPosition)) return true;
                }
            }
            if (!pending) define(firstByte);
            previous = code;
            previousLength = length;
            previousWord = word;
            first = firstByte;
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
    s.words = work + WORDS_OFFSET;
    s.kinds = work + KINDS_OFFSET;
    for (uint32_t literal = 0; literal < 256; ++literal)
        StoreWord(s.words, literal, literal);
    s.input = work + INPUT_OFFSET;
    s.row = work + ROW_OFFSET;

    while (sink.RowsLeft() > 0 && s.nextStrip < in.stripCount) {
        s.inputLength = 0;
        s.stripRows = 0;
        // A strip that cannot be reached has no input: it ends like a file that ran out.
        s.inputEnded = !SeekStrip(in, s.nextStrip);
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
