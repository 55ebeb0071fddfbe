// The command-line host's PNG loader on any bytes, from memory: every colour type, depth,
// interlace and chunk, with and without a background colour for transparency. The loaded
// bitmap must be one the filter can be handed (1, 8 or 24 bits, rows as long as its width
// needs, at most 256 colours), and no chunk, however long it claims to be, may make libpng or
// the loader take more memory than the bitmap needs.
#include <cstring>

#include "fuzz/fuzz_memory.h"
#include "fuzz/fuzz_target.h"
#include "host/pictures/bitmap_size.h"
#include "host/pictures/image_file.h"

namespace {

class MemorySource : public tbhost::ByteSource {
  public:
    MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    size_t Read(void* to, size_t count) override {
        const size_t n = count < size_ ? count : size_;
        std::memcpy(to, data_, n);
        data_ += n;
        size_ -= n;
        return n;
    }

  private:
    const uint8_t* data_;
    size_t size_;
};

} // namespace

TB_FUZZ_TARGET(png) {
    tbfuzz::InputReader in(data, size);
    tbhost::LoadOptions options;
    const uint8_t flags = in.Byte();
    options.haveBackground = (flags & 1) != 0;
    options.background[0] = in.Byte();
    options.background[1] = (flags & 2) ? options.background[0] : uint8_t(~options.background[0]);
    options.background[2] = options.background[0];
    MemorySource source(in.rest(), in.restSize());
    tbhost::HostBitmap bitmap;
    std::string note, error;
    tbfuzz::HeapPeak heap;
    const bool loaded = tbhost::LoadPngFrom(source, "fuzz.png", options, &bitmap, &note, &error);
    // The bitmap, a plane or rows beside it, and the reader's fixed state: never what a
    // header or chunk merely claims.
    Require(heap.Bytes() <= 2 * uint64_t(bitmap.pixels.size()) + (uint64_t(4) << 20));
    if (!loaded) {
        Require(!error.empty());
        return 0;
    }
    const BitmapInfoHeader& h = bitmap.header;
    Require(h.biBitCount == 1 || h.biBitCount == 8 || h.biBitCount == 24);
    Require(h.biWidth > 0 && h.biHeight > 0);
    Require(bitmap.rowBytes == tbhost::PaddedRowBytes(uint32_t(h.biWidth), h.biBitCount));
    Require(bitmap.rowBytes <= tbhost::MAX_ROW_BYTES);
    Require(bitmap.pixels.size() == size_t(bitmap.rowBytes) * uint32_t(h.biHeight));
    Require(bitmap.colors >= 0 && bitmap.colors <= 256);
    return 0;
}
