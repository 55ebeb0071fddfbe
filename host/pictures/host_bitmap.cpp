// The host's in-memory bitmap.
#include "host/pictures/bmp_file.h"

#include "host/pictures/bitmap_size.h"

#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace tbhost {

namespace {

#if defined(__linux__)
// Large bitmaps are mapped in huge pages where the system offers them: a 36 MB picture then
// costs 18 page faults instead of 9000, which is a quarter of the time of a whole read.
constexpr size_t HUGE_PAGE = size_t(2) << 20;
constexpr size_t MAPPED_FROM = size_t(4) << 20;
#endif

} // namespace

void PixelBuffer::Release() {
    if (borrowed_) {
        data_ = nullptr;
        size_ = 0;
        borrowed_ = false;
        return;
    }
#if defined(__linux__)
    if (mapped_) {
        munmap(base_, mapped_);
        data_ = base_ = nullptr;
        mapped_ = 0;
        size_ = 0;
        return;
    }
#endif
    std::free(data_);
    data_ = nullptr;
    size_ = 0;
}

void PixelBuffer::Reset(size_t bytes) {
    Release();
#if defined(__linux__)
    if (bytes >= MAPPED_FROM) {
        const size_t length = (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
        void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        madvise(p, length, MADV_HUGEPAGE);
        data_ = base_ = static_cast<uint8_t*>(p);
        mapped_ = length;
        size_ = bytes;
        return;
    }
#endif
    data_ = static_cast<uint8_t*>(std::calloc(bytes ? bytes : 1, 1));
    if (data_ == nullptr) throw std::bad_alloc();
    size_ = bytes;
}

void PixelBuffer::Borrow(uint8_t* memory, size_t bytes) {
    Release();
    data_ = memory;
    size_ = bytes;
    borrowed_ = true;
}

namespace {

// The header of a width x height bitmap at `bits`, and its size; throws std::bad_alloc for a
// size beyond every host bitmap's bounds.
BitmapSize SetHeader(HostBitmap* bitmap, int32_t width, int32_t height, uint16_t bits) {
    BitmapInfoHeader& header = bitmap->header;
    header = BitmapInfoHeader{};
    header.biSize = sizeof(BitmapInfoHeader);
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = bits;
    BitmapSize size;
    if (width < 0 || height < 0 ||
        SizeBitmap(uint32_t(width), uint32_t(height), bits, MAX_ROW_BYTES, MAX_BITMAP_BYTES,
                   &size) != SizeProblem::None)
        throw std::bad_alloc();
    bitmap->rowBytes = uint32_t(size.rowBytes);
    bitmap->palette.assign(256, RgbQuad{0, 0, 0, 0});
    bitmap->colors = 0;
    return size;
}

} // namespace

void HostBitmap::AllocateAt(int32_t width, int32_t height, uint16_t bits, uint8_t* memory) {
    pixels.Borrow(memory, size_t(SetHeader(this, width, height, bits).bytes));
}

void HostBitmap::Allocate(int32_t width, int32_t height, uint16_t bits) {
    pixels.Reset(size_t(SetHeader(this, width, height, bits).bytes));
}

ImageDescriptor HostBitmap::Descriptor(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) {
    ImageDescriptor d{};
    d.Buffer = pixels.data();
    d.StartX = x0;
    d.StartY = y0;
    d.EndX = x1;
    d.EndY = y1;
    d.RowBytes = static_cast<uint16_t>(rowBytes);
    d.Palette = header.biBitCount == 24 ? nullptr : palette.data();
    d.Colors = static_cast<int16_t>(colors);
    d.TypeFlags = 0;
    d.Header = &header;
    return d;
}

} // namespace tbhost
