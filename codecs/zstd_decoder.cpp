// Zstandard chunks. A small chunk (its bytes fit the input buffer, its rows the row area) is
// decoded whole into the row area, which serves as its window; any other streams through
// libzstd as many rows at a time as the row area holds, with the window the frame declares
// (4 MiB for libtiff's strips, never beyond 2^ZSTD_WINDOW_LOG_LIMIT bytes). The decoder's state
// and the window come from the filter's fixed memory through ZSTD_customMem, so that a failed
// allocation inside the library reads as one. Memory: the input buffer (32 KiB), the row area
// (24 KiB or one row), the decoder's state (about 94 KiB) and, for streamed chunks, the
// frame's window.
#include "codecs/zstd_decoder.h"

#include "codecs/library_chunks.h"

#ifdef TB_HAVE_ZSTD
#define ZSTD_STATIC_LINKING_ONLY // ZSTD_customMem and ZSTD_createDCtx_advanced
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstdio>
#endif

namespace tb {

#ifndef TB_HAVE_ZSTD

const char* ZstdLibraries() {
    return nullptr;
}

int16_t ZstdDecodeChunks(StripInputState&, const CodecRows&, RowSink&) noexcept {
    return ERR_UNSUPPORTED;
}

#else

namespace {

// Windows beyond CODEC_LIBRARY_MEMORY_LIMIT (128 MiB, libzstd's own default limit) are
// refused.
constexpr int ZSTD_WINDOW_LOG_LIMIT = 27;
static_assert(uint64_t(1) << ZSTD_WINDOW_LOG_LIMIT == CODEC_LIBRARY_MEMORY_LIMIT);

void* ZstdAllocate(void*, size_t bytes) {
    return CodecAllocate(bytes);
}
void ZstdRelease(void*, void* memory) {
    CodecRelease(memory);
}

class ZstdStream {
  public:
    ~ZstdStream() {
        if (d_ != nullptr) ZSTD_freeDCtx(d_);
    }
    int16_t Start() {
        if (d_ == nullptr) {
            d_ = ZSTD_createDCtx_advanced(ZSTD_customMem{ZstdAllocate, ZstdRelease, nullptr});
            if (d_ == nullptr) return ERR_NO_MEMORY;
            if (ZSTD_isError(
                    ZSTD_DCtx_setParameter(d_, ZSTD_d_windowLogMax, ZSTD_WINDOW_LOG_LIMIT)))
                return ERR_NO_MEMORY;
        }
        frameEnded_ = false;
        return ZSTD_isError(ZSTD_DCtx_reset(d_, ZSTD_reset_session_only)) ? ERR_BAD_FILE : 0;
    }
    // A frame that ends is followed by whatever frame the chunk's next bytes begin, as
    // libzstd's streaming decode takes them; a chunk whose frames end before its rows is
    // caught by the row loop, which then sees no progress.
    StepOutcome Step(const uint8_t*& next, size_t& available, uint8_t*& out, size_t& room) {
        ZSTD_inBuffer input{next, available, 0};
        ZSTD_outBuffer output{out, room, 0};
        const size_t status = ZSTD_decompressStream(d_, &output, &input);
        frameEnded_ = status == 0;
        next += input.pos;
        available -= input.pos;
        out += output.pos;
        room -= output.pos;
        if (ZSTD_isError(status))
            return ZSTD_getErrorCode(status) == ZSTD_error_memory_allocation ? StepOutcome::NoMemory
                                                                             : StepOutcome::Failed;
        return StepOutcome::Going;
    }

    // True when `length` bytes at `data` are frames of exactly `bytes` bytes, now at `out`.
    bool DecodeWhole(const uint8_t* data, size_t length, uint8_t* out, size_t bytes) {
        if (Start() != 0) return false;
        const size_t made = ZSTD_decompressDCtx(d_, out, bytes, data, length);
        return !ZSTD_isError(made) && made == bytes;
    }

    // The last step finished a frame (its checksum, when it has one, verified): bytes after it
    // are another frame only to the row loop, never to the end check.
    bool AtFrameEnd() const { return frameEnded_; }

  private:
    ZSTD_DCtx* d_ = nullptr;
    bool frameEnded_ = false;
};

} // namespace

const char* ZstdLibraries() {
    static char text[40];
    static const int made = std::snprintf(text, sizeof text, "libzstd %s", ZSTD_versionString());
    return made > 0 ? text : "libzstd";
}

int16_t ZstdDecodeChunks(StripInputState& in, const CodecRows& rows, RowSink& sink) noexcept {
    if (sink.RowsLeft() == 0) return 0;
    FixedBuffer input(CODEC_INPUT_BYTES);
    // One row, or a whole small chunk.
    const size_t area = std::max<size_t>(rows.rowLength, WHOLE_CHUNK_BYTES);
    FixedBuffer row(area);
    if (!input || !row) return ERR_NO_MEMORY;
    ZstdStream stream;
    ChunkReader reader(in, input.get(), CODEC_INPUT_BYTES);
    return ForEachChunk(in, rows, sink, [&](int32_t chunk, uint32_t chunkRows) -> int16_t {
        if (!reader.Open(chunk)) return ERR_BAD_FILE;
        const WholeChunk small =
            DecodeWholeChunk(reader, chunkRows, rows.rowLength, row.get(), area, sink,
                             [&](const uint8_t* data, size_t length, uint8_t* out, size_t bytes) {
                                 return stream.DecodeWhole(data, length, out, bytes);
                             });
        if (small.done) return small.code;
        const int16_t started = stream.Start();
        if (started != 0) return started;
        return StreamChunkRows(reader, stream, chunkRows, rows.rowLength, row.get(), area, sink,
                               small.next, small.available);
    });
}

#endif

} // namespace tb
