// The command-line host's PNG loader on any bytes, from memory: every colour type, depth,
// interlace and chunk, with and without a background colour for transparency. The loaded
// bitmap must be one the filter can be handed (1, 8 or 24 bits, rows as long as its width
// needs, at most 256 colours), and no chunk, however long it claims to be, may make libpng or
// the loader take more memory than the bitmap needs.
#include <cstring>
#include <vector>
#include <zlib.h>

#include "fuzz/fuzz_memory.h"
#include "fuzz/fuzz_pictures.h"
#include "fuzz/fuzz_target.h"
#include "host/pictures/bitmap_size.h"
#include "host/pictures/image_file.h"

namespace {

class MemorySource : public tbhost::ByteSource {
  public:
    MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    size_t Read(void* to, size_t count) override {
        const size_t n = count < size_ ? count : size_;
        if (n == 0) return 0;
        std::memcpy(to, data_, n);
        data_ += n;
        size_ -= n;
        return n;
    }

  private:
    const uint8_t* data_;
    size_t size_;
};

// The checksum of every whole chunk made right, so that mutations reach what libpng does with a
// chunk's contents instead of stopping at its checksum.
void FixChecksums(std::vector<uint8_t>& png) {
    size_t at = 8; // past the signature
    while (at <= png.size() && png.size() - at >= 12) {
        const uint32_t length = uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 |
                                uint32_t(png[at + 2]) << 8 | png[at + 3];
        if (length > png.size() - at - 12) break;
        const uint32_t crc = uint32_t(crc32(0, &png[at + 4], uInt(4 + length)));
        uint8_t* end = &png[at + 8 + length];
        end[0] = uint8_t(crc >> 24), end[1] = uint8_t(crc >> 16);
        end[2] = uint8_t(crc >> 8), end[3] = uint8_t(crc);
        at += 12 + size_t(length);
    }
}

} // namespace

TB_FUZZ_TARGET(png) {
    tbfuzz::InputReader in(data, size);
    tbhost::LoadOptions options;
    const uint8_t flags = in.Byte();
    options.haveBackground = (flags & 1) != 0;
    options.background[0] = in.Byte();
    options.background[1] = (flags & 2) ? options.background[0] : uint8_t(~options.background[0]);
    options.background[2] = options.background[0];
    std::vector<uint8_t> png(in.rest(), in.rest() + in.restSize());
    if ((flags & 4) == 0 && png.size() >= 8) FixChecksums(png);
    MemorySource source(png.data(), png.size());
    tbhost::HostBitmap bitmap;
    std::string note, error;
    tbfuzz::HeapPeak heap;
    const bool loaded = tbhost::LoadPngFrom(source, "fuzz.png", options, &bitmap, &note, &error);
    // The bitmap, a plane or rows beside it, and the reader's fixed state: never what a
    // header or chunk merely claims. An interlaced picture with alpha keeps its rows whole
    // until the last pass, grey and alpha in two bytes a pixel where the bitmap has one.
    Require(heap.Bytes() <= 3 * uint64_t(bitmap.pixels.size()) + (uint64_t(4) << 20));
    if (!loaded) {
        Require(!error.empty());
        return 0;
    }
    tbfuzz::RequireSoundPicture(bitmap);
    return 0;
}
