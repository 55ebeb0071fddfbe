// ReadBitmap on the input as a file, through the real file-block path, into a bitmap whose
// depth, size and area come from the input's first 13 bytes. The sanitizers watch every byte
// of the bitmap, its colour table and the reader's own buffers.
#include <cstdio>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "interface/host_records.h"

TB_FUZZ_TARGET(read) {
    tbfuzz::InputReader in(data, size);
    static const uint16_t DEPTHS[3] = {1, 8, 24};
    const uint16_t bits = DEPTHS[in.Byte() % 3];
    const uint16_t width = uint16_t(1 + in.Word() % 700);
    const uint16_t height = uint16_t(1 + in.Word() % 300);
    const uint16_t area[4] = {in.Word(), in.Word(), in.Word(), in.Word()};

    static const std::string path = tbfuzz::ScratchPath("read.tif");
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    if (in.restSize() != 0) std::fwrite(in.rest(), 1, in.restSize(), f);
    std::fclose(f);

    BitmapInfoHeader header{};
    header.biSize = sizeof header;
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = bits;
    const uint32_t rowBytes = ((uint32_t(width) * bits + 31) / 32) * 4;
    std::vector<uint8_t> pixels(size_t(rowBytes) * height, 0x5A);
    // As long as a colour table of the depth can be, and no longer.
    std::vector<RgbQuad> palette(bits == 1 ? 2 : 256);
    ImageDescriptor d{};
    d.Buffer = pixels.data();
    d.StartX = uint16_t(area[0] % width);
    d.StartY = uint16_t(area[1] % height);
    d.EndX = uint16_t(area[2] % width);
    d.EndY = uint16_t(area[3] % height);
    d.RowBytes = uint16_t(rowBytes);
    d.Palette = bits == 24 ? nullptr : palette.data();
    d.Header = &header;

    HostFileBlock block = TbCreateFileBlock(path.c_str());
    ProgressRecord record{nullptr, 0};
    ReadBitmap(block, &d, &record);
    TbFreeFileBlock(block);
    return 0;
}
