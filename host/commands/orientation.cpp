// Orientation applied to a bottom-up bitmap of 1, 8 or 24 bits.
#include "host/commands/orientation.h"

#include <cstring>
#include <utility>

namespace tbhost {
namespace {

// Where the shown pixel (x, y) lies in the stored picture of `width` x `height` (both counted
// from the top-left), for each of the eight orientations.
struct Source {
    uint32_t x, y;
};

Source StoredPixel(uint16_t orientation, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    switch (orientation) {
    case 2: // mirrored left to right
        return {width - 1 - x, y};
    case 3: // turned half a turn
        return {width - 1 - x, height - 1 - y};
    case 4: // mirrored top to bottom
        return {x, height - 1 - y};
    case 5: // transposed: rows become columns
        return {y, x};
    case 6: // turned a quarter clockwise
        return {y, height - 1 - x};
    case 7: // transverse
        return {width - 1 - y, height - 1 - x};
    case 8: // turned a quarter anticlockwise
        return {width - 1 - y, x};
    default:
        return {x, y};
    }
}

// One top-down row of a bottom-up bitmap.
const uint8_t* TopRow(const HostBitmap& b, uint32_t y) {
    return b.pixels.data() + size_t(b.rowBytes) * (uint32_t(b.header.biHeight) - 1 - y);
}

void CopyPixel(const uint8_t* from, uint32_t fromX, uint8_t* to, uint32_t toX, uint16_t bits) {
    if (bits == 1) {
        const uint8_t mask = uint8_t(0x80 >> (toX % 8));
        if ((from[fromX / 8] & (0x80 >> (fromX % 8))) != 0)
            to[toX / 8] |= mask;
        else
            to[toX / 8] &= uint8_t(~mask);
        return;
    }
    const size_t bytes = bits / 8;
    std::memcpy(to + toX * bytes, from + fromX * bytes, bytes);
}

} // namespace

bool Turns(uint16_t orientation) {
    return orientation >= 2 && orientation <= 8;
}

void ApplyOrientation(uint16_t orientation, HostBitmap* bitmap) {
    if (!Turns(orientation)) return;
    const uint32_t width = uint32_t(bitmap->header.biWidth);
    const uint32_t height = uint32_t(bitmap->header.biHeight);
    const uint16_t bits = bitmap->header.biBitCount;
    const bool swaps = orientation >= 5;
    HostBitmap shown;
    shown.Allocate(int32_t(swaps ? height : width), int32_t(swaps ? width : height), bits);
    const BitmapInfoHeader stored = bitmap->header;
    shown.header.biXPelsPerMeter = swaps ? stored.biYPelsPerMeter : stored.biXPelsPerMeter;
    shown.header.biYPelsPerMeter = swaps ? stored.biXPelsPerMeter : stored.biYPelsPerMeter;
    shown.header.biClrUsed = stored.biClrUsed;
    shown.header.biClrImportant = stored.biClrImportant;
    const uint32_t shownWidth = uint32_t(shown.header.biWidth);
    const uint32_t shownHeight = uint32_t(shown.header.biHeight);
    for (uint32_t y = 0; y < shownHeight; ++y) {
        uint8_t* row = shown.Row(shownHeight - 1 - y);
        for (uint32_t x = 0; x < shownWidth; ++x) {
            const Source s = StoredPixel(orientation, x, y, width, height);
            CopyPixel(TopRow(*bitmap, s.y), s.x, row, x, bits);
        }
    }
    shown.palette = bitmap->palette;
    shown.colors = bitmap->colors;
    std::swap(bitmap->header, shown.header);
    bitmap->pixels.Swap(shown.pixels);
    bitmap->rowBytes = shown.rowBytes;
}

} // namespace tbhost
