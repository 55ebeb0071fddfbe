// ReadBitmap of the input as a file, through the real file-block path, into a bitmap of 1, 8
// or 24 bits. An input that starts with a TIFF header is the whole file, read into a bitmap of
// the probed size and depth over its whole area. Any other input starts with 13 bytes: the
// depth and the options (a cancel, no palette, an area as given, reversed ends included), the
// bitmap's width and height, and the area; the file follows. The bitmap and its colour table
// are exactly as large as the header says, so the address sanitizer catches a byte placed
// outside them; afterwards every bit outside the area must be as it was, every block freed,
// the file closed, the result one the read may give, and the peak of the filter's own memory
// under a bound that no file can raise.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "hostio/platform.h"
#include "interface/host_records.h"

namespace {

constexpr size_t BITMAP_BYTES_LIMIT = size_t(1) << 20;

// Options, from the first byte divided by 3.
constexpr uint8_t GREY_RAMP_FLAG = 0x01; // TypeFlags bit 0 set before the read
constexpr uint8_t NO_PALETTE = 0x02;
constexpr uint8_t CANCEL = 0x04; // the progress function cancels at call (options >> 4) + 1
constexpr uint8_t AREA_AS_GIVEN = 0x08;
// What a read may hold at once, whatever the file says: the strip decoder's buffers for the
// longest file row the reader takes (3 x 65535 bytes, held a few times over), a strip table of
// 32767 strips, and room to spare. Nothing a read allocates grows with the image's height.
constexpr size_t PEAK_LIMIT = 1280 * 1024;

using tbfuzz::CancelAt;
using tbfuzz::cancelAtCall;
using tbfuzz::progressCalls;

bool StartsAsTiff(const uint8_t* data, size_t size) {
    return size >= 4 && ((data[0] == 'I' && data[1] == 'I' && data[2] == 42 && data[3] == 0) ||
                         (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && data[3] == 42));
}

// Whether bit or byte position x of a row lies inside the area's columns.
bool InsideColumns(uint32_t bit, uint16_t depth, uint16_t startX, uint16_t endX) {
    const uint32_t first = uint32_t(startX) * depth, last = (uint32_t(endX) + 1) * depth;
    return bit >= first && bit < last;
}

// Every byte of the bitmap outside the area's rows, and every bit of an area row outside its
// columns, must be as it was.
void RequireOutsideUnchanged(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                             const ImageDescriptor& d, uint16_t depth, size_t rows) {
    const size_t rowBytes = d.RowBytes;
    const size_t top = rows - 1 - d.StartY, bottom = rows - 1 - d.EndY; // row indexes
    for (size_t r = 0; r < rows; ++r) {
        const uint8_t* was = before.data() + r * rowBytes;
        const uint8_t* now = after.data() + r * rowBytes;
        if (r < bottom || r > top) {
            Require(std::memcmp(was, now, rowBytes) == 0);
            continue;
        }
        const size_t firstByte = size_t(d.StartX) * depth / 8;
        const size_t endByte = ((size_t(d.EndX) + 1) * depth + 7) / 8;
        Require(std::memcmp(was, now, firstByte) == 0);
        Require(std::memcmp(was + endByte, now + endByte, rowBytes - endByte) == 0);
        for (size_t b = firstByte; b < endByte; ++b) {
            if (was[b] == now[b]) continue;
            for (uint32_t bit = 0; bit < 8; ++bit) {
                const uint32_t position = uint32_t(b) * 8 + bit;
                const bool changed = ((was[b] ^ now[b]) >> (7 - bit)) & 1;
                if (changed) Require(InsideColumns(position, depth, d.StartX, d.EndX));
            }
        }
    }
}

} // namespace

