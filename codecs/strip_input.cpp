// The strip input and the bit reader.
#include "codecs/strip_input.h"

#include <cstring>

#include "codecs/codec_abort.h"
#include "hostio/file_blocks.h"

namespace tb {
namespace {

constexpr uint8_t ReversedByte(uint8_t b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        if (b & (1u << i)) r |= static_cast<uint8_t>(0x80u >> i);
    return r;
}

struct ReverseTable {
    uint8_t bytes[256];
    constexpr ReverseTable() : bytes() {
        for (int i = 0; i < 256; ++i) bytes[i] = ReversedByte(static_cast<uint8_t>(i));
    }
};
constexpr ReverseTable REVERSED;

} // namespace

StripInputState& StripInput() {
    thread_local StripInputState state;
    return state;
}

void ResetStripInput() { StripInput() = StripInputState{}; }

void RefillInput(uint32_t reserve) {
    StripInputState& in = StripInput();
    uint32_t unread = in.filledLength > in.readPosition ? in.filledLength - in.readPosition : 0;
    if (unread) std::memmove(in.buffer, in.buffer + in.readPosition, unread);
    const uint32_t room = in.capacity - unread;
    if (in.bytesLeft == 0 && in.nextStrip < in.stripCount) {
        in.bytesLeft = in.stripByteCounts[in.nextStrip];
        FileBlockSeek(in.block, static_cast<int32_t>(in.stripOffsets[in.nextStrip]), 0);
        ++in.nextStrip;
    }
    const uint32_t count = room < in.bytesLeft ? room : in.bytesLeft;
    in.bytesLeft -= count;
    uint32_t got = 0;
    if (count > 0) {
        int32_t result = FileBlockReadFully(in.block, in.buffer + unread, count);
        if (result < 0) AbortCodec(ERR_WRITE_FAILED);
        got = static_cast<uint32_t>(result);
    }
    in.filledLength = unread + got;
    if (in.filledLength == 0 && ++in.emptyRefills >= MAX_EMPTY_REFILLS)
        AbortCodec(ERR_WRITE_FAILED);
    if (in.fillOrder == 2) ReverseBits(in.buffer + unread, got);
    const uint64_t held = uint64_t(in.refillFactor) * reserve;
    in.refillLimit = in.filledLength > held ? in.filledLength - static_cast<uint32_t>(held)
                                            : in.filledLength;
    in.readPosition = 0;
}

uint32_t PeekBits(StripInputState& in, int n) {
    if (in.bitCount < n) {
        while (in.bitCount <= 24) {
            if (in.readPosition >= in.refillLimit) RefillInput(32);
            in.bitAccumulator = (in.bitAccumulator << 8) | in.buffer[in.readPosition];
            ++in.readPosition;
            in.bitCount += 8;
        }
    }
    return (in.bitAccumulator >> (in.bitCount - n)) & ((1u << n) - 1);
}

void ReverseBits(uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) bytes[i] = REVERSED.bytes[bytes[i]];
}

} // namespace tb
