// The LZW decoder. Codes are unpacked in batches from a 64-bit bit buffer fed by 8096-byte
// reads; each string is written backwards into the output stack by walking its prefix chain
// and then moved into the row buffer with memcpy; finished rows are placed with memcpy.
#include "codecs/lzw_decoder.h"

#include <bit>
#include <cstring>

#include "codecs/progress.h"
#include "hostio/file_blocks.h"

namespace tb {
namespace {

// Regions of the work block. The string table keeps its 4096 prefixes and 4096 suffixes in
// two arrays (entries 0..257 are never read: a code below 256 is its own byte).
constexpr uint32_t TABLE_ENTRIES = 4096;
constexpr uint32_t PREFIX_OFFSET = 0;
constexpr uint32_t SUFFIX_OFFSET = PREFIX_OFFSET + TABLE_ENTRIES * 2;
constexpr uint32_t CODES_OFFSET = SUFFIX_OFFSET + TABLE_ENTRIES;
constexpr uint32_t CODE_BATCH = 2024;
constexpr uint32_t STACK_OFFSET = CODES_OFFSET + CODE_BATCH * 2;
constexpr uint32_t STACK_SIZE = 4048;
constexpr uint32_t INPUT_OFFSET = STACK_OFFSET + STACK_SIZE;
constexpr uint32_t INPUT_SIZE = 8096;
constexpr uint32_t ROW_OFFSET = INPUT_OFFSET + INPUT_SIZE;
static_assert(ROW_OFFSET == LZW_DECODER_WORK_BYTES, "the row buffer follows the fixed regions");
// A string walks at most the entries 258..4095 and ends in a literal; the code-equals-next-free
// case adds one byte more: the output stack holds any string. Short strings are moved 16 bytes
// at a time, reading at most 15 bytes past the stack into the input region, which lies inside
// the work block.
static_assert((TABLE_ENTRIES - LZW_FIRST_FREE) + 2 <= STACK_SIZE,
              "the output stack holds any string");
static_assert(INPUT_SIZE >= 16, "short copies stay inside the work block");

constexpr uint32_t MIN_WIDTH = 9;
constexpr uint32_t MAX_WIDTH = 12;
constexpr uint32_t FIRST_THRESHOLD = 512;

struct LzwDecoderState {
    // Strip walk.
    HostFileBlock block = nullptr;
    const uint32_t* stripOffsets = nullptr;
    int32_t stripCount = 0;
    int32_t nextStrip = 0;
    // Rows.
    ImageDescriptor* target = nullptr;
    int32_t rowsLeft = 0;
    int32_t totalRows = 0;
    uint32_t placedBytes = 0; // columns x samples per pixel
    uint32_t samplesPerPixel = 1;
    uint32_t rowLength = 0;            // Width x samples per pixel
    uint8_t* firstPlacement = nullptr; // bitmap address of the area's first pixel in row 0
    int32_t dibRow = 0;                // bitmap row (from Buffer) that takes the next placed row
    uint16_t rowsPlaced = 0;
    // Unpacker.
    uint32_t codeWidth = MIN_WIDTH;
    uint32_t codeCounter = LZW_FIRST_FREE;
    uint32_t widthThreshold = FIRST_THRESHOLD;
    uint64_t bitBuffer = 0; // unread bits, first bit most significant
    uint32_t bitCount = 0;
    uint32_t inputPosition = 0;
    uint32_t inputLength = 0; // bytes the last read really delivered
    bool inputEnded = false;  // a read found nothing more, or failed
    uint32_t codePosition = 0;
    uint32_t codeCount = 0;
    int16_t status = 0;
    // Work block regions.
    uint16_t* prefix = nullptr;
    uint8_t* suffix = nullptr;
    uint16_t* codes = nullptr;
    uint8_t* stack = nullptr;
    uint8_t* input = nullptr;
    uint8_t* row = nullptr;
};

LzwDecoderState& Decoder() {
    thread_local LzwDecoderState state;
    return state;
}

inline uint64_t LoadBigEndian64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
}

bool ReadInput(LzwDecoderState& s) {
    if (s.inputEnded) return false;
    const int16_t got = FileBlockRead(s.block, s.input, static_cast<int32_t>(INPUT_SIZE));
    if (got <= 0) {
        s.inputEnded = true;
        return false;
    }
    s.inputLength = static_cast<uint32_t>(got);
    s.inputPosition = 0;
    return true;
}

// Unpacks the next batch of codes ahead of decoding; the width follows the count of codes
// since the last Clear, so it needs nothing from the string table. False when the input holds
// no further whole code.
bool UnpackCodes(LzwDecoderState& s) {
    uint16_t* const codes = s.codes;
    const uint8_t* const input = s.input;
    uint64_t bits = s.bitBuffer;
    uint32_t count = s.bitCount;
    uint32_t width = s.codeWidth;
    uint32_t counter = s.codeCounter;
    uint32_t threshold = s.widthThreshold;
    uint32_t position = s.inputPosition;
    uint32_t n = 0;
    for (; n < CODE_BATCH; ++n) {
        if (count < width) {
            if (s.inputLength - position >= 8) {
                // Bits below `count` already hold the stream's next bits, so OR-ing the same
                // bits in again is harmless.
                bits |= LoadBigEndian64(input + position) >> count;
                const uint32_t taken = (63 - count) >> 3;
                position += taken;
                count += taken * 8;
            } else {
                bool ended = false;
                while (count < width) {
                    if (position == s.inputLength) {
                        if (!ReadInput(s)) {
                            ended = true;
                            break;
                        }
                        position = 0;
                    }
                    bits |= uint64_t(input[position++]) << (56 - count);
                    count += 8;
                }
                if (ended) break;
            }
        }
        const uint32_t code = static_cast<uint32_t>(bits >> (64 - width));
        bits <<= width;
        count -= width;
        codes[n] = static_cast<uint16_t>(code);
        if (code == uint32_t(LZW_CLEAR)) {
            width = MIN_WIDTH;
            counter = LZW_FIRST_FREE;
            threshold = FIRST_THRESHOLD;
        } else if (++counter == threshold && width < MAX_WIDTH) {
            ++width;
            threshold <<= 1;
        }
    }
    s.bitBuffer = bits;
    s.bitCount = count;
    s.codeWidth = width;
    s.codeCounter = counter;
    s.widthThreshold = threshold;
    s.inputPosition = position;
    s.codePosition = 0;
    s.codeCount = n;
    return n > 0;
}

// A row buffer is full: report progress, then place it. True when the decode is over.
bool RowComplete(LzwDecoderState& s) {
    const int32_t percent = 100 - s.rowsLeft * 100 / s.totalRows;
    if (ProgressCancelled(Progress(), percent)) {
        s.status = ERR_CANCELLED;
        s.rowsLeft = -1;
        return true;
    }
    uint8_t* const row = s.row;
    if (s.samplesPerPixel == 3) {
        // The file's red-green-blue becomes the bitmap's blue-green-red.
        uint8_t* const end = row + s.placedBytes;
        for (uint8_t* p = row; p < end; p += 3) {
            const uint8_t red = p[0];
            p[0] = p[2];
            p[2] = red;
        }
    }
    std::memcpy(s.firstPlacement + size_t(s.target->RowBytes) * uint32_t(s.dibRow), row,
                s.placedBytes);
    --s.dibRow;
    ++s.rowsPlaced;
    return --s.rowsLeft == 0;
}

// Decodes one strip from the current file position. True when the decode is over (all rows
// placed, a cancel, or a failure in s.status); false when the strip ended and the next one
// may follow.
bool DecodeStrip(LzwDecoderState& s) {
    s.bitBuffer = 0;
    s.bitCount = 0;
    s.codeWidth = MIN_WIDTH;
    s.codeCounter = LZW_FIRST_FREE;
    s.widthThreshold = FIRST_THRESHOLD;
    s.codePosition = 0;
    s.codeCount = 0;

    uint16_t* const prefix = s.prefix;
    uint8_t* const suffix = s.suffix;
    uint8_t* const stackEnd = s.stack + STACK_SIZE;
    uint8_t* const row = s.row;
    const uint32_t rowLength = s.rowLength;
    // Every strip starts a fresh row: a row its predecessor left incomplete is dropped.
    uint32_t rowPosition = 0;

    // The batch position lives in locals: stores into the row buffer could otherwise alias
    // the state and force it to be reloaded for every code.
    const uint16_t* const codes = s.codes;
    uint32_t codePosition = 0;
    uint32_t codeCount = 0;
    uint32_t code = 0;
    auto takeCode = [&]() {
        if (codePosition == codeCount) {
            if (!UnpackCodes(s)) return false;
            codePosition = 0;
            codeCount = s.codeCount;
        }
        code = codes[codePosition++];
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
        uint32_t previous = code;
        uint8_t first = static_cast<uint8_t>(code);
        row[rowPosition++] = first;
        if (rowPosition == rowLength) {
            if (RowComplete(s)) return true;
            rowPosition = 0;
        }
        for (;;) {
            if (!takeCode()) return inputExhausted();
            // A table that is full ends the strip before anything is written past it.
            if (code < uint32_t(LZW_CLEAR)) {
                if (nextFree >= TABLE_ENTRIES) return false;
                prefix[nextFree] = static_cast<uint16_t>(previous);
                suffix[nextFree] = static_cast<uint8_t>(code);
                ++nextFree;
                previous = code;
                first = static_cast<uint8_t>(code);
                row[rowPosition++] = first;
                if (rowPosition == rowLength) {
                    if (RowComplete(s)) return true;
                    rowPosition = 0;
                }
                continue;
            }
            if (code == uint32_t(LZW_EOI)) return false;
            if (code == uint32_t(LZW_CLEAR)) break;
            if (code > nextFree || nextFree >= TABLE_ENTRIES) return false;

            uint8_t* sp = stackEnd;
            uint32_t walk = code;
            if (code == nextFree) {
                // Not yet in the table: the previous string followed by its own first byte.
                *--sp = first;
                walk = previous;
            }
            while (walk >= uint32_t(LZW_CLEAR)) {
                *--sp = suffix[walk];
                walk = prefix[walk];
            }
            first = static_cast<uint8_t>(walk);
            *--sp = first;
            prefix[nextFree] = static_cast<uint16_t>(previous);
            suffix[nextFree] = first;
            ++nextFree;
            previous = code;

            uint32_t length = static_cast<uint32_t>(stackEnd - sp);
            uint32_t room = rowLength - rowPosition;
            if (length <= 16 && room >= 16) {
                std::memcpy(row + rowPosition, sp, 16);
                rowPosition += length;
                if (rowPosition == rowLength) {
                    if (RowComplete(s)) return true;
                    rowPosition = 0;
                }
                continue;
            }
            for (;;) {
                if (length < room) {
                    std::memcpy(row + rowPosition, sp, length);
                    rowPosition += length;
                    break;
                }
                std::memcpy(row + rowPosition, sp, room);
                sp += room;
                length -= room;
                if (RowComplete(s)) return true;
                rowPosition = 0;
                room = rowLength;
                if (length == 0) break;
            }
        }
    }
}

} // namespace

