// Deflate chunks (Compression 8 and 32946: zlib streams). A chunk whose compressed bytes fit
// the input buffer and whose rows fit the row area (WHOLE_CHUNK_BYTES, or one row when that is
// longer) is decoded whole by libdeflate (where the build has it), which is the faster of the
// two; any other chunk, and any chunk libdeflate does not decode to exactly its rows, streams
// through zlib's inflate as many rows at a time as the row area holds, so that zlib alone
// decides what a chunk holds. Memory: the input buffer (32 KiB), the row area (24 KiB or one
// row) and zlib's state (its 32 KiB window and about 7 KiB; libdeflate's decompressor, about
// 12 KiB, comes from the C library), whatever the chunk's size.
#include "codecs/deflate_decoder.h"

#include "codecs/library_chunks.h"

#ifdef TB_HAVE_ZLIB
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#endif
#ifdef TB_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace tb {

#ifndef TB_HAVE_ZLIB

const char* DeflateLibraries() {
    return nullptr;
}

int16_t DeflateDecodeChunks(StripInputState&, const CodecRows&, RowSink&) noexcept {
    return ERR_UNSUPPORTED;
}

#else

namespace {

voidpf ZlibAllocate(voidpf, uInt items, uInt size) {
    return CodecAllocateArray(items, size);
}

void ZlibRelease(voidpf, voidpf memory) {
    CodecRelease(memory);
}

// zlib's inflate over one chunk at a time; its state lives from the first chunk that needs it
// to the end of the decode.
class InflateStream {
  public:
    InflateStream() {
        std::memset(&z_, 0, sizeof z_);
        z_.zalloc = ZlibAllocate;
        z_.zfree = ZlibRelease;
    }
    ~InflateStream() {
        if (open_) inflateEnd(&z_);
    }
    InflateStream(const InflateStream&) = delete;
    InflateStream& operator=(const InflateStream&) = delete;

    // Ready for a new chunk's stream: 0, or ERR_NO_MEMORY.
    int16_t Start() {
        if (open_) return inflateReset(&z_) == Z_OK ? 0 : ERR_BAD_FILE;
        const int status = inflateInit(&z_);
        if (status == Z_MEM_ERROR) return ERR_NO_MEMORY;
        if (status != Z_OK) return ERR_BAD_FILE;
        open_ = true;
        return 0;
    }

    StepOutcome Step(const uint8_t*& next, size_t& available, uint8_t*& out, size_t& room) {
        // zlib counts in uInt: the buffers here are far below its limit.
        z_.next_in = const_cast<Bytef*>(next);
        z_.avail_in = static_cast<uInt>(available);
        z_.next_out = out;
        z_.avail_out = static_cast<uInt>(room);
        const int status = inflate(&z_, Z_NO_FLUSH);
        next = z_.next_in;
        available = z_.avail_in;
        out = z_.next_out;
        room = z_.avail_out;
        switch (status) {
        case Z_OK:
        case Z_BUF_ERROR: // no progress was possible: the caller tells why
            return StepOutcome::Going;
        case Z_STREAM_END:
            return StepOutcome::Ended;
        case Z_MEM_ERROR:
            return StepOutcome::NoMemory;
        default:
            return StepOutcome::Failed;
        }
    }

    // zlib says when its stream ends.
    bool AtFrameEnd() const { return false; }

  private:
    z_stream z_;
    bool open_ = false;
};

#ifdef TB_HAVE_LIBDEFLATE
// libdeflate's decompressor, made on the first whole chunk. Its own allocation goes through
// the C library: libdeflate's allocator is one setting for the whole process, shared with any
// other user of the library in it, so the filter leaves it alone.
class WholeDecoder {
  public:
    ~WholeDecoder() {
        if (d_ != nullptr) libdeflate_free_decompressor(d_);
    }
    // True when `length` bytes at `data` are a zlib stream of exactly `bytes` bytes, which
    // are then at `out`.
    bool Decode(const uint8_t* data, size_t length, uint8_t* out, size_t bytes) {
        if (d_ == nullptr && !failed_) {
            d_ = libdeflate_alloc_decompressor();
            failed_ = d_ == nullptr;
        }
        if (d_ == nullptr) return false;
        size_t made = 0;
        return libdeflate_zlib_decompress(d_, data, length, out, bytes, &made) ==
                   LIBDEFLATE_SUCCESS &&
               made == bytes;
    }

