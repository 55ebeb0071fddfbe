// The strip input: feeds the strips of an image to the strip decoder and the fax row decoders
// as one continuous byte stream out of one buffer, with FillOrder 2 bytes reversed on arrival,
// and the bit reader on top of it.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "interface/host_records.h"
#include "tiff/byte_words.h"
#include "tiff/strip_table.h"

namespace tb {

constexpr uint32_t INPUT_BUFFER_SIZE = uint32_t(STRIP_BUDGET);
constexpr int16_t MAX_EMPTY_REFILLS = 8;

struct StripInputState {
    uint8_t* buffer = nullptr;
    uint32_t capacity = 0; // INPUT_BUFFER_SIZE, or more for rows longer than that
    uint32_t readPosition = 0;
    uint32_t refillLimit = 0;
    uint32_t filledLength = 0;
    int32_t nextStrip = 0;
    int32_t stripCount = 0;
    uint32_t bytesLeft = 0;    // in the current strip
    int64_t filePosition = -1; // where the file stands after the last seek and read; -1 unknown
    int16_t emptyRefills = 0;
    // A strip delivered less than its byte count (the file ends, or its offset cannot be
    // reached): nothing after it is read, and the rows already in the buffer are still given.
    bool cut = false;
    HostFileBlock block = nullptr;
    const uint32_t* stripOffsets = nullptr;
    const uint32_t* stripByteCounts = nullptr;
    uint16_t fillOrder = 1;
    uint16_t refillFactor = 1;
    // The bit reader: the next input bits right-aligned, and how many are unread.
    uint32_t bitAccumulator = 0;
    int32_t bitCount = 0;
    // Bytes the bit reader took in from beyond the input a refill delivered (it looks ahead of
    // the codes it consumes); a row that consumes any of their bits did not come from the file.
    uint32_t phantomBytes = 0;
    // Where buffer[0] lies in the stream of joined strips.
    uint64_t bufferStart = 0;
};

// The rows of strip `strip` begin where that strip does, at `start` in the stream of joined
// strips: what the rows before left of their strips (pad bytes, the rest of a byte of fax
// codes) is passed over, within the buffer when it holds the strip's start, else by opening
// the strip afresh at its offset. False when the rows before consumed bytes past that start:
// they ran on into this strip.
bool StartStripAt(StripInputState& in, int32_t strip, uint64_t start);

// The stream bytes the rows have used: up to the byte that holds the next unread bit.
inline uint64_t ConsumedBytes(const StripInputState& in) {
    const uint64_t read = in.bufferStart + in.readPosition;
    return (read * 8 - uint64_t(in.bitCount > 0 ? in.bitCount : 0) + 7) / 8;
}

// True when the last row consumed bits the input never delivered.
inline bool ConsumedPhantomBits(const StripInputState& in) {
    return int64_t(in.phantomBytes) * 8 > int64_t(in.bitCount);
}

// Makes unread input contiguous at the buffer's start and reads more; afterwards the read
// position is 0. A strip that delivers less than its byte count ends the input there: what
// came before it stays to be used, and the rows that need more find the input exhausted. A
// failed read, or the eighth refill of a read that finds nothing, leaves through the codec
// exit with ERR_BAD_FILE.
void RefillInput(StripInputState& in, uint32_t reserve);

// For a codec that keeps its own input buffer and finds where a strip's data ends in its codes
// (LZW): up to `count` bytes of the file from `offset` on into `destination`, with no seek
// when the last read ended there. Answers the bytes that arrived (0 at the end of the file),
// or -1 when the file could not be positioned or read there.
int32_t ReadFileSpan(StripInputState& in, uint64_t offset, uint8_t* destination, uint32_t count);

// The bytes from `from` on (a file offset within strip `strip`) to the end of that strip and
// of the strips that follow it directly in the file, at most `limit`: what one read may take
// without a seek. Without byte counts a strip runs to the end of the file.
uint32_t JoinedStripBytes(const StripInputState& in, int32_t strip, uint64_t from, uint32_t limit);

// Where strip `strip`'s bytes end in the file by its byte count; without byte counts, never.
uint64_t StripEnd(const StripInputState& in, int32_t strip);

// The next n (1..19) bits, first bit most significant, without consuming them.
uint32_t PeekBits(StripInputState& in, int n);
inline void ConsumeBits(StripInputState& in, int n) {
    in.bitCount -= n;
}
inline void AlignToByte(StripInputState& in) {
    in.bitCount &= ~7;
}

// The bit reader as a row decoder uses it: the same bits, read positions and refills as
// PeekBits, ConsumeBits and AlignToByte on the strip input, so that the rows, the refills and
// the point at which bad input ends a read do not depend on which of the two is used. While
// the bits it is to hand out are still in the input buffer and no refill is due, it takes
// them from the buffer with one 64-bit load and only follows the read position PeekBits
// would have; near a refill, and until the bits carried over a refill are used up, it goes
// through PeekBits itself. Close writes its position back to the strip input; call it before
// anything else looks at the strip input.
class BitReader {
  public:
    explicit BitReader(StripInputState& in) : in_(in) { Enter(); }
    BitReader(const BitReader&) = delete;
    BitReader& operator=(const BitReader&) = delete;

