// What the picture loaders' fuzz targets require of any bitmap a loader made: a depth the
// filter writes, a size that fits the host's bounds, rows as long as the header says, a colour
// table of at most 256 entries.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_target.h"
#include "host/pictures/bitmap_size.h"
#include "host/pictures/bmp_file.h"

namespace tbfuzz {

inline void RequireSoundPicture(const tbhost::HostBitmap& bitmap) {
    const BitmapInfoHeader& h = bitmap.header;
    Require(h.biBitCount == 1 || h.biBitCount == 8 || h.biBitCount == 24);
    Require(h.biWidth > 0 && h.biHeight > 0);
    Require(bitmap.rowBytes == tbhost::PaddedRowBytes(uint32_t(h.biWidth), h.biBitCount));
    Require(bitmap.rowBytes <= tbhost::MAX_ROW_BYTES);
    Require(bitmap.pixels.size() == size_t(bitmap.rowBytes) * uint32_t(h.biHeight));
    Require(bitmap.colors >= 0 && bitmap.colors <= 256);
}

} // namespace tbfuzz