int16_t LzwDecodeImage(uint8_t* work, HostFileBlock block, uint16_t columns, uint16_t rows,
                       int16_t stripCount, ImageDescriptor& d, const uint32_t* stripOffsets,
                       uint16_t width, uint16_t samplesPerPixel) noexcept {
    LzwDecoderState& s = Decoder();
    s = LzwDecoderState{};
    if (rows == 0 || stripCount <= 0) return 0;
    // Rows are placed samplesPerPixel bytes per pixel: anything but the bitmap's own pixel size
    // would write past the area.
    if ((samplesPerPixel != 1 && samplesPerPixel != 3) || d.Header == nullptr ||
        d.Header->biBitCount != samplesPerPixel * 8 || width == 0)
        return ERR_BAD_FILE;
    if (columns > width) columns = width;

    s.block = block;
    s.stripOffsets = stripOffsets;
    s.stripCount = stripCount;
    s.target = &d;
    s.rowsLeft = rows;
    s.totalRows = rows;
    s.samplesPerPixel = samplesPerPixel;
    s.placedBytes = uint32_t(columns) * samplesPerPixel;
    s.rowLength = uint32_t(width) * samplesPerPixel;
    // The bitmap is bottom-up: the area's top row is row biHeight - 1 - StartY from Buffer.
    s.dibRow = static_cast<uint16_t>(static_cast<uint16_t>(d.Header->biHeight) - 1 - d.StartY);
    s.firstPlacement = d.Buffer + size_t(d.StartX) * samplesPerPixel;
    s.prefix = reinterpret_cast<uint16_t*>(work + PREFIX_OFFSET);
    s.suffix = work + SUFFIX_OFFSET;
    s.codes = reinterpret_cast<uint16_t*>(work + CODES_OFFSET);
    s.stack = work + STACK_OFFSET;
    s.input = work + INPUT_OFFSET;
    s.row = work + ROW_OFFSET;

    while (s.rowsLeft > 0 && s.nextStrip < s.stripCount) {
        s.inputPosition = 0;
        s.inputLength = 0;
        // A strip that cannot be reached has no input: it ends like a file that ran out.
        s.inputEnded =
            FileBlockSeek(block, static_cast<int32_t>(stripOffsets[s.nextStrip]), 0) != 0;
        ++s.nextStrip;
        if (DecodeStrip(s) && s.status != 0) return s.status;
    }
    return s.status;
}

uint16_t LzwPlacedRowCount() noexcept {
    return Decoder().rowsPlaced;
}

} // namespace tb