    // The next n (1..19) bits, as PeekBits gives them.
    uint32_t Peek(int n) {
        if (!direct_) return PeekBits(in_, n);
        if (int32_t(8 * readPosition_ - position_) < n) {
            // PeekBits would now read bytes until more than 24 bits are unread.
            const uint32_t next = (position_ + 32) >> 3;
            if (next > directLimit_) {
                Leave();
                return PeekBits(in_, n);
            }
            readPosition_ = next;
        }
        if (held_ < n) Load();
        return uint32_t(bits_ >> (64 - n));
    }
    void Consume(int n) {
        if (direct_) {
            position_ += uint32_t(n);
            bits_ <<= n;
            held_ -= n;
        } else {
            ConsumeBits(in_, n);
            Enter();
        }
    }
    void Align() {
        if (direct_) {
            position_ = (position_ + 7) & ~7u;
            held_ = 0;
        } else {
            AlignToByte(in_);
            Enter();
        }
    }
    // Always inline (as Leave is), so that no call takes the reader's address: the decoders
    // keep its state in registers only while nothing does.
    [[gnu::always_inline]] void Close() {
        if (direct_) Leave();
    }
    // Taking its bits from the buffer: no refill is near.
    bool TakesFromBuffer() const { return direct_; }

    // Where a reader that takes bits from the buffer stands; passed by value only, so that
    // the decoders keep the reader in registers.
    struct Direct {
        uint32_t position;     // bits of the buffer consumed
        uint32_t readPosition; // where PeekBits would have read up to
        uint32_t directLimit;  // the last read position that needs no refill, less 8 bytes
        bool direct;
    };

  private:
    // The 57 or more bits from the position on, first bit most significant. Every byte the
    // load touches lies before the refill limit (Peek keeps the read position 8 bytes short).
    void Load() {
        bits_ = LoadBigEndian64(buffer_ + (position_ >> 3)) << (position_ & 7);
        held_ = 64 - int32_t(position_ & 7);
    }
    void Enter() {
        const Direct state = EnterDirect(in_);
        direct_ = state.direct;
        position_ = state.position;
        readPosition_ = state.readPosition;
        directLimit_ = state.directLimit;
        buffer_ = in_.buffer;
        held_ = 0;
    }
    [[gnu::always_inline]] void Leave() {
        LeaveDirect(in_, readPosition_, position_);
        direct_ = false;
    }
    // Starts taking bits from the buffer if the strip input's unread bits are still there.
    static Direct EnterDirect(const StripInputState& in);
    // Writes a position back to the strip input.
    static void LeaveDirect(StripInputState& in, uint32_t readPosition, uint32_t position);

    StripInputState& in_;
    const uint8_t* buffer_ = nullptr;
    uint64_t bits_ = 0; // the held bits from the position on, first bit most significant
    int32_t held_ = 0;
    uint32_t position_ = 0;
    uint32_t readPosition_ = 0;
    uint32_t directLimit_ = 0;
    bool direct_ = false;
};

// Reverses the bit order within each byte.
void ReverseBits(uint8_t* bytes, size_t count);

} // namespace tb