TB_FUZZ_TARGET(read) {
    namespace platform = tb::platform;
    static const std::string path = tbfuzz::ScratchPath("read.tif");
    static const uint16_t DEPTHS[] = {1, 8, 24};
    tbfuzz::InputReader in(data, size);
    const bool plain = StartsAsTiff(data, size);
    uint16_t depth = 8;
    uint8_t options = 0;
    uint32_t colourChoice = 0;
    int32_t width = 0, height = 0;
    uint16_t startX = 0, startY = 0, endX = 0, endY = 0;
    if (!plain) {
        const uint8_t first = in.Byte();
        depth = DEPTHS[first % 3];
        options = uint8_t(first / 3);
        const uint16_t w = in.Word();
        width = w % 700 + 1;
        colourChoice = uint32_t(w / 700) % 4;
        height = in.Word() % 300 + 1;
        startX = in.Word();
        startY = in.Word();
        endX = in.Word();
        endY = in.Word();
        // Mostly areas inside the bitmap; the rest as given, for validation to refuse.
        if (!(options & AREA_AS_GIVEN)) {
            startX = uint16_t(startX % width);
            endX = uint16_t(endX % width);
            startY = uint16_t(startY % height);
            endY = uint16_t(endY % height);
        }
    }
    const uint8_t* file = plain ? data : in.rest();
    const size_t fileSize = plain ? size : in.restSize();

    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(file, 1, fileSize, f);
    std::fclose(f);
    HostFileBlock block = TbCreateFileBlock(path.c_str());
    if (block == nullptr) return 0;

    if (plain) {
        InfoRecord info{};
        GetBitmapInfo(block, &info);
        depth = info.Depth == 1 || info.Depth == 24 ? info.Depth : 8;
        width = info.Width ? info.Width : 1;
        height = info.Height ? info.Height : 1;
        if (width > 4047) width = 4047;
        endX = uint16_t(width - 1);
        endY = uint16_t(height - 1);
    }

    BitmapInfoHeader header{};
    header.biSize = sizeof header;
    header.biWidth = width;
    header.biPlanes = 1;
    header.biBitCount = depth;
    static const uint32_t CLR_USED[4] = {0, 2, 16, 300};
    header.biClrUsed = CLR_USED[colourChoice];
    const size_t rowBytes = ((size_t(width) * depth + 31) / 32) * 4;
    size_t rows = size_t(height);
    if (rows * rowBytes > BITMAP_BYTES_LIMIT) rows = BITMAP_BYTES_LIMIT / rowBytes;
    if (rows == 0) rows = 1;
    header.biHeight = int32_t(rows);
    if (plain && endY >= rows) endY = uint16_t(rows - 1);

    std::vector<uint8_t> pixels(rows * rowBytes);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t(i * 151 + (i >> 9));
    const std::vector<uint8_t> before = pixels;
    // The colour table holds as many entries as the depth can index (2 or 256), the most a
    // read may write; a 24-bit bitmap's table must stay as it is.
    std::vector<RgbQuad> palette(depth == 1 ? 2 : 256, RgbQuad{1, 2, 3, 4});
    const std::vector<RgbQuad> paletteBefore = palette;
    ImageDescriptor d{};
    d.Buffer = pixels.data();
    d.StartX = startX;
    d.StartY = startY;
    d.EndX = endX;
    d.EndY = endY;
    d.RowBytes = uint16_t(rowBytes);
    d.Palette = options & NO_PALETTE ? nullptr : palette.data();
    d.TypeFlags = int16_t(options & GREY_RAMP_FLAG);
    d.Header = &header;
    ProgressRecord record{};
    cancelAtCall = options & CANCEL ? uint32_t(options >> 4) + 1 : 0;
    progressCalls = 0;
    record.Callback = cancelAtCall ? CancelAt : nullptr;

    const platform::MemoryCounters start = platform::GetMemoryCounters();
    platform::ResetPeakMemory();
    const int32_t result = ReadBitmap(block, &d, &record);
    const platform::MemoryCounters end = platform::GetMemoryCounters();

    Require(end.liveBlocks == start.liveBlocks && end.liveBytes == start.liveBytes);
    Require(end.peakBytes - start.liveBytes <= PEAK_LIMIT);
    Require(result == 0 || result == ERR_BAD_DESCRIPTOR || result == ERR_COMPRESSED_BITMAP ||
            result == ERR_BAD_DEPTH || result == ERR_OPEN_READ || result == ERR_NO_MEMORY ||
            result == ERR_UNSUPPORTED || result == ERR_BAD_FILE || result == ERR_CANCELLED);
    HostFileBlockPayload* payload = TbLockFileBlock(block);
    Require(payload->FileHandle == -1);
    TbUnlockFileBlock(block);
    if (result != ERR_BAD_DESCRIPTOR) RequireOutsideUnchanged(before, pixels, d, depth, rows);
    // A failed read leaves the colour table alone; a 24-bit read never touches it.
    if (result != 0 || depth == 24) {
        Require(std::memcmp(palette.data(), paletteBefore.data(), palette.size() * 4) == 0);
    }
    if (result != 0 && result != ERR_BAD_DESCRIPTOR) {
        Require(d.Colors == 0 && d.TypeFlags == int16_t(options & GREY_RAMP_FLAG));
    }
    if (result == 0 && d.Palette != nullptr) Require(d.Colors >= 0 && d.Colors <= 256);
    TbFreeFileBlock(block);
    return 0;
}
