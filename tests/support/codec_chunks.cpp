// Chunk files, the collecting sink, codec runs, the libraries' encoders and libtiff's view of a
// file's chunks, for the library codec tests.
#include "tests/support/codec_chunks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <tiffio.h>

#ifdef TB_HAVE_ZLIB
#include <zlib.h>
#endif
#ifdef TB_HAVE_ZSTD
#include <zstd.h>
#endif
#ifdef TB_HAVE_LZMA
#include <lzma.h>
#endif
#ifdef TB_HAVE_WEBP
#include <webp/encode.h>
#endif
#ifdef TB_HAVE_JPEG
#include <jpeglib.h>
#endif

#include "codecs/strip_input.h"
#include "hostio/file_blocks.h"
#include "tests/support/test_support.h"

namespace tbtest {

void CollectingSink::Deliver(const uint8_t* row, uint32_t length) {
    if (delivered == 0) rowLength = length;
    EXPECT_EQ(length, rowLength) << "row " << delivered;
    EXPECT_GT(RowsLeft(), 0u) << "a row delivered past those wanted";
    rows.insert(rows.end(), row, row + length);
    ++delivered;
}

void CollectingSink::DeliveredDirect() {
    ADD_FAILURE() << "no direct row was offered";
}

ChunkFile WriteChunkFile(const std::string& path, const std::vector<Bytes>& chunks) {
    Bytes file(16, 0xEE);
    ChunkFile out;
    for (const Bytes& c : chunks) {
        out.offsets.push_back(uint32_t(file.size()));
        out.byteCounts.push_back(uint32_t(c.size()));
        file.insert(file.end(), c.begin(), c.end());
    }
    WriteFile(path, file);
    return out;
}

CodecRun RunCodecOn(tb::CodecDecode decode, HostFileBlock block,
                    const std::vector<uint32_t>& offsets, const std::vector<uint32_t>& byteCounts,
                    const tb::CodecRows& rows, uint32_t wanted, uint32_t cancelAt) {
    tb::StripInputState in;
    in.block = block;
    in.stripOffsets = offsets.data();
    in.stripByteCounts = byteCounts.data();
    in.stripCount = int32_t(offsets.size());
    CollectingSink sink(wanted, cancelAt);
    CodecRun run;
    run.result = decode(in, rows, sink);
    run.rows = std::move(sink.rows);
    run.delivered = sink.delivered;
    run.announced = sink.announced;
    return run;
}

CodecRun RunCodec(tb::CodecDecode decode, const std::string& path,
                  const std::vector<uint32_t>& offsets, const std::vector<uint32_t>& byteCounts,
                  const tb::CodecRows& rows, uint32_t wanted, uint32_t cancelAt) {
    FileBlock block(path);
    EXPECT_EQ(tb::FileBlockOpen(block, tb::OPEN_READ), 0);
    CodecRun run = RunCodecOn(decode, block, offsets, byteCounts, rows, wanted, cancelAt);
    tb::FileBlockClose(block);
    return run;
}

Bytes ZlibStream(const Bytes& data, int level) {
#ifdef TB_HAVE_ZLIB
    uLongf size = compressBound(uLong(data.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, data.data(), uLong(data.size()), level) != Z_OK) return {};
    out.resize(size);
    return out;
#else
    (void)data, (void)level;
    return {};
#endif
}

Bytes ZstdStream(const Bytes& data, int level) {
#ifdef TB_HAVE_ZSTD
    Bytes out(ZSTD_compressBound(data.size()));
    ZSTD_CCtx* c = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1);
    const size_t size = ZSTD_compress2(c, out.data(), out.size(), data.data(), data.size());
    ZSTD_freeCCtx(c);
    if (ZSTD_isError(size)) return {};
    out.resize(size);
    return out;
#else
    (void)data, (void)level;
    return {};
#endif
}

Bytes XzStream(const Bytes& data, uint32_t preset) {
#ifdef TB_HAVE_LZMA
    Bytes out(lzma_stream_buffer_bound(data.size()));
    size_t size = 0;
    if (lzma_easy_buffer_encode(preset, LZMA_CHECK_CRC64, nullptr, data.data(), data.size(),
                                out.data(), &size, out.size()) != LZMA_OK)
        return {};
    out.resize(size);
    return out;
#else
    (void)data, (void)preset;
    return {};
#endif
}

Bytes WebpLossless(const Bytes& pixels, uint32_t width, uint32_t height, uint32_t samples) {
#ifdef TB_HAVE_WEBP
    uint8_t* made = nullptr;
    const size_t size =
        samples == 4
            ? WebPEncodeLosslessRGBA(pixels.data(), int(width), int(height), int(width * 4), &made)
            : WebPEncodeLosslessRGB(pixels.data(), int(width), int(height), int(width * 3), &made);
    Bytes out(made, made + size);
    WebPFree(made);
    return out;
#else
    (void)pixels, (void)width, (void)height, (void)samples;
    return {};
#endif
}

#ifdef TB_HAVE_JPEG
namespace {

// in: the libjpeg input colour space; stored: the colour space of the stream.
Bytes Jpeg(const Bytes& samples, uint32_t width, uint32_t height, uint32_t components,
           J_COLOR_SPACE in, J_COLOR_SPACE stored, int quality) {
    jpeg_compress_struct c;
    jpeg_error_mgr errors;
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = width;
    c.image_height = height;
    c.input_components = int(components);
    c.in_color_space = in;
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, stored);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < height) {
        JSAMPROW row =
            const_cast<uint8_t*>(samples.data()) + size_t(c.next_scanline) * width * components;
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    Bytes out(buffer, buffer + size);
    jpeg_destroy_compress(&c);
    std::free(buffer);
    return out;
}

} // namespace
#endif

