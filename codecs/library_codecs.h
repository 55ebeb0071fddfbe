// The compressions decoded through the libraries made for them (zlib and libdeflate,
// libjpeg-turbo, libzstd, liblzma, libwebp): the rows their chunks hold, one decode entry per
// codec, and the list of those this build has.
//
// Every decode takes the chunks (strips, or tiles handed in the same table) of the strip
// input's table in order, each read from its offset for its byte count and no further, and
// hands the rows they decode to the sink until it needs no more. Chunk k holds
// min(rowsPerChunk, imageRows - k x rowsPerChunk) rows of rowLength bytes, as the file holds
// them (before any predictor). A decode answers 0 only when every row the sink took came from
// its chunk's data; a chunk that is missing, cut short, larger than its rows allow in any
// dimension the codec states, or that fails to decode gives ERR_BAD_FILE (rows delivered
// before stay delivered); a cancel at the sink's Announce gives ERR_CANCELLED; a failed
// allocation (the decode's own buffers or the library's state) gives ERR_NO_MEMORY. A build
// without a codec's library answers ERR_UNSUPPORTED from its entry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs/row_sink.h"
#include "codecs/strip_input.h"

namespace tb {

// The Compression values these codecs read.
enum class LibraryCompression : uint16_t {
    Jpeg = 7,
    AdobeDeflate = 8,
    Deflate = 32946,
    Lzma = 34925,
    Zstd = 50000,
    Webp = 50001,
};

// What a library codec keeps from one chunk to the next while a read hands it its chunks one
// decode call at a time (tiles, planes stored apart): the JPEG decompressor with the file's
// tables loaded. The read keeps one session for its length and passes it in CodecRows to
// every decode of the image; a decode given none keeps its state for the call alone. The
// session's end frees what the codec kept.
class CodecSession {
  public:
    CodecSession() = default;
    ~CodecSession() { End(); }
    CodecSession(const CodecSession&) = delete;
    CodecSession& operator=(const CodecSession&) = delete;
    // What the codec kept, once a decode of this read has made it; null before.
    void* state() const { return state_; }
    // Keeps `state` for the decodes after, freed by `end` when the session ends.
    void Keep(void* state, void (*end)(void*)) {
        End();
        state_ = state;
        end_ = end;
    }
    void End() {
        if (end_ != nullptr) end_(state_);
        state_ = nullptr;
        end_ = nullptr;
    }

  private:
    void* state_ = nullptr;
    void (*end_)(void*) = nullptr;
};

struct CodecRows {
    uint32_t rowLength = 0;    // bytes of one decoded row of the chunk
    uint32_t rowsPerChunk = 0; // rows of every chunk but the last (a tile's length for tiles);
                               // 0, or more than imageRows: one chunk holds them all
    uint32_t imageRows = 0;    // rows the chunks hold in all
    // JPEG only: the file's JPEGTables (may be empty), Photometric, samples per pixel.
    const uint8_t* jpegTables = nullptr;
    uint32_t jpegTablesLength = 0;
    uint16_t photometric = 0;
    uint16_t samplesPerPixel = 0;
    // The read's session, when it decodes its chunks in several calls; null otherwise.
    CodecSession* session = nullptr;
};

// Bytes of the input buffer every library codec reads its chunks through: the most one file
// block read transfers (MAX_TRANSFER), so that each piece is one read.
constexpr uint32_t CODEC_INPUT_BYTES = 32767;
// Deflate and Zstandard chunks whose compressed bytes fit the input buffer and whose rows fit
// this many bytes (or one row, when that is longer) are decoded whole (Deflate by libdeflate,
// Zstandard without a window of its own); the rest stream through zlib and libzstd.
constexpr uint32_t WHOLE_CHUNK_BYTES = 24576;
// The most a zstd frame's window, an LZMA dictionary and libjpeg's work areas may take.
constexpr uint64_t CODEC_LIBRARY_MEMORY_LIMIT = uint64_t(1) << 27;

int16_t DeflateDecodeChunks(StripInputState& in, const CodecRows& rows, RowSink& sink) noexcept;
int16_t JpegDecodeChunks(StripInputState& in, const CodecRows& rows, RowSink& sink) noexcept;
int16_t ZstdDecodeChunks(StripInputState& in, const CodecRows& rows, RowSink& sink) noexcept;
int16_t LzmaDecodeChunks(StripInputState& in, const CodecRows& rows, RowSink& sink) noexcept;
int16_t WebpDecodeChunks(StripInputState& in, const CodecRows& rows, RowSink& sink) noexcept;

using CodecDecode = int16_t (*)(StripInputState&, const CodecRows&, RowSink&) noexcept;

// One compression read through a library, as this build has it.
struct LibraryCodec {
    LibraryCompression compression;
    const char* name;    // "Deflate", "JPEG", ...
    const char* library; // the library that decodes it: "zlib", "libjpeg-turbo", ...
    bool present;        // built with that library
    CodecDecode decode;
};

// The codec for a Compression value, or null when none of these reads it.
const LibraryCodec* FindLibraryCodec(uint16_t compression);
// Every library codec, present or not, in Compression order; `count` receives how many.
const LibraryCodec* LibraryCodecTable(size_t& count);

// The codecs this build has, with their libraries' versions, as one line for `--version` and
// `info`: "Deflate (zlib 1.2.13, libdeflate 1.14), JPEG (libjpeg-turbo 2.1.5), ...", and
// "none" when it has none. Writes at most `size` bytes with the terminating zero; answers the
// length of the whole line.
size_t DescribeLibraryCodecs(char* out, size_t size);
// Why a compression of these is refused by this build: "Zstandard compression needs libzstd,
// which this build does not have"; null when the build has it, or for any other value.
const char* MissingCodecMessage(uint16_t compression);

} // namespace tb
