// The LZW decoder on arbitrary strip data, into a work block and a bitmap that are exactly as
// large as they must be, so any access past either is caught by the address sanitizer.
#include <algorithm>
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
    // The low bits: the strips; the next ones: byte counts, FillOrder 2, rows per strip.
    const uint8_t layout = in.Byte();
    const int16_t strips = int16_t(layout % 4 + 1);
    const bool counted = layout & 4;
    const uint16_t fillOrder = (layout & 8) ? 2 : 1;
    const uint32_t rowsPerStrip = (layout & 16) ? (rows + strips - 1) / strips : 0;

    static const std::string path = tbfuzz::ScratchPath("lzw.bin");
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    const size_t dataSize = in.restSize();
    std::fwrite(in.rest(), 1, dataSize, f);
    std::fclose(f);
    // Strips start at even splits of the data; the last offset may lie past its end.
    std::vector<uint32_t> offsets;
    for (int16_t k = 0; k < strips; ++k)
        offsets.push_back(uint32_t(in.restSize() * k / strips));
    offsets.back() += in.Byte();
    // Counts that reach the next strip, or fall short of it or past the data by a fuzzed step.
    std::vector<uint32_t> counts;
    for (int16_t k = 0; k < strips; ++k) {
        const uint32_t end = k + 1 < strips ? offsets[size_t(k) + 1] : uint32_t(dataSize);
        const int32_t shift = int32_t(in.Byte()) - 128;
        counts.push_back(uint32_t(std::max<int64_t>(0, int64_t(end) - offsets[size_t(k)] + shift)));
    }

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
        if (counted) input.stripByteCounts = counts.data();
        input.fillOrder = fillOrder;
        // Rows placed by the read driver's own row step, top row at the bitmap's last row.
        tb::RowStepSetup step;
        step.destination = d.Buffer + size_t(rowBytes) * uint32_t(header.biHeight - 1);
        step.rowBytes = rowBytes;
        step.rows = rows;
        step.columns = columns;
        step.bitmapBits = header.biBitCount;
        step.progress = tb::ProgressRule{0, rows};
        tb::PlacingRowSink sink(step);
        const int16_t result = tb::LzwDecodeImage(
            work.data(), input, {uint32_t(width) * samples, rowsPerStrip, rows}, sink);
        if (result != 0 && result != ERR_BAD_FILE) std::abort();
        if (sink.RowsPlaced() > rows) std::abort();
        tb::FileBlockClose(block);
    }
    TbFreeFileBlock(block);
    return 0;
}
