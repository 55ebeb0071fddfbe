// The strip input and the bit reader.
#include "codecs/strip_input.h"

#include <cstring>

#include "codecs/codec_abort.h"
#include "hostio/file_blocks.h"
#include "tiff/tiff_tags.h"

namespace tb {
namespace {

constexpr uint32_t FILE_PAGE = 4096;

constexpr uint8_t ReversedByte(uint8_t b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        if (b & (1u << i)) r |= static_cast<uint8_t>(0x80u >> i);
    return r;
}

struct ReverseTable {
    uint8_t bytes[256];
    constexpr ReverseTable() : bytes() {
        for (int i = 0; i < 256; ++i)
            bytes[i] = ReversedByte(static_cast<uint8_t>(i));
    }
};
constexpr ReverseTable REVERSED;

} // namespace

namespace {

// Accounts a read of `count` bytes, asked for the rest of the current strip and the strips
// joined to it, of which `got` arrived: strip by strip, as if each had been read on its own.
// Answers false when the file ended inside a strip or before it: the input is cut there.
bool ShareOutRead(StripInputState& in, uint32_t count, uint32_t got) {
    for (;;) {
        const uint32_t asked = count < in.bytesLeft ? count : in.bytesLeft;
        const uint32_t arrived = got < asked ? got : asked;
        in.bytesLeft -= arrived;
        count -= asked;
        got -= arrived;
        if (arrived < asked) {
            in.bytesLeft = 0;
            in.cut = true;
            return false;
        }
        if (count == 0) return true;
        in.bytesLeft = in.stripByteCounts[in.nextStrip++];
    }
}

} // namespace

void RefillInput(StripInputState& in, uint32_t reserve) {
    uint32_t unread = in.filledLength > in.readPosition ? in.filledLength - in.readPosition : 0;
    in.bufferStart += in.filledLength - unread;
    if (unread) std::memmove(in.buffer, in.buffer + in.readPosition, unread);
    uint32_t filled = unread;
    // As many strips as fit, so that a row may run on from one strip into the next, and empty
    // strips are passed over instead of counting as input that ran dry.
    while (filled < in.capacity && !in.cut) {
        if (in.bytesLeft == 0) {
            if (in.nextStrip >= in.stripCount) break;
            in.bytesLeft = in.stripByteCounts[in.nextStrip];
            const uint32_t offset = in.stripOffsets[in.nextStrip];
            ++in.nextStrip;
            // Strips usually follow each other in the file: the file already stands at the
            // next one, and a seek would only cost a system call.
            if (in.filePosition == int64_t(offset) && offset <= INT32_MAX) continue;
            // An offset the file cannot be positioned at would have the strip read from
            // wherever the last read stopped: the input ends before it.
            if (offset > INT32_MAX ||
                FileBlockSeek(in.block, static_cast<int32_t>(offset), 0) != 0) {
                in.bytesLeft = 0;
                in.cut = true;
                break;
            }
            in.filePosition = offset;
            continue;
        }
        const uint32_t room = in.capacity - filled;
        // Strips that follow this one directly in the file are read along with it, in one call.
        uint64_t wanted = in.bytesLeft;
        for (int32_t next = in.nextStrip; wanted < room && next < in.stripCount; ++next) {
            const uint32_t offset = in.stripOffsets[next];
            if (offset > INT32_MAX || int64_t(offset) != in.filePosition + int64_t(wanted)) break;
            wanted += in.stripByteCounts[next];
        }
        uint32_t count = wanted < room ? static_cast<uint32_t>(wanted) : room;
        // A read that fills the buffer ends on a file page, so that the next one starts on
        // one: the system copies whole pages faster.
        if (count == room && count > FILE_PAGE) {
            const auto over = static_cast<uint32_t>((in.filePosition + count) % FILE_PAGE);
            count -= over;
        }
        const int32_t result = FileBlockReadFully(in.block, in.buffer + filled, count);
        // The end of the file before any byte of the strips delivers nothing of them; any
        // other refusal fails the read.
        if (result < 0 && result != ERR_END_OF_FILE) AbortCodec(ERR_BAD_FILE);
        const auto got = result < 0 ? 0u : static_cast<uint32_t>(result);
        in.filePosition += got;
        if (in.fillOrder == FILL_ORDER_LSB_FIRST) ReverseBits(in.buffer + filled, got);
        filled += got;
        if (!ShareOutRead(in, count, got)) break;
    }
    in.filledLength = filled;
    if (in.filledLength == 0 && ++in.emptyRefills >= MAX_EMPTY_REFILLS) AbortCodec(ERR_BAD_FILE);
    const uint64_t held = uint64_t(in.refillFactor) * reserve;
    in.refillLimit =
        in.filledLength > held ? in.filledLength - static_cast<uint32_t>(held) : in.filledLength;
    in.readPosition = 0;
}

bool StartStripAt(StripInputState& in, int32_t strip, uint64_t start) {
    const uint64_t consumed = ConsumedBytes(in);
    if (consumed > start) return false;
    if (consumed == start) {
        // What is left of the last byte is fill; the strip's own bits follow.
        in.bitCount &= ~7;
        return true;
    }
    in.bitAccumulator = 0;
    in.bitCount = 0;
    in.phantomBytes = 0;
    if (start >= in.bufferStart && start <= in.bufferStart + in.filledLength) {
        in.readPosition = static_cast<uint32_t>(start - in.bufferStart);
        return true;
    }
    // The strip's start is no longer, or not yet, in the buffer: it is read from its offset.
    in.readPosition = 0;
    in.filledLength = 0;
    in.refillLimit = 0;
    in.bytesLeft = 0;
    in.nextStrip = strip;
    in.bufferStart = start;
    return true;
}

int32_t ReadFileSpan(StripInputState& in, uint64_t offset, uint8_t* destination, uint32_t count) {
    if (in.filePosition < 0 || uint64_t(in.filePosition) != offset) {
        // An offset the file cannot be positioned at would have the bytes read from wherever
        // the last read stopped.
        if (offset > uint64_t(INT32_MAX) ||
            FileBlockSeek(in.block, static_cast<int32_t>(offset), 0) != 0) {
            in.filePosition = -1;
            return -1;
        }
        in.filePosition = int64_t(offset);
    }
    const int32_t got = count == 0 ? 0 : FileBlockReadFully(in.block, destination, count);
    if (got < 0) {
        in.filePosition = -1;
        return got == ERR_END_OF_FILE ? 0 : -1;
    }
    in.filePosition += got;
    return got;
}

uint64_t StripEnd(const StripInputState& in, int32_t strip) {
    if (in.stripByteCounts == nullptr) return UINT64_MAX;
    return uint64_t(in.stripOffsets[strip]) + in.stripByteCounts[strip];
}

uint32_t JoinedStripBytes(const StripInputState& in, int32_t strip, uint64_t from, uint32_t limit) {
    uint64_t end = StripEnd(in, strip);
    for (int32_t next = strip + 1; end - from < limit && next < in.stripCount; ++next) {
        if (in.stripOffsets[next] != end) break;
        end += in.stripByteCounts[next];
    }
    return end - from < limit ? static_cast<uint32_t>(end - from) : limit;
}

uint32_t PeekBits(StripInputState& in, int n) {
    if (in.bitCount < n) {
        while (in.bitCount <= 24) {
            if (in.readPosition >= in.refillLimit) RefillInput(in, 32);
            // Past what the refill delivered the buffer holds nothing of the file: such bits
            // may be looked at, never used.
            if (in.readPosition >= in.filledLength) ++in.phantomBytes;
            in.bitAccumulator = (in.bitAccumulator << 8) | in.buffer[in.readPosition];
            ++in.readPosition;
            in.bitCount += 8;
        }
    }
    return (in.bitAccumulator >> (in.bitCount - n)) & ((1u << n) - 1);
}

namespace {

// The four bytes before a read position, as PeekBits's accumulator holds them.
uint32_t LastFourBytes(const uint8_t* buffer, uint32_t readPosition) {
    uint32_t bytes = 0;
    for (uint32_t i = readPosition < 4 ? 0 : readPosition - 4; i < readPosition; ++i)
        bytes = (bytes << 8) | buffer[i];
    return bytes;
}

} // namespace

BitReader::Direct BitReader::EnterDirect(const StripInputState& in) {
    Direct state{0, 0, 0, false};
    const uint32_t readPosition = in.readPosition;
    const int32_t unread = in.bitCount;
    // Eight bytes from every read position on are loaded, and all of them must be input that
    // the buffer holds before the next refill.
    if (in.buffer == nullptr || in.refillLimit < 8 || readPosition > in.refillLimit - 8)
        return state;
    if (unread < 0 || unread > 32 || uint32_t(unread) > 8 * readPosition) return state;
    // The unread bits are the last ones before the read position unless a refill has moved
    // the buffer under them; equal bits are as good as the same bits.
    const uint32_t mask = unread == 32 ? ~0u : (1u << unread) - 1;
    if (((LastFourBytes(in.buffer, readPosition) ^ in.bitAccumulator) & mask) != 0) return state;
    state.position = 8 * readPosition - uint32_t(unread);
    state.readPosition = readPosition;
    state.directLimit = in.refillLimit - 8;
    state.direct = true;
    return state;
}

void BitReader::LeaveDirect(StripInputState& in, uint32_t readPosition, uint32_t position) {
    in.readPosition = readPosition;
    in.bitCount = int32_t(8 * readPosition - position);
    in.bitAccumulator = LastFourBytes(in.buffer, readPosition);
}

void ReverseBits(uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i)
        bytes[i] = REVERSED.bytes[bytes[i]];
}

} // namespace tb
