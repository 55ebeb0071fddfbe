// The table of library codecs, the chunk reader and the fixed memory they all use.
#include "codecs/library_codecs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "codecs/library_chunks.h"
#include "hostio/file_blocks.h"
#include "hostio/platform.h"
#include "tiff/tiff_tags.h"

namespace tb {

static_assert(CODEC_INPUT_BYTES <= uint32_t(MAX_TRANSFER), "an input piece is one read");
namespace {

#ifdef TB_HAVE_ZLIB
constexpr bool HAVE_DEFLATE = true;
#else
constexpr bool HAVE_DEFLATE = false;
#endif
#ifdef TB_HAVE_JPEG
constexpr bool HAVE_JPEG = true;
#else
constexpr bool HAVE_JPEG = false;
#endif
#ifdef TB_HAVE_ZSTD
constexpr bool HAVE_ZSTD = true;
#else
constexpr bool HAVE_ZSTD = false;
#endif
#ifdef TB_HAVE_LZMA
constexpr bool HAVE_LZMA = true;
#else
constexpr bool HAVE_LZMA = false;
#endif
#ifdef TB_HAVE_WEBP
constexpr bool HAVE_WEBP = true;
#else
constexpr bool HAVE_WEBP = false;
#endif

using C = LibraryCompression;

// In Compression order; both Deflate values share one entry's decode.
constexpr LibraryCodec CODECS[] = {
    {C::Jpeg, "JPEG", "libjpeg-turbo", HAVE_JPEG, JpegDecodeChunks},
    {C::AdobeDeflate, "Deflate", "zlib", HAVE_DEFLATE, DeflateDecodeChunks},
    {C::Deflate, "Deflate", "zlib", HAVE_DEFLATE, DeflateDecodeChunks},
    {C::Lzma, "LZMA", "liblzma", HAVE_LZMA, LzmaDecodeChunks},
    {C::Zstd, "Zstandard", "libzstd", HAVE_ZSTD, ZstdDecodeChunks},
    {C::Webp, "WebP", "libwebp", HAVE_WEBP, WebpDecodeChunks},
};

const char* LibrariesOf(C compression) {
    switch (compression) {
    case C::Jpeg:
        return JpegLibraries();
    case C::AdobeDeflate:
    case C::Deflate:
        return DeflateLibraries();
    case C::Lzma:
        return LzmaLibraries();
    case C::Zstd:
        return ZstdLibraries();
    case C::Webp:
        return WebpLibraries();
    }
    return nullptr;
}

// Appends text to out[0..size) at `length`, keeping the zero; answers the new whole length.
size_t Append(char* out, size_t size, size_t length, const char* text) {
    const size_t n = std::strlen(text);
    if (size > 0 && length + 1 < size) {
        const size_t room = size - 1 - length;
        std::memcpy(out + length, text, std::min(n, room));
        out[std::min(length + n, size - 1)] = 0;
    }
    return length + n;
}

} // namespace

void* CodecAllocate(size_t bytes) {
    return platform::LocalAllocFixed(bytes == 0 ? 1 : bytes);
}

void CodecRelease(void* memory) {
    if (memory != nullptr) platform::LocalFreeFixed(memory);
}

void* CodecAllocateArray(size_t items, size_t size) {
    if (size != 0 && items > SIZE_MAX / size) return nullptr;
    return CodecAllocate(items * size);
}

uint32_t ChunkRows(const CodecRows& rows, uint32_t chunk) {
    const uint64_t per = rows.rowsPerChunk == 0 || rows.rowsPerChunk > rows.imageRows
                             ? rows.imageRows
                             : rows.rowsPerChunk;
    const uint64_t start = uint64_t(chunk) * per;
    if (per == 0 || start >= rows.imageRows) return 0;
    return static_cast<uint32_t>(std::min<uint64_t>(per, rows.imageRows - start));
}

bool ChunkReader::Open(int32_t chunk) {
    byteCount_ = in_.stripByteCounts[chunk];
    left_ = byteCount_;
    const uint32_t offset = in_.stripOffsets[chunk];
    // File positions are signed 32-bit: an offset past them cannot be reached.
    if (byteCount_ == 0 || offset > uint32_t(INT32_MAX)) return false;
    if (position_ == int64_t(offset)) return true;
    position_ = -1;
    if (FileBlockSeek(in_.block, static_cast<int32_t>(offset), 0) != 0) return false;
    position_ = offset;
    return true;
}

int32_t ChunkReader::Next() {
    if (left_ == 0) return 0;
    const uint32_t want = std::min(left_, capacity_);
    const int32_t got = FileBlockReadFully(in_.block, buffer_, want);
    if (got < 0 || uint32_t(got) != want) {
        left_ = 0;
        position_ = -1;
        return -1;
    }
    left_ -= want;
    position_ += want;
    // FillOrder 2 stores every byte's bits reversed: they reach the codec as written.
    if (in_.fillOrder == FILL_ORDER_LSB_FIRST) ReverseBits(buffer_, want);
    return got;
}

bool ChunkReader::ReadAll(uint8_t* destination) {
    if (left_ != byteCount_) return false;
    const int32_t got = FileBlockReadFully(in_.block, destination, byteCount_);
    left_ = 0;
    const bool whole = got >= 0 && uint32_t(got) == byteCount_;
    position_ = whole ? position_ + byteCount_ : -1;
    if (whole && in_.fillOrder == FILL_ORDER_LSB_FIRST) ReverseBits(destination, byteCount_);
    return whole;
}

const LibraryCodec* FindLibraryCodec(uint16_t compression) {
    for (const LibraryCodec& codec : CODECS)
        if (uint16_t(codec.compression) == compression) return &codec;
    return nullptr;
}

const LibraryCodec* LibraryCodecTable(size_t& count) {
    count = sizeof CODECS / sizeof CODECS[0];
    return CODECS;
}

size_t DescribeLibraryCodecs(char* out, size_t size) {
    if (size > 0) out[0] = 0;
    size_t length = 0;
    const char* last = nullptr;
    for (const LibraryCodec& codec : CODECS) {
        const char* libraries = LibrariesOf(codec.compression);
        // The two Deflate values are one codec.
        if (!codec.present || libraries == nullptr || codec.name == last) continue;
        if (length > 0) length = Append(out, size, length, ", ");
        length = Append(out, size, length, codec.name);
        length = Append(out, size, length, " (");
        length = Append(out, size, length, libraries);
        length = Append(out, size, length, ")");
        last = codec.name;
    }
    if (length == 0) length = Append(out, size, 0, "none");
    return length;
}

const char* MissingCodecMessage(uint16_t compression) {
    switch (static_cast<C>(compression)) {
    case C::Jpeg:
        return HAVE_JPEG ? nullptr
                         : "JPEG compression needs libjpeg-turbo, which this build does not have";
    case C::AdobeDeflate:
    case C::Deflate:
        return HAVE_DEFLATE ? nullptr
                            : "Deflate compression needs zlib, which this build does not have";
    case C::Lzma:
        return HAVE_LZMA ? nullptr
                         : "LZMA compression needs liblzma, which this build does not have";
    case C::Zstd:
        return HAVE_ZSTD ? nullptr
                         : "Zstandard compression needs libzstd, which this build does not have";
    case C::Webp:
        return HAVE_WEBP ? nullptr
                         : "WebP compression needs libwebp, which this build does not have";
    }
    return nullptr;
}

} // namespace tb
