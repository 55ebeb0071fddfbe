// LZMA chunks streamed through liblzma as many rows at a time as the row area (24 KiB, or one
// row) holds, through the 32 KiB input buffer. The decoder's state and the stream's
// dictionary (as large as the stream declares: 8 MiB at libtiff's default preset, never beyond
// CODEC_LIBRARY_MEMORY_LIMIT) come from the filter's fixed memory through an lzma_allocator,
// made once for the decode and reused by every chunk whose dictionary is no larger.
#include "codecs/lzma_decoder.h"

#include "codecs/library_chunks.h"

#ifdef TB_HAVE_LZMA
#include <lzma.h>

#include <algorithm>
#include <cstdio>
#endif

namespace tb {

#ifndef TB_HAVE_LZMA

const char* LzmaLibraries() {
    return nullptr;
}

int16_t LzmaDecodeChunks(StripInputState&, const CodecRows&, RowSink&) noexcept {
    return ERR_UNSUPPORTED;
}

#else

namespace {

void* LzmaAllocate(void*, size_t items, size_t size) {
    return CodecAllocateArray(items, size);
}
void LzmaRelease(void*, void* memory) {
    CodecRelease(memory);
}

const lzma_allocator LZMA_ALLOCATOR = {LzmaAllocate, LzmaRelease, nullptr};

class LzmaStream {
  public:
    LzmaStream() { s_.allocator = &LZMA_ALLOCATOR; }
    ~LzmaStream() { lzma_end(&s_); }
    LzmaStream(const LzmaStream&) = delete;
    LzmaStream& operator=(const LzmaStream&) = delete;

    int16_t Start() {
        switch (lzma_stream_decoder(&s_, CODEC_LIBRARY_MEMORY_LIMIT, 0)) {
        case LZMA_OK:
            return 0;
        case LZMA_MEM_ERROR:
            return ERR_NO_MEMORY;
        default:
            return ERR_BAD_FILE;
        }
    }

    StepOutcome Step(const uint8_t*& next, size_t& available, uint8_t*& out, size_t& room) {
        s_.next_in = next;
        s_.avail_in = available;
        s_.next_out = out;
        s_.avail_out = room;
        const lzma_ret status = lzma_code(&s_, LZMA_RUN);
        next = s_.next_in;
        available = s_.avail_in;
        out = s_.next_out;
        room = s_.avail_out;
        switch (status) {
        case LZMA_OK:
        case LZMA_BUF_ERROR: // no progress was possible: the caller tells why
            return StepOutcome::Going;
        case LZMA_STREAM_END:
            return StepOutcome::Ended;
        case LZMA_MEM_ERROR:
            return StepOutcome::NoMemory;
        default: // damaged data, a damaged header, a dictionary beyond the limit...
            return StepOutcome::Failed;
        }
    }

    // liblzma says when its stream ends.
    bool AtFrameEnd() const { return false; }

  private:
    lzma_stream s_ = LZMA_STREAM_INIT;
};

} // namespace

const char* LzmaLibraries() {
    static char text[40];
    static const int made = std::snprintf(text, sizeof text, "liblzma %s", lzma_version_string());
    return made > 0 ? text : "liblzma";
}

int16_t LzmaDecodeChunks(StripInputState& in, const CodecRows& rows, RowSink& sink) noexcept {
    if (sink.RowsLeft() == 0) return 0;
    FixedBuffer input(CODEC_INPUT_BYTES);
    // Rows are decoded as many at a time as this holds.
    const size_t area = std::max<size_t>(rows.rowLength, WHOLE_CHUNK_BYTES);
    FixedBuffer row(area);
    if (!input || !row) return ERR_NO_MEMORY;
    LzmaStream stream;
    ChunkReader reader(in, input.get(), CODEC_INPUT_BYTES);
    return ForEachChunk(in, rows, sink, [&](int32_t chunk, uint32_t chunkRows) -> int16_t {
        if (!reader.Open(chunk)) return ERR_BAD_FILE;
        const int16_t started = stream.Start();
        if (started != 0) return started;
        return StreamChunkRows(reader, stream, chunkRows, rows.rowLength, row.get(), area, sink,
                               nullptr, 0);
    });
}

#endif

} // namespace tb
