// The command-line host's BMP loader on any bytes, from memory: every header size, depth,
// compression and RLE stream, with and without a background colour for transparency. The
// loaded bitmap must be one the filter can be handed: 1, 8 or 24 bits, rows as long as its
// width needs, a colour table no longer than 256 entries.
#include <cstring>

#include "fuzz/fuzz_memory.h"
#include "fuzz/fuzz_pictures.h"
#include "fuzz/fuzz_target.h"
#include "host/pictures/bitmap_size.h"
#include "host/pictures/bmp_file.h"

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

TB_FUZZ_TARGET(bmp) {
    tbfuzz::InputReader in(data, size);
    tbhost::LoadOptions options;
    const uint8_t flags = in.Byte();
    options.haveBackground = (flags & 1) != 0;
    options.background[0] = in.Byte();
    MemorySource source(in.rest(), in.restSize());
    tbhost::HostBitmap bitmap;
    std::string note, error;
    tbfuzz::HeapPeak heap;
    const bool loaded = tbhost::LoadBmpFrom(source, "fuzz.bmp", options, &bitmap, &note, &error);
    // The bitmap, a plane or rows beside it, and the reader's fixed state: never what a
    // header or chunk merely claims.
    Require(heap.Bytes() <= 2 * uint64_t(bitmap.pixels.size()) + (uint64_t(4) << 20));
    if (!loaded) {
        Require(!error.empty());
        return 0;
    }
    tbfuzz::RequireSoundPicture(bitmap);
    Require(bitmap.header.biBitCount != 24 || bitmap.colors == 0);
    return 0;
}