Bytes JpegStream(const Bytes& samples, uint32_t width, uint32_t height, uint32_t components,
                 int quality) {
#ifdef TB_HAVE_JPEG
    return components == 1 ? Jpeg(samples, width, height, 1, JCS_GRAYSCALE, JCS_GRAYSCALE, quality)
                           : Jpeg(samples, width, height, 3, JCS_RGB, JCS_YCbCr, quality);
#else
    (void)samples, (void)width, (void)height, (void)components, (void)quality;
    return {};
#endif
}

Bytes JpegCmykStream(const Bytes& samples, uint32_t width, uint32_t height, bool ycck,
                     int quality) {
#ifdef TB_HAVE_JPEG
    return Jpeg(samples, width, height, 4, JCS_CMYK, ycck ? JCS_YCCK : JCS_CMYK, quality);
#else
    (void)samples, (void)width, (void)height, (void)ycck, (void)quality;
    return {};
#endif
}

namespace {

// libtiff's last error message, for a test's failure text.
thread_local std::string lastLibtiffError;

void KeepLibtiffError(const char* module, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    lastLibtiffError = std::string(module ? module : "") + ": " + text;
}

} // namespace

LibtiffChunks ReadChunksWithLibtiff(const std::string& path) {
    LibtiffChunks out;
    TIFFSetWarningHandler(nullptr);
    const TIFFErrorHandler previous = TIFFSetErrorHandler(KeepLibtiffError);
    lastLibtiffError.clear();
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) {
        out.error = "libtiff cannot open it: " + lastLibtiffError;
        TIFFSetErrorHandler(previous);
        return out;
    }
    uint32_t width = 0, height = 0;
    uint16_t bits = 8, planar = 1;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &out.samplesPerPixel);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &out.compression);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &out.photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &out.predictor);
    if (bits != 8 || planar != 1) {
        out.error = "not 8-bit contiguous samples";
        TIFFClose(tif);
        TIFFSetErrorHandler(previous);
        return out;
    }
    out.tiled = TIFFIsTiled(tif) != 0;
    const uint32_t chunks = out.tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    uint64_t* offsets = nullptr;
    uint64_t* counts = nullptr;
    TIFFGetField(tif, out.tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets);
    TIFFGetField(tif, out.tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts);
    for (uint32_t i = 0; i < chunks; ++i) {
        out.offsets.push_back(uint32_t(offsets[i]));
        out.byteCounts.push_back(uint32_t(counts[i]));
    }
    uint32_t tablesLength = 0;
    void* tables = nullptr;
    if (out.compression == COMPRESSION_JPEG &&
        TIFFGetField(tif, TIFFTAG_JPEGTABLES, &tablesLength, &tables) && tablesLength > 0) {
        const auto* t = static_cast<const uint8_t*>(tables);
        out.jpegTables.assign(t, t + tablesLength);
    }
    // The samples a JPEG YCbCr image decodes to: RGB.
    uint32_t samples = out.samplesPerPixel;
    if (out.compression == COMPRESSION_JPEG && out.photometric == PHOTOMETRIC_YCBCR) {
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        samples = 3;
    }
    uint32_t chunkWidth = width, chunkRows = 0;
    if (out.tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &chunkWidth);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &chunkRows);
        out.rows.imageRows = chunks * chunkRows;
    } else {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &chunkRows);
        chunkRows = std::min(chunkRows, height);
        out.rows.imageRows = height;
    }
    out.rows.rowLength = chunkWidth * samples;
    out.rows.rowsPerChunk = chunkRows;
    out.rows.photometric = out.photometric;
    out.rows.samplesPerPixel = uint16_t(samples);
    out.rows.jpegTables = out.jpegTables.empty() ? nullptr : out.jpegTables.data();
    out.rows.jpegTablesLength = uint32_t(out.jpegTables.size());
    const tmsize_t chunkSize = out.tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
    Bytes buffer(size_t(chunkSize) + 16);
    out.ok = true;
    for (uint32_t i = 0; i < chunks; ++i) {
        const tmsize_t got = out.tiled ? TIFFReadEncodedTile(tif, i, buffer.data(), chunkSize)
                                       : TIFFReadEncodedStrip(tif, i, buffer.data(), chunkSize);
        const uint64_t rowsHere =
            std::min<uint64_t>(chunkRows, out.rows.imageRows - uint64_t(i) * chunkRows);
        const uint64_t want = rowsHere * out.rows.rowLength;
        if (got < 0 || uint64_t(got) < want) {
            out.ok = false;
            out.error = "libtiff failed on chunk " + std::to_string(i) + " (" +
                        std::to_string(got) + " bytes): " + lastLibtiffError;
            break;
        }
        out.decoded.insert(out.decoded.end(), buffer.begin(), buffer.begin() + ptrdiff_t(want));
    }
    TIFFClose(tif);
    TIFFSetErrorHandler(previous);
    return out;
}

void UndoPredictor(Bytes& rows, uint32_t rowLength, uint32_t samples) {
    for (size_t start = 0; start + rowLength <= rows.size(); start += rowLength)
        for (uint32_t i = samples; i < rowLength; ++i)
            rows[start + i] = uint8_t(rows[start + i] + rows[start + i - samples]);
}

} // namespace tbtest
