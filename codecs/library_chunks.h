// What the library codecs share: fixed memory for their buffers and for the libraries' own
// allocations, the reader that takes one chunk from its offset for its byte count, and the
// loop that streams a chunk's rows out of a library's decoder.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "codecs/library_codecs.h"
#include "interface/host_records.h"

namespace tb {

// Fixed local memory from the platform layer for the length of a decode (counted, and failed
// by the test fault plan like every other allocation of the filter).
void* CodecAllocate(size_t bytes);
void CodecRelease(void* memory);
// items x size bytes, null when the product overflows or the allocation fails.
void* CodecAllocateArray(size_t items, size_t size);

class FixedBuffer {
  public:
    explicit FixedBuffer(size_t bytes) : data_(static_cast<uint8_t*>(CodecAllocate(bytes))) {}
    ~FixedBuffer() { CodecRelease(data_); }
    FixedBuffer(const FixedBuffer&) = delete;
    FixedBuffer& operator=(const FixedBuffer&) = delete;
    uint8_t* get() const { return data_; }
    explicit operator bool() const { return data_ != nullptr; }

  private:
    uint8_t* data_;
};

// The libraries behind each codec with their versions ("zlib 1.2.13, libdeflate 1.14"), or
// null when the build lacks them.
const char* DeflateLibraries();
const char* JpegLibraries();
const char* ZstdLibraries();
const char* LzmaLibraries();
const char* WebpLibraries();

// The rows chunk `chunk` holds; 0 past the last.
uint32_t ChunkRows(const CodecRows& rows, uint32_t chunk);

// Reads one chunk of the input's table, piece by piece into a buffer, never past the chunk's
// byte count. A read that ends before the piece it asked for (the file is shorter than the
// table says) or fails is a failure: the chunk is cut short.
class ChunkReader {
  public:
    ChunkReader(StripInputState& in, uint8_t* buffer, uint32_t capacity)
        : in_(in), buffer_(buffer), capacity_(capacity) {}
    // Positions the file at the chunk's offset (no seek when the last read ended there). False
    // when the chunk has no bytes or its offset cannot be reached.
    bool Open(int32_t chunk);
    // Reads the next piece of the chunk into the buffer: its length, 0 when the chunk has been
    // read whole, -1 when the file failed or ended first.
    int32_t Next();
    // Reads the whole chunk into `destination` (`ByteCount()` bytes): false when it cannot.
    bool ReadAll(uint8_t* destination);
    uint32_t ByteCount() const { return byteCount_; }
    uint32_t Left() const { return left_; }
    const uint8_t* data() const { return buffer_; }
    uint32_t capacity() const { return capacity_; }

