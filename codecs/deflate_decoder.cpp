// Deflate chunks (Compression 8 and 32946: zlib streams). A chunk whose compressed bytes and
// rows fit the work block together (as the largest chunk needs, at most 64 KiB and three rows,
// the memory a strip read may take) is read whole and decoded by libdeflate (where the build has
// it), which is the faster of the two; so is a tile whose sink offers its slot, its compressed
// bytes read into a buffer of their own (at most the tile and 64 KiB). Any other chunk, and any
// chunk libdeflate does not decode to exactly its rows, streams through zlib's inflate as many rows
// at a time as the work block holds behind its input piece, so that zlib alone decides what a chunk
// holds. Memory: the work block and zlib's state (its 32 KiB window and about 7 KiB; libdeflate's
// decompressor, about 12 KiB, comes from the C library), whatever the chunk's size.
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

// The work block beside three rows.
constexpr size_t WORK_BYTES = 65536;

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
    // One work block for the compressed input and the decoded rows together: streamed chunks
    // are read through its first CODEC_INPUT_BYTES and decoded into the rest (a row, or a
    // small chunk); it grows to hold the largest chunk of the table with its rows, as long as
    // that stays within the memory a strip read may take.
    const size_t budget = WORK_BYTES + 3 * size_t(rows.rowLength);
    size_t workBytes = CODEC_INPUT_BYTES + std::max<size_t>(rows.rowLength, WHOLE_CHUNK_BYTES);
    for (int32_t k = 0; k < in.stripCount && in.stripByteCounts != nullptr; ++k) {
        const uint64_t need = uint64_t(in.stripByteCounts[k]) +
                              uint64_t(ChunkRows(rows, uint32_t(k))) * rows.rowLength;
        if (need > workBytes && need <= budget) workBytes = size_t(need);
    }
    FixedBuffer work(workBytes);
    if (!work) return ERR_NO_MEMORY;
    uint8_t* const rowArea = work.get() + CODEC_INPUT_BYTES;
    const size_t rowAreaBytes = workBytes - CODEC_INPUT_BYTES;
#ifdef TB_HAVE_LIBDEFLATE
    WholeDecoder whole;
    GrowingBuffer tileInput;
#endif
    InflateStream stream;
    ChunkReader reader(in, work.get(), CODEC_INPUT_BYTES);

    return ForEachChunk(in, rows, sink, [&](int32_t chunk, uint32_t chunkRows) -> int16_t {
        if (!reader.Open(chunk)) return ERR_BAD_FILE;
        const uint8_t* next = nullptr;
        size_t available = 0;
        uint8_t* area = rowArea;
        size_t areaBytes = rowAreaBytes;
#ifdef TB_HAVE_LIBDEFLATE
        const uint32_t count = reader.ByteCount();
        const uint64_t bytes = uint64_t(chunkRows) * rows.rowLength;
        const ChunkArea offered = sink.WholeChunk();
        if (offered.at != nullptr && offered.rows == chunkRows &&
            offered.rowBytes == rows.rowLength && count <= WholeAreaInput(offered)) {
            // The whole chunk into the sink's area (a tile slot): its compressed bytes in one
            // read, then one call of libdeflate; a stream that is not exactly the chunk's rows
            // streams through zlib from the bytes read.
            if (!tileInput.Hold(count)) return ERR_NO_MEMORY;
            if (!reader.ReadAll(tileInput.get())) return ERR_BAD_FILE;
            if (whole.Decode(tileInput.get(), count, offered.at, size_t(bytes))) {
                sink.DeliveredChunk();
                return 0;
            }
            next = tileInput.get();
            available = count;
        } else if (uint64_t(count) + bytes <= workBytes) {
            // A chunk whose compressed bytes and rows fit the work block together: read whole
            // to its front, decoded by libdeflate right behind, and handed on from there.
            if (!reader.ReadAll(work.get())) return ERR_BAD_FILE;
            uint8_t* const out = work.get() + count;
            if (whole.Decode(work.get(), count, out, size_t(bytes))) {
                for (uint32_t r = 0; r < chunkRows && sink.RowsLeft() > 0; ++r)
                    if (!HandOnRow(sink, out + size_t(r) * rows.rowLength, rows.rowLength))
                        return ERR_CANCELLED;
                return 0;
            }
            next = work.get();
            available = count;
            area = out;
            areaBytes = workBytes - count;
        }
#endif
        const int16_t started = stream.Start();
        if (started != 0) return started;
        return StreamChunkRows(reader, stream, chunkRows, rows.rowLength, area, areaBytes, sink,
                               next, available);
    });
}

#endif

} // namespace tb
