// WebP chunks decoded by libwebp a whole chunk at a time: libwebp takes a chunk's compressed
// bytes whole and writes its whole picture, so the decode holds one chunk's compressed bytes
// and one chunk's rows (rowsPerChunk x rowLength bytes: 192 KiB for a 256 x 256 RGB tile)
// besides libwebp's own state (a few rows for lossy chunks; for lossless ones the picture
// again as 32-bit pixels). libwebp allocates through the C library; it offers no allocator.
#include "codecs/webp_decoder.h"

#include "codecs/library_chunks.h"

#ifdef TB_HAVE_WEBP
#include <webp/decode.h>

#include <algorithm>
#include <cstdio>

#include "hostio/file_blocks.h"
#endif

namespace tb {

#ifndef TB_HAVE_WEBP

const char* WebpLibraries() {
    return nullptr;
}

int16_t WebpDecodeChunks(StripInputState&, const CodecRows&, RowSink&) noexcept {
    return ERR_UNSUPPORTED;
}

#else

const char* WebpLibraries() {
    static char text[40];
    const int version = WebPGetDecoderVersion();
    static const int made = std::snprintf(text, sizeof text, "libwebp %d.%d.%d", version >> 16,
                                          (version >> 8) & 0xFF, version & 0xFF);
    return made > 0 ? text : "libwebp";
}

int16_t WebpDecodeChunks(StripInputState& in, const CodecRows& rows, RowSink& sink) noexcept {
    if (sink.RowsLeft() == 0) return 0;
    const uint32_t samples = rows.samplesPerPixel;
    if ((samples != 3 && samples != 4) || rows.rowLength % samples != 0) return ERR_BAD_FILE;
    const uint32_t width = rows.rowLength / samples;
    const int32_t fileSize = FileBlockSize(in.block);
    ChunkReader reader(in, nullptr, 0);

    return ForEachChunk(in, rows, sink, [&](int32_t chunk, uint32_t chunkRows) -> int16_t {
        if (!reader.Open(chunk)) return ERR_BAD_FILE;
        // The chunk must lie in the file before its bytes are given memory.
        if (fileSize < 0 ||
            uint64_t(in.stripOffsets[chunk]) + reader.ByteCount() > uint64_t(uint32_t(fileSize)))
            return ERR_BAD_FILE;
        FixedBuffer data(reader.ByteCount());
        if (!data) return ERR_NO_MEMORY;
        if (!reader.ReadAll(data.get())) return ERR_BAD_FILE;
        // As wide as the rows; at least the rows wanted, at most a whole chunk's (a tile at the
        // image's foot holds rows below it).
        WebPBitstreamFeatures features;
        if (WebPGetFeatures(data.get(), reader.ByteCount(), &features) != VP8_STATUS_OK ||
            features.width < 0 || uint32_t(features.width) != width || features.height < 0 ||
            uint32_t(features.height) < chunkRows ||
            uint32_t(features.height) > std::max(chunkRows, rows.rowsPerChunk))
            return ERR_BAD_FILE;
        const uint64_t bytes = uint64_t(uint32_t(features.height)) * rows.rowLength;
        if (bytes > uint64_t(INT32_MAX)) return ERR_BAD_FILE;
        FixedBuffer picture{size_t(bytes)};
        if (!picture) return ERR_NO_MEMORY;
        const uint8_t* made =
            samples == 3 ? WebPDecodeRGBInto(data.get(), reader.ByteCount(), picture.get(),
                                             size_t(bytes), int(rows.rowLength))
                         : WebPDecodeRGBAInto(data.get(), reader.ByteCount(), picture.get(),
                                              size_t(bytes), int(rows.rowLength));
        if (made == nullptr) return ERR_BAD_FILE;
        for (uint32_t r = 0; r < chunkRows && sink.RowsLeft() > 0; ++r)
            if (!HandOnRow(sink, picture.get() + size_t(r) * rows.rowLength, rows.rowLength))
                return ERR_CANCELLED;
        return 0;
    });
}

#endif

} // namespace tb
