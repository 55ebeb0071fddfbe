// The LZW encoder. The string tree is indexed by an open-addressing hash keyed by (parent code,
// byte), with the child last reached from each code tried first where that pays; both find the
// same child the sibling lists would, so the code sequence is the one the tree defines; codes are
// packed as they are emitted through a 64-bit bit buffer into the output region, which is written
// every 4046 codes and at the end of each strip.
#include "codecs/lzw_encoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "codecs/lzw_codes.h"
#include "tiff/byte_words.h"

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
static_assert(LzwCoder{}.width == MIN_WIDTH && LzwCoder{}.threshold == FIRST_THRESHOLD,
              "a strip's coder starts at the schedule's beginning");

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

// The coder of one strip. Codes are packed most significant bit first: pending bits sit at the
// top of a 64-bit word, which is stored whole after each code, and the output advances by the
// bytes that became complete. Between codes fewer than 8 bits are pending.
//
// Since every string code defines one entry, the code counter of the width schedule is the
// next free entry, and the codes since the last write are counted by it too: `chunkEnd` is the
// next free entry at which the chunk is full. The encoding loop compares the next free entry
// with `nextEvent`, the first of a width change, a full chunk and a full table.
using StripCoder = LzwCoder;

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
    c.file->Write(c.output, length);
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
    c.file->Write(c.output, length);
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
[[gnu::noinline]] uint32_t EncodeBytes(StripCoder& c, const uint8_t* p, const uint8_t* const end,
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

} // namespace

LzwStripEncoder::LzwStripEncoder(uint8_t* work, uint32_t rowLength, StripOutput& output)
    : output_(output), rowLength_(rowLength),
      index_(reinterpret_cast<uint32_t*>(work + INDEX_OFFSET)), out_(work + OUTPUT_OFFSET),
      row_(work + ROW_OFFSET), coder_{index_, out_, &output_, out_} {}

void LzwStripEncoder::BeginStrip() {
    StripCoder& c = coder_;
    c = StripCoder{index_, out_, &output_, out_};
    ResetTable(c.index);
    c.chunkEnd = c.nextFree + CODE_CHUNK;
    PackClear(c);
    SetNextEvent(c);
    stringStarted_ = false;
}

void LzwStripEncoder::EncodeRow() {
    const uint8_t* p = row_;
    if (!stringStarted_) {
        prefix_ = row_[0];
        ++p;
        stringStarted_ = true;
    }
    const uint8_t* const end = row_ + rowLength_;
    uint32_t recentHits = 0;
    if (useRecent_) {
        prefix_ = EncodeBytes<true>(coder_, p, end, prefix_, recentHits);
        useRecent_ = recentHits * RECENT_SHARE >= rowLength_;
    } else {
        prefix_ = EncodeBytes<false>(coder_, p, end, prefix_, recentHits);
        if (++rowsWithoutRecent_ == RECENT_RETRY) {
            useRecent_ = true;
            rowsWithoutRecent_ = 0;
        }
    }
}

void LzwStripEncoder::EndStrip() {
    FinishStrip(coder_, prefix_);
}

} // namespace tb
