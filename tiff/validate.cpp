// Descriptor validation.
#include "tiff/validate.h"

namespace tb {

int16_t ValidateDescriptor(ImageDescriptor& d, DescriptorLimits limits) {
    if (d.Buffer == nullptr || d.Header == nullptr) return ERR_BAD_DESCRIPTOR;
    if (d.StartX > d.EndX) {
        const uint16_t x = d.StartX;
        d.StartX = d.EndX;
        d.EndX = x;
    }
    if (d.StartY > d.EndY) {
        const uint16_t y = d.StartY;
        d.StartY = d.EndY;
        d.EndY = y;
    }
    const BitmapInfoHeader& h = *d.Header;
    // Only bottom-up bitmaps whose sizes fit the 16-bit row arithmetic can be addressed safely.
    if (h.biHeight < 1 || h.biHeight > 65535 || h.biWidth < 1 || h.biWidth > 65535)
        return ERR_BAD_DESCRIPTOR;
    const uint16_t width = static_cast<uint16_t>(h.biWidth);
    const uint16_t height = static_cast<uint16_t>(h.biHeight);
    if (d.EndX >= width || d.EndY >= height) return ERR_BAD_DESCRIPTOR;
    if (limits == DescriptorLimits::Strip) {
        const uint16_t endColumnLimit = h.biBitCount == 1 ? MAX_END_COLUMN_1BIT : MAX_END_COLUMN;
        if (d.EndX >= endColumnLimit || d.EndY >= MAX_END_ROW) return ERR_BAD_DESCRIPTOR;
    }
    // The whole row length is compared: its low 16 bits alone could let a 24-bit bitmap wider
    // than 21845 pixels pass with a RowBytes far shorter than its rows. A partly used last
    // byte of a 1-bit row counts: pixels are read from and written to it.
    const uint32_t rowLength = (uint32_t(h.biBitCount) * uint32_t(h.biWidth) + 7) / 8;
    if (rowLength > d.RowBytes) return ERR_BAD_DESCRIPTOR;
    if (h.biCompression != 0) return ERR_COMPRESSED_BITMAP;
    if (h.biBitCount != 1 && h.biBitCount != 8 && h.biBitCount != 24) return ERR_BAD_DEPTH;
    return 0;
}

} // namespace tb