  private:
    libdeflate_decompressor* d_ = nullptr;
    bool failed_ = false;
};

// The compressed bytes of a chunk decoded whole into a sink's area: as long as the area and
// 64 KiB, so that a stream that barely compresses (stored blocks) still fits.
uint64_t WholeAreaInput(const ChunkArea& area) {
    return uint64_t(area.rows) * area.rowBytes + 65536;
}

// The input of such chunks: as long as the longest chunk so far.
class GrowingBuffer {
  public:
    ~GrowingBuffer() { CodecRelease(data_); }
    bool Hold(size_t bytes) {
        if (bytes <= capacity_) return true;
        CodecRelease(data_);
        data_ = static_cast<uint8_t*>(CodecAllocate(bytes));
        capacity_ = data_ != nullptr ? bytes : 0;
        return data_ != nullptr;
    }
    uint8_t* get() const { return data_; }

  private:
    uint8_t* data_ = nullptr;
    size_t capacity_ = 0;
};
#endif

} // namespace

const char* DeflateLibraries() {
#ifdef TB_HAVE_LIBDEFLATE
    static char text[64];
    static const int made = std::snprintf(text, sizeof text, "zlib %s, libdeflate %s",
                                          zlibVersion(), LIBDEFLATE_VERSION_STRING);
#else
    static char text[48];
    static const int made = std::snprintf(text, sizeof text, "zlib %s", zlibVersion());
#endif
    return made > 0 ? text : "zlib";
}

int16_t DeflateDecodeChunks(StripInputState& in, const CodecRows& rows, RowSink& sink) noexcept {
    if (sink.RowsLeft() == 0) return 0;
    FixedBuffer input(CODEC_INPUT_BYTES);
#ifdef TB_HAVE_LIBDEFLATE
    // Whole chunks are decoded into the row area, which holds one row or a whole small chunk.
    const size_t rowArea = std::max<size_t>(rows.rowLength, WHOLE_CHUNK_BYTES);
    WholeDecoder whole;
    GrowingBuffer tileInput;
#else
    const size_t rowArea = rows.rowLength;
#endif
    FixedBuffer row(rowArea);
    if (!input || !row) return ERR_NO_MEMORY;
    InflateStream stream;
    ChunkReader reader(in, input.get(), CODEC_INPUT_BYTES);

    return ForEachChunk(in, rows, sink, [&](int32_t chunk, uint32_t chunkRows) -> int16_t {
        if (!reader.Open(chunk)) return ERR_BAD_FILE;
        const uint8_t* next = nullptr;
        size_t available = 0;
#ifdef TB_HAVE_LIBDEFLATE
        const ChunkArea area = sink.WholeChunk();
        if (area.at != nullptr && area.rows == chunkRows && area.rowBytes == rows.rowLength &&
            reader.ByteCount() <= WholeAreaInput(area)) {
            // The whole chunk into the sink's area: its compressed bytes in one read, then
            // one call of libdeflate; a stream that is not exactly the chunk's rows streams
            // through zlib from the bytes read.
            if (!tileInput.Hold(reader.ByteCount())) return ERR_NO_MEMORY;
            if (!reader.ReadAll(tileInput.get())) return ERR_BAD_FILE;
            const size_t bytes = size_t(area.rows) * area.rowBytes;
            if (whole.Decode(tileInput.get(), reader.ByteCount(), area.at, bytes)) {
                sink.DeliveredChunk();
                return 0;
            }
            const int16_t started = stream.Start();
            if (started != 0) return started;
            return StreamChunkRows(reader, stream, chunkRows, rows.rowLength, row.get(), rowArea,
                                   sink, tileInput.get(), reader.ByteCount());
        }
        const WholeChunk small =
            DecodeWholeChunk(reader, chunkRows, rows.rowLength, row.get(), rowArea, sink,
                             [&](const uint8_t* data, size_t length, uint8_t* out, size_t bytes) {
                                 return whole.Decode(data, length, out, bytes);
                             });
        if (small.done) return small.code;
        next = small.next;
        available = small.available;
#endif
        const int16_t started = stream.Start();
        if (started != 0) return started;
        return StreamChunkRows(reader, stream, chunkRows, rows.rowLength, row.get(), rowArea, sink,
                               next, available);
    });
}

#endif

} // namespace tb
