// The host's in-memory bitmap.
#include "host/bmp_file.h"

#include <new>

namespace tbhost {

void PixelBuffer::Reset(size_t bytes) {
    std::free(data_);
    data_ = nullptr;
    size_ = 0;
    data_ = static_cast<uint8_t*>(std::calloc(bytes ? bytes : 1, 1));
    if (data_ == nullptr) throw std::bad_alloc();
    size_ = bytes;
}

void HostBitmap::Allocate(int32_t width, int32_t height, uint16_t bits) {
    header = BitmapInfoHeader{};
    header.biSize = sizeof(BitmapInfoHeader);
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = bits;
    // Rows are padded to 4 bytes: 10 pixels of 24 bits are 240 bits, (240 + 31) / 32 = 8 words, 32
    // bytes.
    rowBytes = ((uint32_t(width) * bits + 31) / 32) * 4;
    pixels.Reset(size_t(rowBytes) * uint32_t(height));
    palette.assign(256, RgbQuad{0, 0, 0, 0});
    colors = 0;
}

// The descriptor borrows the pixels, palette and header, so it must not outlive this bitmap or a
// later Allocate.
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
