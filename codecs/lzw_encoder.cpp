// The LZW encoder. The string tree is indexed by an open-addressing hash keyed by (parent code,
// byte), with the child last reached from each code tried first where that pays; both find the
// same child the sibling lists would, so the code sequence is the one the tree defines; codes are
// packed as they are emitted through a 64-bit bit buffer into the output region, which is written
// every 4046 codes and at the end of each strip.
#include "codecs/lzw_encoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "codecs/codec_abort.h"
#include "codecs/lzw_decoder.h"
#include "codecs/progress.h"
#include "hostio/file_blocks.h"
#include "tiff/area_rows.h"
#include "tiff/byte_words.h"
#include "tiff/row_helpers.h"

namespace tb {
namespace {

// Regions of the work block: the child index, the recent children (the child last reached from
// each code, with its byte), then the packed output, then the row buffer.
constexpr uint32_t OUTPUT_SIZE = 6144;
constexpr uint32_t INDEX_OFFSET = 0;
constexpr uint32_t INDEX_BITS = 13;
constexpr uint32_t INDEX_SLOTS = uint32_t(1) << INDEX_BITS;
constexpr uint32_t RECENT_OFFSET = INDEX_OFFSET + INDEX_SLOTS * 4;
constexpr uint32_t RECENT_ENTRIES = 4096; // one for every code
constexpr uint32_t OUTPUT_OFFSET = RECENT_OFFSET + RECENT_ENTRIES * 4;
constexpr uint32_t ROW_OFFSET = LZW_ENCODER_WORK_BYTES;
static_assert(OUTPUT_OFFSET + OUTPUT_SIZE == ROW_OFFSET, "the regions fill the fixed part");
// The table never holds more than the entries 258..4093, so the index stays below half full.
static_assert(INDEX_SLOTS > 2 * (LZW_TABLE_LIMIT - LZW_FIRST_FREE), "index load stays low");

// The recent children are looked at first while at least a quarter of a row's bytes are found
// there (long strings, repeated patterns); otherwise the lookups go straight to the index,
// trying the recent children again every 16th row.
constexpr uint32_t RECENT_SHARE = 4;
constexpr uint32_t RECENT_RETRY = 16;

constexpr uint32_t CODE_CHUNK = 4046; // codes packed and written together
// A chunk of 12-bit codes, the carried partial word and the 8-byte stores fit the output.
static_assert((CODE_CHUNK * 12 + 15) / 8 + 8 <= OUTPUT_SIZE, "a chunk fits the output region");

// An index slot holds (parent << 8 | byte) << 12 | code; all ones marks an empty slot, which
// no entry can produce because parents stay below 4094.
constexpr uint32_t EMPTY_SLOT = 0xFFFFFFFFu;

constexpr uint32_t MIN_WIDTH = 9;
constexpr uint32_t FIRST_THRESHOLD = 512;

// One encode's state: a local of the entry, handed down.
struct LzwEncoderState {
    // Area.
    const ImageDescriptor* source = nullptr;
    uint32_t bytesPerPixel = 1;
    uint32_t rowLength = 0; // area width x bytes per pixel
    int32_t rowsLeft = 0;
    int32_t totalRows = 0;
    int32_t rowsPerStrip = 0;
    int32_t rowsLeftInStrip = 0;
    uint32_t areaRow = 0; // area row of the next row to fetch
    // Strips.
    HostFileBlock block = nullptr;
    uint32_t* offsets = nullptr;
    int32_t offsetCount = 0;
    int16_t status = 0;
    // Lookups: whether the recent children are tried first, and for how many rows they were not.
    bool useRecent = true;
    uint32_t rowsWithoutRecent = 0;
    // Work block regions.
    uint32_t* index = nullptr;
    uint8_t* output = nullptr;
    uint8_t* row = nullptr;
};

// Fibonacci hashing of (prefix << 8 | byte), its top bits the slot. The byte's share of the
// product is taken apart, so that only one multiply waits for the prefix (the previous
// lookup's result).
constexpr uint32_t HASH_FACTOR = 2654435761u;

inline uint32_t SlotOf(uint32_t prefix, uint32_t byteShare) {
    return (prefix * (HASH_FACTOR << 8) + byteShare) >> (32 - INDEX_BITS);
}

// Empties the index and the recent children that follow it. A recent child found after the
// reset is the child the index holds, since entries stay until the next reset.
void ResetTable(uint32_t* index) {
    static_assert(RECENT_OFFSET == INDEX_OFFSET + INDEX_SLOTS * sizeof(uint32_t));
    std::memset(index, 0xFF, (INDEX_SLOTS + RECENT_ENTRIES) * sizeof(uint32_t));
}

void WriteOutput(HostFileBlock block, const uint8_t* output, uint32_t length) {
    const int16_t put = FileBlockWrite(block, output, static_cast<int32_t>(length));
    if (put < 0 || static_cast<uint32_t>(put) < length) AbortCodec(ERR_WRITE_FAILED);
}

void FetchRow(LzwEncoderState& s) {
    const uint8_t* from = AreaRowAddress(*s.source, s.areaRow++);
    if (s.bytesPerPixel == 3) {
        // The bitmap's blue-green-red becomes the file's red-green-blue.
        CopySwappingRedBlue(s.row, from, s.rowLength / 3);
    } else {
        std::memcpy(s.row, from, s.rowLength);
    }
}

// Progress before each row, as the strip writer reports it: the rows done so far, as a share
// of the area, rounded down; row 0 reports 0. True when the host cancelled, which ends the
// image.
bool CancelledBeforeRow(LzwEncoderState& s) {
    const int32_t rowsDone = s.totalRows - s.rowsLeft;
    if (!ProgressCancelled(Progress(), rowsDone * 100 / s.totalRows)) return false;
    s.status = ERR_CANCELLED;
    s.rowsLeft = -1;
    return true;
}

// The row buffer is used up: true when the strip has no further byte (end of the image, end
// of the strip or a cancel), otherwise the next row has been fetched.
bool RowFinished(LzwEncoderState& s) {
    if (--s.rowsLeft == 0) return true;
    if (--s.rowsLeftInStrip == 0) return true;
    if (CancelledBeforeRow(s)) return true;
    FetchRow(s);
    return false;
}

// The coder of one strip. Codes are packed most significant bit first: pending bits sit at the
// top of a 64-bit word, which is stored whole after each code, and the output advances by the
// bytes that became complete. Between codes fewer than 8 bits are pending.
//
// Since every string code defines one entry, the code counter of the width schedule is the
// next free entry, and the codes since the last write are counted by it too: `chunkEnd` is the
// next free entry at which the chunk is full. The encoding loop compares the next free entry
// with `nextEvent`, the first of a width change, a full chunk and a full table.
struct StripCoder {
    uint32_t* index;
    uint8_t* output;
    HostFileBlock block;
    uint8_t* out;
    uint64_t bits = 0;
    uint32_t count = 0;
    uint32_t width = MIN_WIDTH;
    uint32_t threshold = FIRST_THRESHOLD;
    uint32_t nextFree = LZW_FIRST_FREE;
    uint32_t chunkEnd = 0;
    uint32_t nextEvent = 0;
};

inline void Pack(StripCoder& c, uint32_t code) {
    c.count += c.width;
    c.bits |= (uint64_t(code) << 32) << (32 - c.count);
    StoreBigEndian64(c.out, c.bits);
    const uint32_t whole = c.count >> 3;
    c.out += whole;
    c.bits <<= whole * 8;
    c.count &= 7;
}

// A chunk is full: its whole 16-bit words are written, a partial word carries over.
void FlushChunk(StripCoder& c) {
    auto length = static_cast<uint32_t>(c.out - c.output);
    const uint32_t carried = length & 1;
    length -= carried;
    WriteOutput(c.block, c.output, length);
    if (carried) c.output[0] = c.output[length];
    c.out = c.output + carried;
}

// Packs a code that defines no entry (Clear, the strip's last string, EndOfInformation):
// `left` counts the codes still missing from the chunk, as it stands after the code.
void PackExtra(StripCoder& c, uint32_t code, uint32_t& left) {
    Pack(c, code);
    if (--left == 0) {
        FlushChunk(c);
        left = CODE_CHUNK;
    }
}

void SetNextEvent(StripCoder& c) {
    c.nextEvent = std::min({c.threshold, c.chunkEnd, uint32_t(LZW_TABLE_LIMIT)});
}

// Clear, with the table reset and the width schedule restarted.
void PackClear(StripCoder& c) {
    uint32_t left = c.chunkEnd - c.nextFree;
    PackExtra(c, LZW_CLEAR, left);
    ResetTable(c.index);
    c.nextFree = LZW_FIRST_FREE;
    c.width = MIN_WIDTH;
    c.threshold = FIRST_THRESHOLD;
    c.chunkEnd = c.nextFree + left;
}

// The next free entry reached `nextEvent` just after a string code was packed.
[[gnu::noinline]] void HandleEvent(StripCoder& c) {
    if (c.nextFree == c.threshold) {
        ++c.width;
        c.threshold <<= 1;
    }
    if (c.nextFree == c.chunkEnd) {
        FlushChunk(c);
        c.chunkEnd = c.nextFree + CODE_CHUNK;
    }
    if (c.nextFree >= uint32_t(LZW_TABLE_LIMIT)) PackClear(c);
    SetNextEvent(c);
}

// The strip's last string and EndOfInformation, then the tail: the strip ends on a byte
// boundary, padded with zero bits (the stores leave them zero).
void FinishStrip(StripCoder& c, uint32_t prefix) {
    uint32_t left = c.chunkEnd - c.nextFree;
    Pack(c, prefix);
    if (c.nextFree + 1 == c.threshold) ++c.width;
    if (--left == 0) {
        FlushChunk(c);
        left = CODE_CHUNK;
    }
    PackExtra(c, LZW_EOI, left);
    const auto length = static_cast<uint32_t>(c.out - c.output) + (c.count > 0 ? 1 : 0);
    WriteOutput(c.block, c.output, length);
}

// Encodes the bytes [p, end) of a row, the string so far being `prefix` (a code), and answers
// the string that is left; with `WithRecent`, the recent children are tried before the index
// and `recentHits` counts the bytes found there. The hot state lives in locals so that the
// stores into the output cannot alias it.
//
// One step per byte: the slot is rewritten and a code packed whether or not the string was
// found, the new entry and the code's bits kept or dropped by the outcome, so that the two
// cases share one path. (A fully branch-free form, with the outcome hidden from the optimiser,
// measured slower: the lookup chain grows longer than the mispredicts it saves.)
template <bool WithRecent>
[[gnu::noinline]] uint32_t EncodeRow(StripCoder& c, const uint8_t* p, const uint8_t* const end,
                                     uint32_t prefix, uint32_t& recentHits) {
    uint32_t* const index = c.index;
    uint32_t* const recent = c.index + INDEX_SLOTS;
    uint8_t* out = c.out;
    uint64_t bits = c.bits;
    uint32_t count = c.count;
    uint32_t width = c.width;
    uint32_t nextFree = c.nextFree;
    uint32_t nextEvent = c.nextEvent;
    uint32_t hits = 0;
    while (p < end) {
        const uint32_t byte = *p++;
        if constexpr (WithRecent) {
            const uint32_t last = recent[prefix];
            if ((last >> 12) == byte) {
                prefix = last & 0xFFF;
                ++hits;
                continue;
            }
        }
        const uint32_t key = (prefix << 8) | byte;
        uint32_t slot = SlotOf(prefix, byte * HASH_FACTOR);
        uint32_t entry = index[slot];
        // Zero when the slot holds the key or is empty.
        if (uint64_t((entry >> 12) ^ key) * uint64_t(~entry) != 0) [[unlikely]] {
            do {
                slot = (slot + 1) & (INDEX_SLOTS - 1);
                entry = index[slot];
            } while ((entry >> 12) != key && entry != EMPTY_SLOT);
        }
        const uint32_t miss = entry == EMPTY_SLOT ? 1 : 0;
        const uint32_t missMask = 0u - miss;
        index[slot] = miss ? (key << 12) | nextFree : entry;
        if constexpr (WithRecent) recent[prefix] = byte << 12 | (miss ? nextFree : entry & 0xFFF);
        nextFree += miss;
        count += width & missMask;
        bits |= (uint64_t(prefix & missMask) << 32) << (32 - count);
        StoreBigEndian64(out, bits);
        const uint32_t whole = count >> 3;
        out += whole;
        bits <<= whole * 8;
        count &= 7;
        prefix = miss ? byte : entry & 0xFFF;
        if (nextFree == nextEvent) [[unlikely]] {
            c.out = out;
            c.bits = bits;
            c.count = count;
            c.nextFree = nextFree;
            HandleEvent(c);
            out = c.out;
            bits = c.bits;
            count = c.count;
            width = c.width;
            nextFree = c.nextFree;
            nextEvent = c.nextEvent;
        }
    }
    c.out = out;
    c.bits = bits;
    c.count = count;
    c.nextFree = nextFree;
    recentHits = hits;
    return prefix;
}

void EncodeStrip(LzwEncoderState& s) {
    FetchRow(s);
    StripCoder c{s.index, s.output, s.block, s.output};
    ResetTable(c.index);
    c.chunkEnd = c.nextFree + CODE_CHUNK;
    PackClear(c);
    SetNextEvent(c);

    const uint8_t* const end = s.row + s.rowLength;
    uint32_t prefix = s.row[0];
    const uint8_t* p = s.row + 1;
    for (;;) {
        uint32_t recentHits = 0;
        if (s.useRecent) {
            prefix = EncodeRow<true>(c, p, end, prefix, recentHits);
            s.useRecent = recentHits * RECENT_SHARE >= s.rowLength;
        } else {
            prefix = EncodeRow<false>(c, p, end, prefix, recentHits);
            if (++s.rowsWithoutRecent == RECENT_RETRY) {
                s.useRecent = true;
                s.rowsWithoutRecent = 0;
            }
        }
        if (RowFinished(s)) break;
        p = s.row;
    }
    FinishStrip(c, prefix);
}

// Where the next strip begins. A position the file cannot report would be written into the
// directory as a strip offset: the write fails instead.
uint32_t StripPosition(HostFileBlock block) {
    const int32_t position = FileBlockTell(block);
    if (position < 0) AbortCodec(ERR_WRITE_FAILED);
    return static_cast<uint32_t>(position);
}

} // namespace

int16_t LzwEncodeImage(uint8_t* work, HostFileBlock block, int32_t stripBytes,
                       const ImageDescriptor& d, uint32_t* offsets) noexcept {
    LzwEncoderState s;
    if (d.Header == nullptr || (d.Header->biBitCount != 8 && d.Header->biBitCount != 24))
        return ERR_BAD_DEPTH;
    s.source = &d;
    s.block = block;
    s.offsets = offsets;

    s.bytesPerPixel = d.Header->biBitCount / 8u;
    const uint32_t width = uint32_t(d.EndX) - d.StartX + 1;
    s.rowLength = width * s.bytesPerPixel;
    s.rowsLeft = int32_t(d.EndY) - d.StartY + 1;
    s.totalRows = s.rowsLeft;
    s.rowsPerStrip = stripBytes > 0 ? stripBytes / int32_t(s.rowLength) : 0;
    // A budget below one row never ends a strip early: the rest of the image is one strip.
    if (s.rowsPerStrip <= 0) s.rowsPerStrip = s.totalRows;
    s.index = reinterpret_cast<uint32_t*>(work + INDEX_OFFSET);
    s.output = work + OUTPUT_OFFSET;
    s.row = work + ROW_OFFSET;

    try {
        s.offsets[s.offsetCount++] = StripPosition(block);
        // The first row of every strip is reported before the strip begins, so that an image
        // of one row per strip can be cancelled too; a cancel there begins no strip.
        while (s.rowsLeft > 0 && !CancelledBeforeRow(s)) {
            s.rowsLeftInStrip = s.rowsPerStrip;
            EncodeStrip(s);
            s.offsets[s.offsetCount++] = StripPosition(block);
        }
    } catch (const CodecAbort& abort) {
        return abort.code;
    }
    return s.status;
}

} // namespace tb
