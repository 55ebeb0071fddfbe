// Descriptor validation.
#include "tiff/validate.h"

namespace tb {

namespace {

// The limits of the area's right column and bottom row (exclusive), besides the bitmap's own.
struct AreaLimits {
    uint16_t endColumn1Bit;
    uint16_t endColumn;
    uint32_t endRow;
};

int16_t Validate(ImageDescriptor& d, const AreaLimits& limits) {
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
    const uint16_t endColumnLimit = h.biBitCount == 1 ? limits.endColumn1Bit : limits.endColumn;
    if (d.EndX >= width || d.EndX >= endColumnLimit || d.EndY >= height || d.EndY >= limits.endRow)
        return ERR_BAD_DESCRIPTOR;
    // The whole row length is compared: its low 16 bits alone could let a 24-bit bitmap wider
    // than 21845 pixels pass with a RowBytes far shorter than its rows. A partly used last
    // byte of a 1-bit row counts: pixels are read from and written to it.
    const uint32_t rowLength = (uint32_t(h.biBitCount) * uint32_t(h.biWidth) + 7) / 8;
    if (rowLength > d.RowBytes) return ERR_BAD_DESCRIPTOR;
    if (h.biCompression != 0) return ERR_COMPRESSED_BITMAP;
    if (h.biBitCount != 1 && h.biBitCount != 8 && h.biBitCount != 24) return ERR_BAD_DEPTH;
    return 0;
}

} // namespace

int16_t ValidateDescriptor(ImageDescriptor& d) {
    return Validate(d, {MAX_END_COLUMN_1BIT, MAX_END_COLUMN, MAX_END_ROW});
}

int16_t ValidateWriteDescriptor(ImageDescriptor& d) {
    // Only the bitmap bounds the area: every column and row of it can be written.
    return Validate(d, {UINT16_MAX, UINT16_MAX, uint32_t(UINT16_MAX) + 1});
}

int16_t ValidateReadDescriptor(ImageDescriptor& d) {
    // Only the bitmap bounds the area: every column and row of it can be read into.
    return Validate(d, {UINT16_MAX, UINT16_MAX, uint32_t(UINT16_MAX) + 1});
}

} // namespace tb
