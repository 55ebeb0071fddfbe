// The strip input: feeds the strips of an image to the strip decoder and the fax row decoders
// as one continuous byte stream out of one buffer, with FillOrder 2 bytes reversed on arrival,
// and the bit reader on top of it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "interface/host_records.h"

namespace tb {

constexpr uint32_t INPUT_BUFFER_SIZE = 12144;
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
    HostFileBlock block = nullptr;
    const uint32_t* stripOffsets = nullptr;
    const uint32_t* stripByteCounts = nullptr;
    uint16_t fillOrder = 1;
    uint16_t refillFactor = 1;
    // The bit reader: the next input bits right-aligned, and how many are unread.
    uint32_t bitAccumulator = 0;
    int32_t bitCount = 0;
};

StripInputState& StripInput();

// Clears the whole strip input (no strip open, buffer empty, limit 0).
void ResetStripInput();

// Makes unread input contiguous at the buffer's start and reads more; afterwards the read
// position is 0. A failed read, or the eighth refill of a read that finds nothing, leaves
// through the codec exit with ERR_WRITE_FAILED.
void RefillInput(uint32_t reserve);

// The next n (1..19) bits, first bit most significant, without consuming them.
uint32_t PeekBits(StripInputState& in, int n);
inline void ConsumeBits(StripInputState& in, int n) {
    in.bitCount -= n;
}
inline void AlignToByte(StripInputState& in) {
    in.bitCount &= ~7;
}

// Reverses the bit order within each byte.
void ReverseBits(uint8_t* bytes, size_t count);

} // namespace tb
