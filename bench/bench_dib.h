// What the benchmark harnesses share: memory that starts on a page, and the filter's bitmap
// (bottom-up rows of 4-byte multiples, page-aligned, a grey ramp or black and white for its
// colour table) described for ReadBitmap and WriteBitmap.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "interface/host_records.h"

namespace tbbench {

constexpr size_t PAGE = 4096;

// Every byte of it written once, so that no timed run pays for its first touch of a page.
struct AlignedBuffer {
    explicit AlignedBuffer(size_t n)
        : data(static_cast<uint8_t*>(
              std::aligned_alloc(PAGE, (std::max<size_t>(n, 1) + PAGE - 1) / PAGE * PAGE))),
          size(n) {
        if (data == nullptr) throw std::bad_alloc();
        std::memset(data, 0, (std::max<size_t>(n, 1) + PAGE - 1) / PAGE * PAGE);
    }
    ~AlignedBuffer() { std::free(data); }
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;
    uint8_t* data;
    size_t size;
};

// A bitmap of width x height pixels at 1, 8 or 24 bits, its descriptor naming all of it.
struct Dib {
    Dib(uint32_t width, uint32_t height, uint16_t depth)
        : rowBytes(uint32_t(((size_t(width) * depth + 7) / 8 + 3) & ~size_t(3))),
          pixels(size_t(rowBytes) * height), palette(256) {
        header.biSize = sizeof header;
        header.biWidth = int32_t(width);
        header.biHeight = int32_t(height);
        header.biPlanes = 1;
        header.biBitCount = depth;
        for (int i = 0; i < 256; ++i)
            palette[i] = RgbQuad{uint8_t(i), uint8_t(i), uint8_t(i), 0};
        desc.Buffer = pixels.data;
        desc.StartX = 0;
        desc.StartY = 0;
        desc.EndX = uint16_t(width - 1);
        desc.EndY = uint16_t(height - 1);
        desc.RowBytes = uint16_t(rowBytes);
        desc.Palette = depth == 24 ? nullptr : palette.data();
        desc.Colors = depth == 24 ? 0 : depth == 1 ? 2 : 256;
        desc.TypeFlags = depth == 24 ? 0 : 1; // a grey ramp
        desc.Header = &header;
    }
    uint8_t* Row(uint32_t top) {
        return pixels.data + size_t(rowBytes) * (header.biHeight - 1 - top);
    }
    const uint8_t* Row(uint32_t top) const {
        return pixels.data + size_t(rowBytes) * (header.biHeight - 1 - top);
    }
    size_t Bytes() const { return size_t(rowBytes) * uint32_t(header.biHeight); }
    uint32_t rowBytes;
    AlignedBuffer pixels;
    std::vector<RgbQuad> palette;
    BitmapInfoHeader header{};
    ImageDescriptor desc{};
};

} // namespace tbbench
