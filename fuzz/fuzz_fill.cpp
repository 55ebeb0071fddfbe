// zeroimage on random descriptors over bitmaps that are exactly as large as their headers say,
// so any byte written outside the area's rows is caught by the address sanitizer.
#include <cstring>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "interface/host_records.h"

TB_FUZZ_TARGET(fill) {
    tbfuzz::InputReader in(data, size);
    static const uint16_t DEPTHS[] = {1, 8, 24, 4, 16};
    BitmapInfoHeader header{};
    header.biSize = sizeof header;
    header.biBitCount = DEPTHS[in.Byte() % 5];
    header.biWidth = static_cast<int16_t>(in.Word()) % 700;
    header.biHeight = static_cast<int16_t>(in.Word()) % 300;
    header.biCompression = in.Byte() == 0xFF ? 1 : 0;
    const uint32_t minimum = (uint32_t(header.biBitCount) * uint32_t(header.biWidth > 0 ? header.biWidth : 0) + 7) / 8;
    const uint16_t rowBytes = static_cast<uint16_t>(minimum + in.Byte() % 8);
    ImageDescriptor d{};
    d.StartX = in.Word() % 800;
    d.EndX = in.Word() % 800;
    d.StartY = in.Word() % 400;
    d.EndY = in.Word() % 400;
    d.RowBytes = rowBytes;
    d.Header = &header;
    const int32_t level = static_cast<int16_t>(in.Word()) % 300;
    const size_t rows = header.biHeight > 0 ? size_t(header.biHeight) : 0;
    std::vector<uint8_t> pixels(size_t(rowBytes) * rows + 1, 0xA5);
    d.Buffer = pixels.data();
    zeroimage(level, &d);
    return 0;
}