  private:
    StripInputState& in_;
    uint8_t* buffer_;
    uint32_t capacity_;
    uint32_t byteCount_ = 0;
    uint32_t left_ = 0;
    int64_t position_ = -1; // where the file stands after this reader's last read; -1 unknown
};

// Runs `decode(chunk, chunkRows)` on each chunk in turn while the sink needs rows. A decode
// answers 0 once it has delivered the chunk's rows (or the sink needs none more), or a code
// that ends the whole decode. Chunks that run out before the sink is served give ERR_BAD_FILE.
template <typename DecodeChunk>
int16_t ForEachChunk(StripInputState& in, const CodecRows& rows, RowSink& sink,
                     DecodeChunk&& decode) {
    if (sink.RowsLeft() == 0) return 0;
    if (rows.rowLength == 0 || in.stripOffsets == nullptr || in.stripByteCounts == nullptr)
        return ERR_BAD_FILE;
    for (int32_t chunk = 0; chunk < in.stripCount; ++chunk) {
        const uint32_t chunkRows = ChunkRows(rows, uint32_t(chunk));
        if (chunkRows == 0) break;
        const int16_t code = decode(chunk, chunkRows);
        if (code != 0) return code;
        if (sink.RowsLeft() == 0) return 0;
    }
    return ERR_BAD_FILE;
}

// Announces and delivers a finished row: false when the host cancelled.
inline bool HandOnRow(RowSink& sink, const uint8_t* row, uint32_t length) {
    if (!sink.Announce()) return false;
    sink.Deliver(row, length);
    return true;
}

// A chunk small enough to be decoded whole: its compressed bytes fit the reader's buffer and
// its rows the row area. Such a chunk is read at once and `decode(data, length, out, bytes)`
// must make exactly its `bytes` of rows at `out`, which are then handed on (done, with the
// decode's code). A chunk that does not fit, or that the whole decode does not turn into
// exactly its rows, is left to the streaming path (not done), with the bytes already read at
// next/available, so that the streaming decoder alone decides what such a chunk holds.
struct WholeChunk {
    bool done = false;
    int16_t code = 0;
    const uint8_t* next = nullptr;
    size_t available = 0;
};

template <typename Decode>
WholeChunk DecodeWholeChunk(ChunkReader& reader, uint32_t chunkRows, uint32_t rowLength,
                            uint8_t* area, size_t areaBytes, RowSink& sink, Decode&& decode) {
    WholeChunk out;
    const uint64_t bytes = uint64_t(chunkRows) * rowLength;
    if (reader.ByteCount() > reader.capacity() || bytes > areaBytes) return out;
    const int32_t got = reader.Next();
    if (got <= 0) {
        out.done = true;
        out.code = ERR_BAD_FILE;
        return out;
    }
    if (!decode(reader.data(), size_t(got), area, size_t(bytes))) {
        out.next = reader.data();
        out.available = size_t(got);
        return out;
    }
    out.done = true;
    for (uint32_t r = 0; r < chunkRows && sink.RowsLeft() > 0; ++r)
        if (!HandOnRow(sink, area + size_t(r) * rowLength, rowLength)) {
            out.code = ERR_CANCELLED;
            break;
        }
    return out;
}

enum class StepOutcome { Going, Ended, Failed, NoMemory };

// Once every row of a chunk is out, the stream's end is read too when the chunk holds no more
// than its rows, so that its check (zlib's Adler-32, the .xz CRC, a zstd frame's checksum)
// fails a damaged chunk: 0, or ERR_BAD_FILE when the end is damaged. A stream that goes on
// past its rows (padding rows, a bomb) is taken as it stands, after one more byte of output;
// one whose end is missing has its rows complete and is taken too.
template <typename Stream>
int16_t CheckStreamEnd(ChunkReader& reader, Stream& stream, const uint8_t* next, size_t available) {
    uint8_t probe = 0;
    while (!stream.AtFrameEnd()) {
        if (available == 0 && reader.Left() > 0) {
            const int32_t got = reader.Next();
            if (got <= 0) return ERR_BAD_FILE;
            next = reader.data();
            available = size_t(got);
        }
        uint8_t* out = &probe;
        size_t room = 1;
        const size_t inBefore = available;
        switch (stream.Step(next, available, out, room)) {
        case StepOutcome::Failed:
            return ERR_BAD_FILE;
        case StepOutcome::NoMemory:
            return ERR_NO_MEMORY;
        case StepOutcome::Ended:
            return 0;
        case StepOutcome::Going:
            if (room == 0) return 0; // more output than the rows
            if (available == inBefore && (available > 0 || reader.Left() == 0)) return 0;
            break;
        }
    }
    return 0;
}

// Streams `chunkRows` rows (fewer once the sink is served) out of a library's decoder that
// `stream` wraps, whose Step consumes input at next/available and writes output at out/room.
// The reader is open on the chunk; its buffer may already hold `available` unread bytes at
// `next`. Rows are decoded as many at a time as the area holds (`areaBytes`, at least one
// row), which keeps the library in its fast loops, and handed on once complete: a failure
// hands on the complete rows before it and never the row it cut short. Output never goes past
// the rows the chunk and the sink still take, so a stream that would make more than its rows
// is never decoded further than they are.
template <typename Stream>
int16_t StreamChunkRows(ChunkReader& reader, Stream& stream, uint32_t chunkRows, uint32_t rowLength,
                        uint8_t* area, size_t areaBytes, RowSink& sink, const uint8_t* next,
                        size_t available) {
    const uint32_t areaRows = uint32_t(std::max<size_t>(1, areaBytes / rowLength));
    bool ended = false;
    for (uint32_t r = 0; r < chunkRows && sink.RowsLeft() > 0;) {
        const uint32_t batch = std::min({areaRows, chunkRows - r, sink.RowsLeft()});
        uint8_t* out = area;
        size_t room = size_t(batch) * rowLength;
        int16_t failure = 0;
        while (room > 0 && failure == 0) {
            if (ended) { // the stream ended before its rows did
                failure = ERR_BAD_FILE;
                break;
            }
            if (available == 0 && reader.Left() > 0) {
                const int32_t got = reader.Next();
                if (got <= 0) {
                    failure = ERR_BAD_FILE;
                    break;
                }
                next = reader.data();
                available = size_t(got);
            }
            const size_t inBefore = available;
            const size_t roomBefore = room;
            switch (stream.Step(next, available, out, room)) {
            case StepOutcome::Failed:
                failure = ERR_BAD_FILE;
                break;
            case StepOutcome::NoMemory:
                failure = ERR_NO_MEMORY;
                break;
            case StepOutcome::Ended:
                ended = true;
                break;
            case StepOutcome::Going:
                // Nothing taken and nothing made: the stream wants bytes the chunk lacks.
                if (available == inBefore && room == roomBefore &&
                    (available > 0 || reader.Left() == 0))
                    failure = ERR_BAD_FILE;
                break;
            }
        }
        const auto complete = static_cast<uint32_t>(size_t(out - area) / rowLength);
        for (uint32_t k = 0; k < complete; ++k)
            if (!HandOnRow(sink, area + size_t(k) * rowLength, rowLength)) return ERR_CANCELLED;
        if (failure != 0) return failure;
        r += batch;
        if (r == chunkRows && !ended) return CheckStreamEnd(reader, stream, next, available);
    }
    return 0;
}

} // namespace tb
