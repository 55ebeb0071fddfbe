// The LZW decoder on arbitrary strip data, into a work block and a bitmap that are exactly as
// large as they must be, so any access past either is caught by the address sanitizer.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "codecs/lzw_decoder.h"
#include "fuzz/fuzz_target.h"
#include "hostio/file_blocks.h"
#include "reader/row_step.h"

TB_FUZZ_TARGET(lzw) {
    tbfuzz::InputReader in(data, size);
    const uint16_t width = uint16_t(in.Word() % 700 + 1);
    const uint16_t samples = (in.Byte() & 1) ? 3 : 1;
    const uint16_t rows = uint16_t(in.Word() % 300);
    const uint16_t columns = uint16_t(in.Word() % width + 1);
    const int16_t strips = int16_t(in.Byte() % 4 + 1);

    static const std::string path = tbfuzz::ScratchPath("lzw.bin");
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(in.rest(), 1, in.restSize(), f);
    std::fclose(f);
    // Strips start at even splits of the data; the last offset may lie past its end.
    std::vector<uint32_t> offsets;
    for (int16_t k = 0; k < strips; ++k)
        offsets.push_back(uint32_t(in.restSize() * k / strips));
    offsets.back() += in.Byte();

    BitmapInfoHeader header{};
    header.biSize = sizeof header;
    header.biWidth = columns;
    header.biHeight = rows > 0 ? rows : 1;
    header.biBitCount = uint16_t(samples * 8);
    const uint16_t rowBytes = uint16_t(columns * samples);
    std::vector<uint8_t> pixels(size_t(rowBytes) * uint32_t(header.biHeight));
    ImageDescriptor d{};
    d.Buffer = pixels.data();
    d.EndX = uint16_t(columns - 1);
    d.EndY = uint16_t(header.biHeight - 1);
    d.RowBytes = rowBytes;
    d.Header = &header;
    std::vector<uint8_t> work(tb::LZW_DECODER_WORK_BYTES + size_t(width) * samples);

    HostFileBlock block = TbCreateFileBlock(path.c_str());
    if (block == nullptr) return 0;
    if (tb::FileBlockOpen(block, tb::OPEN_READ) == 0) {
        tb::StripInputState input;
        input.block = block;
        input.stripOffsets = offsets.data();
        input.stripCount = strips;
        // Rows placed by the read driver's own row step, top row at the bitmap's last row.
        tb::RowStepSetup step;
        step.destination = d.Buffer + size_t(rowBytes) * uint32_t(header.biHeight - 1);
        step.rowBytes = rowBytes;
        step.rows = rows;
        step.columns = columns;
        step.bitmapBits = header.biBitCount;
        step.progress = tb::ProgressRule{0, rows};
        tb::PlacingRowSink sink(step);
        const int16_t result =
            tb::LzwDecodeImage(work.data(), input, {uint32_t(width) * samples, 0, rows}, sink);
        if (result != 0 && result != ERR_BAD_FILE) std::abort();
        if (sink.RowsPlaced() > rows) std::abort();
        tb::FileBlockClose(block);
    }
    TbFreeFileBlock(block);
    return 0;
}
